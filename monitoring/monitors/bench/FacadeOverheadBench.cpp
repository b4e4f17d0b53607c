// The monitoring kit's overhead on the app: the host's scripted session (the device list, then
// the firmware list of each of 50 devices and back) with the kit started and everything on
// (crash capture, the block checker at 2 s beats, network monitoring at sampling 100, memory
// samples every second, the out-of-memory log, the page trail and the launch hooks) against
// the same session without the kit. Each run is a child program on a fresh sandbox (the kit
// starts once per process); the child times the session itself, first key to last, so no
// process start is in either figure. The two sides alternate; medians are reported.
//   FacadeOverhead   on_ms, off_ms (medians), ratio = on / off

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CrashUploadSink.h"

extern char** environ;

namespace {

constexpr int kDevices = 50;
constexpr int kRounds = 9;

std::string sessionKeys() {
    std::string keys;
    for (int i = 0; i < kDevices; ++i) keys += (i ? " " : "") + std::string("Enter Escape Down");
    return keys;
}

// The configuration answer that switches every monitor on.
std::string everythingOn() {
    return R"({"code":0,"cver":5,"stm":)" + std::to_string(static_cast<long long>(std::time(nullptr))) +
           R"(,"config":{"common":{"updateInteval":60},"app_configs":[{"actions":[)"
           R"({"opt":"apm_net_state","set":1},{"opt":"apm_netperf_sampling_rate","set":100},)"
           R"({"opt":"apm_patrace_switch_rate","set":100},{"opt":"apm_startperf_sampling_rate","set":100},)"
           R"({"opt":"apm_memperf_sampling_rate","set":100},{"opt":"apm_memperf_collect_interval","set":1},)"
           R"({"opt":"apm_memperf_collect_max_period_sec","set":3600}]}]}})";
}

// One session in a child on a fresh sandbox; the child's own figure in milliseconds.
std::optional<double> runSession(const std::string& program, const std::string& folder,
                                 const crashsink::CrashUploadSink& sink) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string timing = folder + "/timing";
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    entries.push_back("FACADE_BENCH_TIMING=" + timing);
    entries.push_back("ZUD_APM_HOSTS=" + sink.hostAndPort() + "," + sink.hostAndPort());
    entries.push_back("ZUD_STATISTICS_HOSTS=" + sink.hostAndPort() + "," + sink.hostAndPort());
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {program, "--sandbox", folder + "/sandbox", "--keys", sessionKeys(),
                                     "--print-screen"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(timing);
    std::size_t appearances = 0;
    long long nanoseconds = 0;
    if (!(in >> appearances >> nanoseconds) || appearances < 2 * kDevices) return std::nullopt;
    return nanoseconds / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void FacadeOverhead(benchmark::State& state) {
    crashsink::trustSinkRoot();
    crashsink::CrashUploadSink sink({.tls = true});
    sink.setDefaultOutcome("/apm_cc", crashsink::Outcome::json(everythingOn()));
    const std::string folder = "/tmp/facade-overhead-bench-" + std::to_string(getpid());
    std::vector<double> on, off;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            // Alternating which side goes first spreads any drift of the machine evenly.
            for (int side = 0; side < 2; ++side) {
                const bool withKit = (round + side) % 2 == 0;
                const auto figure =
                    runSession(withKit ? FACADE_OVERHEAD_CHILD_ON : FACADE_OVERHEAD_CHILD_OFF, folder, sink);
                if (!figure) {
                    state.SkipWithError("a session did not finish or timed nothing");
                    std::filesystem::remove_all(folder);
                    return;
                }
                (withKit ? on : off).push_back(*figure);
            }
        }
    }
    std::filesystem::remove_all(folder);
    state.counters["on_ms"] = median(on);
    state.counters["off_ms"] = median(off);
    state.counters["ratio"] = median(on) / median(off);
}

}  // namespace

BENCHMARK(FacadeOverhead)->Iterations(1)->Unit(benchmark::kMillisecond);
