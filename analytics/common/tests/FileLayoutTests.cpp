// The analytics folder layout: never-overwriting saves, hidden files, sub-folders, stateless
// names and folders, and the age order of listings.

#include <analytics_common/ZVEnvelope.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVThriftCodec.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <platform_foundation/NSDataFile.h>

#include "AnalyticsTestSupport.h"

namespace {
// Copies the string's bytes into a Value::Data so plain text can be handed to saveData.
Value::Data dataOf(const std::string& s) { return Value::Data(s.begin(), s.end()); }
std::string read(const std::string& path) {
    auto d = NSDataFile::dataWithContentsOfFile(path);
    return d ? std::string(d->begin(), d->end()) : std::string("<none>");
}
// Keeps the order of the listing and reduces each path to the text after its last '/'. A path
// without '/' gives npos from rfind, which wraps to 0 after adding one, so the whole string is
// kept.
std::vector<std::string> names(const Value& paths) {
    std::vector<std::string> out;
    for (const Value& p : paths.asArray()) {
        const std::string s(p.asString());
        out.push_back(s.substr(s.rfind('/') + 1));
    }
    return out;
}
}  // namespace

// The fixed layout: the root is ".zavez" under cacheParentDir, both databases sit directly in it,
// and an envelope name is root, prefix, "_", stamp and "_envelope.log" joined in that order, with
// the prefix's own characters passed through unchanged.
TEST(FileLayout, RootUnderLibraryAndFixedPaths) {
    const std::string root = ZVFileUtility::zavezDirectory();
    EXPECT_EQ(root, ZVFileUtility::cacheParentDir() + "/.zavez");
    // Computing the root is expected to leave the folder in place on disk.
    EXPECT_TRUE(ZVFileUtility::isExistAtPath(root));
    EXPECT_EQ(ZVFileUtility::ucDBFilePath(), root + "/uc.db");
    EXPECT_EQ(ZVFileUtility::uaDBFilePath(), root + "/ua.db");
    EXPECT_EQ(ZVFileUtility::generateEnvelopeNamePrefix("a==7.3.5&=1.0", "1700000000123"),
              root + "/a==7.3.5&=1.0_1700000000123_envelope.log");
}

TEST(FileLayout, SaveNeverOverwritesEvenUnderARace) {
    const std::string path = ZVFileUtility::generateEnvelopeNamePrefix("race", "1");
    const Value::Data first = dataOf("first");
    EXPECT_TRUE(ZVFileUtility::saveData(&first, path));
    const Value::Data second = dataOf("second");
    // A second save to an existing name fails and must not replace the bytes already there.
    EXPECT_FALSE(ZVFileUtility::saveData(&second, path));
    // The ".x" path does not exist, so this failure comes only from the null data pointer.
    EXPECT_FALSE(ZVFileUtility::saveData(nullptr, path + ".x"));
    EXPECT_EQ(read(path), "first");

    // Eight writers, one name: exactly one wins and its dataOf are whole.
    const std::string contested = ZVFileUtility::generateEnvelopeNamePrefix("race", "2");
    // Atomic because all eight threads may increment it at the same moment.
    std::atomic<int> wins{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&, i] {
            const Value::Data body(4096, static_cast<uint8_t>('a' + i));
            if (ZVFileUtility::saveData(&body, contested)) ++wins;
        });
    for (auto& w : writers) w.join();
    EXPECT_EQ(wins.load(), 1);
    const std::string body = read(contested);
    // Exactly 4096 bytes that are all one letter means one writer's body arrived without being
    // mixed with another's.
    ASSERT_EQ(body.size(), 4096u);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
    // No temporaries are left beside it.
    for (const auto& n : names(ZVFileUtility::itemsInAbsDir(ZVFileUtility::zavezDirectory())))
        EXPECT_EQ(n.find(".zvtmp"), std::string::npos);
}

TEST(FileLayout, ListingsSkipHiddenFilesAndFilterTheSuffix) {
    const std::string root = ZVFileUtility::zavezDirectory();
    const Value::Data body = dataOf("x");
    // Has the envelope suffix but starts with '.', so the listing must drop it as hidden.
    ZVFileUtility::saveData(&body, root + "/.hidden_1_envelope.log");
    ZVFileUtility::saveData(&body, root + "/b_2_envelope.log");
    ZVFileUtility::saveData(&body, root + "/notes.txt");
    const auto envelopes = names(ZVFileUtility::envelopeFiles());
    EXPECT_EQ(std::count(envelopes.begin(), envelopes.end(), ".hidden_1_envelope.log"), 0);
    EXPECT_EQ(std::count(envelopes.begin(), envelopes.end(), "b_2_envelope.log"), 1);
    EXPECT_EQ(std::count(envelopes.begin(), envelopes.end(), "notes.txt"), 0);
    // A folder is never an envelope, whatever its name; an unfiltered listing still shows it.
    ASSERT_TRUE(ZVFileUtility::makeAbsDir(root + "/c_3_envelope.log"));
    // Comparing against the earlier vector shows that adding the folder changed nothing in the
    // envelope listing.
    EXPECT_EQ(names(ZVFileUtility::envelopeFiles()), envelopes);
    const auto all = names(ZVFileUtility::itemsInAbsDir(root));
    EXPECT_EQ(std::count(all.begin(), all.end(), "c_3_envelope.log"), 1);
    // removeFile also removes the folder, which keeps it out of later tests that list the root.
    EXPECT_TRUE(ZVFileUtility::removeFile(root + "/c_3_envelope.log"));
    // An empty path and a folder that does not exist both give an empty listing rather than an
    // error.
    EXPECT_EQ(ZVFileUtility::itemsInAbsDir("").count(), 0u);
    EXPECT_EQ(ZVFileUtility::itemsInAbsDir(root + "/missing").count(), 0u);
}

TEST(FileLayout, SubFolders) {
    const std::string root = ZVFileUtility::zavezDirectory();
    // Null, a number, an empty string and a blank string are each rejected as a sub-folder and
    // list nothing.
    for (const Value& bad : {Value(), Value(5), Value(""), Value("  ")}) {
        SCOPED_TRACE(bad.description());
        EXPECT_EQ(ZVFileUtility::envelopeFilesWithSubFolder(bad).count(), 0u);
    }
    // An empty sub-folder yields no path at all.
    EXPECT_FALSE(ZVFileUtility::generateEnvelopeNamePrefixSubFolder("p", "1", ""));
    auto path = ZVFileUtility::generateEnvelopeNamePrefixSubFolder("ta==7.3.5&&1.0", "5", "sessionstart/deep");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, root + "/sessionstart/deep/ta==7.3.5&&1.0_5_envelope.log");
    const Value::Data body = dataOf("s");
    // Saving to the nested path succeeds, and the file is then the only envelope listed under
    // "sessionstart/deep".
    EXPECT_TRUE(ZVFileUtility::saveData(&body, *path));
    EXPECT_EQ(names(ZVFileUtility::envelopeFilesWithSubFolder(Value("sessionstart/deep"))),
              std::vector<std::string>{"ta==7.3.5&&1.0_5_envelope.log"});
    // Sub-folders are not envelope files of the root.
    for (const auto& n : names(ZVFileUtility::envelopeFiles())) EXPECT_NE(n, "sessionstart");
}

TEST(FileLayout, StatelessNamesAndFolders) {
    // A target whose Base64 holds "/" stays one file name.
    EXPECT_EQ(ZVFileUtility::statelessNameFromPath("/t?q=>"), "L3Q-cT0+");
    // The reverse mapping restores the target exactly, so the target can be read back from a
    // stored file name.
    EXPECT_EQ(ZVFileUtility::pathFromStatelessName("L3Q-cT0+"), "/t?q=>");
    // A target-bound name lives in the stateless directory as the stateless name, "_", prefix,
    // "_", stamp and "_envelope.log".
    const std::string path = ZVFileUtility::generateEnvelopeNamePrefixPathURL("zv==1&=", "9", "/t?q=>");
    EXPECT_EQ(path, ZVFileUtility::zvStatelessDirectory() + "/L3Q-cT0+_zv==1&=_9_envelope.log");
    const Value::Data body = dataOf("sl");
    EXPECT_TRUE(ZVFileUtility::saveData(&body, path));

    // A per-URL folder inside the stateless area that is given one file.
    const std::string full = ZVFileUtility::statelessDirWithEncodeURL("aHR0cA");
    EXPECT_TRUE(ZVFileUtility::saveData(&body, full + "/x_1_envelope.log"));
    // A second per-URL folder that stays empty.
    const std::string empty = ZVFileUtility::statelessDirWithEncodeURL("ZW1wdHk");
    // The stateless listing gathers both the top-level file and the file inside the per-URL
    // folder, in this order.
    const auto listed = names(ZVFileUtility::statelessEnvelopeFile());
    EXPECT_EQ(listed, (std::vector<std::string>{"L3Q-cT0+_zv==1&=_9_envelope.log", "x_1_envelope.log"}));
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(empty));  // an empty per-URL folder goes
    EXPECT_TRUE(ZVFileUtility::isExistAtPath(full));
}

// Sorted by name the files would come out as a, c, m, q, y, z, so only their times can produce the
// expected order.
TEST(FileLayout, SortOldestFirstByFullPrecisionTimeThenBuildOrder) {
    // Files stamped within one second, whose names say nothing of their age; three share one
    // stamp, as a file system with a coarse clock gives them.
    struct File {
        const char* name;
        // -1 marks the file stamped half a second into the second before.
        long nanoseconds;                 // after the start of the second
        // Decides the order among the three files that share one stamp.
        std::optional<int32_t> serial;    // none: not an envelope
    } files[] = {
        {"z-first", 100'000'000, 5},      {"a-second", 900'000'000, 6}, {"m-fourth", 950'000'000, 8},
        {"y-third", 950'000'000, 7},      {"c-fifth", 950'000'000, std::nullopt},
        {"q-earlier-second", -1, 9},
    };
    const std::string dir = ZVFileUtility::zavezDirectory() + "/sorting";
    ZVFileUtility::makeAbsDir(dir);
    constexpr time_t kSecond = 1'700'000'000;
    Value paths = Value::mutableArray();
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/" + f.name;
        // An envelope file holds an encoded envelope with its serial. The other file holds text
        // that does not decode.
        const Value::Data body =
            f.serial ? ZVThriftCodec::encode(*ZVEnvelope::initWithVersion("1.0", "k", "s", *f.serial, 0, 1,
                                                                          Value(Value::Data{1}), "g", "c", 0))
                     : dataOf("not an envelope");
        ASSERT_TRUE(ZVFileUtility::saveData(&body, path));
        // A negative value picks kSecond - 1 plus 0.5 s. The others keep kSecond with their
        // nanoseconds.
        const timespec stamp =
            f.nanoseconds < 0 ? timespec{kSecond - 1, 500'000'000} : timespec{kSecond, f.nanoseconds};
        const timespec times[2] = {stamp, stamp};
        // Sets both the access and the modification time to the stamp at nanosecond precision,
        // replacing the times the save left.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        paths.addObject(Value(path));
    }
    // Sorts the array in place. Among the three at .95 s, serial 7 comes before serial 8, and the
    // file that is not an envelope comes last.
    ZVFileUtility::sortFileWithCreatedTime(paths);
    EXPECT_EQ(names(paths), (std::vector<std::string>{"q-earlier-second", "z-first", "a-second", "y-third",
                                                      "m-fourth", "c-fifth"}));
}

TEST(FileLayout, StaleTemporariesGoWhenANewProcessComputesTheRoot) {
    // Named like a saveData temporary, as a write cut short would leave it.
    const std::string stale = ZVFileUtility::zavezDirectory() + "/.zvtmp-99999-1";
    ASSERT_TRUE(NSDataFile::writeStringToFile("torn", stale, false));
    // Runs only the disabled test below in a fresh process, whose first computation of the root
    // must delete the stale temporary.
    EXPECT_TRUE(zvtest::runAsNewLaunch("FileLayout.DISABLED_RootIsComputed"));
    EXPECT_FALSE(ZVFileUtility::isExistAtPath(stale));
}

// The DISABLED_ prefix keeps it out of normal runs. It runs only through runAsNewLaunch above.
TEST(FileLayout, DISABLED_RootIsComputed) { EXPECT_FALSE(ZVFileUtility::zavezDirectory().empty()); }
