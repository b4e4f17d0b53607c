#pragma once
// The TLS front of the loopback servers (the catalogue server, the collection sink). It owns
// the listening socket and each accepted connection, and hands each request to the HTTP
// library's request handling (routes, handlers, response writing), with deadlines that idle
// or slow clients cannot stretch:
//
//   - the TLS handshake and the first request's header: kHeaderSeconds from the connection;
//   - a later request's header: kHeaderSeconds from its first byte;
//   - between requests of a kept-alive connection: kIdleSeconds, then the connection closes;
//   - each wait of a response write: kWriteSeconds.
//
// Each connection is served on a thread of its own, at most maxConnections at once (further
// clients wait in the listen queue until one ends), so clients that hold a connection without
// asking for anything delay no one else, and none for longer than those deadlines. A request whose
// header did not arrive in time gets "408 Request Timeout" and the connection closes; one the
// server runs out of memory for outside a handler gets "503 Service Unavailable", and a client
// no thread can be started for is turned away, while the server serves on.
//
// bind() and serve() from the owning thread (serve() returns once stopped); stop() from any
// thread, then join the thread that called serve(). The routes are set before serve().

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CatalogueListener : public httplib::SSLServer {
public:
    static constexpr int kHeaderSeconds = 2;
    static constexpr int kIdleSeconds = 5;
    static constexpr int kWriteSeconds = 5;
    // How long a closing connection still reads what its client sends (see lingerBeforeClose).
    static constexpr int kLingerMilliseconds = 250;
    // Far more than the app and its tests open at once (a handful), and few enough threads
    // for any machine.
    static constexpr std::size_t kDefaultMaxConnections = 256;
    // Connections waiting to be accepted; beyond this the kernel makes clients retry.
    static constexpr int kListenBacklog = 512;
    // Requests on one connection before it closes (the client reconnects).
    static constexpr int kMaxRequestsPerConnection = 1000;

    CatalogueListener(X509* certificate, EVP_PKEY* key, std::size_t maxConnections = kDefaultMaxConnections);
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
    int listenFd_ = -1;
    int wakeFd_ = -1;  // an eventfd that ends serve()'s wait
    std::atomic<bool> stopping_{false}, serving_{false};
    std::mutex mutex_;
    std::condition_variable slotFree_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::size_t live_ = 0;  // connections not yet done
};
