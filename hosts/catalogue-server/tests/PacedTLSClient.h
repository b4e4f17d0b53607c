#pragma once
// Test helper: a TLS client of a loopback server that sends a request's bytes at the pace a
// test gives (and stops where it likes), then reads what the server answers: for the servers'
// deadlines on slow and stalled clients. It checks no certificate. One thread; the object
// closes its connection.

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

class PacedTLSClient {
public:
    using Clock = std::chrono::steady_clock;

    // Connects and shakes hands within `handshakeWithin` (a server that does not take the
    // connection up in that time leaves the client not connected()).
    explicit PacedTLSClient(int port, std::chrono::seconds handshakeWithin = std::chrono::seconds(30)) {
        // A server that ends the connection while the client still sends makes the write fail
        // (EPIPE), not the test.
        static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
        (void)pipeSignalIgnored;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        const auto connecting = Clock::now();
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        const timeval within{static_cast<time_t>(handshakeWithin.count()), 0};
        if (fd_ >= 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &within, sizeof within);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &within, sizeof within);
        }
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        ssl_.reset(SSL_new(context_.get()));
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1 || SSL_connect(ssl_.get()) != 1 ||
            Clock::now() - connecting > handshakeWithin) {
            ssl_.reset();
            return;
        }
        // From now on nothing waits but on purpose: a look for the server's answer between two
        // pieces must not block (and takes in what TLS sends after the handshake).
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~PacedTLSClient() {
        ssl_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    PacedTLSClient(const PacedTLSClient&) = delete;
    PacedTLSClient& operator=(const PacedTLSClient&) = delete;

    bool connected() const { return ssl_ != nullptr; }

    // Sends `bytes` whole; false when the server ended the connection.
    bool send(std::string_view bytes) {
        lastSendBegan_ = Clock::now();
        while (!bytes.empty()) {
            const int n =
                SSL_write(ssl_.get(), bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            const int err = SSL_get_error(ssl_.get(), n);
            if (err != SSL_ERROR_WANT_WRITE && err != SSL_ERROR_WANT_READ) return false;
            pollfd p{fd_, static_cast<short>(err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
            ::poll(&p, 1, 1000);
        }
        lastSent_ = Clock::now();
        return true;
    }

    // Sends `bytes` in pieces of `piece` bytes, the k-th at `every` * k from now; stops early
    // (false) once the server answered or ended the connection.
    bool sendPaced(std::string_view bytes, std::size_t piece, std::chrono::milliseconds every) {
        const auto start = Clock::now();
        for (std::size_t k = 0; !bytes.empty(); ++k) {
            std::this_thread::sleep_until(start + every * k);  // the pace is what the test is about
            if (serverSpoke()) return false;
            const std::size_t n = std::min(piece, bytes.size());
            if (!send(bytes.substr(0, n))) return false;
            bytes.remove_prefix(n);
        }
        return true;
    }

    // When the last bytes were sent.
    Clock::time_point lastSent() const { return lastSent_; }

    // How long the client has sent nothing, in seconds, as the server may count it: from when
    // the last send began (the server may have read its bytes at once) to when it returned (a
    // loaded machine may hold the client before it notes the time).
    struct Silence {
        double sinceSendBegan;
        double sinceSendReturned;
    };
    Silence silence() const {
        const auto now = Clock::now();
        return {std::chrono::duration<double>(now - lastSendBegan_).count(),
                std::chrono::duration<double>(now - lastSent_).count()};
    }

    // What the server answers until it ends the connection, within `seconds`; nullopt when it
    // is still open then.
    std::optional<std::string> answer(double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(seconds));
        std::string got = std::move(early_);
        if (ended_) return got;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            if (SSL_pending(ssl_.get()) == 0) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            }
            char buf[4096];
            const int n = SSL_read(ssl_.get(), buf, sizeof buf);
            if (n > 0) {
                got.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (SSL_get_error(ssl_.get(), n) == SSL_ERROR_WANT_READ) continue;
            return got;  // ended (cleanly or not)
        }
    }

    // Whether the server answered or ended the connection, without waiting; what it sent is
    // kept for answer().
    bool serverSpoke() {
        char buf[4096];
        for (;;) {
            const int n = SSL_read(ssl_.get(), buf, sizeof buf);
            if (n > 0) {
                early_.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (SSL_get_error(ssl_.get(), n) != SSL_ERROR_WANT_READ) ended_ = true;
            return ended_ || !early_.empty();
        }
    }

    // The status of an answer's first line ("HTTP/1.1 408 ..."), 0 when there is none.
    static int status(const std::optional<std::string>& answer) {
        if (!answer || answer->rfind("HTTP/1.1 ", 0) != 0 || answer->size() < 12) return 0;
        return std::atoi(answer->substr(9, 3).c_str());
    }

private:
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{SSL_CTX_new(TLS_client_method()), SSL_CTX_free};
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
    int fd_ = -1;
    Clock::time_point lastSendBegan_ = Clock::now();
    Clock::time_point lastSent_ = Clock::now();
    std::string early_;   // what the server sent while the client was still sending
    bool ended_ = false;  // the server ended the connection then
};
