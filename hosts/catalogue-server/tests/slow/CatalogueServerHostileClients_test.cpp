// Clients that hold connections without asking for anything: they must not keep the catalogue
// server from answering everyone else, and each is let go after a bounded time.

#include <catalogue_server/CatalogueServer.h>

#include <gtest/gtest.h>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../BundledServer.h"

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// What a client reads until the server closes the connection, within `seconds`; nullopt when
// it is still open then.
std::optional<std::string> readUntilClosed(SSL* ssl, int fd, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::string got;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        if (SSL_pending(ssl) == 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        }
        char buf[4096];
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        const int err = SSL_get_error(ssl, n);
        if (err == SSL_ERROR_WANT_READ) continue;
        return got;  // closed (cleanly or not)
    }
}

// 64 connections that send nothing and 16 TLS connections that send a request header a byte
// at a time, each reopened when the server ends it, on a thread of their own.
class HostileClients {
public:
    static constexpr int kIdle = 64, kSlow = 16;

    explicit HostileClients(int port) : port_(port), context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
        for (int i = 0; i < kIdle; ++i) idle_.push_back(connectTo(port_));
        for (int i = 0; i < kSlow; ++i) slow_.push_back(openSlow());
        thread_ = std::thread([this] { run(); });
    }
    ~HostileClients() {
        stop_ = true;
        thread_.join();
        for (int fd : idle_)
            if (fd >= 0) ::close(fd);
        for (auto& s : slow_) closeSlow(s);
    }

    // Slow-header connections the server ended, and how many of them with a 408 answer, and
    // the longest any of them was held.
    int slowEnded() const { return slowEnded_; }
    int slowAnswered408() const { return slowAnswered408_; }
    double longestSlowSeconds() const {
        std::lock_guard lock(mutex_);
        return longestSlow_;
    }
    int idleEnded() const { return idleEnded_; }

private:
    struct Slow {
        int fd = -1;
        SSL* ssl = nullptr;
        std::size_t sent = 0;
        std::string answer;
        Clock::time_point opened;
    };
    static constexpr char kHeader[] = "GET /jailbreaks.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";

    Slow openSlow() {
        Slow s;
        s.opened = Clock::now();
        s.fd = connectTo(port_);
        if (s.fd < 0) return s;
        s.ssl = SSL_new(context_.get());
        SSL_set_fd(s.ssl, s.fd);
        if (SSL_connect(s.ssl) != 1) closeSlow(s);
        // From now on each round reads without waiting.
        if (s.fd >= 0) ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
        return s;
    }
    static void closeSlow(Slow& s) {
        if (s.ssl) SSL_free(s.ssl);
        if (s.fd >= 0) ::close(s.fd);
        s = Slow{};
    }

    // Reads what the server sent without waiting: true when it ended the connection.
    static bool endedByServer(Slow& s) {
        char buf[4096];
        for (;;) {
            const int n = SSL_read(s.ssl, buf, sizeof buf);
            if (n > 0) {
                s.answer.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            return SSL_get_error(s.ssl, n) != SSL_ERROR_WANT_READ;
        }
    }

    void run() {
        while (!stop_) {
            for (auto& s : slow_) {
                if (s.ssl && !endedByServer(s)) {
                    // One more byte of a header that never ends.
                    const char c = s.sent < sizeof kHeader - 1 ? kHeader[s.sent] : 'x';
                    if (SSL_write(s.ssl, &c, 1) == 1) ++s.sent;
                    continue;
                }
                if (s.ssl) {
                    ++slowEnded_;
                    if (s.answer.rfind("HTTP/1.1 408", 0) == 0) ++slowAnswered408_;
                    std::lock_guard lock(mutex_);
                    longestSlow_ = std::max(longestSlow_, std::chrono::duration<double>(Clock::now() - s.opened).count());
                }
                closeSlow(s);
                s = openSlow();
            }
            for (int& fd : idle_) {
                pollfd p{fd, POLLIN, 0};
                if (fd >= 0 && ::poll(&p, 1, 0) == 0) continue;
                if (fd >= 0) {
                    ::close(fd);
                    ++idleEnded_;
                }
                fd = connectTo(port_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trickle's pace
        }
    }

    const int port_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
    std::vector<int> idle_;
    std::vector<Slow> slow_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> slowEnded_{0}, slowAnswered408_{0}, idleEnded_{0};
    mutable std::mutex mutex_;
    double longestSlow_ = 0;
};

}  // namespace

TEST(CatalogueServerHostileClients, IdleAndSlowHeaderClientsDelayNoRealRequest) {
    auto server = bundledcatalogue::startBundledServer();
    ASSERT_TRUE(server);
    HostileClients hostile(server->port());

    double slowest = 0;
    const auto started = Clock::now();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        httplib::SSLClient client("127.0.0.1", server->port());  // a new connection each time
        client.enable_server_certificate_verification(false);
        client.set_connection_timeout(5);
        client.set_read_timeout(5);
        const auto before = Clock::now();
        auto res = client.Get(i % 2 ? "/jailbreaks.json" : "/api/ios/v4/releases");
        const double took = std::chrono::duration<double>(Clock::now() - before).count();
        slowest = std::max(slowest, took);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_LT(took, 1.0);
    }
    // Past the header deadline: every slow-header client was let go, answered 408.
    while ((hostile.slowEnded() < HostileClients::kSlow || hostile.idleEnded() < HostileClients::kIdle) &&
           Clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(hostile.slowEnded(), HostileClients::kSlow);
    EXPECT_EQ(hostile.slowAnswered408(), hostile.slowEnded());
    EXPECT_GE(hostile.idleEnded(), HostileClients::kIdle);
    EXPECT_LT(hostile.longestSlowSeconds(), 3.5);
    RecordProperty("slowest_get_ms", static_cast<int>(slowest * 1000));
}

// A kept-alive connection that asks for nothing more is closed after the idle time.
TEST(CatalogueServerHostileClients, AnIdleKeptAliveConnectionIsClosed) {
    auto server = bundledcatalogue::startBundledServer();
    ASSERT_TRUE(server);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    SSL* ssl = SSL_new(context.get());
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    const std::string request = "HEAD /jailbreaks.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(SSL_write(ssl, request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
    char buf[4096];
    ASSERT_GT(SSL_read(ssl, buf, sizeof buf), 0);  // the answer's header
    const auto answered = Clock::now();
    const auto rest = readUntilClosed(ssl, fd, 10);
    const double idle = std::chrono::duration<double>(Clock::now() - answered).count();
    ASSERT_TRUE(rest) << "still open after 10 s";
    EXPECT_GT(idle, 4.0);
    EXPECT_LT(idle, 7.0);
    SSL_free(ssl);
    ::close(fd);
}
