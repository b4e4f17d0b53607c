// The main-thread block checker with short beats on real time, the main run loop blocked by
// posted work of measured length: healthy loops, misses under the tolerance, a block and
// keep-on-blocking, tolerance 0, the inactive application, restart timers, a released
// wrapper's engine; and, in a child app, the block record itself.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>

#include <monitoring_monitors/ZUDThreadBlockChecker.h>
#include <monitoring_monitors/ZVThreadBlockChecker.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_uikit/UIApplication.h>

#include "../../../crash/reporting/installation/tests/InstallationChildRun.h"
#include "CrashUploadSink.h"

using namespace installationtest;

namespace {

using Clock = std::chrono::steady_clock;

// What the engine reported, in order, with when.
class RecordingDelegate : public ZUDThreadBlockCheckerDelegate, public ZVThreadBlockCheckerDelegate {
public:
    struct Event {
        std::string kind;
        double value = 0;
        Clock::time_point at;
    };
    void onMainThreadBlockedWithBlockInterval(double seconds) override { add("blocked", seconds); }
    void onMainThreadKeepOnBlocking() override { add("keep", 0); }
    void onMainThreadStayHealthy(bool beat) override { add(beat ? "healthy-beat" : "healthy-no-beat", 0); }
    void onMainThreadCheckingReset() override { add("reset", 0); }

    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int count(const std::string& kind) const {
        int n = 0;
        for (const auto& e : events())
            n += e.kind == kind;
        return n;
    }

private:
    void add(const char* kind, double value) {
        std::lock_guard lock(mutex_);
        events_.push_back({kind, value, Clock::now()});
    }
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// Blocks the main thread for `seconds` once the main run loop takes the posted work.
void postMainThreadWork(double seconds) {
    dispatch_async(dispatch_get_main_queue(), [seconds] {
        const auto until = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < until) {
        }
    });
}

class BlockCheckerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        auto application = UIApplication::sharedApplication();
        if (application->applicationState() != UIApplicationStateActive) application->finishLaunching();
        ZUDThreadBlockChecker::setLoopRestartDelayForTesting(0.2);
    }

    std::shared_ptr<ZUDThreadBlockChecker> start(float send, float check, int64_t tolerance) {
        auto config = std::make_shared<ZUDThreadBlockCheckerConfig>();
        config->sendBeatInterval = send;
        config->checkBeatInterval = check;
        config->toleranceBeatMissingCount = tolerance;
        auto checker = ZUDThreadBlockChecker::initWithDelegate(delegate);
        checker->startWithConfig(config);
        return checker;
    }
    bool waitFor(const std::function<bool()>& condition) { return spinMainRunLoopUntil(condition, 30); }
    // Waits until the loop that is running has ended and the next one has started.
    bool waitForLoops(int loops) {
        return waitFor([&] { return delegate->count("reset") >= 2 * loops + 1; });
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(BlockCheckerTest, BeatInTimeStaysHealthyAndTheNextLoopFollows) {
    auto checker = start(0.05f, 0.2f, 3);
    ASSERT_TRUE(waitForLoops(1));
    const auto events = delegate->events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].kind, "reset");  // the loop's start
    EXPECT_EQ(events[1].kind, "healthy-beat");
    EXPECT_EQ(events[2].kind, "reset");  // its end
    EXPECT_EQ(events[3].kind, "reset");  // the next loop, after the restart delay
    EXPECT_GE(std::chrono::duration<double>(events[3].at - events[2].at).count(), 0.18);
    EXPECT_EQ(delegate->count("blocked"), 0);
}

TEST_F(BlockCheckerTest, MissesAndBlocksByTolerance) {
    struct Case {
        const char* title;
        int64_t tolerance;
        double blockSeconds;  // the first check comes 0.35 s into the loop, then every 0.3 s
        int blocked, keep;
    };
    const Case cases[] = {
        {"one miss, then healthy", 3, 0.5, 0, 0},
        {"two misses, then healthy", 3, 0.8, 0, 0},
        {"tolerance 3: blocked once, keep-on-blocking once", 3, 2.0, 1, 1},
        {"tolerance 0: keep-on-blocking at the first miss", 0, 0.8, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        delegate = std::make_shared<RecordingDelegate>();
        auto checker = start(0.05f, 0.3f, c.tolerance);
        // The loop has started when its reset came; block from just after.
        ASSERT_TRUE(waitFor([&] { return delegate->count("reset") >= 1; }));
        const auto loopStart = delegate->events()[0].at;
        postMainThreadWork(c.blockSeconds - std::chrono::duration<double>(Clock::now() - loopStart).count());
        ASSERT_TRUE(waitForLoops(1));
        EXPECT_EQ(delegate->count("blocked"), c.blocked);
        EXPECT_EQ(delegate->count("keep"), c.keep);
        if (c.blocked == 0 && c.keep == 0) EXPECT_EQ(delegate->count("healthy-beat"), 1);
        for (const auto& e : delegate->events()) {
            // From the beat's posting to the third miss: three check intervals.
            if (e.kind == "blocked") EXPECT_NEAR(e.value, 0.9, 0.2);
        }
        checker->stop();
    }
}

TEST_F(BlockCheckerTest, InactiveApplicationStaysHealthyAndRestartsOnce) {
    auto checker = start(0.05f, 0.2f, 1);
    ASSERT_TRUE(waitFor([&] { return delegate->count("reset") >= 1; }));
    auto center = NSNotificationCenter::defaultCenter();
    center->postNotificationName(UIApplicationWillResignActiveNotification);
    postMainThreadWork(0.6);
    // The running loop ends with the beat's state; no block while inactive, no new loop.
    ASSERT_TRUE(waitFor([&] { return delegate->count("reset") >= 2; }));
    EXPECT_EQ(delegate->count("blocked"), 0);
    EXPECT_EQ(delegate->count("keep"), 0);
    const int resetsWhileInactive = delegate->count("reset");

    // Two become-active within the restart delay: one restart.
    center->postNotificationName(UIApplicationDidBecomeActiveNotification);
    center->postNotificationName(UIApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(waitFor([&] { return delegate->count("reset") >= resetsWhileInactive + 3; }));
    // One loop started by the timer, ended, and the next one followed 0.2 s later: a second
    // restart timer would have started a loop of its own in between.
    const auto events = delegate->events();
    int healthyBetween = 0;
    for (std::size_t i = std::size_t(resetsWhileInactive); i < events.size(); ++i)
        healthyBetween += events[i].kind.rfind("healthy", 0) == 0;
    EXPECT_EQ(delegate->count("reset"), resetsWhileInactive + 3);
    EXPECT_LE(healthyBetween, 1);
    checker->stop();
}

TEST_F(BlockCheckerTest, ReleasedWrapperStopsItsEngine) {
    auto released = std::make_shared<RecordingDelegate>();
    auto config = std::make_shared<ZVThreadBlockCheckerConfig>();
    config->sendBeatInterval = 0.05f;
    config->checkBeatInterval = 0.1f;
    config->toleranceBeatMissingCount = 3;
    auto wrapper = ZVThreadBlockChecker::initWithDelegate(released);
    ASSERT_TRUE(wrapper->checker());
    EXPECT_NE(dynamic_cast<ZUDInternalThreadBlockChecker*>(wrapper->checker().get()), nullptr);
    wrapper->startWithConfig(config);
    ASSERT_TRUE(waitFor([&] { return released->count("reset") >= 1; }));
    std::weak_ptr<ZUDThreadBlockChecker> engine = wrapper->checker();
    wrapper.reset();
    const std::size_t seen = released->events().size();

    // Another checker's loops measure the time that passes.
    auto replacement = ZVThreadBlockChecker::initWithDelegate(delegate);
    replacement->startWithConfig(config);
    ASSERT_TRUE(waitForLoops(3));
    EXPECT_TRUE(engine.expired());
    EXPECT_LE(released->events().size(), seen + 1);  // at most a step that was running
}

TEST(BlockRecord, ABlockIsRecordedOnceByTheCurrentChecker) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    AppSandbox app("block");
    const Launch launch = app.launch({"wastat", "start", "block-checker", "replace-checker", "block-main=1.5", "exit"});
    ASSERT_TRUE(launch.finished) << launch.output;
    EXPECT_EQ(launch.value("blocked-callbacks"), "1") << launch.output;
    const auto reports = app.filesNamed("-report-");
    ASSERT_EQ(reports.size(), 1u) << launch.output;
    EXPECT_EQ(readFile(app.ignoreFlag()), "1");
    const std::string check = crashsink::commandOutput(
        "/usr/bin/python3 -c \"import json,sys; r=json.load(open(sys.argv[1])); e=r['crash']['error'];"
        "main=[t for t in r['crash']['threads'] if t.get('index')==0][0];"
        "print(e['type'], e['user_reported']['name'], len(r['crash']['threads'])>1,"
        " any('installationChild_blockMainThread' in (f.get('symbol_name') or '') for f in "
        "main['backtrace']['contents']))\" '" +
        reports[0].string() + "'");
    EXPECT_EQ(check, "user block True True\n");
    std::string lines;
    for (const auto& file : app.filesNamed(".log"))
        lines += readFile(file);
    const std::regex blockLine("(^|\n)lt=crp`[^\n]*`cty=1`cuid=`[^\n]*`et=5`[^\n]*`scn=1`");
    EXPECT_EQ(std::distance(std::sregex_iterator(lines.begin(), lines.end(), blockLine), std::sregex_iterator()), 1)
        << lines;
}

}  // namespace
