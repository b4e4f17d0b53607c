// The rating prompt: counting per version, the conditions, the choices,
// the review request and review page, the network probe against a loopback
// server, resigning active, and the stored keys as another reader sees them.

#include "WidgetTestSupport.h"

#include <ui_widgets/RatePrompt.h>

#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_net/NSURLRequest.h>
#include <platform_net/NSURLSessionTask.h>
#include <platform_net/SCNetworkReachability.h>
#include <platform_system/SKStoreReviewController.h>
#include <platform_uikit/SKStoreProductViewController.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIButton.h>

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace widgets_test;

namespace {

// Seconds in one day. The fixture's clock counts seconds since 1970, so SetUp's start of 1000 *
// kDay is 86,400,000, and every stored date in these tests is compared against that scale.
constexpr double kDay = 86400;

// Delegate that appends one name per callback in call order, so a test can compare the whole
// sequence of callbacks at once. The animated flag is written as 1 or 0, and the display answer
// comes from `allow`.
struct Recorder : RatePromptDelegate {
    std::vector<std::string> calls;
    // Answer given to ratePromptShouldDisplayAlert. When it is false the prompt stops right after
    // asking, as the end of ForegroundADayLaterPromptsOncePerVersion checks.
    bool allow = true;
    bool ratePromptShouldDisplayAlert(RatePrompt&) override { calls.push_back("should"); return allow; }
    void ratePromptDidDisplayAlert(RatePrompt&) override { calls.push_back("displayed"); }
    void ratePromptDidDeclineToRate(RatePrompt&) override { calls.push_back("declined"); }
    void ratePromptDidOptToRate(RatePrompt&) override { calls.push_back("rate"); }
    void ratePromptDidOptToRemindLater(RatePrompt&) override { calls.push_back("later"); }
    void ratePromptWillPresentModalView(RatePrompt&, bool animated) override {
        calls.push_back(std::string("willPresent ") + (animated ? "1" : "0"));
    }
    void ratePromptDidDismissModalView(RatePrompt&, bool animated) override {
        calls.push_back(std::string("didDismiss ") + (animated ? "1" : "0"));
    }
};

// Shared fixture. The prompt is a shared instance with static settings, so SetUp must put back
// every setting a test may change. The Conditions test depends on this because it calls SetUp once
// per case.
class RatePromptTest : public WidgetTest {
public:
    // Order matters here. The bundle is written first, then the defaults are cleared, then the
    // clock and the reachability reader are set, and only then are the prompt's settings applied
    // and its visible flag and logged lines cleared.
    void SetUp() override {
        WidgetTest::SetUp();
        writeBundle("1.0");
        clearDefaults();  // the bundle's identifier names another defaults file
        clock = 1000 * kDay;
        // NSDate is handed the clock minus NSTimeIntervalSince1970, so it measures from its own
        // reference date. The prompt still stores Unix seconds, which is why
        // FirstLaunchCountsAndWaitsADay can compare the stored first-use date with clock.load()
        // directly. The clock is atomic because queue work may read it from other threads.
        NSDate::setClockForTesting([this] { return clock.load() - NSTimeIntervalSince1970; });
        // Every check sees only the reachable flag unless a test installs another reader. The
        // probe URL below points at a loopback address.
        RatePrompt::setReachabilityFlagsReaderForTesting(
            [] { return std::optional<uint32_t>(kSCNetworkReachabilityFlagsReachable); });
        ::setenv(RatePrompt::kProbeURLVariable, "http://127.0.0.1:9/", 1);
        // The app's settings.
        RatePrompt::setAppId("1234567");
        // With one day, zero uses and -1 events, a single use made one day ago meets the
        // conditions. The Conditions cases show that 2 events is enough to block them.
        RatePrompt::setDaysUntilPrompt(1.0);
        RatePrompt::setUsesUntilPrompt(0);
        RatePrompt::setSignificantEventsUntilPrompt(-1);
        // Two days before reminding. A reminder stored 1 day ago blocks the prompt, while one
        // stored exactly 2 days ago lets it through.
        RatePrompt::setTimeBeforeReminding(2.0);
        RatePrompt::setDebug(false);
        RatePrompt::setDelegate(recorder);
        // The shared instance outlives each test, so a visible flag left set by an earlier test
        // would make the alert look already up.
        RatePrompt::sharedInstance()->setAlertVisibleForTesting(false);
        RatePrompt::clearLoggedLines();
        SKStoreReviewController::resetRequestCountForTesting();
    }
    // Runs even after the manual SetUp/TearDown pairs inside the Conditions test, so each step
    // here has to cope with a fixture that was already torn down and set up again.
    void TearDown() override {
        // A probe still loading when the process ends would leave its task, loader and
        // session holding each other: each test waits for its probe to end.
        if (auto probe = RatePrompt::sharedInstance()->lastProbeTask()) {
            // Waits with a limit of 30 for the last probe task to reach the completed state. A
            // test that never probed has no task and skips this wait.
            EXPECT_TRUE(spinMainRunLoopUntil([&] { return probe->state() == NSURLSessionTaskStateCompleted; }, 30));
        }
        // Removes the test reader and the test clock before the base TearDown, so neither carries
        // over into the next test's SetUp.
        RatePrompt::setReachabilityFlagsReaderForTesting(nullptr);
        NSDate::resetClockForTesting();
        NSBundle::setMainBundlePathForTesting(std::nullopt);
        WidgetTest::TearDown();
    }
    // A main bundle with an Info.plist of the given version, and the prompt's texts.
    void writeBundle(const std::string& version) {
        // Each version gets its own directory. Switching versions therefore only points the main
        // bundle somewhere else and never rewrites a plist another test read.
        std::string dir = NSSandbox::rootPath() + "/Bundle-" + version;
        std::filesystem::create_directories(dir);
        // The display name becomes the alert title and rate text, "Rate Firmwares". The version
        // string is what the prompt compares against the stored current version.
        std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>CFBundleVersion</key><string>" + version + "</string>"
                            "<key>CFBundleDisplayName</key><string>Firmwares</string>"
                            "<key>CFBundleIdentifier</key><string>com.example.firmwares</string></dict></plist>\n";
        ASSERT_TRUE(NSDataFile::writeStringToFile(plist, dir + "/Info.plist", true));
        std::error_code ignored;
        // The symlink error is collected and ignored. When a directory from an earlier test
        // already has the link, creating it fails, but the existing link still serves the prompt's
        // texts.
        std::filesystem::create_directory_symlink(std::string(PROJECT_SOURCE_DIR) + "/resources/RatePrompt.bundle",
                                                  dir + "/RatePrompt.bundle", ignored);
        NSBundle::setMainBundlePathForTesting(dir);
    }
    // Fetched on each call, so after resetStandardUserDefaults the test reads the new instance
    // rather than a stale one.
    std::shared_ptr<NSUserDefaults> defaults() { return NSUserDefaults::standardUserDefaults(); }
    RatePrompt& prompt() { return *RatePrompt::sharedInstance(); }
    // Waits for the background and event queues to have counted `uses`.
    void waitForUses(int64_t uses) {
        // Spins the main run loop with a limit of 10 until the stored use count is at least
        // `uses`. Any count at or above the target ends the wait.
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return defaults()->integerForKey(kRatePromptUseCount) >= uses; }, 10));
        ManualClock::advance(0);
    }

    std::atomic<double> clock{0};
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// On a first launch the first-use date is now, so with a one-day requirement the conditions fail.
// The delegate is never asked, even though the use is counted.
TEST_F(RatePromptTest, FirstLaunchCountsAndWaitsADay) {
    RatePrompt::appLaunched(true);
    RatePrompt::waitForLaunchWorkForTesting();
    ManualClock::advance(0);
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_EQ(defaults()->stringForKey(kRatePromptCurrentVersion), "1.0");
    EXPECT_EQ(defaults()->doubleForKey(kRatePromptFirstUseDate), clock.load());
    EXPECT_EQ(defaults()->integerForKey(kRatePromptUseCount), 1);
    EXPECT_FALSE(prompt().ratingConditionsHaveBeenMet());
}

// Launches count on a concurrent queue and foreground entries on the event queue: counts that
// overlap are all kept.
TEST_F(RatePromptTest, OverlappingCountsAreAllKept) {
    // Each pass counts two uses (a launch and a foreground entry) and one event. That gives 400
    // uses and 200 events, and any lost increment shows up as a lower number.
    constexpr int kEach = 200;
    for (int i = 0; i < kEach; ++i) {
        RatePrompt::appLaunched(false);
        RatePrompt::appEnteredForeground(false);
        RatePrompt::userDidSignificantEvent(false);
    }
    RatePrompt::waitForLaunchWorkForTesting();
    // Launch work and event-queue work are drained separately before the counts are read, since
    // the two kinds of increment run on different queues.
    prompt().eventQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(defaults()->integerForKey(kRatePromptUseCount), 2 * kEach);
    EXPECT_EQ(defaults()->integerForKey(kRatePromptSignificantEventCount), kEach);
}

TEST_F(RatePromptTest, ForegroundADayLaterPromptsOncePerVersion) {
    // The first foreground entry stores the first-use date with one use, so nothing shows. The
    // second entry, one day later, makes the count 2 and reaches the one-day mark exactly.
    RatePrompt::appEnteredForeground(true);
    prompt().eventQueue()->waitUntilAllOperationsAreFinished();
    ManualClock::advance(0);
    EXPECT_TRUE(recorder->calls.empty());
    clock = clock + kDay;
    RatePrompt::appEnteredForeground(true);
    prompt().eventQueue()->waitUntilAllOperationsAreFinished();
    ManualClock::advance(0);
    EXPECT_EQ(defaults()->integerForKey(kRatePromptUseCount), 2);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should", "displayed"}));
    // Which path runs depends on the platform. With review requests the version becomes rated, so
    // a third foreground entry asks the delegate nothing and the call list stays at two entries.
    if (SKStoreReviewController::isAvailable()) {
        // The review request marks the version as rated: no second prompt in this version.
        EXPECT_EQ(SKStoreReviewController::requestCount(), 1u);
        EXPECT_TRUE(defaults()->boolForKey(kRatePromptRatedCurrentVersion));
        RatePrompt::appEnteredForeground(true);
        prompt().eventQueue()->waitUntilAllOperationsAreFinished();
        ManualClock::advance(0);
        EXPECT_EQ(SKStoreReviewController::requestCount(), 1u);
        EXPECT_EQ(recorder->calls.size(), 2u);
    }
    // A delegate that says no stops the prompt before anything shows.
    recorder->calls.clear();
    recorder->allow = false;
    // A direct showRatingAlert call still asks the delegate first. A no stops it before the
    // "displayed" callback.
    prompt().showRatingAlert(true);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should"}));
}

// Table of cases. Each case starts from a baseline that meets the conditions: one use and a
// first-use date exactly one day old, which passes because equality counts. The case then changes
// one input, and the test checks the counting conditions and the appropriateness checks (declined,
// rated, alert up, network) separately.
TEST_F(RatePromptTest, Conditions) {
    struct Case {
        const char* name;
        std::function<void(RatePromptTest&)> arrange;
        bool met, appropriate;
    };
    // "less than a day" sets the first use 86,399 seconds ago, one second short. "debug" passes
    // despite needing 99 uses. A transient-connection flag on its own still counts as connected,
    // while zero flags or reachable-with-connection-required do not.
    const Case cases[] = {
        {"a day and a use", [](RatePromptTest&) {}, true, true},
        {"less than a day", [](RatePromptTest& t) { t.defaults()->setDouble(t.clock - kDay + 1, kRatePromptFirstUseDate); }, false, true},
        {"too few uses", [](RatePromptTest&) { RatePrompt::setUsesUntilPrompt(5); }, false, true},
        {"too few events", [](RatePromptTest&) { RatePrompt::setSignificantEventsUntilPrompt(2); }, false, true},
        {"reminded a day ago", [](RatePromptTest& t) { t.defaults()->setDouble(t.clock - kDay, kRatePromptReminderRequestDate); }, false, true},
        {"reminded two days ago", [](RatePromptTest& t) { t.defaults()->setDouble(t.clock - 2 * kDay, kRatePromptReminderRequestDate); }, true, true},
        {"debug", [](RatePromptTest& t) { RatePrompt::setDebug(true); RatePrompt::setUsesUntilPrompt(99); (void)t; }, true, true},
        {"declined", [](RatePromptTest& t) { t.defaults()->setBool(true, kRatePromptDeclinedToRate); }, true, false},
        {"rated", [](RatePromptTest& t) { t.defaults()->setBool(true, kRatePromptRatedCurrentVersion); }, true, false},
        {"alert up", [](RatePromptTest& t) { t.prompt().setAlertVisibleForTesting(true); }, true, false},
        {"no network", [](RatePromptTest&) { RatePrompt::setReachabilityFlagsReaderForTesting([] { return std::optional<uint32_t>(0); }); }, true, false},
        {"connection required", [](RatePromptTest&) {
             RatePrompt::setReachabilityFlagsReaderForTesting([] {
                 return std::optional<uint32_t>(kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired);
             });
         }, true, false},
        {"transient", [](RatePromptTest&) {
             RatePrompt::setReachabilityFlagsReaderForTesting([] { return std::optional<uint32_t>(kSCNetworkReachabilityFlagsTransientConnection); });
         }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case runs between its own SetUp and TearDown so one case's settings cannot leak
        // into the next. The SetUp after the loop leaves the fixture ready for the TearDown the
        // framework runs after the body.
        SetUp();
        prompt().incrementUseCount();
        // Placed after incrementUseCount so that whatever date that call stored is overwritten
        // with one exactly a day old.
        defaults()->setDouble(clock - kDay, kRatePromptFirstUseDate);
        c.arrange(*this);
        EXPECT_EQ(prompt().ratingConditionsHaveBeenMet(), c.met);
        EXPECT_EQ(prompt().ratingAlertIsAppropriate(), c.appropriate);
        TearDown();
    }
    SetUp();
}

// Two uses in 1.0 with every flag set. Once the bundle says 1.1, a significant event resets the
// stored version, date, counts, flags and reminder, and then counts itself. That leaves 0 uses and
// 1 event.
TEST_F(RatePromptTest, VersionChangeResetsAndAnEventAfterAnUpdateLeavesTheDateOpen) {
    prompt().incrementUseCount();
    prompt().incrementUseCount();
    defaults()->setBool(true, kRatePromptDeclinedToRate);
    defaults()->setBool(true, kRatePromptRatedCurrentVersion);
    defaults()->setDouble(clock - 5, kRatePromptReminderRequestDate);
    writeBundle("1.1");
    // Ten seconds later, so the first-use date stored at the next use is clearly different from
    // the old one.
    clock = clock + 10;
    prompt().incrementSignificantEventCount();
    EXPECT_EQ(defaults()->stringForKey(kRatePromptCurrentVersion), "1.1");
    EXPECT_EQ(defaults()->doubleForKey(kRatePromptFirstUseDate), 0.0);
    EXPECT_EQ(defaults()->integerForKey(kRatePromptUseCount), 0);
    EXPECT_EQ(defaults()->integerForKey(kRatePromptSignificantEventCount), 1);
    EXPECT_FALSE(defaults()->boolForKey(kRatePromptDeclinedToRate));
    EXPECT_FALSE(defaults()->boolForKey(kRatePromptRatedCurrentVersion));
    EXPECT_EQ(defaults()->doubleForKey(kRatePromptReminderRequestDate), 0.0);
    // The days test passes at once for this decision.
    EXPECT_TRUE(prompt().ratingConditionsHaveBeenMet());
    // The next use stores the first-use date.
    prompt().incrementUseCount();
    EXPECT_EQ(defaults()->doubleForKey(kRatePromptFirstUseDate), clock.load());
    // A use in a new version starts at 1 with the date of now.
    writeBundle("2.0");
    // A use in 2.0 resets and then counts, giving 1 use and 0 events. The earlier event does not
    // carry over.
    prompt().incrementUseCount();
    EXPECT_EQ(defaults()->integerForKey(kRatePromptUseCount), 1);
    EXPECT_EQ(defaults()->integerForKey(kRatePromptSignificantEventCount), 0);
}

// In debug the launch shows the prompt without counting, so the stored count stays 0. A direct
// increment still counts and logs "RATEPROMPT Use count: 1".
TEST_F(RatePromptTest, DebugShowsAtEveryLaunchWithoutCounting) {
    RatePrompt::setDebug(true);
    RatePrompt::appLaunched(true);
    RatePrompt::waitForLaunchWorkForTesting();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !recorder->calls.empty(); }, 10));
    EXPECT_EQ(defaults()->integerForKey(kRatePromptUseCount), 0);
    prompt().incrementUseCount();
    auto lines = RatePrompt::loggedLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RATEPROMPT Use count: 1"), lines.end());
}

// The dismiss indexes map 0 to declined, 1 to rate and 2 to later. Any other index, here 7, calls
// nothing and writes nothing. All three keys are removed first, so finding the key set proves this
// dismissal wrote it.
TEST_F(RatePromptTest, ChoicesAndTheirRecords) {
    EXPECT_EQ(prompt().alertTitle(), "Rate Firmwares");
    EXPECT_EQ(prompt().alertChoices(true), (std::vector<std::string>{"Rate Firmwares", "Remind me later", "No, Thanks"}));
    EXPECT_EQ(prompt().alertChoices(false), (std::vector<std::string>{"Rate Firmwares", "No, Thanks"}));
    struct Case {
        int64_t index;
        const char* call;
        const char* key;
    };
    for (Case c : {Case{0, "declined", kRatePromptDeclinedToRate}, Case{1, "rate", kRatePromptRatedCurrentVersion},
                   Case{2, "later", kRatePromptReminderRequestDate}, Case{7, nullptr, nullptr}}) {
        SCOPED_TRACE(c.index);
        recorder->calls.clear();
        for (const char* k : {kRatePromptDeclinedToRate, kRatePromptRatedCurrentVersion, kRatePromptReminderRequestDate})
            defaults()->removeObjectForKey(k);
        prompt().alertViewDidDismissWithButtonIndex(c.index);
        EXPECT_EQ(recorder->calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        // Presence is checked rather than truth because the reminder is stored as a date, not a
        // bool.
        if (c.key) EXPECT_FALSE(defaults()->objectForKey(c.key).isNull());
        else EXPECT_TRUE(defaults()->objectForKey(kRatePromptDeclinedToRate).isNull());
    }
    // Equal cancel and rate texts: either choice counts as a decline.
    RatePrompt::setCustomAlertCancelButtonTitle("Same");
    RatePrompt::setCustomAlertRateButtonTitle("Same");
    EXPECT_EQ(prompt().choiceForTitle("Same"), 0);
    EXPECT_EQ(prompt().choiceForTitle("Remind me later"), 2);
    EXPECT_EQ(prompt().choiceForTitle("other"), -1);
    // The titles are static prompt settings, so they are reset here; otherwise later tests would
    // see "Same".
    RatePrompt::setCustomAlertCancelButtonTitle(std::nullopt);
    RatePrompt::setCustomAlertRateButtonTitle(std::nullopt);
}

TEST_F(RatePromptTest, RateAppRequestsAReviewOrOpensTheReviewPage) {
    // Marks the version as rated either way. When review requests are available it makes one
    // request and opens no URL. Otherwise it opens the review page built from the app id set in
    // SetUp.
    RatePrompt::rateApp();
    EXPECT_TRUE(defaults()->boolForKey(kRatePromptRatedCurrentVersion));
    if (SKStoreReviewController::isAvailable()) {
        EXPECT_EQ(SKStoreReviewController::requestCount(), 1u);
        EXPECT_TRUE(UIApplication::sharedApplication()->openedURLs().empty());
    } else {
        EXPECT_EQ(SKStoreReviewController::requestCount(), 0u);
        EXPECT_EQ(UIApplication::sharedApplication()->openedURLs(),
                  (std::vector<std::string>{"itms-apps://itunes.apple.invalid/WebObjects/MZStore.woa/wa/"
                                            "viewContentsUserReviews?id=1234567&onlyLatestVersion=true&pageNumber=0&"
                                            "sortOrdering=1&type=Purple+Software"}));
    }
}

TEST_F(RatePromptTest, ProbeReachesALoopbackServer) {
    // A local server counts GETs. bind_to_any_port returns the free port it took, and that port
    // replaces the probe URL from SetUp. Serving runs on its own thread because listening blocks.
    httplib::Server server;
    std::atomic<int> gets{0};
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++gets;
        res.set_content("ok", "text/plain");
    });
    server.set_keep_alive_max_count(1);  // each answer ends its connection, so stop() need not wait on one
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    ::setenv(RatePrompt::kProbeURLVariable, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str(), 1);
    // Besides returning true, the check starts a probe task: a GET that ignores the local cache
    // and has a 20-second timeout. The server must then see exactly one GET.
    EXPECT_TRUE(prompt().connectedToNetwork());
    auto request = prompt().lastProbeTask()->originalRequest();
    EXPECT_EQ(request->HTTPMethod(), "GET");
    EXPECT_EQ(request->cachePolicy(), NSURLRequestReloadIgnoringLocalCacheData);
    EXPECT_EQ(request->timeoutInterval(), 20.0);
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return gets.load() == 1; }, 20));
    // A second check probes again through the same session: its task numbers go on.
    auto first = prompt().lastProbeTask();
    // The first task is allowed to complete before the second check, so the two probes never
    // overlap and TearDown only has to wait for the last one.
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return first->state() == NSURLSessionTaskStateCompleted; }, 20));
    EXPECT_TRUE(prompt().connectedToNetwork());
    EXPECT_GT(prompt().lastProbeTask()->taskIdentifier(), first->taskIdentifier());
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return gets.load() == 2; }, 20));
    // stop() makes listen_after_bind return, so the join that follows can finish.
    server.stop();
    serving.join();
}

TEST_F(RatePromptTest, UnreadableFlagsAreLoggedAndMeanNoNetwork) {
    // An empty optional means the flags could not be read. The check then returns false and logs
    // exactly one line, which can be compared whole because SetUp cleared the log.
    RatePrompt::setReachabilityFlagsReaderForTesting([] { return std::optional<uint32_t>(); });
    EXPECT_FALSE(prompt().connectedToNetwork());
    EXPECT_EQ(RatePrompt::loggedLines(),
              (std::vector<std::string>{"Error. Could not recover network reachability flags"}));
}

TEST_F(RatePromptTest, ResigningActiveHidesTheAlertWithoutARecord) {
    // Debug is on so the hide step writes its log line. Only the visible flag is set; no alert
    // object exists.
    RatePrompt::setDebug(true);
    prompt().setAlertVisibleForTesting(true);
    // The notification hides the alert without counting it as a decline, so the declined key stays
    // false.
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationWillResignActiveNotification);
    EXPECT_FALSE(prompt().isRatingAlertVisible());
    EXPECT_FALSE(defaults()->boolForKey(kRatePromptDeclinedToRate));
    auto lines = RatePrompt::loggedLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RATEPROMPT Hiding Alert"), lines.end());
}

TEST_F(RatePromptTest, StoredKeysReadBackByAnotherReader) {
    // One use, one event and a rating. resetStandardUserDefaults writes the file, and a separate
    // Python plistlib reader then checks the stored key names and types as a reader outside the
    // prompt sees them.
    prompt().incrementUseCount();
    prompt().incrementSignificantEventCount();
    RatePrompt::rateApp();
    NSUserDefaults::resetStandardUserDefaults();  // writes the file
    std::string path = NSUserDefaults::standardUserDefaults()->filePath();
    std::string script = "import plistlib,sys\nd=plistlib.load(open(sys.argv[1],'rb'))\n"
                         "print(d['kRatePromptCurrentVersion'], d['kRatePromptUseCount'], "
                         "d['kRatePromptSignificantEventCount'], d['kRatePromptRatedCurrentVersion'], "
                         "d['kRatePromptFirstUseDate'])\n";
    std::string scriptPath = NSSandbox::rootPath() + "/read.py";
    ASSERT_TRUE(NSDataFile::writeStringToFile(script, scriptPath, true));
    // The plist path is wrapped in single quotes so a sandbox path containing spaces stays one
    // argument.
    std::string command = "/usr/bin/python3 " + scriptPath + " '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256] = {};
    // Only the first output line is read into a zeroed buffer. When nothing is read, the output is
    // empty and the comparison fails.
    std::string out = fgets(buffer, sizeof buffer, pipe) ? buffer : "";
    ::pclose(pipe);
    // With the clock at 86,400,000 the expected line is "1.0 1 1 True 86400000.0". The date is a
    // float that Python prints with ".0", and the rated flag reads back as a bool.
    EXPECT_EQ(out, "1.0 1 1 True " + std::to_string(int64_t(clock.load())) + ".0\n");
}

TEST_F(RatePromptTest, ProductSheetWhenNotOpeningTheStoreAndNoReviewRequest) {
    if (SKStoreReviewController::isAvailable()) GTEST_SKIP() << "the review request takes precedence from 10.3";
    // A 375 by 812 key window whose root is the controller that getRootViewController should
    // return before anything is presented.
    auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
    auto root = std::make_shared<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    ManualClock::advance(0);
    EXPECT_EQ(RatePrompt::getRootViewController(), root);
    // With store opening off, rateApp presents the product sheet for item 1234567 instead of
    // opening a URL. The sheet then becomes the top-most controller.
    RatePrompt::setOpenInAppStore(false);
    RatePrompt::rateApp();
    ManualClock::advance(1);
    auto sheet = std::dynamic_pointer_cast<SKStoreProductViewController>(root->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->parameters().objectForKey(Value(SKStoreProductParameterITunesItemIdentifier)).integerValue(), 1234567);
    EXPECT_TRUE(RatePrompt::modalOpen());
    EXPECT_EQ(RatePrompt::getRootViewController(), sheet);  // the top-most controller
    EXPECT_TRUE(UIApplication::sharedApplication()->openedURLs().empty());
    // Done tells the prompt, which dismisses the sheet.
    CGRect done = sheet->doneButton()->convertRectToView(sheet->doneButton()->bounds(), nullptr);
    UITouchInjection::tap(CGPointMake(done.origin.x + 5, done.origin.y + 5), window.get());
    ManualClock::advance(1);
    EXPECT_FALSE(RatePrompt::modalOpen());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // Both modal callbacks report animation, one on present and one on dismiss.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"willPresent 1", "didDismiss 1"}));
    // Resets the static store setting and hides the window so later tests start without a key
    // window.
    RatePrompt::setOpenInAppStore(true);
    window->setHidden(true);
}

// Alert fixture with a visible key window. It skips when review requests replace the alert. A skip
// in SetUp leaves the window empty, which is why TearDown checks it before hiding it.
class RatePromptAlertTest : public RatePromptTest {
public:
    void SetUp() override {
        RatePromptTest::SetUp();
        if (SKStoreReviewController::isAvailable()) GTEST_SKIP() << "from 10.3 prompts become review requests";
        window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
        root = std::make_shared<UIViewController>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        ManualClock::advance(0);
    }
    void TearDown() override {
        if (window) window->setHidden(true);
        RatePrompt::setCustomAlertCancelButtonTitle(std::nullopt);
        RatePrompt::setCustomAlertRateButtonTitle(std::nullopt);
        RatePromptTest::TearDown();
    }
    std::shared_ptr<UIAlertController> showAlert() {
        // forceShowPrompt(true) builds an alert with the remind choice. The cast returns null if
        // nothing, or something other than an alert, was presented.
        RatePrompt::forceShowPrompt(true);
        ManualClock::advance(0.5);
        return std::dynamic_pointer_cast<UIAlertController>(root->presentedViewController());
    }
    void tapAction(const std::shared_ptr<UIAlertController>& alert, std::size_t index) {
        // Taps the centre of the action's button, converted to window coordinates, then advances
        // half a second so the dismissal can take effect.
        auto button = alert->buttonForAction(alert->actions().at(index));
        CGRect frame = button->convertRectToView(button->bounds(), nullptr);
        UITouchInjection::tap(CGPointMake(frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2),
                              window.get());
        ManualClock::advance(0.5);
    }
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UIViewController> root;
};

// Tap order is rate, remind later, cancel, which differs from the dismiss indexes. Each pass shows
// a fresh alert, since the previous tap dismissed and cleared the last one.
TEST_F(RatePromptAlertTest, ChoicesAnsweredByTapping) {
    struct Case {
        std::size_t index;
        const char* call;
        const char* key;
    };
    // Order: rate, remind later, cancel (the last with the cancel style).
    for (Case c : {Case{0, "rate", kRatePromptRatedCurrentVersion}, Case{1, "later", kRatePromptReminderRequestDate},
                   Case{2, "declined", kRatePromptDeclinedToRate}}) {
        SCOPED_TRACE(c.call);
        recorder->calls.clear();
        auto alert = showAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Rate Firmwares");
        ASSERT_EQ(alert->actions().size(), 3u);
        EXPECT_EQ(alert->actions()[2]->style(), UIAlertActionStyleCancel);
        EXPECT_TRUE(prompt().isRatingAlertVisible());
        EXPECT_EQ(prompt().ratingAlert(), alert);
        tapAction(alert, c.index);
        EXPECT_FALSE(prompt().isRatingAlertVisible());
        EXPECT_EQ(prompt().ratingAlert(), nullptr);
        // Every tap produces "should", "displayed" and then the choice's own callback, and the
        // matching key is stored.
        EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should", "displayed", c.call}));
        EXPECT_FALSE(defaults()->objectForKey(c.key).isNull());
    }
    // Rating opened the review page (no review request below 10.3).
    EXPECT_EQ(UIApplication::sharedApplication()->openedURLs().size(), 1u);
}

// With equal texts, tapping either the rate position (0) or the cancel position (2) records a
// decline and no rating. The last callback is "declined".
TEST_F(RatePromptAlertTest, EqualCancelAndRateTextsRecordADecline) {
    RatePrompt::setCustomAlertCancelButtonTitle("OK");
    RatePrompt::setCustomAlertRateButtonTitle("OK");
    for (std::size_t index : {std::size_t(0), std::size_t(2)}) {
        SCOPED_TRACE(index);
        defaults()->removeObjectForKey(kRatePromptDeclinedToRate);
        recorder->calls.clear();
        auto alert = showAlert();
        ASSERT_NE(alert, nullptr);
        tapAction(alert, index);
        EXPECT_EQ(recorder->calls.back(), "declined");
        EXPECT_TRUE(defaults()->boolForKey(kRatePromptDeclinedToRate));
        EXPECT_FALSE(defaults()->boolForKey(kRatePromptRatedCurrentVersion));
    }
}

TEST_F(RatePromptAlertTest, ResigningActiveHidesTheShownAlert) {
    auto alert = showAlert();
    ASSERT_NE(alert, nullptr);
    // The alert is dismissed from the screen, but the prompt keeps the alert object. No decline is
    // stored, so nothing makes the prompt inappropriate and a later prompt can still show.
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationWillResignActiveNotification);
    ManualClock::advance(0.5);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(prompt().isRatingAlertVisible());
    EXPECT_EQ(prompt().ratingAlert(), alert);  // kept, nothing recorded
    EXPECT_FALSE(defaults()->boolForKey(kRatePromptDeclinedToRate));
    EXPECT_TRUE(prompt().ratingAlertIsAppropriate());  // a later prompt is possible
}

TEST_F(RatePromptAlertTest, NoWindowKeepsTheAlertUnshown) {
    // The window is hidden before showing. forceShowPrompt(false) leaves out the remind choice, so
    // the alert is built with two actions but is never shown, and the visible flag stays false.
    window->setHidden(true);
    RatePrompt::forceShowPrompt(false);
    ManualClock::advance(0.5);
    ASSERT_NE(prompt().ratingAlert(), nullptr);
    EXPECT_EQ(prompt().ratingAlert()->actions().size(), 2u);
    EXPECT_FALSE(prompt().isRatingAlertVisible());
}

}  // namespace
