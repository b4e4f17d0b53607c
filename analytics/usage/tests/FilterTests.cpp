// Event and page filters: lists arriving through the common layer's imprint merge, the drop
// decision, the stored lists checked at the next launch, withdrawn versions, and handlers and
// questions on many threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "ImprintTestSupport.h"
#include "UsageTestSupport.h"
#include "ZVCommonLogManagerRecorder.h"

#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVTImprint.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVComFilterManager.h>
#include <analytics_usage/ZVFilterImprint.h>
#include <platform_runtime/NSBlock.h>

namespace {

using namespace zvtest;
// This is the text that separates black-list ids, as the toString test near the end shows.
const std::string kSep = "\xC4\x82";  // U+0102

void merge(const ImprintEntries& entries) { mergeImprint(entries); }

// The Base64 of the first four MD5 bytes of each id, made by Python.
std::optional<std::string> whiteListOf(const std::vector<std::string>& ids, std::size_t extraBytes = 0) {
    // argv[1] is the count of extra 0x01 bytes and the ids follow. The script joins four digest
    // bytes per id, appends the extra bytes and prints the Base64, so lengths that are not a
    // multiple of four can be built.
    std::vector<std::string> args{std::to_string(extraBytes)};
    args.insert(args.end(), ids.begin(), ids.end());
    return python(R"(
import base64, hashlib, sys
data = b''.join(hashlib.md5(i.encode()).digest()[:4] for i in sys.argv[2:]) + b'\x01' * int(sys.argv[1])
sys.stdout.write(base64.b64encode(data).decode())
)",
                  args);
}

// hexdigest gives lowercase hex, which is the form the tests expect as a stored list version.
std::optional<std::string> md5Hex(const std::string& text) {
    return python("import hashlib, sys\nsys.stdout.write(hashlib.md5(sys.argv[1].encode()).hexdigest())", {text});
}

// The list files live in the manager's own config directory, named after their keys ("ekv_bl",
// "ekv_wl").
std::string filePath(const char* name) { return ZVComFilterManager::filterConfigDirectory() + "/" + name; }

// Waits (bounded) for work the manager hands to a global queue.
bool eventually(const std::function<bool()>& condition) {
    // Spins with yield until the condition holds, and gives up after ten seconds with false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

using Drops = std::map<std::string, bool>;

// Each test skips without Python's hashlib, creates the manager so its list handlers receive the
// merges, and starts with both lists empty.
class Filters : public ::testing::Test {
protected:
    void SetUp() override {
        if (!havePython("hashlib")) GTEST_SKIP() << "Python's hashlib is missing";
        (void)ZVComFilterManager::sharedInstance();
        merge({{"ekv_wl", ""}, {"ekv_bl", ""}});  // no list in force
    }
};

TEST_F(Filters, ListsDecideWhichIdsAreDropped) {
    // whiteAB is two four-byte hashes, whiteA6Bytes is one hash plus two stray bytes, and three is
    // three stray bytes with no whole hash.
    const auto whiteAB = whiteListOf({"a", "b"});
    const auto whiteA6Bytes = whiteListOf({"a"}, 2);
    const auto three = whiteListOf({}, 3);
    ASSERT_TRUE(whiteAB && whiteA6Bytes && three);
    // Empty and blank ids are dropped in every case. Empty parts of the black list are ignored. A
    // white list drops every id it lacks, and one that does not decode drops all. With both lists,
    // an id is kept only when it is white and not black.
    const struct {
        const char* name;
        std::string white, black;
        Drops drops;
    } cases[] = {
        {"no lists", "", "", {{"a", false}, {"c", false}, {"", true}, {" \n", true}}},
        {"black list a, b", "", "a" + kSep + "b", {{"a", true}, {"b", true}, {"c", false}, {"", true}}},
        {"black list with empty parts", "", kSep + "a" + kSep + kSep, {{"a", true}, {"c", false}}},
        {"white list a, b", *whiteAB, "", {{"a", false}, {"b", false}, {"c", true}}},
        {"white list of 6 bytes holds one id", *whiteA6Bytes, "", {{"a", false}, {"b", true}}},
        {"white list of 3 bytes holds none", *three, "", {{"a", true}, {"b", true}}},
        {"white list that does not decode", "!!!!", "", {{"a", true}}},
        {"both lists", *whiteAB, "b" + kSep + "c", {{"a", false}, {"b", true}, {"c", true}, {"d", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        merge({{"ekv_wl", c.white}, {"ekv_bl", c.black}});
        for (const auto& [id, dropped] : c.drops) EXPECT_EQ(ZVComFilterManager::isFiterEventID(Value(id)), dropped) << id;
        // No page list is ever filled: only an empty page name is dropped.
        EXPECT_FALSE(ZVComFilterManager::isFiterPageName(Value("a")));
        EXPECT_TRUE(ZVComFilterManager::isFiterPageName(Value("")));
    }
    // The lists never reach the stored imprint.
    EXPECT_EQ(ZVEnvelopeBuild::imprintProperty("ekv_wl"), std::nullopt);
}

TEST_F(Filters, ANewListIsStoredWithItsVersion) {
    const std::string black = "x" + kSep + "y";
    // A merged list is written to its file, and the MD5 hex of its text is stored under
    // "ekv_bl_ver".
    merge({{"ekv_bl", black}});
    EXPECT_EQ(readFile(filePath("ekv_bl")), black);
    // value_or("?") turns a Python failure into a mismatch instead of an exception.
    EXPECT_EQ(ZVConfigureCache::objectWithKey("ekv_bl_ver"), Value(md5Hex(black).value_or("?")));
    // An empty list: nothing in force, an empty file, no version.
    merge({{"ekv_bl", ""}});
    EXPECT_FALSE(ZVComFilterManager::isFiterEventID(Value("x")));
    EXPECT_TRUE(exists(filePath("ekv_bl")));
    EXPECT_EQ(readFile(filePath("ekv_bl")), "");
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("ekv_bl_ver").isNull());
    // An entry without a value changes nothing.
    merge({{"ekv_bl", black}});
    merge({{"ekv_bl", std::nullopt}});
    EXPECT_TRUE(ZVComFilterManager::isFiterEventID(Value("x")));
}

TEST_F(Filters, AWithdrawnVersionRemovesItsList) {
    const std::string black = "x" + kSep + "y";
    const auto version = md5Hex(black);
    ASSERT_TRUE(version);
    // The version merged alongside the list is kept as an imprint property.
    merge({{"ekv_bl", black}, {"ekv_bl_ver", *version}});
    EXPECT_EQ(ZVEnvelopeBuild::imprintProperty("ekv_bl_ver"), version);
    ASSERT_TRUE(ZVComFilterManager::isFiterEventID(Value("x")));

    // Removing the version works on a global queue, so each effect (file gone, version cleared, no
    // drop, no filter object) is awaited with eventually.
    merge({{"ekv_bl_ver", std::nullopt}});
    EXPECT_TRUE(eventually([] { return !exists(filePath("ekv_bl")); }));
    EXPECT_TRUE(eventually([] { return ZVConfigureCache::objectWithKey("ekv_bl_ver").isNull(); }));
    EXPECT_TRUE(eventually([] { return !ZVComFilterManager::isFiterEventID(Value("x")); }));
    const auto manager = ZVComFilterManager::sharedInstance();
    EXPECT_TRUE(eventually([&] { return manager->getZVComFilterWithFilterType(ZVComFilterManager::kBlackListEvent) == nullptr; }));
    EXPECT_EQ(manager->readFilterListValueWithFilterType(ZVComFilterManager::kBlackListEvent), "");
}

// Each runs as a new launch over the files and settings the parent prepared, and checks the
// stored version the launch leaves (ZVTEST_VERSION_AFTER: the text, or "<none>").
void expectVersionAfterLaunch() {
    // The parent sets this variable before starting the child launch.
    const char* expected = std::getenv("ZVTEST_VERSION_AFTER");
    ASSERT_TRUE(expected);
    const Value stored = ZVConfigureCache::objectWithKey("ekv_wl_ver");
    EXPECT_EQ(stored, std::string(expected) == "<none>" ? Value() : Value(expected));
    EXPECT_TRUE(ZVConfigureCache::objectWithKey("ekv_bl_ver").isNull());  // the imprint has no black version
}
// The DISABLED_ prefix keeps the child tests out of ordinary runs; the parent starts them by name
// in a new launch.
TEST(FilterChild, DISABLED_TheStoredWhiteListIsInForce) {
    EXPECT_FALSE(ZVComFilterManager::isFiterEventID(Value("a")));
    EXPECT_TRUE(ZVComFilterManager::isFiterEventID(Value("c")));
    expectVersionAfterLaunch();
}
TEST(FilterChild, DISABLED_NoListIsInForce) {
    EXPECT_FALSE(ZVComFilterManager::isFiterEventID(Value("c")));
    expectVersionAfterLaunch();
}

TEST(FilterRestart, StoredListsAreCheckedAgainstTheVersions) {
    if (!havePython("hashlib")) GTEST_SKIP() << "Python's hashlib is missing";
    const auto white = whiteListOf({"a", "b"});
    ASSERT_TRUE(white);
    // The upper-case copy shows that versions are compared without regard to letter case.
    const std::string version = md5Hex(*white).value_or("");
    std::string upper = version;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The stored white list is in force only when the imprint version, the stored version and the
    // file's MD5 all agree. An imprint without a version leaves none stored, and the other
    // mismatches leave "".
    const struct {
        const char* name;
        std::optional<std::string> imprintVersion, storedVersion, file;
        const char* child;
        const char* versionAfter;  // "ekv_wl_ver" after the launch
    } cases[] = {
        {"unchanged, versions in another letter case", upper, version, *white, "DISABLED_TheStoredWhiteListIsInForce",
         version.c_str()},
        {"the imprint lost the version", std::nullopt, version, *white, "DISABLED_NoListIsInForce", "<none>"},
        {"the file changed", version, version, *white + "AAAA", "DISABLED_NoListIsInForce", ""},
        {"no file", version, version, std::nullopt, "DISABLED_NoListIsInForce", ""},
        {"no stored version", version, std::nullopt, *white, "DISABLED_NoListIsInForce", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The black list's version and file are removed, so the child sees no black list at all.
        ZVConfigureCache::removeObjectForKey("ekv_bl_ver");
        ::unlink(filePath("ekv_bl").c_str());
        if (c.imprintVersion) {
            storeImprint({{"ekv_wl_ver", *c.imprintVersion}});
        } else {
            // An imprint holding only "other" lacks the version key, unlike an imprint with an
            // empty version.
            storeImprint({{"other", "1"}});
        }
        if (c.storedVersion) {
            ZVConfigureCache::setObject(Value(*c.storedVersion), "ekv_wl_ver");
        } else {
            ZVConfigureCache::removeObjectForKey("ekv_wl_ver");
        }
        if (c.file) {
            writeFile(filePath("ekv_wl"), *c.file);
        } else {
            ::unlink(filePath("ekv_wl").c_str());
        }
        ::setenv("ZVTEST_VERSION_AFTER", c.versionAfter, 1);
        // The parent sets ZVTEST_VERSION_AFTER just before this call so the child launch inherits
        // it.
        EXPECT_TRUE(runAsNewLaunch(std::string("FilterChild.") + c.child)) << childLog();
        // The launch never removes or creates the white-list file, whatever it decides.
        EXPECT_EQ(exists(filePath("ekv_wl")), c.file.has_value());  // the file is left alone
    }
}

TEST(FilterFiles, FilesAreReadOnlyAsTheKitsOwnRegularFiles) {
    // A round trip with UTF-8 text works, and a missing name or missing text makes the write fail.
    EXPECT_TRUE(ZVComFilterManager::writeFileName(std::string("t1"), std::string("caf\xC3\xA9")));
    EXPECT_EQ(ZVComFilterManager::readFilterListValueWithFileName("t1"), std::optional<std::string>("caf\xC3\xA9"));
    EXPECT_FALSE(ZVComFilterManager::writeFileName(std::nullopt, std::string("x")));
    EXPECT_FALSE(ZVComFilterManager::writeFileName(std::string("t1"), std::nullopt));
    // A link, a folder, text that is not UTF-8: nothing.
    ASSERT_EQ(::symlink(filePath("t1").c_str(), filePath("t2").c_str()), 0);
    // t2 is a symbolic link to a regular file, and reading through it still gives nothing.
    EXPECT_EQ(ZVComFilterManager::readFilterListValueWithFileName("t2"), std::nullopt);
    ::mkdir(filePath("t3").c_str(), 0700);
    EXPECT_EQ(ZVComFilterManager::readFilterListValueWithFileName("t3"), std::nullopt);
    writeFile(filePath("t4"), "\xff\xfe");
    EXPECT_EQ(ZVComFilterManager::readFilterListValueWithFileName("t4"), std::nullopt);
    EXPECT_EQ(ZVComFilterManager::readFilterListValueWithFileName("missing"), std::nullopt);
    // Removing is reported as done even when the file is already gone or no name is given.
    EXPECT_TRUE(ZVComFilterManager::removeFilterListValueWithFileName(std::string("t1")));
    EXPECT_TRUE(ZVComFilterManager::removeFilterListValueWithFileName(std::string("t1")));
    EXPECT_TRUE(ZVComFilterManager::removeFilterListValueWithFileName(std::nullopt));
    EXPECT_FALSE(exists(filePath("t1")));
}

TEST(FilterSet, TextFormsRoundTrip) {
    // A white filter with nothing in it has no text form, while an empty black filter has "".
    ZVComBlackAndWhiteFilter white(Value(), ZVComBlackAndWhiteFilter::kWhite);
    EXPECT_EQ(white.toString(), std::nullopt);
    // The duplicate "a", the empty string and the number are ignored, which leaves two entries.
    for (const char* id : {"a", "b", "a"}) white.addFilterValue(Value(id));
    white.addFilterValue(Value(""));
    white.addFilterValue(Value(5));
    EXPECT_EQ(white.count(), 2u);
    // Rebuilding from the text keeps the same members, and originSerialize gives back the same
    // text.
    const ZVComBlackAndWhiteFilter whiteAgain(Value(*white.toString()));
    EXPECT_TRUE(whiteAgain.isFilterValue(Value("a")));
    EXPECT_TRUE(whiteAgain.isFilterValue(Value("b")));
    EXPECT_FALSE(whiteAgain.isFilterValue(Value("c")));
    EXPECT_EQ(whiteAgain.originSerialize(), *white.toString());

    ZVComBlackAndWhiteFilter black(Value(), ZVComBlackAndWhiteFilter::kBlack);
    EXPECT_EQ(black.toString(), std::optional<std::string>(""));
    black.addFilterValue(Value("x y"));
    black.addFilterValue(Value("z"));
    const auto text = black.toString();
    EXPECT_EQ(text, std::optional<std::string>("x y" + kSep + "z"));
    EXPECT_TRUE(ZVComBlackAndWhiteFilter(Value(*text), ZVComBlackAndWhiteFilter::kBlack).isFilterValue(Value("x y")));

    // Type 2 is neither white nor black; such a filter matches nothing and has no text form.
    const ZVComBlackAndWhiteFilter other(Value("eA=="), 2);
    EXPECT_FALSE(other.isFilterValue(Value("x")));
    EXPECT_EQ(other.toString(), std::nullopt);
    EXPECT_EQ(ZVComBlackAndWhiteFilter::MD5ToIntWithString(Value("")), 0);
    // "a": MD5 0cc175b9...
    EXPECT_EQ(ZVComBlackAndWhiteFilter::MD5ToIntWithString(Value("a")), 0x0cc175b9);
}

TEST(FilterHolder, ASourceIsRebuiltOnlyWhenItChanges) {
    // The holder built from source "a" filters "a". The same source again reports no change and
    // keeps the same inner filter; a new source rebuilds it. A missing source is refused and
    // leaves "b" as the source, yet "b" is no longer filtered.
    ZVComBlackListEventFilter filter(std::string("a"));
    EXPECT_TRUE(filter.isFilterValue(Value("a")));
    const auto first = filter.realWhiteListEventFilter();
    EXPECT_FALSE(filter.setFilterSource(std::string("a")));
    EXPECT_EQ(filter.realWhiteListEventFilter(), first);
    EXPECT_TRUE(filter.setFilterSource(std::string("b")));
    EXPECT_TRUE(filter.isFilterValue(Value("b")));
    EXPECT_FALSE(filter.setFilterSource(std::nullopt));
    EXPECT_EQ(filter.filterSource(), std::optional<std::string>("b"));
    EXPECT_FALSE(filter.isFilterValue(Value("b")));
}

TEST(FilterRegistry, KeysReachTheirHandlers) {
    const auto registry = ZVFilterImprint::sharedInstance();
    std::vector<Value::Array> calls;
    // The handler records each argument list it gets and returns Null.
    registry->setFilterImprintKey(Value("k-test"), NSBlock::make([&](const Value::Array& args) {
        calls.push_back(args);
        return Value();
    }));
    // A registered key returns true, while an unknown or null key returns false without calling
    // any handler.
    EXPECT_TRUE(registry->processFilterImprintKey(Value("k-test"), Value("v")));
    EXPECT_FALSE(registry->processFilterImprintKey(Value("unknown"), Value("v")));
    EXPECT_FALSE(registry->processFilterImprintKey(Value(), Value("v")));
    registry->setFilterImprintKey(Value(), Value());  // ignored
    // A null handler for a key removes that key, so the next process call returns false.
    registry->setFilterImprintKey(Value("k-test"), Value());
    EXPECT_FALSE(registry->processFilterImprintKey(Value("k-test"), Value("v")));
    ASSERT_EQ(calls.size(), 1u);
    // The handler got the key, the value and a null third argument, once.
    EXPECT_EQ(calls[0], (Value::Array{Value("k-test"), Value("v"), Value()}));
}

TEST_F(Filters, HandlersAndQuestionsOnManyThreads) {
    const auto white = whiteListOf({"a", "b"});
    ASSERT_TRUE(white);
    std::atomic<bool> stop{false};
    std::atomic<int> questions{0};
    std::vector<std::thread> askers;
    // Four threads ask continuously while two threads merge, so questions overlap list changes and
    // withdrawals.
    for (int t = 0; t < 4; ++t)
        askers.emplace_back([&] {
            while (!stop) {
                (void)ZVComFilterManager::isFiterEventID(Value("a"));
                (void)ZVComFilterManager::isFiterPageName(Value("p"));
                ++questions;
            }
        });
    std::vector<std::thread> mergers;
    for (int t = 0; t < 2; ++t)
        mergers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // The merges switch the white list on and off, and each thread merges its own
                // black list.
                merge({{"ekv_wl", i % 2 ? *white : ""}, {"ekv_bl", t ? "z" : "a" + kSep + "z"}});
                merge({{"ekv_bl_ver", std::nullopt}});  // withdrawals on the global queue meanwhile
            }
        });
    for (auto& m : mergers) m.join();
    // Waits until more than 100 questions have been asked before stopping the askers.
    EXPECT_TRUE(eventually([&] { return questions > 100; }));
    stop = true;
    for (auto& a : askers) a.join();
    // Settled once the withdrawals queued meanwhile have run: a new list is in force.
    EXPECT_TRUE(eventually([] {
        merge({{"ekv_wl", ""}, {"ekv_bl", "q"}});
        return ZVComFilterManager::isFiterEventID(Value("q"));
    }));
}

}  // namespace
