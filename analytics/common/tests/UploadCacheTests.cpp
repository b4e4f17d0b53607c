// The upload cache against a real "uc.db": rows read back by Python's sqlite3, cells decrypted
// by the openssl command line, key checks across reopenings, damaged files rebuilt from what
// survived, and a reset made by another process.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "AnalyticsTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVUcDB.h>
#include <analytics_common/ZVUtils.h>
#include <platform_foundation/NSLog.h>

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = zvtest::root() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class UploadCache : public ::testing::Test {
protected:
    ZVUcDB& db = ZVUcDB::sharedInstance();
    void SetUp() override { ASSERT_TRUE(db.clearDataInTable(ZVUcDB::kTable, "")); }
    std::string oldestId() {
        const auto rows = db.loadEtTable(ZVUcDB::kTable);
        return rows.empty() ? std::string() : rows[0].asDictionary().at(Value("id")).asStdString();
    }
    static std::string content(int i) { return "row " + std::to_string(i) + " " + std::string(300, char('a' + i % 26)); }
    static std::string header(int i) { return "{\"seq\":" + std::to_string(i) + "}"; }
    // 300 rows written and folded into the file, then 20 KB of it overwritten with noise a third
    // of the way in; `survivors`: the contents of the rows whose pages lie outside the damage.
    // Called through ASSERT_NO_FATAL_FAILURE: a file too short to damage so is left alone.
    static constexpr int kRows = 300;
    void fillThenDamage(std::set<std::string>& survivors) {
        constexpr std::size_t kPage = 4096;
        for (int i = 0; i < kRows; ++i) {
            ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, content(i), header(i), "a", "", "1"));
        }
        zvUcDBCloseForTesting();  // the log folded into the file
        const std::string path = ZVFileUtility::ucDBFilePath();
        std::string bytes = readWhole(path);
        ASSERT_GE(bytes.size(), 30 * kPage);

        // The same text encrypts to the same cell (fixed key and vector): that finds each row's page.
        const std::size_t damageAt = bytes.size() / 3 + 123, damageLength = 20 * 1024;
        for (int i = 0; i < kRows; ++i) {
            const std::size_t at = bytes.find(ZVUcDB::AESEncryptData(content(i)));
            EXPECT_NE(at, std::string::npos) << i;
            const std::size_t pageStart = at / kPage * kPage;
            if (pageStart + kPage <= damageAt || pageStart >= damageAt + damageLength) survivors.insert(content(i));
        }
        EXPECT_LT(survivors.size(), std::size_t(kRows) - 20);
        std::mt19937 noise(49);
        for (std::size_t i = 0; i < damageLength; ++i) bytes[damageAt + i] = char(noise());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::size_t rebuildsLogged() {
        std::size_t logged = 0;
        for (const auto& line : ZVCommonLogManager::take()) logged += line.message.rfind("uc.db was damaged", 0) == 0;
        return logged;
    }
    // Every row's content, oldest first; the table is empty afterwards.
    std::vector<std::string> drain() {
        std::vector<std::string> contents;
        for (;;) {
            const auto rows = db.loadEtTable(ZVUcDB::kTable);
            if (rows.empty()) return contents;
            const auto& row = rows[0].asDictionary();
            contents.push_back(row.at(Value("context")).asStdString());
            if (!db.clearDataInTable(ZVUcDB::kTable, row.at(Value("id")).asStdString())) return contents;
        }
    }
};

TEST_F(UploadCache, RowsComeBackOldestFirstOneAtATime) {
    ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "{\"a\":1}", "{\"h\":1}", "a", "", "1.0"));
    ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "it's \"quoted\"'); DROP TABLE __ct; --", "{'h':2}", "ta",
                                 "/stateless/x", "2.0"));
    EXPECT_EQ(db.rowCountInTable(ZVUcDB::kTable), 2);

    auto rows = db.loadEtTable(ZVUcDB::kTable);
    ASSERT_EQ(rows.size(), 1u);
    const auto& first = rows[0].asDictionary();
    EXPECT_EQ(first.at(Value("context")).asStdString(), "{\"a\":1}");
    EXPECT_EQ(first.at(Value("header")).asStdString(), "{\"h\":1}");
    EXPECT_EQ(first.at(Value("type")).asStdString(), "a");
    EXPECT_EQ(first.at(Value("path")).asStdString(), "");
    EXPECT_EQ(first.at(Value("version")).asStdString(), "1.0");
    ASSERT_TRUE(db.clearDataInTable(ZVUcDB::kTable, first.at(Value("id")).asStdString()));

    rows = db.loadEtTable(ZVUcDB::kTable);
    ASSERT_EQ(rows.size(), 1u);
    const auto& second = rows[0].asDictionary();
    EXPECT_EQ(second.at(Value("context")).asStdString(), "it's \"quoted\"'); DROP TABLE __ct; --");
    EXPECT_EQ(second.at(Value("header")).asStdString(), "{'h':2}");
    EXPECT_EQ(second.at(Value("path")).asStdString(), "/stateless/x");
    ASSERT_TRUE(db.clearDataInTable(ZVUcDB::kTable, second.at(Value("id")).asStdString()));
    EXPECT_TRUE(db.loadEtTable(ZVUcDB::kTable).empty());
    EXPECT_EQ(db.rowCountInTable(ZVUcDB::kTable), 0);
}

TEST_F(UploadCache, RowsOfOneMillisecondKeepInsertionOrder) {
    // Many rows land in the same millisecond; the replay order must still be the insertion order.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, std::to_string(i), "", "a", "", ""));
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const auto rows = db.loadEtTable(ZVUcDB::kTable);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].asDictionary().at(Value("context")).asStdString(), std::to_string(i));
        ASSERT_TRUE(db.clearDataInTable(ZVUcDB::kTable, rows[0].asDictionary().at(Value("id")).asStdString()));
    }
}

TEST_F(UploadCache, DeletingByIdOnlyTouchesThatRow) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "x", "", "a", "", ""));
    const std::string id = oldestId();
    struct Case {
        std::string sid;
        int64_t left;
    } cases[] = {{"abc", 3}, {id + " OR 1=1", 3}, {"999999999999", 3}, {id, 2}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sid);
        (void)db.clearDataInTable(ZVUcDB::kTable, c.sid);
        EXPECT_EQ(db.rowCountInTable(ZVUcDB::kTable), c.left);
    }
}

TEST_F(UploadCache, StoredCellsReadByPythonAndOpenssl) {
    if (std::system("/usr/bin/python3 -c 'import sqlite3' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    if (std::system("openssl version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    const uint64_t before = ZVUtils::UTCIntervalMS();
    ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "{\"k\":\"v'\"}", "{\"hd\":1}", "z", "", "7.3.5"));
    const uint64_t after = ZVUtils::UTCIntervalMS();

    const std::string script = writeFile("read_uc.py", R"(
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
print(c.execute("select sql from sqlite_master where name='__ct'").fetchone()[0])
for r in c.execute("select __c, __h, __t, typeof(__s), __s, __x, typeof(__z), __y from __ct"):
    print("\n".join(str(v) for v in r))
)");
    const std::string out = run("/usr/bin/python3 " + script + " " + ZVFileUtility::ucDBFilePath());
    std::vector<std::string> lines;
    for (std::size_t pos = 0, next; pos < out.size(); pos = next + 1) {
        next = out.find('\n', pos);
        if (next == std::string::npos) next = out.size();
        lines.push_back(out.substr(pos, next - pos));
    }
    ASSERT_EQ(lines.size(), 9u) << out;
    EXPECT_EQ(lines[0], "CREATE TABLE __ct (id INTEGER, __c TEXT, __h TEXT, __t TEXT, __s BIGINT, __x TEXT, __y TEXT, "
                        "__z TEXT, PRIMARY KEY (id))");
    EXPECT_EQ(lines[3], "z");
    EXPECT_EQ(lines[4], "integer");
    const uint64_t stamp = std::stoull(lines[5]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[7], "null");
    EXPECT_EQ(lines[8], "7.3.5");

    const std::string key = ZVUcDB::getAESKey();
    ASSERT_EQ(key.size(), 16u);
    const std::string iv = "3e91c07a5d2b64f8a1097e3dc45b2f60";
    for (auto [cell, plain] : {std::pair{lines[1], std::string("{\"k\":\"v'\"}")}, {lines[2], std::string("{\"hd\":1}")}}) {
        SCOPED_TRACE(plain);
        const std::string file = writeFile("cell.b64", cell + "\n");
        EXPECT_EQ(run("openssl enc -d -aes-128-cbc -a -A -K " + hex(key) + " -iv " + iv + " -in " + file), plain);
    }
}

TEST(UploadCacheKey, Derivation) {
    struct Case {
        std::string material, key;
    } cases[] = {
        // No material at all pads like short material: never an empty key.
        {"", "00000000" "00000000"},
        {"A123456789XYZ", "98765432" "23456789"},
        {"x0a0b0c0dzz", "0a0b0c0d" "d0c0b0a0"},
        // Under 9 characters: padded with "0" to 9 first.
        {"abc", "bc000000" "000000cb"},
        {"a12345678", "98765432" "23456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.material);
        EXPECT_EQ(ZVUcDB::deriveKey(c.material), c.key);
    }
}

TEST(UploadCacheKey, DecryptionAnswersTextOrNothing) {
    struct Case {
        const char* name;
        std::string stored, text;
    } cases[] = {
        {"empty", "", ""},
        {"text", ZVUcDB::AESEncryptData("k\xc3\xbc{\"a\":1}"), "k\xc3\xbc{\"a\":1}"},
        {"bytes that are no UTF-8", ZVUcDB::AESEncryptData("\xff\xfe\x80"), ""},
        {"cut multi-byte character", ZVUcDB::AESEncryptData("ab\xc3"), ""},
        {"not Base64 of a cipher text", "bm90IGEgbWFya2Vy", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZVUcDB::AESDecryptData(c.stored), c.text);
    }
}

// Reopening after the key material changed: the stored marker decides whether rows survive.
TEST_F(UploadCache, KeyCheckOnOpening) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool rowsKept;
    } cases[] = {
        {"nothing changed", [] {}, true},
        // The material falls back to the shared identifier, which is what was stored: readable.
        {"material removed", [] { ZVConfigureCache::removeObjectForKey("zvDBKey"); }, true},
        {"material replaced", [] { ZVConfigureCache::setObject(Value("another-material-123"), "zvDBKey"); }, false},
        {"marker garbage", [] { ZVConfigureCache::setObject(Value("bm90IGEgbWFya2Vy"), "zvAESMsg"); }, false},
        // A marker that decrypts to bytes that are no text reads as no marker at all.
        {"material removed, marker no text",
         [] {
             ZVConfigureCache::setObject(Value(ZVUcDB::AESEncryptData("\xff\xfe\x80")), "zvAESMsg");
             ZVConfigureCache::removeObjectForKey("zvDBKey");
         },
         false},
        {"both removed",
         [] {
             ZVConfigureCache::removeObjectForKey("zvDBKey");
             ZVConfigureCache::removeObjectForKey("zvAESMsg");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "row", "", "a", "", ""));
        zvUcDBCloseForTesting();
        c.change();
        EXPECT_EQ(db.rowCountInTable(ZVUcDB::kTable), c.rowsKept ? 1 : 0);
        // Fresh material and a readable marker are stored after the check.
        EXPECT_EQ(ZVConfigureCache::objectWithKey("zvDBKey").asStdString(), ZVUtils::sharedUDIDString());
        EXPECT_EQ(ZVUcDB::AESDecryptData(ZVConfigureCache::objectWithKey("zvAESMsg").asStdString()), "zavez+");
        const auto rows = db.loadEtTable(ZVUcDB::kTable);
        if (c.rowsKept) {
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].asDictionary().at(Value("context")).asStdString(), "row");
        }
        ASSERT_TRUE(db.clearDataInTable(ZVUcDB::kTable, ""));
    }
}

TEST_F(UploadCache, GarbageOrCorruptFileIsRecreatedEmpty) {
    ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "row", "", "a", "", ""));
    zvUcDBCloseForTesting();
    const std::string path = ZVFileUtility::ucDBFilePath();
    for (const char* suffix : {"-wal", "-shm"}) std::remove((path + suffix).c_str());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, 'g');
    EXPECT_EQ(db.rowCountInTable(ZVUcDB::kTable), 0);
    ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "after", "", "a", "", ""));
    EXPECT_EQ(db.rowCountInTable(ZVUcDB::kTable), 1);
}

// Something planted in place of the cache's file or one of its journals (a link to a file
// elsewhere, a link to a device, a FIFO) holds none of its rows: it is named in the console and
// a fresh cache takes its place; nothing elsewhere is read or written and no open waits.
TEST_F(UploadCache, ALinkOrAFifoInPlaceOfTheFileGivesWayToAFreshCache) {
    const std::string path = ZVFileUtility::ucDBFilePath(), elsewhere = zvtest::root() + "/elsewhere-uc";
    const struct {
        const char* name;
        std::string place;  // what is replaced, and named in the console
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"a link to a file elsewhere", path,
         [&](const std::string& at) { ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0); }},
        {"a link to /dev/zero", path, [](const std::string& at) { ASSERT_EQ(::symlink("/dev/zero", at.c_str()), 0); }},
        {"a FIFO", path, [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link in place of the journal", path + "-wal",
         [&](const std::string& at) { ASSERT_EQ(::symlink(elsewhere.c_str(), at.c_str()), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "before", "", "a", "", ""));
        zvUcDBCloseForTesting();
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
        writeFile("elsewhere-uc", "kept elsewhere");
        c.plant(c.place);
        std::vector<std::string> lines;
        NSLogSetSinkForTesting([&](const std::string& line) { lines.push_back(line); });
        const int rows = db.rowCountInTable(ZVUcDB::kTable);
        NSLogSetSinkForTesting(nullptr);
        EXPECT_EQ(rows, 0);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(c.place + " is ") != std::string::npos; }));
        ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "after", "", "a", "", ""));
        EXPECT_EQ(db.rowCountInTable(ZVUcDB::kTable), 1) << "recorded in a fresh cache";
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readWhole(elsewhere), "kept elsewhere");
        ASSERT_TRUE(db.clearDataInTable(ZVUcDB::kTable, ""));
    }
}

// 20 KB of the file overwritten while the cache is in use: the rows on pages outside the
// damage are all kept, and so is every insert that answered success after it.
TEST_F(UploadCache, DamageKeepsEveryRowWhosePageSurvived) {
    std::set<std::string> survivors;
    ASSERT_NO_FATAL_FAILURE(fillThenDamage(survivors));
    const std::string path = ZVFileUtility::ucDBFilePath();

    ZVCommonLogManager::take();
    std::set<std::string> acknowledged;
    for (int i = 0; i < 5; ++i) {
        const std::string late = "after the damage " + std::to_string(i);
        if (db.insertToTable(ZVUcDB::kTable, late, header(i), "a", "", "1")) acknowledged.insert(late);
        if (i == 2) (void)db.rowCountInTable(ZVUcDB::kTable);  // finds the damage
    }
    EXPECT_FALSE(acknowledged.empty());

    const std::vector<std::string> left = drain();
    const std::set<std::string> kept(left.begin(), left.end());
    EXPECT_EQ(kept.size(), left.size()) << "a row came back twice";
    for (const auto& row : survivors) EXPECT_TRUE(kept.count(row)) << row.substr(0, 12);
    for (const auto& row : acknowledged) EXPECT_TRUE(kept.count(row)) << row;
    for (const auto& row : kept) EXPECT_TRUE(row.rfind("row ", 0) == 0 || row.rfind("after the damage ", 0) == 0) << row;
    EXPECT_LT(kept.size(), std::size_t(kRows));
    EXPECT_EQ(rebuildsLogged(), 1u);
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(path + "-rebuilt"));
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(path + "-rebuilding"));
}

// The count that finds the damage, and rebuilds the file, answers what the rebuilt file holds.
TEST_F(UploadCache, ACountThatFindsTheDamageAnswersTheRowsRebuilt) {
    std::set<std::string> survivors;
    ASSERT_NO_FATAL_FAILURE(fillThenDamage(survivors));
    ZVCommonLogManager::take();
    const int64_t counted = db.rowCountInTable(ZVUcDB::kTable);
    EXPECT_EQ(rebuildsLogged(), 1u) << "the count found the damage";
    EXPECT_GE(counted, static_cast<int64_t>(survivors.size()));
    EXPECT_EQ(counted, db.rowCountInTable(ZVUcDB::kTable));
    EXPECT_EQ(static_cast<int64_t>(drain().size()), counted);
}

// A rebuild cut off after its fresh file was complete: the next opening puts it in place.
TEST_F(UploadCache, AnInterruptedRebuildIsFinishedAtOpening) {
    ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "rebuilt row", "", "a", "", ""));
    zvUcDBCloseForTesting();
    const std::string path = ZVFileUtility::ucDBFilePath();
    std::ofstream(path + "-rebuilt", std::ios::binary) << readWhole(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, 'g');
    std::ofstream(path + "-wal", std::ios::binary | std::ios::trunc) << std::string(100, 'w');
    EXPECT_EQ(drain(), (std::vector<std::string>{"rebuilt row"}));
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(path + "-rebuilt"));
}

// The finishing of a rebuild names its files from their folder's own descriptor: with the
// store folder's name leading elsewhere (swapped for a link), nothing there is removed or
// renamed.
TEST_F(UploadCache, AnInterruptedRebuildIsNeverFinishedThroughALink) {
    zvUcDBCloseForTesting();
    const std::string path = ZVFileUtility::ucDBFilePath();
    const std::string folder = path.substr(0, path.rfind('/')), name = path.substr(path.rfind('/') + 1);
    const std::string elsewhere = zvtest::root() + "/uc-elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::map<std::string, std::string> before;
    for (const char* suffix : {"", "-rebuilt", "-wal", "-shm"}) {
        const std::string file = elsewhere + "/" + name + suffix;
        std::ofstream(file, std::ios::binary) << "elsewhere" << suffix;
        before[file] = readWhole(file);
    }
    std::filesystem::rename(folder, folder + "-own");
    std::filesystem::create_directory_symlink(elsewhere, folder);

    (void)db.rowCountInTable(ZVUcDB::kTable);
    zvUcDBCloseForTesting();

    std::map<std::string, std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere))
        after[entry.path().string()] = readWhole(entry.path().string());
    EXPECT_EQ(after, before);
    std::filesystem::remove_all(folder);
    std::filesystem::rename(folder + "-own", folder);
    std::filesystem::remove_all(elsewhere);
}

// The other process of the reset test, run by it as a new launch on the same sandbox.
TEST(UploadCacheOtherProcess, DISABLED_Resets) {
    ZVUcDB::sharedInstance().resetDB();
    ASSERT_TRUE(ZVUcDB::sharedInstance().insertToTable(ZVUcDB::kTable, "from the resetting process", "", "a", "", ""));
}

TEST(UploadCacheOtherProcess, DISABLED_PrintsRows) {
    ZVUcDB& db = ZVUcDB::sharedInstance();
    for (auto rows = db.loadEtTable(ZVUcDB::kTable); !rows.empty(); rows = db.loadEtTable(ZVUcDB::kTable)) {
        const auto& row = rows[0].asDictionary();
        std::printf("row %s\n", row.at(Value("context")).asStdString().c_str());
        ASSERT_TRUE(db.clearDataInTable(ZVUcDB::kTable, row.at(Value("id")).asStdString()));
    }
}

// Another process rebuilds "uc.db" while this one has it open: this one's next write goes to
// the new file, and what it wrote before the reset is in the new file too.
TEST_F(UploadCache, AResetInAnotherProcessIsSeenBeforeTheNextWrite) {
    ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "before the reset", "", "a", "", ""));
    ASSERT_TRUE(zvtest::runAsNewLaunch("UploadCacheOtherProcess.DISABLED_Resets")) << zvtest::childLog();
    ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "after the reset", "", "a", "", ""));
    ASSERT_TRUE(zvtest::runAsNewLaunch("UploadCacheOtherProcess.DISABLED_PrintsRows")) << zvtest::childLog();
    const std::string printed = zvtest::childLog();
    for (const char* row : {"before the reset", "from the resetting process", "after the reset"})
        EXPECT_NE(printed.find(std::string("row ") + row + "\n"), std::string::npos) << row << "\n" << printed;
    EXPECT_EQ(db.rowCountInTable(ZVUcDB::kTable), 0);
}

TEST_F(UploadCache, UnopenableFileIsKeptAndOpenedLater) {
    ASSERT_TRUE(db.insertToTable(ZVUcDB::kTable, "parked", "", "a", "", ""));
    zvUcDBCloseForTesting();
    const std::string dir = ZVFileUtility::zavezDirectory();
    const std::string path = ZVFileUtility::ucDBFilePath();
    // A directory where a -shm file must go makes opening fail without touching the database.
    for (const char* suffix : {"-wal", "-shm"}) std::remove((path + suffix).c_str());
    ASSERT_EQ(::mkdir((path + "-shm").c_str(), 0700), 0);
    (void)db.rowCountInTable(ZVUcDB::kTable);
    zvUcDBCloseForTesting();
    ::rmdir((path + "-shm").c_str());
    EXPECT_TRUE(ZVFileUtility::isExistAtPath(path));
    EXPECT_EQ(db.rowCountInTable(ZVUcDB::kTable), 1);
}

}  // namespace
