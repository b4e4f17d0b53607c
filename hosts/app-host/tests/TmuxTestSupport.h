#pragma once
// Test helpers for the host in a real terminal: a tmux server on a socket in the test's folder,
// a shell in its pane, keys sent with send-keys and the pane read with capture-pane until a
// deadline; and whether this build carries the app.

#include "HostTestSupport.h"

#include <functional>

namespace hosttest {

inline std::string tmuxPath() {
    for (const char* p : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"})
        if (access(p, X_OK) == 0) return p;
    return {};
}

// `s` as one word of the shell.
inline std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

class Tmux {
public:
    // The server's socket lives in the test's folder, so nothing is left in tmux's shared
    // socket folder under /tmp.
    explicit Tmux(const std::string& workdir) : tmux_(tmuxPath()) {
        socket_ = workdir + "/tmux.socket";
        config_ = workdir + "/tmux.conf";
        std::ofstream(config_) << "set -g default-terminal xterm-256color\nset -g status off\n";
    }
    ~Tmux() {
        if (started_) run({"kill-server"});
    }
    // A session of one pane, `columns` × `rows`, running a shell with `env` added.
    bool start(const std::map<std::string, std::string>& env, int columns = 100, int rows = 40) {
        std::vector<std::string> args{"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows),
                                      "-s", "main"};
        for (const auto& [k, v] : env) {
            args.push_back("-e");
            args.push_back(k + "=" + v);
        }
        args.push_back("/bin/sh");
        started_ = run(args) == 0;
        return started_;
    }
    int run(std::vector<std::string> args, std::string* out = nullptr) {
        std::vector<std::string> argv{tmux_, "-S", socket_, "-f", config_};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess p(argv);
        auto code = p.wait(10);
        if (out) *out = p.out;
        return code.value_or(-1);
    }
    void keys(std::vector<std::string> names) {
        std::vector<std::string> args{"send-keys", "-t", "main"};
        args.insert(args.end(), names.begin(), names.end());
        run(args);
    }
    void type(const std::string& text) { run({"send-keys", "-t", "main", "-l", text}); }
    // The pane's text; with `escapes`, with the SGR sequences of its colours and attributes.
    std::string capture(bool escapes = false) {
        std::string out;
        if (escapes)
            run({"capture-pane", "-p", "-e", "-t", "main"}, &out);
        else
            run({"capture-pane", "-p", "-t", "main"}, &out);
        return out;
    }
    // The pane's state in tmux's format language ("#{alternate_on} #{keypad_flag}"), one line.
    std::string paneState(const std::string& format) {
        std::string out;
        run({"display-message", "-p", "-t", "main", format}, &out);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Asks for the pane's state until it is `wanted` (true) or the deadline passed (the last
    // answer in `lastState`).
    bool waitForState(const std::string& format, const std::string& wanted, double seconds = 30) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        do {
            lastState = paneState(format);
            if (lastState == wanted) return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    void resize(int columns, int rows) {
        run({"resize-window", "-t", "main", "-x", std::to_string(columns), "-y", std::to_string(rows)});
    }
    // Captures until `shown` holds for the pane's text (kept in `last`); false at the deadline.
    bool waitUntil(const std::function<bool(const std::string&)>& shown, double seconds = 30) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            last = capture();
            if (shown(last)) return true;
        }
        return false;
    }
    // Captures until the pane shows `text`; false at the deadline.
    bool waitFor(const std::string& text, double seconds = 30) {
        return waitUntil([&](const std::string& pane) { return pane.find(text) != std::string::npos; }, seconds);
    }
    // Captures until the pane no longer shows `text`; false at the deadline.
    bool waitForGone(const std::string& text, double seconds = 30) {
        return waitUntil([&](const std::string& pane) { return pane.find(text) == std::string::npos; }, seconds);
    }
    std::string last, lastState;

private:
    std::string tmux_, socket_, config_;
    bool started_ = false;
};

// Whether this build carries the app (a test of it is skipped, not passed, when not); the
// probe's sandbox is removed again.
inline bool appIsLinked(const HostFolder& folder) {
    ChildProcess::Options o;
    o.environment = {{"APP_SANDBOX_ROOT", folder.sandbox()}, {"APP_DEVICE_ROOT", folder.root() + "/device"}};
    ProgramRun probe = runProgram(FIRMWARE_BROWSER_PROGRAM, {"--print-screen"}, o, 60);
    fs::remove_all(folder.sandbox());
    return !(probe.code == 1 && (probe.err.find("no application delegate named AppDelegate") != std::string::npos ||
                                 probe.err.find("app bundle not found") != std::string::npos));
}

}  // namespace hosttest
