// hosts_bench: the README command's road to the first firmware list, timed
// from spawn to exit, each run on a fresh sandbox (one warm-up run discarded,
// 21 timed, medians reported, with the minor page faults and the CPU time of
// the run and what it started):
//   FirstScreen             firmware-browser --print-screen (the device list, no request), its own server included
//   FirstListOwnServer      firmware-browser --keys Enter --print-screen, its own server included
//   FirstListRunningServer  the same against an already running catalogue-server
//   CurlJqAnchor            curl -s --cacert CA URL | jq -r … printing the same rows from the same document
//   StartKits               the host's test program on a pseudo terminal, from its spawn to its first list
//                           drawn: on_ms with every kit started and collecting to a running
//                           collection-sink, off_ms the same build with no kit started, ratio = on / off
//   SessionKits             the first scenario's keys typed to the host's test program on a pseudo
//                           terminal, each key as soon as the screen the last one brought is drawn:
//                           on_ms / off_ms the median time from a key to its screen on the terminal,
//                           ratio = on / off, and on_drain_ms / off_drain_ms how long the app's
//                           background work (the kits' records, envelopes, uploads) went on after
//                           the last key's screen; view animations end at once on both sides
// (the two sides alternate within one run, which of them goes first alternating too, so a change
// in the shared machine's load falls on both alike; medians of 21 each). HOSTS_BENCH_PER_KEY=1
// also prints each key's median of each side, and for each session its child, the steady clock's
// time of each key and of the last key's screen (to match a profile taken with perf record -k
// CLOCK_MONOTONIC) and what its threads ran over that span.
// HOSTS_BENCH_BIN names a folder holding another build's firmware-browser, catalogue-server and
// app-host-test-program to measure instead of this build's (a before-and-after in one sitting,
// each with its anchor).

#include "../app-host/tests/TerminalModel.h"
#include "../catalogue-server/tests/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kRepetitions = 21;

std::string program(const char* name, const char* built) {
    const char* other = std::getenv("HOSTS_BENCH_BIN");
    return other && *other ? std::string(other) + "/" + name : std::string(built);
}

const std::string& firmwareBrowser() {
    static const std::string path = program("firmware-browser", FIRMWARE_BROWSER_PROGRAM);
    return path;
}

struct Standalone {
    std::unique_ptr<ChildProcess> process;
    std::string url, ca;
    Standalone() = default;
    Standalone(Standalone&&) = default;
    ~Standalone() {
        if (!process) return;
        process->signal(SIGTERM);  // an orderly stop removes its run folder
        (void)process->wait(10);
    }
};

Standalone& standalone() {
    static Standalone s = [] {
        Standalone s;
        s.process = std::make_unique<ChildProcess>(std::vector<std::string>{program("catalogue-server", CATALOGUE_SERVER_PROGRAM)});
        if (auto line = s.process->readLine(20)) {
            s.url = line->substr(0, line->find(' '));
            s.ca = line->substr(line->find("ca=") + 3);
        }
        return s;
    }();
    return s;
}

std::string freshSandbox() {
    static int n = 0;
    std::string dir = fs::temp_directory_path().string() + "/hosts-bench-" + std::to_string(getpid()) + "-" +
                      std::to_string(n++);
    fs::remove_all(dir);
    return dir;
}

// The sandbox folders a run made, removed after it.
void removeSandbox(const ChildProcess::Options& options) {
    for (const char* name : {"APP_SANDBOX_ROOT", "APP_DEVICE_ROOT"}) {
        auto it = options.environment.find(name);
        std::error_code ec;
        if (it != options.environment.end()) fs::remove_all(it->second, ec);
    }
}

// Minor page faults and CPU time of every child and grandchild reaped so far.
struct ChildrensUsage {
    long faults = 0;
    double cpuSeconds = 0;
};

ChildrensUsage reapedChildrensUsage() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {usage.ru_minflt, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

struct SpawnResult {
    double seconds = 0;
    long faults = 0;
    double cpuSeconds = 0;  // less swayed than the wall time by a busy machine
};

SpawnResult timeSpawn(const std::vector<std::string>& argv, const ChildProcess::Options& options, std::string* failure) {
    const ChildrensUsage before = reapedChildrensUsage();
    auto start = std::chrono::steady_clock::now();
    ChildProcess p(argv, options);
    auto code = p.wait(60);
    SpawnResult result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ChildrensUsage after = reapedChildrensUsage();
    result.faults = after.faults - before.faults;
    result.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    if (code != 0 || p.out.empty()) *failure = "the run failed: " + p.err.substr(0, 200);
    removeSandbox(options);
    return result;
}

// One spawn a repetition; the first repetition of each benchmark is preceded by a discarded warm-up.
void runSpawns(benchmark::State& state, bool* warmedUp,
               const std::function<std::pair<std::vector<std::string>, ChildProcess::Options>()>& make) {
    std::string failure;
    if (!*warmedUp) {
        *warmedUp = true;
        auto [argv, options] = make();
        timeSpawn(argv, options, &failure);
    }
    for (auto _ : state) {
        auto [argv, options] = make();
        const SpawnResult run = timeSpawn(argv, options, &failure);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.SetIterationTime(run.seconds);
        state.counters["page_faults"] = static_cast<double>(run.faults);
        state.counters["cpu_ms"] = run.cpuSeconds * 1000;
    }
}

ChildProcess::Options appEnvironment(const std::string& sandbox) {
    ChildProcess::Options o;
    o.environment = {{"APP_SANDBOX_ROOT", sandbox}, {"APP_DEVICE_ROOT", sandbox + "-device"}};
    o.unset = {"APP_CATALOGUE_BASE_URL", "APP_JAILBREAK_BASE_URL", "APP_NETWORK"};
    return o;
}

void FirstScreen(benchmark::State& state) {
    static bool warmedUp = false;
    runSpawns(state, &warmedUp, [] {
        return std::make_pair(std::vector<std::string>{firmwareBrowser(), "--print-screen"},
                              appEnvironment(freshSandbox()));
    });
}

void FirstListOwnServer(benchmark::State& state) {
    static bool warmedUp = false;
    runSpawns(state, &warmedUp, [] {
        std::string sandbox = freshSandbox();
        return std::make_pair(std::vector<std::string>{firmwareBrowser(), "--keys", "Enter", "--print-screen"},
                              appEnvironment(sandbox));
    });
}

void FirstListRunningServer(benchmark::State& state) {
    Standalone& s = standalone();
    if (s.url.empty()) return state.SkipWithError("catalogue-server did not start");
    static bool warmedUp = false;
    runSpawns(state, &warmedUp, [&s] {
        std::string sandbox = freshSandbox();
        auto o = appEnvironment(sandbox);
        o.environment["APP_TRUSTED_ROOTS"] = s.ca;
        return std::make_pair(std::vector<std::string>{firmwareBrowser(), "--catalogue-url", s.url,
                                                       "--jailbreak-url", s.url, "--keys", "Enter", "--print-screen"},
                              o);
    });
}

void CurlJqAnchor(benchmark::State& state) {
    Standalone& s = standalone();
    if (s.url.empty()) return state.SkipWithError("catalogue-server did not start");
    std::string command = "curl -s --cacert '" + s.ca + "' '" + s.url +
                          "/api/ios/v4/device/iPhone1,1' | jq -r '.firmwares | (map(select(.signed == true)) + "
                          "map(select(.signed != true)))[] | \"\\(.version)  (\\(.buildid))\"'";
    static bool warmedUp = false;
    runSpawns(state, &warmedUp, [command] {
        return std::make_pair(std::vector<std::string>{"/bin/sh", "-c", command}, ChildProcess::Options{});
    });
}

#if defined(HOST_TEST_PROGRAM) && defined(COLLECTION_SINK_PROGRAM)
const std::string& hostTestProgram() {
    static const std::string path = program("app-host-test-program", HOST_TEST_PROGRAM);
    return path;
}

// A collection-sink for the whole run, its file and run folder removed at the end.
struct Collector {
    std::string folder = fs::temp_directory_path().string() + "/hosts-bench-collector-" + std::to_string(getpid());
    std::unique_ptr<ChildProcess> process;
    std::string url, ca;
    Collector() {
        fs::create_directories(folder);
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{COLLECTION_SINK_PROGRAM, "--out", folder + "/collected.jsonl"});
        if (auto line = process->readLine(20)) {
            url = line->substr(0, line->find(' '));
            ca = line->substr(line->find("ca=") + 3);
        }
        std::ofstream(folder + "/Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                                 "<key>CFBundleIdentifier</key><string>test.host</string>"
                                                 "<key>CFBundleShortVersionString</key><string>1.0</string>"
                                                 "</dict></plist>\n";
    }
    ~Collector() {
        process->signal(SIGTERM);
        (void)process->wait(10);
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Collector& collector() {
    static Collector c;
    return c;
}

constexpr unsigned short kTerminalColumns = 100, kTerminalRows = 40;

// Starts `argv` with `environment` added on a new pseudo terminal of 100 by 40 (the host's test
// program's whole screen fits); the child, or -1, and the terminal's descriptor in `terminal`.
pid_t spawnOnTerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                      int* terminal) {
    winsize size{};
    size.ws_col = kTerminalColumns;
    size.ws_row = kTerminalRows;
    const pid_t pid = forkpty(terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        for (const auto& [k, v] : environment) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Seconds from the spawn of `argv` on a pseudo terminal until its drawing shows `text`; then
// "q" and its end. Negative when the text did not show within 60 s.
double timeToText(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                  const std::string& text) {
    int terminal = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawnOnTerminal(argv, environment, &terminal);
    if (pid < 0) return -1;
    std::string drawn;
    double seconds = -1;
    const auto deadline = start + std::chrono::seconds(60);
    while (seconds < 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{terminal, POLLIN, 0};
        if (poll(&readable, 1, 1000) <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        drawn.append(buffer, static_cast<std::size_t>(n));
        if (drawn.find(text) != std::string::npos)
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    (void)!write(terminal, "q", 1);
    // Read on until it ends, so its drawing never waits for the terminal.
    for (;;) {
        pollfd readable{terminal, POLLIN, 0};
        if (poll(&readable, 1, 20000) <= 0) break;
        char buffer[65536];
        if (read(terminal, buffer, sizeof buffer) <= 0) break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// kRepetitions figures of each side, the sides alternating (and which goes first alternating
// too) after one discarded warm-up of each; nothing when a run failed.
bool alternateSides(benchmark::State& state, const std::function<std::optional<double>(bool kits)>& run) {
    std::vector<double> on, off;
    for (auto _ : state) {
        for (bool kits : {false, true})
            if (!run(kits)) {
                state.SkipWithError("a warm-up run failed");
                return false;
            }
        for (int round = 0; round < kRepetitions; ++round)
            for (int side = 0; side < 2; ++side) {
                const bool kits = (round + side) % 2 == 0;
                const std::optional<double> seconds = run(kits);
                if (!seconds) {
                    state.SkipWithError(kits ? "a run with the kits failed" : "a run without the kits failed");
                    return false;
                }
                (kits ? on : off).push_back(*seconds * 1000);
            }
        state.SetIterationTime(median(on) / 1000);
    }
    state.counters["on_ms"] = median(on);
    state.counters["off_ms"] = median(off);
    state.counters["ratio"] = median(on) / median(off);
    return true;
}

// The host's test program drawn on a terminal, from its spawn to its first list on screen: the
// same build with its kits on (collecting to the running collector) or not started.
void StartKits(benchmark::State& state) {
    Collector& c = collector();
    if (c.url.empty()) return state.SkipWithError("collection-sink did not start");
    (void)alternateSides(state, [&c](bool kits) -> std::optional<double> {
        const std::string sandbox = freshSandbox();
        std::map<std::string, std::string> environment{{"APP_SANDBOX_ROOT", sandbox},
                                                       {"APP_DEVICE_ROOT", sandbox + "-device"},
                                                       {"APP_BUNDLE_PATH", c.folder},
                                                       {"TERM", "xterm"}};
        std::vector<std::string> argv{hostTestProgram()};
        if (kits) {
            environment["HOST_TEST_KITS"] = "on";
            environment["APP_TRUSTED_ROOTS"] = c.ca;
            argv.insert(argv.end(), {"--collect-to", c.url});
        }
        const double seconds = timeToText(argv, environment, "Row 1");
        std::error_code ec;
        fs::remove_all(sandbox, ec);
        fs::remove_all(sandbox + "-device", ec);
        if (seconds < 0) return std::nullopt;
        return seconds;
    });
}

// A program on a pseudo terminal (spawnOnTerminal), with a pipe on which it reports the moments
// it is quiet (HOST_TEST_QUIET_FD). Reads both as asked,
// its drawing into a terminal model; ends it with "q" when done.
class TypedSession {
public:
    using Clock = std::chrono::steady_clock;

    TypedSession(const std::vector<std::string>& argv, std::map<std::string, std::string> environment) {
        int quiet[2];
        if (::pipe(quiet) != 0) return;
        ::fcntl(quiet[0], F_SETFD, FD_CLOEXEC);
        environment["HOST_TEST_QUIET_FD"] = std::to_string(quiet[1]);
        pid_ = spawnOnTerminal(argv, environment, &terminal_);
        ::close(quiet[1]);
        quiet_ = quiet[0];
    }
    ~TypedSession() {
        if (pid_ > 0) {
            type('q');
            // Read on until it ends, so its drawing never waits for the terminal.
            const auto deadline = Clock::now() + kQuitWait;
            while (readSome(deadline)) {
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                // Still running after the wait: a session that failed may have left it stuck.
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (terminal_ >= 0) ::close(terminal_);
        if (quiet_ >= 0) ::close(quiet_);
    }
    TypedSession(const TypedSession&) = delete;
    TypedSession& operator=(const TypedSession&) = delete;

    bool started() const { return pid_ > 0 && quiet_ >= 0; }
    pid_t pid() const { return pid_; }
    void type(char key) { (void)!write(terminal_, &key, 1); }

    // When the drawing first satisfies `drawn`; nothing when the program ended or the time ran out.
    std::optional<Clock::time_point> waitForScreen(const std::function<bool(const hosttest::TerminalModel&)>& drawn) {
        const auto deadline = Clock::now() + kWait;
        while (!drawn(screen_))
            if (!readSome(deadline)) return std::nullopt;
        return Clock::now();
    }
    // The first moment, at `from` or later, the program said it was quiet.
    std::optional<Clock::time_point> waitForQuietFrom(Clock::time_point from) {
        const auto deadline = Clock::now() + kWait;
        for (;;) {
            for (const auto& moment : quietMoments_)
                if (moment >= from) return moment;
            if (!readSome(deadline)) return std::nullopt;
        }
    }

private:
    // How long a screen or a quiet moment may take, and the end after "q" (its exit settles its
    // uploads within 2 s).
    static constexpr auto kWait = std::chrono::seconds(30);
    static constexpr auto kQuitWait = std::chrono::seconds(20);

    // Reads what either descriptor has, waiting until the deadline; false when both ended or it
    // passed.
    bool readSome(Clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left < 0 || (terminal_ < 0 && quiet_ < 0)) return false;
            pollfd fds[2] = {{terminal_, POLLIN, 0}, {quiet_, POLLIN, 0}};
            const int ready = poll(fds, 2, static_cast<int>(left) + 1);
            if (ready < 0 && errno != EINTR) return false;
            if (ready <= 0) continue;
            char buffer[65536];
            bool got = false;
            if (fds[0].revents) {
                const ssize_t n = read(terminal_, buffer, sizeof buffer);
                if (n > 0) {
                    screen_.feed(std::string(buffer, static_cast<std::size_t>(n)));
                    got = true;
                } else {
                    ::close(std::exchange(terminal_, -1));
                }
            }
            if (fds[1].revents) {
                const ssize_t n = read(quiet_, buffer, sizeof buffer);
                if (n > 0) {
                    lines_.append(buffer, static_cast<std::size_t>(n));
                    for (std::size_t end; (end = lines_.find('\n')) != std::string::npos; lines_.erase(0, end + 1))
                        quietMoments_.push_back(Clock::time_point(std::chrono::nanoseconds(std::stoll(lines_.substr(0, end)))));
                    got = true;
                } else {
                    ::close(std::exchange(quiet_, -1));
                }
            }
            if (got) return true;
        }
    }

    pid_t pid_ = -1;
    int terminal_ = -1, quiet_ = -1;
    hosttest::TerminalModel screen_{kTerminalColumns, kTerminalRows};
    std::string lines_;
    std::vector<Clock::time_point> quietMoments_;
};

using ScreenTest = std::function<bool(const hosttest::TerminalModel&)>;

ScreenTest shows(const std::string& text) {
    return [text](const hosttest::TerminalModel& m) { return m.shows(text); };
}
ScreenTest hides(const std::string& text) {
    return [text](const hosttest::TerminalModel& m) { return !m.shows(text); };
}

// The first scenario's keys (Enter * Esc Down Enter Esc 2 3 1 b b) and the screen each brings.
// Backspace stands for Esc (a lone escape byte waits out the terminal's escape delay), "j" for
// Down.
struct ScriptKey {
    const char* name;
    char byte;
    ScreenTest drawn;
};
const std::vector<ScriptKey>& sessionKeys() {
    static const std::vector<ScriptKey> keys{
        {"Enter", '\r', shows("Opened Row 1")},
        {"*", '*', shows("star on")},
        {"Esc", '\x7f', hides("Opened Row 1")},
        {"Down", 'j', [](const hosttest::TerminalModel& m) { return m.showsReversed("Row 2"); }},
        {"Enter", '\r', shows("Opened Row 2")},
        {"Esc", '\x7f', hides("Opened Row 2")},
        {"2", '2', shows("Ask")},
        {"3", '3', shows("Block 12 s")},
        {"1", '1', [](const hosttest::TerminalModel& m) { return m.shows("Row 1") && !m.shows("Block 12 s"); }},
        {"b", 'b', shows("background")},
        {"b", 'b', hides("background")},
    };
    return keys;
}

// A key the host has no use for: it only makes the app take a turn.
constexpr char kNoKey = 'z';

// HOSTS_BENCH_PER_KEY=1: each key's medians, and each session's child, key span and thread times, on stderr.
bool perKeyWanted() {
    const char* each = std::getenv("HOSTS_BENCH_PER_KEY");
    return each && *each == '1';
}

// What the child's main thread ran and waited to run, and all its threads ran, so far (their
// schedstat figures, in ms).
struct SchedTimes {
    double runMs = 0, waitMs = 0, allRunMs = 0;
};
SchedTimes schedTimes(pid_t pid) {
    SchedTimes times;
    auto read = [](const std::string& path, double& run, double& wait) {
        std::ifstream in(path);
        long long r = 0, w = 0;
        if (in >> r >> w) run += r / 1e6, wait += w / 1e6;
    };
    read("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat", times.runMs, times.waitMs);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        double ignored = 0;
        read(task.path().string() + "/schedstat", times.allRunMs, ignored);
    }
    return times;
}

struct TypedFigures {
    std::vector<double> keyMs;  // a figure for each key of sessionKeys()
    double drainMs = 0;
    // The child, when each key was typed and when the last key's screen was drawn, for matching
    // a profile of the run.
    pid_t pid = 0;
    std::vector<TypedSession::Clock::time_point> typedAt;
    TypedSession::Clock::time_point lastDrawn;
    // What the child's main thread ran and waited, and all its threads ran, over that span.
    SchedTimes spent;
};

// One session: the first list drawn and the launch's work done, then each key as soon as the
// screen of the one before is drawn, then the wait for quiet.
std::optional<TypedFigures> typeSession(const std::vector<std::string>& argv,
                                        const std::map<std::string, std::string>& environment, std::string* failure) {
    TypedSession session(argv, environment);
    if (!session.started()) return std::nullopt;
    const auto first = session.waitForScreen(shows("Row 1"));
    if (!first || !session.waitForQuietFrom(*first)) {
        *failure = first ? "the launch did not settle" : "the first list was not drawn";
        return std::nullopt;
    }
    TypedFigures figures;
    figures.pid = session.pid();
    const SchedTimes before = perKeyWanted() ? schedTimes(figures.pid) : SchedTimes{};
    auto lastDrawn = *first;
    for (const ScriptKey& key : sessionKeys()) {
        const auto typed = TypedSession::Clock::now();
        figures.typedAt.push_back(typed);
        session.type(key.byte);
        const auto drawn = session.waitForScreen(key.drawn);
        if (!drawn) {
            *failure = std::string("no screen for the key ") + key.name;
            return std::nullopt;
        }
        figures.keyMs.push_back(std::chrono::duration<double, std::milli>(*drawn - typed).count());
        lastDrawn = *drawn;
    }
    if (perKeyWanted()) {
        const SchedTimes after = schedTimes(figures.pid);
        figures.spent = {after.runMs - before.runMs, after.waitMs - before.waitMs, after.allRunMs - before.allRunMs};
    }
    // A turn of the app's own, in case it was quiet already when the last screen was drawn.
    session.type(kNoKey);
    const auto quiet = session.waitForQuietFrom(lastDrawn);
    if (!quiet) {
        *failure = "the background work did not end";
        return std::nullopt;
    }
    figures.drainMs = std::chrono::duration<double, std::milli>(*quiet - lastDrawn).count();
    figures.lastDrawn = lastDrawn;
    return figures;
}

// The first scenario's keys typed on a terminal to the host's test program, with its kits on
// (collecting to the running collector) or not started; view animations end at once on both.
void SessionKits(benchmark::State& state) {
    Collector& c = collector();
    if (c.url.empty()) return state.SkipWithError("collection-sink did not start");
    std::vector<double> drains[2];
    std::vector<std::vector<double>> perKey[2];
    std::string failure;
    int warmUps = 2;  // alternateSides' first run of each side is not counted
    const bool ok = alternateSides(state, [&](bool kits) -> std::optional<double> {
        const std::string sandbox = freshSandbox();
        std::map<std::string, std::string> environment{{"APP_SANDBOX_ROOT", sandbox},
                                                       {"APP_DEVICE_ROOT", sandbox + "-device"},
                                                       {"APP_BUNDLE_PATH", c.folder},
                                                       {"HOST_TEST_ANIMATIONS", "off"},
                                                       {"TERM", "xterm"}};
        std::vector<std::string> argv{hostTestProgram()};
        if (kits) {
            environment["HOST_TEST_KITS"] = "on";
            environment["APP_TRUSTED_ROOTS"] = c.ca;
            argv.insert(argv.end(), {"--collect-to", c.url});
        }
        const auto figures = typeSession(argv, environment, &failure);
        std::error_code ec;
        fs::remove_all(sandbox, ec);
        fs::remove_all(sandbox + "-device", ec);
        if (!figures) return std::nullopt;
        if (perKeyWanted()) {
            std::string typed;
            for (const auto& at : figures->typedAt) typed += std::to_string(at.time_since_epoch().count()) + " ";
            std::fprintf(stderr, "run %s pid %d keys %s%lld main ran %.2f ms waited %.2f ms, all threads ran %.2f ms\n",
                         kits ? "on" : "off", static_cast<int>(figures->pid), typed.c_str(),
                         static_cast<long long>(figures->lastDrawn.time_since_epoch().count()), figures->spent.runMs,
                         figures->spent.waitMs, figures->spent.allRunMs);
        }
        if (warmUps > 0) {
            --warmUps;
        } else {
            drains[kits].push_back(figures->drainMs);
            perKey[kits].push_back(figures->keyMs);
        }
        return median(figures->keyMs) / 1000;
    });
    if (!ok) {
        if (!failure.empty()) std::fprintf(stderr, "SessionKits: %s\n", failure.c_str());
        return;
    }
    state.counters["on_drain_ms"] = median(drains[1]);
    state.counters["off_drain_ms"] = median(drains[0]);
    if (perKeyWanted()) {
        for (std::size_t k = 0; k < sessionKeys().size(); ++k) {
            std::vector<double> on, off;
            for (const auto& run : perKey[1]) on.push_back(run[k]);
            for (const auto& run : perKey[0]) off.push_back(run[k]);
            std::fprintf(stderr, "key %zu %-5s on %.2f ms, off %.2f ms\n", k + 1, sessionKeys()[k].name, median(on),
                         median(off));
        }
    }
}

BENCHMARK(StartKits)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SessionKits)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(FirstScreen)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstListOwnServer)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstListRunningServer)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(CurlJqAnchor)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
