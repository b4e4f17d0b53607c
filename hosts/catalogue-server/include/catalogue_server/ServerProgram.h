#pragma once
// What the loopback server programs (catalogue-server, collection-sink) share around their
// server: a run folder of their own when none is given, removed at their end, and their stop
// signals (SIGINT, SIGTERM, SIGHUP: its terminal went away).
//
// The program's main thread, in this order: blockStopSignals() before any thread starts (the
// server's threads inherit the mask, so only waitForStopSignal sees the signals), then the
// server, then waitForStopSignal().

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
