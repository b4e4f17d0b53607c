// The signed client against the TLS collection sink: the "Zud-header" as a collection service
// checks it, the upload's form, and every kind of bad answer taking the failure path.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include <platform_foundation/NSStringFormat.h>
#include <platform_net/NSURLError.h>
#include <platform_runtime/NSDate.h>

#include "MonitoringTestSupport.h"

using namespace monitoring_test;
using crashsink::Outcome;

namespace {

// Each test uses the shared client against the fixture's loopback sink, whose "config" side
// records every request.
class APIClientTest : public MonitoringTest {
protected:
    ZPKAPIClient::Ptr client() { return ZPKAPIClient::sharedInstance(); }

    struct Result {
        int successes = 0, failures = 0;
        NSErrorPtr error;
        Value answer;
    };
    // Both callbacks are counted, so a test can see a double call. The wait ends on the first
    // callback, or fails after 30, and the main queue is drained afterwards.
    Result get() {
        Result r;
        client()->GETConfigAPIDataSuccess(
            [&r](const Value& a) {
                ++r.successes;
                r.answer = a;
            },
            [&r](const NSErrorPtr& e) {
                ++r.failures;
                r.error = e;
            });
        EXPECT_TRUE(waitFor([&] { return r.successes + r.failures > 0; }, 30));
        drainMainQueue();
        return r;
    }
};

TEST_F(APIClientTest, HeaderIsSignedSortedAndEscaped) {
    // The space, slash and non-ASCII letter make the value need escaping in the header.
    ZUDConfigManager::sharedInstance()->setExternalUdid(std::string("device one/ü"));
    get();
    ASSERT_EQ(config.requestCount("/apm_cc"), 1u);
    // Decoding with the fixture's secret checks the signature, whether the fields are in key
    // order, and whether the fields can be read at all.
    const auto header = crashsink::decodeZudHeader(config.requests("/apm_cc")[0], kSecret);
    ASSERT_TRUE(header.problem.empty()) << header.problem;
    EXPECT_TRUE(header.signOk);
    EXPECT_TRUE(header.sorted);
    using crashsink::field;
    EXPECT_EQ(field(header.fields, "os"), "iOS");
    EXPECT_EQ(field(header.fields, "app"), kAppId);
    EXPECT_EQ(field(header.fields, "ver"), "2.4");
    EXPECT_EQ(field(header.fields, "sver"), "1.5.6.zavez");
    EXPECT_EQ(field(header.fields, "ud"), "device one/ü");
    EXPECT_EQ(field(header.fields, "cver"), "0");
    EXPECT_EQ(field(header.fields, "zv_sdk_ver"), "1.5.6");
    // Exactly these fields and no others.
    EXPECT_EQ(header.fields.size(), 8u);
    // Signed with another secret, the check fails.
    EXPECT_FALSE(crashsink::decodeZudHeader(config.requests("/apm_cc")[0], "other").signOk);
}

// The loopback server hands header values on URL-decoded, so the escaping is checked on the
// value the client sets.
TEST_F(APIClientTest, HeaderValueIsEscaped) {
    Value header = ZPKAPIClient::genZudCommonHeader();
    header.setObject(Value("c d/ü:+?#[]"), Value("ud"));
    const std::string value = ZPKAPIClient::genRequestZUDHeader(header);
    crashsink::Request request;
    request.headers.emplace("Zud-header", value);
    const auto decoded = crashsink::decodeZudHeader(request, kSecret);
    EXPECT_TRUE(decoded.escaped) << value;
    EXPECT_TRUE(decoded.signOk);
    EXPECT_EQ(crashsink::field(decoded.fields, "ud"), "c d/ü:+?#[]");
    // Every byte sent must be an unreserved character or part of a percent escape.
    for (unsigned char c : value) EXPECT_TRUE(std::isalnum(c) || std::strchr("-._~%", c)) << c;
}

TEST_F(APIClientTest, WithoutAppIdTheAppFieldIsEmpty) {
    // Without an app id, the header is still signed, with an empty "app".
    ZUDConfigManager::sharedInstance()->setAppId(std::nullopt);
    get();
    const auto header = crashsink::decodeZudHeader(config.requests("/apm_cc")[0], kSecret);
    EXPECT_TRUE(header.signOk);
    EXPECT_EQ(crashsink::field(header.fields, "app"), "");
}

TEST_F(APIClientTest, TimeFollowsTheServerClock) {
    const double hourAgo = NSDate::date().timeIntervalSince1970() - 3600;
    // Only the first request gets this answer. It teaches the client the offset, and the second
    // request's "tm" should follow the corrected clock.
    config.queueOutcome("/apm_cc", Outcome::json(NSStringWithFormat(R"({"code":0,"stm":%.0f})", hourAgo)));
    get();
    get();
    const auto header = crashsink::decodeZudHeader(config.requests("/apm_cc")[1], kSecret);
    ASSERT_TRUE(header.signOk);
    const double tm = std::stod(crashsink::field(header.fields, "tm").value_or("0"));
    // The request left within seconds of the answer, an hour behind the device clock.
    EXPECT_NEAR(tm, hourAgo, 30);
    EXPECT_NEAR(ZUDConfigManager::sharedInstance()->serverTimeDiff(), 3600, 30);
}

TEST_F(APIClientTest, UploadCarriesSequenceTypeAndEncodingInASignedHeader) {
    // NUL, 0xff, CRLF and "--" would break a form part if the body were not sent byte for byte.
    const std::vector<uint8_t> data = {0x00, 0xff, '\r', '\n', '-', '-', 'x'};
    bool succeeded = false;
    // "seq" must fall between the times in milliseconds taken before and after the upload.
    const double before = NSDate::date().timeIntervalSince1970() * 1000;
    ASSERT_TRUE(client()->uploadFileWithData(data, 1, "netperf", "json", [&](const Value&) { succeeded = true; },
                                             nullptr));
    ASSERT_TRUE(waitFor([&] { return succeeded; }));
    ASSERT_EQ(config.requestCount("/apm_logs"), 1u);
    const crashsink::Request request = config.requests("/apm_logs")[0];
    EXPECT_EQ(request.method, "POST");
    const auto header = crashsink::decodeZudHeader(request, kSecret);
    EXPECT_TRUE(header.signOk);
    EXPECT_TRUE(header.sorted);
    EXPECT_EQ(crashsink::field(header.fields, "type"), "netperf");
    EXPECT_EQ(crashsink::field(header.fields, "de"), "1");
    const double seq = std::stod(crashsink::field(header.fields, "seq").value_or("0"));
    EXPECT_GE(seq, before - 1);
    EXPECT_LE(seq, NSDate::date().timeIntervalSince1970() * 1000 + 1);
    // Eleven fields for an upload, against eight for the config request.
    EXPECT_EQ(header.fields.size(), 11u);

    const auto form = crashsink::decodeFormParts(request);
    ASSERT_TRUE(form.problem.empty()) << form.problem;
    ASSERT_EQ(form.parts.size(), 1u);
    EXPECT_EQ(form.parts[0].name, "file");
    EXPECT_EQ(form.parts[0].filename, "");
    EXPECT_EQ(form.parts[0].bytes, std::string(data.begin(), data.end()));
}

TEST_F(APIClientTest, BadAnswersTakeTheFailurePath) {
    ZUDTimings timings;
    // A short timeout makes the "never answered" case end within the wait.
    timings.requestTimeout = 1;
    ZUDTimings::setForTesting(timings);
    struct Case {
        const char* title;
        Outcome outcome;
        bool succeeds;
        int64_t counted;  // change of the failure count; -1: not checked
    };
    // A code that is text not reading as a number, fractional, or a list fails and counts one
    // failure, while numeric text "0" succeeds. Answers that are not a JSON object, are oversized,
    // have status 500, or break off in transport fail without being counted.
    const Case cases[] = {
        {"not JSON", Outcome::json("<html>busy</html>"), false, 0},
        {"an array", Outcome::json("[0,1]"), false, 0},
        {"a text code", Outcome::json(R"({"code":"busy"})"), false, 1},
        {"a fractional code", Outcome::json(R"({"code":1.5})"), false, 1},
        {"a list as code", Outcome::json(R"({"code":[0]})"), false, 1},
        {"a numeric text code", Outcome::json(R"({"code":"0"})"), true, 0},
        {"a huge body", Outcome::json(std::string(3 << 20, ' ') + "{}"), false, 0},
        {"status 500", Outcome::answer(500), false, 0},
        {"closed mid-body", Outcome::cut(R"({"code":0,"cver":3,"padding":"................................"})"), false, 0},
        {"closed unanswered", Outcome::closed(), false, 0},
        {"never answered", Outcome::never(), false, 0},
        {"no body", Outcome::json(""), false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The count is reset for each case, so each case's change is measured on its own.
        client()->setRequestFailedCount(0);
        config.queueOutcome("/apm_cc", c.outcome);
        const Result r = get();
        EXPECT_EQ(r.successes, c.succeeds ? 1 : 0);
        EXPECT_EQ(r.failures, c.succeeds ? 0 : 1);
        if (c.counted >= 0) EXPECT_EQ(client()->requestFailedCount(), c.counted);
    }
}

TEST_F(APIClientTest, UnusableHostFailsAtOnce) {
    // The built-in hosts: the URL layer refuses ".invalid" names without a lookup.
    ZUDCollectionHosts::setForTesting(ZUDCollectionHosts{});
    // The kit is restarted, so the built-in hosts take effect.
    freshKit();
    const Result r = get();
    ASSERT_EQ(r.failures, 1);
    // The error reports the host as not found, not a timeout.
    EXPECT_EQ(r.error->code(), NSURLErrorCannotFindHost);
}

}  // namespace
