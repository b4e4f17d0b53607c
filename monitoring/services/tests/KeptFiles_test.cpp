// The bounds on what the kit keeps for a later upload: waiting files expire by age and by
// count, damaged ones go to the folder beside their own (itself bounded), and nothing is
// followed through a link.

#include <gtest/gtest.h>

#include <monitoring_services/ZUDKeptFiles.h>

#include "MonitoringTestSupport.h"

using namespace monitoring_test;
namespace fs = std::filesystem;

namespace {

// Each test gets an empty waiting folder under the sandbox. setAside moves damaged files to the
// "waiting-damaged" folder beside it.
class KeptFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Removing the whole root also clears the damaged folder, so every test starts with
        // neither folder holding leftovers.
        fs::remove_all(root());
        fs::create_directories(folder());
    }
    static std::string root() { return NSSandbox::rootPath() + "/kept"; }
    static std::string folder() { return root() + "/waiting"; }
    static std::string damaged() { return root() + "/waiting-damaged"; }
    static std::vector<std::string> namesIn(const std::string& directory) {
        std::vector<std::string> names;
        std::error_code error;
        // The error_code overload makes a missing directory yield an empty list instead of
        // throwing. The names are sorted so that comparisons do not depend on directory order.
        for (const auto& entry : fs::directory_iterator(directory, error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The predicate given to expire: only names ending in ".log" are candidates, which is why the
    // .txt file survives even at 90 days.
    static bool isLog(const std::string& name) { return name.ends_with(".log"); }
    // A file of the folder, `days` old.
    static void plant(const std::string& name, double days, const std::string& text = "x") {
        writeText(folder() + "/" + name, text);
        setAgeInDays(folder() + "/" + name, days);
    }
};

TEST_F(KeptFilesTest, WaitingFilesExpireByAgeThenTheOldestBeyondTheCap) {
    plant("a-month-and-a-day.log", 31);
    plant("old-but-not-ours.txt", 90);
    // A link (itself old) stays, and so does what it points to.
    writeText(root() + "/outside.log", "outside");
    setAgeInDays(root() + "/outside.log", 90);
    fs::create_symlink(root() + "/outside.log", folder() + "/link.log");
    setAgeInDays(folder() + "/link.log", 90);
    // A directory named like a log: it survives expiry, as does the link, so only regular files
    // are removed.
    fs::create_directories(folder() + "/folder.log");
    // Ages of 28, 27, 26 and 25 days are all under a month. Only the cap of three removes one of
    // them, the oldest, day1.
    for (int day = 1; day <= 4; ++day) plant("day" + std::to_string(day) + ".log", 29.0 - day);

    // Two files go: the 31-day file by age and day1 by the cap. The return value counts removals.
    EXPECT_EQ(zud_kept_files::expire(folder(), isLog, 3, "test"), 2u);
    EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{"day2.log", "day3.log", "day4.log", "folder.log", "link.log",
                                                           "old-but-not-ours.txt"}))
        << "the month-old one and, beyond three, the oldest (day 1) went";
    EXPECT_EQ(readText(root() + "/outside.log"), "outside");
    // Nothing more to do: nothing goes.
    EXPECT_EQ(zud_kept_files::expire(folder(), isLog, 3, "test"), 0u);
    // A folder that does not exist removes nothing and reports 0.
    EXPECT_EQ(zud_kept_files::expire(folder() + "/missing", isLog, 3, "test"), 0u);
}

TEST_F(KeptFilesTest, DamagedFilesGoBesideTheirFolderWhichKeepsTheLatest) {
    testing::internal::CaptureStdout();
    // Three files more than the damaged folder's bound, so the three oldest must be evicted from
    // it.
    for (std::size_t i = 0; i < zud_kept_files::kMaxDamagedFiles + 3; ++i) {
        const std::string name = "bad" + std::to_string(100 + i) + ".log";
        // Set aside in the order they were written.
        plant(name, 10.0 - double(i) / 100);
        EXPECT_TRUE(zud_kept_files::setAside(folder() + "/" + name, "random bytes", "test file"));
    }
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(namesIn(folder()).empty());
    const auto kept = namesIn(damaged());
    ASSERT_EQ(kept.size(), zud_kept_files::kMaxDamagedFiles);
    // With the names sorted, the smallest one kept is bad103, so bad100 to bad102 were removed.
    EXPECT_EQ(kept.front(), "bad103.log") << "the three set aside first went";
    // The damaged folder is created with owner read, write and execute permission only.
    EXPECT_EQ(fs::status(damaged()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_NE(console.find("test file " + folder() + "/bad100.log is damaged (random bytes): moved to " + damaged()),
              std::string::npos)
        << console;
}

TEST_F(KeptFilesTest, ADamagedFileThatCannotBeMovedIsDeletedNotLeftToBeSent) {
    // A regular file where the damaged folder should be makes the move impossible. setAside still
    // returns true, deletes the file and says so on the console.
    writeText(damaged(), "a file where the folder would be");
    plant("bad.log", 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(zud_kept_files::setAside(folder() + "/bad.log", "random bytes", "test file"));
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(folder() + "/bad.log"));
    EXPECT_NE(console.find("deleted, not sent"), std::string::npos) << console;
}

TEST_F(KeptFilesTest, ReadingAWaitingFile) {
    plant("small.log", 0, "hello");
    plant("large.log", 0, std::string(100, 'x'));
    writeText(root() + "/outside.log", "outside");
    fs::create_symlink(root() + "/outside.log", folder() + "/link.log");
    // The 64-byte limit: the 5-byte file is returned whole, while the 100-byte one returns nothing
    // and is set aside as damaged.
    EXPECT_EQ(zud_kept_files::readWaiting(folder() + "/small.log", 64, "test"),
              (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    testing::internal::CaptureStdout();
    EXPECT_EQ(zud_kept_files::readWaiting(folder() + "/large.log", 64, "test"), std::nullopt);
    // A link also returns nothing, but it is neither moved nor deleted.
    EXPECT_EQ(zud_kept_files::readWaiting(folder() + "/link.log", 64, "test"), std::nullopt);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_EQ(namesIn(damaged()), std::vector<std::string>{"large.log"}) << "too large to be the kit's";
    EXPECT_TRUE(fs::is_symlink(folder() + "/link.log")) << "a link is no file of the kit's: left alone";
}

}  // namespace
