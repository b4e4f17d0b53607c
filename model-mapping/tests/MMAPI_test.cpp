/*
 * Tests MMAPI's JSON-RPC and path calls against a local test server. The fixture points the base
 * URL at the server's "rpc" path and clears it afterwards, because the base URL is process-wide
 * state. rpc and callForJSON spin the main run loop until the completion runs, so each check on
 * server.last() or lastRequest() sees the request made by that call. The checks cover request
 * shape and ids, how answers map to a result or an error, how paths join the base URL, and calls
 * that fail before any request is sent.
 */
#include <model_mapping/MMAPI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include <model_mapping/MMModelError.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/NSJSONSerialization.h>

#include "JSONAnswer.h"
#include "MMNetTestServer.h"

namespace {

// result is optional, so "no result" (nullopt) stays distinct from a JSON null result (a present
// null Value).
struct RPCAnswer {
    bool done = false;
    bool onMain = false;
    std::optional<Value> result;
    NSErrorPtr error;
};

// The answer lives in a shared_ptr, so a completion that arrives after a failed wait still writes
// to live memory. The caller gets a copy taken when the wait ends.
template <class Start>
RPCAnswer rpc(Start start) {
    auto answer = std::make_shared<RPCAnswer>();
    start([answer](std::optional<Value> result, NSErrorPtr error) {
        answer->onMain = NSThread::isMainThread();
        answer->result = std::move(result);
        answer->error = std::move(error);
        answer->done = true;
    });
    EXPECT_TRUE(mmnettest::waitFor([&] { return answer->done; }));
    return *answer;
}

class MMAPITest : public ::testing::Test {
protected:
    void SetUp() override { MMAPI::setAPIBaseURLWithString(server.url("rpc")); }
    void TearDown() override { MMAPI::setAPIBaseURLWithString(std::nullopt); }
    // Parses the body of the newest request the server saw. It is only meaningful after the call's
    // completion has run.
    Value lastRequest() { return NSJSONSerialization::JSONObjectWithData(server.last().body); }
    mmnettest::Server server;
};

// Each call takes the next id from one counter, whatever the protocol version. If the first call
// gets 5, the 2.0 call gets 6 and the call without parameters gets 7.
TEST_F(MMAPITest, RequestsOfBothVersionsShareOneIdCounter) {
    server.respond(200, "{\"result\":3}");
    auto first = rpc([](auto done) { MMAPI::rpcWithMethodName("sum", Value(), done); });
    EXPECT_TRUE(first.onMain);
    EXPECT_FALSE(first.error);
    ASSERT_TRUE(first.result);
    EXPECT_EQ(first.result->integerValue(), 3);

    auto seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/rpc");
    EXPECT_EQ(seen.header("Content-type"), "application/json; charset=utf-8");
    Value v1 = lastRequest();
    // A version 1 call has no "jsonrpc" member, only method, params and id. Missing parameters (a
    // null Value) are sent as an empty list.
    EXPECT_EQ(v1.asDictionary().size(), 3u);
    EXPECT_EQ(v1.objectForKey("method").asString(), "sum");
    EXPECT_EQ(v1.objectForKey("params"), Value::array({}));
    int64_t id = v1.objectForKey("id").integerValue();
    EXPECT_GE(id, 1);

    rpc([](auto done) { MMAPI::rpc2WithMethodName("sum", Value::dict({{"a", 1}}), done); });
    Value v2 = lastRequest();
    // The 2.0 call adds "jsonrpc":"2.0", making four members.
    EXPECT_EQ(v2.asDictionary().size(), 4u);
    EXPECT_EQ(v2.objectForKey("jsonrpc").asString(), "2.0");
    EXPECT_EQ(v2.objectForKey("id").integerValue(), id + 1);
    EXPECT_EQ(v2.objectForKey("params"), Value::dict({{"a", 1}}));
    EXPECT_EQ(v2.objectForKey("method").asString(), "sum");

    // Without parameters a 2.0 call still sends its four members, "params" an empty list.
    rpc([](auto done) { MMAPI::rpc2WithMethodName("ping", Value(), done); });
    Value v3 = lastRequest();
    EXPECT_EQ(v3.asDictionary().size(), 4u);
    EXPECT_EQ(v3.objectForKey("params"), Value::array({}));
    EXPECT_EQ(v3.objectForKey("id").integerValue(), id + 2);
}

// Result and error are judged independently. A 500 carrying a result yields both the result 1 and
// a bad-response error. A well-formed error object keeps its own code even under HTTP 500.
// Anything malformed becomes kMMModelErrorBadResponse: a missing or null message, a non-object
// error member, a list answer or an empty body.
TEST_F(MMAPITest, AnswersMapToResultOrError) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::optional<Value> result;
        std::optional<int64_t> code;  // nullopt: no error
        std::string description;
    } cases[] = {
        {"rpc error object", 200, R"({"error":{"code":-32601,"message":"x"}})", std::nullopt, -32601, "x"},
        {"error object with data", 200, R"({"error":{"code":7,"message":"m","data":[1]}})", std::nullopt, 7, "m"},
        {"error without message", 200, R"({"error":{"code":-32601}})", std::nullopt, kMMModelErrorBadResponse, ""},
        {"neither member", 200, R"({"other":1})", std::nullopt, kMMModelErrorBadResponse, ""},
        {"not JSON", 200, "oops", std::nullopt, kMMModelErrorBadResponse, ""},
        {"null result", 200, R"({"result":null})", Value(), std::nullopt, ""},
        {"result with HTTP error", 500, R"({"result":1})", Value(1), kMMModelErrorBadResponse, ""},
        {"error object with HTTP error", 500, R"({"error":{"code":-32000,"message":"busy"}})", std::nullopt, -32000,
         "busy"},
        {"null message", 200, R"({"error":{"code":1,"message":null}})", std::nullopt, kMMModelErrorBadResponse, ""},
        {"error member not an object", 200, R"({"error":"boom"})", std::nullopt, kMMModelErrorBadResponse, ""},
        {"answer is a list", 200, R"([{"result":1}])", std::nullopt, kMMModelErrorBadResponse, ""},
        {"empty answer", 200, "", std::nullopt, kMMModelErrorBadResponse, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.respond(c.status, c.body);
        auto answer = rpc([](auto done) { MMAPI::rpc2WithMethodName("m", Value(), done); });
        EXPECT_EQ(answer.result.has_value(), c.result.has_value());
        if (answer.result && c.result) {
            EXPECT_EQ(*answer.result, *c.result);
        }
        // ASSERT ends the case before the dereference below whenever an error is missing or
        // unexpected.
        ASSERT_EQ(answer.error != nullptr, c.code.has_value());
        if (!c.code) continue;
        EXPECT_EQ(answer.error->domain(), MMModelErrorDomain);
        EXPECT_EQ(answer.error->code(), *c.code);
        // An empty description means the message is not checked, which applies to every
        // bad-response case.
        if (!c.description.empty()) {
            // The service's error carries its message and nothing else (no response, no body).
            EXPECT_EQ(answer.error->localizedDescription(), c.description);
            // userInfo holds exactly one entry, the message.
            EXPECT_EQ(answer.error->userInfo().size(), 1u);
        }
    }
}

// Without an answer there is no JSON-RPC error object: the transport error gives way to a bad response.
TEST_F(MMAPITest, AnUnreachableServiceIsABadResponse) {
    {
        // The server is destroyed at the end of this scope, so the URL points at nothing
        // listening.
        mmnettest::Server gone;
        MMAPI::setAPIBaseURLWithString(gone.url("rpc"));
    }
    auto answer = rpc([](auto done) { MMAPI::rpcWithMethodName("m", Value::array({1}), done); });
    EXPECT_TRUE(answer.onMain);
    EXPECT_FALSE(answer.result);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain(), MMModelErrorDomain);
    EXPECT_EQ(answer.error->code(), kMMModelErrorBadResponse);
}

TEST_F(MMAPITest, PathsAreAppendedToTheBaseURL) {
    server.respond(200, "{\"ok\":true}");
    MMAPI::setAPIBaseURLWithString(server.url("api"));
    auto got = mmnettest::callForJSON(
        [](auto done) { MMAPI::getWithPath("/items", Value::dict({{"b", 2}, {"a", 1}}), done); });
    EXPECT_TRUE(got.onMain);
    EXPECT_FALSE(got.error);
    EXPECT_TRUE(got.json.objectForKey("ok").boolValue());
    // The query keys are sorted, so b=2, a=1 goes out as a=1&b=2.
    EXPECT_EQ(server.last().target, "/api/items?a=1&b=2");

    mmnettest::callForJSON([](auto done) { MMAPI::postWithPath("/items", Value::dict({{"a", "x y"}}), done); });
    EXPECT_EQ(server.last().method, "POST");
    EXPECT_EQ(server.last().target, "/api/items");
    // POST parameters form the body. The space is encoded as %20, not '+'.
    EXPECT_EQ(server.last().body, "a=x%20y");

    // No separator is added or removed.
    MMAPI::setAPIBaseURLWithString(server.url(""));
    mmnettest::callForJSON([](auto done) { MMAPI::getWithPath("/x", Value(), done); });
    // The base URL ends in '/' and the path starts with '/', so the result is "//x".
    EXPECT_EQ(server.last().target, "//x");

    server.respond(404, "{\"e\":1}");
    auto failed = mmnettest::callForJSON([](auto done) { MMAPI::getWithPath("/x", Value(), done); });
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), kMMModelErrorBadResponse);
    // With a 404, the parsed body is still delivered next to the error.
    EXPECT_EQ(failed.json.objectForKey("e").integerValue(), 1);
}

// Each of the three call kinds still completes on the main thread, with a bad-response error, and
// the server records nothing.
TEST_F(MMAPITest, CallsWithoutBaseURLFailWithoutARequest) {
    MMAPI::setAPIBaseURLWithString(std::nullopt);
    auto got = mmnettest::callForJSON([](auto done) { MMAPI::getWithPath("/x", Value(), done); });
    auto posted = mmnettest::callForJSON([](auto done) { MMAPI::postWithPath("/x", Value(), done); });
    auto called = rpc([](auto done) { MMAPI::rpcWithMethodName("m", Value(), done); });
    for (const NSErrorPtr& error : {got.error, posted.error, called.error}) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), MMModelErrorDomain);
        EXPECT_EQ(error->code(), kMMModelErrorBadResponse);
    }
    EXPECT_TRUE(got.onMain && posted.onMain && called.onMain);
    EXPECT_FALSE(called.result);
    EXPECT_TRUE(server.seen().empty());
}

// Arguments with no JSON form leave nothing to send: the writer's error comes back instead of
// an empty call reaching the service.
TEST_F(MMAPITest, ArgumentsWithoutJSONFormAreNotSent) {
    // The server would answer 1 to anything, so the empty seen() list afterwards proves that no
    // request left.
    server.respond(200, R"({"result":1})");
    const Value cases[] = {
        Value::array({Value(NSDate::dateWithTimeIntervalSince1970(0))}),
        Value::array({std::nan("")}),
        Value::dict({{"when", Value(NSDate::dateWithTimeIntervalSince1970(0))}}),
    };
    for (const Value& params : cases) {
        SCOPED_TRACE(params.description());
        auto called = rpc([&](auto done) { MMAPI::rpc2WithMethodName("m", params, done); });
        EXPECT_TRUE(called.onMain);
        EXPECT_FALSE(called.result);
        ASSERT_TRUE(called.error);
        // The domain comes from the JSON writer, not MMModelErrorDomain.
        EXPECT_EQ(called.error->domain(), NSCocoaErrorDomain);
    }
    EXPECT_TRUE(server.seen().empty());

    // A writable call still goes out.
    auto sent = rpc([](auto done) { MMAPI::rpcWithMethodName("m", Value::array({1.5}), done); });
    // params [1.5] is sent, and the canned result 1 comes back.
    EXPECT_EQ(sent.result, Value(1));
    EXPECT_EQ(server.seen().size(), 1u);
}

// 4 threads take 2000 ids each. Each thread's ids must be in order, and all 8000 must be distinct,
// so no id is handed out twice under contention.
TEST(MMAPIRequestIds, StayDistinctAcrossThreads) {
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::vector<int64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < kEach; ++i) taken[t].push_back(MMAPI::nextRequestId());
        });
    for (auto& thread : threads) thread.join();
    std::set<int64_t> distinct;
    for (const auto& ids : taken) {
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        distinct.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

// MMAPI's setter writes MMHTTPClient's shared request content type. The automatic marker is
// restored because the setting outlives the test.
TEST(MMAPIContentType, SetsTheClientsContentType) {
    MMAPI::setContentType("text/plain");
    EXPECT_EQ(MMHTTPClient::requestContentType(), "text/plain");
    MMAPI::setContentType(kMMHTTPClientAutomaticContentType);
}

}  // namespace
