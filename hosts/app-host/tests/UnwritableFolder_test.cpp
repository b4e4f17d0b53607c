#include <app_host/UnwritableFolder.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "../../../platform/foundation/tests/TestTempFolder.h"

namespace {

namespace fs = std::filesystem;

// A folder of the sandbox swapped for a link again and again while the sandbox is looked at:
// the link is never followed, so what it leads to (a file no one may enter) is never judged as
// the sandbox's folder. The swaps are atomic exchanges of two names, so the folder is always
// there under one of them.
TEST(UnwritableFolder, ALinkSwappedInForAFolderIsNotFollowed) {
    // Enough looks for a swap to fall between listing a folder and judging it, many times over,
    // within a time that keeps the test quick where it does not.
    constexpr int kMostLooks = 20000;
    constexpr auto kLookingAtMost = std::chrono::seconds(2);
    TestTempFolder top("unwritable-folder");
    const std::string sandbox = top.path() + "/sandbox", folder = sandbox + "/folder", spare = top.path() + "/spare";
    fs::create_directories(folder);
    // No one enters a file without an execute bit, the root included.
    std::ofstream(top.path() + "/file") << "x";
    ASSERT_EQ(::chmod((top.path() + "/file").c_str(), 0600), 0);
    fs::create_symlink(top.path() + "/file", spare);
    if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) != 0)
        GTEST_SKIP() << "no exchange of names here: " << std::strerror(errno);

    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load(std::memory_order_relaxed) &&
               ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE) == 0)
            swaps.fetch_add(1, std::memory_order_relaxed);
    });
    std::optional<std::string> found;
    const auto start = std::chrono::steady_clock::now();
    for (int look = 0; look < kMostLooks && !found && std::chrono::steady_clock::now() - start < kLookingAtMost; ++look)
        found = UnwritableFolder::find(sandbox);
    stop = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_FALSE(found) << *found;
}

}  // namespace
