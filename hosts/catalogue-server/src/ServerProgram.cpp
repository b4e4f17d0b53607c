/*
 * Gives the server program its run folder and its stop signals. ServerRunFolder keeps a given
 * folder as it is, or makes a fresh one under TMPDIR or /tmp with mkdtemp and removes it with its
 * contents when destroyed. blockStopSignals blocks SIGINT, SIGTERM and SIGHUP in the calling
 * thread, a mask that threads started afterwards inherit, so waitForStopSignal can take any of
 * them through sigwait.
 */
#include <catalogue_server/ServerProgram.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <pthread.h>
#include <unistd.h>

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

ServerRunFolder::ServerRunFolder(const std::string& program, const std::string& given) {
    if (!given.empty()) {
        path_ = given;
        return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + program + ".XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        error_ = "cannot make a run folder " + pattern + ": " + std::strerror(errno);
        return;
    }
    path_ = pattern;
    owned_ = true;
}

ServerRunFolder::~ServerRunFolder() {
    if (!owned_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void blockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Ignoring SIGPIPE makes a write to a connection the client dropped fail with an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

void waitForStopSignal() {
    const sigset_t set = stopSignals();
    int signal = 0;
    sigwait(&set, &signal);
}
