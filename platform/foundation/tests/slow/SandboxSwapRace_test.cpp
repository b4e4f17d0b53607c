// The sandbox's own folders are narrowed to the user through a descriptor of the folder itself:
// a folder whose name is swapped with a link to another folder, over and over while roots are
// prepared, never has that other folder's mode changed.

#include <platform_foundation/Sandbox.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../TestTempFolder.h"

namespace fs = std::filesystem;

namespace {

mode_t modeOfFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(SandboxSwapRace, AFolderSwappedForALinkNeverChangesTheModeOfAnotherFolder) {
    TestTempFolder root("sandbox-swap-race"), elsewhere("sandbox-swap-elsewhere");
    ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
    const std::string system = root / "System", swap = root / "swap";
    fs::create_directories(system);
    // The real folder, wherever its name is: opened up again before every preparation, so that
    // each one finds it to narrow.
    const int own = ::open(system.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(own, 0);
    fs::create_directory_symlink(elsewhere.path(), swap);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load(std::memory_order_relaxed))
            (void)::renameat2(AT_FDCWD, system.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int preparations = 0;
    while (std::chrono::steady_clock::now() < deadline && modeOfFolder(elsewhere.path()) == 0755) {
        (void)::fchmod(own, 0755);
        NSSandbox::resetForTesting(root.path());
        (void)NSSandbox::rootPath();
        ++preparations;
    }
    stop = true;
    swapper.join();
    ::close(own);
    NSSandbox::resetForTesting();
    EXPECT_EQ(modeOfFolder(elsewhere.path()), 0755u) << "after " << preparations << " preparations";
}

}  // namespace
