// The analytics entry: start-up once per process (each launch is a child process over the
// same sandbox), the debug key's lifetime, the key of an earlier launch, the analytics
// switch, concurrent first calls, the switches and the operations other subsystems call by
// name.

#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVConfigure.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVTImprint.h>
#include <analytics_common/ZVUtils.h>
#include <platform_runtime/ObjCRuntime.h>

#include "EngineDoubles.h"
#include "ZVCommonLogManagerRecorder.h"

namespace {

// Two well-formed keys; kOtherKey is a second key for repeated and concurrent calls.
constexpr char kKey[] = "7c41e9a0d25b83f61e0a94c7";
constexpr char kOtherKey[] = "0123456789abcdef01234567";
// A host a collector's imprint named for the envelopes.
constexpr char kImprintHost[] = "ulog.elsewhere.localhost:1";
// Log messages counted to tell whether a launch dropped the stored imprint, and for which reason.
constexpr char kImprintDropped[] = "the stored imprint came under other collection hosts (%@) and is dropped";
constexpr char kImprintDroppedWithoutCollector[] = "the stored imprint is dropped: no collector is named";

// Event types recorded by tapEvents, guarded by eventsMutex because the work queue appends them.
std::mutex eventsMutex;
std::vector<int32_t> events;

// Records the common events instead of running them.
void tapEvents() {
    // Common events are only recorded and never run, so none of the envelopes they would build are
    // written.
    ZVWorkDispatch::setCommonEventHandler([](ZVWorkDispatch&, const ZVDispatchEvent& e, const auto&) {
        // (network-idle events come from reachability at any time)
        if (e.eEventType == E_ZV_C_NET_IDLE) return;
        std::lock_guard lock(eventsMutex);
        events.push_back(e.eEventType);
    });
}
// Drains the work queue first, so events posted by a start-up that has already returned are
// counted. It then hands the list over and clears it.
std::vector<int32_t> takeEvents() {
    zvtest::drainWorkQueue();
    std::lock_guard lock(eventsMutex);
    return std::exchange(events, {});
}

// A module's version from the helper's table, or "(none)" when the module registered none.
std::string version(const char* key) {
    const Value v = ZVHelper::sharedInstance()->moduleVer().objectForKey(Value(key));
    return v.isString() ? v.asStdString() : "(none)";
}

int64_t nowMS() { return static_cast<int64_t>(ZVUtils::UTCIntervalMS()); }

// Stores a debug key as saved storedAgoMS ago with a one-hour life. 600000, ten minutes, leaves it
// valid, and 3601000 leaves it expired.
void storeDebugKey(int64_t storedAgoMS) {
    ZVConfigureCache::setObject(Value("dbg-key"), "zvdk");
    ZVConfigureCache::setObject(Value(int64_t(3600000)), "zvsendaging");
    ZVConfigureCache::setObject(Value(nowMS() - storedAgoMS), "zvEndTime");
}

}  // namespace

// --- launches (children) ---

TEST(EntryLaunch, DISABLED_First) {
    // Runs only as a child of LaunchesStartOnceEach, since gtest skips DISABLED_ tests when run
    // directly. The parent has stored an older key and a debug key from ten minutes ago.
    tapEvents();
    // A blank key starts nothing, and a later good key still can.
    ZVConfigure::initWithAppkey(Value(), Value("x"));
    ZVConfigure::initWithAppkey(Value(" \n\t"), Value("x"));
    ZVConfigure::initWithAppkey(Value(int64_t(7)), Value("x"));
    // Null, blank and non-string keys log one error each. No flags and no setBackstate call show
    // that nothing started, and the stored older key stays.
    EXPECT_EQ(ZVCommonLogManager::count("common_init_error1"), 3u);
    EXPECT_EQ(ZVUtils::componentFlags(), "");
    EXPECT_EQ(ZVConfigureCache::sharedInstance()->appkey(), "key-of-an-earlier-version");
    EXPECT_EQ(zvtest::calls().count("setBackstate:"), 0u);

    // The first good key starts the layer. It replaces the stored key with a warning, keeps the
    // debug key, registers all five flags and the module versions, and calls the engine by name.
    ZVConfigure::initWithAppkey(Value(kKey), Value("Test Channel"));
    auto settings = ZVConfigureCache::sharedInstance();
    EXPECT_EQ(ZVCommonLogManager::count("common_init_warn1"), 1u) << "the earlier launch stored another key";
    EXPECT_EQ(ZVConfigureCache::objectWithKey("appkey"), Value(kKey));
    EXPECT_EQ(settings->appkey(), kKey);
    EXPECT_EQ(settings->channel(), "Test Channel");
    EXPECT_EQ(settings->debugkey(), "dbg-key") << "stored ten minutes ago with one hour to live";
    EXPECT_EQ(ZVUtils::componentFlags(), "czaoi");
    EXPECT_EQ(version("i_ver"), "1.2.0");
    EXPECT_EQ(version("c_ver"), "1.5.6");
    EXPECT_EQ(version("z_ver"), "1.0.0");
    EXPECT_EQ(version("a_ver"), "7.3.5");
    EXPECT_EQ(zvtest::calls().count("initVUVuvev:channel:|" + std::string(kKey) + "|Test Channel"), 1u);
    EXPECT_EQ(zvtest::calls().count("startAnalyticsWithAppkey:|" + std::string(kKey)), 1u);
    EXPECT_EQ(zvtest::calls().count("setIsNothook:|0"), 1u);
    EXPECT_EQ(zvtest::calls().count("setBackstate:|0"), 1u);
    EXPECT_EQ(takeEvents(), std::vector<int32_t>{E_ZV_C_ZERO_ENVELOPE}) << "no zero key: no internal data";

    // A second call repeats only the switches: the first key and channel stay.
    ZVConfigure::initWithAppkey(Value(kOtherKey), Value("Other"));
    EXPECT_EQ(settings->appkey(), kKey);
    EXPECT_EQ(settings->channel(), "Test Channel");
    EXPECT_EQ(ZVConfigureCache::objectWithKey("appkey"), Value(kKey));
    // setBackstate runs on every call, so its count reaches two while initVUVuvev stays at one.
    EXPECT_EQ(zvtest::calls().count("setBackstate:"), 2u);
    EXPECT_EQ(zvtest::calls().count("initVUVuvev:channel:"), 1u);
    EXPECT_EQ(ZVUtils::componentFlags(), "czaoi");
    EXPECT_EQ(takeEvents(), std::vector<int32_t>{});
}

TEST(EntryLaunch, DISABLED_ExpiredDebugKeyAnalyticsOffZeroKeyHeld) {
    tapEvents();
    // With analytics off before start-up, 'a' is missing from the flags, a_ver is missing from the
    // table, and the engine is never started.
    ZVConfigure::setAnalyticsEnabled(false);
    ZVConfigure::initWithAppkey(Value(kKey), Value(""));
    auto settings = ZVConfigureCache::sharedInstance();
    EXPECT_FALSE(settings->debugkey());
    // The expired debug key is removed from storage together with its lifetime and end time.
    for (const char* k : {"zvdk", "zvsendaging", "zvEndTime"}) EXPECT_TRUE(ZVConfigureCache::objectWithKey(k).isNull()) << k;
    EXPECT_EQ(ZVCommonLogManager::count("common_init_warn1"), 0u) << "the same key as last launch";
    EXPECT_EQ(ZVCommonLogManager::count("common_init_warn2"), 1u);
    // An empty channel falls back to "App Store" and logs common_init_warn2.
    EXPECT_EQ(settings->channel(), "App Store");
    EXPECT_EQ(ZVUtils::componentFlags(), "czoi");
    EXPECT_EQ(version("a_ver"), "(none)");
    EXPECT_EQ(zvtest::calls().count("startAnalyticsWithAppkey:"), 0u);
    // The zero envelope is still asked for; with the zero key held the internal data follows.
    EXPECT_EQ(takeEvents(), (std::vector<int32_t>{E_ZV_C_ZERO_ENVELOPE, E_ZV_C_INNER_DATA}));
    // With the zero key the device-identity module started.
    EXPECT_FALSE(ZVConfigure::getZavezZID().empty());
}

// A launch reads what the imprint says about the envelopes' host: "held" or "none".
TEST(EntryLaunch, DISABLED_ImprintHeld) {
    // Child for the launch under the same hosts with the origin intact, so the imprint's host is
    // still there.
    ZVConfigure::initWithAppkey(Value(kKey), Value("App Store"));
    EXPECT_EQ(ZVEnvelopeBuild::imprintProperty("domain_p"), std::optional<std::string>(kImprintHost));
    EXPECT_EQ(ZVCommonLogManager::count(kImprintDropped), 0u);
}
// Child for the three launches that must drop the imprint. Exactly one of the two drop messages is
// logged, depending on whether a collector is named.
TEST(EntryLaunch, DISABLED_ImprintDropped) {
    ZVConfigure::initWithAppkey(Value(kKey), Value("App Store"));
    EXPECT_EQ(ZVEnvelopeBuild::imprintProperty("domain_p"), std::nullopt);
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("zvImprint").isNull());
    EXPECT_EQ(ZVCommonLogManager::count(kImprintDropped) + ZVCommonLogManager::count(kImprintDroppedWithoutCollector),
              1u);
}

// Eight threads, released together by the barrier, call the entry with two different keys. Exactly
// one start-up runs, every caller sees the full flags on return, and every call still sets the
// back state.
TEST(EntryLaunch, DISABLED_ConcurrentFirstCalls) {
    tapEvents();
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Odd threads pass kKey and even threads pass kOtherKey, so which key wins is not
            // fixed.
            ZVConfigure::initWithAppkey(Value(i % 2 ? kKey : kOtherKey), Value("App Store"));
            seen[i] = ZVUtils::componentFlags();  // a caller returns only after the start-up
        });
    for (auto& t : threads) t.join();
    for (const auto& flags : seen) EXPECT_EQ(flags, "czaoi");
    EXPECT_EQ(zvtest::calls().count("initVUVuvev:channel:"), 1u);
    EXPECT_EQ(zvtest::calls().count("startAnalyticsWithAppkey:"), 1u);
    EXPECT_EQ(zvtest::calls().count("setBackstate:"), std::size_t(kThreads));
    EXPECT_EQ(takeEvents(), std::vector<int32_t>{E_ZV_C_ZERO_ENVELOPE});
}

// Each case prepares the shared sandbox in this process, then runs one child test as a new launch.
// The cases run in order and each relies on the storage the one before left behind, such as the
// key the first launch stored.
TEST(AnalyticsEntry, LaunchesStartOnceEach) {
    struct Launch {
        const char* name;
        std::function<void()> before;
        const char* child;
    };
    const Launch launches[] = {
        {"first launch",
         [] {
             ZVConfigureCache::setObject(Value("key-of-an-earlier-version"), "appkey");
             storeDebugKey(10 * 60 * 1000);
         },
         "EntryLaunch.DISABLED_First"},
        {"after the debug key's hour, analytics off, zero key held",
         [] {
             // One second past the hour, so the child must find the debug key expired.
             storeDebugKey(3600000 + 1000);
             ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
         },
         "EntryLaunch.DISABLED_ExpiredDebugKeyAnalyticsOffZeroKeyHeld"},
        {"concurrent first calls",
         [] {
             // Clears the zero key and the debug key left by earlier launches, so the child's only
             // event is the zero envelope.
             for (const char* k : {"zvZeroKey", "zvdk", "zvsendaging", "zvEndTime"})
                 ZVConfigureCache::removeObjectForKey(k);
         },
         "EntryLaunch.DISABLED_ConcurrentFirstCalls"},
    };
    for (const Launch& l : launches) {
        SCOPED_TRACE(l.name);
        l.before();
        // childLog is shown only when the expectation fails.
        EXPECT_TRUE(zvtest::runAsNewLaunch(l.child)) << zvtest::childLog();
    }
}

// A collector's imprint may name the hosts later envelopes go to: a later launch holds to it
// only under the collection hosts it came under. Under others (no collector, say) it is
// dropped at start, as is one of unknown origin, and with no collector named any is, whatever
// origin it claims.
TEST(AnalyticsEntry, StoredImprintHoldsOnlyUnderTheHostsItCameUnder) {
    // Hosts under which no collector answers, since the .invalid domain never resolves.
    constexpr char kNoCollector[] = "ulog.zavez.invalid,ulog2.zavez.invalid";
    struct Launch {
        const char* name;
        const char* hosts;  // the next launch's collection hosts; nullptr: this process's
        bool forgetOrigin;
        const char* forgedOrigin;  // the stored origin, put there by hand; nullptr: as stored
        const char* child;
    };
    const Launch launches[] = {
        {"the same hosts", nullptr, false, nullptr, "EntryLaunch.DISABLED_ImprintHeld"},
        {"other hosts", kNoCollector, false, nullptr, "EntryLaunch.DISABLED_ImprintDropped"},
        {"unknown origin", nullptr, true, nullptr, "EntryLaunch.DISABLED_ImprintDropped"},
        {"no collector, the origin forged to its hosts", kNoCollector, false, kNoCollector,
         "EntryLaunch.DISABLED_ImprintDropped"},
    };
    // Saved so that each case can put this process's hosts back.
    const std::string ownHosts = std::getenv("ZAVEZ_COLLECTION_HOSTS");
    for (const Launch& l : launches) {
        SCOPED_TRACE(l.name);
        // The answer of this process's collector.
        Value::Dictionary property{{Value("domain_p"), Value(ZVTImprintValue::initWithValue(kImprintHost, 1, "g"))}};
        ZVBuildPayload::updateImprint(ZVTImprint::initWithProperty(Value(std::move(property)), 1, ""));
        // Stops the case when the imprint is not in place, since the child's result would then say
        // nothing.
        ASSERT_EQ(ZVEnvelopeBuild::imprintProperty("domain_p"), std::optional<std::string>(kImprintHost));
        if (l.forgetOrigin) ZVConfigureCache::removeObjectForKey("zvImprintOrigin");
        if (l.forgedOrigin) ZVConfigureCache::setObject(Value(l.forgedOrigin), "zvImprintOrigin");
        // Set before the child starts, so the child inherits the other hosts.
        if (l.hosts) ::setenv("ZAVEZ_COLLECTION_HOSTS", l.hosts, 1);
        EXPECT_TRUE(zvtest::runAsNewLaunch(l.child)) << zvtest::childLog();
        ::setenv("ZAVEZ_COLLECTION_HOSTS", ownHosts.c_str(), 1);
        ZVConfigureCache::removeObjectForKey("zvImprint");
    }
}

// --- switches and calls by name (this process never starts up) ---

TEST(AnalyticsEntry, WrapperTypes) {
    // The defaults before any call: "native" with no version.
    auto settings = ZVConfigureCache::sharedInstance();
    EXPECT_EQ(settings->wraperType(), "native");
    EXPECT_EQ(settings->wraperVersion(), "");
    // Rejected names: wrong letter case, a trailing space, an empty name. A rejected call changes
    // neither type nor version.
    for (const char* type : {"unity", "Flutter", "native ", "", "Cocos2d-X"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(ZVConfigure::setWraperType(type, "9.9"));
        EXPECT_EQ(settings->wraperType(), "native");
        EXPECT_EQ(settings->wraperVersion(), "");
    }
    // The accepted names, matched exactly; each accepted call sets both the type and the version.
    for (const char* type : {"native", "Cocos2d-x", "Cocos2d-x_lua", "Unity", "react-native", "phonegap", "weex",
                             "hybrid", "flutter"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(ZVConfigure::setWraperType(type, std::string("v-") + type));
        EXPECT_EQ(settings->wraperType(), type);
        EXPECT_EQ(settings->wraperVersion(), std::string("v-") + type);
    }
    // An empty version keeps the last one; by name the same.
    EXPECT_EQ(performClassSelector("ZVConfigure", "setWraperType:wrapperVersion:", {Value("Unity"), Value("")}),
              Value(true));
    EXPECT_EQ(settings->wraperType(), "Unity");
    // Unity with an empty version keeps "v-flutter" from the last accepted call.
    EXPECT_EQ(settings->wraperVersion(), "v-flutter");
}

// Runs in this process, which never starts up. Checks that the switches reach the settings and
// that the selectors other subsystems call resolve by name.
TEST(AnalyticsEntry, SwitchesAndCallsByName) {
    auto settings = ZVConfigureCache::sharedInstance();
    ZVConfigure::setEncryptEnabled(true);
    EXPECT_TRUE(settings->encryptEnabled());
    ZVConfigure::setEncryptEnabled(false);
    EXPECT_FALSE(settings->encryptEnabled());
    ZVConfigure::setAnalyticsEnabled(false);
    EXPECT_TRUE(settings->aEnabled()) << "stored negated";
    (void)performClassSelector("ZVConfigure", "setAnalyticsEnabled:", {Value(true)});
    EXPECT_FALSE(settings->aEnabled());

    zvtest::calls().take();
    ZVConfigure::setLogEnabled(true);
    EXPECT_TRUE(ZVHelper::sharedInstance()->logEnabled());
    // With analytics on, the log switch reaches both the debug log and the engine by name, in that
    // order.
    EXPECT_EQ(zvtest::calls().take(), (std::vector<std::string>{"enableDebugLog:|1", "ZuzOzevo.setLogEnabled:|1"}));
    ZVConfigure::setAnalyticsEnabled(false);
    ZVConfigure::setLogEnabled(false);
    EXPECT_FALSE(ZVHelper::sharedInstance()->logEnabled());
    EXPECT_EQ(zvtest::calls().take(), std::vector<std::string>{"enableDebugLog:|0"}) << "analytics off: not the kit";
    // Switched back on, so the checks below run with analytics enabled.
    ZVConfigure::setAnalyticsEnabled(true);

    // What the monitoring kit asks by name.
    ZVConfigureCache::removeObjectForKey("zvImprint");
    ZVConfigureCache::removeObjectForKey("zvZeroKey");
    // With no imprint stored, zvidString answers with an empty Value.
    EXPECT_EQ(performClassSelector("ZVConfigure", "zvidString"), Value());
    zvtest::storeImprint({{"zvid", "zv-1"}});
    EXPECT_EQ(performClassSelector("ZVConfigure", "zvidString"), Value("zv-1"));
    ZVConfigureCache::removeObjectForKey("zvImprint");
    const auto udid = performClassSelector("ZVConfigure", "deviceIDForIntegration");
    ASSERT_TRUE(udid && udid->isString());
    // The integration device id is the shared UDID.
    EXPECT_EQ(udid->asStdString(), ZVUtils::sharedUDIDString());
    EXPECT_EQ(performClassSelector("ZVConfigure", "getZavezZID"), Value("")) << "no zero key";
    EXPECT_TRUE(performClassSelector("ZVConfigure", "endZVBackgroundTask"));

    EXPECT_EQ(performClassSelector("ZVUtils", "accessString"), Value(ZVUtils::accessString()));
    EXPECT_EQ(performClassSelector("ZVUtils", "carrierString"), Value(ZVUtils::carrierString()));
    EXPECT_EQ(performClassSelector("ZVUtils", "accessSubType"), Value(ZVUtils::accessSubType()));
    // The jailbreak answer comes back as the string "NO".
    EXPECT_EQ(performClassSelector("ZVUtils", "deviceJailBreakString"), Value("NO"));
    // A module tag reaches the engine as work event 522.
    zvtest::calls().take();
    (void)performClassSelector("ZVUtils", "setModuleTag:key:value:", {Value(int64_t(1)), Value("zv_ver"), Value("2.0")});
    // The tag is handled on the work queue, so the queue is drained before the recorded calls are
    // read.
    zvtest::drainWorkQueue();
    EXPECT_EQ(zvtest::calls().take(), std::vector<std::string>{"workEvent:522"});
}
