/*
 * Drives the session networking layer end to end against a loopback HTTP server, checking what
 * reaches the wire: methods, bodies and header fields, along with redirects, caching, time-outs,
 * cancellation, delegate event order, metrics, invalidation and the runtime's method tables.
 * SessionTest registers its routes on one server and builds a new cache in SetUp, and config()
 * puts that cache into every session it configures. Its fetch helper resumes a completion-handler
 * data task and spins the main run loop until the handler marks the shared Outcome done. Delegate
 * tests pass a URLSessionRecorder to delegateSession, which notes the session's delegate queue for
 * the recorder, and then wait on the recorder. KeptConnectionsTest uses a server that holds each
 * request until a whole round has arrived, then tells connections apart by client port.
 */
#include <gtest/gtest.h>

#include <platform_dispatch/NSOperationQueue.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLSession.h>
#include <platform_net/URLSessionExit.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

#include "LoopbackServer.h"
#include "URLSessionRecorder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Copies a string's characters into a byte vector, the form request bodies and cached data take,
// so tests can write them as text.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const std::optional<std::vector<uint8_t>>& d) { return d ? std::string(d->begin(), d->end()) : "<none>"; }

// A route answering every received header field, one "name=value" line each, names in lower case.
void listFields(const httplib::Request& req, httplib::Response& res) {
    // The body is built from req.headers as httplib parsed them, so it shows the fields as the
    // server saw them after any the client added or dropped.
    std::string body;
    for (auto& [name, value] : req.headers) {
        std::string lowered = name;
        // Each character goes through unsigned char before std::tolower, which is undefined for
        // negative values other than EOF. The tests then match lines such as "x-plain=kept"
        // whatever case the client sent.
        for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Every line, the last included, ends in "\n". The tests split the body on '\n' and skip
        // any text after the last newline, so a missing final newline would drop a field.
        body += lowered + "=" + value + "\n";
    }
    res.set_content(body, "text/plain");
}
// Percent-encodes every byte but letters and digits, for a query parameter's value.
std::string urlQueryValue(const std::string& s) {
    // Each escaped byte becomes '%' followed by its high and low hex digits. For example '='
    // (0x3D) becomes "%3D" and "max-age=60" becomes "max%2Dage%3D60".
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : s) {
        // The value goes through unsigned char, so bytes above 127 reach std::isalnum as valid
        // values and are escaped.
        if (std::isalnum(ch)) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

// One server for the fixture, with the routes the tests use.
class SessionTest : public ::testing::Test {
protected:
    // Routes are registered before server.start(), and every test of the fixture gets the same set
    // on a new server.
    void SetUp() override {
        auto& r = server.routes();
        // Answers "METHOD:body" and copies the request's X-Test and X-Extra into X-Echo and
        // X-Extra. get_header_value gives "" for a field the request lacks, which the tests rely
        // on when they expect an empty X-Echo.
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Method", req.method);
            res.set_header("X-Echo", req.get_header_value("X-Test"));
            res.set_header("X-Extra", req.get_header_value("X-Extra"));
            // The charset parameter lets the method test check that the response splits this into
            // MIMEType "text/plain" and textEncodingName "utf-8".
            res.set_content(req.method + ":" + req.body, "text/plain; charset=utf-8");
        };
        r.Get("/echo", echo);
        r.Post("/echo", echo);
        // The function decays to a pointer that is registered for four methods, so /fields lists
        // the received fields whatever the request's method.
        auto fields = listFields;
        r.Get("/fields", fields);
        r.Post("/fields", fields);
        r.Put("/fields", fields);
        r.Delete("/fields", fields);
        r.Put("/echo", echo);
        r.Patch("/echo", echo);
        r.Delete("/echo", echo);
        r.Options("/echo", echo);
        r.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            // The 60-byte body is the length that later checks compare against: body sizes,
            // countOfBytesReceived and countOfBytesExpectedToReceive.
            res.set_content(std::string(60, 'x'), "text/plain");
        });
        // A relative Location. Following it must resolve against the server, which the redirect
        // test checks through the final response URL.
        r.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/text", 302); });
        // A 303 answer to a POST. The see-other test expects the follow-up to reach /echo as
        // "GET:" with no body.
        r.Post("/see-other", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 303); });
        // Redirects to itself every time, so following never ends on its own and the session must
        // stop after its redirect limit.
        r.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
        // Redirects to the "to" parameter, whatever it names.
        r.Get("/redirect-to", [](const httplib::Request& req, httplib::Response& res) {
            // httplib decodes the query parameter, so tests encode the whole target URL with
            // urlQueryValue to carry it intact, scheme and slashes included.
            res.set_redirect(req.get_param_value("to"), 302);
        });
        // Captures the fixture so each request that reaches the server increments hits. A "hit N"
        // body therefore tells a network load (new N) from a cache answer (repeated N).
        r.Get("/cacheable", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "max-age=60");
            // One hits counter is shared by /cacheable, /cache-control and /no-store, so numbers
            // continue across routes within a test: after two /cacheable loads the first /no-store
            // load answers "hit 3".
            res.set_content("hit " + std::to_string(++hits), "text/plain");
        });
        r.Get("/cacheable-large", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "max-age=60");
            // A 102400-byte cacheable body. The body-case tests expect the cache to not keep it,
            // while the 5-byte "hit 1" of /cacheable is kept.
            res.set_content(std::string(100 * 1024, 'L'), "text/plain");
        });
        // Answers with the Cache-Control field the "value" parameter names.
        r.Get("/cache-control", [this](const httplib::Request& req, httplib::Response& res) {
            // Sends whatever directive text the test encoded, so the test can check how the client
            // parses max-age spellings.
            res.set_header("Cache-Control", req.get_param_value("value"));
            res.set_content("hit " + std::to_string(++hits), "text/plain");
        });
        r.Get("/no-store", [this](const httplib::Request&, httplib::Response& res) {
            // no-store answers must never be served from the cache, so each fetch of this route
            // raises hits, even under a policy that prefers cached data.
            res.set_header("Cache-Control", "no-store");
            res.set_content("hit " + std::to_string(++hits), "text/plain");
        });
        r.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
            // The provider announces 1000 bytes but writes only 100 before returning false. The
            // client receives a short body against the announced length and must report
            // NSURLErrorNetworkConnectionLost, with no data.
            res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
                sink.write(std::string(100, 'd').data(), 100);
                return false;  // the connection closes mid-body
            });
        });
        r.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            // The handler thread blocks at the server's gate. Tests that use /hang call
            // server.openGate() once they have their result, which releases the handler.
            server.waitAtGate(20);
            res.set_content("late", "text/plain");
        });
        server.start();
        // A new cache per test, so entries and answers stored by one test are never seen by
        // another. config() puts it into sessions, and tests query it directly.
        cache = NSURLCache::create(1024 * 1024, 0, std::nullopt);
    }

    // A default configuration whose URL cache is the fixture's, so tests can store into or inspect
    // the cache a session uses.
    NSURLSessionConfigurationPtr config() {
        auto c = NSURLSessionConfiguration::defaultSessionConfiguration();
        c->setURLCache(cache);
        return c;
    }

    // The recorder is made the delegate, and the queue the session reports as its delegate queue
    // is recorded in recorder->expectedQueue. The recorder compares callback queues against it,
    // and the tests read the result as wrongQueue.
    NSURLSessionPtr delegateSession(std::shared_ptr<URLSessionRecorder> recorder, NSURLSessionConfigurationPtr c = nullptr) {
        auto session = NSURLSession::sessionWithConfiguration(c ? c : config(), recorder, nullptr);
        recorder->expectedQueue = session->delegateQueue();
        return session;
    }

    // A mutable request for a path on the fixture's server, so tests can set the method, body,
    // fields, cache policy and time-out before creating the task.
    NSMutableURLRequestPtr request(const std::string& path) { return NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server.url(path))); }

    // Shared through a shared_ptr between a test and a completion handler that runs on another
    // queue. The handler writes data, response and error before setting done, and tests read them
    // only after they see done. calls counts how many times the handler ran.
    struct Outcome {
        std::atomic<bool> done{false};
        std::optional<std::vector<uint8_t>> data;
        NSURLResponsePtr response;
        NSErrorPtr error;
        std::atomic<int> calls{0};
    };
    // Runs a data task with a completion handler and waits for it.
    std::shared_ptr<Outcome> fetch(const NSURLSessionPtr& session, NSURLRequestPtr req, double seconds = 10) {
        auto out = std::make_shared<Outcome>();
        // The handler holds its own shared_ptr to the Outcome, so the Outcome stays alive if the
        // handler runs after fetch gave up waiting and returned.
        auto task = session->dataTaskWithRequest(req, [out](std::optional<std::vector<uint8_t>> d, NSURLResponsePtr r, NSErrorPtr e) {
            out->data = std::move(d);
            out->response = r;
            out->error = e;
            out->calls++;
            // done is stored last. A reader that loads true from this atomic, with the default
            // sequentially consistent ordering, also sees the earlier writes to data, response and
            // error.
            out->done = true;
        });
        task->resume();
        // A time-out is a non-fatal failure here. fetch still returns the Outcome with done false
        // and its fields empty, and the caller's own checks then fail on them.
        EXPECT_TRUE(spinMainRunLoopUntil([&] { return out->done.load(); }, seconds));
        return out;
    }

    LoopbackServer server;
    NSURLCachePtr cache;
    std::atomic<int> hits{0};
};

TEST_F(SessionTest, MethodsReachTheServerWithTheirBodies) {
    struct Case {
        const char* method;
        const char* body;
        const char* expected;
    };
    // A null body means the request has none. The expected echo is the method, a colon, then the
    // body, for example "POST:a=1".
    const Case cases[] = {
        {"GET", nullptr, "GET:"},        {"POST", "a=1", "POST:a=1"},    {"PUT", "put body", "PUT:put body"},
        {"PATCH", "{}", "PATCH:{}"},     {"DELETE", nullptr, "DELETE:"}, {"OPTIONS", nullptr, "OPTIONS:"},
    };
    auto session = NSURLSession::sessionWithConfiguration(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto req = request("/echo");
        req->setHTTPMethod(c.method);
        if (c.body) req->setHTTPBody(bytes(c.body));
        auto out = fetch(session, req);
        // The streamed description is only evaluated when the assertion fails, that is, when error
        // is non-null.
        ASSERT_EQ(out->error, nullptr) << out->error->description();
        EXPECT_EQ(text(out->data), c.expected);
        auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(out->response);
        ASSERT_NE(http, nullptr);
        EXPECT_EQ(http->statusCode(), 200);
        // The lower-case name checks that response field lookup ignores case, since the server
        // sent "X-Method".
        EXPECT_EQ(http->valueForHTTPHeaderField("x-method"), c.method);
        EXPECT_EQ(http->MIMEType(), "text/plain");
        EXPECT_EQ(http->textEncodingName(), "utf-8");
    }
}

// A method goes on the request line as it is: one that is not a single token (a space, a line
// break, a NUL) would put the caller's text on the wire as request lines and fields of its own,
// or be cut short. Such a request is not sent.
TEST_F(SessionTest, AMethodThatIsNotATokenIsNotSent) {
    // Each method holds a character outside an HTTP token: CR and LF, a bare LF, a NUL, a space,
    // or parentheses.
    const std::string cases[] = {
        "GET /fields HTTP/1.1\r\nX-Injected: 1\r\nX-Rest: x",
        "GET /fields HTTP/1.1\nX-Injected: 2\nX-Rest: x",
        std::string("DELETE\0X-Injected: 3", 20),
        "GET /fields",
        "G(E)T",
    };
    auto session = NSURLSession::sessionWithConfiguration(config());
    for (const std::string& method : cases) {
        SCOPED_TRACE(method);
        auto req = request("/fields");
        req->setHTTPMethod(method);
        auto out = fetch(session, req);
        ASSERT_NE(out->error, nullptr) << text(out->data);
        // The request is refused before anything goes out. The error is NSURLErrorUnsupportedURL
        // and the handler gets no data at all, not even an empty body.
        EXPECT_EQ(out->error->code(), NSURLErrorUnsupportedURL);
        EXPECT_FALSE(out->data);
    }
    // Any token goes out, known to the server or not.
    auto req = request("/echo");
    // '-' is a token character. The server has no route for this method, but any HTTP answer
    // counts, which the check that follows accepts by requiring only an HTTP response and no
    // error.
    req->setHTTPMethod("M-SEARCH");
    auto out = fetch(session, req);
    ASSERT_EQ(out->error, nullptr) << out->error->description();
    EXPECT_NE(std::dynamic_pointer_cast<NSHTTPURLResponse>(out->response), nullptr);
}

TEST_F(SessionTest, HeadHasAResponseButNoBody) {
    auto session = NSURLSession::sessionWithConfiguration(config());
    auto req = request("/text");
    req->setHTTPMethod("HEAD");
    auto out = fetch(session, req);
    ASSERT_EQ(out->error, nullptr);
    // A HEAD answer comes with a body that is present but empty, unlike a failed load, which has
    // none.
    EXPECT_TRUE(out->data && out->data->empty());
    EXPECT_EQ(std::dynamic_pointer_cast<NSHTTPURLResponse>(out->response)->statusCode(), 200);
}

// One request after another on a session: each is sent as asked, whatever the one before it
// set up (method, body, header fields).
TEST_F(SessionTest, EachRequestIsSentAsItsOwnAfterTheOneBefore) {
    struct Step {
        const char* method;
        const char* body;       // nullptr: none
        const char* xTest;      // the X-Test field; nullptr: none
        const char* expected;   // the echoed body; nullptr: a HEAD answer, no body
        const char* echoed;     // X-Echo as the server saw X-Test
    };
    // The order matters. A HEAD precedes a GET, a POST with a body and an X-Test field is followed
    // by a bare GET, and a PUT body is followed by a HEAD. Each step checks that its predecessor's
    // method, body or X-Test does not carry over.
    const Step steps[] = {
        {"HEAD", nullptr, "head", nullptr, "head"},
        {"GET", nullptr, nullptr, "GET:", ""},
        {"POST", "a=1", "post", "POST:a=1", "post"},
        {"GET", nullptr, nullptr, "GET:", ""},
        {"DELETE", nullptr, nullptr, "DELETE:", ""},
        {"PUT", "put body", nullptr, "PUT:put body", ""},
        {"HEAD", nullptr, nullptr, nullptr, ""},
        {"GET", nullptr, "last", "GET:", "last"},
    };
    auto session = NSURLSession::sessionWithConfiguration(config());
    int index = 0;
    for (const auto& step : steps) {
        // The trace names the step's position as well as its method, since GET and HEAD each occur
        // more than once in the table.
        SCOPED_TRACE(std::to_string(index++) + " " + step.method);
        auto req = request("/echo");
        req->setHTTPMethod(step.method);
        // Every step reloads from the network. Otherwise a repeated GET of /echo could be answered
        // from the cache, and the X-Method and X-Echo checks would test the stored answer instead
        // of what was sent.
        req->setCachePolicy(NSURLRequestReloadIgnoringLocalCacheData);
        if (step.body) req->setHTTPBody(bytes(step.body));
        if (step.xTest) req->setValue(std::string(step.xTest), "X-Test");
        auto out = fetch(session, req);
        ASSERT_EQ(out->error, nullptr);
        auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(out->response);
        ASSERT_NE(http, nullptr);
        // X-Method comes from the server, so it shows the method actually sent on the wire for
        // this step, HEAD included.
        EXPECT_EQ(http->valueForHTTPHeaderField("X-Method"), std::string(step.method));
        EXPECT_EQ(http->valueForHTTPHeaderField("X-Echo"), std::string(step.echoed));
        // A step with no expected text is a HEAD, whose body must be present and empty.
        if (step.expected)
            EXPECT_EQ(text(out->data), step.expected);
        else
            EXPECT_TRUE(out->data && out->data->empty());
    }
    session->invalidateAndCancel();
}

TEST_F(SessionTest, ConfigurationHeadersGoOutUnlessTheRequestSetsThem) {
    auto c = config();
    // The configuration sets X-Test as well as X-Extra. The request then sets the same name in
    // lower case, so the request's value must replace the configuration's while X-Extra goes out
    // unchanged.
    c->setHTTPAdditionalHeaders({{"X-Extra", "from-config"}, {"X-Test", "config"}});
    auto session = NSURLSession::sessionWithConfiguration(c);
    auto req = request("/echo");
    req->setValue("from-request", "x-test");
    auto out = fetch(session, req);
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(out->response);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->valueForHTTPHeaderField("X-Echo"), "from-request");
    EXPECT_EQ(http->valueForHTTPHeaderField("X-Extra"), "from-config");
}

TEST_F(SessionTest, RequestAndConfigurationFieldsMergeByNameWithoutRegardToCase) {
    using Fields = NSHTTPHeaderFields;
    struct Case {
        const char* name;
        Fields configuration;
        Fields request;
        // The lines the server must see for the names either side sets, in name order.
        std::vector<std::string> expected;
    };
    // Each case pairs configuration fields with request fields. Names shared across the two sides
    // in different case must yield one line holding the request's value, and names set on one side
    // only must pass through unchanged.
    const Case cases[] = {
        {"interleaved names, one shared in another case",
         {{"X-A", "1"}, {"X-C", "config"}, {"X-E", "5"}},
         {{"x-b", "2"}, {"x-c", "request"}, {"X-D", "4"}},
         {"x-a=1", "x-b=2", "x-c=request", "x-d=4", "x-e=5"}},
        {"configuration only", {{"X-Only", "c"}}, {}, {"x-only=c"}},
        {"request only", {}, {{"X-Only", "r"}}, {"x-only=r"}},
        {"every configuration name after the request's", {{"X-Y", "1"}, {"X-Z", "2"}}, {{"X-A", "3"}},
         {"x-a=3", "x-y=1", "x-z=2"}},
        {"every name shared", {{"X-A", "c1"}, {"X-B", "c2"}}, {{"x-a", "r1"}, {"x-B", "r2"}}, {"x-a=r1", "x-b=r2"}},
        {"a configuration content type and coding are not replaced",
         {{"Content-Type", "text/x-config"}, {"Accept-Encoding", "identity"}},
         {},
         {"accept-encoding=identity", "content-type=text/x-config"}},
        {"the request's content type wins over the configuration's",
         {{"Content-Type", "text/x-config"}},
         {{"content-type", "text/x-request"}},
         {"content-type=text/x-request"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = config();
        // Each case gets its own configuration and session, so additional fields from an earlier
        // case cannot reach a later one.
        configuration->setHTTPAdditionalHeaders(c.configuration);
        auto session = NSURLSession::sessionWithConfiguration(configuration);
        auto req = request("/fields");
        // Reloading keeps each /fields call on the network, since an answer from the cache would
        // list the fields of an earlier request.
        req->setCachePolicy(NSURLRequestReloadIgnoringLocalCacheData);
        for (auto& [name, value] : c.request) req->setValue(value, name);
        auto out = fetch(session, req);
        ASSERT_EQ(out->error, nullptr);
        // The server's names arrive lower-cased, and the filter looks each one up with count in
        // the two tables. Lines for fields the transport adds on its own are skipped.
        auto named = [&](const std::string& name) { return c.configuration.count(name) || c.request.count(name); };
        std::vector<std::string> seen;
        std::string body = text(out->data);
        // The loop walks the body one '\n'-ended line at a time, with start moving just past each
        // newline. For example "x-a=1\nx-b=2\n" yields "x-a=1" and then "x-b=2".
        for (std::size_t start = 0, end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = body.substr(start, end - start);
            // The name is the text before the first '=', so a value that holds '=' itself, such as
            // a cookie, stays whole in the line.
            if (named(line.substr(0, line.find('=')))) seen.push_back(line);
        }
        // The server's field order is not under test, so the lines are sorted and compared with
        // expected lists written in sorted order.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.expected);
        session->invalidateAndCancel();
    }
}

// The server sees a content type or an expectation only where the caller set one: libcurl's
// defaults for posted bodies are taken out, and nothing is added to other requests.
TEST_F(SessionTest, NoContentTypeOrExpectationTheCallerDidNotSet) {
    struct Case {
        const char* method;
        const char* body;          // nullptr: none
        const char* contentType;   // set on the request; nullptr: none
        std::vector<std::string> expected;  // the server's content-type and expect lines
    };
    // Two POST cases have no content type set, one of them with a body. The server must see
    // neither a content-type nor an expect field for them, and only the cases that set a type see
    // it, unchanged.
    const Case cases[] = {
        {"GET", nullptr, nullptr, {}},
        {"DELETE", nullptr, nullptr, {}},
        {"POST", nullptr, nullptr, {}},
        {"POST", "a=1", nullptr, {}},
        {"PUT", "put", "text/x-put", {"content-type=text/x-put"}},
        {"POST", "a=1", "application/x-www-form-urlencoded", {"content-type=application/x-www-form-urlencoded"}},
    };
    auto session = NSURLSession::sessionWithConfiguration(config());
    for (const auto& c : cases) {
        // The trace reads, for example, "POST with 3 bytes typed", so a failure names the method,
        // the body length and whether a type was set.
        SCOPED_TRACE(std::string(c.method) + (c.body ? " with " + std::to_string(std::strlen(c.body)) + " bytes" : "") +
                     (c.contentType ? " typed" : ""));
        auto req = request("/fields");
        req->setHTTPMethod(c.method);
        req->setCachePolicy(NSURLRequestReloadIgnoringLocalCacheData);
        if (c.body) req->setHTTPBody(bytes(c.body));
        if (c.contentType) req->setValue(std::string(c.contentType), "Content-Type");
        auto out = fetch(session, req);
        ASSERT_EQ(out->error, nullptr);
        std::vector<std::string> seen;
        std::string body = text(out->data);
        for (std::size_t start = 0, end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = body.substr(start, end - start);
            // rfind with position 0 is a prefix test, matching only lines that begin with
            // "content-type=" or "expect=".
            if (line.rfind("content-type=", 0) == 0 || line.rfind("expect=", 0) == 0) seen.push_back(line);
        }
        EXPECT_EQ(seen, c.expected);
    }
    session->invalidateAndCancel();
}

TEST_F(SessionTest, TasksHaveIncreasingIdentifiersAndMoveThroughTheirStates) {
    auto session = NSURLSession::sessionWithConfiguration(config());
    auto plain = request("/text");
    plain->setValue("identity", "Accept-Encoding");  // a coded body has no known decoded length
    // Neither task is resumed yet. Identifiers follow creation order, whichever factory made the
    // task.
    auto first = session->dataTaskWithRequest(plain);
    auto second = session->dataTaskWithURL(NSURL::URLWithString(server.url("/text")));
    EXPECT_LT(first->taskIdentifier(), second->taskIdentifier());
    // A newly created task is suspended until resume is called.
    EXPECT_EQ(first->state(), NSURLSessionTaskStateSuspended);
    // Before any response has arrived, the expected length is the unknown marker, not zero.
    EXPECT_EQ(first->countOfBytesExpectedToReceive(), NSURLSessionTransferSizeUnknown);
    EXPECT_EQ(first->originalRequest()->URL()->absoluteString(), server.url("/text"));
    first->setTaskDescription("mine");
    EXPECT_EQ(first->taskDescription(), "mine");
    first->resume();
    EXPECT_NE(first->state(), NSURLSessionTaskStateSuspended);  // running, or already done
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return first->state() == NSURLSessionTaskStateCompleted; }, 10));
    // Both counts equal the 60 bytes of /text. With identity coding, the announced length is the
    // body's length.
    EXPECT_EQ(first->countOfBytesReceived(), 60);
    EXPECT_EQ(first->countOfBytesExpectedToReceive(), 60);
    EXPECT_EQ(first->error(), nullptr);
    // The second task never ran. Cancelling it ends it.
    second->cancel();
}

TEST_F(SessionTest, DelegateEventsArriveInOrderOnTheDelegateQueue) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto session = delegateSession(recorder);
    auto req = request("/echo");
    req->setHTTPMethod("POST");
    req->setHTTPBody(bytes("hello"));
    session->dataTaskWithRequest(req)->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    auto events = recorder->events();
    // At least five events are needed: sent, response, data, metrics and complete. Data may arrive
    // as more than one event.
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(events.front(), "sent");
    // Gives the position of an event's first occurrence, or the list's size when the event never
    // came.
    auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
    EXPECT_LT(at("sent"), at("response"));
    EXPECT_LT(at("response"), at("data"));
    EXPECT_LT(at("data"), at("metrics"));
    EXPECT_EQ(events.back(), "complete");
    EXPECT_EQ(events[events.size() - 2], "metrics");
    EXPECT_EQ(recorder->bodyText(), "POST:hello");
    // "hello" is 5 bytes, so the last reported total sent and the expected length to send are both
    // 5.
    EXPECT_EQ(recorder->sentTotals.back(), 5);
    EXPECT_EQ(recorder->expectedToSend.back(), 5);
    EXPECT_FALSE(recorder->wrongQueue);
    EXPECT_EQ(recorder->error, nullptr);
}

TEST_F(SessionTest, CompletionHandlerTasksSkipTheDataAndCompletionEvents) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto session = delegateSession(recorder);
    std::atomic<bool> onQueue{false};
    auto out = std::make_shared<Outcome>();
    session
        ->dataTaskWithRequest(request("/text"),
                              [&, out](std::optional<std::vector<uint8_t>> d, NSURLResponsePtr, NSErrorPtr) {
                                  // Records whether the handler ran on the session's delegate
                                  // queue, the same queue delegate callbacks use.
                                  onQueue = NSOperationQueue::currentQueue() == session->delegateQueue();
                                  out->data = d;
                                  out->done = true;
                              })
        ->resume();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return out->done.load(); }, 10));
    EXPECT_TRUE(onQueue);
    EXPECT_EQ(out->data->size(), 60u);
    // The metrics event still reaches the delegate of a handler task. It is awaited separately,
    // since the check does not depend on its timing against the handler.
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return recorder->count("metrics") == 1; }, 5));
    // For a handler task the body, response and completion go to the handler only. The delegate
    // sees none of those events.
    EXPECT_EQ(recorder->count("data"), 0u);
    EXPECT_EQ(recorder->count("response"), 0u);
    EXPECT_EQ(recorder->count("complete"), 0u);
}

TEST_F(SessionTest, RedirectsAreFollowedChangedOrRefused) {
    {
        SCOPED_TRACE("followed without a delegate");
        auto out = fetch(NSURLSession::sessionWithConfiguration(config()), request("/redirect"));
        EXPECT_EQ(text(out->data), std::string(60, 'x'));
        // The response describes the last hop, so its URL is /text, not the /redirect that was
        // requested.
        EXPECT_EQ(out->response->URL()->absoluteString(), server.url("/text"));
    }
    {
        SCOPED_TRACE("changed by the delegate");
        auto recorder = std::make_shared<URLSessionRecorder>();
        // The delegate checks the proposed next request for /text and returns its own request for
        // /echo, which the task loads in its place.
        recorder->onRedirect = [&](const NSHTTPURLResponsePtr& r, const NSURLRequestPtr& next) -> NSURLRequestPtr {
            EXPECT_EQ(r->statusCode(), 302);
            EXPECT_EQ(next->URL()->absoluteString(), server.url("/text"));
            return NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("/echo")));
        };
        auto session = delegateSession(recorder);
        auto task = session->dataTaskWithRequest(request("/redirect"));
        task->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        EXPECT_EQ(recorder->bodyText(), "GET:");
        // currentRequest follows the delegate's replacement, while originalRequest keeps the URL
        // the task was created with.
        EXPECT_EQ(task->currentRequest()->URL()->absoluteString(), server.url("/echo"));
        EXPECT_EQ(task->originalRequest()->URL()->absoluteString(), server.url("/redirect"));
        // One transaction per hop: the 302 from /redirect and the answer from /echo.
        EXPECT_EQ(recorder->metrics->transactionMetrics.size(), 2u);
        EXPECT_EQ(recorder->metrics->redirectCount, 1);
    }
    {
        SCOPED_TRACE("refused by the delegate");
        auto recorder = std::make_shared<URLSessionRecorder>();
        // Returning no request refuses the redirect. The 302 itself becomes the task's response,
        // with no error and exactly one response event.
        recorder->onRedirect = [](const NSHTTPURLResponsePtr&, const NSURLRequestPtr&) { return nullptr; };
        auto session = delegateSession(recorder);
        session->dataTaskWithRequest(request("/redirect"))->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        EXPECT_EQ(recorder->error, nullptr);
        EXPECT_EQ(std::dynamic_pointer_cast<NSHTTPURLResponse>(recorder->response)->statusCode(), 302);
        EXPECT_EQ(recorder->count("response"), 1u);
    }
}

// The first request's URL and fields are made before the load reaches the loading thread;
// a request that replaces it on the way (here the delegate's answer to a redirect) goes out
// with its own, never with the first one's.
TEST_F(SessionTest, ARedirectRequestGoesOutWithItsOwnURLAndFields) {
    struct Case {
        const char* what;
        const char* firstField;  // X-Test of the first request; nullptr: none
        const char* nextField;   // X-Test of the delegate's request; nullptr: none
        // The X-Test value the server must report. The first request's field never reaches the
        // delegate's request, so a case that sets it only on the first request expects "".
        const char* echoed;
    } cases[] = {
        {"both set, different values", "first", "next", "next"},
        {"set on the first request only", "first", nullptr, ""},
        {"set on the delegate's request only", nullptr, "next", "next"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto recorder = std::make_shared<URLSessionRecorder>();
        // The lambda captures c by reference. That is valid because the loop body waits for
        // completion before c changes.
        recorder->onRedirect = [&](const NSHTTPURLResponsePtr&, const NSURLRequestPtr&) -> NSURLRequestPtr {
            auto next = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server.url("/echo")));
            if (c.nextField) next->setValue(std::string(c.nextField), "X-Test");
            return next;
        };
        auto session = delegateSession(recorder);
        auto first = request("/redirect");
        if (c.firstField) first->setValue(std::string(c.firstField), "X-Test");
        session->dataTaskWithRequest(first)->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        EXPECT_EQ(recorder->error, nullptr);
        EXPECT_EQ(recorder->bodyText(), "GET:");
        auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(recorder->response);
        ASSERT_NE(http, nullptr);
        EXPECT_EQ(http->URL()->absoluteString(), server.url("/echo"));
        EXPECT_EQ(http->valueForHTTPHeaderField("X-Echo"), std::string(c.echoed));
        session->invalidateAndCancel();
    }
}

// A redirect to another origin (here another port) does not carry the caller's credentials or
// cookies there; one within the origin does, and other fields go along either way.
TEST_F(SessionTest, ARedirectToAnotherOriginLeavesTheCredentialsBehind) {
    // A second server on another port. Same host with a different port makes a different origin
    // for the /away case.
    LoopbackServer other;
    other.routes().Get("/fields", listFields);
    other.routes().Get("/here", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/fields", 302); });
    const std::string away = server.url("/fields");
    // The target URL is captured by value, because the route runs on server threads after this
    // statement ends.
    other.routes().Get("/away", [away](const httplib::Request&, httplib::Response& res) { res.set_redirect(away, 302); });
    other.start();
    const struct {
        const char* path;
        bool credentialsKept;
    } cases[] = {{"/here", true}, {"/away", false}};
    auto session = NSURLSession::sessionWithConfiguration(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto req = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(other.url(c.path)));
        req->setValue(std::string("Bearer secret"), "Authorization");
        req->setValue(std::string("session=secret"), "Cookie");
        req->setValue(std::string("kept"), "X-Plain");
        auto out = fetch(session, req);
        ASSERT_FALSE(out->error) << out->error->description();
        const std::string body = text(out->data);
        EXPECT_NE(body.find("x-plain=kept\n"), std::string::npos) << body;
        // Compares presence with the expectation, so the check fails both when credentials leak
        // across origins and when they go missing within one.
        EXPECT_EQ(body.find("authorization=Bearer secret\n") != std::string::npos, c.credentialsKept) << body;
        EXPECT_EQ(body.find("cookie=session=secret\n") != std::string::npos, c.credentialsKept) << body;
    }
    session->invalidateAndCancel();
}

TEST_F(SessionTest, SeeOtherTurnsAPostIntoAGet) {
    auto req = request("/see-other");
    req->setHTTPMethod("POST");
    req->setHTTPBody(bytes("payload"));
    auto out = fetch(NSURLSession::sessionWithConfiguration(config()), req);
    // The follow-up reaches /echo as "GET:": the method became GET and the "payload" body was
    // dropped.
    EXPECT_EQ(text(out->data), "GET:");
}

// A server, or a delegate, may name any URL as the next request: only a web URL with a host is
// loaded. Another scheme would have the transport read a local file, or speak another protocol,
// and hand what it got back as the answer.
TEST_F(SessionTest, ARedirectToAnythingButAWebURLIsNotLoaded) {
    // The process id in the name keeps concurrently running test processes from sharing the file.
    std::string secret = ::testing::TempDir() + "redirect-target-" + std::to_string(getpid()) + ".txt";
    {
        // The stream closes at the end of this block, so the text is on disk before any load could
        // read it.
        std::ofstream out(secret);
        out << "local secret";
    }
    struct Case {
        std::string to;
        int64_t code;
    };
    // The cases are a file URL, the same with the scheme in upper case, an ftp URL at the fixture
    // server's port, and an http URL with no host. The first three fail as unsupported and the
    // last as a bad URL.
    const Case cases[] = {
        {"file://" + secret, NSURLErrorUnsupportedURL},
        {"FILE://" + secret, NSURLErrorUnsupportedURL},
        {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/", NSURLErrorUnsupportedURL},
        {"http:///text", NSURLErrorBadURL},
    };
    auto session = NSURLSession::sessionWithConfiguration(config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        {
            SCOPED_TRACE("named by the server");
            // The whole target URL is percent-encoded, so it survives as the single "to" value and
            // the route redirects to exactly that text.
            auto out = fetch(session, request("/redirect-to?to=" + urlQueryValue(c.to)));
            ASSERT_NE(out->error, nullptr) << text(out->data);
            EXPECT_EQ(out->error->code(), c.code);
            EXPECT_FALSE(out->data);
        }
        {
            SCOPED_TRACE("chosen by the delegate");
            auto recorder = std::make_shared<URLSessionRecorder>();
            // The delegate keeps the proposed request's other settings and changes only the URL,
            // through a mutable copy.
            recorder->onRedirect = [&](const NSHTTPURLResponsePtr&, const NSURLRequestPtr& next) {
                auto changed = next->mutableCopy();
                changed->setURL(NSURL::URLWithString(c.to));
                return NSURLRequestPtr(changed);
            };
            auto delegated = delegateSession(recorder);
            delegated->dataTaskWithRequest(request("/redirect"))->resume();
            ASSERT_TRUE(recorder->waitForCompletion());
            ASSERT_NE(recorder->error, nullptr) << recorder->bodyText();
            EXPECT_EQ(recorder->error->code(), c.code);
            // Whatever was delivered must not contain the file's text, which would show that the
            // target was read.
            EXPECT_EQ(recorder->bodyText().find("secret"), std::string::npos);
            // The per-case session is ended here, since a new one is created for every case.
            delegated->finishTasksAndInvalidate();
        }
    }
    std::remove(secret.c_str());
}

TEST_F(SessionTest, EndlessRedirectsEndWithTooManyRedirects) {
    auto out = fetch(NSURLSession::sessionWithConfiguration(config()), request("/loop"));
    ASSERT_NE(out->error, nullptr);
    // /loop never stops redirecting, so the task ends with NSURLErrorHTTPTooManyRedirects.
    EXPECT_EQ(out->error->code(), NSURLErrorHTTPTooManyRedirects);
}

TEST_F(SessionTest, ResponseDispositionCancelEndsTheTaskCancelled) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    // The delegate answers the response with the cancel disposition, so no body is delivered and
    // the task ends with NSURLErrorCancelled.
    recorder->onResponse = [](const NSURLResponsePtr&) { return NSURLSessionResponseCancel; };
    auto session = delegateSession(recorder);
    session->dataTaskWithRequest(request("/text"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_NE(recorder->error, nullptr);
    EXPECT_EQ(recorder->error->code(), NSURLErrorCancelled);
    EXPECT_EQ(recorder->count("data"), 0u);
}

TEST_F(SessionTest, ResponseDispositionBecomeDownloadHandsTheBodyToADownloadTask) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    // The delegate answers the response by turning the load into a download. The body then reaches
    // a new download task, and the delegate receives its file.
    recorder->onResponse = [](const NSURLResponsePtr&) { return NSURLSessionResponseBecomeDownload; };
    auto session = delegateSession(recorder);
    auto task = session->dataTaskWithRequest(request("/text"));
    task->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_EQ(recorder->error, nullptr);
    ASSERT_NE(recorder->becameDownload, nullptr);
    // The download task has its own identifier, different from the data task it came from.
    EXPECT_NE(recorder->becameDownload->taskIdentifier(), task->taskIdentifier());
    // The downloaded file holds the 60 'x' bytes of /text.
    EXPECT_EQ(recorder->downloadedFile, std::vector<uint8_t>(60, 'x'));
    auto events = recorder->events();
    auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
    EXPECT_LT(at("response"), at("becomeDownload"));
    EXPECT_LT(at("becomeDownload"), at("finishDownload"));
    EXPECT_EQ(recorder->count("complete"), 1u);  // only the download task completes
    // The data task also ends completed, even though only the download task's completion reaches
    // the delegate.
    EXPECT_EQ(task->state(), NSURLSessionTaskStateCompleted);
}

TEST_F(SessionTest, CancelIsDeliveredOnceWithTheCancelledError) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto session = delegateSession(recorder);
    auto task = session->dataTaskWithRequest(request("/hang"));
    task->resume();
    // The second cancel must have no effect of its own: one completion, with one cancelled error.
    task->cancel();
    task->cancel();
    // The loading thread may have ended the task already.
    const auto afterCancel = task->state();
    EXPECT_TRUE(afterCancel == NSURLSessionTaskStateCanceling || afterCancel == NSURLSessionTaskStateCompleted) << afterCancel;
    // Waiting for the completion before opening the gate shows that the cancel ended the task,
    // because the server had not yet answered.
    ASSERT_TRUE(recorder->waitForCompletion());
    // Releases the server's handler thread, which is still blocked at the gate.
    server.openGate();
    ASSERT_NE(recorder->error, nullptr);
    EXPECT_EQ(recorder->error->code(), NSURLErrorCancelled);
    EXPECT_EQ(recorder->error->domain(), NSURLErrorDomain);
    // The error's user info carries the failing URL as a string, exactly the URL requested.
    EXPECT_EQ(recorder->error->userInfo().at(Value(NSURLErrorFailingURLStringErrorKey)).stringValue(), server.url("/hang"));
    EXPECT_EQ(recorder->error->localizedDescription(), "cancelled");
    EXPECT_EQ(task->state(), NSURLSessionTaskStateCompleted);
    // Nothing more arrives.
    session->finishTasksAndInvalidate();
    // Invalidation delivers its "invalid" event only after the session's tasks have ended, so once
    // it has come, any second completion would already have been recorded.
    ASSERT_TRUE(recorder->waitFor("invalid"));
    EXPECT_EQ(recorder->count("complete"), 1u);
}

TEST_F(SessionTest, CancellingATaskNeverResumedStillCompletesIt) {
    auto session = NSURLSession::sessionWithConfiguration(config());
    auto out = std::make_shared<Outcome>();
    auto task = session->dataTaskWithRequest(request("/text"), [out](std::optional<std::vector<uint8_t>> d, NSURLResponsePtr, NSErrorPtr e) {
        out->data = d;
        out->error = e;
        out->calls++;
        out->done = true;
    });
    // The task is cancelled before it was ever resumed.
    task->cancel();
    // Nothing of it was on the loading thread: it completes at once, its handler still on the
    // delegate queue.
    EXPECT_EQ(task->state(), NSURLSessionTaskStateCompleted);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return out->done.load(); }, 5));
    // A task cancelled before it loaded has no data, not even an empty body.
    EXPECT_FALSE(out->data);
    EXPECT_EQ(out->error->code(), NSURLErrorCancelled);
    // A completed task stays completed: resume does not restart it.
    task->resume();  // a completed task stays completed
    EXPECT_EQ(task->state(), NSURLSessionTaskStateCompleted);
}

TEST_F(SessionTest, TransportFailuresMapToTheURLErrorCodes) {
    // A port that refuses: bound but not listening, and kept so while the cases run. (A port bound
    // once and released could be taken meanwhile by a server of another test running beside this
    // one.)
    const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(bound, 0);
    struct CloseOnExit {
        int fd;
        ~CloseOnExit() { ::close(fd); }
    } closeOnExit{bound};
    // Value-initialised, so sin_port is 0. bind then takes any free port, which getsockname reads
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Bound to the loopback address, the address the closed-port case connects to.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The port arrives in network byte order. ntohs makes it the number that goes into the URL.
    const int closedPort = ntohs(address.sin_port);
    struct Case {
        std::string url;
        int64_t code;
    };
    // The four cases are a bound port with no listener, a name under .invalid, an unsupported
    // scheme, and a connection that closes after 100 of 1000 announced bytes.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", NSURLErrorCannotConnectToHost},
        {"http://no-such-host.invalid/", NSURLErrorCannotFindHost},
        {"ftp://127.0.0.1/file", NSURLErrorUnsupportedURL},
        {server.url("/drop"), NSURLErrorNetworkConnectionLost},
    };
    auto session = NSURLSession::sessionWithConfiguration(config());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Each case waits up to 20 seconds, longer than fetch's default of 10.
        auto out = fetch(session, NSURLRequest::requestWithURL(NSURL::URLWithString(c.url)), 20);
        ASSERT_NE(out->error, nullptr);
        EXPECT_EQ(out->error->code(), c.code);
        EXPECT_FALSE(out->data);
        // Every failure names the requested URL exactly in its user info, whatever stage the
        // failure came from.
        EXPECT_EQ(out->error->userInfo().at(Value(NSURLErrorFailingURLStringErrorKey)).stringValue(), c.url);
    }
}

TEST_F(SessionTest, AServerThatNeverAnswersTimesOutWithinTheRequestTimeout) {
    auto c = config();
    // Half a second for the request. /hang answers only after the gate opens, which happens after
    // the time is measured.
    c->setTimeoutIntervalForRequest(0.5);
    auto session = NSURLSession::sessionWithConfiguration(c);
    auto start = std::chrono::steady_clock::now();
    auto out = fetch(session, request("/hang"), 10);
    // The elapsed time covers the whole fetch, from creating the task to seeing the handler's
    // result.
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server.openGate();
    ASSERT_NE(out->error, nullptr);
    EXPECT_EQ(out->error->code(), NSURLErrorTimedOut);
    // The lower bound of 0.45 allows a little timer slack. The upper bound of 3 seconds shows the
    // 0.5-second limit ended the load, not fetch's 10-second wait.
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 3.0);
}

// A time-out that is no positive number, on either side, leaves the other one in force; an
// infinite one is no limit.
TEST_F(SessionTest, ATimeoutThatIsNoPositiveNumberLeavesTheOtherInForce) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        double configured, requested;
    } cases[] = {
        {"configured NaN", nan, 0.5},
        {"configured infinite", inf, 0.5},
        {"configured negative", -1, 0.5},
        {"requested NaN", 0.5, nan},
        {"requested infinite", 0.5, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto configuration = config();
        configuration->setTimeoutIntervalForRequest(c.configured);
        auto session = NSURLSession::sessionWithConfiguration(configuration);
        auto req = request("/hang");
        req->setTimeoutInterval(c.requested);
        auto out = fetch(session, req, 10);
        ASSERT_NE(out->error, nullptr);
        EXPECT_EQ(out->error->code(), NSURLErrorTimedOut);
        session->invalidateAndCancel();
    }
    // The gate stays closed during the loop so every /hang load can only end by timing out. It is
    // opened here, before the final load.
    server.openGate();
    auto configuration = config();
    // An infinite configured time-out, with the request's own default, must not stop an ordinary
    // load from finishing.
    configuration->setTimeoutIntervalForRequest(inf);
    auto out = fetch(NSURLSession::sessionWithConfiguration(configuration), request("/text"));
    EXPECT_EQ(out->error, nullptr);
    EXPECT_EQ(text(out->data), std::string(60, 'x'));
}

TEST_F(SessionTest, CacheAnswersFreshResponsesAndHonoursThePolicies) {
    auto session = NSURLSession::sessionWithConfiguration(config());
    // The first load reaches the server ("hit 1"). The second is answered from the cache, since
    // max-age=60 keeps the answer fresh.
    EXPECT_EQ(text(fetch(session, request("/cacheable"))->data), "hit 1");
    EXPECT_EQ(text(fetch(session, request("/cacheable"))->data), "hit 1");  // max-age: from the cache
    auto reload = request("/cacheable");
    reload->setCachePolicy(NSURLRequestReloadIgnoringLocalCacheData);
    // Reloading ignores the cache, so the server answers "hit 2". The next default load then shows
    // that the reload's answer replaced the stored one.
    EXPECT_EQ(text(fetch(session, reload)->data), "hit 2");
    EXPECT_EQ(text(fetch(session, request("/cacheable"))->data), "hit 2");  // the reload was stored

    // no-store answers are never stored. Two plain loads give hits 3 and 4, and
    // ReturnCacheDataElseLoad finds nothing cached and loads hit 5.
    EXPECT_EQ(text(fetch(session, request("/no-store"))->data), "hit 3");
    EXPECT_EQ(text(fetch(session, request("/no-store"))->data), "hit 4");
    auto elseLoad = request("/no-store");
    elseLoad->setCachePolicy(NSURLRequestReturnCacheDataElseLoad);
    EXPECT_EQ(text(fetch(session, elseLoad)->data), "hit 5");

    // Cached text without freshness is still used when the request asks for cached data.
    auto dontLoad = request("/text");
    dontLoad->setCachePolicy(NSURLRequestReturnCacheDataDontLoad);
    // Nothing is stored for /text yet. The don't-load policy fails with
    // NSURLErrorResourceUnavailable instead of going to the network.
    auto missing = fetch(session, dontLoad);
    ASSERT_NE(missing->error, nullptr);
    EXPECT_EQ(missing->error->code(), NSURLErrorResourceUnavailable);
    // An ordinary load of /text stores its answer even though it carries no Cache-Control.
    fetch(session, request("/text"));
    // The same request object is reused. The don't-load policy now returns the stored 60-byte
    // body.
    EXPECT_EQ(text(fetch(session, dontLoad)->data), std::string(60, 'x'));
}

// A stored answer is fresh for as many seconds as its max-age names in digits; any other
// spelling (a word, a hexadecimal number) makes it stale, never fresh for ever.
TEST_F(SessionTest, OnlyADecimalMaxAgeKeepsAnAnswerFresh) {
    struct Case {
        const char* cacheControl;
        bool reused;
    } cases[] = {
        {"max-age=60", true},
        {"public, MAX-AGE=60", true},
        {"max-age=inf", false},
        {"max-age=nan", false},
        {"max-age=infinity", false},
        {"max-age=0x3c", false},
        {"max-age=-60", false},
        {"max-age=", false},
    };
    auto session = NSURLSession::sessionWithConfiguration(config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cacheControl);
        // Each spelling gets its own URL, so the cache entry of one case cannot answer another.
        const std::string path = "/cache-control?value=" + urlQueryValue(c.cacheControl);
        const std::string first = text(fetch(session, request(path))->data);
        const std::string second = text(fetch(session, request(path))->data);
        // hits increases on every server answer, so equal bodies mean the second fetch came from
        // the cache and different ones mean it reached the server.
        EXPECT_EQ(first == second, c.reused) << first << " then " << second;
    }
}

TEST_F(SessionTest, WillCacheResponseMayDropTheEntry) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    // The proposed entry holds the first answer of this test, "hit 1". Returning nullptr tells the
    // session to store nothing.
    recorder->onWillCache = [](const NSCachedURLResponsePtr& proposed) {
        EXPECT_EQ(std::string(proposed->data().begin(), proposed->data().end()), "hit 1");
        return nullptr;
    };
    auto session = delegateSession(recorder);
    session->dataTaskWithRequest(request("/cacheable"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    auto events = recorder->events();
    auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
    // The cache decision comes after the body and before the completion.
    EXPECT_LT(at("data"), at("cache"));
    EXPECT_LT(at("cache"), at("complete"));
    // The cache has no entry for /cacheable, because the delegate dropped it.
    EXPECT_EQ(cache->cachedResponseForRequest(*request("/cacheable")), nullptr);
}

// A body that fits the test cache (a twentieth of 1 MB) and one that does not; both tasks
// below must deliver either whole.
struct BodyCase {
    const char* path;
    std::size_t length;
    bool cached;
};
// /cacheable answers "hit 1", 5 bytes, since each case below is the first /cacheable load of its
// test. The large route sends 100 * 1024 = 102400 bytes.
constexpr BodyCase kBodyCases[] = {{"/cacheable", 5, true}, {"/cacheable-large", 100 * 1024, false}};

// A completion handler gets the whole body whatever its size; the cache keeps it only when it
// fits (a twentieth of 1 MB here), and a copy too large for it leaves an older entry alone.
TEST_F(SessionTest, AHandlerTaskBodyIsCachedWhenItFitsAndDeliveredWholeEitherWay) {
    for (const BodyCase& c : kBodyCases) {
        SCOPED_TRACE(c.path);
        auto session = NSURLSession::sessionWithConfiguration(config());
        auto req = request(c.path);
        // Identity coding keeps the delivered size equal to the server's body length, which the
        // size check compares with length.
        req->setValue(std::string("identity"), "Accept-Encoding");
        req->setCachePolicy(NSURLRequestReloadIgnoringLocalCacheData);  // loaded, then stored
        // What the cache held for the request before: kept unless the new response replaces it.
        auto older = std::make_shared<NSCachedURLResponse>(
            NSHTTPURLResponse::create(req->URL(), 200, std::nullopt, {{"Cache-Control", "max-age=60"}}), bytes("older"));
        cache->storeCachedResponse(older, *req);
        auto out = fetch(session, req);
        ASSERT_EQ(out->error, nullptr);
        ASSERT_TRUE(out->data);
        EXPECT_EQ(out->data->size(), c.length);
        // The store runs on the delegate queue ahead of the completion, so it is done by now.
        auto cached = cache->cachedResponseForRequest(*req);
        ASSERT_NE(cached, nullptr);
        // A body that fits replaces "older" with exactly the bytes delivered. A body that does not
        // fit leaves "older" in place.
        EXPECT_EQ(cached->data(), c.cached ? *out->data : bytes("older"));
        // The case's entry is removed, so the cache holds nothing from it when the next case runs.
        cache->removeCachedResponseForRequest(*req);
        session->invalidateAndCancel();
    }
}

// A delegate without a completion handler gets the body in pieces; the cache keeps a response
// whose body fits its capacity (a twentieth of 1 MB here), and one too large is not kept
// while its delegate still gets every byte.
TEST_F(SessionTest, ADelegateTaskBodyIsCachedWhenItFitsAndDeliveredWholeEitherWay) {
    for (const BodyCase& c : kBodyCases) {
        SCOPED_TRACE(c.path);
        auto recorder = std::make_shared<URLSessionRecorder>();
        // The delegate is marked as not answering the will-cache event, so the session decides on
        // its own whether to store the response.
        recorder->unanswered = {NSURLSessionSelector::dataTaskWillCacheResponse};
        auto session = delegateSession(recorder);
        auto req = request(c.path);
        req->setValue(std::string("identity"), "Accept-Encoding");  // the announced length is the body's
        session->dataTaskWithRequest(req)->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        EXPECT_EQ(recorder->body().size(), c.length);
        auto cached = cache->cachedResponseForRequest(*req);
        // Only a body that fits is stored. When one is, its bytes must match those delivered to
        // the delegate.
        EXPECT_EQ(cached != nullptr, c.cached);
        if (cached) {
            EXPECT_EQ(cached->data(), recorder->body());
        }
    }
}

TEST_F(SessionTest, MetricsHaveOrderedPhasesAndReuseTheConnection) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto session = delegateSession(recorder);
    session->dataTaskWithRequest(request("/text"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    auto metrics = recorder->metrics;
    ASSERT_NE(metrics, nullptr);
    ASSERT_EQ(metrics->transactionMetrics.size(), 1u);
    auto& t = *metrics->transactionMetrics[0];
    EXPECT_EQ(t.networkProtocolName, "http/1.1");
    EXPECT_FALSE(t.isReusedConnection);
    EXPECT_EQ(t.resourceFetchType, NSURLSessionTaskMetricsResourceFetchTypeNetworkLoad);
    // The nine timestamps in the order a fresh network load passes through them, from fetch start
    // to response end.
    std::vector<std::optional<NSDate>> phases = {t.fetchStartDate,   t.domainLookupStartDate, t.domainLookupEndDate,
                                                 t.connectStartDate, t.connectEndDate,        t.requestStartDate,
                                                 t.requestEndDate,   t.responseStartDate,     t.responseEndDate};
    // Every phase must be set, and each must be no earlier than the one before it.
    for (size_t i = 0; i < phases.size(); ++i) {
        ASSERT_TRUE(phases[i].has_value()) << "phase " << i;
        if (i > 0) {
            EXPECT_LE(phases[i - 1]->timeIntervalSinceReferenceDate(), phases[i]->timeIntervalSinceReferenceDate()) << i;
        }
    }
    // The load is plain http, so there is no secure-connection phase.
    EXPECT_FALSE(t.secureConnectionStartDate);
    EXPECT_GT(t.countOfResponseBodyBytesReceived, 0);  // on the wire, possibly compressed
    EXPECT_GT(t.countOfResponseHeaderBytesReceived, 0);
    EXPECT_EQ(t.remoteAddress, "127.0.0.1");
    EXPECT_EQ(t.remotePort, server.port());

    // Resets the recorder's completion count, so the next waitForCompletion waits for the second
    // task instead of returning on the first task's count.
    recorder->completions_ = 0;
    session->dataTaskWithRequest(request("/text"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    auto& second = *recorder->metrics->transactionMetrics[0];
    // The second load reuses the kept connection, so it reports reuse and has no connect phase.
    EXPECT_TRUE(second.isReusedConnection);
    EXPECT_FALSE(second.connectStartDate);
}

// What each kind of transaction reports: an upload its body bytes and when they went out, an
// answer from the cache no network phase at all; every transaction lies within the task's interval.
TEST_F(SessionTest, MetricsOfAnUploadAndOfACacheHit) {
    struct Case {
        const char* what;
        // A factory, so each task is created on the shared session only when its case runs.
        std::function<NSURLSessionTaskPtr(const NSURLSessionPtr&)> task;
        NSURLSessionTaskMetricsResourceFetchType fetchType;
        int64_t bodyBytesSent;
    };
    const Case cases[] = {
        {"an upload", [this](const NSURLSessionPtr& s) { return s->uploadTaskWithRequest(request("/echo"), bytes("hello")); },
         NSURLSessionTaskMetricsResourceFetchTypeNetworkLoad, 5},
        {"a fresh response from the cache", [this](const NSURLSessionPtr& s) { return s->dataTaskWithRequest(request("/cacheable")); },
         NSURLSessionTaskMetricsResourceFetchTypeLocalCache, 0},
    };
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto session = delegateSession(recorder);
    // The first /cacheable load stores a fresh answer, so the cache-hit case is answered locally.
    session->dataTaskWithRequest(request("/cacheable"))->resume();  // stored for the cache hit
    ASSERT_TRUE(recorder->waitForCompletion());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so each wait covers only that case's task.
        recorder->completions_ = 0;
        c.task(session)->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        auto metrics = recorder->metrics;
        ASSERT_NE(metrics, nullptr);
        ASSERT_EQ(metrics->transactionMetrics.size(), 1u);
        EXPECT_EQ(metrics->redirectCount, 0);
        const auto& t = *metrics->transactionMetrics[0];
        EXPECT_EQ(t.resourceFetchType, c.fetchType);
        // The upload sends "hello", 5 bytes. The cache hit sends nothing.
        EXPECT_EQ(t.countOfRequestBodyBytesSent, c.bodyBytesSent);
        ASSERT_TRUE(t.fetchStartDate && t.responseStartDate && t.responseEndDate);
        // Each transaction's fetch start and response end lie within the task's interval.
        const double start = metrics->taskInterval.startDate.timeIntervalSinceReferenceDate();
        EXPECT_LE(start, t.fetchStartDate->timeIntervalSinceReferenceDate());
        EXPECT_LE(t.responseEndDate->timeIntervalSinceReferenceDate(), metrics->taskInterval.endDate().timeIntervalSinceReferenceDate());
        if (c.fetchType == NSURLSessionTaskMetricsResourceFetchTypeLocalCache) {
            // A cache answer has no request, connect, protocol or address data. Its fetch start
            // and response end are the same instant.
            EXPECT_FALSE(t.requestStartDate || t.connectStartDate || t.networkProtocolName || t.remoteAddress);
            EXPECT_EQ(t.fetchStartDate->timeIntervalSinceReferenceDate(), t.responseEndDate->timeIntervalSinceReferenceDate());
        } else {
            ASSERT_TRUE(t.requestStartDate && t.requestEndDate);
            EXPECT_LE(t.requestStartDate->timeIntervalSinceReferenceDate(), t.requestEndDate->timeIntervalSinceReferenceDate());
            EXPECT_LE(t.requestEndDate->timeIntervalSinceReferenceDate(), t.responseStartDate->timeIntervalSinceReferenceDate());
            // A network load sent header bytes and came from a local loopback address and port.
            EXPECT_GT(t.countOfRequestHeaderBytesSent, 0);
            EXPECT_EQ(t.localAddress, "127.0.0.1");
            EXPECT_GT(t.localPort.value_or(0), 0);
        }
    }
}

TEST_F(SessionTest, GetTasksListsUnfinishedTasksByKind) {
    auto session = NSURLSession::sessionWithConfiguration(config());
    // Three tasks of three kinds, created but never resumed, so all of them are still unfinished
    // when listed.
    auto data = session->dataTaskWithRequest(request("/text"));
    auto upload = session->uploadTaskWithRequest(request("/echo"), bytes("x"));
    auto download = session->downloadTaskWithRequest(request("/text"));
    std::atomic<bool> done{false};
    size_t counts[3] = {};
    // The handler gets one list per kind, data, upload and download, and runs on another queue. It
    // writes the counts before setting done.
    session->getTasksWithCompletionHandler([&](auto d, auto u, auto w) {
        counts[0] = d.size();
        counts[1] = u.size();
        counts[2] = w.size();
        done = true;
    });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load(); }, 5));
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(counts[2], 1u);
    // Ends the session and its three tasks, which never ran.
    session->invalidateAndCancel();
}

TEST_F(SessionTest, InvalidationWaitsForTasksThenTellsTheDelegateAndRefusesNewTasks) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto session = delegateSession(recorder);
    session->dataTaskWithRequest(request("/text"))->resume();
    // Invalidation is requested while the task runs. The session lets the task finish before
    // telling the delegate.
    session->finishTasksAndInvalidate();
    ASSERT_TRUE(recorder->waitFor("invalid"));
    auto events = recorder->events();
    // The "invalid" event comes after everything else, the single completion included.
    EXPECT_EQ(events.back(), "invalid");
    EXPECT_EQ(recorder->count("complete"), 1u);
    // Once invalid, the session no longer holds the delegate.
    EXPECT_EQ(session->delegate(), nullptr);
    // An invalidated session refuses to create tasks by throwing NSException.
    EXPECT_THROW(session->dataTaskWithRequest(request("/text")), NSException);
}

// A header field whose name or value holds a line break or NUL is not sent: its text would
// otherwise end the field and put the caller's own lines on the wire.
TEST_F(SessionTest, HeaderFieldsWithLineBreaksAreNotSent) {
    auto session = NSURLSession::sessionWithConfiguration(config());
    auto req = request("/fields");
    req->setValue(std::string("kept"), "X-Plain");
    // The fields carry a CRLF, a bare LF or a NUL in their value, or a CRLF in their name. Each
    // would end the field early and add lines the caller wrote.
    req->setValue(std::string("a\r\nX-Injected: 1"), "X-Value-CRLF");
    req->setValue(std::string("a\nX-Injected: 2"), "X-Value-LF");
    // The explicit length keeps the characters after the embedded NUL, which a C-string
    // constructor would drop.
    req->setValue(std::string("a\0X-Injected: 3", 16), "X-Value-NUL");
    req->setValue(std::string("b"), "X-Name\r\nX-Injected");
    auto out = fetch(session, req);
    ASSERT_FALSE(out->error) << out->error->description();
    const std::string body = text(out->data);
    EXPECT_NE(body.find("x-plain=kept\n"), std::string::npos) << body;
    // No trace of the extra text reaches the server.
    EXPECT_EQ(body.find("x-injected"), std::string::npos) << body;
    // Each bad field is dropped entirely, not cut at the break, so even the field's own name never
    // appears.
    EXPECT_EQ(body.find("x-value"), std::string::npos) << body;
    session->invalidateAndCancel();
}

// The exit wait covers an invalidation until its last delivery ran on the delegate queue, not
// only until its tasks ended: the delegate is held until then.
TEST_F(SessionTest, ExitWaitLastsUntilTheLastDeliveryOfEveryInvalidationRan) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto queue = NSOperationQueue::create();
    // One operation at a time, so suspending the queue stops every delivery waiting on it.
    queue->setMaxConcurrentOperationCount(1);
    auto session = NSURLSession::sessionWithConfiguration(config(), recorder, queue);
    recorder->expectedQueue = queue;
    // A weak reference shows when the last strong holder of the delegate lets it go.
    std::weak_ptr<URLSessionRecorder> delegate = recorder;
    auto task = session->dataTaskWithRequest(request("/text"));
    task->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    // The queue is suspended before invalidating, so the invalidation's last delivery cannot run
    // yet.
    queue->setSuspended(true);
    session->finishTasksAndInvalidate();
    EXPECT_FALSE(nsurlsession_wait_for_invalidations_for_exit(50));  // its last delivery waits on the queue
    // Drops the test's own reference. Anything still keeping the delegate alive is held elsewhere.
    recorder.reset();
    EXPECT_FALSE(delegate.expired());
    queue->setSuspended(false);
    // Resuming the queue lets the delivery run. The wait then ends within its limit and reports
    // true.
    EXPECT_TRUE(nsurlsession_wait_for_invalidations_for_exit(10000));
    EXPECT_TRUE(delegate.expired());  // told it became invalid, then let go of
}

TEST_F(SessionTest, OptionalEventsAreOnlyCalledWhenTheDelegateAnswersThem) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    // The delegate does not answer the response or metrics events. onResponse, set to cancel, is
    // therefore never consulted.
    recorder->unanswered = {NSURLSessionSelector::dataTaskDidReceiveResponse, NSURLSessionSelector::taskDidFinishCollectingMetrics};
    recorder->onResponse = [](const NSURLResponsePtr&) { return NSURLSessionResponseCancel; };
    auto session = delegateSession(recorder);
    session->dataTaskWithRequest(request("/text"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_EQ(recorder->error, nullptr);  // allowed by default, not cancelled
    EXPECT_EQ(recorder->count("response"), 0u);
    EXPECT_EQ(recorder->count("metrics"), 0u);
    // The full 60-byte body arrives, since the response was allowed by default.
    EXPECT_EQ(recorder->bodyText(), std::string(60, 'x'));
}

TEST_F(SessionTest, SuspendedTaskHoldsItsLoadUntilResumed) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto session = delegateSession(recorder);
    // The server holds its answer until the gate opens, so the load cannot end before the
    // suspend however late the suspend comes.
    auto task = session->dataTaskWithRequest(request("/hang"));
    task->resume();
    // Suspended right after resume, while the server still holds its answer.
    task->suspend();
    // The task reports suspended even though its load had started.
    EXPECT_EQ(task->state(), NSURLSessionTaskStateSuspended);
    // The server answers while the task is suspended. The answer must still reach the delegate
    // once the task resumes.
    server.openGate();
    task->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_EQ(recorder->bodyText(), "late");
}

}  // namespace

// resume and suspend dispatch through the class's method table, so a hook exchanged in at
// class load sees every task of the process.
class TaskResumeHook : public NSObject {
    NS_CLASS(TaskResumeHook, NSObject)
};

TEST(SessionTaskMethods, ResumeRunsThroughAnExchangeableSlot) {
    // Static, so the lambda below can reach it without a capture.
    static std::atomic<int> hooked{0};
    ObjCClass& taskClass = NSURLSessionTask::classObject();
    // The hook counts the call and then invokes "test_resume". After the exchange that name holds
    // the original resume, so the hook forwards to the original.
    auto hook = makeInstanceImp<void()>([](NSObject& self) {
        hooked++;
        invokeMethod<void()>(self, "test_resume");
    });
    // Adds the hook under a new name on the task class. addMethod returns true only when the name
    // was not already there.
    ASSERT_TRUE(taskClass.addMethod("test_resume", hook, "v16@0:8"));
    // Swaps the implementations of resume and test_resume, so a call to resume runs the hook.
    ASSERT_TRUE(taskClass.exchangeInstanceMethods("resume", "test_resume"));
    // A second installation finds its method already there and changes nothing.
    EXPECT_FALSE(taskClass.addMethod("test_resume", hook, "v16@0:8"));

    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration());
    // Without a URL the load fails at once on the loading thread, so the task may already be
    // completed when resume returns: what shows the original resume ran is its completion.
    auto completed = std::make_shared<std::atomic<bool>>(false);
    auto task = session->dataTaskWithURL(nullptr, [completed](auto, auto, auto) { *completed = true; });  // subclasses inherit the slot
    task->resume();
    // The single resume call ran the hook exactly once.
    EXPECT_EQ(hooked.load(), 1);
    // The task left the suspended state, which shows the original resume ran behind the hook.
    EXPECT_NE(task->state(), NSURLSessionTaskStateSuspended);
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return completed->load(); }, 30));
    // Exchanging again restores the original resume for the rest of the process. test_resume stays
    // on the class, holding the hook.
    taskClass.exchangeInstanceMethods("resume", "test_resume");
    session->finishTasksAndInvalidate();
}

TEST(SessionFactories, SessionAndTaskFactoriesAreRegisteredMethods) {
    ObjCClass& cls = NSURLSession::classObject();
    // The session factory is a class method. The task factories below are instance methods.
    EXPECT_TRUE(cls.respondsToSelector("sessionWithConfiguration:delegate:delegateQueue:"));
    for (const char* selector : {"dataTaskWithRequest:", "dataTaskWithRequest:completionHandler:", "dataTaskWithURL:",
                                 "uploadTaskWithRequest:fromData:", "uploadTaskWithRequest:fromFile:",
                                 "uploadTaskWithStreamedRequest:", "downloadTaskWithRequest:", "downloadTaskWithResumeData:"})
        EXPECT_TRUE(cls.instancesRespondToSelector(selector)) << selector;
    EXPECT_NE(NSURLSession::sharedSession(), nullptr);
    // sharedSession returns the same session object on every call.
    EXPECT_EQ(NSURLSession::sharedSession(), NSURLSession::sharedSession());
}

TEST_F(SessionTest, NamesUnderTheInvalidDomainFailWithoutALookup) {
    // A lower-case name under .invalid, an upper-case name with a trailing dot, and the bare name
    // "invalid" with a port must all fail as names under the invalid domain.
    for (const char* url : {"http://collector.invalid/report", "https://A.B.INVALID./x", "http://invalid:8080/"}) {
        SCOPED_TRACE(url);
        auto recorder = std::make_shared<URLSessionRecorder>();
        auto session = delegateSession(recorder);
        session->dataTaskWithURL(NSURL::URLWithString(url))->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        ASSERT_NE(recorder->error, nullptr);
        // The error is NSURLErrorCannotFindHost, the same code a failed lookup gives.
        EXPECT_EQ(recorder->error->code(), NSURLErrorCannotFindHost);
        ASSERT_TRUE(recorder->metrics);
        EXPECT_TRUE(recorder->metrics->transactionMetrics.empty());  // nothing was looked up or sent
        session->finishTasksAndInvalidate();
    }
    // A redirect to such a name ends the same way.
    auto recorder = std::make_shared<URLSessionRecorder>();
    recorder->onRedirect = [](const NSHTTPURLResponsePtr&, const NSURLRequestPtr& next) {
        auto changed = next->mutableCopy();
        // The delegate redirects the load to a name under .invalid, which must end with the same
        // error as a direct request.
        changed->setURL(NSURL::URLWithString("http://elsewhere.invalid/text"));
        return NSURLRequestPtr(changed);
    };
    auto session = delegateSession(recorder);
    session->dataTaskWithRequest(request("/redirect"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_NE(recorder->error, nullptr);
    EXPECT_EQ(recorder->error->code(), NSURLErrorCannotFindHost);
    session->finishTasksAndInvalidate();
}

// A server whose requests wait until a whole round of them arrived (so each is on a connection
// of its own), noting the client port each came from: one port, one connection.
class KeptConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A high keep-alive limit, so the server does not close a connection after a few requests
        // and change the ports the test compares.
        server.routes().set_keep_alive_max_count(1000);
        // A thread per connection for as long as it lives: enough for one session's rounds while
        // the connections of the session before it are still being closed.
        server.routes().new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Under the mutex the handler records the client port, counts the arrival and wakes the
        // waiting handlers. It then waits, for at most 5 seconds, until the whole round has
        // arrived.
        server.routes().Get("/round", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(m);
            ports.insert(req.remote_port);
            ++arrived;
            changed.notify_all();
            // The wait releases the lock while waiting. The predicate is rechecked on each
            // wake-up, so a spurious wake-up does not end it early.
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= roundSize; });
            // A handler answers only after every request of the round arrived. Each request of a
            // round of N therefore has to be on a connection of its own, giving N distinct ports.
            res.set_content("ok", "text/plain");
        });
        server.start();
    }

    // `count` requests at once; answers the ports they came from.
    std::set<int> round(const NSURLSessionPtr& session, int count) {
        {
            // The round's state is reset under the lock before any request goes out, so no handler
            // can see an earlier round's counts.
            std::lock_guard lock(m);
            ports.clear();
            arrived = 0;
            roundSize = count;
        }
        // The counters are shared with the handlers, which may still run after round returns if
        // its wait times out.
        auto done = std::make_shared<std::atomic<int>>(0);
        auto failed = std::make_shared<std::atomic<int>>(0);
        auto url = NSURL::URLWithString(server.url("/round"));
        for (int i = 0; i < count; ++i)
            session->dataTaskWithURL(url, [done, failed](std::optional<std::vector<uint8_t>>, NSURLResponsePtr, NSErrorPtr error) {
                if (error) ++*failed;
                ++*done;
            })->resume();
        EXPECT_TRUE(spinMainRunLoopUntil([&] { return done->load() == count; }, 10));
        EXPECT_EQ(failed->load(), 0);
        // The lock is taken to copy the ports, since the handlers write them under the same mutex.
        std::lock_guard lock(m);
        return ports;
    }

    LoopbackServer server;
    // Guards ports, arrived and roundSize. changed is notified on each arrival.
    std::mutex m;
    std::condition_variable changed;
    std::set<int> ports;
    int arrived = 0;
    int roundSize = 0;
};

// Connections stay open for later requests while fewer transfers run: after a round on as many
// connections as a host may have and a few requests one at a time, the next full round goes
// out on the same connections (none was closed for want of running transfers).
TEST_F(KeptConnectionsTest, ConnectionsOutliveAQuietSpell) {
    // Rounds of 6 and of 8 requests, each on a new session whose connection limit per host equals
    // the round size.
    for (int perHost : {6, 8}) {
        SCOPED_TRACE(perHost);
        auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
        // No cache, so every request of every round reaches the server.
        configuration->setURLCache(nullptr);
        configuration->setHTTPMaximumConnectionsPerHost(perHost);
        auto session = NSURLSession::sessionWithConfiguration(configuration);
        std::set<int> first = round(session, perHost);
        // The first full round needs perHost connections, so it shows as that many distinct ports.
        EXPECT_EQ(first.size(), static_cast<size_t>(perHost));
        // Three rounds of one request each, during which fewer transfers run than connections are
        // open.
        for (int i = 0; i < 3; ++i) round(session, 1);
        std::set<int> later = round(session, perHost);
        // The later full round comes from the same ports as the first, so no connection was closed
        // during the quiet rounds.
        EXPECT_EQ(later, first);
        session->invalidateAndCancel();
    }
}
