// Collection permissions from "cfgfd", the imprint observer registry and the reachability
// status table.

#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVConfigManager.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVImprintObserverManager.h>
#include <analytics_common/ZVReachability.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVThriftCodec.h>
#include <platform_foundation/NSDataFile.h>

#include <gtest/gtest.h>

#include "AnalyticsTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

namespace {

using zvtest::storeImprint;

}  // namespace

TEST(ConfigManager, ParsesTheMasksOfCfgfd) {
    struct Case {
        const char* text;
        std::map<std::string, bool> expected;  // empty: an empty table
    };
    // The text is a number, '@', then two comma-separated masks. The first mask drives the four
    // header fields and the second the two inner fields. In 4098 = 4096 + 2, the 2 turns on
    // header_idfa and 4096 turns on header_is_jailbroken; in 22, the 4 and 16 add idfv and zdid.
    // In the second mask, 2 turns on inner_winfo and 8 turns on inner_lbs. A lead number of 999, a
    // single mask, a negative or non-numeric mask, or a missing part gives an empty table, while a
    // third '@' part is ignored.
    const std::vector<Case> cases{
        {"1000@4098,10",
         {{"header_idfa", true}, {"header_idfv", false}, {"header_zdid", false}, {"header_is_jailbroken", true},
          {"inner_winfo", true}, {"inner_lbs", true}}},
        {"1000@0,0",
         {{"header_idfa", false}, {"header_idfv", false}, {"header_zdid", false}, {"header_is_jailbroken", false},
          {"inner_winfo", false}, {"inner_lbs", false}}},
        {"2000@22,8@extra,ignored",
         {{"header_idfa", true}, {"header_idfv", true}, {"header_zdid", true}, {"header_is_jailbroken", false},
          {"inner_winfo", false}, {"inner_lbs", true}}},
        {"999@4098,10", {}},
        {"1000@6", {}},
        {"1000@", {}},
        {"1000", {}},
        {"", {}},
        {"abc@x,y", {}},
        {"1000@-5,10", {}},
        {"@4098,10", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Value table = ZVConfigManager::parseConfigString(Value(c.text));
        // Comparing counts first makes an empty expected map demand an empty table, not merely
        // matching keys.
        ASSERT_EQ(table.count(), c.expected.size());
        for (const auto& [field, on] : c.expected) EXPECT_EQ(table.objectForKey(field), Value(on)) << field;
    }
    // A null Value also yields an empty table.
    EXPECT_EQ(ZVConfigManager::parseConfigString(Value()).count(), 0u);
}

TEST(ConfigManager, ServerTableGatesFieldsAndSurvivesANewLaunch) {
    // An empty field name is never valid.
    EXPECT_FALSE(ZVConfigManager::isValidField(""));
    EXPECT_TRUE(ZVConfigManager::isValidField("header_idfa"));  // nothing from the server yet
    storeImprint({{"cfgfd", "1000@4098,10"}});
    // A temporary manager is enough, because the static isValidField sees its update, so the table
    // lives outside that instance.
    ZVConfigManager().updateServerConfig();
    EXPECT_TRUE(ZVConfigManager::isValidField("header_idfa"));
    EXPECT_FALSE(ZVConfigManager::isValidField("header_idfv"));
    EXPECT_FALSE(ZVConfigManager::isValidField("header_zdid"));
    // Fields missing from the table stay valid, so the table can only switch known fields off.
    EXPECT_TRUE(ZVConfigManager::isValidField("unknown_field"));
    // This runs the disabled test in a fresh process, which passes only if the table stored here
    // is loaded again at launch.
    EXPECT_TRUE(zvtest::runAsNewLaunch("ConfigManager.DISABLED_SecondLaunchSeesTheStoredTable"));

    // A malformed value replaces the file with an empty table but leaves memory alone.
    storeImprint({{"cfgfd", "999@4098,10"}});
    ZVConfigManager::shareInstance()->updateServerConfig();
    // The in-memory table from the earlier valid value still blocks idfv.
    EXPECT_FALSE(ZVConfigManager::isValidField("header_idfv"));
    EXPECT_EQ(ZVConfigManager::shareInstance()->readServerConfig().count(), 0u);
    // The local table still holds all six fields from "1000@4098,10", while the stored server
    // table is now empty.
    EXPECT_EQ(ZVConfigManager::shareInstance()->readLocalConfig().count(), 6u);
}

// This test is disabled so that it runs only when started by name from the test above, and it
// expects the stored "1000@4098,10" table.
TEST(ConfigManager, DISABLED_SecondLaunchSeesTheStoredTable) {
    EXPECT_FALSE(ZVConfigManager::isValidField("header_idfv"));
    EXPECT_TRUE(ZVConfigManager::isValidField("header_is_jailbroken"));
}

TEST(ConfigManager, UnreadableServerFileCountsAsAbsent) {
    ZVConfigManager manager;
    // The server table is stored at zvconfig/serverConfig under zavezDirectory.
    const std::string path = ZVFileUtility::zavezDirectory() + "/zvconfig/serverConfig";
    ASSERT_TRUE(NSDataFile::writeStringToFile("not an archive", path, true));
    // Bytes that are not an archive read back as a null Value, the same as no file.
    EXPECT_TRUE(manager.readServerConfig().isNull());
    // Saving something that is not a dictionary leaves nothing readable.
    manager.saveServerConfig(Value("not a dictionary"));
    EXPECT_TRUE(manager.readServerConfig().isNull());
}

namespace {
// This observer stub records each notification. Its implements flag sets respondsToImprintObserve,
// so a false one checks that the registry skips observers that do not respond.
struct Recorder : ZVImprintObserverProtocol {
    explicit Recorder(bool implements = true) : implements(implements) {}
    bool respondsToImprintObserve() const override { return implements; }
    void imprintObserveValueForImprintKey(const std::string& key, const Value& n, const Value& o) override {
        calls.push_back({key, n, o});
    }
    bool implements;
    struct Call {
        std::string key;
        Value newValue, oldValue;
    };
    // calls holds one entry per notification, in arrival order, with the key, new value and old
    // value.
    std::vector<Call> calls;
};
}  // namespace

TEST(ImprintObservers, RegistrationTable) {
    auto registry = std::make_shared<ZVImprintObserverManager>();
    auto a = std::make_shared<Recorder>(), b = std::make_shared<Recorder>(), silent = std::make_shared<Recorder>(false);
    const std::string key = "report_interval", other = "defcon";
    EXPECT_FALSE(registry->existImprintObserver());
    // A null key or a null observer is refused with false.
    EXPECT_FALSE(registry->registerImprintKey(nullptr, a));
    EXPECT_FALSE(registry->registerImprintKey(&key, nullptr));
    EXPECT_TRUE(registry->registerImprintKey(&key, a));
    // Registering the same observer twice still returns true, but it gets one call per change, as
    // checked below.
    EXPECT_TRUE(registry->registerImprintKey(&key, a));  // once per key
    EXPECT_TRUE(registry->registerImprintKey(&key, silent));
    EXPECT_TRUE(registry->registerImprintKey(&key, b));
    EXPECT_TRUE(registry->existImprintObserver());
    // Only observers of the changed key are told; the "defcon" change reaches none of them, and
    // the null old value arrives as null.
    registry->processImprintKey(key, Value("90"), Value());
    registry->processImprintKey(other, Value("1"), Value("0"));
    ASSERT_EQ(a->calls.size(), 1u);
    EXPECT_EQ(a->calls[0].newValue, Value("90"));
    EXPECT_TRUE(a->calls[0].oldValue.isNull());
    EXPECT_EQ(b->calls.size(), 1u);
    EXPECT_TRUE(silent->calls.empty());
    // Removing an observer from a key it was never under still returns true.
    EXPECT_TRUE(registry->unregisterImprintKey(&other, a));  // never registered there
    EXPECT_TRUE(registry->unregisterImprintKey(&key, a));
    EXPECT_TRUE(registry->unregisterImprintKey(&key, silent));
    EXPECT_TRUE(registry->unregisterImprintKey(&key, b));
    EXPECT_FALSE(registry->existImprintObserver());
    // existObserver with a null key is false.
    EXPECT_FALSE(ZVImprintObserverManager::existObserver(a, nullptr));
}

TEST(Reachability, StatusOfFlags) {
    struct Case {
        SCNetworkReachabilityFlags flags;
        int64_t status;
    };
    // The flags are SCNetworkReachability bits: 0x2 reachable, 0x4 connection required, 0x8 on
    // traffic, 0x10 intervention required, 0x20 on demand, 0x40000 WWAN. Unreachable gives 0,
    // reachable alone gives 1 and reachable with WWAN gives 2. When a connection is required, the
    // result is 0 unless on-traffic or on-demand is set without intervention, so 0xE gives 1 but
    // 0x1E gives 0. 0xFFFD lacks 0x2 and gives 0.
    const std::vector<Case> cases{{0x2, 1}, {0x6, 0}, {0xE, 1}, {0x1E, 0}, {0x40002, 2}, {0x26, 1},
                                  {0x36, 0}, {0x0, 0}, {0x40000, 0}, {0xFFFD, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(ZVReachability::networkStatusForFlags(c.flags), c.status);
    }
    // Each status is reported as one diagnostic line: a character per flag, then the caller.
    (void)ZVCommonLogManager::take();
    (void)ZVReachability::networkStatusForFlags(0x40000 | 0x2 | 0x4 | 0x20 | 0x20000);
    // take drains the recorded lines; the earlier take empties the log, so exactly this call's
    // line is counted.
    const auto lines = ZVCommonLogManager::take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Reachability Flag Status: %c%c %c%c%c%c%c%c%c %s\n");
    std::string letters;
    // Every argument but the last is a character code, and the loop stops before the final
    // caller-name argument.
    for (std::size_t i = 0; i + 1 < lines[0].args.size(); ++i) letters += static_cast<char>(lines[0].args[i].intValue());
    // Set flags print a letter and clear ones a dash, so the five flags set above give five
    // letters.
    EXPECT_EQ(letters, "WR-c--D-d");
    ASSERT_FALSE(lines[0].args.empty());
    EXPECT_EQ(lines[0].args.back(), Value("networkStatusForFlags"));
}

TEST(Reachability, OverriddenTargetAndHarmlessStop) {
    auto r = ZVReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(r);
    // Stopping a notifier that was never started must do no harm.
    r->stopNotifier();  // never scheduled
    // The override replaces the flags read for this ref, which makes the status independent of the
    // host network.
    SCNetworkReachabilitySetFlagsOverride(r->reachabilityRef(), kSCNetworkReachabilityFlagsReachable |
                                                                    kSCNetworkReachabilityFlagsConnectionRequired);
    EXPECT_EQ(r->currentReachabilityStatus(), 0);
    EXPECT_TRUE(r->connectionRequired());
    SCNetworkReachabilitySetFlagsOverride(r->reachabilityRef(), kSCNetworkReachabilityFlagsReachable |
                                                                    kSCNetworkReachabilityFlagsIsWWAN);
    EXPECT_EQ(r->currentReachabilityStatus(), 2);
    // An empty host name gives no object.
    EXPECT_FALSE(ZVReachability::reachabilityWithHostName(""));
}
