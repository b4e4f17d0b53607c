// Sessions driven through the application's life cycle, one launch per child process (the
// start-up runs once per process): cold launch, resign and return, terminate, a launch in
// the background, and the profile sign-in and sign-off.

#include <platform_dispatch/ManualClock.h>
#include <platform_uikit/UIApplication.h>

#include "EngineTestSupport.h"

using namespace zvtest;

namespace {

// Shared application object on which the simulated life-cycle transitions act.
std::shared_ptr<UIApplication> app() { return UIApplication::sharedApplication(); }

// The stored, finished row of a session: {start, end} in ms.
std::pair<int64_t, int64_t> sessionSpan(const std::string& sid) {
    const auto found = ZVUaDB::sharedInstance()->loadSdTable(sid);
    // {-1, -1} means no finished row exists, which the tests read as the session still being open.
    if (found.empty()) return {-1, -1};
    return {found[0].objectForKey(Value("start_time")).integerValue(),
            found[0].objectForKey(Value("end_time")).integerValue()};
}

std::size_t countCalls(const std::vector<std::pair<std::string, Value>>& calls, const std::string& selector) {
    std::size_t n = 0;
    // Adds one for each recorded call whose selector matches exactly.
    for (const auto& c : calls) n += c.first == selector;
    return n;
}

}  // namespace

TEST(SessionLifecycle, ColdLaunchResignReturnAndTerminate) {
    // Reruns the test binary in a fresh sandbox filtered to one DISABLED_ child test, which a
    // normal run skips, so the once-per-process start-up runs again. The second argument names the
    // sandbox, and the child's log is printed on failure.
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_ColdLaunch*", "cold")) << childLog();
}

TEST(SessionLifecycle, LaunchInTheBackgroundContinuesAsState4) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_BackgroundLaunch*", "background")) << childLog();
}

TEST(SessionLifecycle, LaunchInTheBackgroundWithBackstateContinuesAsState5) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_BackstateLaunch*", "backstate")) << childLog();
}

TEST(SessionLifecycle, ProfileSignInAndSignOff) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_Profiles*", "profiles")) << childLog();
}

TEST(SessionLifecycle, AnEndQueuedBehindABlockedQueueClosesItsOwnSession) {
    ASSERT_TRUE(runInFreshSandbox("*DISABLED_BlockedQueue*", "blocked")) << childLog();
}

namespace {

bool policyCondition() {
    bool answer = false;
    // Type 1 with context 0, which per the report-body cases is true only when a finished session
    // waits and the engine may report.
    onQueue([&] { answer = engine()->additionalConditionFromDelegateWithReportPolicyType(1, Value(0)); });
    return answer;
}

}  // namespace

TEST(SessionLifecycleChild, DISABLED_ColdLaunch) {
    // While the scope lives, time moves only through ManualClock::advance; advance(1) shows up as
    // 1000 ms in stored spans.
    ManualClock::Scope clock;
    useAppKey();
    const std::string first = engine()->sessionID();
    // A finished session is stored before start, so the later condition has something waiting.
    ZVANTerminate::insertSessionTable("waiting", "1700000000000");
    ZVANTerminate::insertSessionEndTable("waiting", "1700000001000");
    EXPECT_FALSE(policyCondition()) << "no session yet";
    ZuzOzevoSession::startAnalyticsWithAppkey(Value(kAppKey));
    // Polls until the engine reports a begun session.
    ASSERT_TRUE(settle([] { return engine()->zappSessionBegin(); }));
    EXPECT_EQ(engine()->sessionID(), first) << "the first session keeps the engine's id";
    EXPECT_EQ(logged("analytics_init_info3"), 1u);
    EXPECT_EQ(watcher()->sessionStatus(), 1);
    EXPECT_TRUE(policyCondition()) << "a session runs and a finished one waits";

    // The first become-active of the launch continues the session.
    app()->finishLaunching();
    ASSERT_TRUE(settle([] { return logged("analytics_init_warn6") == 1; }));
    EXPECT_EQ(logged("analytics_init_info3"), 1u) << "no second session start";
    EXPECT_EQ(engine()->state(), 2) << "275 changes nothing outside the background";

    // A second in the session, resign, a second away, back: 257 of 1000 ms, then 256 with a
    // new id.
    facadeCalls().take();
    ManualClock::advance(1);
    app()->simulateEnterBackground();
    ManualClock::advance(1);
    app()->simulateEnterForeground();
    ASSERT_TRUE(settle([&] { return logged("analytics_init_info3") == 2; }));
    EXPECT_EQ(logged("analytics_init_info4"), 1u);
    const auto [start1, end1] = sessionSpan(first);
    EXPECT_EQ(end1 - start1, 1000);
    const std::string second = engine()->sessionID();
    EXPECT_NE(second, first);
    EXPECT_EQ(second.size(), 32u);
    EXPECT_EQ(countCalls(facadeCalls().take(), "sendAllReports"), 1u);

    // Terminate from the foreground: resign (257), then the immediate end and 277.
    ManualClock::advance(2);
    app()->simulateTerminate();
    // Checked right after simulateTerminate, before any settling, so the end row was written
    // synchronously.
    EXPECT_EQ(sessionSpan(second).second - sessionSpan(second).first, 2000) << "ended at once on the main thread";
    EXPECT_TRUE(watcher()->appBeKilling());
    ASSERT_TRUE(settle([] { return logged("analytics_init_info4") == 2; }));
    EXPECT_EQ(sessionSpan(second).second - sessionSpan(second).first, 2000);
    EXPECT_EQ(countCalls(facadeCalls().take(), "sendAllReports"), 2u) << "at the resign and at the termination";
    EXPECT_TRUE(engine()->terminates().empty()) << "277 saved and emptied the containers";
    // Counted first, so the refusal below can be shown to log exactly once.
    const std::size_t killing = logged("analytics_init_debug11");
    EXPECT_FALSE(policyCondition()) << "the app is being killed";
    EXPECT_EQ(logged("analytics_init_debug11"), killing + 1);

    // A session over 24.8 days keeps a positive duration.
    onQueue([] { engine()->stopSession(int64_t{3'000'000'000}); });
    EXPECT_EQ(sessionSpan(second).second - sessionSpan(second).first, 3'000'000'000);
}

namespace {

// Starts while the app is in the background, where the engine state is 3. After 5 s and a return
// to the foreground the state becomes expectedState: 4 with backstate 0, 5 with backstate 1.
void backgroundLaunch(int32_t backstate, int32_t expectedState) {
    ManualClock::Scope clock;
    app()->simulateEnterBackground();
    ASSERT_EQ(app()->applicationState(), UIApplicationStateBackground);
    engine()->setBackstate(backstate);
    ZuzOzevoSession::startAnalyticsWithAppkey(Value(kAppKey));
    ASSERT_TRUE(settle([] { return engine()->zappSessionBegin(); }));
    EXPECT_EQ(engine()->state(), 3);
    ManualClock::advance(5);
    app()->simulateEnterForeground();
    ASSERT_TRUE(settle([&] { return engine()->state() == expectedState; }));
    EXPECT_EQ(logged("analytics_init_info3"), 1u) << "the session continues";
    // The continued session's start row begins at the return to the foreground.
    const auto starts = ZVUaDB::sharedInstance()->loadStTableWithVersion(ZVHelper::appVersionString(), "");
    ASSERT_FALSE(starts.empty());
    {
        const auto& last = starts.back();
        EXPECT_EQ(last.objectForKey(Value("start_time")).integerValue(),
                  static_cast<int64_t>(watcher()->launchTime()));
        // The property column is JSON text, parsed to read state_s.
        const Value property = ZVUtils::JSONValue(last.objectForKey(Value("property")).asString());
        EXPECT_EQ(property.objectForKey(Value("state_s")), Value(expectedState));
    }
}

}  // namespace

TEST(SessionLifecycleChild, DISABLED_BackgroundLaunch) { backgroundLaunch(0, 4); }

TEST(SessionLifecycleChild, DISABLED_BackstateLaunch) { backgroundLaunch(1, 5); }

TEST(SessionLifecycleChild, DISABLED_Profiles) {
    using Calls = std::vector<std::pair<std::string, Value>>;
    auto settingOf = [](const char* key) { return ZVConfigureCache::objectWithKey(key).stringValue(); };
    // Argument of the first setCrashUerInfo: call, or null if there was none.
    auto crashInfo = [](const Calls& calls) {
        for (const auto& c : calls)
            if (c.first == "setCrashUerInfo:") return c.second;
        return Value();
    };

    // Before any session: only the settings change.
    ZuzOzevoSession::profileSignInPUID(Value("early-user"), Value("mail"));
    ASSERT_TRUE(settle([&] { return settingOf("ZVProfilePUID") == "early-user"; }));
    EXPECT_EQ(settingOf("ZVProfileProvider"), "mail");
    EXPECT_TRUE(crashInfo(facadeCalls().take()).isNull());

    ZuzOzevoSession::startAnalyticsWithAppkey(Value(kAppKey));
    ASSERT_TRUE(settle([] { return engine()->zappSessionBegin(); }));
    // Discards the calls made during start-up.
    facadeCalls().take();

    struct Case {
        const char* name;
        Value puid, provider;
        const char* refusal;             // log key of a refused call, or nullptr
        const char* puidAfter;
        const char* providerAfter;
        bool cuts;                       // the crash kit hears of the new profile
    };
    // Lengths at and one past the limits: 64 characters for the user id, 32 for the provider.
    const std::string id64(64, 'u'), id65(65, 'u'), provider32(32, 'p'), provider33(33, 'p');
    // Refused cases leave the previous 64 u and 32 p values in place and log the listed key. A
    // whitespace-only id counts as empty, and an empty provider is stored as _adhoc.
    const Case cases[] = {
        {"same user and provider", Value("early-user"), Value("mail"), nullptr, "early-user", "mail", false},
        {"a new provider cuts the session", Value("early-user"), Value("phone"), nullptr, "early-user", "phone", true},
        {"64 and 32 characters pass", Value(id64), Value(provider32), nullptr, id64.c_str(), provider32.c_str(), true},
        {"65 characters fail", Value(id65), Value("mail"), "analytics_init_error3", id64.c_str(), provider32.c_str(), false},
        {"33 characters fail", Value("u2"), Value(provider33), "analytics_init_error4", id64.c_str(), provider32.c_str(),
         false},
        {"an empty user id fails", Value("  "), Value("mail"), "analytics_init_error2", id64.c_str(), provider32.c_str(),
         false},
        {"an empty provider is _adhoc", Value("u3"), Value(""), nullptr, "u3", "_adhoc", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t refusals = c.refusal ? logged(c.refusal) : 0;
        ZuzOzevoSession::profileSignInPUID(c.puid, c.provider);
        ASSERT_TRUE(settle([&] { return settingOf("ZVProfilePUID") == c.puidAfter; }));
        EXPECT_EQ(settingOf("ZVProfileProvider"), c.providerAfter);
        if (c.refusal) EXPECT_EQ(logged(c.refusal), refusals + 1);
        const Value info = crashInfo(facadeCalls().take());
        if (c.cuts)
            EXPECT_EQ(info, Value::dict({{"zv_app_puid", c.puidAfter}, {"zv_app_provider", c.providerAfter}}));
        else
            EXPECT_TRUE(info.isNull()) << info.description();
    }

    // Sign-off: the keys go and the crash kit hears empty texts; a second sign-off does nothing.
    ZuzOzevoSession::profileSignOff();
    ASSERT_TRUE(settle([&] { return ZVConfigureCache::objectWithKey("ZVProfilePUID").isNull(); }));
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("ZVProfileProvider").isNull());
    EXPECT_EQ(crashInfo(facadeCalls().take()), Value::dict({{"zv_app_puid", ""}, {"zv_app_provider", ""}}));
    // A provider is set after sign-off, so a second sign-off that changed anything would be
    // visible.
    ZVConfigureCache::setObject(Value("kept"), "ZVProfileProvider");
    ZuzOzevoSession::profileSignOff();
    ASSERT_TRUE(settle([] { return true; }));
    EXPECT_EQ(settingOf("ZVProfileProvider"), "kept") << "no stored user: nothing happens";
    EXPECT_TRUE(crashInfo(facadeCalls().take()).isNull());
}

TEST(SessionLifecycleChild, DISABLED_BlockedQueue) {
    ManualClock::Scope clock;
    ZuzOzevoSession::startAnalyticsWithAppkey(Value(kAppKey));
    app()->finishLaunching();
    ASSERT_TRUE(settle([] { return engine()->zappSessionBegin(); }));
    const std::string first = engine()->sessionID();
    // The first session's begin time, compared with its stored start row below.
    const double firstBegin = watcher()->lastLaunchTime();

    // The work queue is held while the session ends and the next begins.
    std::mutex gate;
    // The test holds the gate, then queues a task that blocks on it, so the work queue stalls
    // while the background and foreground transitions are posted behind it.
    std::unique_lock hold(gate);
    dispatch_async(ZVWorkDispatch::getWorkQueue(), [&gate] { std::lock_guard wait(gate); });
    ManualClock::advance(3);
    app()->simulateEnterBackground();
    ManualClock::advance(1);
    app()->simulateEnterForeground();
    // Main-thread work runs now, so the end and the next begin are queued behind the blocked task.
    flushMain();
    // Releasing the gate lets the queued work run in order.
    hold.unlock();
    ASSERT_TRUE(settle([&] { return engine()->sessionID() != first && engine()->zappSessionBegin(); }));

    const auto [start, end] = sessionSpan(first);
    EXPECT_EQ(start, static_cast<int64_t>(firstBegin));
    // advance(3) before entering the background gives 3000 ms, recorded under the first id.
    EXPECT_EQ(end - start, 3000) << "session 1 closed under its own id and begin time";
    EXPECT_EQ(engine()->sessionID(), watcher()->currentSessionID());
    EXPECT_EQ(sessionSpan(engine()->sessionID()).first, -1) << "session 2 is still open";
}
