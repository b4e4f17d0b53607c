// Another process reading the stores' files while the app has both connections of each store
// open: the app keeps its locks, so the reader leaves the write-ahead logs alone, and what the
// app records after the read survives a kill.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "UsageTestSupport.h"

#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVUcDB.h>

namespace {

using namespace zvtest;

// Rows of each store from the calling thread's connection.
void recordInBothStores(const std::string& tag, int count) {
    for (int i = 0; i < count; ++i) {
        ZVUaDB::sharedInstance()->insertEventToErTable("S1", tag + std::to_string(i), "{}", "ekv");
        ASSERT_TRUE(ZVUcDB::sharedInstance().insertToTable(ZVUcDB::kTable, "{}", "{}", "a", "", "7.3.5"));
    }
}

// Both connections of each store: the work queue's kind first, then the main thread's.
void recordFromBothConnections(const std::string& tag) {
    std::thread([&] { recordInBothStores(tag + "-other-", 1); }).join();
    recordInBothStores(tag + "-main-", 1);
}

std::string nextLine(FILE* in) {
    char line[4096];
    if (!std::fgets(line, sizeof line, in)) return {};
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The next line of the child's that starts with `word` (its test framework writes there too);
// "" at its end.
std::string nextLineOf(FILE* in, const std::string& word) {
    for (std::string line; !(line = nextLine(in)).empty() || !std::feof(in);)
        if (line.rfind(word, 0) == 0) return line;
    return {};
}

// What another program does with the file: opens it, reads, closes it.
void readAsOutsider(const std::string& path) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
    EXPECT_EQ(sqlite3_exec(db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

int64_t countRows(const std::string& path, const std::string& table) {
    sqlite3* db = nullptr;
    int64_t count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            count = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return count;
}

// Whether /proc/locks lists a lock of process `pid` on the file at `path`.
bool holdsLock(pid_t pid, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: POSIX  ADVISORY  READ 1234 08:01:5678 1073741826 1073742335"; waiters have "->".
        std::istringstream fields(line);
        std::string number, kind, mode, access, owner, file;
        if (!(fields >> number >> kind) || kind == "->") continue;
        if (!(fields >> mode >> access >> owner >> file)) continue;
        const auto colon = file.rfind(':');
        if (colon == std::string::npos) continue;
        if (owner == std::to_string(pid) && file.substr(colon + 1) == std::to_string(st.st_ino)) return true;
    }
    return false;
}

}  // namespace

// The app: rows from both connections of each store, its files named; once told, more rows;
// then it waits for its kill.
TEST(OutsideReaderChild, DISABLED_RecordsAroundTheRead) {
    recordFromBothConnections("before");
    std::printf("FILES %s %s\n", ZVFileUtility::uaDBFilePath().c_str(), ZVFileUtility::ucDBFilePath().c_str());
    std::fflush(stdout);
    ASSERT_EQ(nextLine(stdin), "READ");
    recordFromBothConnections("after");
    recordInBothStores("after-more-", 1);
    std::printf("RECORDED\n");
    std::fflush(stdout);
    (void)nextLine(stdin);  // until killed
}

TEST(OutsideReader, TakesNoRowFromTheStoresOfARunningApp) {
    const std::string dir = root() + "/outside-reader", saved = root();
    ::mkdir(dir.c_str(), 0700);
    ::setenv("ZVTEST_ROOT", dir.c_str(), 1);
    FILE* input = nullptr;
    const auto [child, out] = spawnSelfWithOutput("OutsideReaderChild.DISABLED_RecordsAroundTheRead", &input);
    ::setenv("ZVTEST_ROOT", saved.c_str(), 1);
    ASSERT_TRUE(out && input);

    std::istringstream files(nextLineOf(out, "FILES "));
    std::string word, uaPath, ucPath;
    files >> word >> uaPath >> ucPath;
    EXPECT_EQ(word, "FILES");
    if (word == "FILES") {
        readAsOutsider(uaPath);
        readAsOutsider(ucPath);
    }
    std::fputs("READ\n", input);
    std::fflush(input);
    const std::string recorded = nextLineOf(out, "RECORDED");
    EXPECT_EQ(recorded, "RECORDED");
    if (recorded == "RECORDED") {
        for (const std::string& path : {uaPath, ucPath}) EXPECT_TRUE(holdsLock(child, path)) << path;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::fclose(input);
    std::fclose(out);
    ASSERT_EQ(word, "FILES");

    // 2 rows before the read, 3 after it.
    EXPECT_EQ(countRows(uaPath, ZVUaDB::kEventTable), 5);
    EXPECT_EQ(countRows(ucPath, ZVUcDB::kTable), 5);
}
