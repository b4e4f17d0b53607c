#pragma once
// The collection sink: one TLS server on 127.0.0.1 that stands for every collection service of
// the kits (analytics envelopes, crash and out-of-memory uploads, the performance side's
// configuration, logs and statistics). Each request is decoded into one JSON line of the out
// file (CollectionRecord.h) before it is answered (CollectionAnswers.h), so a client that has
// its answer finds its upload in the file.
//
// start() and stop() from one owning thread; the server serves on threads of its own until
// stop() or destruction. Accessors are safe from any thread.

#include <cstddef>
#include <memory>
#include <string>

#include <collection_sink/CollectionRecord.h>

class CollectionSinkServer {
public:
    // Connections served at once (more wait for one to end): far more than the kits of an app
    // open at once.
    static constexpr std::size_t kMaxConnections = 64;

    struct Options {
        std::string outPath;       // the JSON-lines file (CollectionOutFile.h)
        int port = 0;              // 0: an ephemeral port
        std::string runDirectory;  // created (0700) when missing, and given <dir>/ca.pem
        CollectionKeys keys;
        std::string zvid;          // handed out by the analytics imprint
    };

    // Opens the out file, makes the TLS identity, binds and serves. Nothing (and `*error`, one
    // line) when a step fails.
    static std::unique_ptr<CollectionSinkServer> start(const Options& options, std::string* error);
    ~CollectionSinkServer();
    CollectionSinkServer(const CollectionSinkServer&) = delete;
    CollectionSinkServer& operator=(const CollectionSinkServer&) = delete;

    // Stops accepting, ends the open connections and joins the threads. Idempotent.
    void stop();

    int port() const;
    // "https://127.0.0.1:PORT"
    std::string url() const;
    const std::string& caPath() const;
    const std::string& caPEM() const;

    struct State;

private:
    explicit CollectionSinkServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
