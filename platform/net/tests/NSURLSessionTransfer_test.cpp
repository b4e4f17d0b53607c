#include <gtest/gtest.h>

#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_net/NSInputStream.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLSession.h>

#include "../../foundation/tests/TestTempFolder.h"
#include "../../foundation/tests/FileSizeLimit.h"
#include "LoopbackServer.h"
#include "URLSessionRecorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + 7) & 0xff);
    return b;
}

// A fresh folder for one test, removed with the object.
struct TempDir {
    TestTempFolder folder{"transfer"};
    const std::string path = folder.path();
};

// A body stream that gives `good` bytes and then fails, with an error of its own when it has
// one; or, without a failure, gives bytes without end and calls `onPassed` once past `good`.
class BreakingStream : public NSInputStream {
public:
    enum Then { FailWithError, FailSilently, GoOn };
    BreakingStream(std::size_t good, Then then) : good_(good), then_(then) {}

    std::function<void()> onPassed;

    void open() override { setStreamStatus(NSStreamStatusOpen); }
    bool hasBytesAvailable() const override { return true; }
    int64_t read(uint8_t* buffer, std::size_t maxLength) override {
        if (given_ >= good_) {
            if (then_ == FailWithError) setStreamError(NSError::errorWithDomain("BodySourceDomain", 42));
            if (then_ != GoOn) return -1;
            if (onPassed) std::exchange(onPassed, nullptr)();
        }
        std::size_t n = then_ == GoOn ? maxLength : std::min(maxLength, good_ - given_);
        std::fill(buffer, buffer + n, 'x');
        given_ += n;
        return static_cast<int64_t>(n);
    }

private:
    std::size_t good_;
    Then then_;
    std::size_t given_ = 0;
};

// A server whose first connection answers one request and then closes when the next request
// on it arrived, unanswered: a server ending a keep-alive connection just as the client reuses
// it. Requests on later connections are answered 200 with the length of their body.
class ClosingKeepAliveServer {
public:
    ClosingKeepAliveServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingKeepAliveServer() {
        ::shutdown(listener_, SHUT_RDWR);  // ends a waiting accept
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // The body of the last request answered on a later connection.
    Bytes answeredBody() {
        std::lock_guard lock(m_);
        return answeredBody_;
    }
    std::atomic<int> unanswered{0};

private:
    void serve() {
        for (int connection = 0;; ++connection) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            Bytes body;
            if (connection == 0) {
                if (readRequest(fd, body)) respond(fd, "ok");
                if (readRequest(fd, body)) ++unanswered;
            } else {
                while (readRequest(fd, body)) {
                    {
                        std::lock_guard lock(m_);
                        answeredBody_ = body;
                    }
                    respond(fd, std::to_string(body.size()));
                }
            }
            ::close(fd);
        }
    }
    // Reads up to and with `end`, lower-cased; false when the connection ended first.
    static bool readUntil(int fd, std::string_view end, std::string& text) {
        text.clear();
        char c;
        while (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
            if (::read(fd, &c, 1) != 1) return false;
            text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return true;
    }
    static bool readBytes(int fd, size_t length, Bytes& into) {
        size_t got = into.size();
        into.resize(got + length);
        while (length > 0) {
            ssize_t n = ::read(fd, into.data() + got, length);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
            length -= static_cast<size_t>(n);
        }
        return true;
    }
    // Reads one request with its body (Content-Length or chunked); false when the connection
    // ended first.
    static bool readRequest(int fd, Bytes& body) {
        std::string head;
        if (!readUntil(fd, "\r\n\r\n", head)) return false;
        body.clear();
        if (head.find("transfer-encoding: chunked") != std::string::npos) {
            for (std::string line;;) {
                if (!readUntil(fd, "\r\n", line)) return false;
                const size_t size = std::stoul(line, nullptr, 16);
                Bytes crlf;
                if (size == 0) return readUntil(fd, "\r\n", line);
                if (!readBytes(fd, size, body) || !readBytes(fd, 2, crlf)) return false;
            }
        }
        size_t length = 0;
        if (auto at = head.find("content-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 15));
        return readBytes(fd, length, body);
    }
    static void respond(int fd, const std::string& text) {
        std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
        (void)!::write(fd, response.data(), response.size());
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    Bytes answeredBody_;
};

// Where an upload that has to be sent again takes its body from; a stream is read once, so
// sending it again depends on what the delegate answers when asked for a new one.
enum ResentSource { FromData, FromFile, StreamRenewed, StreamNotRenewed, NoStreamDelegate };
struct ResentCase {
    const char* name;
    ResentSource source;
};
// The bodies every way of resending is tried with.
const ResentCase resentBodies[] = {
    {"data", FromData},
    {"file", FromFile},
    {"stream, the delegate gives a new one", StreamRenewed},
    {"stream, the delegate has none", StreamNotRenewed},
};

// A recorder whose delegate answers a request for a new stream as `source` says.
std::shared_ptr<URLSessionRecorder> recorderFor(ResentSource source, const Bytes& body) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    if (source == StreamRenewed) recorder->onNeedStream = [&body] { return NSInputStream::inputStreamWithData(body); };
    if (source == NoStreamDelegate) recorder->unanswered.insert("URLSession:task:needNewBodyStream:");
    return recorder;
}

// An upload of `body` from `source` (the file at `path` for FromFile); not resumed.
NSURLSessionUploadTaskPtr uploadFrom(const NSURLSessionPtr& s, const NSMutableURLRequestPtr& req, ResentSource source,
                                     const Bytes& body, const std::string& path) {
    if (source == FromData) return s->uploadTaskWithRequest(req, body);
    if (source == FromFile) return s->uploadTaskWithRequest(req, NSURL::fileURLWithPath(path));
    req->setHTTPBodyStream(NSInputStream::inputStreamWithData(body));
    return s->uploadTaskWithStreamedRequest(req);
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& r = server.routes();
        auto upload = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            received = Bytes(req.body.begin(), req.body.end());
            chunked = req.get_header_value("Transfer-Encoding") == "chunked";
            res.set_content(std::to_string(req.body.size()), "text/plain");
        };
        r.Post("/upload", upload);
        r.Put("/upload", upload);
        for (int status : {303, 307, 308}) {
            auto to = status == 303 ? "/seen" : "/upload";
            r.Post("/" + std::to_string(status), [this, status, to](const httplib::Request&, httplib::Response& res) {
                ++redirectsAnswered;
                res.status = status;
                res.set_header("Location", to);
            });
        }
        r.Get("/seen", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m);
            received = Bytes(req.body.begin(), req.body.end());
            getHadBody = req.has_header("Transfer-Encoding") || req.has_header("Content-Length");
            res.set_content("seen", "text/plain");
        });
        r.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::string(std::stoul(req.get_param_value("n")), 's'), "application/octet-stream");
        });
        r.Get("/file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(file.begin(), file.end()), "application/octet-stream");
        });
        // The first request stalls after 64 KB; a ranged one gets the rest (206).
        r.Get("/resumable", [this](const httplib::Request& req, httplib::Response& res) {
            res.set_header("ETag", "\"v1\"");
            if (req.has_header("Range")) {
                rangeAsked = req.get_header_value("Range");
                res.set_content(std::string(file.begin(), file.end()), "application/octet-stream");
                return;
            }
            res.set_content_provider(file.size(), "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write(reinterpret_cast<const char*>(file.data()), 64 * 1024);
                    return true;
                }
                server.waitAtGate(20);
                return false;
            });
        });
        server.start();
    }

    NSURLSessionPtr session(std::shared_ptr<URLSessionRecorder> recorder) {
        auto s = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration(), recorder, nullptr);
        if (recorder) recorder->expectedQueue = s->delegateQueue();
        return s;
    }
    NSMutableURLRequestPtr post(const std::string& path) {
        auto req = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server.url(path)));
        req->setHTTPMethod("POST");
        return req;
    }
    Bytes serverReceived() {
        std::lock_guard lock(m);
        return received;
    }
    // Writes `body` to a file in the test's folder and gives the file's path.
    std::string bodyFile(const Bytes& body) {
        std::string path = dir.path + "/body.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
        return path;
    }

    LoopbackServer server;
    std::mutex m;
    Bytes received;
    bool chunked = false;
    bool getHadBody = false;
    std::atomic<int> redirectsAnswered{0};
    Bytes file = pattern(300 * 1024);
    std::string rangeAsked;
    TempDir dir;
};

TEST_F(TransferTest, UploadsFromDataFileAndStreamArriveIntactWithSendProgress) {
    Bytes body = pattern(200 * 1024);
    std::string path = bodyFile(body);

    enum Source { FromData, FromFile, FromStream };
    for (Source source : {FromData, FromFile, FromStream}) {
        SCOPED_TRACE(source);
        auto recorder = std::make_shared<URLSessionRecorder>();
        auto s = session(recorder);
        NSURLSessionUploadTaskPtr task;
        if (source == FromData) task = s->uploadTaskWithRequest(post("/upload"), body);
        if (source == FromFile) task = s->uploadTaskWithRequest(post("/upload"), NSURL::fileURLWithPath(path));
        if (source == FromStream) {
            auto req = post("/upload");
            req->setHTTPBodyStream(NSInputStream::inputStreamWithData(body));
            task = s->uploadTaskWithStreamedRequest(req);
        }
        EXPECT_EQ(task->countOfBytesExpectedToSend(), source == FromStream ? -1 : static_cast<int64_t>(body.size()));
        task->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        ASSERT_EQ(recorder->error, nullptr) << recorder->error->description();
        EXPECT_EQ(serverReceived(), body);
        EXPECT_EQ(recorder->bodyText(), std::to_string(body.size()));
        ASSERT_FALSE(recorder->sentTotals.empty());
        EXPECT_EQ(recorder->sentTotals.back(), static_cast<int64_t>(body.size()));
        EXPECT_TRUE(std::is_sorted(recorder->sentTotals.begin(), recorder->sentTotals.end()));
        EXPECT_EQ(recorder->expectedToSend.back(), source == FromStream ? -1 : static_cast<int64_t>(body.size()));
        EXPECT_EQ(task->countOfBytesSent(), static_cast<int64_t>(body.size()));
        if (source == FromStream) {
            EXPECT_TRUE(chunked);
        }
    }
}

TEST_F(TransferTest, AStreamedUploadWithoutAStreamAsksTheDelegateForOne) {
    Bytes body = pattern(1000);
    auto recorder = std::make_shared<URLSessionRecorder>();
    recorder->onNeedStream = [&] { return NSInputStream::inputStreamWithData(body); };
    auto s = session(recorder);
    s->uploadTaskWithStreamedRequest(post("/upload"))->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_EQ(recorder->error, nullptr);
    EXPECT_EQ(recorder->count("needStream"), 1u);
    EXPECT_EQ(serverReceived(), body);
}

TEST_F(TransferTest, AStreamWithADeclaredLengthIsSentUnchunkedButReportedUnknown) {
    Bytes body = pattern(1024);
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto s = session(recorder);
    auto req = post("/upload");
    req->setValue("1024", "Content-Length");
    req->setHTTPBodyStream(NSInputStream::inputStreamWithData(body));
    s->uploadTaskWithStreamedRequest(req)->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_EQ(recorder->error, nullptr);
    EXPECT_EQ(serverReceived(), body);
    EXPECT_FALSE(chunked);
    ASSERT_FALSE(recorder->expectedToSend.empty());
    EXPECT_EQ(recorder->expectedToSend.back(), NSURLSessionTransferSizeUnknown);
}

// A body whose length is known goes out with that length, whatever Content-Length the request
// names: a smaller one would have the server take the rest of the body for a request of its
// own, a larger one would have it wait for bytes that never come. Without a body none is sent.
TEST_F(TransferTest, ABodyOfKnownLengthIsAnnouncedWithItsOwnLength) {
    const Bytes body = pattern(5000);
    const std::string path = bodyFile(body);
    enum Source { RequestData, TaskData, TaskFile };
    struct Case {
        const char* what;
        Source source;
        const char* named;
    } cases[] = {
        {"request body, named shorter", RequestData, "5"},
        {"request body, named longer", RequestData, "9000"},
        {"task data, named shorter", TaskData, "100"},
        {"task file, named longer", TaskFile, "6000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto recorder = std::make_shared<URLSessionRecorder>();
        auto s = session(recorder);
        auto req = post("/upload");
        req->setValue(std::string(c.named), "content-length");
        req->setTimeoutInterval(5);
        NSURLSessionTaskPtr task;
        if (c.source == RequestData) {
            req->setHTTPBody(body);
            task = s->dataTaskWithRequest(req);
        }
        if (c.source == TaskData) task = s->uploadTaskWithRequest(req, body);
        if (c.source == TaskFile) task = s->uploadTaskWithRequest(req, NSURL::fileURLWithPath(path));
        task->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        ASSERT_EQ(recorder->error, nullptr) << recorder->error->description();
        EXPECT_EQ(recorder->bodyText(), std::to_string(body.size()));
        EXPECT_EQ(serverReceived(), body);
        s->finishTasksAndInvalidate();
    }
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto s = session(recorder);
    auto get = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(server.url("/seen")));
    get->setValue(std::string("5"), "Content-Length");
    get->setTimeoutInterval(5);
    s->dataTaskWithRequest(get)->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_EQ(recorder->error, nullptr) << recorder->error->description();
    EXPECT_EQ(recorder->bodyText(), "seen");
    EXPECT_FALSE(getHadBody);
    s->finishTasksAndInvalidate();
}

// A stream's Content-Length is used only when it is a length in digits: with anything else the
// stream goes chunked, and the field is not sent beside that framing.
TEST_F(TransferTest, AStreamWithALengthThatIsNoNumberGoesChunked) {
    Bytes body = pattern(1024);
    for (const char* named : {"-5", "12abc", "abc", "0x400", ""}) {
        SCOPED_TRACE(named);
        auto recorder = std::make_shared<URLSessionRecorder>();
        auto s = session(recorder);
        auto req = post("/upload");
        req->setValue(std::string(named), "Content-Length");
        req->setHTTPBodyStream(NSInputStream::inputStreamWithData(body));
        s->uploadTaskWithStreamedRequest(req)->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        ASSERT_EQ(recorder->error, nullptr) << recorder->error->description();
        EXPECT_EQ(recorder->bodyText(), "1024");
        EXPECT_EQ(serverReceived(), body);
        EXPECT_TRUE(chunked);
        s->finishTasksAndInvalidate();
    }
}

// A body that cannot be read ends the upload with the stream's error, or with the URL error
// for an unreadable body; only a cancel of the task reports a cancel.
TEST_F(TransferTest, AFailingBodyStreamReportsItsFailureNotACancel) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<NSInputStream>()> make;
        std::string domain;
        int64_t code;
        const char* length = nullptr;  // the request's Content-Length, if it names one
    };
    const std::string missing = dir.path + "/missing";
    const Case cases[] = {
        {"file stream that cannot open", [&] { return NSInputStream::inputStreamWithFileAtPath(missing); }, "", 0},
        {"fails with its error after 64 KB", [] { return std::make_shared<BreakingStream>(64 * 1024, BreakingStream::FailWithError); },
         "BodySourceDomain", 42},
        {"fails silently at once", [] { return std::make_shared<BreakingStream>(0, BreakingStream::FailSilently); },
         NSURLErrorDomain, NSURLErrorRequestBodyStreamExhausted},
        {"fails silently after 64 KB", [] { return std::make_shared<BreakingStream>(64 * 1024, BreakingStream::FailSilently); },
         NSURLErrorDomain, NSURLErrorRequestBodyStreamExhausted},
        {"cancelled while sending", [] { return std::make_shared<BreakingStream>(64 * 1024, BreakingStream::GoOn); },
         NSURLErrorDomain, NSURLErrorCancelled},
        {"ends short of the length its request names", [] { return NSInputStream::inputStreamWithData(pattern(1000)); },
         NSURLErrorDomain, NSURLErrorRequestBodyStreamExhausted, "2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<URLSessionRecorder>();
        auto s = session(recorder);
        auto stream = c.make();
        auto req = post("/upload");
        req->setHTTPBodyStream(stream);
        if (c.length) req->setValue(std::string(c.length), "Content-Length");
        req->setTimeoutInterval(5);  // a body waited for in vain ends as a time-out, not as itself
        auto task = s->uploadTaskWithStreamedRequest(req);
        // (Weakly: the task's request holds the stream.)
        if (auto breaking = std::dynamic_pointer_cast<BreakingStream>(stream))
            breaking->onPassed = [weak = std::weak_ptr<NSURLSessionTask>(task)] {
                if (auto task = weak.lock()) task->cancel();
            };
        task->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        ASSERT_NE(recorder->error, nullptr);
        if (c.domain.empty()) {
            // The stream's own error, as the stream reports it.
            ASSERT_NE(stream->streamError(), nullptr);
            EXPECT_EQ(recorder->error->domain(), stream->streamError()->domain());
            EXPECT_EQ(recorder->error->code(), stream->streamError()->code());
        } else {
            EXPECT_EQ(recorder->error->domain(), c.domain);
            EXPECT_EQ(recorder->error->code(), c.code);
        }
        EXPECT_EQ(task->error(), recorder->error);
    }
}

// A 307 or 308 sends the body again. Data and files are sent whole; a stream is read once, so
// the delegate is asked for a new one, and without one the task fails instead of sending a
// body that is not the original.
TEST_F(TransferTest, ARedirectKeepingTheMethodSendsTheWholeBodyAgain) {
    Bytes body = pattern(100 * 1024);
    std::string path = bodyFile(body);
    std::vector<ResentCase> cases(std::begin(resentBodies), std::end(resentBodies));
    cases.push_back({"stream, no delegate to ask", NoStreamDelegate});
    for (int status : {307, 308}) {
        for (const ResentCase& c : cases) {
            SCOPED_TRACE(std::to_string(status) + " " + c.name);
            {
                std::lock_guard lock(m);
                received.clear();
            }
            redirectsAnswered = 0;
            auto recorder = recorderFor(c.source, body);
            auto s = session(recorder);
            auto task = uploadFrom(s, post("/" + std::to_string(status)), c.source, body, path);
            task->resume();
            ASSERT_TRUE(recorder->waitForCompletion());
            EXPECT_EQ(redirectsAnswered.load(), 1);
            EXPECT_EQ(recorder->count("needStream"), c.source == StreamRenewed || c.source == StreamNotRenewed ? 1u : 0u);
            if (c.source == StreamNotRenewed || c.source == NoStreamDelegate) {
                ASSERT_NE(recorder->error, nullptr);
                EXPECT_EQ(recorder->error->code(), NSURLErrorRequestBodyStreamExhausted);
                EXPECT_TRUE(serverReceived().empty());
                continue;
            }
            ASSERT_EQ(recorder->error, nullptr) << recorder->error->description();
            EXPECT_EQ(serverReceived(), body);
            EXPECT_EQ(recorder->bodyText(), std::to_string(body.size()));
            EXPECT_EQ(task->currentRequest()->URL()->path(), "/upload");
        }
    }
}

// A 303 turns a streamed POST into a GET: the stream is not sent with it.
TEST_F(TransferTest, ASeeOtherAfterAStreamedUploadFetchesWithoutABody) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto s = session(recorder);
    auto req = post("/303");
    req->setHTTPBodyStream(NSInputStream::inputStreamWithData(pattern(1000)));
    s->uploadTaskWithStreamedRequest(req)->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    ASSERT_EQ(recorder->error, nullptr) << recorder->error->description();
    EXPECT_EQ(recorder->bodyText(), "seen");
    EXPECT_FALSE(getHadBody);
    EXPECT_TRUE(serverReceived().empty());
    EXPECT_EQ(recorder->count("needStream"), 0u);
}

// A reused connection the server closed under the request, before any answer: the request
// goes again on a new connection with its whole body. A stream cannot go back: the delegate
// is asked for a new one, and without one the task fails.
TEST_F(TransferTest, AnUploadOnAConnectionClosedUnderItIsSentAgainWhole) {
    Bytes body = pattern(20 * 1024);
    std::string path = bodyFile(body);
    for (const ResentCase& c : resentBodies) {
        SCOPED_TRACE(c.name);
        ClosingKeepAliveServer closing;
        auto recorder = recorderFor(c.source, body);
        auto s = session(recorder);
        std::atomic<bool> warmed{false};
        s->dataTaskWithURL(NSURL::URLWithString(closing.url("/warm")), [&](std::optional<Bytes>, NSURLResponsePtr, NSErrorPtr) {
             warmed = true;
         })->resume();
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return warmed.load(); }, 10));
        auto req = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(closing.url("/upload")));
        req->setHTTPMethod("POST");
        auto task = uploadFrom(s, req, c.source, body, path);
        task->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        EXPECT_EQ(closing.unanswered.load(), 1);
        EXPECT_EQ(recorder->count("needStream"), c.source >= StreamRenewed ? 1u : 0u);
        if (c.source == StreamNotRenewed) {
            ASSERT_NE(recorder->error, nullptr);
            EXPECT_EQ(recorder->error->code(), NSURLErrorRequestBodyStreamExhausted);
            EXPECT_TRUE(closing.answeredBody().empty());
            continue;
        }
        ASSERT_EQ(recorder->error, nullptr) << recorder->error->description();
        EXPECT_EQ(closing.answeredBody(), body);
        EXPECT_EQ(recorder->bodyText(), std::to_string(body.size()));
    }
}

// A missing file, and a URL that is not a file URL (even when its path names a file on this
// disk), fail the upload before anything is sent.
TEST_F(TransferTest, UploadFromAMissingFileOrANonFileURLFails) {
    const std::string present = dir.path + "/present";
    std::ofstream(present) << "local secret";
    const struct {
        const char* name;
        NSURLPtr file;
    } cases[] = {
        {"missing file", NSURL::fileURLWithPath(dir.path + "/missing")},
        {"web URL naming a local file", NSURL::URLWithString("http://127.0.0.1" + present)},
        {"path naming a local file before a NUL", NSURL::fileURLWithPath(present + std::string("\0.txt", 5))},
    };
    auto s = session(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> done{false};
        NSErrorPtr error;
        s->uploadTaskWithRequest(post("/upload"), c.file,
                                 [&](std::optional<Bytes>, NSURLResponsePtr, NSErrorPtr e) {
                                     error = e;
                                     done = true;
                                 })
            ->resume();
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load(); }, 10));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), NSURLErrorFileDoesNotExist);
    }
}

TEST_F(TransferTest, DownloadsGoToATemporaryFileRemovedAfterDelivery) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    std::string seenPath;
    recorder->onFinishDownloading = [&](const NSURLPtr& location) { seenPath = location->path(); };
    auto s = session(recorder);
    auto task = s->downloadTaskWithURL(NSURL::URLWithString(server.url("/file")));
    task->resume();
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_EQ(recorder->error, nullptr);
    EXPECT_EQ(recorder->downloadedFile, file);
    ASSERT_FALSE(recorder->writtenTotals.empty());
    EXPECT_EQ(recorder->writtenTotals.back(), static_cast<int64_t>(file.size()));
    EXPECT_FALSE(seenPath.empty());
    EXPECT_FALSE(fs::exists(seenPath));
    auto events = recorder->events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3], "finishDownload");
    EXPECT_EQ(events[events.size() - 2], "metrics");
    EXPECT_EQ(events.back(), "complete");
}

// A download whose bytes did not all reach its file (the disk filled up) fails; it never hands
// over a cut-off file as the whole. Bytes the file took but kept buffered fail only as it closes.
TEST_F(TransferTest, ADownloadTheDiskCannotHoldFails) {
    for (std::size_t size : {std::size_t{3000}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        auto recorder = std::make_shared<URLSessionRecorder>();
        auto s = session(recorder);
        {
            FileSizeLimit full(1000);
            s->downloadTaskWithURL(NSURL::URLWithString(server.url("/sized?n=" + std::to_string(size))))->resume();
            ASSERT_TRUE(recorder->waitForCompletion());
        }
        ASSERT_NE(recorder->error, nullptr) << "delivered " << recorder->downloadedFile.size() << " bytes";
        EXPECT_EQ(recorder->error->code(), NSURLErrorCannotWriteToFile);
        EXPECT_EQ(recorder->count("finishDownload"), 0u);
        s->finishTasksAndInvalidate();
    }
}

TEST_F(TransferTest, DownloadCompletionHandlerGetsTheFileWhileItRuns) {
    auto s = session(nullptr);
    std::atomic<bool> done{false};
    Bytes content;
    std::string path;
    s->downloadTaskWithURL(NSURL::URLWithString(server.url("/file")), [&](NSURLPtr location, NSURLResponsePtr response, NSErrorPtr error) {
         EXPECT_EQ(error, nullptr);
         EXPECT_EQ(std::dynamic_pointer_cast<NSHTTPURLResponse>(response)->statusCode(), 200);
         path = location->path();
         std::ifstream in(path, std::ios::binary);
         content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
         done = true;
     })->resume();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load(); }, 10));
    EXPECT_EQ(content, file);
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return !fs::exists(path); }, 5));
}

TEST_F(TransferTest, ACancelledDownloadResumesFromItsResumeData) {
    auto recorder = std::make_shared<URLSessionRecorder>();
    auto s = session(recorder);
    auto task = s->downloadTaskWithURL(NSURL::URLWithString(server.url("/resumable")));
    task->resume();
    ASSERT_TRUE(recorder->waitFor("write"));
    std::atomic<bool> produced{false};
    std::optional<Bytes> resumeData;
    task->cancelByProducingResumeData([&](std::optional<Bytes> data) {
        resumeData = std::move(data);
        produced = true;
    });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return produced.load() && recorder->completions_ > 0; }, 10));
    ASSERT_TRUE(resumeData.has_value());
    EXPECT_EQ(recorder->error->code(), NSURLErrorCancelled);
    EXPECT_TRUE(recorder->error->userInfo().count(Value(NSURLSessionDownloadTaskResumeData)));

    auto second = std::make_shared<URLSessionRecorder>();
    auto s2 = session(second);
    s2->downloadTaskWithResumeData(*resumeData)->resume();
    ASSERT_TRUE(second->waitForCompletion());
    ASSERT_EQ(second->error, nullptr);
    EXPECT_EQ(second->resumeOffset, 64 * 1024);
    EXPECT_EQ(rangeAsked, "bytes=65536-");
    EXPECT_EQ(second->downloadedFile, file);
    server.openGate();
}

// Resume data is the caller's to keep, and may come back altered: a file it names outside the
// downloads' own temporary files is neither continued nor removed. The download starts over.
TEST_F(TransferTest, ResumeDataNamingAnotherFileLeavesThatFileAlone) {
    const Bytes precious = pattern(1000);
    const std::string kept = dir.path + "/URLDownload_kept.tmp";  // a download's name, not its folder
    const std::string other = dir.path + "/settings.db";
    for (const std::string& path : {other, kept}) {
        SCOPED_TRACE(path);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(precious.data()), 1000);
        Bytes resumeData = NSJSONSerialization::dataWithJSONObject(Value::dict(
            {{"url", server.url("/file")}, {"path", path}, {"offset", int64_t{1000}}, {"validator", "\"v1\""}}));
        auto recorder = std::make_shared<URLSessionRecorder>();
        auto s = session(recorder);
        s->downloadTaskWithResumeData(resumeData)->resume();
        ASSERT_TRUE(recorder->waitForCompletion());
        EXPECT_EQ(recorder->error, nullptr);
        EXPECT_EQ(recorder->downloadedFile, file);
        EXPECT_EQ(recorder->resumeOffset, 0);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), precious);
        s->finishTasksAndInvalidate();
    }
}

}  // namespace
