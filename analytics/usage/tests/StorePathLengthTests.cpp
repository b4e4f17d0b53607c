// The stores below the longest sandbox root there may be: both open, take rows and rebuild a
// damaged file there, so the bound the app's host refuses longer roots by holds. A store whose
// path is longer than SQLite opens says so once, naming the length, and makes nothing.
// Each test moves the sandbox to a root of its own before any store is used.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "UsageTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"
#include "../../../platform/foundation/tests/LongPathSupport.h"

#include <analytics_common/ZVUcDB.h>
#include <analytics_usage/ZVComEvent.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxLimits.h>

namespace {

using namespace zvtest;
namespace fs = std::filesystem;

// A sandbox root of `length` bytes in its real form, in force from now on.
std::string useRootOfLength(std::size_t length) {
    const std::string top = fs::canonical(root()).string() + "/long";
    const std::string sandbox = longpath::folderOfLength(top, length);
    NSSandbox::resetForTesting(sandbox);
    return sandbox;
}

// The console's lines while it lives.
class ConsoleLines {
public:
    ConsoleLines() {
        NSLogSetSinkForTesting([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~ConsoleLines() { NSLogSetSinkForTesting(nullptr); }
    std::size_t containing(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& line : lines_) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST(StorePathLength, BothStoresServeBelowTheLongestRoot) {
    // The bound is SQLite's as this program has it.
    ASSERT_GE(ZVFileUtility::longestStorePath(), SandboxLimits::kLongestStorePath);
    const std::string sandbox = useRootOfLength(SandboxLimits::kMaxRootLength);
    ASSERT_EQ(NSSandbox::rootPath(), sandbox);
    ASSERT_EQ(ZVFileUtility::uaDBFilePath().rfind(sandbox + "/", 0), 0u) << ZVFileUtility::uaDBFilePath();
    establishKey();
    setFacts("S1");

    auto usage = ZVUaDB::sharedInstance();
    usage->insertEventToErTable("S1", "e", "{}", "ekv");
    EXPECT_EQ(ZVComEvent::rowCountInTable(), 1);

    ZVUcDB& uploads = ZVUcDB::sharedInstance();
    ASSERT_TRUE(uploads.insertToTable(ZVUcDB::kTable, "before", "", "a", "", "1"));
    // A damaged file is rebuilt beside itself, under a longer name, which SQLite opens too.
    zvUcDBCloseForTesting();
    const std::string path = ZVFileUtility::ucDBFilePath();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, 'g');
    ZVCommonLogManager::take();
    ASSERT_TRUE(uploads.insertToTable(ZVUcDB::kTable, "after", "", "a", "", "1"));
    std::size_t rebuilt = 0;
    for (const auto& line : ZVCommonLogManager::take()) rebuilt += line.message.rfind("uc.db was damaged", 0) == 0;
    EXPECT_EQ(rebuilt, 1u);
    const auto rows = uploads.loadEtTable(ZVUcDB::kTable);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].asDictionary().at(Value("context")).asStdString(), "after");
    EXPECT_FALSE(fs::exists(path + "-rebuilding"));
}

TEST(StorePathLength, AStorePathLongerThanSQLiteOpensIsSaidOnceAndNothingIsMade) {
    constexpr std::size_t kBelowRoot = sizeof "/Home/Library/.zavez/ua.db" - 1;
    const std::string sandbox = useRootOfLength(ZVFileUtility::longestStorePath() - kBelowRoot + 1);
    const std::string path = ZVFileUtility::uaDBFilePath();
    ASSERT_EQ(path, sandbox + "/Home/Library/.zavez/ua.db");
    ASSERT_EQ(path.size(), ZVFileUtility::longestStorePath() + 1);
    establishKey();
    setFacts("S1");

    ConsoleLines console;
    auto usage = ZVUaDB::sharedInstance();
    for (int i = 0; i < 3; ++i) usage->insertEventToErTable("S1", "e", "{}", "ekv");
    EXPECT_EQ(ZVComEvent::rowCountInTable(), 0);
    const std::string said = "its path is " + std::to_string(path.size()) +
                             " bytes long, and SQLite opens a database by one of at most " +
                             std::to_string(ZVFileUtility::longestStorePath());
    EXPECT_EQ(console.containing(said), 1u);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(path + suffix)) << suffix;
}
