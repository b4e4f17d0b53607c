// A flush of the records waiting for the ZVID deletes what it sent from the folder it listed:
// the folder's name swapped for a link to another folder while the flush runs (between a
// record's reading and its deletion) leads no deletion there.

#include "ZVWaitingFiles.h"

#include <platform_foundation/Sandbox.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include <fcntl.h>

#include "../../../platform/foundation/tests/TestTempFolder.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> swappedFolderFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        files[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

TEST(WaitingFilesSwap, AFolderSwappedForALinkDuringAFlushLeadsNoDeletionElsewhere) {
    const std::string folder = NSSandbox::cachesDirectory() + "/waitingSwap";
    const std::string link = NSSandbox::cachesDirectory() + "/waitingSwapLink";
    fs::create_directories(folder);
    TestTempFolder elsewhere("waiting-elsewhere");
    // Three parked records, and files of the same names elsewhere.
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const std::string path = zv_waiting_files::park(folder, "{\"n\":" + std::to_string(i) + "}");
        ASSERT_FALSE(path.empty());
        names.push_back(fs::path(path).filename().string());
        std::ofstream(elsewhere / names.back()) << "elsewhere";
    }
    std::sort(names.begin(), names.end());
    const auto before = swappedFolderFiles(elsewhere.path());
    fs::create_directory_symlink(elsewhere.path(), link);

    int delivered = 0;
    zv_waiting_files::flush(
        folder, [](const std::string&) {},
        [&](const Value&) {
            // The first record is read and sent; then the folder's name leads elsewhere.
            if (delivered++ == 0) {
                ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
            }
        });

    EXPECT_EQ(swappedFolderFiles(elsewhere.path()), before) << "nothing elsewhere was deleted";
    EXPECT_EQ(delivered, 1) << "nothing is read through the link";
    // The records not sent wait in their own folder (now named by `link`) for a later flush.
    const auto left = swappedFolderFiles(link);
    EXPECT_EQ(left.size(), 2u);
    EXPECT_FALSE(left.count(names[0])) << "the record sent went";
    fs::remove(folder);
    fs::remove_all(link);
}

}  // namespace
