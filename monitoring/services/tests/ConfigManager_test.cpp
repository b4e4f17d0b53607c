// The server configuration against the TLS collection sink: when the start fetches, what an
// answer changes, what the manager announces, and which answers count as failures.

#include <gtest/gtest.h>

#include <cmath>

#include <monitoring_services/ZUDConfigNotifications.h>
#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_net/NSURLError.h>
#include <platform_runtime/NSDate.h>

#include "MonitoringTestSupport.h"

using namespace monitoring_test;
using crashsink::Outcome;

namespace {

double now() { return NSDate::date().timeIntervalSince1970(); }

// An answer of the service with the given "cver", "stm" and actions (a JSON array text).
std::string answer(int cver, double stm, const std::string& actions = "[]", const std::string& common = "{}") {
    return NSStringWithFormat(R"({"code":0,"cver":%d,"stm":%.0f,"config":{"common":%s,"app_configs":[{"actions":%s}]}})",
                              cver, stm, common, actions);
}

class ConfigManagerTest : public MonitoringTest {
protected:
    // Stores the answer as a fetch under the test's collection hosts leaves it.
    void writeStored(const std::string& answerText) {
        Value stored = NSJSONSerialization::JSONObjectWithData(answerText).mutableCopy();
        stored.setObject(Value(ZUDConfigManager::collectionOrigin()), Value(ZUDConfigManager::kOriginKey));
        writeText(storedPath(), NSJSONSerialization::stringWithJSONObject(stored));
    }

    ZUDConfigManager::Ptr manager() { return ZUDConfigManager::sharedInstance(); }
    std::string storedPath() { return ZUDConfigManager::configFilePath(); }

    // Fetches once and waits until the answer was handled.
    void fetch() {
        manager()->getConfigInfo();
        ASSERT_TRUE(waitFor([&] { return !manager()->getConfigReqTask(); }));
        drainMainQueue();
    }
    void startAndWait() {
        manager()->start();
        ASSERT_TRUE(waitFor([&] { return manager()->startFinished(); }));
        drainMainQueue();
    }
};

// The test starts the kit as a whole rather than calling the manager directly, so it covers the
// path from startWithAppId to the first configuration request.
TEST_F(ConfigManagerTest, FirstRunFetchesAtOnceAndStoresTheAnswer) {
    const double stm = std::floor(now());
    // The answer has two app_configs entries: the first carries the actions, and the second
    // carries only conditions. This is what the merge checks further down depend on.
    config.setDefaultOutcome("/apm_cc",
                             Outcome::json(NSStringWithFormat(
                                 R"({"code":0,"cver":7,"stm":%.0f,"cip":"10.1.2.3","config":{"common":{"updateInteval":60},)"
                                 R"("app_configs":[{"actions":[{"opt":"apm_net_state","set":1}],"conditions":[1]},)"
                                 R"({"conditions":[{"fld":"ver","val":"9","opc":">"}]}]}})",
                                 stm)));
    // The recorder is created before startWithAppId so that the first inner configuration post
    // cannot happen before anyone listens for it.
    NotificationRecorder inner(kRUZORInnerConfigNotification);
    ZUDCore::startWithAppId(kAppId, kSecret);
    EXPECT_EQ(ZUDCore::state(), 1);
    ASSERT_TRUE(config.waitForRequests("/apm_cc", 1, 20));
    ASSERT_TRUE(waitFor([&] { return inner.objects.size() == 1; }));

    auto m = manager();
    EXPECT_EQ(m->configVersion(), Value(7));
    EXPECT_EQ(m->configUpdateMinutes(), 60);
    // clientIP is optional. Comparing against an engaged optional also fails when the "cip" field
    // is missing from the answer.
    EXPECT_EQ(m->clientIP(), std::optional<std::string>("10.1.2.3"));
    EXPECT_DOUBLE_EQ(m->serverTimestamp(), stm);
    // The inner notification's object is a dictionary keyed by the option name, so "apm_net_state"
    // maps to its "set" value of 1.
    EXPECT_EQ(inner.objects[0].objectForKey(Value("apm_net_state")), Value(1));
    // The entries merge in order: the second's "conditions" replaces the first's.
    const Value merged = m->appConfigs();
    // The first entry's "actions" survive the merge because the second entry has no "actions" key
    // to replace them.
    EXPECT_EQ(merged.objectForKey(Value("actions")).count(), 1u);
    EXPECT_EQ(merged.objectForKey(Value("conditions"))[0].objectForKey(Value("opc")), Value(">"));

    // The store is written on the file queue, so the queue is drained before another process reads
    // the file.
    drainFileQueue();
    // An independent JSON reader parses the stored file, which shows the answer is kept as plain
    // JSON with "cver", "updateInteval" and "cip" as they arrived.
    auto read = crashsink::runCommand(
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "print(d[\"cver\"], d[\"config\"][\"common\"][\"updateInteval\"], d[\"cip\"])' " +
        storedPath());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, "7 60 10.1.2.3\n");
}

TEST_F(ConfigManagerTest, YoungStoredConfigurationIsAnnouncedWithoutRequest) {
    // The stored answer is 60 seconds old and carries the current origin through writeStored. The
    // test expects this to count as young enough to use without a request.
    writeStored(answer(3, now() - 60, R"([{"opt":"apm_patrace_switch_rate","set":50}])"));
    NotificationRecorder anr(kZVAPMANRConfigNotification);
    startAndWait();
    ASSERT_TRUE(waitFor([&] { return anr.objects.size() == 1; }));
    EXPECT_EQ(anr.objects[0], Value(50));
    EXPECT_EQ(manager()->configVersion(), Value(3));
    // A null request task means no fetch was started. The request count below confirms that
    // nothing reached the sink.
    EXPECT_FALSE(manager()->getConfigReqTask());
    EXPECT_EQ(config.requestCount("/apm_cc"), 0u);
}

TEST_F(ConfigManagerTest, OldStoredConfigurationIsFetchedAtOnceAndAgainAfterTheShortDelay) {
    // Under the manual clock, timers wait for ManualClock::advance. That lets the test count the
    // first fetch before the delayed second one can fire.
    ManualClock::Scope clock;
    // The stored server time is 481 minutes in the past, which the test expects to count as old.
    writeStored(answer(3, now() - 481 * 60));
    config.setDefaultOutcome("/apm_cc", Outcome::json(answer(3, now())));
    startAndWait();
    ASSERT_TRUE(config.waitForRequests("/apm_cc", 1, 20));
    ASSERT_TRUE(waitFor([&] { return !manager()->getConfigReqTask(); }));
    drainMainQueue();
    // Exactly one request must arrive before the clock moves. This shows the refetch is delayed
    // and not sent back to back with the first.
    EXPECT_EQ(config.requestCount("/apm_cc"), 1u);
    // Advancing by staleConfigRefetch fires the short-delay refetch that an old stored
    // configuration schedules.
    ManualClock::advance(ZUDTimings::current().staleConfigRefetch);
    EXPECT_TRUE(config.waitForRequests("/apm_cc", 2, 20));
}

TEST_F(ConfigManagerTest, DamagedStoredConfigurationIsSkipped) {
    struct Case {
        const char* title;
        std::function<void(const std::string& path)> make;
    };
    const Case cases[] = {
        {"truncated", [](const std::string& p) { writeText(p, answer(3, now()).substr(0, 20)); }},
        {"an array", [](const std::string& p) { writeText(p, "[1,2,3]"); }},
        {"not text", [](const std::string& p) { writeText(p, std::string("\x00\xff\xfe{", 4)); }},
        {"a folder", [](const std::string& p) { std::filesystem::create_directories(p); }},
        {"a link", [](const std::string& p) {
             const std::string target = p + ".elsewhere";
             writeText(target, answer(3, now()));
             // The path is a symbolic link whose target holds a valid answer. The case expects the
             // link to be refused anyway, so nothing is restored through it.
             std::filesystem::create_symlink(target, p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        freshKit();
        // This drain must come before remove_all. Otherwise a store queued by the previous case's
        // start could recreate the file after it is deleted.
        drainFileQueue();  // the stores the last start queued
        std::filesystem::remove_all(ZUDPathConfig::configFileDirectoryPath());
        c.make(storedPath());
        // Request counts accumulate across the cases, so each case compares against the count
        // taken just before its own start.
        const std::size_t before = config.requestCount("/apm_cc");
        startAndWait();
        // A configuration version of 0 means no answer has been applied, so the damaged file was
        // not restored.
        EXPECT_EQ(manager()->configVersion(), Value(0));
        // Nothing restored: the start fetches.
        EXPECT_TRUE(config.waitForRequests("/apm_cc", before + 1, 20));
        // Waiting for the fetch to finish keeps its completion from landing inside the next case.
        ASSERT_TRUE(waitFor([&] { return !manager()->getConfigReqTask(); }));
    }
}

TEST_F(ConfigManagerTest, NotificationsCarryTheActionValues) {
    struct Case {
        const char* title;
        const char* actions;
        std::vector<Value> anr, launch, network;
        // A null inner value means the inner notification must not be posted at all. Any other
        // value is the single expected object.
        Value inner;  // Null: not posted
    };
    const Case cases[] = {
        {"one of each", R"([{"opt":"apm_patrace_switch_rate","set":40},{"opt":"apm_startperf_sampling_rate","set":60},
                           {"opt":"apm_netperf_sampling_rate","set":80}])",
         {Value(40)}, {Value(60)}, {Value(80)}, Value()},
        {"several matches post several times", R"([{"opt":"apm_startperf_sampling_rate","set":1},
                           {"opt":"apm_startperf_sampling_rate","set":2}])",
         {}, {Value(1), Value(2)}, {}, Value()},
        {"a set that is no number posts nothing", R"([{"opt":"apm_netperf_sampling_rate","set":"80"},
                           {"opt":"apm_patrace_switch_rate"}])",
         {}, {}, {}, Value()},
        {"switches gather, a later one wins", R"([{"opt":"apm_net_state","set":1},{"opt":"apm_oom_state","set":0},
                           {"opt":"apm_net_state","set":2},{"opt":"apm_other_state","set":5}])",
         {}, {}, {}, Value::dict({{Value("apm_net_state"), Value(2)}, {Value("apm_oom_state"), Value(0)}})},
        {"no actions", "[]", {}, {}, {}, Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The recorders are created fresh in each case, so each case sees only the posts made by
        // its own checkAPMConfig.
        NotificationRecorder anr(kZVAPMANRConfigNotification), launch(kRUZORLaunchConfigNotification),
            network(kRUZORNetworkConfigNotification), inner(kRUZORInnerConfigNotification);
        manager()->updateConfig(NSJSONSerialization::JSONObjectWithData(answer(1, now(), c.actions)), true);
        // updateConfig only stores the answer. The notifications come from checkAPMConfig, and
        // drainMainQueue delivers them before the recorders are read.
        manager()->checkAPMConfig();
        drainMainQueue();
        EXPECT_EQ(anr.objects, c.anr);
        EXPECT_EQ(launch.objects, c.launch);
        EXPECT_EQ(network.objects, c.network);
        if (c.inner.isNull()) {
            EXPECT_TRUE(inner.objects.empty());
        } else {
            ASSERT_EQ(inner.objects.size(), 1u);
            EXPECT_EQ(inner.objects[0], c.inner);
        }
    }
}

TEST_F(ConfigManagerTest, GatewayMovesLaterRequests) {
    // The gateway points at the second sink, so requests that move can be told apart from requests
    // that stay at the configuration sink.
    config.setDefaultOutcome("/apm_cc", Outcome::json(answer(2, now(), "[]",
                                                             "{\"gate_way\":\"" + intlConfig.hostAndPort() + "\"}")));
    fetch();
    EXPECT_EQ(manager()->zudBaseDomain(), intlConfig.hostAndPort());
    // The second fetch goes to the gateway: the configuration sink keeps its single request and
    // the gateway sink gets its first.
    fetch();
    EXPECT_EQ(config.requestCount("/apm_cc"), 1u);
    EXPECT_EQ(intlConfig.requestCount("/apm_cc"), 1u);
}

// A gateway a collector named moves the requests of later launches only while the kit is
// pointed at that collector's hosts: a launch under other hosts (no collector at all, say)
// drops the stored answer instead of sending there. With no collector named no stored gateway
// is used, even one whose stored origin names the built-in hosts.
TEST_F(ConfigManagerTest, StoredGatewayAppliesOnlyUnderTheHostsItWasFetchedUnder) {
    // This separate TLS sink acts as the stored gateway. Requests to it show whether a later
    // launch followed the stored answer.
    crashsink::CrashUploadSink gateway{{.tls = true}};
    const ZUDCollectionHosts fetchedUnder = ZUDCollectionHosts::current();
    ZUDCollectionHosts noCollector;  // the built-in ".invalid" hosts
    // Only the statistics hosts point at the test sink. The configuration hosts keep their
    // built-in values, which no collector serves.
    noCollector.statisticsDomestic = noCollector.statisticsInternational = statistics.hostAndPort();
    enum class Origin { Kept, Forgotten, ForgedToTheLaterHosts };
    struct Case {
        const char* title;
        const ZUDCollectionHosts* later;
        Origin origin;  // Forgotten: stored before the origin was kept
        bool gatewayApplies;
    };
    const Case cases[] = {
        {"the same hosts", &fetchedUnder, Origin::Kept, true},
        {"no collector", &noCollector, Origin::Kept, false},
        {"an answer of unknown origin", &fetchedUnder, Origin::Forgotten, false},
        {"no collector, the origin forged to the built-in hosts", &noCollector, Origin::ForgedToTheLaterHosts, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The hosts are reset to fetchedUnder before each case, so the first fetch always stores
        // its answer with fetchedUnder's origin.
        ZUDCollectionHosts::setForTesting(fetchedUnder);
        freshKit();
        drainFileQueue();
        std::filesystem::remove_all(ZUDPathConfig::configFileDirectoryPath());
        // Old enough that the next launch fetches again at once.
        config.setDefaultOutcome("/apm_cc", Outcome::json(answer(4, now() - 481 * 60, "[]",
                                                                 "{\"gate_way\":\"" + gateway.hostAndPort() + "\"}")));
        fetch();
        drainFileQueue();
        ASSERT_TRUE(std::filesystem::exists(storedPath()));
        // The Kept case leaves the stored file as fetched. The other two cases rewrite its origin
        // key before the next launch reads it.
        if (c.origin != Origin::Kept) {
            Value stored = NSJSONSerialization::JSONObjectWithData(readText(storedPath())).mutableCopy();
            if (c.origin == Origin::Forgotten)
                stored.removeObjectForKey(Value(ZUDConfigManager::kOriginKey));
            else
                stored.setObject(Value(c.later->configDomestic + "," + c.later->configInternational),
                                 Value(ZUDConfigManager::kOriginKey));
            writeText(storedPath(), NSJSONSerialization::stringWithJSONObject(stored));
        }

        // The next launch; the collector now names no gateway.
        config.setDefaultOutcome("/apm_cc", Outcome::json(answer(5, now())));
        ZUDCollectionHosts::setForTesting(*c.later);
        freshKit();
        // The sinks live across the cases, so these counts are snapshots taken before the launch
        // and compared as deltas.
        const std::size_t atGateway = gateway.requestCount("/apm_cc");
        // The count covers every path at the gateway sink, not only "/apm_cc", so any traffic sent
        // there shows up.
        const std::size_t everAtGateway = gateway.requestCount();
        const std::size_t atConfig = config.requestCount("/apm_cc");
        startAndWait();
        ASSERT_TRUE(waitFor([&] { return !manager()->getConfigReqTask(); }));
        if (c.gatewayApplies) {
            EXPECT_EQ(manager()->zudBaseDomain(), gateway.hostAndPort());
            EXPECT_TRUE(gateway.waitForRequests("/apm_cc", atGateway + 1, 20));
        } else {
            // When the gateway is not used, the base domain falls back to the later hosts'
            // domestic configuration host.
            EXPECT_EQ(manager()->zudBaseDomain(), c.later->configDomestic);
            EXPECT_NE(manager()->configVersion(), Value(4)) << "the stored answer is not applied";
            drainMainQueue();
            EXPECT_EQ(gateway.requestCount(), everAtGateway) << "nothing goes where the stored answer pointed";
            // Only under other hosts is the stored file expected to be deleted. Under the same
            // hosts with an unknown origin, the expected outcome is a fresh fetch to the
            // configuration sink.
            if (c.later == &noCollector)
                EXPECT_FALSE(std::filesystem::exists(storedPath())) << "the stored answer is dropped";
            if (c.later == &fetchedUnder) EXPECT_TRUE(config.waitForRequests("/apm_cc", atConfig + 1, 20));
        }
    }
}

TEST_F(ConfigManagerTest, UnusableGatewayIsIgnored) {
    const std::string before = manager()->zudBaseDomain();
    // The rejected values are an empty string, a host with a path and query, a port above 65535, a
    // number and an array. Because each one is ignored, `before` stays the expected value in every
    // iteration.
    for (const char* gateway : {R"("")", R"("evil.example/path?x=1")", R"("host:99999")", "42", R"(["a"])"}) {
        SCOPED_TRACE(gateway);
        manager()->updateConfig(
            NSJSONSerialization::JSONObjectWithData(answer(1, now(), "[]", std::string("{\"gate_way\":") + gateway + "}")),
            true);
        EXPECT_EQ(manager()->zudBaseDomain(), before);
    }
}

TEST_F(ConfigManagerTest, PlainHttpOnlyWithArbitraryLoadsAndNoExceptionDomains) {
    struct Case {
        const char* title;
        const char* security;  // plist XML of NSAppTransportSecurity, or ""
        bool plain;
    };
    const Case cases[] = {
        {"arbitrary loads", "<key>NSAllowsArbitraryLoads</key><true/>", true},
        {"arbitrary loads with exception domains",
         "<key>NSAllowsArbitraryLoads</key><true/><key>NSExceptionDomains</key><dict/>", false},
        {"arbitrary loads off", "<key>NSAllowsArbitraryLoads</key><false/>", false},
        {"no transport security", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The null case writes a bundle with no NSAppTransportSecurity entry at all, which is
        // different from a dictionary with arbitrary loads turned off.
        writeBundle(c.security ? std::string("<key>NSAppTransportSecurity</key><dict>") + c.security + "</dict>" : "");
        freshKit();
        manager()->updateConfig(
            NSJSONSerialization::JSONObjectWithData(answer(1, now(), "[]", R"({"gate_way_https":false})")), true);
        // rfind with a start position of 0 tests only whether the URL begins with the prefix, so a
        // match returns 0.
        EXPECT_EQ(ZPKAPIClient::zudBaseUrl().rfind(c.plain ? "http://" : "https://", 0), 0u) << ZPKAPIClient::zudBaseUrl();
    }

    // Applied, the next request goes over plain HTTP to the new host.
    crashsink::CrashUploadSink plain;
    writeBundle("<key>NSAppTransportSecurity</key><dict><key>NSAllowsArbitraryLoads</key><true/></dict>");
    freshKit();
    config.setDefaultOutcome("/apm_cc", Outcome::json(answer(2, now(), "[]",
                                                             "{\"gate_way\":\"" + plain.hostAndPort() +
                                                                 "\",\"gate_way_https\":false}")));
    fetch();
    // The first fetch goes to the configuration sink and applies the gateway. Only the second
    // fetch reaches the plain sink, which is why it counts one request.
    fetch();
    EXPECT_EQ(plain.requestCount("/apm_cc"), 1u);
}

TEST_F(ConfigManagerTest, NewerVersionInAnyAnswerFetchesOnce) {
    struct Case {
        const char* title;
        int current;
        int answered;
        std::size_t fetches;
    };
    const Case cases[] = {
        {"newer", 3, 4, 1},
        {"the same", 3, 3, 0},
        {"older", 3, 2, 0},
        {"no version applied yet", 0, 4, 0},
    };
    auto client = ZPKAPIClient::sharedInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        manager()->setConfigVersion(Value(c.current));
        // The "/apm_logs" answer carries a "cver" of its own. The test checks that a version newer
        // than the applied one, arriving in an answer that is not a configuration answer, still
        // triggers a configuration fetch.
        config.setDefaultOutcome("/apm_logs", Outcome::json(NSStringWithFormat(R"({"code":0,"cver":%d})", c.answered)));
        config.setDefaultOutcome("/apm_cc", Outcome::json(answer(c.answered, now())));
        const std::size_t before = config.requestCount("/apm_cc");
        int done = 0;
        // Two uploads both answer with the newer version, yet the "newer" case expects a single
        // fetch, so a fetch already triggered is not repeated.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(client->uploadFileWithData({1, 2, 3}, 1, "netperf", "json",
                                                   [&](const Value&) { ++done; }, [&](const NSErrorPtr&) { ++done; }));
        ASSERT_TRUE(waitFor([&] { return done == 2; }));
        // This waits for any triggered fetch to finish before counting. A version of 0, meaning
        // none applied yet, expects no fetch.
        ASSERT_TRUE(waitFor([&] { return !manager()->getConfigReqTask(); }));
        drainMainQueue();
        EXPECT_EQ(config.requestCount("/apm_cc") - before, c.fetches);
    }
}

TEST_F(ConfigManagerTest, NonZeroCodeIsNotAppliedAndCounts) {
    // The code is non-zero, so the "cver" of 9 must not be applied even though it is present.
    config.setDefaultOutcome("/apm_cc", Outcome::json(R"({"code":17,"msg":"quota exceeded","cver":9})"));
    // Standard output is captured around the fetch, so the log line carrying the answer's "msg"
    // can be searched afterwards.
    testing::internal::CaptureStdout();
    fetch();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("[ZUDLog] quota exceeded"), std::string::npos) << printed;
    EXPECT_EQ(manager()->configVersion(), Value(0));
    EXPECT_EQ(ZPKAPIClient::sharedInstance()->requestFailedCount(), 1);
}

TEST_F(ConfigManagerTest, TenCountedFailuresSuspendUploadsUntilThePauseEnds) {
    ManualClock::Scope clock;
    ZUDTimings timings;
    // The pause length is set through the test timings, and the same value is later passed to
    // ManualClock::advance, so the pause ends exactly then.
    timings.uploadSuspension = 30;
    ZUDTimings::setForTesting(timings);
    auto client = ZPKAPIClient::sharedInstance();
    config.setDefaultOutcome("/apm_cc", Outcome::json(R"({"code":1,"msg":"no"})"));
    for (int i = 0; i < 10; ++i) fetch();
    EXPECT_EQ(client->requestFailedCount(), 10);
    // Ten counted failures do not suspend uploads yet. The count reaching 10 only arms the pause.
    EXPECT_FALSE(client->requestSuspended());

    // The next completion, whatever it brings, starts the pause; then the count starts again.
    config.setDefaultOutcome("/apm_cc", Outcome::json(answer(1, now())));
    // The eleventh completion is a successful answer, yet it starts the pause and resets the
    // failure count to 0.
    fetch();
    EXPECT_TRUE(client->requestSuspended());
    EXPECT_EQ(client->requestFailedCount(), 0);

    bool called = false;
    // During the pause, uploadFileWithData returns false and, as the later check of `called`
    // shows, never calls either callback.
    EXPECT_FALSE(client->uploadFileWithData({1}, 1, "memperf", "json", [&](const Value&) { called = true; },
                                            [&](const NSErrorPtr&) { called = true; }));
    // The configuration request still goes out.
    const std::size_t fetchesBefore = config.requestCount("/apm_cc");
    fetch();
    // The configuration request is exempt from the pause and still reaches the sink.
    EXPECT_EQ(config.requestCount("/apm_cc"), fetchesBefore + 1);
    drainMainQueue();
    EXPECT_FALSE(called);
    EXPECT_EQ(config.requestCount("/apm_logs"), 0u);

    // Advancing the manual clock by the pause length ends the suspension without any real waiting.
    ManualClock::advance(timings.uploadSuspension);
    EXPECT_FALSE(client->requestSuspended());
    ASSERT_TRUE(client->uploadFileWithData({1}, 1, "memperf", "json", [&](const Value&) { called = true; },
                                           [&](const NSErrorPtr&) { called = true; }));
    EXPECT_TRUE(config.waitForRequests("/apm_logs", 1, 20));
    EXPECT_TRUE(waitFor([&] { return called; }));
}

TEST_F(ConfigManagerTest, RefusedConnectionIsNotCounted) {
    int closedPort;
    {
        crashsink::CrashUploadSink gone;
        closedPort = gone.port();
    }
    manager()->setZudBaseDomain("127.0.0.2:" + std::to_string(closedPort));
    NSErrorPtr failure;
    ZPKAPIClient::sharedInstance()->GETConfigAPIDataSuccess(nullptr, [&](const NSErrorPtr& e) { failure = e; });
    ASSERT_TRUE(waitFor([&] { return failure != nullptr; }));
    // A refused connection surfaces as NSURLErrorCannotConnectToHost and, unlike a non-zero answer
    // code, leaves the failure count at 0.
    EXPECT_EQ(failure->code(), NSURLErrorCannotConnectToHost);
    EXPECT_EQ(ZPKAPIClient::sharedInstance()->requestFailedCount(), 0);
}

// Each fetch schedules the next refresh in place of the one before, also after a success:
// otherwise every fetch beyond the periodic one would start a refresh chain of its own.
TEST_F(ConfigManagerTest, OneRefreshStaysScheduledAfterFetches) {
    config.setDefaultOutcome("/apm_cc", Outcome::json(answer(1, now())));
    // No refresh block is scheduled before the first fetch.
    EXPECT_FALSE(manager()->hasConfigUpdateBlock());
    fetch();
    EXPECT_TRUE(manager()->hasConfigUpdateBlock());
    fetch();
    EXPECT_TRUE(manager()->hasConfigUpdateBlock());
    // Both fetches reached the sink, and the refresh block check above passes after each one.
    EXPECT_EQ(config.requestCount("/apm_cc"), 2u);
}

TEST_F(ConfigManagerTest, RefreshPeriodBelowOneMinuteIsRefused) {
    // Zero, a negative value and a fraction of a minute are each refused. The expected result is
    // the default period, not the last accepted one.
    for (const char* interval : {"0", "-5", "0.5"}) {
        SCOPED_TRACE(interval);
        manager()->updateConfig(NSJSONSerialization::JSONObjectWithData(
                                    answer(1, now(), "[]", std::string("{\"updateInteval\":") + interval + "}")),
                                true);
        EXPECT_EQ(manager()->configUpdateMinutes(), ZUDConfigManager::kDefaultConfigUpdateMinutes);
    }
}

TEST_F(ConfigManagerTest, FetchedAnswerWithoutServerTimeKeepsItAndFetchesNothingMore) {
    ManualClock::Scope clock;
    // This answer has no "stm" field, so the manager has no server time to judge its age from.
    config.setDefaultOutcome("/apm_cc", Outcome::json(R"({"code":0,"cver":5})"));
    const double before = manager()->serverTimestamp();
    fetch();
    EXPECT_EQ(manager()->configVersion(), Value(5));
    EXPECT_DOUBLE_EQ(manager()->serverTimestamp(), before);
    // Ten times the short refetch delay passes with no further request, so a missing server time
    // is not treated as an old configuration.
    ManualClock::advance(ZUDTimings::current().staleConfigRefetch * 10);
    drainMainQueue();
    EXPECT_EQ(config.requestCount("/apm_cc"), 1u);
}

}  // namespace
