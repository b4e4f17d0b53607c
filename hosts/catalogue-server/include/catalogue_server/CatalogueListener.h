#pragma once
// The TLS front of the loopback servers (the catalogue server, the collection sink). It owns
// the listening socket and each accepted connection, and hands each request to the HTTP
// library's request handling (routes, handlers, response writing), with deadlines that idle
// or slow clients cannot stretch:
//
//   - the TLS handshake and the first request's header: kHeaderSeconds from the connection;
//   - a later request's header: kHeaderSeconds from its first byte;
//   - a request's body: kBodyIdleSeconds between two reads that bring bytes (a client that
//     stops sending is cut off, one that sends slowly is not), and the whole request, header
//     and body, within kRequestSeconds (ListenerBodyDeadlines);
//   - between requests of a kept-alive connection: kIdleSeconds, then the connection closes;
//   - each wait of a response write: kWriteSeconds.
//
// Each connection is served on a thread of its own, at most maxConnections at once (further
// clients wait in the listen queue until one ends), so clients that hold a connection without
// asking for anything delay no one else, and none for longer than those deadlines. A request
// whose header or body did not arrive in time gets "408 Request Timeout", whatever its handler
// made of the cut-off body, and the connection closes; one the server runs out of memory for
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
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The deadlines of a request's body (CatalogueListener's kBodyIdleSeconds and kRequestSeconds
// unless a test shortens them).
struct ListenerBodyDeadlines {
    std::chrono::milliseconds betweenReads;  // the longest wait for the body's next bytes
    std::chrono::milliseconds wholeRequest;  // from the request's start to its last byte
};

class CatalogueListener : public httplib::SSLServer {
public:
    static constexpr int kHeaderSeconds = 2;
    static constexpr int kIdleSeconds = 5;
    static constexpr int kWriteSeconds = 5;
    // A client that sent nothing of its body for this long has stopped sending: as long as a
    // response write may wait for its client.
    static constexpr int kBodyIdleSeconds = 5;
    // The most one request may take to arrive, so that a client trickling a byte now and then
    // forever still ends. Generous for an honest slow client: the largest upload the collection
    // sink takes (16 MiB) at 28 KiB/s, a crash report of a few hundred KiB at under 1 KiB/s.
    static constexpr int kRequestSeconds = 600;
    static constexpr ListenerBodyDeadlines kBodyDeadlines{std::chrono::seconds(kBodyIdleSeconds),
                                                          std::chrono::seconds(kRequestSeconds)};
    // How long a closing connection still reads what its client sends (see lingerBeforeClose).
    static constexpr int kLingerMilliseconds = 250;
    // Far more than the app and its tests open at once (a handful), and few enough threads
    // for any machine.
    static constexpr std::size_t kDefaultMaxConnections = 256;
    // Connections waiting to be accepted; beyond this the kernel makes clients retry.
    static constexpr int kListenBacklog = 512;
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
    struct Connection;
    void serveConnection(Connection& connection);
    // Joins the threads of connections that ended. Caller holds mutex_.
    void reapLocked();

    const std::size_t maxConnections_;
    const ListenerBodyDeadlines bodyDeadlines_;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // an eventfd that ends serve()'s wait
    std::atomic<bool> stopping_{false}, serving_{false};
    std::mutex mutex_;
    std::condition_variable slotFree_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::size_t live_ = 0;  // connections not yet done
};
