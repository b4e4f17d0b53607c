// The public interface: its once-per-process switches and start, the settings it stores,
// the scenario test, the current page, the debug mode through a URL, the wrapper and the
// location it forwards.

#include <analytics_usage/ZuzOzevo.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <analytics_usage/ZuzOzevoLocation.h>
#include <analytics_usage/ZVUsageFacts.h>
#include <platform_foundation/NSLog.h>

#include "FacadeTestSupport.h"

using namespace zvtest;

// Once automatic pages are on, turning them off is refused with warn28, and info15 is not logged a
// second time.
TEST(PublicInterface, AutomaticPagesAreSwitchedOnce) {
    const std::size_t info = logged("analytics_init_info15"), warn = logged("analytics_init_warn28");
    ZuzOzevo::setAutoPageEnabled(true);
    EXPECT_TRUE(ZuzOzevoApp::sharedInstance()->autoPageEnabled());
    EXPECT_EQ(logged("analytics_init_info15"), info + 1);
    ZuzOzevo::setAutoPageEnabled(false);
    EXPECT_TRUE(ZuzOzevoApp::sharedInstance()->autoPageEnabled());
    EXPECT_EQ(logged("analytics_init_warn28"), warn + 1);
    EXPECT_EQ(logged("analytics_init_info15"), info + 1);

    // Manual page calls now only warn.
    const std::size_t manual = logged("analytics_init_warn27");
    // Each of the three manual page calls logs warn27 once.
    ZuzOzevo::beginLogPageView(Value("Manual"));
    ZuzOzevo::endLogPageView(Value("Manual"));
    ZuzOzevo::logPageView(Value("Manual"), 3);
    EXPECT_EQ(logged("analytics_init_warn27"), manual + 3);
}

// A whitespace-only key is refused with error19 and does not use up the single start. The first
// valid key starts (debug1), and a later key is ignored.
TEST(PublicInterface, TheStartRunsOnceAndAnEmptyKeyLeavesItUnused) {
    useAppKey();
    const std::size_t refused = logged("analytics_init_error19"), started = logged("analytics_init_debug1");
    ZuzOzevo::startWithAppkey(Value(" \n"));
    EXPECT_EQ(logged("analytics_init_error19"), refused + 1);
    EXPECT_EQ(logged("analytics_init_debug1"), started);
    ZuzOzevo::startWithAppkey(Value(kAppKey));
    EXPECT_EQ(logged("analytics_init_debug1"), started + 1);
    EXPECT_EQ(ZVConfigureCache::objectWithKey("scenariotype"), Value(0)) << "no game module in this program";
    ZuzOzevo::startWithAppkey(Value("another key"));
    EXPECT_EQ(logged("analytics_init_debug1"), started + 1);
    // settle waits for the condition; the session must have begun after the start.
    EXPECT_TRUE(settle([] { return engine()->zappSessionBegin(); }));
}

TEST(PublicInterface, SettingsScenarioAndWrapper) {
    ZuzOzevo::setSecret(Value("s1"));
    // Empty, blank and null secrets are ignored, so the first secret is kept.
    for (const Value& empty : {Value(""), Value("  "), Value()}) ZuzOzevo::setSecret(empty);
    EXPECT_EQ(ZVConfigureCache::objectWithKey("asecret"), Value("s1"));

    const struct {
        uint64_t scenario;
        bool query0, query1, query2;
    } scenarios[] = {{0, true, false, false}, {1, true, true, false}, {5, false, true, false}, {2, false, false, false}};
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.scenario);
        ZuzOzevo::setScenarioType(s.scenario);
        EXPECT_EQ(ZVConfigureCache::objectWithKey("scenariotype"), Value(s.scenario));
        EXPECT_EQ(ZuzOzevoApp::checkScenario(0), s.query0);
        EXPECT_EQ(ZuzOzevoApp::checkScenario(1), s.query1);
        EXPECT_EQ(ZuzOzevoApp::checkScenario(2), s.query2);
    }
    // Restores 0 so later tests see that scenario.
    ZuzOzevo::setScenarioType(0);

    ZuzOzevo::setWrapperType(Value("Flutter"), Value("3.1"));
    // An empty type and a blank version are ignored, and the earlier pair stays.
    ZuzOzevo::setWrapperType(Value(""), Value(" "));
    EXPECT_EQ(ZVUsageFacts::wrapperType(), "Flutter");
    EXPECT_EQ(ZVUsageFacts::wrapperVersion(), "3.1");

    ZuzOzevo::setLatitude(48.5, 9.25);
    EXPECT_EQ(ZuzOzevoLocation::sharedInstance()->fix().latitude, 48.5);
    EXPECT_EQ(ZuzOzevoLocation::sharedInstance()->fix().longitude, 9.25);
    EXPECT_EQ(ZuzOzevo::getVersion(), "7.3.5");
}

// Both nullopt and an empty string read back as no page.
TEST(PublicInterface, TheCurrentPageIsNeverEmptyText) {
    const auto app = ZuzOzevoApp::sharedInstance();
    app->setPageView(std::nullopt);
    EXPECT_EQ(ZuzOzevo::getPageView(), std::nullopt);
    app->setPageView(std::string());
    EXPECT_EQ(ZuzOzevo::getPageView(), std::nullopt);
    app->setPageView(std::string("Detail"));
    EXPECT_EQ(ZuzOzevo::getPageView(), std::optional<std::string>("Detail"));
}

TEST(PublicInterface, DebugModeThroughAURL) {
    // The sink may be called from another thread, so lines are collected under a mutex.
    std::vector<std::string> console;
    std::mutex consoleMutex;
    NSLogSetSinkForTesting([&](const std::string& line) {
        std::lock_guard lock(consoleMutex);
        console.push_back(line);
    });
    const auto settings = ZVConfigureCache::sharedInstance();
    struct Case {
        const char* name;
        const char* url;
        bool switched;
        std::optional<std::string> key;  // the in-memory key after the call
        Value storedKey, lifetime;       // "zvdk" and "zvsendaging" after the call
        bool consoleLine;
    };
    // The lifetime is stored in milliseconds and clamped between one and four hours: 1 minute
    // gives 3,600,000, 90 gives 5,400,000, and 1000 gives 14,400,000. Text that is not a number
    // counts as 0 minutes and also gets the one-hour floor.
    const Case cases[] = {
        {"one minute counts as an hour", "app://d?debugkey=K1&sendaging=1", true, "K1", Value("K1"), Value(3600000), false},
        {"1000 minutes count as four hours", "app://d?debugkey=K2&sendaging=1000", true, "K2", Value("K2"),
         Value(14400000), false},
        {"a huge number is clamped first", "app://d?debugkey=K3&sendaging=99999999999999999999", true, "K3",
         Value("K3"), Value(14400000), false},
        {"no number counts as 0 minutes", "app://d?debugkey=K4&sendaging=soon", true, "K4", Value("K4"),
         Value(3600000), false},
        {"the value ends at the next equals sign", "app://d?debugkey=K5=x&sendaging=90", true, "K5", Value("K5"),
         Value(5400000), false},
        {"0 holds in memory only", "app://d?debugkey=K6&sendaging=0", true, "K6", Value(), Value(), false},
        {"-1 switches off", "app://d?debugkey=K7&sendaging=-1", true, std::nullopt, Value(), Value(), false},
        {"no debug key value", "app://d?debugkey&sendaging=5", false, std::nullopt, Value(), Value(), true},
        {"an empty debug key", "app://d?debugkey=&sendaging=5", false, std::nullopt, Value(), Value(), true},
        {"without the words", "app://d?key=K&aging=5", false, std::nullopt, Value(), Value(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no stored key, lifetime or end time, and no key in memory.
        for (const char* key : {"zvdk", "zvsendaging", "zvEndTime"}) ZVConfigureCache::removeObjectForKey(key);
        settings->setDebugkey(std::nullopt);
        {
            std::lock_guard lock(consoleMutex);
            console.clear();
        }
        const auto url = NSURL::URLWithString(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(ZuzOzevo::handleUrl(url), c.switched);
        EXPECT_EQ(settings->debugkey(), c.key);
        EXPECT_EQ(ZVConfigureCache::objectWithKey("zvdk"), c.storedKey);
        EXPECT_EQ(ZVConfigureCache::objectWithKey("zvsendaging"), c.lifetime);
        // An end time is stored exactly when a lifetime is.
        EXPECT_EQ(ZVConfigureCache::objectWithKey("zvEndTime").isNull(), c.lifetime.isNull());
        std::lock_guard lock(consoleMutex);
        // Only the cases with a missing or empty key value print the console line.
        EXPECT_EQ(console, c.consoleLine ? std::vector<std::string>{"ZVError:debugkey 不能为空"} : std::vector<std::string>{});
    }
    // -1 also deletes what an earlier call stored.
    ASSERT_TRUE(ZuzOzevo::handleUrl(NSURL::URLWithString("app://d?debugkey=K8&sendaging=60")));
    // The -1 call also deletes the key and lifetime stored by the call before it.
    ASSERT_TRUE(ZuzOzevo::handleUrl(NSURL::URLWithString("app://d?debugkey=K8&sendaging=-1")));
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("zvdk").isNull());
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("zvsendaging").isNull());
    // Removes the test sink, so later output no longer goes into the captured vector.
    NSLogSetSinkForTesting({});
}
