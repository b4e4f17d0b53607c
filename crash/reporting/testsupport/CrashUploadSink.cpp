#include "CrashUploadSink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <platform_foundation/DescriptorWrite.h>

#include "../../../platform/foundation/tests/TestTempFolder.h"
#include "../../../platform/net/tests/TestCertificates.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

namespace crashsink {

namespace {

// Drops the connection a request came on, without an answer: the socket whose local port is
// the sink's and whose peer port is the request's.
void dropConnection(int localPort, int remotePort) {
    // Descriptors 0 to 2 are the standard streams, so the scan starts at 3. Descriptors that are
    // not IPv4 sockets, or have no peer, are skipped.
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
            continue;
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        if (ntohs(local.sin_port) == localPort && ntohs(peer.sin_port) == remotePort) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

// ASCII case-insensitive equality. Bytes are cast to unsigned char because std::tolower takes only
// unsigned char values or EOF.
bool caseEqual(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// HTTP header names are case-insensitive, so "content-type" finds "Content-Type". With duplicates,
// the first stored value wins.
std::optional<std::string> Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (caseEqual(key, name)) return value;
    return std::nullopt;
}

namespace {

struct SinkCredentials {
    std::string rootPath, certPath, keyPath;
};

// A test root and a server certificate for 127.0.0.2 issued by it, written once per process
// into a folder removed at exit.
const SinkCredentials& sinkCredentials() {
    // Built once by a function-local static, which C++ initializes once even when several threads
    // arrive at the same time. The folder is also static, so the files stay until exit.
    static const SinkCredentials credentials = [] {
        static const TestTempFolder folder("collection-sink");
        const auto root = testcerts::makeCA("Collection Sink Test Root");
        // The certificate's subject alternative name is the IP address the sink binds to, so a
        // client checking the host accepts it.
        const auto server = testcerts::makeServer(root, "127.0.0.2", "IP:127.0.0.2");
        SinkCredentials out;
        out.rootPath = root.writePEM(folder.path(), "root").first;
        std::tie(out.certPath, out.keyPath) = server.writePEM(folder.path(), "server");
        return out;
    }();
    return credentials;
}

}  // namespace

namespace {
// The header name under which the client's own Content-Type is kept while httplib sees a neutral
// one.
constexpr char kSetAsideContentType[] = "X-Sink-Original-Content-Type";
}  // namespace

void keepBodiesWhole(httplib::Server& server) {
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        // PRI is the method of the HTTP/2 connection preface. It gets a 400 and a closed
        // connection instead of going to a route.
        if (req.method == "PRI") {
            res.status = 400;
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The hook only gets a const request, but the headers must change before routing.
        // Otherwise httplib would read form and multipart bodies itself, and req.body would no
        // longer hold the raw bytes.
        auto& headers = const_cast<httplib::Request&>(req).headers;
        auto type = headers.find("Content-Type");
        if (type != headers.end()) {
            std::string original = type->second;
            headers.erase(type);
            headers.emplace("Content-Type", "application/octet-stream");
            headers.emplace(kSetAsideContentType, original);
        }
        // Unhandled lets normal routing go on to the Post/Get handlers.
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

Request recordedRequest(const httplib::Request& req) {
    Request recorded;
    recorded.method = req.method;
    recorded.path = req.path;
    recorded.target = req.target;
    for (const auto& [key, value] : req.params) recorded.query.emplace(key, value);
    for (const auto& [key, value] : req.headers) {
        // Drops the octet-stream value set by keepBodiesWhole and renames the kept header back, so
        // tests see the Content-Type the client sent.
        if (key == "Content-Type") continue;
        recorded.headers.emplace(key == kSetAsideContentType ? "Content-Type" : key, value);
    }
    recorded.body = req.body;
    return recorded;
}

const std::string& trustSinkRoot() {
    static const std::string path = [] {
        const std::string p = sinkCredentials().rootPath;
        ::setenv("APP_TRUSTED_ROOTS", p.c_str(), 1);
        return p;
    }();
    return path;
}

CrashUploadSink::CrashUploadSink(SinkOptions options) : tls_(options.tls) {
    if (tls_) {
        const SinkCredentials& credentials = sinkCredentials();
        server_ = std::make_unique<httplib::SSLServer>(credentials.certPath.c_str(), credentials.keyPath.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    keepBodiesWhole(*server_);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        // The lock covers only recording and choosing the outcome. Waiting and answering happen
        // outside it, so other requests and the wait methods are not blocked.
        Outcome outcome;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(recordedRequest(req));
            outcome = nextOutcome(req.path);
        }
        // Called after the lock is released, so waiters in waitForRequests can take the mutex as
        // soon as they wake.
        arrived_.notify_all();
        if (outcome.silent) {
            // No answer until the sink stops; the client's own timeout ends the request.
            std::unique_lock lock(mutex_);
            // Holds the connection until the destructor sets stopped_. Without this wait, stop()
            // could not finish the join while the handler still held the request.
            stopping_.wait(lock, [this] { return stopped_; });
            dropConnection(port_, req.remote_port);
            return;
        }
        if (outcome.close) {
            dropConnection(port_, req.remote_port);
            return;
        }
        res.status = outcome.status;
        // With no body given, every answer is {"code":0}.
        const std::string body = outcome.body.value_or("{\"code\":0}");
        if (outcome.cutMidBody) {
            // The full length is announced, half the bytes are sent, then the provider gives up,
            // which closes the connection.
            res.set_content_provider(body.size(), "application/json",
                                     [body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         // Sends half the bytes and returns false, which stops the
                                         // provider. The client has been promised body.size()
                                         // bytes and gets fewer.
                                         sink.write(body.data(), body.size() / 2);
                                         return false;
                                     });
        } else if (outcome.status != 204) {
            res.set_content(body, "application/json");
        }
    };
    for (const char* path : {"/upload", "/apm_logs", "/api/crashsdk/logcollect"}) server_->Post(path, handler);
    server_->Get("/apm_cc", handler);
    server_->set_tcp_nodelay(true);
    // One request per connection: a connection the client keeps open would hold stop() for
    // the whole keep-alive wait.
    server_->set_keep_alive_max_count(1);
    // The OS chooses a free port. port_ is set before the listening thread starts, so baseURL() is
    // right as soon as the constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.2");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server whose accept loop runs.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

CrashUploadSink::~CrashUploadSink() {
    {
        std::lock_guard lock(mutex_);
        // Set and signalled before server_->stop(), so parked silent handlers return and the
        // server thread can end and be joined.
        stopped_ = true;
    }
    stopping_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Called with mutex_ held. The order is: the path's queue, the shared queue, the path's default,
// then the sink's default. For example, after queueOutcome("/upload", A) and queueOutcome(B), a
// first /apm_logs request gets B, and an /upload request then gets A.
Outcome CrashUploadSink::nextOutcome(const std::string& path) {
    if (auto it = queuedByPath_.find(path); it != queuedByPath_.end() && !it->second.empty()) {
        Outcome outcome = it->second.front();
        it->second.pop_front();
        return outcome;
    }
    if (!queued_.empty()) {
        Outcome outcome = queued_.front();
        queued_.pop_front();
        return outcome;
    }
    if (auto it = defaultByPath_.find(path); it != defaultByPath_.end()) return it->second;
    return default_;
}

// The scheme follows the sink's TLS option; the host is always 127.0.0.2.
std::string CrashUploadSink::baseURL() const {
    return std::string(tls_ ? "https://" : "http://") + hostAndPort();
}
std::string CrashUploadSink::hostAndPort() const { return "127.0.0.2:" + std::to_string(port_); }
int CrashUploadSink::port() const { return port_; }

void CrashUploadSink::queueOutcome(Outcome outcome) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(outcome));
}

void CrashUploadSink::queueOutcome(const std::string& path, Outcome outcome) {
    std::lock_guard lock(mutex_);
    queuedByPath_[path].push_back(std::move(outcome));
}

void CrashUploadSink::setDefaultOutcome(Outcome outcome) {
    std::lock_guard lock(mutex_);
    default_ = std::move(outcome);
}

void CrashUploadSink::setDefaultOutcome(const std::string& path, Outcome outcome) {
    std::lock_guard lock(mutex_);
    defaultByPath_[path] = std::move(outcome);
}

// Returns a copy taken under the lock, so the caller can read it while new requests keep arriving.
std::vector<Request> CrashUploadSink::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<Request> CrashUploadSink::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    for (const Request& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

std::size_t CrashUploadSink::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t CrashUploadSink::requestCount(const std::string& path) const { return requests(path).size(); }

// The predicate is checked at once and after each wake. It returns true once count requests have
// arrived in total, or false when the time runs out first.
bool CrashUploadSink::waitForRequests(std::size_t count, double seconds) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_.size() >= count; });
}

bool CrashUploadSink::waitForRequests(const std::string& path, std::size_t count, double seconds) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        std::size_t n = 0;
        // The bool comparison adds 1 for each request on the path.
        for (const Request& r : requests_) n += r.path == path;
        return n >= count;
    });
}

// Wraps the text in single quotes, and each quote inside becomes '\'' (close, escaped quote,
// reopen). So it's becomes 'it'\''s', and the shell passes it on as one argument with nothing
// expanded.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// *status ends as pclose's wait status, or -1 if popen failed. The output is whatever the command
// wrote to stdout until EOF.
std::string commandOutput(const std::string& command, int* status) {
    if (status) *status = -1;
    struct Closer {
        int* status;
        void operator()(FILE* pipe) const {
            const int exit = ::pclose(pipe);
            if (status) *status = exit;
        }
    };
    // Closed (and waited for) on every way out, a failed allocation of the output too.
    std::unique_ptr<FILE, Closer> pipe(::popen(command.c_str(), "r"), Closer{status});
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
    // Closes the pipe here so *status is set before the output is returned.
    pipe.reset();
    return out;
}

// Gives output only for a wait status of 0, which means a normal exit with code 0.
std::optional<std::string> runCommand(const std::string& command) {
    int status = -1;
    std::string out = commandOutput(command, &status);
    if (status != 0) return std::nullopt;
    return out;
}

// Two lower-case hex digits per byte: "\x0f\xa0" gives "0fa0".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TempFile::TempFile(const std::string& bytes) {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error) throw ReaderTrouble("no temporary folder: " + error.message());
    std::string name = (folder / "crash-sink-XXXXXX").string();
    // mkstemp replaces the XXXXXX with a unique suffix in name and creates the file, so two
    // TempFiles never share a path.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw ReaderTrouble("cannot make a file in " + folder.string() + ": " + std::strerror(errno));
    bool whole = writeAllToDescriptor(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // Saved straight after the write, since close may change errno. A close error replaces it only
    // when the write had succeeded.
    int cause = errno;
    if (::close(fd) != 0 && whole) {
        whole = false;
        cause = errno;
    }
    if (!whole) {
        ::unlink(name.c_str());
        throw ReaderTrouble("cannot write " + std::to_string(bytes.size()) + " bytes in " + folder.string() + ": " +
                            std::strerror(cause));
    }
    path_ = std::move(name);
}

// The file lives as long as the object, so a reader's path stays valid through the script call
// that uses it.
TempFile::~TempFile() { ::unlink(path_.c_str()); }

// Hashes prefix + app name + version with openssl's MD5. With -r the hex digest comes first on the
// line, and its first 16 characters are returned as the key text.
std::string serviceCipherKey(const std::string& prefix, const std::string& appName, const std::string& appVersion) {
    TempFile input(prefix + appName + appVersion);
    auto out = runCommand("openssl dgst -md5 -r " + input.path());
    if (!out || out->size() < 16) throw ReaderTrouble("openssl dgst could not digest a file of its own");
    return out->substr(0, 16);
}

bool runReaderScript(const std::string& script, const std::vector<std::string>& arguments, JSONDocument& json,
                     std::string* problem) {
    // CRASH_SINK_DIR is a build-time macro naming the folder that holds the scripts.
    std::string command = std::string("/usr/bin/python3 ") + CRASH_SINK_DIR + "/" + script;
    for (const std::string& argument : arguments) {
        // A command line ends each argument at a NUL byte: the script would read another one.
        if (argument.find('\0') != std::string::npos) {
            *problem = "a NUL byte in the text to read";
            return false;
        }
        command += " " + shellQuoted(argument);
    }
    // Returns false only for an argument containing a NUL byte. A failure to start, an abnormal
    // exit and output that is not a JSON object all throw ReaderTrouble with up to 300 characters
    // of the output.
    int status = -1;
    // The script's error output comes along: it says why the script ended abnormally.
    const std::string out = commandOutput(command + " 2>&1", &status);
    const auto excerpt = [&out] { return out.substr(0, 300); };
    // -1 means popen (or pclose) failed, so errno gives the reason.
    if (status == -1) throw ReaderTrouble(script + " could not be started: " + std::strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ReaderTrouble(script + " ended abnormally (status " + std::to_string(status) + "): " + excerpt());
    json.Parse(out.c_str(), out.size());
    if (json.HasParseError() || !json.IsObject()) throw ReaderTrouble(script + " answered: " + excerpt());
    return true;
}

DecodedUpload decodeUpload(const Request& request, const std::string& keyText) {
    DecodedUpload decoded;
    TempFile body(request.body);
    JSONDocument json;
    std::string problem;
    // The content type is the client's text: handed over as one argument, a quote in it stays text.
    if (!runReaderScript("decode_upload.py",
                         {request.header("Content-Type").value_or(""), body.path(),
                          keyText.empty() ? std::string("00") : hex(keyText)},
                         json, &problem)) {
        decoded.problems.push_back(problem);
        return decoded;
    }
    // The script's own problem, such as a form past its bound, arrives as an "error" member. It is
    // passed on as a problem rather than thrown.
    if (json.HasMember("error")) {
        decoded.problems.push_back(json["error"].GetString());
        decoded.tooLarge = json.HasMember("tooLarge");
        return decoded;
    }
    // A field the client left out comes back as null, not as text.
    auto text = [&json](const char* name) {
        const auto found = json.FindMember(name);
        return found != json.MemberEnd() && found->value.IsString()
                   ? std::string(found->value.GetString(), found->value.GetStringLength())
                   : std::string();
    };
    decoded.partName = text("name");
    decoded.filename = text("filename");
    decoded.contentType = text("contentType");
    decoded.text = text("text");
    return decoded;
}

}  // namespace crashsink
