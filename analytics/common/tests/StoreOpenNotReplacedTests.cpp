// A program whose SQLite takes no replacement of its open: the stores then open their files
// without the sandbox's checks, and the console says so once. The default file layer is made
// one that takes no replacement before any library of the program is initialised (this
// program's pre-initialisation), so that the stores' install at load meets it; the program
// runs alone, as no other test may run so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sqlite3.h>

#include "AnalyticsTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

#include <analytics_common/ZVFileUtility.h>
#include <platform_foundation/NSLog.h>

namespace {

// The system's file layer as it is, less the replacement of its calls.
sqlite3_vfs gNoReplacement{};

void takeNoReplacement(int, char**, char**) {
    const sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
    if (!system) return;
    gNoReplacement = *system;
    gNoReplacement.zName = "no-replacement";
    gNoReplacement.xSetSystemCall = nullptr;
    (void)sqlite3_vfs_register(&gNoReplacement, 1);
}

// Runs before the initialisers of every library the program loads.
[[gnu::used, gnu::section(".preinit_array")]] void (*const gTakeNoReplacement)(int, char**, char**) =
    &takeNoReplacement;

TEST(StoreOpenNotReplaced, TheConsoleSaysItOnceAndTheStoreGoesOn) {
    ASSERT_STREQ(sqlite3_vfs_find(nullptr)->zName, "no-replacement");
    std::vector<std::string> lines;
    NSLogSetSinkForTesting([&](const std::string& line) { lines.push_back(line); });
    const std::string path = ZVFileUtility::ucDBFilePath();
    const bool first = ZVFileUtility::prepareStoreFile(path), again = ZVFileUtility::prepareStoreFile(path);
    NSLogSetSinkForTesting(nullptr);
    EXPECT_TRUE(first);
    EXPECT_TRUE(again);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("SQLite's file layer took no replacement of its open"), std::string::npos) << lines[0];
}

}  // namespace
