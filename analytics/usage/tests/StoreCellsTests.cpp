// Enciphered cells and the key check at opening: texts survive the cipher, cells written by
// the store decipher with the openssl command under a key derived here from "zvDBKey", and a
// changed key empties exactly the tables whose cells it can no longer read.

#include <gtest/gtest.h>

#include <functional>

#include "UsageTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVComPackage.h>

namespace {

using namespace zvtest;

// The database key as this system derives it: characters 2 to 9 of the material, digits d
// from 1 to 9 turned into 10 - d, then the same eight again in reverse order.
std::string derivedKey(const std::string& material) {
    // For the material "7a1b2c3d4e5f…" the head is "a1b2c3d4". Digits 1 to 4 become 9, 8, 7 and 6,
    // while letters and 0 stay as they are, which gives "a9b8c7d6". The key is that head followed
    // by its reverse: "a9b8c7d66d7c8b9a", 16 characters.
    std::string head = material.substr(1, 8);
    for (char& c : head)
        if (c >= '1' && c <= '9') c = static_cast<char>('0' + 10 - (c - '0'));
    return head + std::string(head.rbegin(), head.rend());
}

// Each byte becomes two lowercase hexadecimal digits, high half first, so "a9" becomes "6139". A
// 16-character key therefore gives the 32 digits that openssl's -K option takes for AES-128.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) (out += digits[c >> 4]) += digits[c & 15];
    return out;
}

// One raw cell of the first row of a table, read by Python's sqlite3.
std::optional<std::string> rawCell(const std::string& table, const std::string& column) {
    // Closing first ends the store's connections before Python opens the file. The store reopens
    // on its next call, so callers go on using it afterwards.
    closeStore();
    // Table and column are pasted into the query text, so only fixed names belong here. A missing
    // row or a NULL cell prints nothing, which callers see as an empty string.
    return python(R"(
import sqlite3, sys
row = sqlite3.connect(sys.argv[1]).execute('SELECT %s FROM %s ORDER BY id LIMIT 1' % (sys.argv[3], sys.argv[2])).fetchone()
sys.stdout.write(row[0] if row and row[0] is not None else '')
)",
                  {uaDBPath(), table, column});
}

TEST(StoreCells, TextsSurviveTheCipher) {
    freshStore();
    establishKey();
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"quotes", "it's \"quoted\" '' %s %@ \\ \\n"},
        {"line breaks", "one\ntwo\r\nthree\t"},
        {"emoji and accents", "\xF0\x9F\x98\x80 caf\xC3\xA9 \xE4\xB8\xAD"},
        {"100 KB", std::string(100 * 1024, 'k')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cell = ZVUaDB::AESEncryptData(c.text);
        EXPECT_FALSE(cell.empty());
        // A cell is a single line with no break, which the openssl test relies on when it reads a
        // cell with -A.
        EXPECT_EQ(cell.find('\n'), std::string::npos);
        EXPECT_EQ(ZVUaDB::AESDecryptData(cell), c.text);
    }
    // An empty cell and a text that is not a cipher both read as "", so a failed decipher looks
    // the same as an enciphered empty text.
    EXPECT_EQ(ZVUaDB::AESDecryptData(""), "");
    EXPECT_EQ(ZVUaDB::AESDecryptData("not a cipher text"), "");
}

TEST(StoreCells, StoredCellsDecipherWithOpenssl) {
    if (!havePython("sqlite3")) GTEST_SKIP() << "Python's sqlite3 module is missing";
    if (!haveOpenssl()) GTEST_SKIP() << "the openssl command is missing";
    freshStore();
    // This material gives the key "a9b8c7d66d7c8b9a", which hex() turns into
    // "61396238633764363664376338623961" for -K.
    const std::string material = "7a1b2c3d4e5f60718293a4b5c6d7e8f901234567";
    establishKey(material);
    const std::string record = R"({"id":"buy","ts":1700000000123,"price":"9.99 \u20ac"})";
    ZVUaDB::sharedInstance()->insertEventToErTable("S1", "buy", record, "ekv");
    // __s holds the record text. The loop below checks that __e holds the event name and __t the
    // type, under the same key and IV.
    const auto cell = rawCell("__et", "__s");
    ASSERT_TRUE(cell && !cell->empty());
    writeFile(root() + "/cell.b64", *cell);
    const auto plain = run("openssl enc -d -aes-128-cbc -K " + hex(derivedKey(material)) +
                           " -iv 3e91c07a5d2b64f8a1097e3dc45b2f60 -base64 -A -in " + root() + "/cell.b64");
    ASSERT_TRUE(plain) << readFile(root() + "/tool.err");
    EXPECT_EQ(*plain, record);
    for (const auto& [column, text] : {std::pair{"__e", "buy"}, std::pair{"__t", "ekv"}}) {
        SCOPED_TRACE(column);
        // value_or("") turns a missing cell into an empty file, so the comparison fails for that
        // column instead of the test stopping.
        writeFile(root() + "/cell.b64", rawCell("__et", column).value_or(""));
        EXPECT_EQ(run("openssl enc -d -aes-128-cbc -K " + hex(derivedKey(material)) +
                      " -iv 3e91c07a5d2b64f8a1097e3dc45b2f60 -base64 -A -in " + root() + "/cell.b64"),
                  std::optional<std::string>(text));
    }
    EXPECT_EQ(rawCell("__et", "__i"), std::optional<std::string>("S1"));  // session ids stay plain
}

TEST(StoreCells, ACellThatDoesNotDecipherReadsEmptyAndIsNotPackaged) {
    if (!havePython("sqlite3")) GTEST_SKIP() << "Python's sqlite3 module is missing";
    freshStore();
    establishKey();
    ZVUaDB::sharedInstance()->insertEventToErTable("S1", "buy", R"({"id":"buy"})", "ekv");
    // The store is closed so that Python's UPDATE changes the file while the store has no
    // connection open. The load below reopens it.
    closeStore();
    ASSERT_TRUE(python(R"(
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE __et SET __s = 'AAAAAAAAAAAAAAAAAAAAAA=='")
db.commit()
)",
                       {uaDBPath()}));
    // The overwritten __s cell no longer deciphers, yet the row still loads. Its context reads ""
    // while its type, kept in another cell, still reads "ekv".
    const Value::Array rows = ZVUaDB::sharedInstance()->loadEtTable("S1");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey(Value("context")), Value(""));
    EXPECT_EQ(rows[0].objectForKey(Value("type")), Value("ekv"));
    // An event list whose only row has an empty context packages to null, so nothing from the
    // unreadable row is packaged.
    EXPECT_TRUE(ZVComPackage::packageWithErrors(Value(), Value(rows), Value(), Value(), Value(), Value(), Value(),
                                                Value(), Value())
                    .isNull());
}

// One store handle serves every case. fill() writes one row to each of four tables, and counts()
// reads their sizes in the order __sd, __er, __et, __st, which the expected vectors follow.
class KeyCheck : public ::testing::Test {
protected:
    // Derives the key "8765432112345678": the head "23456789" maps to "87654321", followed by its
    // reverse.
    static constexpr char kMaterial[] = "1234567890abcdef1234567890abcdef12345678";
    std::shared_ptr<ZVUaDB> store = ZVUaDB::sharedInstance();

    void fill() {
        store->insertErrorToErTable("S1", R"({"context":"boom"})");
        store->insertEventToErTable("S1", "buy", R"({"id":"buy"})", "ekv");
        store->insertSessionToSdTable("S1", "1000");
        store->insertSessionToStTable("S1", "1000", "{}");
    }
    std::vector<int32_t> counts() {
        return {store->rowCountInTable("__sd"), store->rowCountInTable("__er"), store->rowCountInTable("__et"),
                store->rowCountInTable("__st")};
    }
};

TEST_F(KeyCheck, AKeyThatNoLongerReadsTheCheckTextEmptiesTheEncipheredTables) {
    const std::vector<int32_t> kept{1, 1, 1, 1}, emptied{0, 0, 0, 1};
    const struct {
        const char* name;
        std::function<void()> change;
        std::vector<int32_t> counts;
    } cases[] = {
        {"unchanged", [] {}, kept},
        {"material replaced", [] { ZVConfigureCache::setObject(Value("9999999999999999999999999999999999999999"), "zvDBKey"); },
         emptied},
        {"check text no longer deciphers", [] { ZVConfigureCache::setObject(Value("AAAAAAAAAAAAAAAAAAAAAA=="), "zvAESMsg"); },
         emptied},
        {"check text deciphers to something else",
         [] { ZVConfigureCache::setObject(Value(ZVUaDB::AESEncryptData("zavez-")), "zvAESMsg"); }, emptied},
        {"material and check text gone",
         [] {
             ZVConfigureCache::removeObjectForKey("zvDBKey");
             ZVConfigureCache::removeObjectForKey("zvAESMsg");
         },
         emptied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its rows under kMaterial on a fresh store, closes it, and only then
        // changes the settings. That makes counts(), the first store call after the change, the
        // opening that runs the key check.
        freshStore();
        establishKey(kMaterial);
        fill();
        closeStore();
        c.change();
        EXPECT_EQ(counts(), c.counts);
        // Both settings describe the key in use now: the device's identifier and its check text.
        EXPECT_EQ(ZVConfigureCache::objectWithKey("zvDBKey"),
                  Value(c.counts == kept ? std::string(kMaterial) : ZVUtils::sharedUDIDString()));
        EXPECT_EQ(ZVUaDB::AESDecryptData(ZVConfigureCache::objectWithKey("zvAESMsg").asStdString()), "zavez+");
        // What is written now reads back.
        store->insertEventToErTable("S2", "e", "{}", "ekv");
        EXPECT_EQ(store->loadEtTable("S2").at(0).objectForKey(Value("context")), Value("{}"));
    }
}

}  // namespace
