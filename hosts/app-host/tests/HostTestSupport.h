#pragma once
// Test helpers for the host programs: a fresh sandbox and bundle per test,
// runs of a host program with --print-screen, and a run on a pseudo
// terminal for the interactive mode.

#include "../../../platform/foundation/tests/TestTempFolder.h"
#include "../../catalogue-server/tests/BundledCatalogue.h"
#include "../../catalogue-server/tests/ChildProcess.h"
#include "TerminalModel.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {

namespace fs = std::filesystem;

using bundledcatalogue::countLines;
using bundledcatalogue::readFile;

// A temporary folder holding a sandbox, a device root and (when asked) a bundle.
class HostFolder {
public:
    HostFolder() { fs::create_directories(folder_ / "device"); }
    const std::string& root() const { return folder_.path(); }
    std::string sandbox() const { return folder_ / "sandbox"; }
    std::string system() const { return sandbox() + "/System"; }
    // A bundle folder with an Info.plist (for the host's own test app).
    std::string makeBundle() const {
        std::string bundle = folder_ / "bundle";
        fs::create_directories(bundle);
        std::ofstream(bundle + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>test.host</string>"
               "<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>\n";
        return bundle;
    }

private:
    TestTempFolder folder_{"host-test"};
};

// The screen's text above the rows of its tab bar, which starts on the line before the one with
// `tabTitle` (that first row shows what lies under the bar's top edge).
inline std::string textAboveTabBar(std::string text, const std::string& tabTitle) {
    const std::size_t tabs = text.find(tabTitle);
    if (tabs == std::string::npos) return text;
    const std::size_t line = text.rfind('\n', tabs);
    if (line == std::string::npos || line == 0) return {};
    const std::size_t above = text.rfind('\n', line - 1);
    text.resize(above == std::string::npos ? 0 : above + 1);
    return text;
}

// No core file of the programs a test starts while this lives (the signals that dump one):
// only the soft limit is lowered, and it is put back after, so the rest of the test binary
// runs as it was started.
class NoCoreFiles {
public:
    NoCoreFiles() {
        if (::getrlimit(RLIMIT_CORE, &before_) != 0) return;
        rlimit none = before_;
        none.rlim_cur = 0;
        lowered_ = ::setrlimit(RLIMIT_CORE, &none) == 0;
    }
    ~NoCoreFiles() {
        if (lowered_) (void)::setrlimit(RLIMIT_CORE, &before_);
    }
    NoCoreFiles(const NoCoreFiles&) = delete;
    NoCoreFiles& operator=(const NoCoreFiles&) = delete;
    bool lowered() const { return lowered_; }

private:
    rlimit before_{};
    bool lowered_ = false;
};

struct ProgramRun {
    std::optional<int> code;
    std::string out, err;
};

inline ProgramRun runProgram(const std::string& program, std::vector<std::string> args, ChildProcess::Options options,
                      double seconds = 30) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv, options);
    ProgramRun r;
    r.code = p.wait(seconds);
    r.out = p.out;
    r.err = p.err;
    return r;
}

// A program on a pseudo terminal of the given size: the bytes it wrote, the
// screen they make, keys typed to it.
class PtyProcess {
public:
    PtyProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int columns,
               int rows)
        : screen(columns, rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        if (pid_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    }
    ~PtyProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (pidfd_ >= 0) close(pidfd_);
    }
    void type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }
    void signal(int sig) { kill(pid_, sig); }
    void resize(int columns, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &ws);
        screen.resize(columns, rows);
        kill(pid_, SIGWINCH);
    }
    // Reads until the screen shows `text` (true) or the time passed.
    bool waitFor(const std::string& text, double seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (!screen.shows(text)) {
            if (!pump(deadline)) return false;
        }
        return true;
    }
    // Reads until `holds` is true of the screen (true) or the time passed.
    bool waitUntil(const std::function<bool(const TerminalModel&)>& holds, double seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (!holds(screen)) {
            if (!pump(deadline)) return false;
        }
        return true;
    }
    // Reads until the screen no longer shows `text` (true) or the time passed.
    bool waitForGone(const std::string& text, double seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (screen.shows(text)) {
            if (!pump(deadline)) return false;
        }
        return true;
    }
    // The exit status once it ended (128 + the signal for one that ended it by a signal), with
    // all it wrote before read.
    std::optional<int> wait(double seconds = 20) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (!exited_)
            if (!pump(deadline)) break;
        if (!exited_) return std::nullopt;
        drain();
        return status_;
    }
    // Once it ended: the signal that ended it, 0 when it exited.
    int endingSignal() const { return endingSignal_; }
    // The terminal's modes (the program's side of the pseudo terminal), as they are now.
    std::optional<termios> modes() const {
        termios t{};
        if (tcgetattr(master_, &t) != 0) return std::nullopt;
        return t;
    }
    std::string output;
    TerminalModel screen;

private:
    // Reads what is left to read now.
    void drain() {
        for (pollfd fd{master_, POLLIN, 0}; poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);) {
            if (!readSome()) break;
        }
    }
    // One read of what the program wrote; false when nothing came.
    bool readSome() {
        char buf[65536];
        const ssize_t got = read(master_, buf, sizeof buf);
        if (got <= 0) return false;
        output.append(buf, static_cast<std::size_t>(got));
        screen.feed(std::string(buf, static_cast<std::size_t>(got)));
        return true;
    }
    bool pump(std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd fds[2] = {{master_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        int n = exited_ ? 1 : 2;
        if (poll(fds, static_cast<nfds_t>(n), static_cast<int>(left)) <= 0) return false;
        if (fds[0].revents & POLLIN) {
            (void)readSome();
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            if (exited_) return false;
        }
        if (n > 1 && fds[1].revents) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                endingSignal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            }
        }
        return true;
    }
    pid_t pid_ = -1;
    int master_ = -1, pidfd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    int endingSignal_ = 0;
};

}  // namespace hosttest
