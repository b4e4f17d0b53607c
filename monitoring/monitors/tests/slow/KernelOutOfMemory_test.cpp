// A real out-of-memory kill: a child app in a cgroup v2 group limited by memory.max allocates
// past the limit, the kernel kills it, and the next launch finds an out-of-memory exit.
// Skipped where the test cannot make such a group (no cgroup v2, no delegation).

#include <gtest/gtest.h>

#include <fstream>

#include "../../../../crash/reporting/installation/tests/InstallationChildRun.h"

using namespace installationtest;

namespace {

// A new group below this process's own, limited to `bytes`; "" when none can be made.
std::string limitedGroup(const std::string& name, const std::string& bytes) {
    std::ifstream self("/proc/self/cgroup");
    std::string line, own;
    while (std::getline(self, line))
        if (line.rfind("0::", 0) == 0) own = line.substr(3);
    if (own.empty()) return {};
    const std::filesystem::path mount = "/sys/fs/cgroup";
    if (!std::filesystem::exists(mount / "cgroup.controllers")) return {};
    const std::filesystem::path group = mount / own.substr(own.front() == '/' ? 1 : 0) / name;
    std::error_code error;
    std::filesystem::create_directory(group, error);
    if (error || !std::filesystem::exists(group / "memory.max")) return {};
    std::ofstream(group / "memory.max") << bytes;
    std::ofstream(group / "memory.swap.max") << "0";
    std::ifstream check(group / "memory.max");
    std::string value;
    check >> value;
    return value == bytes ? group.string() : std::string();
}

TEST(KernelOutOfMemory, AKillByTheKernelIsFoundAtTheNextLaunch) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    const std::string group = limitedGroup("installation-oom-" + std::to_string(getpid()), "67108864");
    if (group.empty()) GTEST_SKIP() << "no cgroup v2 group with memory.max can be made here";
    AppSandbox app("kernel-oom");
    app.setEnvironment("INSTALLATION_CHILD_CGROUP", group);
    const Launch killed = app.launch({"start", "join-cgroup", "allocate"}, false, 120);
    std::filesystem::remove(group);
    ASSERT_EQ(killed.value("joined"), "YES") << killed.output;
    ASSERT_TRUE(killed.finished);
    EXPECT_EQ(killed.exitSignal, SIGKILL);
    const Launch next = app.launch({"start", "check-oom", "exit"});
    EXPECT_EQ(next.value("oom"), "YES");
}

}  // namespace
