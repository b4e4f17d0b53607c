// Envelope and stateless uploads against two TLS loopback collection sinks: endpoint order,
// what counts as the service's answer, which files go and which stay, headers, counters and
// the work events a job sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <analytics_common/ZVConfigure.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVNetworkWork.h>
#include <analytics_common/ZVSLNetworkWork.h>
#include <analytics_common/ZVUtils.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSPathUtilities.h>

#include "SinkTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"
#include "ZVUploadQueues.h"

using zvsink::Answer;
using zvtest::accepted;
using zvtest::sinks;

namespace {

// Guards events: the handler installed in SetUp appends from whatever thread the work queue runs
// on, while takeEventTypes reads and clears on the test thread.
std::mutex eventsMutex;
std::vector<std::pair<int32_t, Value>> events;  // common events the jobs sent

// Drains the work queue first so events sent by a job's last steps are recorded before reading,
// then returns the types in arrival order and empties the list, so each call sees only what
// happened since the previous call.
std::vector<int32_t> takeEventTypes() {
    zvtest::drainWorkQueue();
    std::lock_guard lock(eventsMutex);
    std::vector<int32_t> out;
    for (const auto& [t, o] : events) out.push_back(t);
    events.clear();
    return out;
}

// A removed key reads as 0 here, which TheServicesVerdictDeletesTheFile relies on when it sums
// both counters to 1.
int64_t counter(const char* key) { return ZVConfigureCache::objectWithKey(key).integerValue(); }

// Deletes every path in the list; the result of std::remove is ignored, so a path that is already
// gone does no harm.
void removeAllRecords(const Value& files) {
    for (const Value& f : files.asArray()) std::remove(f.asStdString().c_str());
}

// A 500 answer; in these tests its status alone makes the post a failure, whatever the body holds.
const Answer kServerError{500, "application/thrift", "x"};

class Upload : public ::testing::Test {
protected:
    // Calls sinks() once before any test runs, so the shared pair exists before the first SetUp
    // resets it.
    static void SetUpTestSuite() { sinks(); }
    // Each test starts with no waiting envelope or stateless files, none of the listed counters,
    // imprint or experiment flag, a fixed app key, network status 1 and a handler that records
    // common events; the trailing takeEventTypes throws away anything left from earlier tests.
    void SetUp() override {
        sinks().reset();
        removeAllRecords(ZVFileUtility::envelopeFiles());
        removeAllRecords(ZVFileUtility::statelessEnvelopeFile());
        for (const char* k : {"zvImprint", "zvExperimentDOM", "zvSuccessfulRequests", "zvFailedRequests",
                              "lastPostInterval", "zvSBLastPostInterval", "zvLastRequestSpentMS", "zvZeroKey"})
            ZVConfigureCache::removeObjectForKey(k);
        // The app key feeds the md5 at the end of the X-Zavez-Sdk header that
        // RequestHeadersAndCounters checks.
        ZVConfigureCache::setObject(Value("upload-test-key"), "appkey");
        ZVConfigureCache::sharedInstance()->setENetStatus(1);
        // The handler only records the event's type and object; the dispatch and the third
        // argument are ignored.
        ZVWorkDispatch::setCommonEventHandler([](ZVWorkDispatch&, const ZVDispatchEvent& e, const auto&) {
            std::lock_guard lock(eventsMutex);
            events.emplace_back(e.eEventType, e.object);
        });
        (void)takeEventTypes();
    }
    // Drains before removing the handler, so events that this test's jobs send late are still
    // recorded and do not reach a later test.
    void TearDown() override {
        zvtest::drainWorkQueue();
        ZVWorkDispatch::setCommonEventHandler(nullptr);
        // The exit's wait closes the uploads for good; the tests after it go on uploading.
        ZVUploadQueues::reopenForTesting();
    }

    // A waiting envelope file of this name prefix (its body names it).
    std::string file(const std::string& prefix, int64_t ts) {
        // The name is built from the prefix and timestamp; the tests pass timestamps in ascending
        // order when they want oldest-first files.
        const std::string path = ZVFileUtility::generateEnvelopeNamePrefix(prefix, std::to_string(ts));
        // The body repeats the prefix and timestamp so that a sink's request can be matched to its
        // file; bodyOf must build exactly this text.
        const std::string text = "envelope " + prefix + " " + std::to_string(ts);
        const Value::Data body(text.begin(), text.end());
        // EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE(ZVFileUtility::saveData(&body, path));
        return path;
    }
    std::string statelessFile(const std::string& target, int64_t ts, const std::string& prefix = "zv==0.0.0&=1.0") {
        // The target is stored in the file name; the stateless job reads it back from there to
        // choose where to post, as StatelessTargets shows by matching the request path to the
        // target.
        const std::string path = ZVFileUtility::generateEnvelopeNamePrefixPathURL(prefix, std::to_string(ts), target);
        const std::string text = "stateless " + target;
        const Value::Data body(text.begin(), text.end());
        EXPECT_TRUE(ZVFileUtility::saveData(&body, path));
        return path;
    }
    // Runs one upload job over the paths (given oldest first, as the send step does).
    void runJob(const std::vector<std::string>& paths) {
        Value list = Value::mutableArray();
        for (const auto& p : paths) list.addObject(Value(p));
        // start() runs the job to its end on this thread. jobRunning is set first, as the send
        // step would set it, and the job must clear it when it finishes, which the EXPECT_FALSE
        // then checks.
        auto job = std::make_shared<ZVNetworkWork>();
        job->setEnvelopeFilePaths(list);
        ZVEnvelopeBuild::sharedInstance()->setJobRunning(true);
        job->start();
        EXPECT_FALSE(ZVEnvelopeBuild::sharedInstance()->jobRunning());
    }
    // Works like runJob for the stateless job, which has no jobRunning flag to set or check.
    void runStateless(const std::vector<std::string>& paths) {
        Value list = Value::mutableArray();
        for (const auto& p : paths) list.addObject(Value(p));
        auto job = std::make_shared<ZVSLNetworkWork>();
        job->setEnvelopeFilePaths(list);
        job->start();
    }
    // Uploads one stateless file naming `target` with both sinks accepting everything; answers
    // the file's path.
    std::string runStatelessTo(const std::string& target, int64_t ts) {
        // The reset clears earlier requests and queued or per-path answers, so the two
        // accept-everything defaults set next are the only answers in play.
        sinks().reset();
        sinks().primary.setDefaultAnswer(accepted());
        sinks().secondary.setDefaultAnswer(accepted());
        auto path = statelessFile(target, ts);
        runStateless({path});
        return path;
    }
    // Must build the same text that file() writes as the body.
    static std::string bodyOf(const std::string& prefix, int64_t ts) {
        return "envelope " + prefix + " " + std::to_string(ts);
    }
};

}  // namespace

// Trace: oldest takes the primary's queued accept and is deleted; middle takes the queued 500,
// falls back to the secondary's 500 and stays; the job stops there, so newest is never posted.
// That gives one success and two failed requests, one on each endpoint.
TEST_F(Upload, OldestFirstAndAFailureStopsTheJob) {
    const std::string prefix = "a==7.3.5&=1.0";
    const auto oldest = file(prefix, 1000), middle = file(prefix, 2000), newest = file(prefix, 3000);
    sinks().primary.queueAnswer(accepted());
    sinks().primary.queueAnswer(kServerError);
    sinks().secondary.setDefaultAnswer(kServerError);
    // Empties the log recorder so that the counts below see only this job's entries.
    ZVCommonLogManager::take();
    runJob({oldest, middle, newest});

    const auto primary = sinks().primary.requests();
    const auto secondary = sinks().secondary.requests();
    ASSERT_EQ(primary.size(), 2u);
    ASSERT_EQ(secondary.size(), 1u);
    EXPECT_EQ(primary[0].body, bodyOf(prefix, 1000));
    EXPECT_EQ(primary[1].body, bodyOf(prefix, 2000));
    EXPECT_EQ(secondary[0].body, bodyOf(prefix, 2000));
    // All three posts use the same path, so the two endpoints differ only in host.
    for (const auto& r : {primary[0], primary[1], secondary[0]}) EXPECT_EQ(r.path, "/unify_logs");
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(oldest));
    EXPECT_TRUE(ZVFileUtility::isExistAtPath(middle));
    EXPECT_TRUE(ZVFileUtility::isExistAtPath(newest)) << "nothing after the failed file";
    EXPECT_EQ(counter("zvSuccessfulRequests"), 1);
    EXPECT_EQ(counter("zvFailedRequests"), 2);
    EXPECT_EQ(ZVCommonLogManager::count("common_envelope_error7"), 1u);
    // No network-idle event after a failure, no cache replay while files remain.
    EXPECT_EQ(takeEventTypes(), std::vector<int32_t>{});
}

TEST_F(Upload, VanishedFilesAreSkippedAndAnEmptiedListAsksForMore) {
    // The name is generated but no file is saved under it, so the file is missing when the job
    // gets to it.
    const std::string gone = ZVFileUtility::generateEnvelopeNamePrefix("a==7.3.5&=1.0", "500");
    const auto kept = file("a==7.3.5&=1.0", 1000);
    sinks().primary.setDefaultAnswer(accepted());
    ZVCommonLogManager::take();
    // The missing file is skipped with one debug5 log entry and no request; kept is posted and
    // deleted, which empties the list and triggers the two events checked below.
    runJob({gone, kept});
    ASSERT_EQ(sinks().primary.requests().size(), 1u);
    EXPECT_EQ(ZVCommonLogManager::count("common_envelope_debug5"), 1u);
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(kept));
    // The emptied list asks for the cache replay, the finished job for network-idle work.
    EXPECT_EQ(takeEventTypes(), (std::vector<int32_t>{E_ZV_C_LOAD_CACHE, E_ZV_C_NET_IDLE}));

    // A job started with an empty list sends nothing.
    runJob({});
    // The load-cache and idle events came only from a job that had files to handle.
    EXPECT_EQ(takeEventTypes(), std::vector<int32_t>{});
}

TEST_F(Upload, OnlyAThriftResponseIsTheServicesAnswer) {
    struct Case {
        const char* name;
        Answer primary;
        bool primaryDown;
    };
    // Every case fails on the primary. This includes a valid Response sent under a Content-Type
    // with a charset parameter, so only the exact type counts. The secondary's plain-text 200
    // fails as well, so each case ends with two failures, no success and the file kept.
    const Case cases[] = {
        {"charset parameter", {200, "application/thrift; charset=utf-8", zvsink::responseBytes(1, {})}, false},
        {"server error", kServerError, false},
        {"network error", {}, true},
        {"empty body", {200, "application/thrift", ""}, false},
        {"undecodable Thrift", {200, "application/thrift", "\x0b\x00\x01garbage"}, false},
        {"truncated Response", {200, "application/thrift", zvsink::responseBytes(1, {{"k", "v"}}).substr(0, 9)}, false},
        {"Response without resp_code", {200, "application/thrift", std::string("\x00", 1)}, false},
        {"plain text", {200, "text/plain", zvsink::responseBytes(1, {})}, false},
    };
    int64_t ts = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case, and both counters removed, so request counts, answers and counters do
        // not carry over from the previous case.
        sinks().reset();
        ZVConfigureCache::removeObjectForKey("zvFailedRequests");
        ZVConfigureCache::removeObjectForKey("zvSuccessfulRequests");
        // ++ts gives each case a new file name.
        const auto path = file("a==7.3.5&=1.0", ++ts);
        sinks().primary.setDefaultAnswer(c.primary);
        // A down primary gets no request at all, yet its failure is still counted: the failed
        // counter is 2 in that case as well.
        sinks().primary.setDown(c.primaryDown);
        sinks().secondary.setDefaultAnswer(Answer{200, "text/plain", "no"});
        // postDataWithFile returns false when no endpoint gave the service's answer.
        EXPECT_FALSE(ZVNetworkWork().postDataWithFile(path));
        EXPECT_TRUE(ZVFileUtility::isExistAtPath(path)) << "kept";
        EXPECT_EQ(sinks().primary.requests().size(), c.primaryDown ? 0u : 1u);
        EXPECT_EQ(sinks().secondary.requests().size(), 1u) << "the secondary is tried";
        EXPECT_EQ(counter("zvFailedRequests"), 2);
        EXPECT_EQ(counter("zvSuccessfulRequests"), 0);
        // Removes the kept file so that it does not stay on as a waiting file for the next case.
        std::remove(path.c_str());
    }
}

TEST_F(Upload, TheServicesVerdictDeletesTheFile) {
    // resp_code 2: the service received the file and refuses it; keeping it would post it for
    // ever. A Response that verifies counts as a success.
    const struct {
        int32_t code;
        const char* counterKey;
    } cases[] = {{2, "zvFailedRequests"}, {1, "zvSuccessfulRequests"}};
    int64_t ts = 5000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        sinks().reset();
        for (const char* k : {"zvSuccessfulRequests", "zvFailedRequests"}) ZVConfigureCache::removeObjectForKey(k);
        const auto path = file("a==7.3.5&=1.0", ++ts);
        // accepted(code) answers a Response with that resp_code. Both codes make postDataWithFile
        // return true and delete the file; code 2 moves the failed counter and code 1 the
        // successful one, and the secondary is never tried.
        sinks().primary.setDefaultAnswer(accepted(c.code));
        EXPECT_TRUE(ZVNetworkWork().postDataWithFile(path));
        EXPECT_FALSE(ZVFileUtility::isExistAtPath(path));
        EXPECT_EQ(counter(c.counterKey), 1);
        // Exactly one counter moves for each post.
        EXPECT_EQ(counter("zvSuccessfulRequests") + counter("zvFailedRequests"), 1);
        EXPECT_TRUE(sinks().secondary.requests().empty());
    }
}

TEST_F(Upload, EndpointChoice) {
    // The secondary's host:port is written into the imprint, so a case that takes its host from
    // the imprint lands on the secondary sink.
    const std::string other = sinks().secondary.hostPort();
    struct Case {
        const char* name;
        std::string prefix;
        std::map<std::string, std::string> imprint;
        std::optional<bool> experimentDOM;
        bool toSecondary;
        const char* path;
    };
    // The prefix chooses the path: "a==..." files go to /unify_logs and zero-key "z==..." files to
    // /zcfg. The experiment flag and imprint keys only move the host, and each kind reads only its
    // own imprint key.
    const Case cases[] = {
        {"built-in primary", "a==7.3.5&=1.0", {}, std::nullopt, false, "/unify_logs"},
        {"experiment NO swaps the log hosts", "a==7.3.5&=1.0", {}, false, true, "/unify_logs"},
        {"experiment YES keeps them", "a==7.3.5&=1.0", {}, true, false, "/unify_logs"},
        {"zero-key files ignore the swap", "z==7.3.5&&1.0", {}, false, false, "/zcfg"},
        {"empty domain_p keeps the built-in host", "a==7.3.5&=1.0", {{"domain_p", ""}}, std::nullopt, false,
         "/unify_logs"},
        {"domain_p names the log host", "a==7.3.5&=1.0", {{"domain_p", other}}, std::nullopt, true, "/unify_logs"},
        {"oversea_domain_p names the zero-key host", "z==7.3.5&&1.0", {{"oversea_domain_p", other}}, std::nullopt,
         true, "/zcfg"},
        {"domain_p is not the zero-key host", "z==7.3.5&&1.0", {{"domain_p", other}}, std::nullopt, false, "/zcfg"},
    };
    int64_t ts = 7000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sinks().reset();
        // Each case sets or clears both settings because an earlier case's values stay in the
        // configure cache.
        if (c.imprint.empty())
            ZVConfigureCache::removeObjectForKey("zvImprint");
        else
            zvtest::storeImprint(c.imprint);
        if (c.experimentDOM)
            ZVConfigureCache::setObject(Value(*c.experimentDOM), "zvExperimentDOM");
        else
            ZVConfigureCache::removeObjectForKey("zvExperimentDOM");
        sinks().primary.setDefaultAnswer(accepted());
        sinks().secondary.setDefaultAnswer(accepted());
        const auto path = file(c.prefix, ++ts);
        EXPECT_TRUE(ZVNetworkWork().postDataWithFile(path));
        // toSecondary picks the sink that must hold the single request; the other must see none,
        // so an endpoint that accepts is never followed by a post to the other one.
        auto& hit = c.toSecondary ? sinks().secondary : sinks().primary;
        auto& missed = c.toSecondary ? sinks().primary : sinks().secondary;
        ASSERT_EQ(hit.requests().size(), 1u);
        EXPECT_EQ(hit.requests()[0].path, c.path);
        EXPECT_TRUE(missed.requests().empty());
    }
    // Cleared after the loop so that later tests do not inherit the last case's settings.
    ZVConfigureCache::removeObjectForKey("zvImprint");
    ZVConfigureCache::removeObjectForKey("zvExperimentDOM");
}

// An endpoint for which no request can be made (the imprint names a host that is no host)
// fails as a request the network refused: it is counted and timed, logged, and the next
// endpoint is tried. A stateless target that makes no URL is logged as a failed post.
TEST_F(Upload, AnEndpointThatMakesNoRequestCountsAsFailed) {
    // "no host" contains a space, so no request can be built for the primary; domain_s is set to
    // the secondary sink, which then takes the only request.
    zvtest::storeImprint({{"domain_p", "no host"}, {"domain_s", sinks().secondary.hostPort()}});
    sinks().secondary.setDefaultAnswer(accepted());
    (void)ZVCommonLogManager::take();
    const auto path = file("a==7.3.5&=1.0", 8001);
    // One failed request for the host that could not be built and one success on the secondary:
    // the file is deleted and the call returns true.
    EXPECT_TRUE(ZVNetworkWork().postDataWithFile(path));
    ASSERT_EQ(sinks().secondary.requests().size(), 1u);
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(path));
    EXPECT_EQ(counter("zvFailedRequests"), 1);
    EXPECT_EQ(counter("zvSuccessfulRequests"), 1);
    EXPECT_EQ(ZVCommonLogManager::count("common_envelope_error10"), 1u);
    ZVConfigureCache::removeObjectForKey("zvImprint");

    sinks().reset();
    // "/a b" contains a space and produces no URL; the job makes no request, logs error9 twice and
    // keeps the file.
    const auto stateless = statelessFile("/a b", 8002);
    runStateless({stateless});
    EXPECT_TRUE(ZVFileUtility::isExistAtPath(stateless));
    EXPECT_TRUE(sinks().primary.requests().empty());
    EXPECT_TRUE(sinks().secondary.requests().empty());
    EXPECT_EQ(ZVCommonLogManager::count("common_slenvelope_error9"), 2u);
    std::remove(stateless.c_str());
}

TEST_F(Upload, RequestHeadersAndCounters) {
    sinks().primary.setDefaultAnswer(accepted());
    struct Case {
        std::string prefix;
        std::string contentType, sdkHead;
        const char* postedKey;  // the time of the last post written
    };
    // Worked examples from the names: "a==7.3.5&=1.0" gives Content-Type "ut/a1.0" and SDK head
    // "a/7.3.5 1.0", while "z==7.3.5&&1.0" gives just "ut/z". Only the a and ta kinds write a
    // last-post time, each under its own key.
    const Case cases[] = {
        {"z==7.3.5&&1.0", "ut/z", "z/7.3.5 1.0", nullptr},
        {"a==7.3.5&=1.0", "ut/a1.0", "a/7.3.5 1.0", "lastPostInterval"},
        {"ta==7.3.5&&1.0", "ut/ta", "ta/7.3.5 1.0", "zvSBLastPostInterval"},
        {"i==7.3.5&=", "ut/i", "i/7.3.5 ", nullptr},
    };
    // Builds "/iOS/<name>/<device model>/<OS version> <md5 of app key>", the part of X-Zavez-Sdk
    // that follows the per-file head.
    const auto tailWithName = [](const std::string& name) {
        return "/iOS/" + name + "/" + ZVUtils::deviceModelString() + "/" + ZVUtils::osVersionString() + " " +
               ZVUtils::md5(Value("upload-test-key"));
    };
    // The request object keeps the URL-encoded display name, and setupRequest's headers are
    // compared against this form below.
    const std::string tail = tailWithName(ZVUtils::urlEncode(ZVUtils::appDisplayNameString()));
    // The loopback server hands header values over with their percent escapes decoded.
    const std::string wireTail = tailWithName(ZVUtils::appDisplayNameString());
    int64_t ts = 9000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        sinks().primary.clear();
        sinks().primary.setDefaultAnswer(accepted());
        for (const char* k : {"lastPostInterval", "zvSBLastPostInterval"}) ZVConfigureCache::removeObjectForKey(k);
        const auto path = file(c.prefix, ++ts);
        // before and after bracket the post, so the UTC header and the stored last-post time must
        // fall between them.
        const uint64_t before = ZVUtils::UTCIntervalMS();
        ASSERT_TRUE(ZVNetworkWork().postDataWithFile(path));
        const uint64_t after = ZVUtils::UTCIntervalMS();
        const auto r = sinks().primary.requests().at(0);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Msg-Type"), "envelope/json");
        EXPECT_EQ(r.header("Content-Type"), c.contentType);
        EXPECT_EQ(r.header("X-Zavez-Sdk"), c.sdkHead + wireTail);
        // X-Zavez-UTC carries milliseconds, the same unit as UTCIntervalMS.
        const uint64_t utc = std::stoull(r.header("X-Zavez-UTC"));
        EXPECT_GE(utc, before);
        EXPECT_LE(utc, after);
        for (const char* k : {"lastPostInterval", "zvSBLastPostInterval"}) {
            const Value v = ZVConfigureCache::objectWithKey(k);
            if (c.postedKey && std::string(k) == c.postedKey) {
                // The stored value is in seconds, so it is scaled to milliseconds here and given
                // one second of slack on each side.
                EXPECT_GE(v.doubleValue() * 1000, double(before) - 1000) << k;
                EXPECT_LE(v.doubleValue() * 1000, double(after) + 1000) << k;
            } else {
                // Every other key stays null: a post writes at most its own kind's key, and the z
                // and i kinds write none.
                EXPECT_TRUE(v.isNull()) << k;
            }
        }
    }
    // At least one of the posts above wrote the time the request took.
    EXPECT_FALSE(ZVConfigureCache::objectWithKey("zvLastRequestSpentMS").isNull());
    // A name without a field segment still gets the fixed part of the headers.
    const auto request = ZVNetworkWork::setupRequest("https://a.test/x", std::nullopt);
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "ut/");
    EXPECT_EQ(request->valueForHTTPHeaderField("X-Zavez-Sdk"), "(null)" + tail);
    // Requests skip both local and remote caches.
    EXPECT_EQ(request->cachePolicy(), NSURLRequestReloadIgnoringLocalAndRemoteCacheData);
}

TEST_F(Upload, StatelessTargets) {
    const std::string secondaryURL = "https://" + sinks().secondary.hostPort() + "/direct";
    struct Case {
        const char* name;
        std::string target;
        bool toSecondary;
        std::string path;
    };
    // The sink reports only the path, so "/d?~" arrives as "/d". A target missing its leading
    // slash gets one added, and a full URL on the collection domain is used as it stands. Every
    // case is sent with Content-Type "ut/zv".
    const Case cases[] = {
        {"leading slash", "/debug/events", false, "/debug/events"},
        {"no leading slash", "debug/events", false, "/debug/events"},
        {"Base64 holding a slash", "/d?~", false, "/d"},
        {"a full URL on the collection domain", secondaryURL, true, "/direct"},
        // Only a host on the collection domain is used as it is: a URL that merely mentions
        // the domain is appended to the collection host like a path.
        {"lookalike host", "https://evil.localhost:1/?zavez.localhost", false, "/https://evil.localhost:1/"},
    };
    int64_t ts = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets both sinks to accept everything, so the only difference between cases
        // is the target.
        const auto path = runStatelessTo(c.target, ++ts);
        auto& hit = c.toSecondary ? sinks().secondary : sinks().primary;
        auto& missed = c.toSecondary ? sinks().primary : sinks().secondary;
        ASSERT_EQ(hit.requests().size(), 1u);
        EXPECT_EQ(hit.requests()[0].path, c.path);
        // The body is posted unchanged, whatever host the target chose.
        EXPECT_EQ(hit.requests()[0].body, "stateless " + c.target);
        EXPECT_EQ(hit.requests()[0].header("Content-Type"), "ut/zv");
        EXPECT_TRUE(missed.requests().empty());
        EXPECT_FALSE(ZVFileUtility::isExistAtPath(path));
    }
}

// A name that decodes to nothing usable is dropped without a request and counts as sent.
TEST_F(Upload, StatelessTargetsThatNameNothingAreDropped) {
    struct Case {
        const char* name;
        std::string target;
    } cases[] = {
        {"empty", ""},
        {"bytes that are no UTF-8 text", "\xff\xfe/x"},
        {"a cut multi-byte character", "/ok\xc3"},
    };
    int64_t ts = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is deleted although neither sink saw a request, so these count as sent rather
        // than failed.
        const auto path = runStatelessTo(c.target, ++ts);
        EXPECT_FALSE(ZVFileUtility::isExistAtPath(path));
        EXPECT_TRUE(sinks().primary.requests().empty());
        EXPECT_TRUE(sinks().secondary.requests().empty());
    }
}

TEST_F(Upload, StatelessFilesFailOneByOne) {
    // "(null)" is sent nowhere and counts as delivered.
    const auto nothing = statelessFile("(null)", 1);
    // The first fails on both hosts and stays; the second still goes; a non-Thrift 200 is
    // delivered.
    const auto first = statelessFile("/one", 2), second = statelessFile("/two", 3);
    // Only /one fails, and on both sinks, so its fallback to the secondary fails too; /two gets a
    // plain-HTML 200.
    sinks().primary.setAnswerForPath("/one", kServerError);
    sinks().secondary.setAnswerForPath("/one", kServerError);
    sinks().primary.setAnswerForPath("/two", Answer{200, "text/html", "ok"});
    // Unlike the envelope job, a failed file does not stop the stateless job: second is still
    // posted after first has failed on both hosts.
    runStateless({nothing, first, second});
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(nothing));
    EXPECT_TRUE(ZVFileUtility::isExistAtPath(first));
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(second));
    const auto primary = sinks().primary.requests();
    ASSERT_EQ(primary.size(), 2u);
    EXPECT_EQ(primary[0].path, "/one");
    EXPECT_EQ(primary[1].path, "/two");
    ASSERT_EQ(sinks().secondary.requests().size(), 1u);
    EXPECT_EQ(sinks().secondary.requests()[0].path, "/one");
    // No counters, no work events.
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("zvFailedRequests").isNull());
    EXPECT_EQ(takeEventTypes(), std::vector<int32_t>{});

    // "sl_domain_p" names the one host of every stateless upload.
    sinks().reset();
    // With sl_domain_p set, the failing secondary is not followed by a try on the primary: one
    // request in all, and the file stays.
    zvtest::storeImprint({{"sl_domain_p", sinks().secondary.hostPort()}});
    sinks().secondary.setDefaultAnswer(kServerError);
    runStateless({first});
    EXPECT_TRUE(sinks().primary.requests().empty());
    ASSERT_EQ(sinks().secondary.requests().size(), 1u);
    EXPECT_TRUE(ZVFileUtility::isExistAtPath(first));
    ZVConfigureCache::removeObjectForKey("zvImprint");
}

TEST_F(Upload, TheExitWaitLetsQueuedJobsPostEveryFileAndGivesUpAtItsDeadline) {
    const std::string prefix = "a==7.3.5&=1.0";
    const auto oldest = file(prefix, 1000), middle = file(prefix, 2000), newest = file(prefix, 3000);
    const auto stateless = statelessFile("/sl", 4000);
    sinks().primary.setDefaultAnswer(accepted());
    // While held, the primary takes requests but does not answer them, so both jobs block in the
    // middle of their first post.
    sinks().primary.setHeld(true);
    auto job = std::make_shared<ZVNetworkWork>();
    job->setEnvelopeFilePaths(Value::array({Value(oldest), Value(middle), Value(newest)}));
    ZVEnvelopeBuild::sharedInstance()->setJobRunning(true);
    // Queued rather than started directly, because waitForUploads waits on these two queues.
    ZVEnvelopeBuild::sharedInstance()->networkerQueue()->addOperation(job);
    auto statelessJob = std::make_shared<ZVSLNetworkWork>();
    statelessJob->setEnvelopeFilePaths(Value::array({Value(stateless)}));
    ZVConfigureCache::sharedInstance()->slnetworkerQueue()->addOperation(statelessJob);
    // The two requests are the envelope job's oldest file and the stateless file; both go to the
    // primary.
    ASSERT_TRUE(sinks().primary.waitForRequests(2, 10)) << "both jobs post their first file";

    // An upload that hangs holds the wait only until its deadline.
    const auto start = std::chrono::steady_clock::now();
    // waitForUploads returns false when its deadline passes with jobs still running; no third
    // request may appear meanwhile, because the envelope job is still blocked on its first file.
    EXPECT_FALSE(ZVConfigure::waitForUploads(dispatch_time(DISPATCH_TIME_NOW, 200 * NSEC_PER_MSEC)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(sinks().primary.requests().size(), 2u);

    // Answered, the envelope job still has two files to post one after the other: the wait
    // returns only once both jobs ended.
    sinks().primary.setHeld(false);
    EXPECT_TRUE(ZVConfigure::waitForUploads(dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC)));
    // Four requests: the two that were held, then middle and newest, posted in turn by the
    // envelope job.
    EXPECT_EQ(sinks().primary.requests().size(), 4u);
    EXPECT_TRUE(job->isFinished());
    EXPECT_TRUE(statelessJob->isFinished());
    EXPECT_FALSE(ZVEnvelopeBuild::sharedInstance()->jobRunning());
    for (const auto& path : {oldest, middle, newest, stateless}) EXPECT_FALSE(ZVFileUtility::isExistAtPath(path)) << path;
    // Nothing queued: at once, also for a deadline already past.
    EXPECT_TRUE(ZVConfigure::waitForUploads(DISPATCH_TIME_NOW));
}

// The exit's settle runs the main queue after this wait: a send step queued there (or a flush of
// stateless files) must not start a job whose answer the stopped workers would never deliver.
TEST_F(Upload, AfterTheExitWaitNoNewUploadStartsAndTheFilesStayForTheNextLaunch) {
    // sendStepsAndWait below would have these files posted and accepted, if uploads were still
    // open.
    sinks().primary.setDefaultAnswer(accepted());
    const auto envelope = file("a==7.3.5&=1.0", 5000);
    const auto stateless = statelessFile("/sl", 6000);
    auto builder = ZVEnvelopeBuild::sharedInstance();
    auto cache = ZVConfigureCache::sharedInstance();
    // Runs the envelope send step and the stateless flush, then posts a marker block to the main
    // queue and spins the run loop until it runs. The main queue runs blocks in order, so anything
    // the two steps queued there has run too. It then waits for both worker queues to empty.
    auto sendStepsAndWait = [&] {
        builder->preparePerformLog();
        cache->flushStatelessFile();
        bool stepped = false;
        dispatch_async(dispatch_get_main_queue(), [&stepped] { stepped = true; });
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return stepped; }, 60));
        builder->networkerQueue()->waitUntilAllOperationsAreFinished();
        cache->slnetworkerQueue()->waitUntilAllOperationsAreFinished();
    };

    // Nothing is queued, so the wait succeeds at once; per TearDown, this wait also closes the
    // uploads.
    ASSERT_TRUE(ZVConfigure::waitForUploads(DISPATCH_TIME_NOW));
    sendStepsAndWait();
    // After the wait the send step starts no job, so jobRunning stays false and both files remain.
    EXPECT_FALSE(builder->jobRunning());
    EXPECT_TRUE(sinks().primary.requests().empty());
    EXPECT_TRUE(sinks().secondary.requests().empty());
    for (const auto& path : {envelope, stateless}) EXPECT_TRUE(ZVFileUtility::isExistAtPath(path)) << path;

    // The next launch sends them.
    ZVUploadQueues::reopenForTesting();
    sendStepsAndWait();
    // Two requests, the envelope and the stateless file, both on the primary.
    EXPECT_EQ(sinks().primary.requests().size(), 2u);
    for (const auto& path : {envelope, stateless}) EXPECT_FALSE(ZVFileUtility::isExistAtPath(path)) << path;
}

namespace {

// A plain HTTP server on loopback that answers every connection with a head promising a large
// body, then sends one byte of it every 50 ms until the client goes or the server ends: a
// request that is never silent, so only a bound on the whole request ends it.
class TricklingServer {
public:
    // Binds loopback port 0 so the system chooses a free port, which getsockname then reads back
    // into address.
    TricklingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // A failure is recorded as a test failure, but construction continues, and port_ takes
        // whatever address then holds.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback port";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Sets stopping_ under the mutex and notifies, so the trickle loop's wait wakes at once.
    // Shutting the listener down makes a blocked accept fail, which ends serve. The join comes
    // before close, so the thread never uses a closed descriptor.
    ~TricklingServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stop_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/slow"; }
    int connections() const { return connections_.load(); }

private:
    // Serves one client at a time: a second connection waits in the backlog until the first one
    // ends.
    void serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            ++connections_;
            // Promises a 100000-byte body, of which only one byte arrives every 50 ms, so the
            // client always has more to wait for.
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000\r\n\r\n";
            // MSG_NOSIGNAL stops a client that has gone from raising SIGPIPE; a short send is
            // taken to mean the client has gone.
            bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
            std::unique_lock lock(mutex_);
            while (open && !stopping_) {
                open = ::send(client, "x", 1, MSG_NOSIGNAL) == 1;
                // Waits up to 50 ms between bytes, or less when the destructor notifies.
                stop_.wait_for(lock, std::chrono::milliseconds(50));
            }
            lock.unlock();
            ::close(client);
            if (stopping_) return;
        }
    }
    int listener_ = -1, port_ = 0;
    // Atomic because the test thread reads it while serve increments it.
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::condition_variable stop_;
    // Guarded by mutex_ in the trickle loop and in the destructor.
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace

TEST_F(Upload, APostThatNeverFallsSilentEndsAtTheRequestsTimeOut) {
    TricklingServer server;
    const auto path = file("a==7.3.5&=1.0", 1000);
    auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server.url()));
    // A 0.3 s bound on the whole request, which the trickle never lets go quiet.
    request->setTimeoutInterval(0.3);
    dispatch_semaphore_t semaphore = dispatch_semaphore_create(0);
    std::atomic<int> completions{0};
    const auto start = std::chrono::steady_clock::now();
    // postSynchronously gives up and returns false once the timeout and kAnswerGraceSeconds have
    // passed; the completion is never called.
    EXPECT_FALSE(ZVNetworkWork::postSynchronously(request, path, semaphore, [&](const auto&, const auto&, const auto&) {
        ++completions;
        return true;
    }));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The wait must last at least the timeout plus the grace period, with 30 s as a bound on
    // hanging.
    EXPECT_GE(waited, std::chrono::milliseconds(300 + static_cast<int>(ZVNetworkWork::kAnswerGraceSeconds * 1000)));
    EXPECT_LT(waited, std::chrono::seconds(30));
    // One connection: the abandoned request was not retried.
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(completions.load(), 0) << "the abandoned request's completion never runs";

    // The shared semaphore stays balanced: the next request on it waits for its own answer.
    sinks().primary.setDefaultAnswer(accepted());
    auto next = ZVNetworkWork::setupRequest("https://" + sinks().primary.hostPort() + "/unify_logs", "a==7.3.5&=1.0");
    // The completion's result decides the return value: non-empty data gives true.
    EXPECT_TRUE(ZVNetworkWork::postSynchronously(next, path, semaphore, [&](const auto& data, const auto&, const auto&) {
        ++completions;
        return data && !data->empty();
    }));
    EXPECT_EQ(completions.load(), 1);
    // A non-blocking wait fails, so neither request left an extra signal on the semaphore.
    EXPECT_NE(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW), 0);
}
