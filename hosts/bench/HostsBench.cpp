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
//   SessionKits             the host's test program through the first scenario's keys, timed inside the
//                           child from the screen the first key brought to the app's end (no process
//                           start, no exit's settling): on_ms, off_ms and ratio as above
// (the two sides alternate within one run, which of them goes first alternating too, so a change
// in the shared machine's load falls on both alike; medians of 21 each)
// HOSTS_BENCH_BIN names a folder holding another build's firmware-browser, catalogue-server and
// app-host-test-program to measure instead of this build's (a before-and-after in one sitting,
// each with its anchor).

#include "../catalogue-server/tests/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// Seconds from the spawn of `argv` on a pseudo terminal until its drawing shows `text`; then
// "q" and its end. Negative when the text did not show within 60 s.
double timeToText(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                  const std::string& text) {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 40;
    int terminal = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        for (const auto& [k, v] : environment) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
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

// The first scenario's keys on the host's test program (a detail opened and starred, the tabs,
// background and back), printed when it settles; the child's own figure of its session: the
// same build with its kits on (collecting to the running collector) or not started.
void SessionKits(benchmark::State& state) {
    Collector& c = collector();
    if (c.url.empty()) return state.SkipWithError("collection-sink did not start");
    (void)alternateSides(state, [&c](bool kits) -> std::optional<double> {
        auto o = appEnvironment(freshSandbox());
        const std::string timing = o.environment["APP_SANDBOX_ROOT"] + "-timing";
        o.environment["APP_BUNDLE_PATH"] = c.folder;
        o.environment["HOST_TEST_SESSION_TIMING"] = timing;
        std::vector<std::string> argv{hostTestProgram(), "--keys", "Enter * Esc Down Enter Esc 2 3 1 b b",
                                      "--print-screen"};
        if (kits) {
            o.environment["HOST_TEST_KITS"] = "on";
            o.environment["APP_TRUSTED_ROOTS"] = c.ca;
            argv.insert(argv.end(), {"--collect-to", c.url});
        }
        std::string failure;
        (void)timeSpawn(argv, o, &failure);
        std::ifstream in(timing);
        std::size_t appearances = 0;
        long long nanoseconds = 0;
        const bool timed = static_cast<bool>(in >> appearances >> nanoseconds);
        std::error_code ec;
        fs::remove(timing, ec);
        // The detail twice, the list twice, the two other tabs and the list, each tab's screen
        // with its navigation controller.
        if (!failure.empty() || !timed || appearances < 10) return std::nullopt;
        return nanoseconds / 1e9;
    });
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
