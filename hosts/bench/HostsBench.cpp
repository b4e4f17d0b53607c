// hosts_bench: the README command's road to the first firmware list, timed
// from spawn to exit, each run on a fresh sandbox (one warm-up run discarded,
// 21 timed, medians reported, with the minor page faults and the CPU time of
// the run and what it started):
//   FirstScreen             firmware-browser --print-screen (the device list, no request), its own server included
//   FirstListOwnServer      firmware-browser --keys Enter --print-screen, its own server included
//   FirstListRunningServer  the same against an already running catalogue-server
//   CurlJqAnchor            curl -s --cacert CA URL | jq -r … printing the same rows from the same document
//   StartKitsOff            the host's test program to its printed first list, no kit started
//   StartKitsOn             the same with every kit started and collecting to a running collection-sink
// (the two Start rows are timed to the first line printed, the first list, not to the exit)
// HOSTS_BENCH_BIN names a folder holding another build's firmware-browser and catalogue-server
// to measure instead of this build's (a before-and-after in one sitting, each with its anchor).

#include "../catalogue-server/tests/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/resource.h>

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

// `toFirstLine`: timed to the child's first line of output instead of its exit.
SpawnResult timeSpawn(const std::vector<std::string>& argv, const ChildProcess::Options& options, std::string* failure,
                      bool toFirstLine = false) {
    const ChildrensUsage before = reapedChildrensUsage();
    auto start = std::chrono::steady_clock::now();
    ChildProcess p(argv, options);
    SpawnResult result;
    if (toFirstLine) {
        (void)p.readLine(60);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    auto code = p.wait(60);
    if (!toFirstLine) result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ChildrensUsage after = reapedChildrensUsage();
    result.faults = after.faults - before.faults;
    result.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    if (code != 0 || p.out.empty()) *failure = "the run failed: " + p.err.substr(0, 200);
    removeSandbox(options);
    return result;
}

// One spawn a repetition; the first repetition of each benchmark is preceded by a discarded warm-up.
void runSpawns(benchmark::State& state, bool* warmedUp,
               const std::function<std::pair<std::vector<std::string>, ChildProcess::Options>()>& make,
               bool toFirstLine = false) {
    std::string failure;
    if (!*warmedUp) {
        *warmedUp = true;
        auto [argv, options] = make();
        timeSpawn(argv, options, &failure, toFirstLine);
    }
    for (auto _ : state) {
        auto [argv, options] = make();
        const SpawnResult run = timeSpawn(argv, options, &failure, toFirstLine);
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

// The host's test program to its first list: the same build with its kits on or not.
void startTestProgram(benchmark::State& state, bool kits, bool* warmedUp) {
    Collector& c = collector();
    if (c.url.empty()) return state.SkipWithError("collection-sink did not start");
    runSpawns(
        state, warmedUp,
        [&c, kits] {
            auto o = appEnvironment(freshSandbox());
            o.environment["APP_BUNDLE_PATH"] = c.folder;
            std::vector<std::string> argv{HOST_TEST_PROGRAM, "--print-screen"};
            if (kits) {
                o.environment["HOST_TEST_KITS"] = "on";
                o.environment["APP_TRUSTED_ROOTS"] = c.ca;
                argv.insert(argv.end(), {"--collect-to", c.url});
            }
            return std::make_pair(argv, o);
        },
        true);
}

void StartKitsOff(benchmark::State& state) {
    static bool warmedUp = false;
    startTestProgram(state, false, &warmedUp);
}

void StartKitsOn(benchmark::State& state) {
    static bool warmedUp = false;
    startTestProgram(state, true, &warmedUp);
}

BENCHMARK(StartKitsOff)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(StartKitsOn)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(FirstScreen)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstListOwnServer)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(FirstListRunningServer)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(CurlJqAnchor)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
