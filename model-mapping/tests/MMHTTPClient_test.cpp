/*
 * Tests MMHTTPClient against a local test server: how method, parameters, body, headers and
 * content type become the wire request, how the data and JSON levels report status, bodies and
 * transport failures, and on which thread or queue answers arrive. The client's settings are
 * process-wide, so the fixture's TearDown restores each one, and tests without the fixture restore
 * what they change themselves. fetch blocks on the main run loop until the completion runs, so
 * server.last() afterwards shows that call's request. Timeout and caching policy are checked by
 * counting and holding server requests.
 */
#include <model_mapping/MMHTTPClient.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <model_mapping/MMModelError.h>
#include <platform_dispatch/NSOperationQueue.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/NSStringEncoding.h>
#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSURLError.h>

#include "JSONAnswer.h"
#include "MMNetTestServer.h"

namespace {

// Runs one JSON fetch and waits for its completion on the main run loop.
mmnettest::JSONAnswer fetch(const std::string& url, const std::string& method, const Value& params = Value(),
                            std::optional<std::string> body = std::nullopt, const Value& headers = Value()) {
    // The lambda captures the arguments by reference. This holds because callForJSON invokes it
    // before returning.
    return mmnettest::callForJSON([&](auto done) {
        MMHTTPClient::JSONFromURLWithString(url, method, params, body, headers, std::move(done));
    });
}

class MMHTTPClientTest : public ::testing::Test {
protected:
    // Restores the settings the other tests expect: automatic content type, no shared headers,
    // UTF-8, a 60-second timeout, and reloading while ignoring the local cache.
    void TearDown() override {
        MMHTTPClient::setRequestContentType(kMMHTTPClientAutomaticContentType);
        MMHTTPClient::requestHeaders().clear();
        MMHTTPClient::setDefaultTextEncoding(NSUTF8StringEncoding);
        MMHTTPClient::setTimeoutInSeconds(60);
        MMHTTPClient::setCachingPolicy(NSURLRequestReloadIgnoringLocalCacheData);
    }
    mmnettest::Server server;
};

// JSON is chosen only when the text opens with { and closes with }, or opens with [ and closes
// with ]. A lone "{" is form-encoded, so the opener and closer must be separate characters.
// Mismatched "[}" and unclosed text fall back to form encoding.
TEST(MMHTTPClientContentType, ChosenFromTheBodyFraming) {
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"{\"a\":1}", "application/json; charset=utf-8"},
        {"[1,2]", "application/json; charset=utf-8"},
        {"{\"a\":1", "application/x-www-form-urlencoded; charset=utf-8"},
        {"a=1&b=2", "application/x-www-form-urlencoded; charset=utf-8"},
        {"[}", "application/x-www-form-urlencoded; charset=utf-8"},
        {"{", "application/x-www-form-urlencoded; charset=utf-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(MMHTTPClient::contentTypeForRequestString(c.text), c.expected) << c.text;

    MMHTTPClient::setRequestContentType("text/plain");
    // An explicitly set type replaces the guess but still gets "; charset=utf-8" appended.
    EXPECT_EQ(MMHTTPClient::contentTypeForRequestString("{}"), "text/plain; charset=utf-8");
    MMHTTPClient::setRequestContentType(kMMHTTPClientAutomaticContentType);
}

// Letters, digits and -._~ stay as they are. Every other byte of the UTF-8 form is
// percent-encoded. Numbers print as text, and true prints as "1".
TEST(MMHTTPClientURLEncode, OnlyUnreservedCharactersStay) {
    struct Case {
        Value value;
        std::string expected;
    } cases[] = {
        {"a b", "a%20b"},       {"a/b", "a%2Fb"},   {"a&b=c", "a%26b%3Dc"},      {5, "5"}, {true, "1"}, {2.5, "2.5"},
        {"Az09-._~", "Az09-._~"}, {"é", "%C3%A9"}, {"!*'();:@+$,?%#[]", "%21%2A%27%28%29%3B%3A%40%2B%24%2C%3F%25%23%5B%5D"},
    };
    for (const auto& c : cases) EXPECT_EQ(MMHTTPClient::urlEncode(c.value), c.expected) << c.expected;
}

// GET puts the parameters in the query and POST puts them in a form body. PUT and DELETE send them
// nowhere. An existing query gains '&' before the new pairs: "p?q=1" becomes "/p?q=1&a=x%20y&b=2".
TEST_F(MMHTTPClientTest, ParametersGoToTheQueryForGetAndTheBodyForPost) {
    Value params = Value::dict({{"b", 2}, {"a", "x y"}});
    struct Case {
        std::string path, method, target, body;
    } cases[] = {
        {"p", "GET", "/p?a=x%20y&b=2", ""},
        {"p?q=1", "GET", "/p?q=1&a=x%20y&b=2", ""},
        {"p", "POST", "/p", "a=x%20y&b=2"},
        {"p", "PUT", "/p", ""},
        {"p", "DELETE", "/p", ""},
    };
    for (const auto& c : cases) {
        auto answer = fetch(server.url(c.path), c.method, params);
        EXPECT_FALSE(answer.error) << c.method << " " << c.path;
        auto seen = server.last();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.target, c.target) << c.method << " " << c.path;
        EXPECT_EQ(seen.body, c.body) << c.method;
    }
    auto seen = server.last();
    fetch(server.url("p"), "POST", params);
    seen = server.last();
    EXPECT_EQ(seen.header("Content-type"), "application/x-www-form-urlencoded; charset=utf-8");
    // "a=x%20y" is 7 bytes and "&b=2" is 4, giving 11.
    EXPECT_EQ(seen.header("Content-Length"), "11");

    // An empty but present dictionary still adds the separator.
    fetch(server.url("p"), "GET", Value::mutableDictionary());
    EXPECT_EQ(server.last().target, "/p?");

    // Keys in plain byte order: capitals before small letters.
    fetch(server.url("p"), "GET", Value::dict({{"a", 1}, {"B", 2}}));
    EXPECT_EQ(server.last().target, "/p?B=2&a=1");

    // A body of its own wins: the parameters go neither into the query nor into the body.
    fetch(server.url("p"), "GET", params, std::string("{}"));
    EXPECT_EQ(server.last().target, "/p");
    fetch(server.url("p"), "POST", params, std::string("{}"));
    EXPECT_EQ(server.last().target, "/p");
    EXPECT_EQ(server.last().body, "{}");
}

TEST_F(MMHTTPClientTest, ContentTypeOnTheWire) {
    fetch(server.url("p"), "POST", Value(), std::string("{\"k\":1}"));
    EXPECT_EQ(server.last().header("Content-type"), "application/json; charset=utf-8");

    // With the marker and no body, nothing; the marker itself never goes out, not even for an
    // empty body or when a header tries to set it.
    fetch(server.url("p"), "GET");
    EXPECT_FALSE(server.last().hasHeader("Content-type"));
    fetch(server.url("p"), "POST", Value(), std::string(""));
    EXPECT_FALSE(server.last().hasHeader("Content-type"));
    fetch(server.url("p"), "GET", Value(), std::nullopt, Value::dict({{"Content-type", "mmmodel/automatic"}}));
    EXPECT_FALSE(server.last().hasHeader("Content-type"));

    // Any other type is sent as it is, also without a body, even one that begins like the marker.
    for (const char* type : {"text/plain", "mmmodel/automatic+json"}) {
        SCOPED_TRACE(type);
        // The setting persists until TearDown, and each loop pass overwrites it.
        MMHTTPClient::setRequestContentType(type);
        fetch(server.url("p"), "GET");
        EXPECT_EQ(server.last().header("Content-type"), type);
        fetch(server.url("p"), "POST", Value(), std::string("{}"));
        EXPECT_EQ(server.last().header("Content-type"), type);
    }
}

// A per-call header replaces the shared one of the same name, and only one copy goes out. Shared
// headers the call leaves alone are still sent.
TEST_F(MMHTTPClientTest, PerCallHeaderBeatsSharedHeader) {
    MMHTTPClient::requestHeaders()[Value("X-One")] = Value("shared");
    MMHTTPClient::requestHeaders()[Value("X-Two")] = Value("shared");
    fetch(server.url("p"), "GET", Value(), std::nullopt, Value::dict({{"X-Two", "call"}}));
    auto seen = server.last();
    EXPECT_EQ(seen.header("X-One"), "shared");
    EXPECT_EQ(seen.header("X-Two"), "call");
    EXPECT_EQ(seen.headers.count("X-Two"), 1u);
}

TEST_F(MMHTTPClientTest, JSONAnswerArrivesOnTheMainQueue) {
    server.respond(200, "{\"name\":\"x\",\"n\":[1,2]}");
    auto answer = fetch(server.url("p"), "GET");
    EXPECT_TRUE(answer.onMain);
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.json.objectForKey("name").asString(), "x");

    bool done = false;
    // The body bytes are sent as given, and their framing picks the JSON type. The dictionary
    // check is on the server's answer, not on the posted list.
    MMHTTPClient::postJSONFromURLWithBodyData(server.url("d"), Value::Data{'[', '1', ']'}, [&](Value json, NSErrorPtr) {
        EXPECT_TRUE(json.isDictionary());
        done = true;
    });
    ASSERT_TRUE(mmnettest::waitFor([&] { return done; }));
    EXPECT_EQ(server.last().body, "[1]");
    EXPECT_EQ(server.last().header("Content-type"), "application/json; charset=utf-8");
}

// Body bytes are read in the default text encoding and sent as UTF-8; bytes that are no text in
// that encoding leave the request without a body.
TEST_F(MMHTTPClientTest, BodyDataIsReadInTheDefaultTextEncoding) {
    struct Case {
        const char* what;
        NSStringEncoding encoding;
        std::string data;
        std::string sent;
        std::string contentType;
    } cases[] = {
        {"UTF-8", NSUTF8StringEncoding, "[\"\xC3\x85\"]", "[\"\xC3\x85\"]", "application/json; charset=utf-8"},
        {"Latin-1", NSISOLatin1StringEncoding, "[\"\xC5\"]", "[\"\xC3\x85\"]", "application/json; charset=utf-8"},
        {"bytes that are no ASCII", NSASCIIStringEncoding, "[\"\xC5\"]", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MMHTTPClient::setDefaultTextEncoding(c.encoding);
        auto answer = mmnettest::callForJSON([&](auto done) {
            MMHTTPClient::postJSONFromURLWithBodyData(server.url("d"), Value::Data(c.data.begin(), c.data.end()),
                                                      std::move(done));
        });
        // Even when the body is dropped, the request still goes out and the server answers without
        // error.
        EXPECT_FALSE(answer.error);
        auto seen = server.last();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.body, c.sent);
        EXPECT_EQ(seen.header("Content-type"), c.contentType);
    }
}

// The data level hands on what came back, off the main thread: an empty body is no data, and
// only a status outside 200-299 is an error.
TEST_F(MMHTTPClientTest, DataLevelAnswersArriveOffTheMainThread) {
    // 299 is the last success status and 300 the first error. The body is handed on whenever it is
    // non-empty, errors included. Each error is an MMModelError that carries the HTTP response
    // with its status.
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool data;
        int64_t code;  // 0: no error
    } cases[] = {
        {"success with a body", 200, "{}", true, 0},
        {"success without a body", 204, "", false, 0},
        {"client error without a body", 404, "", false, kMMModelErrorBadResponse},
        {"server error with a body", 500, "{\"e\":1}", true, kMMModelErrorBadResponse},
        {"last success status", 299, "{}", true, 0},
        {"first status past success", 300, "{}", true, kMMModelErrorBadResponse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.respond(c.status, c.body);
        struct Answer {
            // done is written on the answering thread and polled on the main thread. The other
            // fields are read only after done is seen true.
            std::atomic<bool> done{false};
            bool onMain = true;
            std::optional<Value::Data> data;
            NSErrorPtr error;
        };
        auto answer = std::make_shared<Answer>();
        MMHTTPClient::requestDataFromURL(NSURL::URLWithString(server.url("p")), "GET", std::nullopt, Value(),
                                         [answer](std::optional<Value::Data> data, NSErrorPtr error) {
                                             answer->onMain = NSThread::isMainThread();
                                             answer->data = std::move(data);
                                             answer->error = std::move(error);
                                             answer->done = true;
                                         });
        ASSERT_TRUE(mmnettest::waitFor([&] { return answer->done.load(); }));
        // Unlike the JSON level, the data level does not hop to the main thread.
        EXPECT_FALSE(answer->onMain);
        EXPECT_EQ(answer->data.has_value(), c.data);
        EXPECT_EQ(answer->error ? answer->error->code() : 0, c.code);
        if (!c.code) continue;
        auto modelError = std::dynamic_pointer_cast<MMModelError>(answer->error);
        ASSERT_TRUE(modelError);
        auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(modelError->httpResponse());
        ASSERT_TRUE(http);
        EXPECT_EQ(http->statusCode(), c.status);
    }
}

// Every request answers on an operation queue of its own: a data-level handler that waits for
// another request's answer does not hold that answer up.
TEST_F(MMHTTPClientTest, EachRequestAnswersOnAQueueOfItsOwn) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool firstStarted = false, secondDone = false, firstSawSecond = false, firstDone = false;
        std::shared_ptr<NSOperationQueue> firstQueue, secondQueue;
    };
    auto shared = std::make_shared<Shared>();
    const NSURLPtr url = NSURL::URLWithString(server.url("p"));
    // The first handler blocks for up to 10 seconds waiting for the second answer. If both answers
    // shared one serial queue, the second could not run, and firstSawSecond would stay false.
    MMHTTPClient::requestDataFromURL(url, "GET", std::nullopt, Value(), [shared](std::optional<Value::Data>, NSErrorPtr) {
        std::unique_lock lock(shared->mutex);
        shared->firstQueue = NSOperationQueue::currentQueue();
        shared->firstStarted = true;
        shared->changed.notify_all();
        shared->firstSawSecond =
            shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->secondDone; });
        shared->firstDone = true;
        shared->changed.notify_all();
    });
    {
        std::unique_lock lock(shared->mutex);
        // The second request is issued only after the first handler has started, so its answer
        // must arrive while the first is blocked.
        ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->firstStarted; }));
    }
    MMHTTPClient::requestDataFromURL(url, "GET", std::nullopt, Value(), [shared](std::optional<Value::Data>, NSErrorPtr) {
        std::lock_guard lock(shared->mutex);
        shared->secondQueue = NSOperationQueue::currentQueue();
        shared->secondDone = true;
        shared->changed.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    // 15 seconds is longer than the handler's own 10-second wait, so a missing second answer shows
    // up as firstSawSecond being false rather than as this wait timing out.
    ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(15), [&] { return shared->firstDone; }));
    EXPECT_TRUE(shared->firstSawSecond);
    EXPECT_TRUE(shared->firstQueue);
    EXPECT_TRUE(shared->secondQueue);
    EXPECT_TRUE(shared->firstQueue != shared->secondQueue);
}

// Answers the server allows to be cached are fetched again under the default policy, and read
// from the cache under the policy that uses it.
TEST_F(MMHTTPClientTest, TheCachingPolicyDecidesWhetherACachedAnswerIsUsed) {
    // The answers may be cached for 600 seconds.
    server.answerHeader("Cache-Control", "max-age=600");
    struct Case {
        const char* what;
        uint64_t policy;
        std::size_t requests;
    } cases[] = {
        {"default: reload", NSURLRequestReloadIgnoringLocalCacheData, 2},
        {"use the protocol's cache", NSURLRequestUseProtocolCachePolicy, 1},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MMHTTPClient::setCachingPolicy(c.policy);
        // Each round uses a fresh path, cached0 then cached1, so an answer cached in one round
        // cannot serve the next.
        const std::string url = server.url("cached" + std::to_string(round++));
        const std::size_t before = server.seen().size();
        EXPECT_FALSE(fetch(url, "GET").error);
        auto again = fetch(url, "GET");
        EXPECT_FALSE(again.error);
        EXPECT_TRUE(again.json.isDictionary());
        // Counting from before, reload sends both requests (2), while the protocol policy serves
        // the second fetch from the cache (1).
        EXPECT_EQ(server.seen().size() - before, c.requests);
    }
}

// The client's timeout goes into every request: an answer held back past it is a timeout.
TEST_F(MMHTTPClientTest, ARequestGivesUpAfterTheTimeout) {
    // The timeout is one second while the server holds its answer. Release is called afterwards so
    // the server's pending request can finish.
    MMHTTPClient::setTimeoutInSeconds(1);
    server.hold();
    auto answer = fetch(server.url("p"), "GET");
    server.release();
    ASSERT_TRUE(answer.done);
    ASSERT_TRUE(answer.error);
    // A transport error is wrapped as an MMModelError but keeps its own domain and code.
    EXPECT_TRUE(std::dynamic_pointer_cast<MMModelError>(answer.error));
    EXPECT_EQ(answer.error->domain(), NSURLErrorDomain);
    EXPECT_EQ(answer.error->code(), NSURLErrorTimedOut);
    EXPECT_TRUE(answer.json.isNull());
}

// An error status carries the raw body bytes and the HTTP response, and the JSON body is still
// parsed and delivered.
TEST_F(MMHTTPClientTest, HTTPErrorStatusKeepsTheBody) {
    server.respond(404, "{\"reason\":\"missing\"}");
    auto answer = fetch(server.url("p"), "GET");
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->domain(), MMModelErrorDomain);
    EXPECT_EQ(answer.error->code(), kMMModelErrorBadResponse);
    EXPECT_EQ(answer.json.objectForKey("reason").asString(), "missing");
    auto modelError = std::dynamic_pointer_cast<MMModelError>(answer.error);
    ASSERT_TRUE(modelError);
    ASSERT_TRUE(modelError->responseData());
    EXPECT_EQ(std::string(modelError->responseData()->begin(), modelError->responseData()->end()),
              "{\"reason\":\"missing\"}");
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(modelError->httpResponse());
    ASSERT_TRUE(http);
    EXPECT_EQ(http->statusCode(), 404);

    // A body that is no JSON is still kept; the parser's failure does not replace the status error.
    server.respond(503, "busy");
    auto busy = fetch(server.url("p"), "GET");
    EXPECT_TRUE(busy.json.isNull());
    auto busyError = std::dynamic_pointer_cast<MMModelError>(busy.error);
    ASSERT_TRUE(busyError);
    EXPECT_EQ(busyError->domain(), MMModelErrorDomain);
    EXPECT_EQ(busyError->code(), kMMModelErrorBadResponse);
    ASSERT_TRUE(busyError->responseData());
    EXPECT_EQ(std::string(busyError->responseData()->begin(), busyError->responseData()->end()), "busy");
    auto busyHttp = std::dynamic_pointer_cast<NSHTTPURLResponse>(busyError->httpResponse());
    ASSERT_TRUE(busyHttp);
    EXPECT_EQ(busyHttp->statusCode(), 503);
}

// A 204 with no body is a bad response. A body that is not JSON yields the parser's own error
// instead.
TEST_F(MMHTTPClientTest, EmptyOrNonJSONSuccessIsAnError) {
    server.respond(204, "");
    auto empty = fetch(server.url("p"), "GET");
    EXPECT_TRUE(empty.json.isNull());
    ASSERT_TRUE(empty.error);
    EXPECT_EQ(empty.error->code(), kMMModelErrorBadResponse);

    server.respond(200, "not json");
    auto garbage = fetch(server.url("p"), "GET");
    EXPECT_TRUE(garbage.json.isNull());
    ASSERT_TRUE(garbage.error);
    EXPECT_EQ(garbage.error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(garbage.error->code(), 3840);

    // A bare scalar is not a JSON document here.
    server.respond(200, "42");
    auto scalar = fetch(server.url("p"), "GET");
    EXPECT_TRUE(scalar.json.isNull());
    EXPECT_TRUE(scalar.error);
}

// A refused connection gives an NSURLErrorDomain error wrapped as MMModelError, delivered on the
// main thread.
TEST(MMHTTPClientTransport, UnreachableHostGivesTheTransportErrorAsModelError) {
    std::string url;
    {
        mmnettest::Server gone;
        url = gone.url("p");
    }
    auto answer = fetch(url, "GET");
    ASSERT_TRUE(answer.error);
    EXPECT_TRUE(answer.onMain);
    EXPECT_EQ(answer.error->domain(), NSURLErrorDomain);
    EXPECT_TRUE(std::dynamic_pointer_cast<MMModelError>(answer.error));
    EXPECT_TRUE(answer.json.isNull());

    // An empty URL fails too, still on the main thread. Its domain is not checked.
    auto bad = fetch("", "GET");
    ASSERT_TRUE(bad.error);
    EXPECT_TRUE(bad.onMain);
}

}  // namespace
