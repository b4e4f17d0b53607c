#include <catalogue_server/CatalogueListener.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <new>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` (or has hung up) or the deadline passed.
bool waitUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (rc > 0) return true;  // a hang-up or an error too: the next call says which
        if (rc < 0 && errno != EINTR) return false;
    }
}

std::string addressText(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    port = -1;
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
        port = ntohs(in.sin_port);
    }
    return text;
}

// One TLS connection as the HTTP library's request handling reads and writes it. Reads of a
// request's header wait no longer than its header deadline, reads of its body no longer than
// the body's deadlines and its least rate allow; each write wait no longer than kWriteSeconds.
// Once a read ran out of time the library's own answer is not sent (it would be a 400 for a
// body cut short): the listener answers 408 instead.
class TLSStream final : public httplib::Stream {
public:
    TLSStream(SSL* ssl, int fd, ListenerBodyDeadlines bodyDeadlines)
        : ssl_(ssl), fd_(fd), bodyDeadlines_(bodyDeadlines) {}

    // A request begins: its header is read by `headerBy`, the whole of it by `start` and the
    // body's whole-request deadline.
    void startRequest(Clock::time_point start, Clock::time_point headerBy) {
        headerBy_ = headerBy;
        requestBy_ = start + bodyDeadlines_.wholeRequest;
        inBody_ = false;
        timedOut_ = false;
    }
    // The header is in: from now on the body's deadlines hold.
    void startBody() {
        inBody_ = true;
        owedBytes_ = bodyDeadlines_.leastBytes;
        owedBy_ = Clock::now() + bodyDeadlines_.rateWindow;
    }
    bool timedOut() const { return timedOut_; }

    bool is_readable() const override { return SSL_pending(ssl_) > 0 || waitUntil(fd_, POLLIN, readDeadline()); }
    bool is_writable() const override { return waitUntil(fd_, POLLOUT, writeDeadline()); }

    ssize_t read(char* ptr, size_t size) override {
        const int wanted = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (;;) {
            ERR_clear_error();
            const int n = SSL_read(ssl_, ptr, wanted);
            if (n > 0) {
                if (inBody_) arrived(static_cast<std::size_t>(n));
                return n;
            }
            const int err = SSL_get_error(ssl_, n);
            if (err == SSL_ERROR_ZERO_RETURN) return 0;
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return -1;
            // Taken again at each wait: in the body, bytes that arrived (even short of a whole
            // TLS record) are progress.
            const Clock::time_point deadline = readDeadline();
            if (!waitUntil(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                timedOut_ = Clock::now() >= deadline;
                return -1;
            }
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (timedOut_) return -1;  // the listener answers 408
        return writeOwn(ptr, size);
    }

    // Writes past a timed-out read: the listener's own answers.
    ssize_t writeOwn(const char* ptr, size_t size) {
        const int wanted = static_cast<int>(std::min<size_t>(size, INT_MAX));
        for (;;) {
            ERR_clear_error();
            const int n = SSL_write(ssl_, ptr, wanted);
            if (n > 0) return n;
            const int err = SSL_get_error(ssl_, n);
            if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return -1;
            if (!waitUntil(fd_, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, writeDeadline())) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ip = ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? addressText(address, port) : "";
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        ip = ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? addressText(address, port) : "";
    }
    socket_t socket() const override { return fd_; }

private:
    static Clock::time_point writeDeadline() {
        return Clock::now() + std::chrono::seconds(CatalogueListener::kWriteSeconds);
    }
    Clock::time_point readDeadline() const {
        if (!inBody_) return headerBy_;
        const auto deadline = std::min(Clock::now() + bodyDeadlines_.betweenReads, requestBy_);
        return bodyDeadlines_.leastBytes > 0 ? std::min(deadline, owedBy_) : deadline;
    }
    // Bytes of the body came: once they pay what the least rate asks, the next window begins.
    void arrived(std::size_t bytes) {
        if (bytes < owedBytes_) {
            owedBytes_ -= bytes;
            return;
        }
        owedBytes_ = bodyDeadlines_.leastBytes;
        owedBy_ = Clock::now() + bodyDeadlines_.rateWindow;
    }

    SSL* ssl_;
    int fd_;
    const ListenerBodyDeadlines bodyDeadlines_;
    Clock::time_point headerBy_{}, requestBy_{};
    std::size_t owedBytes_ = 0;  // of the body, by owedBy_
    Clock::time_point owedBy_{};
    bool inBody_ = false;
    bool timedOut_ = false;
};

bool handshake(SSL* ssl, int fd, Clock::time_point deadline) {
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_accept(ssl);
        if (rc == 1) return true;
        const int err = SSL_get_error(ssl, rc);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
        if (!waitUntil(fd, err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return false;
    }
}

// Closing a socket with unread bytes from the client resets the connection, and the client may
// lose the answer just written (the 408 of a slow header): the sending side is closed first,
// and what the client still sends is read and dropped for a moment.
void lingerBeforeClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto until = Clock::now() + std::chrono::milliseconds(CatalogueListener::kLingerMilliseconds);
    char sink[4096];
    while (waitUntil(fd, POLLIN, until)) {
        const ssize_t n = ::read(fd, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
}

void answerRequestTimeout(TLSStream& stream) {
    static constexpr char kAnswer[] =
        "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    (void)stream.writeOwn(kAnswer, sizeof kAnswer - 1);
}

void answerUnavailable(TLSStream& stream) {
    static constexpr char kAnswer[] =
        "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    (void)stream.writeOwn(kAnswer, sizeof kAnswer - 1);
}

}  // namespace

struct CatalogueListener::Connection {
    explicit Connection(int socket) : fd(socket) {}
    int fd;  // closed by the connection's thread; -1 then
    bool done = false;
    std::thread thread;
};

// An accepted connection that sent nothing yet: closed at `closeAt` unless it does.
struct CatalogueListener::Silent {
    int fd;
    Clock::time_point closeAt;
};

CatalogueListener::CatalogueListener(X509* certificate, EVP_PKEY* key, std::size_t maxConnections,
                                     ListenerBodyDeadlines bodyDeadlines)
    : httplib::SSLServer(certificate, key),
      maxConnections_(std::max<std::size_t>(1, maxConnections)),
      bodyDeadlines_(bodyDeadlines) {}

CatalogueListener::~CatalogueListener() {
    stop();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

int CatalogueListener::bind(int port, std::string* error) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (wakeFd_ < 0 || listenFd_ < 0) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return 0;
    }
    // Address reuse only (a port whose last connections linger can be taken again at once),
    // never port sharing: a second server given a taken port must fail, not share it.
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, kListenBacklog) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = port == 0 ? "cannot listen on 127.0.0.1"
                           : "cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 " (the port is taken or not allowed)";
        return 0;
    }
    return ntohs(address.sin_port);
}

void CatalogueListener::reapLocked() {
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (!(*it)->done) {
            ++it;
            continue;
        }
        (*it)->thread.join();
        it = connections_.erase(it);
    }
}

void CatalogueListener::wake() {
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void CatalogueListener::startThreads(std::deque<int>& ready) {
    std::lock_guard lock(mutex_);
    reapLocked();
    while (!ready.empty() && live_ < maxConnections_) {
        const int fd = ready.front();
        ready.pop_front();
        Connection& connection = *connections_.emplace_back(std::make_unique<Connection>(fd));
        try {
            connection.thread = std::thread([this, &connection] { serveConnection(connection); });
        } catch (const std::system_error&) {
            // No thread to be had (memory or the process's threads ran out): the client is
            // turned away, the server serves on.
            ::close(fd);
            connections_.pop_back();
            continue;
        }
        ++live_;
    }
}

void CatalogueListener::acceptSilent(std::vector<Silent>& silent, std::size_t ready, Clock::time_point now,
                                     Clock::time_point& acceptAgainAt) {
    while (silent.size() + ready < kMaxWaitingConnections) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory: wait for connections to end rather than spin on
            // the queue.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptAgainAt = now + std::chrono::milliseconds(100);
            return;
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        silent.push_back({fd, now + std::chrono::seconds(kHeaderSeconds)});
    }
}

void CatalogueListener::serve() {
    serving_ = true;
    // Accepted connections without a thread: those that sent nothing yet, and those that did,
    // in the order they did, until a thread is free for them.
    std::vector<Silent> silent;
    std::deque<int> ready;
    Clock::time_point acceptAgainAt{};
    std::vector<pollfd> fds;
    while (!stopping_) {
        startThreads(ready);
        const auto now = Clock::now();
        // At the bound, further clients wait in the listen queue.
        const bool room = silent.size() + ready.size() < kMaxWaitingConnections;
        fds.assign({{wakeFd_, POLLIN, 0}, {room && now >= acceptAgainAt ? listenFd_ : -1, POLLIN, 0}});
        auto wakeAt = room && now < acceptAgainAt ? acceptAgainAt : Clock::time_point::max();
        for (const Silent& s : silent) {
            fds.push_back({s.fd, POLLIN, 0});
            wakeAt = std::min(wakeAt, s.closeAt);
        }
        int timeout = -1;
        if (wakeAt != Clock::time_point::max())
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count(), 0, INT_MAX));
        if (::poll(fds.data(), fds.size(), timeout) < 0) continue;  // interrupted
        if (fds[0].revents) {
            uint64_t count;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        const auto after = Clock::now();
        // Those that spoke (or hung up) line up for a thread; those silent too long are closed.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < silent.size(); ++i) {
            if (fds[i + 2].revents)
                ready.push_back(silent[i].fd);
            else if (after >= silent[i].closeAt)
                ::close(silent[i].fd);
            else
                silent[kept++] = silent[i];
        }
        silent.resize(kept);
        if (fds[1].revents) acceptSilent(silent, ready.size(), after, acceptAgainAt);
    }
    // Stopping: new clients are refused from now on, those without a thread are closed, and
    // every connection still served is shut down, so its thread ends at once.
    ::close(listenFd_);
    listenFd_ = -1;
    for (const Silent& s : silent) ::close(s.fd);
    for (const int fd : ready) ::close(fd);
    std::list<std::unique_ptr<Connection>> ending;
    {
        std::lock_guard lock(mutex_);
        for (auto& connection : connections_)
            if (!connection->done) ::shutdown(connection->fd, SHUT_RDWR);
        ending.swap(connections_);
    }
    for (auto& connection : ending) connection->thread.join();
    serving_ = false;
}

void CatalogueListener::stop() {
    if (stopping_.exchange(true)) return;
    if (wakeFd_ >= 0) wake();
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_)
        if (!connection->done) ::shutdown(connection->fd, SHUT_RDWR);
}

void CatalogueListener::serveConnection(Connection& connection) {
    // A write to a client that went away fails with EPIPE instead of signalling the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    const int fd = connection.fd;
    const auto connected = Clock::now();  // taken up: the client's first bytes are here
    const auto firstRequestBy = connected + std::chrono::seconds(kHeaderSeconds);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ssl_context()), SSL_free);
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && handshake(ssl.get(), fd, firstRequestBy)) {
        TLSStream stream(ssl.get(), fd, bodyDeadlines_);
        for (int served = 0; served < kMaxRequestsPerConnection && !stopping_; ++served) {
            const bool first = served == 0;
            const auto startBy = first ? firstRequestBy : Clock::now() + std::chrono::seconds(kIdleSeconds);
            if (SSL_pending(ssl.get()) == 0 && !waitUntil(fd, POLLIN, startBy)) {
                // A client that shook hands and asks for nothing is told so; an idle kept-alive
                // connection simply ends.
                if (first) answerRequestTimeout(stream);
                break;
            }
            const auto start = first ? connected : Clock::now();
            stream.startRequest(start, first ? firstRequestBy : start + std::chrono::seconds(kHeaderSeconds));
            bool closed = false;
            const bool last = served + 1 == kMaxRequestsPerConnection;
            bool answered = false;
            try {
                // The library sets the request up once its header is read, before the body.
                answered = process_request(stream, last, closed, [&](httplib::Request& request) {
                    request.ssl = ssl.get();
                    stream.startBody();
                });
            } catch (const std::bad_alloc&) {
                // Memory ran out where no handler catches it (reading the request's header): the
                // server's own trouble, answered as such, and the connection ends.
                answerUnavailable(stream);
                break;
            }
            // A request cut off at a deadline is answered 408, whatever its handler made of it
            // (its answer was not sent).
            if (stream.timedOut()) {
                answerRequestTimeout(stream);
                break;
            }
            if (!answered) break;
            if (closed) break;
        }
        (void)SSL_shutdown(ssl.get());  // best effort: the socket does not wait for the peer
    }
    ssl.reset();
    if (!stopping_) lingerBeforeClose(fd);
    std::lock_guard lock(mutex_);
    ::close(connection.fd);
    connection.fd = -1;
    connection.done = true;
    --live_;
    wake();
}
