// Device and process facts against independent tools: `free -b`, `df -B1`, `uname -m` and
// memory the test touches itself.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <sstream>

#include <monitoring_services/ZUDDevice.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_kernel/Sysctl.h>
#include <sdk_http/ZPKNKNetworkReachabilityManager.h>

#include "MonitoringTestSupport.h"

using namespace monitoring_test;

namespace {

// One mebibyte, 1048576 bytes, used both to turn byte figures into MiB and as the unit of the
// slack allowed in the comparisons below.
constexpr uint64_t kMiB = 1 << 20;

// The columns of `free -b`'s "Mem:" line: total, used, free, shared, buff/cache, available.
std::vector<uint64_t> freeColumns() {
    // If the command fails, an empty vector comes back, so the caller's check that there are at
    // least six columns fails instead of indexing out of range.
    auto out = crashsink::runCommand("free -b");
    std::vector<uint64_t> columns;
    if (!out) return columns;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 is a prefix test: only the line that begins with "Mem:" is parsed,
        // and the "Swap:" line is skipped.
        if (line.rfind("Mem:", 0) != 0) continue;
        // Dropping the four-character label lets stream extraction read the numbers only;
        // extraction stops at the first field that is not a number.
        std::istringstream fields(line.substr(4));
        uint64_t v;
        while (fields >> v) columns.push_back(v);
    }
    return columns;
}

// 64 MiB of fresh pages are mapped and written, then unmapped. The footprint must rise by at least
// 60 MiB and then fall by 60 MiB. The 4 MiB of slack covers other allocations that change in
// between.
TEST(DeviceFacts, FootprintFollowsTouchedMemory) {
    constexpr std::size_t kSize = 64 * kMiB;
    const uint64_t before = ZUDDevice::appUsedMemory();
    ASSERT_GT(before, 0u);
    // Anonymous private pages are not backed by a file, and they count toward the footprint only
    // once written, which is why the memset follows.
    void* pages = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    std::memset(pages, 1, kSize);
    const uint64_t touched = ZUDDevice::appUsedMemory();
    // Read while the pages are still mapped, so that it measures the same state as touched.
    const uint64_t touchedMiB = ZUDDevice::usageMemory();
    ASSERT_EQ(::munmap(pages, kSize), 0);
    const uint64_t released = ZUDDevice::appUsedMemory();
    EXPECT_GE(touched, before + 60 * kMiB);
    EXPECT_LE(released + 60 * kMiB, touched);
    // Together with the next check, this allows the MiB figure to differ by at most 1 from the
    // truncated byte figure. For example, touched at 200.7 MiB gives 200, so usageMemory may be
    // 199 to 201.
    EXPECT_GE(touchedMiB + 1, touched / kMiB);
    EXPECT_LE(touchedMiB, touched / kMiB + 1);
}

TEST(DeviceFacts, AppMemoryBeforeFoundation1240IsTheResidentSize) {
    // The version is forced only around this one reading. It is reset before the last check, so
    // the second usageMemory call measures under the real version.
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{8, 4, 0});
    const uint64_t resident = ZUDDevice::usageMemory();
    NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
    // VmRSS counts the mapped program and libraries too, which the footprint leaves out.
    auto status = crashsink::runCommand("awk '/^VmRSS:/ {print $2}' /proc/" + std::to_string(::getpid()) + "/status");
    ASSERT_TRUE(status);
    // VmRSS is given in kB, and dividing by 1024 gives MiB. For example, 51200 kB becomes 50 MiB.
    const uint64_t vmRSSMiB = std::stoull(*status) / 1024;
    EXPECT_NEAR(static_cast<double>(resident), static_cast<double>(vmRSSMiB), 8);
    // Under the real version usageMemory reports the smaller footprint, so the resident figure
    // taken under the forced version must exceed it.
    EXPECT_GT(resident, ZUDDevice::usageMemory());
}

TEST(DeviceFacts, MemoryAgreesWithFree) {
    const std::vector<uint64_t> columns = freeColumns();
    ASSERT_GE(columns.size(), 6u);
    // The total must match free's first column exactly. The two columns checked next are the
    // "available" column (index 5) and the "free" column (index 2).
    EXPECT_EQ(ZUDDevice::totalMemorySize(), columns[0]);
    const double available = static_cast<double>(columns[5]);
    EXPECT_NEAR(static_cast<double>(ZUDDevice::usageComparisonFree()), available, available * 0.05);
    // availableMemory is in MiB and is checked against free's "free" column, not its "available"
    // one. The margin is 5 % plus 64 MiB.
    EXPECT_NEAR(static_cast<double>(ZUDDevice::availableMemory()), static_cast<double>(columns[2] / kMiB),
                static_cast<double>(columns[2] / kMiB) * 0.05 + 64);
    // Two readings of a figure other processes change between them: near, not equal.
    const double used = static_cast<double>(ZUDDevice::deviceUsedMemory());
    const double usedFromFree =
        static_cast<double>(ZUDDevice::totalMemorySize()) - static_cast<double>(ZUDDevice::usageComparisonFree());
    EXPECT_NEAR(used, usedFromFree, available * 0.05 + 64.0 * kMiB);
}

TEST(DeviceFacts, FreeDiskSpaceAgreesWithDf) {
    const std::string tmp = NSTemporaryDirectory();
    std::filesystem::create_directories(tmp);
    // --output=avail prints a header and then the value, and tail -1 keeps only the value. The
    // path is quoted in case it contains spaces.
    auto out = crashsink::runCommand("df -B1 --output=avail '" + tmp + "' | tail -1");
    ASSERT_TRUE(out);
    const double df = std::stod(*out);
    // Other writers can change free space between the two readings, so 0.1 % is allowed.
    EXPECT_NEAR(static_cast<double>(ZUDDevice::freeDiskSpace()), df, df * 0.001);
}

TEST(DeviceFacts, MachineAndArchitecture) {
    auto machine = crashsink::runCommand("uname -m");
    ASSERT_TRUE(machine);
    // Keeps only the first line, without the trailing newline, of uname's output.
    const std::string arch = machine->substr(0, machine->find('\n'));
    EXPECT_EQ(ZUDDevice::cpuArch(), arch);
    ::unsetenv(kDeviceMachineEnvironmentVariable);
    // With the variable unset, the model falls back to the machine name.
    EXPECT_EQ(ZUDDevice::hardwareModel(), arch);
    ::setenv(kDeviceMachineEnvironmentVariable, "iPhone12,1", 1);
    // The variable overrides the model, but the check after it shows that cpuArch still reports
    // the real machine.
    EXPECT_EQ(ZUDDevice::hardwareModel(), "iPhone12,1");
    EXPECT_EQ(ZUDDevice::cpuArch(), arch);
    ::unsetenv(kDeviceMachineEnvironmentVariable);
}

TEST(DeviceFacts, NetworkTypeFollowsTheKitsReachability) {
    auto shared = ZPKNKNetworkReachabilityManager::sharedManager();
    // Before the manager's first report; an earlier test of this process may have had one.
    if (shared->networkReachabilityStatus() == NKNetworkReachabilityStatusUnknown)
        EXPECT_EQ(ZUDDevice::currentNetworkType(), "unknown");
    // Each set of reachability flags is paired with the type name it must produce. No flags at all
    // means disconnected.
    const std::pair<SCNetworkReachabilityFlags, const char*> cases[] = {
        {kSCNetworkReachabilityFlagsReachable, "wifi"},
        {kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN, "wwan"},
        {0, "disconnected"},
    };
    for (const auto& [flags, type] : cases) {
        SCOPED_TRACE(type);
        // The flags are overridden on the manager's own reachability handle before monitoring
        // starts, so the report that follows carries them.
        SCNetworkReachabilitySetFlagsOverride(shared->networkReachability(), flags);
        shared->startMonitoring();
        // The report reaches ZUDDevice through the main run loop, so the loop is spun until the
        // type matches or the limit of 10 passes.
        EXPECT_TRUE(spinMainRunLoopUntil([&] { return ZUDDevice::currentNetworkType() == type; }, 10));
    }
    shared->stopMonitoring();
}

}  // namespace
