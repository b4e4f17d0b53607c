#pragma once
// What the loopback server programs (catalogue-server, collection-sink) share around their
// server: a run folder of their own when none is given, removed at their end, and their stop
// signals (SIGINT, SIGTERM, SIGHUP: its terminal went away).
//
// The program's main thread, in this order: blockStopSignals() before any thread starts (the
// server's threads inherit the mask, so only waitForStopSignal sees the signals), then the
// server, then waitForStopSignal(); serveUntilStopped does all of it.

#include <cstdio>
#include <string>

class ServerRunFolder {
public:
    // `given` empty: a fresh folder "<TMPDIR or /tmp>/<program>.XXXXXX", removed with the
    // object; else `given`, kept. ok() is false (and error() says why) when none could be made.
    ServerRunFolder(const std::string& program, const std::string& given);
    ~ServerRunFolder();
    ServerRunFolder(const ServerRunFolder&) = delete;
    ServerRunFolder& operator=(const ServerRunFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    std::string path_, error_;
    bool owned_ = false;
};

void blockStopSignals();
void waitForStopSignal();

// The body of a loopback server program: its run folder, its stop signals, the server that
// `start(runFolder, &error)` starts (a pointer to a server with url(), caPath() and stop(), or
// nothing), its one line "URL ca=PATH" on standard output once it serves, then the wait for a
// stop signal and the server's stop. The program's exit status: 0, or 1 with one line on
// standard error.
template <class Start>
int serveUntilStopped(const char* program, const std::string& givenRunFolder, Start start) {
    const ServerRunFolder runFolder(program, givenRunFolder);
    if (!runFolder.ok()) {
        std::fprintf(stderr, "%s: %s\n", program, runFolder.error().c_str());
        return 1;
    }
    blockStopSignals();
    std::string error;
    auto server = start(runFolder.path(), &error);
    if (!server) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }
    std::printf("%s ca=%s\n", server->url().c_str(), server->caPath().c_str());
    std::fflush(stdout);
    waitForStopSignal();
    server->stop();
    return 0;
}
