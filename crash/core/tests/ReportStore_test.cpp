// The report store: ids, listing, pruning, reading and deleting; two processes crashing
// in the same second.

#include "ReportTestSupport.h"
#include "../../../platform/foundation/tests/LongPathSupport.h"

#include <crash_core/CRReportStore.h>
#include <platform_foundation/Sandbox.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

using namespace reporttest;

namespace {

// Builds "<dir>/<app>-<kind>-<id as 16 lowercase hex digits>.<ext>" in a 600-byte buffer; id 0x10
// gives "App-report-0000000000000010.json".
std::string reportName(const std::string& dir, const std::string& app, uint64_t id, const char* kind = "report",
                       const char* ext = "json") {
    char name[600];
    std::snprintf(name, sizeof name, "%s/%s-%s-%016llx.%s", dir.c_str(), app.c_str(), kind,
                  static_cast<unsigned long long>(id), ext);
    return name;
}

// Creates the file or replaces its content, with "{}" by default.
void touch(const std::string& path, const std::string& text = "{}") { std::ofstream(path) << text; }

// Each test gets a fresh Reports path, which is not yet created. The maximum report count is set
// to 5 before every test, so a test that changes it does not affect the next one.
class ReportStore : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = freshBase("store") + "/Reports";
        crcrs_setMaxReportCount(5);
    }
    // Reads up to 64 ids and keeps the n that the store says it wrote.
    std::vector<int64_t> ids() {
        int64_t out[64];
        int n = crcrs_getReportIDs(out, 64);
        return std::vector<int64_t>(out, out + n);
    }
    std::string dir_;
};

}  // namespace

// Initializing creates the directory. Ids from successive calls go up by one, and an id's side
// file uses kind "ext" with extension ".txt".
TEST_F(ReportStore, IdsFollowOneAnotherAndNameTheirFiles) {
    ASSERT_TRUE(crcrs_initialize("App", dir_.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir_));
    char first[CRCRS_MAX_PATH_LENGTH], second[CRCRS_MAX_PATH_LENGTH];
    int64_t a = crcrs_nextReportPath(first);
    int64_t b = crcrs_nextReportPath(second);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(first, reportName(dir_, "App", uint64_t(a)));
    char* ext = crcrs_getReportExtFilePath(a);
    EXPECT_EQ(std::string(ext), reportName(dir_, "App", uint64_t(a), "ext", "txt"));
    std::free(ext);
    // The id's high half is the time's, shifted: later seconds give larger ids.
    EXPECT_GT(a, int64_t(1) << 40);
}

// Only "App-report-<hex>.json" files with an id other than 0 count. They are listed in ascending
// id order even though they were made in the order 0x30, 0x10, 0x20.
TEST_F(ReportStore, ListsOnlyReportsOfTheAppAscending) {
    std::filesystem::create_directories(dir_);
    for (uint64_t id : {0x30ull, 0x10ull, 0x20ull}) touch(reportName(dir_, "App", id));
    touch(reportName(dir_, "App", 0));                       // id 0: not a report
    touch(reportName(dir_, "Other", 0x40));                  // another app
    touch(reportName(dir_, "App", 0x50, "ext", "txt"));      // side file
    touch(dir_ + "/App-report-0000000000000060.old");        // moved aside
    touch(dir_ + "/notes.txt");
    ASSERT_TRUE(crcrs_initialize("App", dir_.c_str()));
    EXPECT_EQ(ids(), (std::vector<int64_t>{0x10, 0x20, 0x30}));
    EXPECT_EQ(crcrs_getReportCount(), 3);
    int64_t two[2];
    // With room for two of the three ids, exactly two are written.
    EXPECT_EQ(crcrs_getReportIDs(two, 2), 2);
    // No room, or nowhere to put them: none written, and none said to be.
    EXPECT_EQ(crcrs_getReportIDs(two, 0), 0);
    EXPECT_EQ(crcrs_getReportIDs(two, -1), 0);
    EXPECT_EQ(crcrs_getReportIDs(nullptr, 3), 0);
}

// Seven reports with a maximum of five: initializing removes ids 1 and 2, the lowest, together
// with their side files.
TEST_F(ReportStore, PrunesTheOldestBeyondTheMaximum) {
    std::filesystem::create_directories(dir_);
    for (uint64_t id = 1; id <= 7; ++id) {
        touch(reportName(dir_, "App", id));
        touch(reportName(dir_, "App", id, "ext", "txt"));
    }
    ASSERT_TRUE(crcrs_initialize("App", dir_.c_str()));
    EXPECT_EQ(ids(), (std::vector<int64_t>{3, 4, 5, 6, 7}));
    EXPECT_FALSE(std::filesystem::exists(reportName(dir_, "App", 1, "ext", "txt")));
    EXPECT_FALSE(std::filesystem::exists(reportName(dir_, "App", 2, "ext", "txt")));
    EXPECT_TRUE(std::filesystem::exists(reportName(dir_, "App", 3, "ext", "txt")));
}

TEST_F(ReportStore, ReadsWholeAndDeletes) {
    ASSERT_TRUE(crcrs_initialize("App", dir_.c_str()));
    // The 3,000,000 bytes plus two quotes are read whole.
    std::string big(3'000'000, 'x');
    touch(reportName(dir_, "App", 9), "\"" + big + "\"");
    char* text = crcrs_readReport(9);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::strlen(text), big.size() + 2);
    std::free(text);
    // An id with no file gives null.
    EXPECT_EQ(crcrs_readReport(10), nullptr);
    touch(reportName(dir_, "App", 9, "ext", "txt"));
    crcrs_deleteReportWithID(9);
    EXPECT_FALSE(std::filesystem::exists(reportName(dir_, "App", 9)));
    EXPECT_FALSE(std::filesystem::exists(reportName(dir_, "App", 9, "ext", "txt")));
    // Deleting a missing report again must simply return.
    crcrs_deleteReportWithID(9);  // missing: no error
    touch(reportName(dir_, "App", 11));
    std::filesystem::create_directories(dir_ + "/sub");
    touch(dir_ + "/sub/file");
    // Removes subdirectories and their files as well, but keeps the Reports directory itself.
    crcrs_deleteAllReports();
    EXPECT_TRUE(std::filesystem::is_directory(dir_));
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// The note that a report was shown goes with the report, however it goes.
TEST_F(ReportStore, AShownNoteGoesWithItsReport) {
    ASSERT_TRUE(crcrs_initialize("App", dir_.c_str()));
    // The note's name has no extension.
    const std::string shown = dir_ + "/App-shown-0000000000000009";
    struct Case {
        const char* way;
        std::function<void()> remove;
    };
    const Case cases[] = {
        {"delivered", [] { crcrs_deleteReportWithID(9); }},
        {"all deleted", [] { crcrs_deleteAllReports(); }},
        {"pruned", [this] {
             crcrs_setMaxReportCount(0);
             ASSERT_TRUE(crcrs_initialize("App", dir_.c_str()));
             crcrs_setMaxReportCount(5);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        touch(reportName(dir_, "App", 9));
        EXPECT_TRUE(crcrs_markReportShown(9));
        EXPECT_TRUE(std::filesystem::exists(shown));
        EXPECT_EQ(ids(), std::vector<int64_t>{9}) << "a note is no report";
        EXPECT_FALSE(crcrs_markReportShown(9));
        c.remove();
        EXPECT_FALSE(std::filesystem::exists(shown));
        EXPECT_FALSE(std::filesystem::exists(reportName(dir_, "App", 9)));
    }
}

// A taken path (another process of the same second) moves the new report to the next id.
TEST_F(ReportStore, ExclusiveCreateTakesTheNextFreeId) {
    // nextReportPath takes `next`; then next + 1 and next + 2 are taken by other files, so the
    // exclusive create skips them and ends at next + 3.
    ASSERT_TRUE(crcrs_initialize("App", dir_.c_str()));
    char path[CRCRS_MAX_PATH_LENGTH];
    int64_t next = crcrs_nextReportPath(path);
    touch(reportName(dir_, "App", uint64_t(next + 1)), "taken");
    touch(reportName(dir_, "App", uint64_t(next + 2)), "taken");
    int64_t id = 0;
    int fd = crcrs_createNextReportFile(path, &id);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(id, next + 3);
    EXPECT_EQ(path, reportName(dir_, "App", uint64_t(id)));
    // The taken file keeps its content: the store never wrote to it.
    EXPECT_EQ(readFile(reportName(dir_, "App", uint64_t(next + 1))), "taken");
}

// A directory whose report paths would not fit the room a path has (or whose reports' names
// would be longer than a file name): refused, said once, and the store then holds none, so no
// operation makes, lists or removes anything, here or in the directory it held before.
TEST_F(ReportStore, ADirectoryWhosePathsDoNotFitIsRefusedAndNothingIsWritten) {
    // "/App-report-<16 hex digits>.json"
    constexpr std::size_t kReportTail = sizeof "/App-report-0123456789abcdef.json" - 1;
    // For the first case, the directory plus the 33-byte tail is exactly PATH_MAX bytes, leaving
    // no room for the terminating NUL. In the third case the file name adds 29 bytes to the app
    // name, giving NAME_MAX + 9.
    const std::string top = freshBase("store-long");
    struct Case {
        const char* what;
        std::string app, dir;
    } cases[] = {
        {"a report's path one byte too long", "App", longpath::pathOfLength(top, PATH_MAX - kReportTail)},
        {"the directory itself too long", "App", longpath::pathOfLength(top, PATH_MAX + 100)},
        {"a report's name longer than a file name", std::string(NAME_MAX - 20, 'a'), top + "/Reports"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A working store with report 9 at dir_ comes first, so the test can show that the refused
        // directory replaces it and leaves its files alone.
        ASSERT_TRUE(crcrs_initialize("App", dir_.c_str()));
        touch(reportName(dir_, "App", 9));
        // Standard output is captured across initialize and create to count the refusal message.
        testing::internal::CaptureStdout();
        const bool initialized = crcrs_initialize(c.app.c_str(), c.dir.c_str());
        int64_t id = 0;
        char path[CRCRS_MAX_PATH_LENGTH] = "unchanged";
        const int fd = crcrs_createNextReportFile(path, &id);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(initialized);
        std::size_t lines = 0;
        // Counts every occurrence of the message; exactly one is expected for the two calls.
        for (auto at = said.find("so no report is kept in"); at != std::string::npos;
             at = said.find("so no report is kept in", at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << said;
        EXPECT_EQ(fd, -1);
        // On refusal the path buffer is emptied, not left as "unchanged".
        EXPECT_STREQ(path, "");
        std::strcpy(path, "unchanged");
        (void)crcrs_nextReportPath(path);
        EXPECT_STREQ(path, "");
        EXPECT_EQ(crcrs_getReportExtFilePath(id), nullptr);
        EXPECT_FALSE(crcrs_getReportExtFilePathInto(path, id));
        EXPECT_EQ(crcrs_getReportCount(), 0);
        EXPECT_EQ(crcrs_readReport(9), nullptr);
        // With no store, marking a report shown returns true, and the deletes that follow must not
        // touch dir_.
        EXPECT_TRUE(crcrs_markReportShown(9));
        crcrs_deleteReportWithID(9);
        crcrs_deleteAllReports();
        EXPECT_TRUE(std::filesystem::is_empty(top)) << "nothing made";
        EXPECT_EQ(filesIn(dir_), std::vector<std::string>{reportName(dir_, "App", 9)}) << "nothing removed";
    }
}

// Below the sandbox root the store deletes, moves and notes from its folder's own descriptor:
// with its folder's name leading to another folder (swapped for a link), nothing there is
// deleted, moved or made.
TEST(ReportStoreInTheSandbox, ALinkInPlaceOfItsFolderLeadsNothingElsewhere) {
    // The store lives under the sandbox caches folder, and it is initialized there before its
    // folder is swapped for a link.
    const std::string dir = NSSandbox::cachesDirectory() + "/LinkedStore/Reports";
    crcrs_setMaxReportCount(5);
    ASSERT_TRUE(crcrs_initialize("App", dir.c_str()));
    TestTempFolder elsewhere("store-elsewhere");
    for (uint64_t id : {9, 10}) {
        touch(reportName(elsewhere.path(), "App", id), "{\"elsewhere\":1}");
        touch(reportName(elsewhere.path(), "App", id, "ext", "txt"), "elsewhere");
    }
    touch(elsewhere / "App-shown-0000000000000009", "");
    // Old enough to be set aside as damaged.
    const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, reportName(elsewhere.path(), "App", 10).c_str(), old, 0), 0);
    // A snapshot of every file's content in the other folder, to compare afterwards.
    std::map<std::string, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere.path()))
        before[entry.path().string()] = readFile(entry.path().string());
    std::filesystem::remove_all(dir);
    // The store's folder name now leads to the other folder, which holds reports 9 and 10, a side
    // file for each and a shown note.
    std::filesystem::create_directory_symlink(elsewhere.path(), dir);

    crcrs_deleteReportWithID(9);
    (void)crcrs_markReportShown(10);
    // Setting a report aside through the link has to fail.
    EXPECT_FALSE(crcrs_setDamagedReportAside(10, "not JSON"));

    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere.path()))
        after[entry.path().string()] = readFile(entry.path().string());
    // Same names and same contents: nothing deleted, moved or created there.
    EXPECT_EQ(after, before);
    // Removes only the link; the other folder is left to its own cleanup.
    std::filesystem::remove(dir);
}

TEST(ReportStoreChildren, TwoCrashesInOneSecondGiveTwoReports) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("same-second");
    ChildResult a, b;
    // Both children are started at the same time on the same base, so both can pick the same
    // second.
    std::thread first([&] { a = runScenario("segv-null", base, {"--mask=02"}); });
    std::thread second([&] { b = runScenario("segv-null", base, {"--mask=02"}); });
    first.join();
    second.join();
    ASSERT_TRUE(a.finished && b.finished);
    EXPECT_EQ(a.exitSignal, SIGSEGV);
    EXPECT_EQ(b.exitSignal, SIGSEGV);
    auto reports = reportFiles(base);
    // Two reports: the second child's exclusive create moved on to a free id instead of
    // overwriting the first.
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& r : reports) EXPECT_TRUE(pythonReads(r));
}
