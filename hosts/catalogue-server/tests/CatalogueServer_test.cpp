// The catalogue server in-process: what each path answers, what it refuses,
// and what stops it from starting.

#include <catalogue_server/CatalogueIndex.h>
#include <catalogue_server/CatalogueServer.h>

#include <gtest/gtest.h>

#include <chrono>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <openssl/ssl.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../../platform/foundation/tests/TestTempFolder.h"
#include "BundledCatalogue.h"

namespace fs = std::filesystem;

namespace {

const std::string& kBundledRoot = bundledcatalogue::kRoot;
using bundledcatalogue::readFile;

// A fresh folder for one test, removed with the object.
class TempDir {
public:
    const std::string& path() const { return folder_.path(); }
    // Creates any missing parent folders first, then writes in binary mode so the bytes on disk
    // match the string exactly, including any NUL.
    void write(const std::string& relative, const std::string& text) const {
        fs::create_directories((fs::path(path()) / relative).parent_path());
        std::ofstream(fs::path(path()) / relative, std::ios::binary) << text;
    }

private:
    TestTempFolder folder_{"catalogue-test"};
};

class CatalogueServerTest : public ::testing::Test {
protected:
    // Every fixture test gets a fresh server over the bundled catalogue; a failed start ends the
    // test with the start error.
    void SetUp() override {
        CatalogueServer::Options options;
        options.root = kBundledRoot;
        // A run directory is given so the server writes ca.pem there, which client() and the CA
        // test read.
        options.runDirectory = run_.path() + "/run";
        std::string error;
        server_ = CatalogueServer::start(options, &error);
        ASSERT_TRUE(server_) << error;
    }

    // With withCA false no trust roots are set here while verification stays on, so the caller
    // must supply its own; five-second timeouts keep a stuck server from hanging the test.
    std::unique_ptr<httplib::SSLClient> client(bool withCA = true) {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port());
        if (withCA) c->set_ca_cert_path(server_->caPath().c_str());
        c->enable_server_certificate_verification(true);
        c->set_connection_timeout(5);
        c->set_read_timeout(5);
        return c;
    }

    TempDir run_;
    std::unique_ptr<CatalogueServer> server_;
};

// path on the wire -> file of the bundled catalogue
}  // namespace

TEST_F(CatalogueServerTest, EveryBundledPathAnswersTheFilesExactBytes) {
    auto c = client();
    auto paths = bundledcatalogue::paths();
    // The two fixed paths plus at least two device documents.
    ASSERT_GE(paths.size(), 4u);
    for (const auto& [path, file] : paths) {
        SCOPED_TRACE(path);
        auto res = c->Get(path);  // one kept-alive connection for all of them
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(res->body, readFile(fs::path(kBundledRoot) / file));
    }
    // The index holds exactly as many documents as the tree yields paths, so it serves nothing
    // beyond them.
    EXPECT_EQ(server_->index().size(), paths.size());
}

TEST_F(CatalogueServerTest, HeadAnswersTheLengthWithoutTheBody) {
    auto c = client();
    auto res = c->Head("/api/ios/v4/releases");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Content-Length must be the file's full size even though no body arrives.
    EXPECT_EQ(res->get_header_value("Content-Length"),
              std::to_string(readFile(fs::path(kBundledRoot) / "api/ios/v4/releases.json").size()));
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(res->body.empty());
}

TEST_F(CatalogueServerTest, UnknownPathsAndEscapesAnswerNotFoundWithJSON) {
    auto c = client();
    // Covers unknown devices and versions, the root, a missing or added suffix, dot-dot segments
    // plain and percent-encoded, an encoded slash, an encoded NUL and a malformed escape; each
    // must answer 404 with a JSON body.
    for (const char* path : {"/api/ios/v4/device/iPhone99,9", "/api/ios/v5/releases", "/", "/jailbreaks",
                             "/api/ios/v4/releases.json", "/api/ios/v4/device/../releases",
                             "/api/ios/v4/device/..%2Freleases", "/api/ios/v4%2Freleases",
                             "/api/ios/v4/device/%2E%2E/releases", "/../resources/catalogue/jailbreaks.json",
                             "/api/ios/v4/device/iPhone12,1%00", "/api/ios/v4/device/%zz"}) {
        SCOPED_TRACE(path);
        auto res = c->Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_NE(res->body.find("\"not found\""), std::string::npos);
    }
    // An encoded ordinary character is the character itself.
    auto res = c->Get("/api/ios/v4/device/iPhone12%2C1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(CatalogueServerTest, OtherMethodsAreNotAllowed) {
    auto c = client();
    std::vector<std::pair<std::string, httplib::Result>> results;
    results.push_back({"POST", c->Post("/jailbreaks.json", "x", "text/plain")});
    results.push_back({"PUT", c->Put("/jailbreaks.json", "x", "text/plain")});
    results.push_back({"DELETE", c->Delete("/api/ios/v4/releases")});
    results.push_back({"OPTIONS", c->Options("/jailbreaks.json")});
    // PATCH to a path that does not exist still answers 405, so the method is refused before any
    // lookup.
    results.push_back({"PATCH", c->Patch("/nothing", "x", "text/plain")});
    for (auto& [method, res] : results) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 405);
        EXPECT_EQ(res->get_header_value("Allow"), "GET, HEAD");
    }
}

TEST_F(CatalogueServerTest, ItsCAIsWrittenAndOnlyClientsTrustingItConnect) {
    EXPECT_EQ(server_->caPath(), run_.path() + "/run/ca.pem");
    EXPECT_EQ(readFile(server_->caPath()), server_->caPEM());
    // The run folder the server made must have no permission bits for others.
    EXPECT_EQ((fs::status(run_.path() + "/run").permissions() & fs::perms::others_all), fs::perms::none);
    EXPECT_EQ(server_->url(), "https://127.0.0.1:" + std::to_string(server_->port()));

    auto untrusting = client(false);
    untrusting->set_ca_cert_path(PROJECT_SOURCE_DIR "/resources/catalogue/jailbreaks.json");  // no roots at all
    auto res = untrusting->Get("/jailbreaks.json");
    // With no trusted root the handshake fails, so no result comes back at all.
    EXPECT_FALSE(res);

    // The leaf names "localhost" too.
    httplib::SSLClient byName("localhost", server_->port());
    byName.set_ca_cert_path(server_->caPath().c_str());
    byName.enable_server_certificate_verification(true);
    auto named = byName.Get("/jailbreaks.json");
    ASSERT_TRUE(named) << httplib::to_string(named.error());
    EXPECT_EQ(named->status, 200);
}

TEST_F(CatalogueServerTest, PlainHTTPGetsNoAnswer) {
    httplib::Client plain("127.0.0.1", server_->port());
    plain.set_read_timeout(5);
    auto res = plain.Get("/jailbreaks.json");
    // Either the exchange fails outright or it gets some error status; no document may be served
    // over plain HTTP.
    EXPECT_TRUE(!res || res->status != 200);
}

TEST_F(CatalogueServerTest, StopEndsServingAndIsIdempotent) {
    int port = server_->port();
    // Stopping twice checks that stop can be repeated; afterwards a fresh connection to the same
    // port must fail within the two-second connect timeout.
    server_->stop();
    server_->stop();
    httplib::SSLClient c("127.0.0.1", port);
    c.enable_server_certificate_verification(false);
    c.set_connection_timeout(2);
    EXPECT_FALSE(c.Get("/jailbreaks.json"));
}

// A client that keeps its connection open after a request does not hold the stop for the
// server's keep-alive time (a second): the host exits right after its app's last request.
TEST_F(CatalogueServerTest, StopDoesNotWaitForAnIdleKeptAliveConnection) {
    auto c = client();
    c->set_keep_alive(true);
    // One request leaves the kept-alive connection idle in the server before stop is timed.
    auto first = c->Get("/jailbreaks.json");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200);
    auto started = std::chrono::steady_clock::now();
    server_->stop();
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The half-second bound sits below that keep-alive time, so a stop that waited for the idle
    // connection fails here.
    EXPECT_LT(took, 0.5);
}

// Clients that go away while a large document is on its way (the connection reset after the
// first bytes) cost the server only those connections: writing to them fails without ending the
// process or the server, and the next client gets the whole document.
TEST(CatalogueServerClients, AClientThatGoesAwayMidAnswerLeavesTheServerServing) {
    TempDir root;
    std::string big = "{\"firmwares\": [";
    // 400000 small objects make a body of several megabytes, far more than the one 256-byte read
    // below takes, so most of it is still unsent when the client resets.
    for (int i = 0; i < 400000; ++i) big += std::string(i ? "," : "") + "{\"buildid\": \"" + std::to_string(i) + "\"}";
    big += "]}";
    root.write("api/ios/v4/device/Big1,1.json", big);
    root.write("jailbreaks.json", "{\"jailbreaks\": []}");
    CatalogueServer::Options options;
    options.root = root.path();
    std::string error;
    auto server = CatalogueServer::start(options, &error);
    ASSERT_TRUE(server) << error;

    // A raw OpenSSL client lets the test choose exactly when the socket is torn down; its context
    // does no verification of the server certificate.
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    ASSERT_TRUE(context);
    // Four clients in a row each abandon the answer, so a server that died or lost its listener
    // after the first would fail the final request.
    for (int attempt = 0; attempt < 4; ++attempt) {
        SCOPED_TRACE(attempt);
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(server->port()));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        SSL* ssl = SSL_new(context.get());
        SSL_set_fd(ssl, fd);
        ASSERT_EQ(SSL_connect(ssl), 1);
        const std::string request = "GET /api/ios/v4/device/Big1,1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ASSERT_EQ(SSL_write(ssl, request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
        char first[256];
        ASSERT_GT(SSL_read(ssl, first, sizeof first), 0);  // the answer has begun
        // Linger on with a zero timeout makes close send a reset instead of a normal shutdown, so
        // the server's next write fails.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        SSL_free(ssl);
        close(fd);  // gone, with most of the document still to send
    }

    httplib::SSLClient c("127.0.0.1", server->port());
    c.enable_server_certificate_verification(false);
    c.set_connection_timeout(5);
    c.set_read_timeout(5);
    // The same large document must still arrive whole for a new client after the abandoned ones.
    auto res = c.Get("/api/ios/v4/device/Big1,1");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, big);
}

// With every document checked at start (the program's --check), a broken one stops the start,
// named.
TEST(CatalogueServerStart, CheckingAllRefusesWhatCannotBeServed) {
    // Each TempDir below holds one kind of fault; every case starts with checkAll set and expects
    // start to fail with an error holding the expected text.
    TempDir broken;
    broken.write("jailbreaks.json", "{\"jailbreaks\": [}");
    broken.write("api/ios/v4/releases.json", "{\"releases\": []}");
    TempDir empty;
    empty.write("notes.txt", "nothing here");
    TempDir scalar;
    scalar.write("api/ios/v4/device/X1,1.json", "42");
    TempDir deep;
    // 600 opening brackets then 600 closing ones: well-formed JSON that the index rejects for its
    // depth.
    deep.write("jailbreaks.json", std::string(600, '[') + std::string(600, ']'));
    TempDir badText;
    badText.write("jailbreaks.json", "{\"name\": \"\xC3\x28\"}");
    TempDir twoDocuments;
    twoDocuments.write("jailbreaks.json", "{} {}");
    TempDir nulAfter;
    // The length 5 keeps the NUL and the second object, which a plain C string would cut off.
    nulAfter.write("jailbreaks.json", std::string("{}\0{}", 5));
    TempDir controlInString;
    controlInString.write("jailbreaks.json", "{\"name\": \"a\tb\"}");
    // Enough documents that they are read by several threads; one of them is cut short.
    TempDir many;
    // Only file 137 has its array left open, and the expected message names that exact file.
    for (int i = 0; i < 200; ++i)
        many.write("api/ios/v4/device/M" + std::to_string(i) + ",1.json", i == 137 ? "{\"firmwares\": [" : "{\"firmwares\": []}");

    struct Case {
        std::string name, root, expected;
    } cases[] = {
        {"broken document", broken.path(), broken.path() + "/jailbreaks.json"},
        {"no documents", empty.path(), "no catalogue documents"},
        {"missing folder", broken.path() + "/absent", "not found"},
        {"a number is not a document", scalar.path(), "X1,1.json"},
        {"one broken among many", many.path(), "M137,1.json: not a JSON document"},
        {"nested deeper than the app reads", deep.path(), "nested too deeply"},
        {"text that is not UTF-8", badText.path(), "jailbreaks.json: not a JSON document"},
        {"two documents in one file", twoDocuments.path(), "jailbreaks.json: not a JSON document"},
        {"a NUL byte after the document", nulAfter.path(), "jailbreaks.json: not a JSON document"},
        {"a raw control character in a string", controlInString.path(), "jailbreaks.json: not a JSON document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogueServer::Options options;
        options.root = c.root;
        options.checkAll = true;
        std::string error;
        EXPECT_FALSE(CatalogueServer::start(options, &error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// Without checkAll each document is read at its first lookup, and its body must equal the written
// bytes exactly, surrounding whitespace included.
TEST(CatalogueServerStart, StrictDocumentsAreKeptAsStoredWhateverTheirText) {
    // Plain ASCII, text beyond ASCII, escapes, and lengths around the reader's 16-byte scans.
    const std::vector<std::string> documents = {
        "{}",
        "[1, 2.5, -3e2, true, false, null]",
        "{\"name\": \"caf\xC3\xA9 \xE2\x9C\x85\"}",
        "{\"escaped\": \"\\u00e9\\n\\\"\"}",
        "{\"k\": \"" + std::string(15, 'x') + "\"}",
        "{\"k\": \"" + std::string(16, 'x') + "\"}",
        "  {\"k\": \"" + std::string(31, 'x') + "\"}  \n",
    };
    for (const auto& document : documents) {
        SCOPED_TRACE(document);
        TempDir root;
        root.write("jailbreaks.json", document);
        CatalogueServer::Options options;
        options.root = root.path();
        std::string error;
        auto server = CatalogueServer::start(options, &error);
        ASSERT_TRUE(server) << error;
        // documentForPath is the index's own lookup, used here without any HTTP request.
        const CatalogueIndex::Document* stored = server->index().documentForPath("/jailbreaks.json");
        ASSERT_TRUE(stored);
        ASSERT_TRUE(stored->body()) << stored->fault();
        EXPECT_EQ(*stored->body(), document);
    }
}

TEST(CatalogueServerStart, ATakenPortIsRefusedNamingIt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back;
    // listen makes it a real, taken listener.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);

    CatalogueServer::Options options;
    options.root = kBundledRoot;
    options.port = port;
    std::string error;
    EXPECT_FALSE(CatalogueServer::start(options, &error));
    // The refusal must name the address and port that could not be bound.
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
    close(fd);

    // Taken by another catalogue server (a second program given the same --port): refused too,
    // instead of the two sharing the port and each answering some of its connections.
    auto first = CatalogueServer::start(options, &error);
    // Once the plain socket is closed the port is free, and the first server takes it.
    ASSERT_TRUE(first) << error;
    error.clear();
    EXPECT_FALSE(CatalogueServer::start(options, &error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

TEST(CatalogueServerStart, AGivenPortIsUsed) {
    // Find a free port, then ask for it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    // The port is released here so the server can bind it; no listen was called, so nothing is
    // left waiting on it.
    close(fd);

    CatalogueServer::Options options;
    options.root = kBundledRoot;
    options.port = port;
    std::string error;
    auto server = CatalogueServer::start(options, &error);
    ASSERT_TRUE(server) << error;
    EXPECT_EQ(server->port(), port);
    // No run directory was given, so no CA file was written.
    EXPECT_TRUE(server->caPath().empty());
}

namespace {

// Standard error of this process sent to a file while the object lives.
class CapturedStandardError {
public:
    // saved_ keeps a duplicate of the real standard error; stderr is flushed before dup2 so text
    // already buffered goes to the old target, and the file's own descriptor is closed once
    // duplicated.
    CapturedStandardError() : saved_(dup(STDERR_FILENO)) {
        std::fflush(stderr);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~CapturedStandardError() { restore(); }
    // Restores first, which flushes stderr into the file, so the text read back is complete.
    std::string text() {
        restore();
        return readFile(file_);
    }

private:
    void restore() {
        // saved_ is -1 once restored, so text() and the destructor can both call this and only the
        // first acts.
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    // folder_ is declared before file_, so the folder exists when file_ is built from its path;
    // members are initialised in declaration order.
    TempDir folder_;
    std::string file_ = folder_.path() + "/stderr";
    int saved_;
};

}  // namespace

// Without --check the server starts whatever its documents hold; each is read when first asked
// for. A broken one answers 500 naming its file, says so once in the log, and costs no other.
TEST(CatalogueServerDocuments, ABrokenDocumentAnswers500AndTheRestAreServed) {
    TempDir root;
    root.write("jailbreaks.json", "{\"jailbreaks\": [}");
    root.write("api/ios/v4/releases.json", "{\"releases\": []}");
    fs::create_directories(fs::path(root.path()) / "api/ios/v4/device");
    // A FIFO, a link to /dev/zero and a file one byte over the index's limit each stand where a
    // device document is expected; the cases below expect each refused with its own reason.
    ASSERT_EQ(mkfifo((root.path() + "/api/ios/v4/device/Fifo1,1.json").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", root.path() + "/api/ios/v4/device/Zero1,1.json");
    root.write("api/ios/v4/device/Big1,1.json", "");
    fs::resize_file(root.path() + "/api/ios/v4/device/Big1,1.json", CatalogueIndex::kMaximumDocumentBytes + 1);

    CatalogueServer::Options options;
    options.root = root.path();
    std::string error;
    auto server = CatalogueServer::start(options, &error);
    ASSERT_TRUE(server) << error;
    httplib::SSLClient c("127.0.0.1", server->port());
    c.enable_server_certificate_verification(false);
    c.set_read_timeout(10);

    // Capture begins after start, so only what the requests cause is counted.
    CapturedStandardError log;
    struct Case {
        std::string path, file, why;
    } broken[] = {
        {"/jailbreaks.json", "jailbreaks.json", "not a JSON document"},
        {"/api/ios/v4/device/Fifo1,1", "Fifo1,1.json", "is not a regular file"},
        {"/api/ios/v4/device/Zero1,1", "Zero1,1.json", "is not a regular file"},
        {"/api/ios/v4/device/Big1,1", "Big1,1.json", "is larger than"},
    };
    // Two rounds: both must answer 500 every time, while the log below must still hold a single
    // line per file.
    for (int round = 0; round < 2; ++round) {
        for (const auto& b : broken) {
            SCOPED_TRACE(b.path + " round " + std::to_string(round));
            auto res = c.Get(b.path);
            ASSERT_TRUE(res) << httplib::to_string(res.error());
            EXPECT_EQ(res->status, 500);
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
            EXPECT_NE(res->body.find(b.file), std::string::npos) << res->body;
            EXPECT_NE(res->body.find(b.why), std::string::npos) << res->body;
        }
        // The good document is asked for after the broken ones in each round and must come back
        // unchanged.
        auto good = c.Get("/api/ios/v4/releases");
        ASSERT_TRUE(good);
        EXPECT_EQ(good->status, 200);
        EXPECT_EQ(good->body, "{\"releases\": []}");
    }
    const std::string said = log.text();
    for (const auto& b : broken) {
        SCOPED_TRACE(b.file);
        // countLines counts lines holding the file's name, so one line each shows the fault was
        // logged once though asked for twice.
        EXPECT_EQ(bundledcatalogue::countLines(said, b.file), 1u) << said;
    }
}

// A document is read at its first request, not at start, and kept from then on.
TEST(CatalogueServerDocuments, ADocumentIsReadAtItsFirstRequestAndKept) {
    TempDir root;
    root.write("jailbreaks.json", "{\"at\": \"start\"}");
    CatalogueServer::Options options;
    options.root = root.path();
    std::string error;
    auto server = CatalogueServer::start(options, &error);
    ASSERT_TRUE(server) << error;
    // Rewritten after start but before any request: the first answer must carry this text, showing
    // the file was not read at start.
    root.write("jailbreaks.json", "{\"at\": \"first request\"}");

    httplib::SSLClient c("127.0.0.1", server->port());
    c.enable_server_certificate_verification(false);
    auto first = c.Get("/jailbreaks.json");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "{\"at\": \"first request\"}");
    // Changed again after the first read; the second answer must still be the kept copy.
    root.write("jailbreaks.json", "{\"at\": \"later\"}");
    auto second = c.Get("/jailbreaks.json");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "{\"at\": \"first request\"}");
}

// Many clients asking for one document at once, before anyone read it: every one gets it whole.
TEST(CatalogueServerDocuments, FirstRequestsAtOnceAllGetTheWholeDocument) {
    TempDir root;
    // A body of roughly 589 kilobytes: 100000 numbers of one to five digits, with commas between
    // them.
    std::string big = "[";
    for (int i = 0; i < 100000; ++i) big += std::string(i ? "," : "") + std::to_string(i);
    big += "]";
    root.write("api/ios/v4/releases.json", big);
    CatalogueServer::Options options;
    options.root = root.path();
    std::string error;
    auto server = CatalogueServer::start(options, &error);
    ASSERT_TRUE(server) << error;
    std::vector<std::thread> clients;
    std::atomic<int> whole{0};
    // Eight threads each open their own connection and ask for the unread document at once; each
    // one that gets the full body adds to whole.
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            httplib::SSLClient c("127.0.0.1", server->port());
            c.enable_server_certificate_verification(false);
            auto res = c.Get("/api/ios/v4/releases");
            if (res && res->status == 200 && res->body == big) ++whole;
        });
    }
    for (auto& t : clients) t.join();
    // All eight must succeed; a client that saw a partial or failed answer lowers the count.
    EXPECT_EQ(whole.load(), 8);
}
