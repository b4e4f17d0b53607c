/*
 * Reports memory pressure by polling two text files: a pressure file's "some" avg10 figure and a
 * cgroup's memory.events counters. The avg10 figure counts as pressure above the threshold; the
 * counters count only when their high plus max total has risen since the previous poll, kept in
 * lastEvents_. The parsers are static and take the file text.
 */
#include <platform_uikit/MemoryPressureMonitor.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace {

std::optional<std::string> readSmallFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The path is empty when the cgroup file can't be read or lists no unified-hierarchy entry; an
// empty path then makes every poll skip the events check.
std::string ownCgroupEventsPath() {
    auto cgroup = readSmallFile("/proc/self/cgroup");
    if (!cgroup) return {};
    std::istringstream lines(*cgroup);
    for (std::string line; std::getline(lines, line);) {
        // The unified hierarchy: "0::/path".
        if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3) + "/memory.events";
    }
    return {};
}

}  // namespace

MemoryPressureMonitor::MemoryPressureMonitor() : MemoryPressureMonitor(kPressurePath, ownCgroupEventsPath()) {}

MemoryPressureMonitor::MemoryPressureMonitor(std::string pressurePath, std::string cgroupEventsPath)
    : pressurePath_(std::move(pressurePath)), eventsPath_(std::move(cgroupEventsPath)) {}

std::optional<double> MemoryPressureMonitor::someAvg10(const std::string& pressureText) {
    std::istringstream lines(pressureText);
    for (std::string line; std::getline(lines, line);) {
        // Only the first line starting with "some " is read; one lacking avg10= or with an
        // unreadable number gives nullopt.
        if (line.rfind("some ", 0) != 0) continue;
        auto at = line.find("avg10=");
        if (at == std::string::npos) return std::nullopt;
        // The kernel writes a point as the decimal separator, whatever the process's locale
        // (std::stod would read "12.50" as 12 under a locale with a decimal comma).
        const char* first = line.data() + at + 6;
        const char* last = line.data() + line.size();
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end == first) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

std::optional<uint64_t> MemoryPressureMonitor::highAndMaxEvents(const std::string& eventsText) {
    std::istringstream lines(eventsText);
    std::optional<uint64_t> total;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string key;
        uint64_t count = 0;
        if (!(fields >> key >> count)) continue;
        // A total exists once either key appears, so a file with neither gives nullopt, not zero;
        // "high 3" and "max 2" give 5.
        if (key == "high" || key == "max") total = total.value_or(0) + count;
    }
    return total;
}

bool MemoryPressureMonitor::poll() {
    bool pressure = false;
    if (auto text = readSmallFile(pressurePath_)) {
        auto avg = someAvg10(*text);
        pressure = avg && *avg > kSomeAvg10Threshold;
    }
    if (auto text = readSmallFile(eventsPath_)) {
        auto events = highAndMaxEvents(*text);
        // The first successful read only records a baseline: with no earlier count, a nonzero
        // total is not yet pressure.
        if (events && lastEvents_ && *events > *lastEvents_) pressure = true;
        if (events) lastEvents_ = events;
    }
    return pressure;
}
