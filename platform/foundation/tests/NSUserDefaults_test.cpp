#include <platform_foundation/NSUserDefaults.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform_foundation/NSBundle.h>
#include <platform_foundation/FileLock.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileErrors.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_runtime/NSException.h>

#include "BinaryPlistBuilder.h"
#include "SandboxTempDir.h"

namespace fs = std::filesystem;

extern "C" char** environ;

namespace {

class NSUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSUserDefaults::resetStandardUserDefaults();
        NSBundle::setMainBundlePathForTesting(std::string(TEST_SOURCE_DIR) + "/data/TestApp");
    }
    void TearDown() override {
        NSUserDefaults::resetStandardUserDefaults();
        NSBundle::setMainBundlePathForTesting(std::nullopt);
    }
    // What a fresh process would see.
    static NSUserDefaultsPtr reopen() {
        NSUserDefaults::resetStandardUserDefaults();
        return NSUserDefaults::standardUserDefaults();
    }
    static Value::Data readBytes(const std::string& path) { return NSDataFile::dataWithContentsOfFile(path).value_or(Value::Data{}); }
    static void writeBytes(const std::string& path, const Value::Data& bytes) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    SandboxTempDir sandbox;
};

TEST_F(NSUserDefaultsTest, TypedGettersAnswerThePlatformDefaults) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(Value("42"), "numericString");
    defaults->setObject(Value("YES"), "yesString");
    defaults->setObject(Value("true"), "trueString");
    defaults->setObject(Value("no"), "noString");
    defaults->setInteger(7, "int");
    defaults->setDouble(2.5, "double");
    defaults->setBool(true, "bool");
    defaults->setObject(Value::array({1, 2}), "array");
    defaults->setObject(Value::dict({{"k", "v"}}), "dict");
    defaults->setObject(Value(Value::Data{1, 2, 3}), "data");

    struct Case {
        const char* key;
        std::optional<std::string> string;
        int64_t integer;
        double dbl;
        bool boolean;
    };
    const Case cases[] = {
        {"absent", std::nullopt, 0, 0.0, false},
        {"numericString", "42", 42, 42.0, true},
        {"yesString", "YES", 0, 0.0, true},
        {"trueString", "true", 0, 0.0, true},
        {"noString", "no", 0, 0.0, false},
        {"int", "7", 7, 7.0, true},
        {"double", "2.5", 2, 2.5, true},
        {"bool", "1", 1, 1.0, true},
        {"array", std::nullopt, 0, 0.0, false},
        {"data", std::nullopt, 0, 0.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(defaults->stringForKey(c.key), c.string) << c.key;
        EXPECT_EQ(defaults->integerForKey(c.key), c.integer) << c.key;
        EXPECT_DOUBLE_EQ(defaults->doubleForKey(c.key), c.dbl) << c.key;
        EXPECT_FLOAT_EQ(defaults->floatForKey(c.key), static_cast<float>(c.dbl)) << c.key;
        EXPECT_EQ(defaults->boolForKey(c.key), c.boolean) << c.key;
    }
    EXPECT_TRUE(defaults->objectForKey("absent").isNull());
    EXPECT_EQ(defaults->arrayForKey("array"), Value::array({1, 2}));
    EXPECT_TRUE(defaults->arrayForKey("dict").isNull());
    EXPECT_EQ(defaults->dictionaryForKey("dict"), Value::dict({{"k", "v"}}));
    EXPECT_TRUE(defaults->dictionaryForKey("array").isNull());
    EXPECT_EQ(defaults->dataForKey("data"), Value(Value::Data{1, 2, 3}));
    EXPECT_TRUE(defaults->dataForKey("numericString").isNull());
    EXPECT_TRUE(defaults->objectForKey("bool").isBool());
}

TEST_F(NSUserDefaultsTest, PersistsAcrossAReopenOfTheSameSandbox) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->filePath(), sandbox.path() + "/Home/Library/Preferences/com.example.testapp.plist");
    const NSDate when = NSDate::dateWithTimeIntervalSince1970(1500000000.5);
    defaults->setObject(Value("iPhone10,3"), "ECKeyFavModel");
    defaults->setObject(Value(""), "empty");
    defaults->setBool(false, "flag");
    defaults->setInteger(-3, "count");
    defaults->setObject(Value(when), "RFRefreshHeaderLastUpdatedTimeKey");
    defaults->setObject(Value::dict({{"nested", Value::array({1.5, "x", true})}}), "record");
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(readBytes(defaults->filePath()).data()), 8), "bplist00");

    auto again = reopen();
    EXPECT_NE(again, defaults);
    EXPECT_EQ(again->stringForKey("ECKeyFavModel"), "iPhone10,3");
    EXPECT_EQ(again->stringForKey("empty"), "");  // empty differs from absent
    EXPECT_TRUE(again->objectForKey("flag").isBool());
    EXPECT_FALSE(again->boolForKey("flag"));
    EXPECT_EQ(again->integerForKey("count"), -3);
    EXPECT_DOUBLE_EQ(again->objectForKey("RFRefreshHeaderLastUpdatedTimeKey").asDate().timeIntervalSince1970(), 1500000000.5);
    EXPECT_EQ(again->objectForKey("record"), Value::dict({{"nested", Value::array({1.5, "x", true})}}));

    // Removal persists too; setting Null removes.
    again->removeObjectForKey("ECKeyFavModel");
    again->setObject(Value(), "count");
    again->synchronize();
    auto third = reopen();
    EXPECT_TRUE(third->objectForKey("ECKeyFavModel").isNull());
    EXPECT_TRUE(third->objectForKey("count").isNull());
    EXPECT_EQ(third->stringForKey("empty"), "");
}

TEST_F(NSUserDefaultsTest, StandardStoreFollowsTheSandboxRoot) {
    auto first = NSUserDefaults::standardUserDefaults();
    first->setObject(Value("one"), "k");
    ASSERT_TRUE(first->synchronize());
    {
        SandboxTempDir other;
        auto second = NSUserDefaults::standardUserDefaults();
        EXPECT_EQ(second->filePath().rfind(other.path(), 0), 0u);
        EXPECT_TRUE(second->objectForKey("k").isNull());
        NSUserDefaults::resetStandardUserDefaults();
    }
    NSSandbox::resetForTesting(sandbox.path());
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("k"), "one");
}

TEST_F(NSUserDefaultsTest, RegisteredDefaultsAnswerButAreNeverWritten) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->registerDefaults({{Value("rate.uses"), Value(10)}, {Value("shown"), Value(true)}});
    EXPECT_EQ(defaults->integerForKey("rate.uses"), 10);
    defaults->setInteger(3, "rate.uses");
    EXPECT_EQ(defaults->integerForKey("rate.uses"), 3);  // a stored value wins
    auto all = defaults->dictionaryRepresentation();
    EXPECT_EQ(all[Value("rate.uses")], Value(3));
    EXPECT_EQ(all[Value("shown")], Value(true));
    defaults->removeObjectForKey("rate.uses");
    EXPECT_EQ(defaults->integerForKey("rate.uses"), 10);  // back to the registered one
    defaults->setObject(Value("x"), "other");
    defaults->synchronize();

    auto again = reopen();
    EXPECT_TRUE(again->objectForKey("shown").isNull());
    EXPECT_TRUE(again->objectForKey("rate.uses").isNull());
    EXPECT_EQ(again->stringForKey("other"), "x");
}

TEST_F(NSUserDefaultsTest, SuitesAndAppGroups) {
    auto group = NSUserDefaults::initWithSuiteName(std::string("group.com.velkor.quorin"));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->filePath(),
              sandbox.path() + "/AppGroups/group.com.velkor.quorin/Library/Preferences/group.com.velkor.quorin.plist");
    auto suite = NSUserDefaults::initWithSuiteName(std::string("com.example.suite"));
    ASSERT_TRUE(suite);
    EXPECT_EQ(suite->filePath(), sandbox.path() + "/Home/Library/Preferences/com.example.suite.plist");

    group->setObject(Value("5"), "ECKeyValidCount");
    // A second instance of the same suite sees the value at once; other stores do not.
    auto sameGroup = NSUserDefaults::initWithSuiteName(std::string("group.com.velkor.quorin"));
    EXPECT_EQ(sameGroup->stringForKey("ECKeyValidCount"), "5");
    EXPECT_TRUE(suite->objectForKey("ECKeyValidCount").isNull());
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->objectForKey("ECKeyValidCount").isNull());
    EXPECT_EQ(NSUserDefaults::initWithSuiteName(std::nullopt)->filePath(),
              NSUserDefaults::standardUserDefaults()->filePath());

    for (const char* bad : {"", "a/b", "..", "NSGlobalDomain", "com.example.testapp", "group./x"})
        EXPECT_EQ(NSUserDefaults::initWithSuiteName(std::string(bad)), nullptr) << bad;

    // A name too long for the store's file and the lock and corrupt files beside it gave a store
    // that no write reached (or that no other process could lock).
    for (const std::string& longest : {std::string(241, 's'), "group." + std::string(235, 'g')}) {
        SCOPED_TRACE(longest.size());
        auto kept = NSUserDefaults::initWithSuiteName(longest);
        ASSERT_TRUE(kept);
        kept->setObject(Value("v"), "k");
        EXPECT_TRUE(kept->synchronize());
        EXPECT_TRUE(fs::exists(kept->filePath() + ".lock"));
    }
    for (const std::string& tooLong : {std::string(242, 's'), std::string(250, 's'), std::string(255, 's'),
                                       "group." + std::string(236, 'g')}) {
        SCOPED_TRACE(tooLong.size());
        EXPECT_EQ(NSUserDefaults::initWithSuiteName(tooLong), nullptr);
    }
}

TEST_F(NSUserDefaultsTest, ChangesByAnotherProcessAreSeenAfterSynchronize) {
    auto defaults = NSUserDefaults::initWithSuiteName(std::string("group.shared"));
    defaults->setObject(Value("mine"), "kept");
    defaults->setObject(Value("old"), "theirs");
    ASSERT_TRUE(defaults->synchronize());
    defaults->setObject(Value("pending"), "kept");  // not yet written

    // Another process of the group rewrites the file (atomically, as we do).
    Value::Dictionary other{{Value("theirs"), Value("new")}, {Value("kept"), Value("overwritten")},
                            {Value("added"), Value(1)}};
    auto bytes = NSPropertyListSerialization::dataWithPropertyList(Value(other), NSPropertyListBinaryFormat_v1_0);
    ASSERT_TRUE(NSDataFile::writeToFile(bytes, defaults->filePath(), NSDataWritingAtomic, nullptr));

    int notes = 0;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSUserDefaultsDidChangeNotification, Value(defaults), nullptr, [&](const NSNotification&) { ++notes; });
    EXPECT_EQ(defaults->stringForKey("theirs"), "old");  // not before a synchronize
    ASSERT_TRUE(defaults->synchronize());
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_EQ(defaults->stringForKey("theirs"), "new");
    EXPECT_EQ(defaults->integerForKey("added"), 1);
    EXPECT_EQ(defaults->stringForKey("kept"), "pending");  // our pending change wins
    EXPECT_EQ(notes, 1);

    // And the merged result is what is on disk now.
    Value onDisk = NSPropertyListSerialization::propertyListWithData(readBytes(defaults->filePath()));
    EXPECT_EQ(onDisk.objectForKey("kept"), Value("pending"));
    EXPECT_EQ(onDisk.objectForKey("theirs"), Value("new"));
}

TEST_F(NSUserDefaultsTest, CorruptFileIsSetAsideAndReported) {
    std::string path = NSUserDefaults::standardUserDefaults()->filePath();
    const Value::Data cases[] = {
        Value::Data{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'},
        Value::Data{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xFF, 0x01},
        NSPropertyListSerialization::dataWithPropertyList(Value::array({1}), NSPropertyListXMLFormat_v1_0),
        Value::Data{},
        // Text that is not UTF-8 was taken in as it stood; no later write of the store succeeded.
        [] {
            const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                       "<plist><dict><key>k</key><string>caf\xE9</string></dict></plist>";
            return Value::Data(latin1.begin(), latin1.end());
        }(),
        // A value holding a NUL reads, but cannot be written back: likewise.
        [] {
            codec_test::BinaryPlistBuilder b;
            const std::string bytes = b.build(b.dict({b.ascii("k")}, {b.utf16({'a', 0, 'b'})}));
            return Value::Data(bytes.begin(), bytes.end());
        }(),
    };
    for (const Value::Data& garbage : cases) {
        NSUserDefaults::resetStandardUserDefaults();
        fs::remove(path + ".corrupt");
        writeBytes(path, garbage);
        auto defaults = NSUserDefaults::standardUserDefaults();
        EXPECT_TRUE(defaults->objectForKey("anything").isNull());
        ASSERT_TRUE(defaults->lastError());
        EXPECT_EQ(defaults->lastError()->code(), NSFileReadCorruptFileError);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(readBytes(path + ".corrupt"), garbage);
        // The store works again from an empty state.
        defaults->setObject(Value("fresh"), "k");
        ASSERT_TRUE(defaults->synchronize());
        EXPECT_EQ(reopen()->stringForKey("k"), "fresh");
        fs::remove(path);
    }
}

// Runs `body` on this thread while `file` cannot be read from it: the permissions of `item` (the
// file or a folder on its way) are taken away and, for root (whom permissions do not stop), this
// thread's file accesses act as another user meanwhile. False, without running `body`, where
// that cannot be arranged.
template <class Body>
bool whileUnreadable(const std::string& item, const std::string& file, Body body) {
    struct stat st {};
    if (::stat(item.c_str(), &st) != 0 || ::chmod(item.c_str(), 0) != 0) return false;
    const bool root = ::geteuid() == 0;
    if (root) ::setfsuid(65534);
    const int probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe >= 0) ::close(probe);
    if (probe < 0) body();
    if (root) ::setfsuid(0);
    ::chmod(item.c_str(), st.st_mode & 07777);
    return probe < 0;
}

// A file that is there but cannot be read holds values nobody knows: they were taken for none,
// and the next write replaced them with the few keys set since.
TEST_F(NSUserDefaultsTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    const std::string path = NSUserDefaults::standardUserDefaults()->filePath();
    const std::string folder = fs::path(path).parent_path().string();
    for (const std::string& item : {path, folder}) {
        SCOPED_TRACE(item);
        fs::remove(path);
        auto defaults = reopen();
        defaults->setObject(Value("old"), "kept");
        ASSERT_TRUE(defaults->synchronize());
        const Value::Data before = readBytes(path);

        defaults = reopen();
        const bool blocked = whileUnreadable(item, path, [&] {
            defaults->setObject(Value("new"), "added");
            EXPECT_EQ(defaults->stringForKey("added"), "new");
            EXPECT_FALSE(defaults->synchronize());
        });
        if (!blocked) GTEST_SKIP() << "the file cannot be made unreadable here";
        EXPECT_TRUE(defaults->lastError());
        EXPECT_EQ(readBytes(path), before);

        // Once the file can be read, the value set meanwhile is laid over what it holds.
        EXPECT_EQ(defaults->stringForKey("kept"), "old");
        EXPECT_EQ(defaults->stringForKey("added"), "new");
        ASSERT_TRUE(defaults->synchronize());
        auto again = reopen();
        EXPECT_EQ(again->stringForKey("kept"), "old");
        EXPECT_EQ(again->stringForKey("added"), "new");
    }
}

TEST_F(NSUserDefaultsTest, FileTruncatedMidWriteKeepsThePreviousContents) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(Value("good"), "state");
    ASSERT_TRUE(defaults->synchronize());
    std::string path = defaults->filePath();
    Value::Data good = readBytes(path);

    // A writer that died mid-write leaves a partial temporary file beside the real one.
    defaults->setObject(Value(std::string(4000, 'x')), "state");
    ASSERT_TRUE(defaults->synchronize());
    Value::Data newer = readBytes(path);
    writeBytes(path, good);
    Value::Data partial(newer.begin(), newer.begin() + static_cast<std::ptrdiff_t>(newer.size() / 2));
    std::string tmp = (fs::path(path).parent_path() / ("." + fs::path(path).filename().string() + ".tmp")).string();
    writeBytes(tmp, partial);
    writeBytes(path + ".tmp", partial);

    auto again = reopen();
    EXPECT_EQ(again->stringForKey("state"), "good");
    EXPECT_FALSE(again->lastError());
}

TEST_F(NSUserDefaultsTest, PostsDidChangeOnChanges) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    std::vector<Value> senders;
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NSUserDefaultsDidChangeNotification, Value(), nullptr,
        [&](const NSNotification& n) { senders.push_back(n.object()); });
    defaults->setInteger(1, "a");
    defaults->removeObjectForKey("a");
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(senders[0].asObject(), defaults);
}

TEST_F(NSUserDefaultsTest, RefusesValuesThatAreNotPropertyLists) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    EXPECT_THROW(defaults->setObject(Value(std::make_shared<NSObject>()), "object"), NSException);
    EXPECT_THROW(defaults->setObject(Value::dict({{1, "numeric key"}}), "dict"), NSException);
    EXPECT_THROW(defaults->setObject(Value::array({Value()}), "nullInside"), NSException);
    EXPECT_TRUE(defaults->objectForKey("object").isNull());
}

// The file cannot hold such a key: stored, it failed every later write of the whole store.
TEST_F(NSUserDefaultsTest, RefusesKeysTheFileCannotHold) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    for (const std::string& key : {std::string("a\0b", 3), std::string("caf\xe9"), std::string("\xed\xa0\x80")}) {
        SCOPED_TRACE(testing::PrintToString(key));
        EXPECT_THROW(defaults->setObject(Value("v"), key), NSException);
        EXPECT_TRUE(defaults->objectForKey(key).isNull());
        defaults->setInteger(1, "fine");
        EXPECT_TRUE(defaults->synchronize());
        EXPECT_FALSE(defaults->lastError());
    }
    EXPECT_EQ(reopen()->integerForKey("fine"), 1);
}

TEST_F(NSUserDefaultsTest, PendingChangesAreWrittenWithoutSynchronize) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(Value("soon"), "debounced");
    std::string path = defaults->filePath();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(path));
    Value onDisk = NSPropertyListSerialization::propertyListWithData(readBytes(path));
    EXPECT_EQ(onDisk.objectForKey("debounced"), Value("soon"));
}

TEST_F(NSUserDefaultsTest, ConcurrentWritersLoseNothing) {
    auto defaults = NSUserDefaults::initWithSuiteName(std::string("com.example.concurrent"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto mine = NSUserDefaults::initWithSuiteName(std::string("com.example.concurrent"));
            for (int i = 0; i < 50; ++i) {
                mine->setInteger(i, "t" + std::to_string(t) + "." + std::to_string(i));
                if (i % 10 == 0) mine->synchronize();
                (void)mine->integerForKey("t0.0");
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_TRUE(defaults->synchronize());
    NSUserDefaults::resetStandardUserDefaults();
    auto again = NSUserDefaults::initWithSuiteName(std::string("com.example.concurrent"));
    EXPECT_EQ(again->dictionaryRepresentation().size(), 200u);
    EXPECT_EQ(again->integerForKey("t3.49"), 49);
}

// What is at the store's path but is no settings file (a link, wherever it points, a FIFO no one
// writes, a file far too large) is neither followed, waited on nor read without end: the store
// cannot be read, says why, writes nothing over the entry and keeps it as it is.
TEST_F(NSUserDefaultsTest, AnEntryThatIsNoSettingsFileIsRefusedAndKept) {
    const std::string path = NSUserDefaults::standardUserDefaults()->filePath();
    const std::string outside = sandbox / "outside.plist";
    writeBytes(outside, NSPropertyListSerialization::dataWithPropertyList(Value::dict({{"k", "outside"}}),
                                                                         NSPropertyListBinaryFormat_v1_0));
    const Value::Data outsideBytes = readBytes(outside);
    struct Case {
        std::string name;
        std::function<void()> make;
        fs::file_type kept;
    } cases[] = {
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, fs::file_type::symlink},
        {"a link to a settings file", [&] { fs::create_symlink(outside, path); }, fs::file_type::symlink},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a file over 64 MiB",
         [&] {
             writeBytes(path, Value::Data{'x'});
             fs::resize_file(path, NSDataFile::kDefaultMaximumReadBytes + 1);
         },
         fs::file_type::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSUserDefaults::resetStandardUserDefaults();
        for (const std::string& p : {path, path + ".corrupt"}) fs::remove(p);
        fs::create_directories(fs::path(path).parent_path());
        c.make();
        auto defaults = NSUserDefaults::standardUserDefaults();
        EXPECT_TRUE(defaults->objectForKey("k").isNull());
        ASSERT_TRUE(defaults->lastError());
        EXPECT_NE(defaults->lastError()->description().find(path), std::string::npos) << defaults->lastError()->description();
        defaults->setObject(Value("fresh"), "k");
        EXPECT_FALSE(defaults->synchronize());
        EXPECT_EQ(fs::symlink_status(path).type(), c.kept);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".corrupt")));
        EXPECT_EQ(readBytes(outside), outsideBytes) << "a link's target is never written";

        // Once the entry is gone, the change made meanwhile is written.
        fs::remove(path);
        ASSERT_TRUE(defaults->synchronize());
        EXPECT_EQ(reopen()->stringForKey("k"), "fresh");
    }
}

// A link in the lock file's place is not followed: it would create or lock whatever it names.
TEST_F(NSUserDefaultsTest, ALinkedLockFileIsNotFollowed) {
    auto defaults = NSUserDefaults::initWithSuiteName(std::string("com.example.locked"));
    const std::string planted = sandbox / "planted";
    fs::create_symlink(planted, defaults->filePath() + ".lock");
    defaults->setObject(Value(1), "k");
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(defaults->updateObjectForKey("n", [](const Value&) { return Value(2); }), Value(2));
    EXPECT_FALSE(fs::exists(fs::symlink_status(planted)));
    NSUserDefaults::resetStandardUserDefaults();
    auto again = NSUserDefaults::initWithSuiteName(std::string("com.example.locked"));
    EXPECT_EQ(again->integerForKey("k"), 1);
    EXPECT_EQ(again->integerForKey("n"), 2);
}

// When each kind of write reaches the file: an ordinary change waits for the delayed flush, the
// life-cycle steps or an explicit synchronize; an update is written at once, pending changes
// with it.
TEST_F(NSUserDefaultsTest, WhenEachKindOfWriteReachesTheFile) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    const std::string path = defaults->filePath();
    auto onDisk = [&](const std::string& key) {
        return NSPropertyListSerialization::propertyListWithData(readBytes(path)).objectForKey(key);
    };
    defaults->setObject(Value("pending"), "plain");
    EXPECT_FALSE(fs::exists(path));
    NSUserDefaults::writePendingChanges();
    EXPECT_EQ(onDisk("plain"), Value("pending"));

    defaults->setObject(Value("again"), "plain");
    EXPECT_EQ(onDisk("plain"), Value("pending"));
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(onDisk("plain"), Value("again"));

    defaults->setObject(Value("with the update"), "plain");
    EXPECT_EQ(defaults->updateObjectForKey("count", [](const Value& v) { return Value(v.integerValue() + 1); }),
              Value(1));
    EXPECT_EQ(onDisk("count"), Value(1));
    EXPECT_EQ(onDisk("plain"), Value("with the update"));
    EXPECT_EQ(defaults->updateObjectForKey("count", [](const Value&) { return Value(); }), Value());
    EXPECT_TRUE(onDisk("count").isNull());

    // A batched update is written with the delayed flush; until then the file stays locked, so
    // the next writer (here a thread taking the file's lock, as another process does) waits for
    // that write and finds every batched step in it.
    auto step = [](const Value& v) { return Value(v.integerValue() + 1); };
    EXPECT_EQ(defaults->updateObjectForKey("batched", step, UpdateWrite::Batched), Value(1));
    EXPECT_EQ(defaults->updateObjectForKey("batched", step, UpdateWrite::Batched), Value(2));
    EXPECT_TRUE(onDisk("batched").isNull());
    auto seenByTheNextWriter = [&](const std::string& key) {
        Value seen;
        std::thread other([&] {
            FileLock lock(path + ".lock");
            seen = onDisk(key);
        });
        other.join();
        return seen;
    };
    EXPECT_EQ(seenByTheNextWriter("batched"), Value(2));
    // A write at once takes the batched steps with it and leaves the file unlocked.
    EXPECT_EQ(defaults->updateObjectForKey("batched", step, UpdateWrite::Batched), Value(3));
    EXPECT_EQ(defaults->updateObjectForKey("count", step), Value(1));
    EXPECT_EQ(seenByTheNextWriter("batched"), Value(3));
}

// An update starts from what the file holds now, not from what this process read before.
TEST_F(NSUserDefaultsTest, AnUpdateStartsFromWhatAnotherWriterStored) {
    auto defaults = NSUserDefaults::initWithSuiteName(std::string("group.shared"));
    defaults->setInteger(1, "n");
    defaults->setObject(Value("mine"), "pending");
    ASSERT_TRUE(defaults->synchronize());
    defaults->setObject(Value("mine, not yet written"), "pending");
    auto theirs = NSPropertyListSerialization::dataWithPropertyList(
        Value::dict({{"n", 41}, {"pending", "theirs"}, {"added", "theirs"}}), NSPropertyListBinaryFormat_v1_0);
    ASSERT_TRUE(NSDataFile::writeToFile(theirs, defaults->filePath(), NSDataWritingAtomic, nullptr));

    EXPECT_EQ(defaults->updateObjectForKey("n", [](const Value& v) { return Value(v.integerValue() + 1); }), Value(42));
    EXPECT_EQ(defaults->integerForKey("n"), 42);
    EXPECT_EQ(defaults->stringForKey("added"), "theirs");
    EXPECT_EQ(defaults->stringForKey("pending"), "mine, not yet written");
    NSUserDefaults::resetStandardUserDefaults();
    auto again = NSUserDefaults::initWithSuiteName(std::string("group.shared"));
    EXPECT_EQ(again->integerForKey("n"), 42);
    EXPECT_EQ(again->stringForKey("pending"), "mine, not yet written");
}

// An update that leaves the stored value as it is does not write the file again; a value of
// another kind (1, 1.0, true), a change deep in a container, or a value another writer changed
// on disk meanwhile is written.
TEST_F(NSUserDefaultsTest, AnUpdateThatChangesNothingWritesNothing) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    const std::string path = defaults->filePath();
    const std::string probe = path + ".probe";
    auto set = [&](const char* key, const Value& value) {
        (void)defaults->updateObjectForKey(key, [&](const Value&) { return value; });
    };
    // Whether `change` replaced the file: a second name keeps the old file's inode in use.
    auto rewrites = [&](const std::function<void()>& change) {
        std::error_code ec;
        fs::remove(probe, ec);
        EXPECT_EQ(::link(path.c_str(), probe.c_str()), 0);
        change();
        struct stat now {}, before {};
        EXPECT_EQ(::stat(path.c_str(), &now), 0);
        EXPECT_EQ(::stat(probe.c_str(), &before), 0);
        return now.st_ino != before.st_ino;
    };
    set("text", Value("same"));
    set("number", Value(1));
    set("nested", Value::dict({{"list", Value::array({Value(1), Value("a")})}}));
    const struct {
        const char* what;
        std::function<void()> change;
        bool rewritten;
    } cases[] = {
        {"the same text", [&] { set("text", Value("same")); }, false},
        {"another text", [&] { set("text", Value("other")); }, true},
        {"the same number", [&] { set("number", Value(1)); }, false},
        {"1.0 for 1", [&] { set("number", Value(1.0)); }, true},
        {"true for 1.0", [&] { set("number", Value(true)); }, true},
        {"an equal nested value", [&] { set("nested", Value::dict({{"list", Value::array({Value(1), Value("a")})}})); }, false},
        {"1.0 for 1 deep inside", [&] { set("nested", Value::dict({{"list", Value::array({Value(1.0), Value("a")})}})); }, true},
        {"removing a key that is not there", [&] { set("absent", Value()); }, false},
        {"the same value after another writer changed it",
         [&] {
             Value theirs = Value::dict({{"text", Value("theirs")}});
             ASSERT_TRUE(NSDataFile::writeToFile(
                 NSPropertyListSerialization::dataWithPropertyList(theirs, NSPropertyListBinaryFormat_v1_0), path,
                 NSDataWritingAtomic, nullptr));
             set("text", Value("other"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rewrites(c.change), c.rewritten);
    }
    EXPECT_TRUE(reopen()->objectForKey("number").isNull());  // the other writer's file, then "text" only
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->stringForKey("text"), "other");
    std::error_code ec;
    fs::remove(probe, ec);
}

// An update whose result the file cannot hold raises, as setObject does, and changes nothing.
TEST_F(NSUserDefaultsTest, AnUpdateRefusesWhatTheFileCannotHold) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setInteger(7, "n");
    EXPECT_THROW(defaults->updateObjectForKey("n", [](const Value&) { return Value(std::make_shared<NSObject>()); }),
                 NSException);
    EXPECT_THROW(defaults->updateObjectForKey(std::string("a\0b", 3), [](const Value&) { return Value(1); }),
                 NSException);
    EXPECT_EQ(defaults->integerForKey("n"), 7);
    EXPECT_EQ(defaults->updateObjectForKey("n", [](const Value& v) { return Value(v.integerValue() * 2); }), Value(14));
}

// The child of the test below: sets a value in the given sandbox and exits at once, before
// any delayed flush.
TEST(NSUserDefaultsChild, DISABLED_SetsAndExits) {
    NSSandbox::resetForTesting(std::getenv("NSUD_CHILD_SANDBOX"));
    NSBundle::setMainBundlePathForTesting(std::string(TEST_SOURCE_DIR) + "/data/TestApp");
    NSUserDefaults::standardUserDefaults()->setObject(Value("at exit"), "k");
    std::exit(0);
}

// Changes never synchronized are written when the process exits normally.
TEST_F(NSUserDefaultsTest, PendingChangesAreWrittenAtExit) {
    ASSERT_EQ(::setenv("NSUD_CHILD_SANDBOX", sandbox.path().c_str(), 1), 0);
    const std::string self = fs::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=NSUserDefaultsChild.DISABLED_SetsAndExits", disabled =
                                                                                        "--gtest_also_run_disabled_tests";
    char* argv[] = {const_cast<char*>(self.c_str()), filter.data(), disabled.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(reopen()->stringForKey("k"), "at exit");
}

}  // namespace
