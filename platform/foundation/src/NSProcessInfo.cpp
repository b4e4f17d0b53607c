#include <platform_foundation/NSProcessInfo.h>

#include <platform_foundation/EnvironmentEntryReading.h>
#include <platform_foundation/NSPathUtilities.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <ctime>
#include <fstream>
#include <iterator>

#include <limits.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include "RandomUUID.h"

extern char** environ;

namespace {

std::mutex gVersionMutex;
std::optional<NSOperatingSystemVersion> gTestVersion;
std::atomic<bool> gHasTestVersion{false};  // spares the lock on every check while no test version is set

// The version the environment names, parsed again only when the variable changes. Version
// checks run on every inset or safe-area read; getenv's scan of the whole block each time cost
// more than the check it served.
struct VersionReading {
    EnvironmentEntryReading entry{NSProcessInfo::kOSVersionEnvironmentVariable};
    std::optional<NSOperatingSystemVersion> version;
};

// The thread's reading, reached through a plain pointer (one lookup of the thread's storage; a
// thread_local object with a constructor costs more for its guard), made on first need and
// freed as the thread ends.
// (In the storage reserved at program start: one load instead of a call to find this library's.)
[[gnu::tls_model("initial-exec")]] thread_local VersionReading* currentReading = nullptr;

struct VersionReadingOwner {
    std::unique_ptr<VersionReading> reading;
    ~VersionReadingOwner() { currentReading = nullptr; }
};
thread_local VersionReadingOwner readingOwner;

VersionReading& makeThreadReading() {
    readingOwner.reading = std::make_unique<VersionReading>();
    currentReading = readingOwner.reading.get();
    return *currentReading;
}

// Parses the variable's text again after the environment changed (or on the thread's first use).
[[gnu::noinline]] void parseVersion(VersionReading& reading) {
    const auto& text = reading.entry.value();
    reading.version = text && !text->empty() ? NSProcessInfo::parseOperatingSystemVersion(*text) : std::nullopt;
}

// The version the environment names, as of now. Inline: what remains of it while the
// environment is unchanged is a few compares.
[[gnu::always_inline]] inline const std::optional<NSOperatingSystemVersion>& environmentVersion() {
    VersionReading* current = currentReading;
    VersionReading& reading = current ? *current : makeThreadReading();
    if (reading.entry.refresh()) [[unlikely]]
        parseVersion(reading);
    return reading.version;
}

std::vector<std::string> readCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::string executableName() {
    auto args = readCommandLine();
    if (!args.empty() && !args[0].empty()) return lastPathComponent(args[0]);
    // A full buffer may hold a path cut short, whose last component is no name of the program.
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n > 0 && std::size_t(n) < sizeof buf) return lastPathComponent(std::string(buf, static_cast<std::size_t>(n)));
    return "";
}

}  // namespace

std::shared_ptr<NSProcessInfo> NSProcessInfo::processInfo() {
    // Never destroyed: threads still running while the process exits may use it.
    static const auto* shared = new std::shared_ptr<NSProcessInfo>(std::make_shared<NSProcessInfo>());
    return *shared;
}

std::string NSProcessInfo::processName() const {
    std::lock_guard lock(mutex_);
    if (processName_.empty()) processName_ = executableName();
    return processName_;
}

void NSProcessInfo::setProcessName(std::string name) {
    std::lock_guard lock(mutex_);
    processName_ = std::move(name);
}

int NSProcessInfo::processIdentifier() const { return static_cast<int>(getpid()); }

std::string NSProcessInfo::globallyUniqueString() const {
    static std::atomic<uint64_t> sequence{0};
    uuid_t uuid;
    makeRandomUUID(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    char tail[64];
    std::snprintf(tail, sizeof tail, "-%d-%016" PRIX64, processIdentifier(), ++sequence);
    return std::string(text) + tail;
}

Value NSProcessInfo::environment() const {
    Value::Dictionary env;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        env.emplace(Value(entry.substr(0, eq)), Value(entry.substr(eq + 1)));
    }
    return Value(std::move(env));
}

std::vector<std::string> NSProcessInfo::arguments() const { return readCommandLine(); }

std::optional<NSOperatingSystemVersion> NSProcessInfo::parseOperatingSystemVersion(const std::string& text) {
    int64_t parts[3] = {0, 0, 0};
    std::size_t i = 0, n = 0;
    while (true) {
        if (n == 3 || i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        int64_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (v > 100000) return std::nullopt;
            v = v * 10 + (text[i++] - '0');
        }
        parts[n++] = v;
        if (i == text.size()) break;
        if (text[i++] != '.') return std::nullopt;
    }
    return NSOperatingSystemVersion{parts[0], parts[1], parts[2]};
}

namespace {
// The version in force: the test's, the environment's or the default. Shared by the version
// reading and the version check (asked at every inset read), so the check makes no further call
// while the environment still holds what it read.
inline NSOperatingSystemVersion currentVersion() {
    if (gHasTestVersion.load(std::memory_order_acquire)) {
        std::lock_guard lock(gVersionMutex);
        if (gTestVersion) return *gTestVersion;
    }
    return environmentVersion().value_or(NSProcessInfo::kDefaultOSVersion);
}
}  // namespace

NSOperatingSystemVersion NSProcessInfo::operatingSystemVersion() const { return currentVersion(); }

namespace {
bool atLeast(const NSOperatingSystemVersion& os, const NSOperatingSystemVersion& version) {
    if (os.majorVersion != version.majorVersion) return os.majorVersion > version.majorVersion;
    if (os.minorVersion != version.minorVersion) return os.minorVersion > version.minorVersion;
    return os.patchVersion >= version.patchVersion;
}
}  // namespace

bool NSProcessInfo::isOperatingSystemAtLeastVersion(const NSOperatingSystemVersion& version) const {
    // The usual answer (no test version, the environment as this thread last read it) compares
    // the thread's reading where it is.
    if (!gHasTestVersion.load(std::memory_order_acquire)) [[likely]] {
        const std::optional<NSOperatingSystemVersion>& os = environmentVersion();
        return atLeast(os ? *os : kDefaultOSVersion, version);
    }
    return atLeast(currentVersion(), version);
}

std::string NSProcessInfo::operatingSystemVersionString() const {
    auto v = operatingSystemVersion();
    std::string text = "Version " + std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion);
    if (v.patchVersion != 0) text += "." + std::to_string(v.patchVersion);
    return text;
}

void NSProcessInfo::setOperatingSystemVersionForTesting(std::optional<NSOperatingSystemVersion> version) {
    std::lock_guard lock(gVersionMutex);
    gTestVersion = version;
    gHasTestVersion.store(version.has_value(), std::memory_order_release);
}

NSTimeInterval NSProcessInfo::systemUptime() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

unsigned long long NSProcessInfo::physicalMemory() const {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(size);
}

uint64_t NSProcessInfo::processorCount() const {
    long n = sysconf(_SC_NPROCESSORS_CONF);
    return n > 0 ? static_cast<uint64_t>(n) : 1;
}

uint64_t NSProcessInfo::activeProcessorCount() const {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<uint64_t>(n) : 1;
}

std::string NSProcessInfo::hostName() const {
    char buf[HOST_NAME_MAX + 1] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}
