// What the monitoring kit relies on, on loopback servers: a client shaped like the kit's
// (raw-data responses, two concurrent operations), streamed multipart uploads read back by
// an independent MIME parser, failures with their documented errors, and the verbs.

#include <gtest/gtest.h>

#include <networking/NKNetworkingNotifications.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_net/NSURLError.h>
#include <sdk_http/ZPKNKHTTPSessionManager.h>
#include <sdk_http/ZPKNKMultipartFormData.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "../../networking/tests/NKMultipartTestSupport.h"
#include "../../networking/tests/NKSessionTestSupport.h"

namespace {

// Filled by succeed() or fail() on the session's callback thread. done is atomic and is stored
// last, so once the test thread sees it set, the other fields are complete.
struct Outcome {
    std::atomic<bool> done{false};
    NSURLSessionDataTaskPtr task;
    Value object;
    NSErrorPtr error;
};

// The lambda holds a reference to out, so each test keeps its Outcome alive until done is set.
ZPKNKHTTPSessionManager::Success succeed(Outcome& out) {
    return [&out](const NSURLSessionDataTaskPtr& task, const Value& object) {
        out.task = task;
        out.object = object;
        out.done = true;
    };
}

// Mirrors succeed(); object stays null, which the bad-answer test checks.
ZPKNKHTTPSessionManager::Failure fail(Outcome& out) {
    return [&out](const NSURLSessionDataTaskPtr& task, const NSErrorPtr& error) {
        out.task = task;
        out.error = error;
        out.done = true;
    };
}

// Takes one request on loopback and keeps its head and body exactly as they arrived (the
// HTTP test server would take a multipart body apart before a handler sees it).
class RawUploadSink {
public:
    // Binding to port 0 on loopback lets the kernel pick a free port, and getsockname reads it
    // back. The serving thread starts only after port_ is known.
    RawUploadSink() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serveOne(); });
    }
    // The shutdown comes before the close so that an accept still waiting in the serving thread
    // returns; serveOne then exits and the join does not wait forever.
    ~RawUploadSink() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }
    // The value of a header of the request ("" when absent); call after the response came.
    std::string header(const std::string& name) const {
        // The head and the key are both lowercased, so header names match without regard to case.
        // Lowercasing keeps the length, so a position found in lower is also valid in head_. The
        // leading CRLF skips the request line and only matches a whole name: "Length:" never
        // matches inside "Content-Length:".
        std::string lower = head_, key = "\r\n" + name + ":";
        for (auto* text : {&lower, &key}) {
            for (char& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::size_t at = lower.find(key);
        if (at == std::string::npos) return "";
        // Spaces after the colon are skipped. The last header has no CRLF of its own in head_,
        // because head_ stops before the blank line; find then gives npos and substr takes the
        // rest.
        std::size_t start = head_.find_first_not_of(' ', at + key.size());
        return head_.substr(start, head_.find("\r\n", start) - start);
    }
    const std::string& body() const { return body_; }

private:
    // Serves exactly one connection; a second request to the same sink would find nobody
    // listening.
    void serveOne() {
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        std::string data;
        char buffer[65536];
        std::size_t headEnd = std::string::npos;
        std::size_t expected = 0;
        while (true) {
            // The head is cut out once, when the blank line first appears. A missing
            // Content-Length gives stoull("0") = 0, and "0" + "123" parses as 123.
            if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                head_ = data.substr(0, headEnd);
                expected = std::stoull("0" + header("Content-Length"));
            }
            // Stops when the bytes after the 4-byte separator reach the declared length. For
            // example, with headEnd 100 and Content-Length 50, data needs at least 154 bytes.
            if (headEnd != std::string::npos && data.size() - headEnd - 4 >= expected) break;
            ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            // If the peer closes or an error occurs, whatever has arrived is kept, so a short body
            // stays short for the comparison.
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
        if (headEnd != std::string::npos) body_ = data.substr(headEnd + 4);
        // A fixed 200 with a two-byte JSON body. Connection: close lets the client see the end of
        // the response without reusing the socket.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                                   "Connection: close\r\n\r\n{}";
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Written by the serving thread; read by the test only after its request has completed.
    std::string head_, body_;
};

// The kit's API client: made with init, raw bytes as response objects, and the delegate
// queue widened to two operations as the kit does. A task's events must still arrive one at
// a time and in order there: a "complete" that overtook a "data" would lose body bytes.
class KitClient : public ZPKNKHTTPSessionManager {
public:
    static std::shared_ptr<KitClient> client(int operations = 2) {
        auto c = makeStarted<KitClient>();
        // A raw HTTP serializer, so successful response objects arrive as Data, not parsed JSON.
        c->setResponseSerializer(ZPKNKHTTPResponseSerializer::serializer());
        c->operationQueue()->setMaxConcurrentOperationCount(operations);
        return c;
    }
};

class KitContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        // Echoes the decoded app parameter back as JSON, so the test can check how the query was
        // encoded.
        r.Get("/config", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("{\"q\":\"" + req.get_param_value("app") + "\"}", "application/json");
        });
        r.Get("/boom", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("server says no", "text/plain");
        });
        r.Get("/html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>no</html>", "text/html");
        });
        nktest::addBadAnswerRoutes(server);
        server.start();
    }
    void TearDown() override { server.openGate(); }

    nktest::Server server;
};

TEST_F(KitContractTest, KitShapedClientGetsAnAbsoluteURLAsRawBytes) {
    auto client = KitClient::client();
    // The client has no base URL, so every request below uses an absolute URL.
    EXPECT_FALSE(client->baseURL());
    // The kit's own width is accepted (a HEAD has no body to lose).
    auto wide = KitClient::client(2);
    std::atomic<bool> headDone{false};
    wide->HEAD(server.url("config"), Value(), [&](const NSURLSessionDataTaskPtr&) { headDone = true; }, nullptr);
    ASSERT_TRUE(nktest::waitFor([&] { return headDone.load(); }));
    wide->invalidateSessionCancelingTasks(true);
    Outcome out;
    // "a b" is encoded into the query string; the server's decoded echo must give back exactly "a
    // b".
    const std::string url = server.url("config") + "?" + ZPKNKQueryStringFromDictionary(Value::dict({{"app", "a b"}}));
    auto task = client->GET(url, Value(), succeed(out), fail(out));
    ASSERT_TRUE(task);
    ASSERT_TRUE(nktest::waitFor([&] { return out.done.load(); }));
    ASSERT_FALSE(out.error) << out.error->description();
    // The success block receives the same task object that GET returned.
    EXPECT_EQ(out.task, task);
    ASSERT_TRUE(out.object.isData());
    const auto& bytes = out.object.asData();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "{\"q\":\"a b\"}");
    client->invalidateSessionCancelingTasks(true);
}

TEST_F(KitContractTest, ServerErrorCarriesTheBodyBytes) {
    auto client = KitClient::client();
    Outcome out;
    // /boom answers 500 with a text body, which must end in the failure block.
    client->GET(server.url("boom"), Value(), succeed(out), fail(out));
    ASSERT_TRUE(nktest::waitFor([&] { return out.done.load(); }));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->domain(), NKURLResponseSerializationErrorDomain);
    EXPECT_EQ(out.error->code(), NSURLErrorBadServerResponse);
    // The server's body bytes travel in the error's userInfo under the failing-response-data key.
    Value body = Value(out.error->userInfo()).objectForKey(Value(NKNetworkingOperationFailingURLResponseDataErrorKey));
    ASSERT_TRUE(body.isData());
    EXPECT_EQ(std::string(body.asData().begin(), body.asData().end()), "server says no");

    // The completion of a plain data task gets both: the error and the bytes as object.
    std::atomic<bool> done{false};
    Value object;
    NSErrorPtr error;
    // A plain data task goes through the same serializer, and its single completion receives both
    // the error and the bytes.
    auto task = client->dataTaskWithRequest(NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("boom"))),
                                            nullptr, nullptr,
                                            [&](const NSURLResponsePtr&, const Value& o, const NSErrorPtr& e) {
                                                object = o;
                                                error = e;
                                                done = true;
                                            });
    task->resume();
    ASSERT_TRUE(nktest::waitFor([&] { return done.load(); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSURLErrorBadServerResponse);
    ASSERT_TRUE(object.isData());
    EXPECT_EQ(std::string(object.asData().begin(), object.asData().end()), "server says no");
    client->invalidateSessionCancelingTasks(true);
}

TEST_F(KitContractTest, StreamedMultipartUploadArrivesByteExact) {
    auto client = KitClient::client();
    RawUploadSink sink;
    std::string log;
    // Varied bytes from a fixed formula, so the body is not uniform and a misplaced or missing
    // byte shows up in the comparison.
    for (uint32_t i = 0; i < 50000; ++i) log += static_cast<char>((i * 2654435761u) >> 24);
    NSErrorPtr error;
    auto request = ZPKNKHTTPRequestSerializer::serializer()->multipartFormRequestWithMethod(
        "POST", sink.url(), Value(),
        [&](ZPKNKMultipartFormData& form) { form.appendPartWithFormData(Value::Data(log.begin(), log.end()), "file"); },
        &error);
    ASSERT_TRUE(request) << error->description();
    // What the stream yields, read from a copy of it.
    const std::string expected =
        nkmultipart::readAll(*nkmultipart::bodyStreamOf<ZPKNKMultipartBodyStream>(*request)->copy(), 1 << 16);

    std::atomic<bool> done{false};
    NSErrorPtr taskError;
    auto task = client->uploadTaskWithStreamedRequest(request, nullptr,
                                                      [&](const NSURLResponsePtr&, const Value&, const NSErrorPtr& e) {
                                                          taskError = e;
                                                          done = true;
                                                      });
    ASSERT_TRUE(task);
    task->resume();
    ASSERT_TRUE(nktest::waitFor([&] { return done.load(); }));
    ASSERT_FALSE(taskError) << taskError->description();
    // Compared with == rather than EXPECT_EQ, so a failure does not print 50 KB of body.
    EXPECT_TRUE(sink.body() == expected);
    EXPECT_EQ(sink.header("Content-Length"), std::to_string(expected.size()));

    // Everything above has already been checked; only the independent parse is skipped.
    if (!nkmultipart::pythonAvailable()) GTEST_SKIP() << "python3 is not available";
    nkmultipart::TempDir dir;
    // The parser gets the body exactly as received, plus the Content-Type that carries the
    // boundary.
    const std::string output =
        nkmultipart::runPython(nkmultipart::kMIMEParser, dir.write("body.bin", sink.body()), sink.header("Content-Type"));
    NSErrorPtr parseError;
    Value report = NSJSONSerialization::JSONObjectWithData(output, 0, &parseError);
    ASSERT_FALSE(parseError) << output;
    EXPECT_EQ(report.objectForKey("defects"), Value(0));
    const Value& parts = report.objectForKey("parts");
    ASSERT_EQ(parts.count(), 1u) << output;
    EXPECT_EQ(parts[0].objectForKey("name"), Value("file"));
    // The part's bytes are compared as hex against the original log, so any changed or missing
    // byte shows.
    EXPECT_TRUE(parts[0].objectForKey("hex") == Value(nkmultipart::hex(log)));
    client->invalidateSessionCancelingTasks(true);
}

TEST_F(KitContractTest, RedirectedMultipartUploadSendsItsWholeBodyAgain) {
    // 307 and 308 keep the method and the body: the second exchange needs the body again,
    // and the stream the first one read is spent. Bytes and files are read again; a caller's
    // stream cannot be, and the upload fails at once instead of sending a short body.
    enum class Body { Bytes, File, Stream };
    struct Case {
        const char* name;
        int status;
        Body body;
        bool sentAgain;
    };
    // Bytes and file parts can be read again; a caller's stream cannot, so only that case expects
    // a failure.
    const Case cases[] = {
        {"307, bytes", 307, Body::Bytes, true},
        {"308, bytes", 308, Body::Bytes, true},
        {"307, file", 307, Body::File, true},
        {"307, caller's stream", 307, Body::Stream, false},
    };
    std::string log;
    for (uint32_t i = 0; i < 20000; ++i) log += static_cast<char>((i * 2654435761u) >> 24);
    nkmultipart::TempDir dir;
    const std::string file = dir.write("upload.log", log);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawUploadSink sink;
        std::atomic<int> redirected{0};
        server.routes().Post("/moved", [&](const httplib::Request&, httplib::Response& res) {
            // Exactly one redirect is expected: the sink answers 200, so the client makes no
            // second hop.
            ++redirected;
            res.status = c.status;
            res.set_header("Location", sink.url());
        });
        auto client = KitClient::client();
        // Short of the request timeout: a body sent short would leave the sink waiting.
        client->requestSerializer()->setTimeoutInterval(5);
        Outcome out;
        auto task = client->POST(
            server.url("moved"), Value::dict({{"app", "k"}}),
            [&](ZPKNKMultipartFormData& form) {
                const Value::Data bytes(log.begin(), log.end());
                NSErrorPtr error;
                switch (c.body) {
                    case Body::Bytes: form.appendPartWithFormData(bytes, "file"); break;
                    case Body::File:
                        EXPECT_TRUE(form.appendPartWithFileURL(NSURL::fileURLWithPath(file), "file", &error));
                        break;
                    case Body::Stream:
                        form.appendPartWithInputStream(NSInputStream::inputStreamWithData(bytes), "file", "upload.log",
                                                       bytes.size(), "text/plain");
                        break;
                }
            },
            succeed(out), fail(out));
        ASSERT_TRUE(task);
        // Read from a copy, and only for the cases that are sent again, so the task's own stream
        // stays intact.
        const std::string expected =
            c.sentAgain ? nkmultipart::readAll(
                              *nkmultipart::bodyStreamOf<ZPKNKMultipartBodyStream>(*task->originalRequest())->copy(),
                              1 << 16)
                        : std::string();
        ASSERT_TRUE(nktest::waitFor([&] { return out.done.load(); }));
        EXPECT_EQ(redirected.load(), 1);
        if (c.sentAgain) {
            ASSERT_FALSE(out.error) << out.error->description();
            EXPECT_TRUE(sink.body() == expected) << sink.body().size() << " of " << expected.size() << " bytes";
            EXPECT_EQ(sink.header("Content-Length"), std::to_string(expected.size()));
        } else {
            ASSERT_TRUE(out.error);
            EXPECT_EQ(out.error->domain(), NSURLErrorDomain);
            // This is the error a task gets when taskNeedNewBodyStream hands back no stream.
            EXPECT_EQ(out.error->code(), NSURLErrorRequestBodyStreamExhausted) << out.error->description();
        }
        client->invalidateSessionCancelingTasks(true);
    }
}

TEST_F(KitContractTest, VerbsReportAsDocumented) {
    // With a base URL, relative paths such as "config" resolve against the test server.
    auto manager = ZPKNKHTTPSessionManager::managerWithBaseURL(NSURL::URLWithString(server.base()));
    // HEAD: success without a response object.
    std::atomic<bool> headDone{false};
    NSURLSessionDataTaskPtr headTask;
    auto head = manager->HEAD("config", Value(), [&](const NSURLSessionDataTaskPtr& t) {
        headTask = t;
        headDone = true;
    }, nullptr);
    ASSERT_TRUE(nktest::waitFor([&] { return headDone.load(); }));
    EXPECT_EQ(headTask, head);

    // A request that cannot be built: no task, the failure later with none.
    Outcome bad;
    // The URL cannot be parsed, so GET returns no task; the failure arrives only afterwards, with
    // a null task.
    auto none = manager->GET("http://[bad", Value(), succeed(bad), fail(bad));
    EXPECT_FALSE(none);
    EXPECT_FALSE(bad.done.load());
    ASSERT_TRUE(nktest::waitFor([&] { return bad.done.load(); }));
    EXPECT_FALSE(bad.task);
    EXPECT_TRUE(bad.error);

    // A multipart POST without parts keeps a plain form request.
    RawUploadSink sink;
    Outcome plain;
    // An empty body block adds no parts, so the request is sent as a plain form without a
    // multipart Content-Type.
    manager->POST(sink.url(), Value(), ZPKNKHTTPSessionManager::ConstructingBodyBlock(), succeed(plain), fail(plain));
    ASSERT_TRUE(nktest::waitFor([&] { return plain.done.load(); }));
    EXPECT_EQ(sink.header("Content-Type").find("multipart"), std::string::npos);
    EXPECT_TRUE(sink.body().empty());
    manager->invalidateSessionCancelingTasks(true);
}

TEST_F(KitContractTest, BadAnswersEndInTheirErrors) {
    auto manager = ZPKNKHTTPSessionManager::managerWithBaseURL(NSURL::URLWithString(server.base()));
    // The half-second timeout makes the "hang" case end in TimedOut well within waitFor's 15
    // seconds.
    manager->requestSerializer()->setTimeoutInterval(0.5);
    struct Case {
        const char* path;
        const char* domain;
        int64_t code;
    };
    const Case cases[] = {
        {"badjson", "NSCocoaErrorDomain", 3840},
        {"html", NKURLResponseSerializationErrorDomain, -1016},
        {"truncated", NSURLErrorDomain, NSURLErrorNetworkConnectionLost},
        {"hang", NSURLErrorDomain, NSURLErrorTimedOut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Outcome out;
        auto task = manager->GET(c.path, Value(), succeed(out), fail(out));
        ASSERT_TRUE(nktest::waitFor([&] { return out.done.load(); }, 15));
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.task, task);
        EXPECT_EQ(out.error->domain(), c.domain) << out.error->description();
        EXPECT_EQ(out.error->code(), c.code) << out.error->description();
        // No case gives a response object alongside the error.
        EXPECT_TRUE(out.object.isNull());
    }
    manager->invalidateSessionCancelingTasks(true);
}

}  // namespace
