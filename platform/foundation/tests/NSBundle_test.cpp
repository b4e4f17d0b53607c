/*
 * Exercises NSBundle against a sample app folder and against temporary folders: Info keys,
 * resource paths, localized strings, the choice of localization, nested bundles and class lookup,
 * the refreshing of the .lproj listing, and how a program finds its main bundle. The main bundle
 * path and the preferred languages are process-wide settings, so the fixture pins both before each
 * test and clears them after. Tests outside the fixture set and clear the main bundle path
 * themselves. Languages are also changed mid-test, and every lookup after such a change is
 * expected to follow it.
 */
#include <platform_foundation/NSBundle.h>

#include <gtest/gtest.h>

#include <platform_foundation/NSLocale.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "TestTempFolder.h"

namespace {

// Sample bundle used by the fixture tests and as the main bundle in the environment variable test.
const std::string kApp = std::string(TEST_SOURCE_DIR) + "/data/TestApp";

class NSBundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Pins the main bundle and the language so results do not depend on the machine; en-US has
        // no .lproj of its own, and the expectations below show it resolving to en.
        NSBundle::setMainBundlePathForTesting(kApp);
        NSLocale::setPreferredLanguages(std::vector<std::string>{"en-US"});
    }
    void TearDown() override {
        // Passing nullopt drops the override, so later lookups fall back to the default search;
        // the environment variable test relies on this.
        NSBundle::setMainBundlePathForTesting(std::nullopt);
        NSLocale::setPreferredLanguages(std::nullopt);
    }
};

TEST_F(NSBundleTest, MainBundleInfoKeys) {
    auto main = NSBundle::mainBundle();
    ASSERT_TRUE(main);
    // mainBundle hands out one shared object, so repeated calls compare equal as pointers.
    EXPECT_EQ(main, NSBundle::mainBundle());
    EXPECT_EQ(main->bundleIdentifier(), "com.example.testapp");
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("2.3.1"));
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleVersion"), Value("231"));
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleName"), Value("TestApp"));
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleDisplayName"), Value("Test App"));
    // An absent key yields a null Value, not an empty string.
    EXPECT_TRUE(main->objectForInfoDictionaryKey("Missing").isNull());
    EXPECT_TRUE(main->infoDictionary().objectForKey("LSRequiresIPhoneOS").isBool());
    // The executable is expected at the bundle root, named TestApp.
    EXPECT_EQ(main->executablePath(), main->bundlePath() + "/TestApp");
    // Lookup by identifier returns the same shared main bundle; an unknown identifier gives
    // nullptr.
    EXPECT_EQ(NSBundle::bundleWithIdentifier("com.example.testapp"), main);
    EXPECT_EQ(NSBundle::bundleWithIdentifier("com.example.nothing"), nullptr);
    // Localized Info keys win for the preferred language.
    NSLocale::setPreferredLanguages(std::vector<std::string>{"ru"});
    // The same bundle object answers differently once the language changes, so Info lookups are
    // not fixed at the first call.
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleDisplayName"), Value("Тест"));
}

TEST_F(NSBundleTest, ResourcePaths) {
    auto main = NSBundle::mainBundle();
    // The @2x suffix is part of the name here; asking for plain arrow finds nothing, so no scale
    // variant is substituted.
    EXPECT_EQ(main->pathForResource("arrow@2x", "png"), main->bundlePath() + "/arrow@2x.png");
    // With an empty extension the name is taken as the whole file name.
    EXPECT_EQ(main->pathForResource("arrow@2x.png", ""), main->bundlePath() + "/arrow@2x.png");
    EXPECT_EQ(main->pathForResource("arrow", "png"), std::nullopt);
    // The third argument names a subfolder of the bundle root.
    EXPECT_EQ(main->pathForResource("a", "cer", "certs"), main->bundlePath() + "/certs/a.cer");
    // An explicit localization selects that .lproj folder, here Base, even though the preferred
    // language is en-US.
    EXPECT_EQ(main->pathForResource("Main", "storyboard", "", "Base"), main->bundlePath() + "/Base.lproj/Main.storyboard");
    // Localized resources are found in the preferred .lproj.
    EXPECT_EQ(main->pathForResource("Tables", "strings"), main->bundlePath() + "/en.lproj/Tables.strings");
    // Both certificates are listed with full paths, a.cer before b.cer.
    EXPECT_EQ(main->pathsForResourcesOfType("cer", "certs"),
              (std::vector<std::string>{main->bundlePath() + "/certs/a.cer", main->bundlePath() + "/certs/b.cer"}));
    // A subfolder of "." lists nothing.
    EXPECT_TRUE(main->pathsForResourcesOfType("cer", ".").empty());
    // A path with no folder behind it gives nullptr rather than an empty bundle.
    EXPECT_EQ(NSBundle::bundleWithPath(kApp + "/nothing-here"), nullptr);
}

TEST_F(NSBundleTest, LocalizedStringsFollowTheDefaultValueRules) {
    struct Case {
        std::vector<std::string> languages;
        const char* key;
        const char* value;
        const char* table;
        const char* expected;
    };
    // The cases cover stripping a region or script (ru-RU to ru, zh-Hans-CN to zh-Hans), per-key
    // fallback to the development language, default values, escapes and non-ASCII text in .strings
    // files, and a missing table, which returns the key. The last case shows a first language with
    // no .lproj (fr) being skipped for the next one.
    const Case cases[] = {
        {{"en"}, "apptitle", "", "", "Signed Firmware"},
        {{"ru-RU"}, "apptitle", "", "", "Подписанные прошивки"},
        {{"zh-Hans-CN"}, "apptitle", "", "", "签名固件"},
        {{"ru"}, "only_en", "", "", "English only"},           // falls back to the development language
        {{"en"}, "missing", "", "", "missing"},                // no value: the key
        {{"en"}, "missing", "Fallback", "", "Fallback"},       // a value: the value
        {{"en"}, "quote", "", "Localizable", "Say \"hi\"\n\tnow \\ done"},
        {{"en"}, "unicode", "", "", "café 😀"},
        {{"en"}, "selfKey", "", "", "selfKey"},
        {{"en"}, "table_key", "", "Tables", "from table"},
        {{"en"}, "apptitle", "", "NoSuchTable", "apptitle"},
        {{"fr", "ru"}, "apptitle", "", "", "Подписанные прошивки"},
    };
    auto main = NSBundle::mainBundle();
    for (const Case& c : cases) {
        NSLocale::setPreferredLanguages(c.languages);
        // The streamed key and first language label a failing case in the output.
        EXPECT_EQ(main->localizedStringForKey(c.key, c.value, c.table), c.expected) << c.key << " in " << c.languages[0];
    }
}

TEST_F(NSBundleTest, LocalizationsAndPreferredChoice) {
    auto main = NSBundle::mainBundle();
    // Base.lproj exists in the bundle, as the resource test finds Main.storyboard there, but it is
    // not listed among the localizations.
    EXPECT_EQ(main->localizations(), (std::vector<std::string>{"en", "ru", "zh-Hans"}));
    EXPECT_EQ(main->developmentLocalization(), "en");

    struct Case {
        std::vector<std::string> available;
        std::vector<std::string> preferences;
        std::string expected;
    };
    const std::vector<std::string> refresh{"en", "ko", "ru", "uk", "zh-Hans", "zh-Hant"};
    // Matching drops a region (zh-Hant-HK to zh-Hant) and accepts an underscore as separator.
    // Preferences are tried in turn: pt-BR has no match, so ko-KR then gives ko. When nothing
    // matches, the result falls back to en. A bare language also matches an available region
    // variant: ru picks ru-RU.
    const Case cases[] = {
        {refresh, {"zh-Hant-HK"}, "zh-Hant"},
        {refresh, {"zh-Hans-CN"}, "zh-Hans"},
        {refresh, {"pt-BR"}, "en"},
        {refresh, {"pt-BR", "ko-KR"}, "ko"},
        {refresh, {"zh_Hant"}, "zh-Hant"},
        {{"en", "ru-RU"}, {"ru"}, "ru-RU"},
        {{"de", "fr"}, {"ja"}, "de"},  // no match and no development language: the first one
    };
    // Each call is expected to return exactly one localization, the best match.
    for (const Case& c : cases)
        EXPECT_EQ(NSBundle::preferredLocalizationsFromArray(c.available, c.preferences),
                  std::vector<std::string>{c.expected})
            << c.preferences[0];
    // With nothing available the result is empty, not the preference.
    EXPECT_TRUE(NSBundle::preferredLocalizationsFromArray({}, {"en"}).empty());
}

TEST_F(NSBundleTest, NamedBundleInsideTheMainBundle) {
    // A kit's strings live in "DateUtils.bundle" beside its classes, with their own .lproj folders.
    NSBundle::registerBundleForClass("DUError", nullptr);
    // Registering nullptr leaves the class with no bundle of its own, so bundleForClass answers
    // with the main bundle.
    auto owner = NSBundle::bundleForClass("DUError");
    EXPECT_EQ(owner, NSBundle::mainBundle());
    // The nested bundle is located as a resource of type bundle, then opened as a bundle in its
    // own right.
    auto path = owner->pathForResource("DateUtils", "bundle");
    ASSERT_TRUE(path);
    auto kit = NSBundle::bundleWithPath(*path);
    ASSERT_TRUE(kit);
    // A trailing slash names the same bundle and gives the same shared object.
    EXPECT_EQ(kit, NSBundle::bundleWithPath(*path + "/"));
    EXPECT_EQ(kit->bundleIdentifier(), "com.example.DateUtils");  // binary Info.plist
    // Once opened, the kit can be found by its identifier.
    EXPECT_EQ(NSBundle::bundleWithIdentifier("com.example.DateUtils"), kit);

    NSLocale::setPreferredLanguages(std::vector<std::string>{"ru-RU"});
    // The kit chooses from its own .lproj folders, independently of the main bundle's, and answers
    // ru-RU here.
    EXPECT_EQ(kit->preferredLocalizations(), std::vector<std::string>{"ru-RU"});
    EXPECT_EQ(kit->localizedStringForKey("Yesterday", "", "DateUtils"), "Вчера");
    EXPECT_EQ(kit->localizedStringForKey("%d __days ago", "", "DateUtils"), "%d день назад");
    // A key missing from the kit's table returns the key itself.
    EXPECT_EQ(kit->localizedStringForKey("Last week", "", "DateUtils"), "Last week");

    // An .lproj folder used as a bundle of its own reads its top-level tables.
    auto ruFolder = NSBundle::bundleWithPath(kApp + "/ru.lproj");
    ASSERT_TRUE(ruFolder);
    // The folder's top-level .strings files act as its tables; a missing key gets the given
    // default x.
    EXPECT_EQ(ruFolder->localizedStringForKey("apptitle", "x", ""), "Подписанные прошивки");
    EXPECT_EQ(ruFolder->localizedStringForKey("nope", "x", ""), "x");

    // Registration replaces the earlier nullptr entry; classes never registered still map to the
    // main bundle.
    NSBundle::registerBundleForClass("DUError", kit);
    EXPECT_EQ(NSBundle::bundleForClass("DUError"), kit);
    EXPECT_EQ(NSBundle::bundleForClass("Other"), NSBundle::mainBundle());
}

TEST(NSBundleDefaults, EnvironmentVariableChoosesTheMainBundle) {
    // Clears any override left by another test so that the environment variable is consulted.
    NSBundle::setMainBundlePathForTesting(std::nullopt);
    ::setenv(NSBundle::kPathEnvironmentVariable, kApp.c_str(), 1);
    // mainBundle reads the variable at this call because the override was just cleared.
    EXPECT_EQ(NSBundle::mainBundle()->bundleIdentifier(), "com.example.testapp");
    ::unsetenv(NSBundle::kPathEnvironmentVariable);
    // Clearing again makes the next mainBundle call resolve without the variable, and it must
    // still yield some folder.
    NSBundle::setMainBundlePathForTesting(std::nullopt);
    EXPECT_TRUE(NSBundle::mainBundle());  // some folder, never nothing
}

// The .lproj listing is kept while the bundle folder is unchanged; a change must show however
// soon it comes, also one stamped within the same clock tick as the folder's previous change
// (the folder's time then reads as before).
TEST(NSBundleLocalizations, ChangesToTheFolderShowAtTheNextLook) {
    namespace fs = std::filesystem;
    // Three cases: a folder whose times are an hour old, a just-created folder, and a just-created
    // folder whose times are put back after a change.
    TestTempFolder root("bundle-localizations");
    struct Case {
        const char* name;
        bool settled;         // the folder last changed long before the first look
        bool sameTickChange;  // the added folder leaves the folder's time as it was
    } cases[] = {
        {"settled", true, false},
        {"fresh", false, false},
        {"fresh-same-tick", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root / c.name;
        fs::create_directories(folder / "en.lproj");
        struct stat info {};
        if (c.settled) {
            // Access and modification times are both set an hour back, so the folder looks long
            // settled at the first look.
            const struct timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), past, 0), 0);
        }
        // The times read here are written back after adding ru.lproj in the same-tick case.
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        auto bundle = NSBundle::bundleWithPath(folder);
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"en"}));
        // A second look at an unchanged folder must give the same list.
        EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"en"}));
        fs::create_directories(folder / "ru.lproj");
        if (c.sameTickChange) {
            // Restoring the old times hides the added folder from any comparison of folder times,
            // as a change within one clock tick would; the listing must show ru anyway.
            const struct timespec before[2] = {info.st_atim, info.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), before, 0), 0);
        }
        EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"en", "ru"}));
        fs::remove_all(folder / "en.lproj");
        // Removals must show as well as additions.
        EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"ru"}));
    }
    // A folder gone lists nothing.
    auto gone = NSBundle::bundleWithPath(root / "settled");
    ASSERT_TRUE(gone);
    fs::remove_all(root / "settled");
    // After the folder is deleted, the bundle object still exists but lists no localizations.
    EXPECT_TRUE(gone->localizations().empty());
}

// Where a program finds its bundle without being told: in a build folder (the tree's
// resources linked above bin/), installed under a prefix, or with resources beside it.
TEST(NSBundleDefaults, ProgramsFindTheirBundleWhereverTheyAreBuiltOrInstalled) {
    namespace fs = std::filesystem;
    TestTempFolder root("bundle-lookup");
    // Makes a folder holding an Info.plist with an empty dict, which is enough for it to be taken
    // as a bundle.
    auto bundleAt = [&](const std::string& relative) {
        fs::create_directories(root / relative);
        std::ofstream(root / (relative + "/Info.plist")) << "<plist version=\"1.0\"><dict/></plist>";
    };
    bundleAt("build/resources");             // what configuring a build folder links there
    bundleAt("prefix/share/app");            // cmake --install
    bundleAt("beside/bin/resources");        // a resources folder beside the program
    bundleAt("prefix-other/share/app");      // another program's name
    // Program folders; nowhere/bin has no bundle in it or above it.
    fs::create_directories(root / "build/bin");
    fs::create_directories(root / "build/tests/deep");
    fs::create_directories(root / "prefix/bin");
    fs::create_directories(root / "prefix-other/bin");
    fs::create_directories(root / "nowhere/bin");
    struct Case {
        const char* program;
        std::string expected;
    } cases[] = {
        {"build/bin/app", root / "build/resources"},
        {"build/tests/deep/app_tests", root / "build/resources"},
        {"prefix/bin/app", root / "prefix/share/app"},
        {"beside/bin/app", root / "beside/bin/resources"},
        {"prefix-other/bin/other", ""},  // not its bundle: the rules go on above it
        {"nowhere/bin/app", root / "nowhere/bin"},  // no bundle anywhere: the program's folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // Only the program path is given, and the search starts from the program's folder.
        std::string found = NSBundle::mainBundlePathForProgram(root / c.program);
        if (c.expected.empty()) {
            // prefix-other/share/app sits where a program named app would look, not one named
            // other, so the result must not point into it; any other result is accepted.
            EXPECT_EQ(found.find(root.path() + "/prefix-other/share"), std::string::npos) << found;
        } else {
            EXPECT_EQ(found, c.expected);
        }
    }
}

}  // namespace
