#include "CollectionSink.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unicode/ucol.h>
#include <zlib.h>

#include "../../../platform/foundation/tests/TestTempFolder.h"
#include "../../../platform/net/tests/TestCertificates.h"

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

namespace zvsink {

namespace {

// The layer's fixed initialisation vector of codex-1 entities (the wire format).
constexpr char kIVHex[] = "3e91c07a5d2b64f8a1097e3dc45b2f60";
// The largest inflated report a collection service takes (the bound its other readers hold
// too); a longer one is refused before anything is inflated.
constexpr int32_t kMaxReportLength = 16 << 20;

struct Credentials {
    std::string dir, caPath, certPath, keyPath;
};

const Credentials& credentials() {
    static const Credentials c = [] {
        // The process's folder of certificates and scratch files, removed at its normal exit.
        static const TestTempFolder folder("zvsink");
        Credentials out;
        out.dir = folder.path();
        const auto ca = testcerts::makeCA("Collection Test CA");
        const auto server =
            testcerts::makeServer(ca, "127.0.0.1", "DNS:*.zavez.localhost,DNS:localhost,IP:127.0.0.1");
        out.caPath = ca.writePEM(out.dir, "ca").first;
        std::tie(out.certPath, out.keyPath) = server.writePEM(out.dir, "server");
        return out;
    }();
    return c;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of hex text; empty when the text is not hex (a garbled envelope's field).
std::string unhex(const std::string& h) {
    // -1 marks a character that is not a hex digit in either case.
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // An odd length or any non-hex character gives empty text. For example, "abc" gives "" and
    // "7f" gives one byte of value 7*16+15 = 127.
    if (h.size() % 2) return {};
    std::string out;
    for (std::size_t i = 0; i < h.size(); i += 2) {
        const int high = digit(h[i]), low = digit(h[i + 1]);
        if (high < 0 || low < 0) return {};
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::string md5Raw(const std::string& bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // MD5 always yields 16 raw bytes, and len receives that count.
    EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(out), len);
}

// Only ASCII letters are folded. This is enough for the case-insensitive header names compared
// below.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The variable is set once per process, so OpenSSL's default verify paths in this process trust
// the test CA. The call answers the CA file's path.
const std::string& trustTestCA() {
    static const std::string path = [] {
        const std::string p = credentials().caPath;
        ::setenv("SSL_CERT_FILE", p.c_str(), 1);
        return p;
    }();
    return path;
}

// Each byte becomes two lowercase digits, high half first: 200 gives "c8".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string md5Hex(const std::string& bytes) { return hex(md5Raw(bytes)); }

// True only when the shell runs the command and it exits with status 0.
bool runCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

// Header names are compared case-insensitively and the first match is returned. An absent header
// answers "", the same as an empty one.
std::string Request::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (k.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < k.size(); ++i) same = same && lower(k[i]) == lower(name[i]);
        if (same) return v;
    }
    return "";
}

// startServing binds any free port while port_ is still 0. Later restarts reuse that port.
CollectionSink::CollectionSink(std::string hostName) : hostName_(std::move(hostName)) { startServing(); }

// Each stop returns early when its side is not active, so destruction works whether the sink is up
// or down.
CollectionSink::~CollectionSink() {
    stopRefusing();
    stopServing();
}

// While down, connections to the sink's port succeed at TCP level and are closed at once, so
// clients see the connection drop, not a refusal.
void CollectionSink::startRefusing() {
    refusingSocket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_REUSEADDR lets the bind succeed while the old server's sockets linger on the port.
    const int yes = 1;
    ::setsockopt(refusingSocket_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server closed the port a moment ago; take it back at once.
    for (int i = 0; i < 500; ++i) {
        if (::bind(refusingSocket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::listen(refusingSocket_, 16);
    const int fd = refusingSocket_;
    // The thread captures the descriptor by value. Once stopRefusing shuts it down, accept fails
    // and the loop ends.
    refuser_ = std::thread([fd] {
        for (;;) {
            const int client = ::accept(fd, nullptr, nullptr);
            if (client < 0) return;  // the listening socket was shut down
            ::close(client);
        }
    });
}

void CollectionSink::stopRefusing() {
    if (refusingSocket_ < 0) return;
    ::shutdown(refusingSocket_, SHUT_RDWR);
    if (refuser_.joinable()) refuser_.join();
    ::close(refusingSocket_);
    refusingSocket_ = -1;
}

void CollectionSink::startServing() {
    const auto& c = credentials();
    server_ = std::make_unique<httplib::SSLServer>(c.certPath.c_str(), c.keyPath.c_str());
    server_->set_tcp_nodelay(true);
    // Stopping waits for idle kept-alive connections: keep them briefly.
    server_->set_keep_alive_timeout(1);
    // The answer is chosen in a fixed order: a queued answer first, used once each in FIFO order,
    // then an exact path match, then the default.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Request r{req.method, req.path, {}, req.body};
        for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
        Answer a;
        {
            std::lock_guard lock(mutex_);
            if (!queued_.empty()) {
                a = queued_.front();
                queued_.pop_front();
            } else if (auto it = byPath_.find(req.path); it != byPath_.end()) {
                a = it->second;
            } else {
                a = default_;
            }
        }
        res.status = a.status;
        res.set_content(a.body, a.contentType);
        // Recorded after the answer was chosen, so a waiting test sees a settled script.
        std::unique_lock lock(mutex_);
        requests_.push_back(std::move(r));
        arrived_.notify_all();
        // While held, the handler blocks here after recording. The client's request is visible but
        // unanswered until setHeld(false), clear or stopServing releases it.
        released_.wait(lock, [this] { return !held_; });
    };
    // Every POST and GET path goes to the same handler.
    server_->Post(".*", handler);
    server_->Get(".*", handler);
    // The first start binds any free port and remembers it. A start after setDown(false) binds the
    // same port again, retrying up to 500 times 10 ms apart, about 5 s.
    if (port_ == 0) {
        port_ = server_->bind_to_any_port("127.0.0.1");
    } else {
        // Up again on the port the client knows; a just-closed port may need a moment.
        for (int i = 0; i < 500 && !server_->bind_to_port("127.0.0.1", port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // listen_after_bind blocks on thread_. The loop waits up to 10 s for is_running, so a request
    // sent right after construction finds the server listening.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void CollectionSink::stopServing() {
    if (!server_) return;
    // Held handlers are released first; otherwise a handler waiting in released_ would keep the
    // server's thread, and so the join, from finishing.
    setHeld(false);
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

void CollectionSink::setDown(bool down) {
    // A null server_ means down, so the call does nothing when the sink is already in the
    // requested state.
    if (down == !server_) return;
    if (down) {
        stopServing();
        startRefusing();
    } else {
        stopRefusing();
        startServing();
    }
}

void CollectionSink::setHeld(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    // Only a release needs a wakeup, and woken handlers recheck held_.
    if (!held) released_.notify_all();
}

void CollectionSink::queueAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(answer));
}

void CollectionSink::setAnswerForPath(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    byPath_[path] = std::move(answer);
}

void CollectionSink::setDefaultAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    default_ = std::move(answer);
}

std::vector<Request> CollectionSink::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Also releases any held handler and resets the default to Answer{}, so later requests get a fresh
// start.
void CollectionSink::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    queued_.clear();
    byPath_.clear();
    default_ = Answer{};
    held_ = false;
    released_.notify_all();
}

// Counts every request recorded since the last clear, not just new ones. Answers false when the
// time runs out first.
bool CollectionSink::waitForRequests(std::size_t count, double seconds) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return requests_.size() >= count; });
}

ReceivedEnvelope decodeEnvelope(const std::string& bytes, const std::string& identity) {
    ReceivedEnvelope r;
    auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                                  static_cast<uint32_t>(bytes.size()));
    // A field's length can be no more than the bytes that came: a garbled length must not make
    // the reader allocate what it names before finding the bytes missing.
    const auto limit = static_cast<int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    // Both the string and container limits are the envelope's own size. Strict read is off and
    // strict write is on.
    TBinaryProtocol protocol(buffer, limit, limit, false, true);
    try {
        r.envelope.read(&protocol);
    } catch (const std::bad_alloc&) {
        throw;  // the reader's own trouble, not the envelope's
    } catch (const std::exception& e) {
        r.problems.push_back(std::string("undecodable: ") + e.what());
        return r;
    }
    // Trailing bytes are noted, but checking goes on.
    if (buffer->available_read() != 0) r.problems.push_back("bytes after the record");
    const auto& e = r.envelope;
    // The checksum is the MD5 hex of the signature text followed by the decimal serial number,
    // ts_secs and length, then the guid text.
    if (e.checksum != md5Hex(e.signature + std::to_string(e.serial_num) + std::to_string(e.ts_secs) +
                             std::to_string(e.length) + e.guid))
        r.problems.push_back("checksum");
    const std::string signature = unhex(e.signature);
    // The signature must unhex to 32 bytes, or 64 hex characters. The guid and the AES key below
    // take bytes from it, so any other length stops here.
    if (signature.size() != 32) {
        r.problems.push_back("signature length");
        return r;
    }
    const std::string entityMD5 = md5Raw(e.entity), identityMD5 = md5Raw(identity);
    std::string guid(32, '\0');
    // The 16 bytes of each digest are interleaved: even positions come from the entity's MD5, odd
    // ones from the identity's MD5.
    for (int k = 0; k < 16; ++k) {
        guid[2 * k] = entityMD5[k];
        guid[2 * k + 1] = identityMD5[k];
    }
    for (int i : {0, 1, 30, 31}) guid[i] = signature[i];
    // Position i is XORed with byte i%4 of ts_secs, least significant first. With ts_secs
    // 0x01020304, positions 0 to 3 use 0x04, 0x03, 0x02 and 0x01.
    for (int i = 0; i < 32; ++i)
        guid[i] = static_cast<char>(guid[i] ^ static_cast<uint8_t>(static_cast<uint32_t>(e.ts_secs) >> (8 * (i % 4))));
    if (!identity.empty()) {
        if (e.guid != hex(guid)) r.problems.push_back("guid");
    } else {
        // Without the device's identity only the entity's half of the guid can be checked.
        const std::string sent = unhex(e.guid);
        bool same = sent.size() == guid.size();
        // Even positions 2 to 28 hold the entity's half. Positions 0 and 30 are skipped because
        // they come from the signature.
        for (std::size_t i = 2; same && i < 30; i += 2) same = sent[i] == guid[i];
        if (!same) r.problems.push_back("guid");
    }

    std::string compressed = e.entity;
    if (e.codex == 1) {
        // The scratch name carries the process and thread, so concurrent decodes never share a
        // file.
        const std::string in = credentials().dir + "/entity-" + std::to_string(::getpid()) + "-" +
                               std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
        std::ofstream scratch(in, std::ios::binary);
        scratch << e.entity;
        scratch.close();
        // A scratch file that is not written whole (the folder is full) is the reader's own
        // trouble: the envelope is not at fault.
        if (!scratch) {
            std::remove(in.c_str());
            throw std::system_error(std::make_error_code(std::errc::io_error), "cannot write a scratch file in " +
                                                                                   credentials().dir);
        }
        // The AES-128 key is signature bytes 1 to 16, passed to the openssl command as hex.
        if (!runCommand("openssl enc -d -aes-128-cbc -K " + hex(signature.substr(1, 16)) + " -iv " + kIVHex +
                        " -in " + in + " -out " + in + ".plain")) {
            std::remove(in.c_str());
            std::remove((in + ".plain").c_str());
            r.problems.push_back("openssl could not decrypt the entity");
            return r;
        }
        compressed = readFile(in + ".plain");
        std::remove(in.c_str());
        std::remove((in + ".plain").c_str());
    }
    if (e.length < 0) {
        r.problems.push_back("length " + std::to_string(e.length) + " out of bounds");
        return r;
    }
    // The declared length is bounded before anything is allocated; 16 << 20 is 16,777,216 bytes.
    // tooLarge lets callers tell this refusal apart from a garbled envelope.
    if (e.length > kMaxReportLength) {
        r.problems.push_back("the report's length " + std::to_string(e.length) + " is beyond " +
                             std::to_string(kMaxReportLength >> 20) + " MiB");
        r.tooLarge = true;
        return r;
    }
    // The buffer has exactly the declared length, and inflation must fill it exactly. Shorter
    // output or output that would overflow it both record the problem, and the json is still
    // returned.
    std::string json(static_cast<std::size_t>(e.length), '\0');
    uLongf len = json.size();
    if (uncompress(reinterpret_cast<Bytef*>(json.data()), &len, reinterpret_cast<const Bytef*>(compressed.data()),
                   compressed.size()) != Z_OK ||
        len != json.size())
        r.problems.push_back("inflate / length");
    r.json = std::move(json);
    return r;
}

rapidjson::Document parseJSON(const std::string& json) {
    rapidjson::Document d;
    // Parse errors stay in the document instead of being thrown, so callers check it, for example
    // with IsObject, before reading members.
    d.Parse(json.c_str(), json.size());
    return d;
}

// Concatenates key, value, ts and guid in collation order, appends the version and answers the MD5
// hex.
std::string imprintChecksum(const std::map<std::string, ImprintEntry>& entries, int32_t version) {
    std::vector<std::pair<std::string, ImprintEntry>> sorted(entries.begin(), entries.end());
    // Keys in reading order: ICU's root collation at secondary strength (case ignored).
    struct Closer {
        void operator()(UCollator* c) const { ucol_close(c); }
    };
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCollator, Closer> collator(ucol_open("", &status));
    if (U_FAILURE(status) || !collator) throw std::runtime_error("no root collator");
    ucol_setStrength(collator.get(), UCOL_SECONDARY);
    // stable_sort keeps the map's byte order for keys the collator finds equal, such as "A" and
    // "a". The error code is ignored, and anything other than UCOL_LESS counts as not less.
    std::stable_sort(sorted.begin(), sorted.end(), [&collator](const auto& a, const auto& b) {
        UErrorCode err = U_ZERO_ERROR;
        return ucol_strcollUTF8(collator.get(), a.first.data(), static_cast<int32_t>(a.first.size()), b.first.data(),
                                static_cast<int32_t>(b.first.size()), &err) == UCOL_LESS;
    });
    std::string text;
    for (const auto& [key, e] : sorted) text += key + e.value + std::to_string(e.ts) + e.guid;
    return md5Hex(text + std::to_string(version));
}

// An empty imprint leaves out the imprint field entirely. An empty checksum is replaced by one
// computed from the same entries and version.
std::string responseBytes(int32_t respCode, const std::map<std::string, std::string>& imprint, int32_t version,
                          const std::string& checksum) {
    zvpeer::Response response;
    response.__set_resp_code(respCode);
    if (!imprint.empty()) {
        std::map<std::string, ImprintEntry> entries;
        zvpeer::Imprint record;
        for (const auto& [k, v] : imprint) {
            // One entry feeds both the record and the checksum, so the two always agree on value,
            // ts and guid.
            ImprintEntry e{v};
            entries[k] = e;
            zvpeer::ImprintValue value;
            value.__set_value(e.value);
            value.__set_ts(e.ts);
            value.__set_guid(e.guid);
            record.property[k] = value;
        }
        // property was filled in place, not through __set_property, so its isset flag is raised by
        // hand for the writer to include it.
        record.__isset.property = true;
        record.__set_version(version);
        record.__set_checksum(checksum.empty() ? imprintChecksum(entries, version) : checksum);
        response.__set_imprint(record);
    }
    // The response is written with TBinaryProtocol defaults into a growing memory buffer, whose
    // contents are returned as bytes.
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol protocol(buffer);
    response.write(&protocol);
    return buffer->getBufferAsString();
}

}  // namespace zvsink
