#pragma once
// The TLS front of the loopback servers (the catalogue server, the collection sink). It owns
// the listening socket and each accepted connection, and hands each request to the HTTP
// library's request handling (routes, handlers, response writing), with deadlines that idle
// or slow clients cannot stretch:
//
//   - a connection's first bytes: kHeaderSeconds from its acceptance, else it is closed;
//   - the TLS handshake and the first request's header: kHeaderSeconds from the moment a
//     thread takes the connection up;
//   - a later request's header: kHeaderSeconds from its first byte;
//   - a request's body: kBodyIdleSeconds between two reads that bring bytes (a client that
//     stops sending is cut off), a least rate (kBodyLeastBytesPerSecond, each window's worth
//     within kBodyRateWindowSeconds of the one before, so a client that trickles a byte now
//     and then is cut off too), and the whole request, header and body, within
//     kRequestSeconds (ListenerBodyDeadlines);
//   - between requests of a kept-alive connection: kIdleSeconds, then the connection closes;
//   - each wait of a response write: kWriteSeconds.
//
// A connection is served on a thread of its own once its first bytes arrived, at most
// maxConnections at once; until then it waits without a thread, and connections that sent
// their first bytes wait in that order for a thread to be free (at most kMaxWaitingConnections
// wait so; further clients wait in the listen queue). Clients that connect and send nothing
// hold no thread, and no client holds one for longer than those deadlines. A request whose
// header or body did not arrive in time gets "408 Request Timeout", whatever its handler made
// of the cut-off body, and the connection closes; one the server runs out of memory for
// outside a handler gets "503 Service Unavailable", and a client no thread can be started for
// is turned away, while the server serves on.
//
// bind() and serve() from the owning thread (serve() returns once stopped); stop() from any
// thread, then join the thread that called serve(). The routes are set before serve().

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The deadlines of a request's body (CatalogueListener's kBodyDeadlines unless a test shortens
// them).
struct ListenerBodyDeadlines {
    std::chrono::milliseconds betweenReads;  // the longest wait for the body's next bytes
    std::chrono::milliseconds wholeRequest;  // from the request's start to its last byte
    // The body's least rate: each `leastBytes` of it arrive within `rateWindow` of the ones
    // before (the first within `rateWindow` of the header's end); a burst earns nothing for
    // later. A body that ends sooner owes nothing more.
    std::size_t leastBytes;
    std::chrono::milliseconds rateWindow;
};

class CatalogueListener : public httplib::SSLServer {
public:
    // A connection's first bytes, its TLS handshake and a request's header each come within
    // this: an honest client sends them at once.
    static constexpr int kHeaderSeconds = 2;
    static constexpr int kIdleSeconds = 5;
    static constexpr int kWriteSeconds = 5;
    // A client that sent nothing of its body for this long has stopped sending: as long as a
    // response write may wait for its client.
    static constexpr int kBodyIdleSeconds = 5;
    // A body slower than this holds a thread for no longer than a window, so clients that
    // trickle their bodies give their threads up to others within seconds. A few KiB a second:
    // far below an honest client (the app's uploads come at loopback speed, an honest slow link
    // brings tens of KiB a second), far above a trickle of a byte now and then.
    static constexpr std::size_t kBodyLeastBytesPerSecond = 4 * 1024;
    // The window the least rate is measured over: as long as the pause allowed between reads,
    // so that a stall of an honest sender that the pause allows is made up within it.
    static constexpr int kBodyRateWindowSeconds = kBodyIdleSeconds;
    // The most one request may take to arrive, whatever its rate. Generous for an honest slow
    // client: the largest upload the collection sink takes (16 MiB) at 28 KiB/s.
    static constexpr int kRequestSeconds = 600;
    static constexpr ListenerBodyDeadlines kBodyDeadlines{
        std::chrono::seconds(kBodyIdleSeconds), std::chrono::seconds(kRequestSeconds),
        kBodyLeastBytesPerSecond * kBodyRateWindowSeconds, std::chrono::seconds(kBodyRateWindowSeconds)};
    // How long a closing connection still reads what its client sends (see lingerBeforeClose).
    static constexpr int kLingerMilliseconds = 250;
    // Far more than the app and its tests open at once (a handful), and few enough threads
    // for any machine.
    static constexpr std::size_t kDefaultMaxConnections = 256;
    // Connections waiting to be accepted; beyond this the kernel makes clients retry.
    static constexpr int kListenBacklog = 512;
    // Accepted connections without a thread: those that sent nothing yet and those waiting for
    // a thread to be free. Each costs its socket only (no thread, no TLS state). As many as the
    // listen queue holds; with the threads' connections still within the 1024 descriptors a
    // process is commonly allowed.
    static constexpr std::size_t kMaxWaitingConnections = kListenBacklog;
    // Requests on one connection before it closes (the client reconnects).
    static constexpr int kMaxRequestsPerConnection = 1000;

    CatalogueListener(X509* certificate, EVP_PKEY* key, std::size_t maxConnections = kDefaultMaxConnections,
                      ListenerBodyDeadlines bodyDeadlines = kBodyDeadlines);
    ~CatalogueListener() override;

    // Listens on 127.0.0.1:port (0: an ephemeral port). The bound port, or 0 (and `*error`).
    int bind(int port, std::string* error);
    // Accepts and serves until stop().
    void serve();
    void stop();
    bool serving() const { return serving_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Connection;
    struct Silent;
    void serveConnection(Connection& connection);
    // Joins the threads of connections that ended. Caller holds mutex_.
    void reapLocked();
    // Starts threads for the connections of `ready`, in order, while fewer than maxConnections
    // are served.
    void startThreads(std::deque<int>& ready);
    // Accepts what the listen queue holds while fewer than kMaxWaitingConnections wait.
    void acceptSilent(std::vector<Silent>& silent, std::size_t ready, Clock::time_point now,
                      Clock::time_point& acceptAgainAt);
    // Tells serve() to look again (a thread ended, a stop).
    void wake();

    const std::size_t maxConnections_;
    const ListenerBodyDeadlines bodyDeadlines_;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // an eventfd that ends serve()'s wait
    std::atomic<bool> stopping_{false}, serving_{false};
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::size_t live_ = 0;  // connections not yet done
};
