// The favourite store: keyed archives of strings in the app-group suite, read back as an
// optional string; what another program reads from the file; damaged entries read as absent
// without being touched; changes the file does not take answered as errors and taken back.

#include <gtest/gtest.h>

#include <app/store/ECUserDefaultsUtil.h>

#include <platform_runtime/ObjCRuntime.h>

#include "CatalogueTestServer.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One sandbox for the process: the shared store is made once and keeps its suite.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new apptest::SandboxEnvironment);

// Runs python3 with the script; its standard output.
std::string python(const std::string& script, const std::string& path) {
    apptest::TempFolder dir("favpy");
    const std::string file = dir.path() + "/script.py";
    { std::ofstream(file) << script; }
    std::string out;
    FILE* p = ::popen(("/usr/bin/python3 " + file + " '" + path + "'").c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
    return out;
}

class FavouriteStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        EXPECT_TRUE(ECUserDefaultsUtil::removeFavModel());
        EXPECT_TRUE(ECUserDefaultsUtil::removeValidCount());
    }
    std::string suiteFile() const { return ECUserDefaultsUtil::groupUserDefaults()->userDefaults()->filePath(); }
};

TEST_F(FavouriteStoreTest, AbsentEmptyAndZeroAreThreeDifferentAnswers) {
    EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), std::nullopt);
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), std::nullopt);

    const struct {
        const char* model;
        const char* count;
    } cases[] = {{"", ""}, {"iPhone10,3", "0"}, {"iPad8,1", "12"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " / " + c.count);
        EXPECT_TRUE(ECUserDefaultsUtil::setFavModel(c.model));
        EXPECT_TRUE(ECUserDefaultsUtil::setValidCount(c.count));
        EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), std::optional<std::string>(c.model));
        EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), std::optional<std::string>(c.count));
    }
    EXPECT_TRUE(ECUserDefaultsUtil::removeValidCount());
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), std::nullopt);
    EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), std::optional<std::string>("iPad8,1"));
}

TEST_F(FavouriteStoreTest, OneSharedInstanceOverTheGroupSuite) {
    auto first = ECUserDefaultsUtil::groupUserDefaults();
    EXPECT_EQ(ECUserDefaultsUtil::groupUserDefaults(), first);
    ASSERT_TRUE(first->userDefaults());
    EXPECT_NE(suiteFile().find("group.com.velkor.quorin"), std::string::npos);
}

TEST_F(FavouriteStoreTest, EntriesSurviveAReopen) {
    EXPECT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone10,3"));
    EXPECT_TRUE(ECUserDefaultsUtil::setValidCount("3"));
    // Written before the call returned: a new store over the same file reads them.
    NSUserDefaults::resetStandardUserDefaults();
    auto reopened = ECUserDefaultsUtil::initWithUserDefaults(NSUserDefaults::initWithSuiteName(ECUserDefaultsUtil::kSuiteName));
    EXPECT_EQ(reopened->stringItemForKey("ECKeyFavModel"), std::optional<std::string>("iPhone10,3"));
    EXPECT_EQ(reopened->stringItemForKey("ECKeyValidCount"), std::optional<std::string>("3"));
    EXPECT_EQ(reopened->itemForKey("ECKeyValidCount"), Value("3"));
}

TEST_F(FavouriteStoreTest, AnotherProgramReadsKeyedArchivesOfTheStrings) {
    EXPECT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone10,3"));
    EXPECT_TRUE(ECUserDefaultsUtil::setValidCount("7"));
    const std::string out = python(R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    suite = plistlib.load(f)
for key in ('ECKeyFavModel', 'ECKeyValidCount'):
    archive = plistlib.loads(suite[key])
    root = archive['$objects'][archive['$top']['root'].data]
    print(key, archive['$archiver'], root, root in archive['$objects'])
)",
                                   suiteFile());
    EXPECT_EQ(out, "ECKeyFavModel NSKeyedArchiver iPhone10,3 True\nECKeyValidCount NSKeyedArchiver 7 True\n");
}

TEST_F(FavouriteStoreTest, DamagedEntriesReadAsAbsentAndStayUntouched) {
    EXPECT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone10,3"));
    const struct {
        const char* name;
        const char* value;  // a Python expression
        Value item;         // what the raw archive reader answers
    } cases[] = {
        {"not data", "42", Value()},
        {"data that is no archive", "b'garbage bytes'", Value()},
        {"an archive of a number",
         "plistlib.dumps({'$archiver': 'NSKeyedArchiver', '$version': 100000, '$top': {'root': plistlib.UID(1)}, "
         "'$objects': ['$null', 7]}, fmt=plistlib.FMT_BINARY)",
         Value(int64_t{7})},
        {"a truncated archive", "plistlib.dumps({'$archiver': 'NSKeyedArchiver'}, fmt=plistlib.FMT_BINARY)[:20]", Value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = suiteFile();
        ASSERT_EQ(python(std::string("import plistlib, sys\n"
                                     "with open(sys.argv[1], 'rb') as f: suite = plistlib.load(f)\n"
                                     "suite['ECKeyFavModel'] = ") +
                             c.value + "\nsuite['ECKeyValidCount'] = " + c.value +
                             "\nwith open(sys.argv[1], 'wb') as f: plistlib.dump(suite, f, fmt=plistlib.FMT_BINARY)\n"
                             "print('ok')\n",
                         file),
                  "ok\n");
        const std::string before = apptest::readFile(file);
        NSUserDefaults::resetStandardUserDefaults();
        auto reopened =
            ECUserDefaultsUtil::initWithUserDefaults(NSUserDefaults::initWithSuiteName(ECUserDefaultsUtil::kSuiteName));
        EXPECT_EQ(reopened->stringItemForKey("ECKeyFavModel"), std::nullopt);
        EXPECT_EQ(reopened->stringItemForKey("ECKeyValidCount"), std::nullopt);
        // The raw archive reader does not stop the process either: nothing, or the archived number.
        EXPECT_EQ(reopened->itemForKey("ECKeyFavModel"), c.item);
        EXPECT_FALSE(reopened->objectForKey("ECKeyFavModel").isNull());
        NSUserDefaults::resetStandardUserDefaults();
        EXPECT_EQ(apptest::readFile(file), before);
    }
}

namespace fs = std::filesystem;

// Runs `body` while the suite's file cannot be written: false, without running it, where that
// cannot be arranged here.
using WhileUnwritable = std::function<bool(const fs::path& file, const std::function<void()>& body)>;

bool whileReplaced(const fs::path& file, const std::function<void()>& body, bool byLoop) {
    fs::remove(file);
    std::error_code ec;
    if (byLoop) fs::create_symlink(file.filename(), file, ec);  // a link to itself
    else fs::create_directory(file, ec);
    if (ec) return false;
    body();
    fs::remove(file);
    return true;
}

// The folder loses its write permission; for root (whom permissions do not stop), this thread's
// file accesses act as another user meanwhile.
bool whileFolderReadOnly(const fs::path& file, const std::function<void()>& body) {
    const fs::path folder = file.parent_path();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || ::chmod(folder.c_str(), 0555) != 0) return false;
    const bool root = ::geteuid() == 0;
    if (root) ::setfsuid(65534);
    const fs::path probe = folder / "probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
    } else {
        body();
    }
    if (root) ::setfsuid(0);
    ::chmod(folder.c_str(), st.st_mode & 07777);
    return fd < 0;
}

// A favourite that cannot be saved used to be answered from memory as if it were stored, and
// was gone at the next start: the caller now hears of the failure, and the store keeps
// answering what the file holds, now and once the file can be written again.
TEST_F(FavouriteStoreTest, AChangeThatCannotBeSavedIsAnsweredAndTakenBack) {
    const struct {
        const char* name;
        WhileUnwritable whileUnwritable;
    } cases[] = {
        {"the file is a folder", [](const fs::path& f, const std::function<void()>& b) { return whileReplaced(f, b, false); }},
        {"the file is a link to itself",
         [](const fs::path& f, const std::function<void()>& b) { return whileReplaced(f, b, true); }},
        {"the folder cannot be written", whileFolderReadOnly},
    };
    int arranged = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone8,1"));
        ASSERT_TRUE(ECUserDefaultsUtil::setValidCount("4"));
        EXPECT_EQ(ECUserDefaultsUtil::lastSaveError(), nullptr);
        const bool ran = c.whileUnwritable(suiteFile(), [] {
            NSErrorPtr error;
            EXPECT_FALSE(ECUserDefaultsUtil::setFavModel("iPhone10,3", &error));
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(ECUserDefaultsUtil::lastSaveError(), error);
            EXPECT_NE(error->localizedDescription().find("ECKeyFavModel"), std::string::npos) << error->description();
            EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), std::optional<std::string>("iPhone8,1"));
            // Clearing and removing fail alike, and change nothing either.
            EXPECT_FALSE(ECUserDefaultsUtil::setValidCount(""));
            EXPECT_FALSE(ECUserDefaultsUtil::removeFavModel());
            EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), std::optional<std::string>("iPhone8,1"));
            EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), std::optional<std::string>("4"));
            // What the class operation hands to callers by name.
            auto byName = performClassSelector("ECUserDefaultsUtil", "lastSaveError");
            ASSERT_TRUE(byName);
            EXPECT_NE(byName->objectAs<NSError>(), nullptr);
        });
        if (!ran) continue;
        ++arranged;
        // Pending changes written out, then read as the next start would: never the unsaved value.
        NSUserDefaults::resetStandardUserDefaults();
        auto reopened =
            ECUserDefaultsUtil::initWithUserDefaults(NSUserDefaults::initWithSuiteName(ECUserDefaultsUtil::kSuiteName));
        EXPECT_NE(reopened->stringItemForKey("ECKeyFavModel"), std::optional<std::string>("iPhone10,3"));
        EXPECT_NE(reopened->stringItemForKey("ECKeyValidCount"), std::optional<std::string>(""));
        // The next change that is saved clears the error.
        ASSERT_TRUE(ECUserDefaultsUtil::setFavModel("iPhone10,3"));
        EXPECT_EQ(ECUserDefaultsUtil::lastSaveError(), nullptr);
        EXPECT_EQ(ECUserDefaultsUtil::favModelStr(), std::optional<std::string>("iPhone10,3"));
    }
    EXPECT_GE(arranged, 2);
}

}  // namespace
