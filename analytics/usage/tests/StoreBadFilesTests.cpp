// Files the store cannot use as they are: a file that is no database or a damaged one is
// replaced by a fresh working file, while a file that merely cannot be opened now (no
// descriptor left, its folder gone) is kept with its rows and used again later.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include <sys/stat.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sqlite3.h>

#include "../../../platform/foundation/tests/WithoutPermissionOverride.h"
#include "UsageTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUcDB.h>
#include <analytics_usage/ZVComEvent.h>
#include <platform_foundation/NSLog.h>

namespace {

using namespace zvtest;

std::string randomBytes(std::size_t n) {
    std::mt19937 rng(42);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    return bytes;
}

// Every file below a folder with its bytes: what a run must leave as it was.
std::map<std::string, std::string> treeOf(const std::string& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) tree[entry.path().string()] = readFile(entry.path().string());
    return tree;
}

class StoreBadFiles : public ::testing::Test {
protected:
    std::shared_ptr<ZVUaDB> store = ZVUaDB::sharedInstance();
    void SetUp() override {
        freshStore();
        establishKey();
        ZVCommonLogManager::take();
    }
    // Rows in every table, checkpointed into the file.
    void fill(int events) {
        for (int i = 0; i < events; ++i) store->insertEventToErTable("S1", "e", std::string(300, 'x'), "ekv");
        store->insertSessionToStTable("S1", "1000", "{}");
        store->insertErrorToErTable("S1", "{}");
        closeStore();
    }
    // Both stores: where each lives, how it closes, one row written and its rows counted.
    struct Store {
        const char* name;
        std::string path;
        std::function<void()> close, use;
        std::function<int64_t()> rows;
    };
    std::vector<Store> bothStores() {
        return {
            {"ua.db", uaDBPath(), closeStore, [this] { store->insertEventToErTable("S2", "e", "{}", "ekv"); },
             [] { return static_cast<int64_t>(ZVComEvent::rowCountInTable()); }},
            {"uc.db", ZVFileUtility::ucDBFilePath(), zvUcDBCloseForTesting,
             [] { (void)ZVUcDB::sharedInstance().insertToTable(ZVUcDB::kTable, "{}", "{}", "a", "", "7.3.5"); },
             [] { return ZVUcDB::sharedInstance().rowCountInTable(ZVUcDB::kTable); }},
        };
    }
    // For each store and each of its files named by `suffixes`: a fresh start with rows in every
    // table and in the store (closed) and an empty folder `elsewhere`, then
    // body(store, suffix, the store's rows).
    void forEachStoreFile(std::initializer_list<const char*> suffixes, const std::string& elsewhere,
                          const std::function<void(const Store&, const std::string&, int64_t)>& body) {
        for (const auto& s : bothStores()) {
            for (const std::string suffix : suffixes) {
                SCOPED_TRACE(s.path + suffix);
                SetUp();
                std::filesystem::remove_all(elsewhere);
                std::filesystem::create_directories(elsewhere);
                fill(3);
                s.use();
                const int64_t rows = s.rows();
                s.close();
                ASSERT_GT(rows, 0);
                body(s, suffix, rows);
            }
        }
        std::filesystem::remove_all(elsewhere);
    }
    static bool said(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    bool loggedCode(int code) {
        for (const auto& line : ZVCommonLogManager::take())
            if (line.message == "analytics_init_error9" && line.args.size() == 3 && line.args[2].intValue() == code)
                return true;
        return false;
    }
};

TEST_F(StoreBadFiles, AFileThatIsNoDatabaseOrDamagedIsMadeAnew) {
    const struct {
        const char* name;
        std::function<void()> damage;
        int code;  // what SQLite answered
    } cases[] = {
        {"4 KB of random bytes", [] { writeFile(uaDBPath(), randomBytes(4096)); }, 26},
        {"cut in the middle of a page",
         [] {
             const std::string bytes = readFile(uaDBPath());
             writeFile(uaDBPath(), bytes.substr(0, bytes.size() / 2 / 4096 * 4096 + 2048));
         },
         11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fill(100);
        c.damage();
        // The opening meets the damage, starts over on a fresh file and the statement runs there.
        store->insertEventToErTable("S2", "e", "{}", "ekv");
        EXPECT_TRUE(loggedCode(c.code));
        EXPECT_EQ(ZVComEvent::rowCountInTable(), 1);
        store->insertEventToErTable("S3", "e", "{}", "ekv");
        EXPECT_EQ(ZVComEvent::loadTable("").size(), 2u);
        EXPECT_EQ(store->rowCountInTable("__st"), 0);
        // Still good at the next launch.
        closeStore();
        EXPECT_EQ(ZVComEvent::rowCountInTable(), 2);
    }
}

TEST_F(StoreBadFiles, ADamagedTableFoundLaterResetsTheFile) {
    if (!havePython("sqlite3")) GTEST_SKIP() << "Python's sqlite3 module is missing";
    fill(200);
    // The events table's pages overwritten, the schema intact: opening still succeeds.
    ASSERT_TRUE(python(R"(
import sqlite3, sys
path = sys.argv[1]
db = sqlite3.connect(path)
root = db.execute("SELECT rootpage FROM sqlite_master WHERE name='__et'").fetchone()[0]
size = db.execute('pragma page_size').fetchone()[0]
db.close()
with open(path, 'r+b') as f:
    f.seek((root - 1) * size)
    f.write(b'\xa5' * size)
)",
                       {uaDBPath()}));
    EXPECT_EQ(store->rowCountInTable("__st"), 1);  // opened: the damage is not seen yet
    EXPECT_TRUE(store->loadEtTable("").empty());   // meets it: answers nothing, resets
    EXPECT_GE(ZVCommonLogManager::count("analytics_init_error12"), 1u);
    EXPECT_EQ(store->rowCountInTable("__st"), 0);  // a fresh file
    store->insertEventToErTable("S2", "e", "{}", "ekv");
    EXPECT_EQ(ZVComEvent::rowCountInTable(), 1);
}

TEST_F(StoreBadFiles, AFolderThatCannotHoldTheFileKeepsTheRowsForLater) {
    fill(3);
    const std::string root = ZVFileUtility::zavezDirectory(), away = root + ".away";
    ASSERT_EQ(::rename(root.c_str(), away.c_str()), 0);
    writeFile(root, "not a folder");

    store->insertEventToErTable("S2", "e", "{}", "ekv");
    EXPECT_EQ(ZVComEvent::rowCountInTable(), 0);
    EXPECT_TRUE(ZVComEvent::loadTable("").empty());
    EXPECT_GE(ZVCommonLogManager::count("analytics_init_error6"), 1u);
    EXPECT_GE(ZVCommonLogManager::count("analytics_init_error13"), 1u);

    ASSERT_EQ(::unlink(root.c_str()), 0);
    ASSERT_EQ(::rename(away.c_str(), root.c_str()), 0);
    EXPECT_EQ(ZVComEvent::rowCountInTable(), 3);
    store->insertEventToErTable("S2", "e", "{}", "ekv");
    EXPECT_EQ(ZVComEvent::rowCountInTable(), 4);
}

// A link, a FIFO or a device in place of the store's file or folder holds none of its rows:
// the store names it in the console and starts a fresh store, as for a damaged file. Nothing it
// pointed at is read or written, and nothing waits on the FIFO.
TEST_F(StoreBadFiles, ALinkOrAFifoInPlaceOfTheStoreGivesWayToAFreshStore) {
    const std::string folder = ZVFileUtility::zavezDirectory(), elsewhere = root() + "/elsewhere";
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string named;  // the path the console line names
    } cases[] = {
        {"a link to a database elsewhere",
         [&] {
             ASSERT_EQ(::rename(uaDBPath().c_str(), (elsewhere + "/ua.db").c_str()), 0);
             ASSERT_EQ(::symlink((elsewhere + "/ua.db").c_str(), uaDBPath().c_str()), 0);
         },
         uaDBPath()},
        {"a link to /dev/zero",
         [] {
             ASSERT_EQ(::unlink(uaDBPath().c_str()), 0);
             ASSERT_EQ(::symlink("/dev/zero", uaDBPath().c_str()), 0);
         },
         uaDBPath()},
        {"a FIFO",
         [] {
             ASSERT_EQ(::unlink(uaDBPath().c_str()), 0);
             ASSERT_EQ(::mkfifo(uaDBPath().c_str(), 0600), 0);
         },
         uaDBPath()},
        {"a link in place of the folder",
         [&] {
             std::filesystem::remove_all(elsewhere);
             ASSERT_EQ(::rename(folder.c_str(), elsewhere.c_str()), 0);
             ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
         },
         folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(elsewhere);
        fill(3);
        c.plant();
        const auto before = treeOf(elsewhere);
        std::vector<std::string> lines;
        NSLogSetSinkForTesting([&](const std::string& line) { lines.push_back(line); });
        store->insertEventToErTable("S2", "e", "{}", "ekv");
        NSLogSetSinkForTesting(nullptr);
        EXPECT_EQ(ZVComEvent::rowCountInTable(), 1) << "recorded in a fresh store";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(c.named + " is ") != std::string::npos; }));
        EXPECT_EQ(treeOf(elsewhere), before);
        EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::symlink_status(folder)));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(uaDBPath())));
    }
}

// SQLite writes a store's file and its journals in place. One that has another name elsewhere
// (a hard link) is not the store's: before the store opens, its name gives way (said in the
// console) and SQLite makes a fresh file, so that nothing is written into, or read from, the
// file of the other name. A journal file alone goes (the rows stay); the database file goes
// with its journals (a fresh store).
TEST_F(StoreBadFiles, AFileOfTheStoreWithAnotherNameGivesWay) {
    const std::string elsewhere = root() + "/elsewhere", shared = elsewhere + "/shared";
    forEachStoreFile({"-wal", "-shm", "-journal", ""}, elsewhere, [&](const Store& s, const std::string& suffix, int64_t before) {
        const std::string place = s.path + suffix;
        if (suffix.empty()) {
            // The store's own file, with its rows, shared with a name elsewhere.
            ASSERT_EQ(::rename(place.c_str(), shared.c_str()), 0);
        } else {
            std::filesystem::remove(place);
            writeFile(shared, "kept elsewhere");
        }
        ASSERT_EQ(::link(shared.c_str(), place.c_str()), 0);
        const auto kept = treeOf(elsewhere);
        std::vector<std::string> lines;
        NSLogSetSinkForTesting([&](const std::string& line) { lines.push_back(line); });
        s.use();
        NSLogSetSinkForTesting(nullptr);
        const int64_t after = s.rows();
        s.close();

        EXPECT_EQ(treeOf(elsewhere), kept);
        EXPECT_EQ(after, suffix.empty() ? 1 : before + 1);
        EXPECT_TRUE(said(lines, place + " has 2 names")) << ::testing::PrintToString(lines);
        struct stat st {};
        if (::stat(place.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_nlink, 1u);
        }
    });
}

// SQLite's "open" call, wrapped: before each open of one path a hard link to a file elsewhere is
// renamed over that name, as a process that keeps re-linking it while the app starts would,
// but always between the store's look at its files and SQLite's open.
class RelinkBeforeEachOpen {
public:
    using SystemOpen = int (*)(const char*, int, int);
    RelinkBeforeEachOpen(std::string place, std::string target) {
        place_ = std::move(place);
        target_ = std::move(target);
        vfs_ = sqlite3_vfs_find(nullptr);
        next_ = reinterpret_cast<SystemOpen>(vfs_->xGetSystemCall(vfs_, "open"));
        EXPECT_EQ(vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(&open)), SQLITE_OK);
    }
    ~RelinkBeforeEachOpen() { vfs_->xSetSystemCall(vfs_, "open", reinterpret_cast<sqlite3_syscall_ptr>(next_)); }
    RelinkBeforeEachOpen(const RelinkBeforeEachOpen&) = delete;
    RelinkBeforeEachOpen& operator=(const RelinkBeforeEachOpen&) = delete;
    static int planted() { return planted_; }

private:
    static int open(const char* path, int flags, int mode) {
        if (place_ == path) {
            const std::string link = place_ + ".link";
            if (::link(target_.c_str(), link.c_str()) == 0 && ::rename(link.c_str(), place_.c_str()) == 0) ++planted_;
        }
        return next_(path, flags, mode);
    }
    static inline std::string place_, target_;
    static inline SystemOpen next_ = nullptr;
    static inline int planted_ = 0;
    sqlite3_vfs* vfs_ = nullptr;
};

// A store's file or journal re-linked to a file elsewhere right before SQLite opens it: the
// open finds the other name and the store gets a fresh file in its name. The file elsewhere
// keeps its bytes, and the store opens and records (a database file given way holds none of
// the earlier rows).
TEST_F(StoreBadFiles, AFileLinkedInBeforeEachOpenIsNeverWritten) {
    const std::string elsewhere = root() + "/elsewhere", outside = elsewhere + "/outside";
    const std::string bytes = randomBytes(64 * 1024);
    forEachStoreFile({"-wal", "-shm", ""}, elsewhere, [&](const Store& s, const std::string& suffix, int64_t before) {
        writeFile(outside, bytes);
        int64_t after = 0;
        {
            const int plantedBefore = RelinkBeforeEachOpen::planted();
            RelinkBeforeEachOpen racer(s.path + suffix, outside);
            s.use();
            after = s.rows();
            s.close();
            EXPECT_GT(RelinkBeforeEachOpen::planted(), plantedBefore) << "SQLite opened the name";
        }
        EXPECT_TRUE(readFile(outside) == bytes) << "the file elsewhere was written";
        EXPECT_EQ(after, suffix.empty() ? 1 : before + 1);
        EXPECT_EQ(s.rows(), after) << "the rows recorded are there at the next opening";
        s.close();
    });
}

// A store's file or journal that a run under another user left (the root's, say) and that this
// user may not write, in the store's folder that is the user's: SQLite would open it read-only
// and record nothing. It gives way as a file with other names does (the database file with its
// journals), and the store opens and records. (The store runs on a thread that cannot pass file
// permissions; the files belong to another user id.)
TEST_F(StoreBadFiles, AFileThisUserMayNotWriteGivesWay) {
    constexpr uid_t kOtherUser = 65534;
    forEachStoreFile({"-wal", "-shm", ""}, root() + "/elsewhere", [&](const Store& s, const std::string& suffix, int64_t before) {
        const std::string place = s.path + suffix;
        if (!suffix.empty()) writeFile(place, "another user's");
        ASSERT_EQ(::chown(place.c_str(), kOtherUser, kOtherUser), 0);
        ASSERT_EQ(::chmod(place.c_str(), 0644), 0);
        std::vector<std::string> lines;
        NSLogSetSinkForTesting([&](const std::string& line) { lines.push_back(line); });
        int64_t after = 0;
        withoutPermissionOverride([&] {
            s.use();
            after = s.rows();
        });
        NSLogSetSinkForTesting(nullptr);
        s.close();

        EXPECT_EQ(after, suffix.empty() ? 1 : before + 1);
        EXPECT_TRUE(said(lines, place + " cannot be written by this user")) << ::testing::PrintToString(lines);
        struct stat st {};
        if (::stat(place.c_str(), &st) == 0) {
            EXPECT_NE(st.st_uid, kOtherUser);
        }
    });
}

// A store that cannot open records nothing: the console says so once, with SQLite's reason,
// and again only after the store opened in between. Here SQLite refuses the file because the
// sandbox is reached through a link (it takes no link anywhere in the path).
TEST_F(StoreBadFiles, AStoreThatCannotOpenSaysWhyOnce) {
    const std::string sandbox = root() + "/sandbox", real = sandbox + ".real";
    const auto stores = bothStores();
    ASSERT_EQ(uaDBPath().rfind(sandbox + "/", 0), 0u);
    for (const auto& s : stores) {
        SCOPED_TRACE(s.name);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const int64_t before = s.rows();
            s.close();
            ASSERT_EQ(::rename(sandbox.c_str(), real.c_str()), 0);
            ASSERT_EQ(::symlink(real.c_str(), sandbox.c_str()), 0);
            std::vector<std::string> lines;
            NSLogSetSinkForTesting([&](const std::string& line) { lines.push_back(line); });
            for (int i = 0; i < 3; ++i) s.use();
            NSLogSetSinkForTesting(nullptr);
            ASSERT_EQ(::unlink(sandbox.c_str()), 0);
            ASSERT_EQ(::rename(real.c_str(), sandbox.c_str()), 0);

            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) {
                                        return l.find(s.path) != std::string::npos &&
                                               l.find("a symbolic link is in its path") != std::string::npos;
                                    }),
                      1)
                << ::testing::PrintToString(lines);
            EXPECT_EQ(s.rows(), before) << "nothing recorded while it could not open";
            s.use();
            EXPECT_EQ(s.rows(), before + 1) << "opened again";
        }
    }
}

// Run as a new launch: every descriptor taken, so that SQLite cannot open the file at all.
TEST(StoreChild, DISABLED_OpenFailsWithNoDescriptorLeft) {
    ASSERT_TRUE(exists(uaDBPath()));
    // Everything but the database read before: settings, key material, the bundle's version.
    ASSERT_FALSE(ZVUaDB::AESEncryptData("x").empty());
    ASSERT_FALSE(ZVHelper::appVersionString().empty());
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit none = original;
    none.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const auto store = ZVUaDB::sharedInstance();
    store->insertEventToErTable("S2", "e", "{}", "ekv");
    const int32_t countWhileFull = store->rowCountInTable("__et");
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

    EXPECT_EQ(countWhileFull, 0);
    EXPECT_GE(ZVCommonLogManager::count("analytics_init_error6"), 1u);
    EXPECT_TRUE(exists(uaDBPath()));
    // Descriptors free again: the next use opens the kept file.
    EXPECT_EQ(store->rowCountInTable("__et"), 3);
}

TEST_F(StoreBadFiles, AFailedOpenKeepsTheFile) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build also checks each call's object, through a pipe it opens: with every
    // descriptor taken that check fails and reports the call as undefined.
    GTEST_SKIP() << "the sanitizers' runtime needs free descriptors";
#endif
    fill(3);
    ASSERT_TRUE(runAsNewLaunch("StoreChild.DISABLED_OpenFailsWithNoDescriptorLeft")) << childLog();
    EXPECT_EQ(ZVComEvent::rowCountInTable(), 3);
}

}  // namespace
