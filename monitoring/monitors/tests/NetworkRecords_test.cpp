// The "netperf" records the task manager makes from real requests against loopback
// servers, field by field: phase instants, time to first byte, byte counts from the platform
// and from the own estimate, status codes, cache hits, downloads and uploads, records that
// never complete, the kit's own hosts, bad input and the sampling draw.

#include "NetworkMonitorTestSupport.h"

#include <monitoring_monitors/ZUDNetworkSizes.h>
#include <monitoring_monitors/ZVNetwork.h>
#include <monitoring_services/ZUDConfigNotifications.h>
#include <platform_net/NSURLCache.h>
#include <platform_net/NSURLCredential.h>
#include <platform_net/NSURLProtectionSpace.h>

#include "ByteCountingRelay.h"
#include "../../../platform/foundation/tests/TestTempFolder.h"
#include "../../../platform/net/tests/SecretTLSServer.h"
#include "../../../platform/net/tests/TestCertificates.h"

using namespace netmon_test;

namespace {

// num reads a record field as an integer; has is true when the key is present and not null.
int64_t num(const Value& record, const char* key) { return record.objectForKey(Value(key)).integerValue(); }
bool has(const Value& record, const char* key) { return !record.objectForKey(Value(key)).isNull(); }

class NetworkRecordsTest : public NetworkMonitorTest {
protected:
    // Runs one data task of a session with a recording caller delegate; answers its record.
    Value load(const NSURLRequestPtr& request, const std::string& suffix, std::shared_ptr<URLSessionRecorder> caller = nullptr,
               NSURLSessionConfigurationPtr configuration = nullptr) {
        // When no caller is given, a fresh recorder is used.
        if (!caller) caller = std::make_shared<URLSessionRecorder>();
        // The default ephemeral configuration keeps each load from reusing a cache filled by an
        // earlier one.
        auto session = NSURLSession::sessionWithConfiguration(
            configuration ? configuration : NSURLSessionConfiguration::ephemeralSessionConfiguration(), caller, nullptr);
        session->dataTaskWithRequest(request)->resume();
        // EXPECT rather than ASSERT, so a timed-out load still goes on to wait for its record.
        EXPECT_TRUE(caller->waitForCompletion(30));
        session->finishTasksAndInvalidate();
        // Kept so a test can read the caller's metrics and body after the load.
        lastCaller = caller;
        // The record is looked up by the given URL suffix.
        return batches.waitForRecord(suffix);
    }
    // Loads a path on the fixture's server and looks its record up by that same path.
    Value get(const std::string& path) { return load(NSURLRequest::requestWithURL(url(path)), path); }

    std::shared_ptr<URLSessionRecorder> lastCaller;
};

TEST_F(NetworkRecordsTest, PhaseInstantsAreInOrderAndPlainHTTPHasNoSecurePhase) {
    TestTempFolder folder{"netmon-records-tls"};
    std::atomic<int> hits{0};
    auto tls = secrettls::serve(testcerts::makeSelfSigned(), folder.path(), hits);
    auto trusting = std::make_shared<URLSessionRecorder>();
    // Trusts whatever trust the server presents, which lets the self-signed test certificate pass.
    trusting->onChallenge = [](const NSURLAuthenticationChallengePtr& challenge) {
        return std::make_pair(NSURLSessionAuthChallengeUseCredential,
                              NSURLCredential::credentialForTrust(challenge->protectionSpace()->serverTrust()));
    };
    struct Case {
        const char* what;
        bool tls;
    };
    for (const Case& c : {Case{"TLS", true}, Case{"plain", false}}) {
        SCOPED_TRACE(c.what);
        Value record = c.tls ? load(NSURLRequest::requestWithURL(NSURL::URLWithString(tls->url("/secret"))), "/secret", trusting)
                             : get("/ok");
        ASSERT_TRUE(record.isDictionary());
        // Each phase's start and end, in the order they happen; absent phases are skipped.
        const char* order[] = {"wd_dns", "wd_dnstm", "wd_tcp", "wd_ssl", "wd_ssltm", "wd_tcptm", "wd_ds", "wd_dstm", "wd_srt", "wd_srttm"};
        // Starting at zero requires the first present instant to be non-negative; each later
        // present instant must not be earlier than the one before it.
        int64_t last = 0;
        for (const char* key : order) {
            if (!has(record, key)) continue;
            EXPECT_GE(num(record, key), last) << key;
            last = num(record, key);
        }
        // These fields are present for both plain HTTP and TLS.
        for (const char* key : {"wd_tcp", "wd_ds", "wd_srt", "wd_rt", "wd_rttm"}) EXPECT_TRUE(has(record, key)) << key;
        EXPECT_EQ(has(record, "wd_ssl"), c.tls);
        EXPECT_EQ(has(record, "wd_ssltm"), c.tls);
        EXPECT_EQ(has(record, "wl_ssl"), c.tls);
        // wl_rt is the span between the two instants: wd_rt 1000 and wd_rttm 1250 give 250.
        EXPECT_EQ(num(record, "wl_rt"), num(record, "wd_rttm") - num(record, "wd_rt"));
        EXPECT_EQ(record.objectForKey(Value("wk_method")), Value("GET"));
        EXPECT_EQ(record.objectForKey(Value("wk_rc")), Value("200"));
        // Ordinary hosts carry no isValidUrl field; only own-host records get it.
        EXPECT_FALSE(has(record, "isValidUrl"));
    }
}

TEST_F(NetworkRecordsTest, OnlyTheFirstRequestToAHostCarriesTimeToFirstByte) {
    Value slow = get("/slow");
    ASSERT_TRUE(slow.isDictionary());
    // 190 rather than 200 leaves room for timer slack.
    EXPECT_GE(num(slow, "wl_ttfb"), 190) << "the server waits 200 ms before its first byte";
    EXPECT_EQ(num(slow, "wl_ttfb"), num(slow, "wd_ttfbtm") - num(slow, "wd_ttfb"));
    // Time to first byte is measured from the end of the ds phase.
    EXPECT_EQ(num(slow, "wd_ttfb"), num(slow, "wd_dstm"));
    EXPECT_GE(num(slow, "wl_rt"), 190);
    // A second request to the same host still carries the three fields, but each is zero.
    Value second = get("/ok");
    ASSERT_TRUE(second.isDictionary());
    for (const char* key : {"wd_ttfb", "wd_ttfbtm", "wl_ttfb"}) {
        EXPECT_TRUE(has(second, key)) << key;
        EXPECT_EQ(num(second, key), 0) << key;
    }
}

TEST_F(NetworkRecordsTest, ByteCountsComeFromThePlatformFromOS13AndFromTheOwnEstimateBelow) {
    struct Case {
        const char* what;
        NSOperatingSystemVersion os;
        bool platformCounts;
    };
    const Case cases[] = {{"OS 15", {15, 0, 0}, true}, {"OS 12.4", {12, 4, 0}, false}};
    // Each round loads a different path, because the batches still hold the earlier record and
    // lookup is by suffix.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NSProcessInfo::setOperatingSystemVersionForTesting(c.os);
        const std::string path = round++ ? "/ok2" : "/ok";
        Value record = get(path);
        ASSERT_TRUE(record.isDictionary());
        ASSERT_TRUE(lastCaller->metrics);
        // The counts are compared with the last transaction, the one the platform reports for the
        // final request.
        const auto& t = *lastCaller->metrics->transactionMetrics.back();
        const auto request = t.request;
        const auto response = std::dynamic_pointer_cast<NSHTTPURLResponse>(t.response);
        ASSERT_TRUE(request && response);
        if (c.platformCounts) {
            EXPECT_GT(t.countOfRequestHeaderBytesSent, 0);
            // From the platform: sent header bytes plus sent body bytes, and received header bytes
            // plus received body bytes.
            EXPECT_EQ(num(record, "wl_up"), t.countOfRequestHeaderBytesSent + t.countOfRequestBodyBytesSent);
            EXPECT_EQ(num(record, "wl_down"), t.countOfResponseHeaderBytesReceived + t.countOfResponseBodyBytesReceived);
        } else {
            // The task's current request: what the session sent (its own header fields added).
            EXPECT_GE(num(record, "wl_up"), zud_network_sizes::zudNetworkRequestHeaderSize(*request));
            // Below 13, download is the estimated response header size plus the exact body length
            // the caller received.
            EXPECT_EQ(num(record, "wl_down"),
                      zud_network_sizes::zudNetworkResponseHeaderSize(*response) + static_cast<int64_t>(lastCaller->body().size()));
        }
        // The total is the sum of up and down in both cases.
        EXPECT_EQ(num(record, "wl_total"), num(record, "wl_up") + num(record, "wl_down"));
    }
}

TEST_F(NetworkRecordsTest, OnOS15TheRecordedSizesAreTheBytesOnTheWire) {
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{15, 0, 0});
    // The relay sits in front of the fixture's server and counts the bytes of each connection in
    // both directions.
    ByteCountingRelay relay(server->port());
    const std::string base = "http://127.0.0.1:" + std::to_string(relay.port());
    struct Case {
        const char* what;
        std::string path;
        std::string method;
        std::size_t body;
    };
    // The bodies range from empty to 200000 bytes, so both small and large transfers are compared
    // with the wire.
    const Case cases[] = {{"small GET", "/ok", "GET", 0}, {"large GET", "/big", "GET", 0}, {"POST of 5 bytes", "/upload", "POST", 5},
                          {"POST of 3000 bytes", "/upload", "POST", 3000}, {"POST of 200000 bytes", "/upload", "POST", 200000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A query of its own: the batches hold every earlier record too.
        const std::string path = c.path + "?n=" + std::to_string(c.body);
        auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(base + path));
        request->setHTTPMethod(c.method);
        if (c.body) request->setHTTPBody(std::vector<uint8_t>(c.body, 'p'));
        // One connection per request: the session goes, and with it the connection.
        const std::size_t before = relay.connections().size();
        Value record = load(request, path);
        ASSERT_TRUE(record.isDictionary());
        // Drops the fixture's reference to the last caller before the connection is waited on.
        lastCaller.reset();
        // Waits for this request's connection to appear in the relay's list.
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return relay.connections().size() == before + 1; }, 10));
        // The relay may still be counting when the record arrives, so this spins until its down
        // count matches; the message prints both values.
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return relay.connections().back().down == num(record, "wl_down"); }, 5))
            << relay.connections().back().down << " on the wire vs " << num(record, "wl_down");
        EXPECT_EQ(relay.connections().back().up, num(record, "wl_up"));
    }
}

TEST_F(NetworkRecordsTest, DownloadsCountWrittenBytesAndUploadsTheirBody) {
    // At 12.4 the sizes come from the own estimate, not the platform.
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{12, 4, 0});
    auto caller = std::make_shared<URLSessionRecorder>();
    auto session = sessionWith(caller);
    session->downloadTaskWithURL(url("/big"))->resume();
    ASSERT_TRUE(caller->waitForCompletion(30));
    Value download = batches.waitForRecord("/big");
    ASSERT_TRUE(download.isDictionary());
    // A download counts the written body once: at least 100000 bytes and less than 1000 bytes of
    // header estimate above that.
    EXPECT_GE(num(download, "wl_down"), 100000);
    EXPECT_LT(num(download, "wl_down"), 100000 + 1000) << "the body once, plus the header estimate";

    auto uploader = std::make_shared<URLSessionRecorder>();
    auto uploads = sessionWith(uploader);
    auto request = NSMutableURLRequest::requestWithURL(url("/upload"));
    request->setHTTPMethod("POST");
    // /upload answers with the length of the body it got, so "5000" shows the whole body arrived.
    uploads->uploadTaskWithRequest(request, std::vector<uint8_t>(5000, 'u'))->resume();
    ASSERT_TRUE(uploader->waitForCompletion(30));
    EXPECT_EQ(uploader->bodyText(), "5000");
    Value upload = batches.waitForRecord("/upload");
    ASSERT_TRUE(upload.isDictionary());
    EXPECT_EQ(upload.objectForKey(Value("wk_method")), Value("POST"));
    // The upload counts its 5000-byte body once, plus under 1000 bytes of header estimate.
    EXPECT_GE(num(upload, "wl_up"), 5000);
    EXPECT_LT(num(upload, "wl_up"), 5000 + 1000) << "the body once, plus the header estimate";
    session->finishTasksAndInvalidate();
    uploads->finishTasksAndInvalidate();
}

TEST_F(NetworkRecordsTest, ACacheHitUsesItsLocalCacheTransaction) {
    auto cacheServer = std::make_unique<LoopbackServer>();
    cacheServer->routes().Get("/cached", [](const httplib::Request&, httplib::Response& res) {
        // max-age=600 makes the response cacheable for the second request.
        res.set_header("Cache-Control", "max-age=600");
        res.set_content("kept", "text/plain");
    });
    cacheServer->start();
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    // A 1 MiB in-memory cache with no disk capacity, shared by both sessions through the same
    // configuration.
    configuration->setURLCache(std::make_shared<NSURLCache>(1 << 20, 0, std::nullopt));
    const auto request = NSURLRequest::requestWithURL(NSURL::URLWithString(cacheServer->url("/cached")));
    // The first load fills the cache.
    Value first = load(request, "/cached", nullptr, configuration);
    ASSERT_TRUE(first.isDictionary());
    auto caller = std::make_shared<URLSessionRecorder>();
    auto session = NSURLSession::sessionWithConfiguration(configuration, caller, nullptr);
    session->dataTaskWithRequest(request)->resume();
    ASSERT_TRUE(caller->waitForCompletion(30));
    ASSERT_TRUE(caller->metrics);
    const auto& transactions = caller->metrics->transactionMetrics;
    // The second request must have been served from the local cache, or the assertions below would
    // not test a cache hit.
    ASSERT_EQ(transactions.back()->resourceFetchType, NSURLSessionTaskMetricsResourceFetchTypeLocalCache);
    // Both records are in the batches; the last one belongs to the hit.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return batches.records().size() >= 2; }, 20));
    Value hit = batches.records().back();
    EXPECT_FALSE(has(hit, "wd_tcp")) << "no connection for a cache hit";
    // fetchStartDate is optional; wd_rt is compared with it only when it is set.
    if (transactions.back()->fetchStartDate)
        EXPECT_EQ(num(hit, "wd_rt"), zud_network_sizes::ZPKUTCIntervalMS(*transactions.back()->fetchStartDate));
    session->finishTasksAndInvalidate();
}

TEST_F(NetworkRecordsTest, FailuresKeepWhatTheyHaveAndATaskThatNeverCompletesStaysOut) {
    // A closed port: no response at all.
    int closedPort = 0;
    {
        // The server is started and then destroyed at the end of the block, which leaves its port
        // closed.
        LoopbackServer gone;
        gone.start();
        closedPort = gone.port();
    }
    Value refused = load(NSURLRequest::requestWithURL(NSURL::URLWithString("http://127.0.0.1:" + std::to_string(closedPort) + "/x")), "/x");
    ASSERT_TRUE(refused.isDictionary());
    // With no response at all, the status code is recorded as "0".
    EXPECT_EQ(refused.objectForKey(Value("wk_rc")), Value("0"));

    Value missing = get("/missing");
    EXPECT_EQ(missing.objectForKey(Value("wk_rc")), Value("404"));

    Value cut = get("/cut");
    // Even a body cut short completes its record with the status that was sent.
    ASSERT_TRUE(cut.isDictionary()) << "a body cut short still completes its record";
    EXPECT_EQ(cut.objectForKey(Value("wk_rc")), Value("200"));

    // A server that never answers, within a bounded request timeout.
    auto bounded = NSURLSessionConfiguration::ephemeralSessionConfiguration();
    // Half a second bounds the wait on /hang so the task times out.
    bounded->setTimeoutIntervalForRequest(0.5);
    Value timedOut = load(NSURLRequest::requestWithURL(url("/hang")), "/hang", nullptr, bounded);
    ASSERT_TRUE(timedOut.isDictionary());
    // A timeout, like a refused connection, records status "0".
    EXPECT_EQ(timedOut.objectForKey(Value("wk_rc")), Value("0"));

    // A task that is never resumed never completes: it stays in the table, out of every batch.
    auto caller = std::make_shared<URLSessionRecorder>();
    auto session = sessionWith(caller);
    // Created but never resumed, so the task never completes.
    auto idle = session->dataTaskWithURL(url("/never"));
    get("/ok");
    drainTaskQueue();
    // Only the idle task's record is left in the table; the /ok load's record has already been
    // handed to a batch.
    EXPECT_EQ(ZUDNetworkTaskManager::shareInstance()->recordCountForTesting(), 1u);
    for (const Value& r : batches.records()) EXPECT_EQ(r.objectForKey(Value("wk_res")).asStdString().find("/never"), std::string::npos);
    // Cancels the idle task and invalidates its session so neither outlives the test.
    idle->cancel();
    session->invalidateAndCancel();
}

TEST_F(NetworkRecordsTest, ASessionFreedWhileItsTaskRunsLeavesACompleteRecord) {
    {
        auto caller = std::make_shared<URLSessionRecorder>();
        auto session = sessionWith(caller);
        session->dataTaskWithURL(url("/slow"))->resume();
        session->finishTasksAndInvalidate();
    }
    Value record = batches.waitForRecord("/slow");
    ASSERT_TRUE(record.isDictionary());
    EXPECT_EQ(record.objectForKey(Value("wk_rc")), Value("200"));
}

TEST_F(NetworkRecordsTest, MalformedEventsChangeNothingAndCrashNothing) {
    auto manager = ZUDNetworkTaskManager::shareInstance();
    auto session = sessionWith(std::make_shared<URLSessionRecorder>());
    auto task = session->dataTaskWithURL(url("/ok"));
    drainTaskQueue();
    // Creating the task added exactly one record, before any event is injected.
    ASSERT_EQ(manager->recordCountForTesting(), 1u);
    const Value s(session), t(task);
    // Each entry pairs an event type with a payload that is malformed in some way: too short, too
    // long, swapped, of the wrong type, null, or of an unknown event type.
    const std::vector<std::pair<int64_t, Value::Array>> bad = {
        {1, {}},
        {1, {Value(int64_t{5})}},
        {2, {s, t}},
        {2, {s, t, Value(int64_t{1}), Value(int64_t{2})}},
        {2, {t, s, Value(int64_t{1})}},
        {3, {s, t, Value("not data")}},
        {4, {Value(), Value(), Value()}},
        {6, {s}},
        {7, {s, t, Value("not metrics")}},
        {7, {s, Value(), Value()}},
        {9, {s, Value("not a task"), Value()}},
        {0, {s, t, Value()}},
        {42, {s, t, Value()}},
    };
    // None of these may crash or change the table.
    for (const auto& [type, data] : bad) manager->handleNetworkEvent(type, data);
    // Events naming a session and task the table does not know.
    auto stranger = sessionWith(nullptr);
    auto strangerTask = stranger->dataTaskWithURL(url("/ok"));
    drainTaskQueue();
    // A fresh task that the session never created names a task the table does not know.
    manager->handleNetworkEvent(9, {Value(session), Value(std::make_shared<NSURLSessionDataTask>()), Value()});
    drainTaskQueue();
    // Two records remain, one per created task, so no malformed or unknown event added or removed
    // one.
    EXPECT_EQ(manager->recordCountForTesting(), 2u);
    task->cancel();
    strangerTask->cancel();
    session->invalidateAndCancel();
    stranger->invalidateAndCancel();
}

TEST_F(NetworkRecordsTest, OwnHostRecordsWaitForAnotherHostsRecord) {
    ZUDCollectionHosts hosts;
    // The server's host and port are made the kit's own collection host, so requests to it count
    // as own-host requests.
    hosts.configDomestic = "localhost:" + std::to_string(server->port());
    ZUDCollectionHosts::setForTesting(hosts);
    auto own = std::make_shared<URLSessionRecorder>();
    auto session = sessionWith(own);
    session->dataTaskWithURL(NSURL::URLWithString("http://localhost:" + std::to_string(server->port()) + "/ok"))->resume();
    ASSERT_TRUE(own->waitForCompletion(30));
    drainTaskQueue();
    // Let a batch pass run: it holds the own-host record back.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { drainTaskQueue(); return ZUDNetworkTaskManager::shareInstance()->recordCountForTesting() == 0; }, 20));
    drainTaskQueue();
    EXPECT_TRUE(batches.batches().empty());

    // A record from another host releases the held one.
    Value app = get("/ok2");
    ASSERT_TRUE(app.isDictionary());
    const auto all = batches.batches();
    ASSERT_EQ(all.size(), 1u);
    // The new record comes first in the single batch, with the held own-host record after it.
    ASSERT_EQ(all[0].size(), 2u);
    const Value& held = all[0][1];
    // The held record is marked with isValidUrl false; the other record has no such field.
    EXPECT_EQ(held.objectForKey(Value("isValidUrl")), Value(false));
    EXPECT_NE(held.objectForKey(Value("wk_res")).asStdString().find("localhost"), std::string::npos);
    EXPECT_FALSE(has(all[0][0], "isValidUrl"));
    session->finishTasksAndInvalidate();
    ZUDCollectionHosts::resetForTesting();
}

TEST_F(NetworkRecordsTest, TheSamplingDrawSetsTheSamplingSwitch) {
    (void)ZVNetwork::shareInstance();
    struct Case {
        const char* what;
        Value rate;
        bool open;
    };
    // A rate given as the string "0" is handled like the number 0.
    const Case cases[] = {{"rate 0", Value(0), false}, {"rate 100", Value(100), true}, {"rate \"0\"", Value("0"), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Value> posted;
        auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
            kRUZORNetworkSamplingNotification, Value(), nullptr, [&](const NSNotification& n) { posted.push_back(n.object()); });
        NSNotificationCenter::defaultCenter()->postNotificationName(kRUZORNetworkConfigNotification, c.rate);
        // The switch is checked right after the post returns, while the sampling notification is
        // waited for below.
        EXPECT_EQ(ZUDNetworkDispachManager::isNetworkConfig(), c.open);
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return !posted.empty(); }, 10));
        EXPECT_EQ(posted[0], Value(c.open));
        // The posted object must be a Bool, not a number.
        EXPECT_TRUE(posted[0].isBool());
        NSNotificationCenter::defaultCenter()->removeObserver(token);
    }
    // Reopens the switch so that later tests start with it open.
    ZUDNetworkDispachManager::enableNetworkConfig(true);
}

}  // namespace
