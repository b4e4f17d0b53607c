// The firmware-browser program end to end: the app on its own loopback
// catalogue server, driven through keys, read from the printed screen and
// from the sandbox's System records.

#include "HostTestSupport.h"

#include "../../../platform/kernel/src/ElfFile.h"
#include "../../../platform/net/tests/LoopbackServer.h"
#include "../../../platform/net/tests/TestCertificates.h"

#include <platform_foundation/NSJSONSerialization.h>

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <functional>
#include <iterator>
#include <numeric>
#include <set>
#include <sstream>
#include <string_view>

using namespace hosttest;

namespace {

const std::string kCatalogue = PROJECT_SOURCE_DIR "/resources/catalogue";
// The device list's rows of iPhone10,3 and iPhone12,1 (0-based).
constexpr int kIPhoneXRow = 26;
constexpr int kIPhone11Row = 32;

Value readJSON(const fs::path& path) {
    return NSJSONSerialization::JSONObjectWithData(std::string_view(readFile(path)));
}

std::string repeat(const std::string& key, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += key + " ";
    return out;
}

// Turns the first build's "signed" flag of a device document the other way.
void flipOneSignedFlag(const std::string& document) {
    std::string text = readFile(document);
    auto at = text.find("\"signed\": true");
    const bool wasTrue = at != std::string::npos;
    if (!wasTrue) at = text.find("\"signed\": false");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    text.replace(at, wasTrue ? 14 : 15, wasTrue ? "\"signed\": false" : "\"signed\": true");
    std::ofstream(document, std::ios::binary | std::ios::trunc) << text;
}

class FirmwareBrowser : public ::testing::Test {
protected:
    ChildProcess::Options env() const {
        ChildProcess::Options o;
        o.environment = {{"APP_DEVICE_ROOT", folder_.root() + "/device"}, {"APP_SANDBOX_ROOT", folder_.sandbox()}};
        o.unset = {"APP_CATALOGUE_BASE_URL", "APP_JAILBREAK_BASE_URL", "APP_NETWORK", "APP_TRUSTED_ROOTS",
                   "APP_BUNDLE_PATH"};
        return o;
    }
    ProgramRun print(std::vector<std::string> args, ChildProcess::Options o) {
        args.push_back("--print-screen");
        ProgramRun r = runProgram(FIRMWARE_BROWSER_PROGRAM, args, o, 60);
        return r;
    }
    ProgramRun print(std::vector<std::string> args) { return print(std::move(args), env()); }
    // A server certificate from a test authority, written under the folder as `<name>.pem` and
    // `<name>.key`, with the authority as `<name>-roots.pem`.
    struct ServerFiles {
        std::string certificate, key, roots;
    };
    ServerFiles serverFiles(const std::string& name) const {
        const auto ca = testcerts::makeCA("Host Test CA");
        const auto leaf = testcerts::makeServer(ca);
        const std::string base = folder_.root() + "/" + name;
        ServerFiles files{base + ".pem", base + ".key", base + "-roots.pem"};
        std::ofstream(files.certificate) << leaf.pem();
        std::ofstream(files.key) << leaf.keyPem();
        std::ofstream(files.roots) << ca.pem();
        return files;
    }
    ChildProcess::Options trusting(const std::string& roots) const {
        ChildProcess::Options o = env();
        o.environment["APP_TRUSTED_ROOTS"] = roots;
        return o;
    }
    // A service that fails in some way, and what the status line says of it.
    struct FailingService {
        const char* what;
        std::string url;
        ChildProcess::Options options;
        const char* said;
    };
    static std::string statusLine(const std::string& out) { return out.substr(out.rfind('\n', out.size() - 2) + 1); }
    void SetUp() override {
        ProgramRun probe = print({});
        if (probe.code == 1 && (probe.err.find("no application delegate named AppDelegate") != std::string::npos ||
                                probe.err.find("app bundle not found") != std::string::npos))
            GTEST_SKIP() << "the app is not linked into this build";
        ASSERT_EQ(probe.code, 0) << probe.err;
        first_ = probe.out;
    }

    // What a terminal run that ended badly left: the last of its terminal output, and the last
    // of the console log, where its standard error went while the app ran (a sanitizer's report
    // made then is there, not on the terminal).
    std::string endOfRun(const PtyProcess& p) const {
        static constexpr std::size_t kTail = 4000;  // a sanitizer report's first frames
        auto tail = [](const std::string& text) { return text.substr(text.size() - std::min(text.size(), kTail)); };
        return "terminal output ends:\n" + tail(p.output) + "\nconsole log ends:\n" +
               tail(readFile(folder_.system() + "/console.log"));
    }

    HostFolder folder_;
    std::string first_;
};

}  // namespace

TEST_F(FirmwareBrowser, TheFirstScreenIsTheDeviceList) {
    EXPECT_NE(first_.find("iPhone 1  (iPhone1,1)"), std::string::npos) << first_;
    EXPECT_NE(first_.find("active · airplane off"), std::string::npos);
    // The device is the one whose screen the host emulates.
    EXPECT_NE(first_.find("iPhone 11 Pro (12,3)"), std::string::npos) << first_;
}

// A device named without a screen brings its own; a screen given with it wins.
TEST_F(FirmwareBrowser, ADeviceBringsItsScreenUnlessOneIsGiven) {
    auto rows = [](const std::string& out) { return std::count(out.begin(), out.end(), '\n'); };
    ProgramRun small = print({"--device", "iPhone7,2"});
    ASSERT_EQ(small.code, 0) << small.err;
    EXPECT_NE(small.out.find("iPhone 6 (7,2)"), std::string::npos) << small.out;
    // 667 / 22 rows (the last, the tab bar's, printed) and the status line.
    EXPECT_EQ(rows(small.out), 31 + 1) << small.out;

    auto withScreen = env();
    withScreen.environment["APP_SCREEN"] = "375x812@3";
    ProgramRun given = print({"--device", "iPhone7,2"}, withScreen);
    ASSERT_EQ(given.code, 0) << given.err;
    EXPECT_EQ(rows(given.out), rows(first_)) << given.out;
}

// No screen shows an image by its name, or a device the host did not make up.
TEST_F(FirmwareBrowser, NoScreenShowsAnImageNameOrAnUnknownDevice) {
    std::vector<std::string> names{"image"};
    for (const auto& e : fs::recursive_directory_iterator(PROJECT_SOURCE_DIR "/resources"))
        if (e.path().extension() == ".png") {
            std::string stem = e.path().stem().string();
            names.push_back(stem.substr(0, stem.find('@')));
        }
    const std::vector<std::vector<std::string>> screens{
        {"--keys", "End"}, {"--keys", "Enter"}, {"--keys", "Enter *"}, {"--keys", "2"},
        {"--keys", "3"},   {"--present", "jailbreaks"}, {"--offline", "--keys", "Enter"},
    };
    for (const auto& args : screens) {
        SCOPED_TRACE(args.back());
        ProgramRun r = print(args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const auto& name : names) EXPECT_EQ(r.out.find("<" + name), std::string::npos) << name << "\n" << r.out;
        EXPECT_EQ(r.out.find("(0,0)"), std::string::npos) << r.out;
    }
}

// Printed, the screen is plain text unless colours are asked for; then the appearance's colours
// come as escapes, and light and dark differ.
TEST_F(FirmwareBrowser, ColoursArePrintedOnlyWhenAskedAndFollowTheAppearance) {
    EXPECT_EQ(first_.find('\x1b'), std::string::npos);
    ProgramRun light = print({"--color", "always"});
    ProgramRun dark = print({"--color", "always", "--appearance", "dark"});
    ASSERT_EQ(light.code, 0) << light.err;
    ASSERT_EQ(dark.code, 0) << dark.err;
    EXPECT_NE(light.out.find("\x1b[48;2;255;255;255m"), std::string::npos) << light.out;
    EXPECT_NE(dark.out.find("\x1b[48;2;0;0;0m"), std::string::npos) << dark.out;
    EXPECT_NE(light.out, dark.out);
    EXPECT_NE(light.out.find("iPhone 1  (iPhone1,1)"), std::string::npos) << light.out;
}

// "Rate this app" shows the platform's review prompt and records the request and the pick.
TEST_F(FirmwareBrowser, RatingShowsTheReviewPrompt) {
    ProgramRun shown = print({"--os", "15.0", "--keys", "3 Enter"});
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("Enjoying"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Not Now"), std::string::npos) << shown.out;
    ProgramRun rated = print({"--os", "15.0", "--keys", "3 Enter 4"});
    ASSERT_EQ(rated.code, 0) << rated.err;
    EXPECT_EQ(rated.out.find("Not Now"), std::string::npos) << rated.out;
    const std::string records = readFile(folder_.system() + "/review-requests.jsonl");
    EXPECT_EQ(countLines(records, "\"asked\""), 2u) << records;
    EXPECT_EQ(countLines(records, "\"stars\":4"), 1u) << records;
}

// A fetch asked for in the foreground leaves the app active.
TEST_F(FirmwareBrowser, AForegroundFetchLeavesTheAppActive) {
    ProgramRun r = print({"--keys", "f"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("active · airplane off · fetch: "), std::string::npos) << r.out;
    ProgramRun background = print({"--keys", "b f"});
    ASSERT_EQ(background.code, 0) << background.err;
    EXPECT_NE(background.out.find("background · airplane off · fetch: "), std::string::npos) << background.out;
}

TEST_F(FirmwareBrowser, EnterShowsTheDevicesBuildsSignedFirst) {
    ProgramRun r = print({"--keys", "Enter"});
    ASSERT_EQ(r.code, 0) << r.err;
    Value device = readJSON(kCatalogue + "/api/ios/v4/device/iPhone1,1.json");
    std::size_t lastSigned = 0, firstUnsigned = std::string::npos;
    int shown = 0;
    for (const auto& f : device.objectForKey(Value(std::string("firmwares"))).asArray()) {
        std::string row = f.objectForKey(Value(std::string("version"))).stringValue() + "  (" + f.objectForKey(Value(std::string("buildid"))).stringValue() + ")";
        auto at = r.out.find(row);
        if (at == std::string::npos) continue;  // below the fold
        ++shown;
        if (f.objectForKey(Value(std::string("signed"))).boolValue())
            lastSigned = std::max(lastSigned, at);
        else
            firstUnsigned = std::min(firstUnsigned, at);
    }
    EXPECT_GT(shown, 0) << r.out;
    if (firstUnsigned != std::string::npos) {
        EXPECT_LT(lastSigned, firstUnsigned) << r.out;
    }
    EXPECT_TRUE(r.out.find("✅") != std::string::npos || r.out.find("❌") != std::string::npos) << r.out;
}

// A refresh pulled on the builds ends with the list back where it rests and the header out of
// sight: the screen is the one the first load printed.
TEST_F(FirmwareBrowser, ARefreshOfTheBuildsEndsWithTheListAtRest) {
    ProgramRun loaded = print({"--keys", "Enter"});
    ASSERT_EQ(loaded.code, 0) << loaded.err;
    ProgramRun refreshed = print({"--keys", "Enter r"});
    ASSERT_EQ(refreshed.code, 0) << refreshed.err;
    EXPECT_EQ(refreshed.out.find("Loading"), std::string::npos) << refreshed.out;
    EXPECT_EQ(refreshed.out.find("Last updated"), std::string::npos) << refreshed.out;
    EXPECT_EQ(refreshed.out, loaded.out);
}

// A system without a dark appearance (below 13) prints the light one whether dark is asked for at
// launch or with d; from 13 on both bring the dark one.
TEST_F(FirmwareBrowser, BelowThirteenTheAppStaysLight) {
    for (const char* os : {"12.4", "13.0"}) {
        SCOPED_TRACE(os);
        const bool hasDark = std::string(os) != "12.4";
        ProgramRun light = print({"--os", os, "--color", "always"});
        ASSERT_EQ(light.code, 0) << light.err;
        EXPECT_NE(light.out.find("\x1b[48;2;255;255;255m"), std::string::npos) << light.out;
        for (const std::vector<std::string>& dark : {std::vector<std::string>{"--appearance", "dark"},
                                                     std::vector<std::string>{"--keys", "d"}}) {
            SCOPED_TRACE(dark.back());
            std::vector<std::string> args{"--os", os, "--color", "always"};
            args.insert(args.end(), dark.begin(), dark.end());
            ProgramRun r = print(args);
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.out == light.out, !hasDark) << r.out;
        }
    }
}

TEST_F(FirmwareBrowser, TheOtherTabsShowReleasesAndTheVersion) {
    ProgramRun releases = print({"--keys", "2"});
    ASSERT_EQ(releases.code, 0) << releases.err;
    Value list = readJSON(kCatalogue + "/api/ios/v4/releases.json");
    int found = 0;
    // The document is the list of days, each with its releases.
    ASSERT_TRUE(list.isArray());
    for (const auto& day : list.asArray())
        for (const auto& item : day.objectForKey(Value(std::string("releases"))).asArray())
            if (releases.out.find(item.objectForKey(Value(std::string("name"))).stringValue()) != std::string::npos) ++found;
    EXPECT_GT(found, 0) << releases.out;

    ProgramRun settings = print({"--keys", "3"});
    ASSERT_EQ(settings.code, 0) << settings.err;
    std::string plist = readFile(PROJECT_SOURCE_DIR "/resources/Info.plist");
    auto key = plist.find("CFBundleShortVersionString");
    ASSERT_NE(key, std::string::npos);
    auto open = plist.find("<string>", key) + 8;
    std::string version = plist.substr(open, plist.find("</string>", open) - open);
    EXPECT_NE(settings.out.find(version), std::string::npos) << version << "\n" << settings.out;
}

// A drag let go past the top of a list without a refresh header bounces back before the
// screen is printed; on an older system the bars' heights keep the first rows below the bar.
TEST_F(FirmwareBrowser, AListSettlesBelowTheBarAfterADragAndOnOlderSystems) {
    ProgramRun dragged = print({"--keys", "r"});
    ASSERT_EQ(dragged.code, 0) << dragged.err;
    EXPECT_NE(dragged.out.find("iPhone 1  (iPhone1,1)"), std::string::npos) << dragged.out;

    Value device = readJSON(kCatalogue + "/api/ios/v4/device/iPhone1,1.json");
    const Value& firstBuild = device.objectForKey(Value(std::string("firmwares"))).asArray().front();
    ProgramRun old = print({"--os", "9.3.5", "--keys", "Enter"});
    ASSERT_EQ(old.code, 0) << old.err;
    EXPECT_NE(old.out.find(firstBuild.objectForKey(Value(std::string("buildid"))).stringValue()), std::string::npos)
        << old.out;
}

TEST_F(FirmwareBrowser, PresentShowsTheJailbreakTools) {
    ProgramRun r = print({"--present", "jailbreaks"});
    ASSERT_EQ(r.code, 0) << r.err;
    Value list = readJSON(kCatalogue + "/jailbreaks.json");
    int found = 0;
    for (const auto& item : list.objectForKey(Value(std::string("jailbreaks"))).asArray())
        if (item.objectForKey(Value(std::string("jailbroken"))).boolValue() &&
            r.out.find("Jailbreak using [" + item.objectForKey(Value(std::string("name"))).stringValue() + "]") != std::string::npos)
            ++found;
    EXPECT_GT(found, 0) << r.out;
}

TEST_F(FirmwareBrowser, OfflineShowsNoRows) {
    ProgramRun r = print({"--offline", "--keys", "Enter"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("  ("), r.out.find("iPhone 1  (")) << "no build rows\n" << r.out;
    EXPECT_NE(r.out.find("airplane on"), std::string::npos);
}

TEST_F(FirmwareBrowser, TheBackgroundCheckNotifiesOnceWhenTheSignedCountChanges) {
    // A copy of the catalogue the test can change between runs.
    std::string copy = folder_.root() + "/catalogue";
    fs::copy(kCatalogue, copy, fs::copy_options::recursive);
    ProgramRun open = print({"--catalogue-root", copy, "--keys", repeat("Down", kIPhone11Row) + "Enter *"});
    ASSERT_EQ(open.code, 0) << open.err;
    ASSERT_NE(open.out.find("iPhone 11"), std::string::npos) << open.out;

    // One build's "signed" flips.
    ASSERT_NO_FATAL_FAILURE(flipOneSignedFlag(copy + "/api/ios/v3/device/iPhone12,1.json"));

    std::string records = folder_.system() + "/notifications.jsonl";
    // Fetched in the background, where the notification is presented.
    ProgramRun changed = print({"--catalogue-root", copy, "--keys", "b f"});
    ASSERT_EQ(changed.code, 0) << changed.err;
    EXPECT_NE(changed.out.find("fetch: new data"), std::string::npos) << changed.out;
    std::string log = readFile(records);
    EXPECT_EQ(countLines(log, "\"ECLocalNotification\""), 1u) << log;
    EXPECT_EQ(countLines(log, "\"outcome\":\"presented\""), 1u) << log;
    EXPECT_NE(log.find("iPhone 11"), std::string::npos) << log;

    ProgramRun same = print({"--catalogue-root", copy, "--keys", "b f"});
    ASSERT_EQ(same.code, 0) << same.err;
    EXPECT_NE(same.out.find("fetch: no data"), std::string::npos) << same.out;
    EXPECT_EQ(countLines(readFile(records), "\"ECLocalNotification\""), 1u);
}

// A device starred while its builds cannot load has no count of its own yet: the first check
// only records it (the previous favourite's count is no news about this device); a real change
// afterwards is.
TEST_F(FirmwareBrowser, AFavouriteStarredWhileItsBuildsCannotLoadIsNoNewsUntilItsCountChanges) {
    std::string copy = folder_.root() + "/catalogue";
    fs::copy(kCatalogue, copy, fs::copy_options::recursive);
    const std::string records = folder_.system() + "/notifications.jsonl";
    // iPhone X starred with its count; airplane mode on; iPhone 11 (whose builds cannot load
    // now) starred; airplane mode off, and a fetch in the background.
    ProgramRun starred = print({"--catalogue-root", copy, "--keys",
                                repeat("Down", kIPhoneXRow) + "Enter * Esc a " +
                                    repeat("Down", kIPhone11Row - kIPhoneXRow) + "Enter * a b f"});
    ASSERT_EQ(starred.code, 0) << starred.err;
    EXPECT_NE(starred.out.find("fetch: no data"), std::string::npos) << starred.out;
    EXPECT_EQ(starred.out.find("banner:"), std::string::npos) << starred.out;
    EXPECT_EQ(countLines(readFile(records), "\"ECLocalNotification\""), 0u);

    ASSERT_NO_FATAL_FAILURE(flipOneSignedFlag(copy + "/api/ios/v3/device/iPhone12,1.json"));
    ProgramRun changed = print({"--catalogue-root", copy, "--keys", "b f"});
    ASSERT_EQ(changed.code, 0) << changed.err;
    EXPECT_NE(changed.out.find("fetch: new data"), std::string::npos) << changed.out;
    const std::string log = readFile(records);
    EXPECT_EQ(countLines(log, "\"ECLocalNotification\""), 1u) << log;
    EXPECT_NE(log.find("iPhone 11"), std::string::npos) << log;
}

// A favourite the app cannot save (the group's settings file is a folder): the star stays as
// stored and the status line says so, until a save succeeds.
TEST_F(FirmwareBrowser, AFavouriteThatCannotBeSavedIsSaidOnTheStatusLine) {
    const fs::path settings = fs::path(folder_.sandbox()) / "AppGroups/group.com.velkor.quorin/Library/Preferences" /
                              "group.com.velkor.quorin.plist";
    fs::create_directories(settings);
    ProgramRun refused = print({"--keys", "Enter *"});
    ASSERT_EQ(refused.code, 0) << refused.err;
    EXPECT_NE(refused.out.find("favourite not saved"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("[\u2606]"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find("\u2605"), std::string::npos) << refused.out;

    fs::remove(settings);
    ProgramRun saved = print({"--keys", "Enter *"});
    ASSERT_EQ(saved.code, 0) << saved.err;
    EXPECT_EQ(saved.out.find("favourite not saved"), std::string::npos) << saved.out;
    EXPECT_NE(saved.out.find("[\u2605]"), std::string::npos) << saved.out;
}

// A document's control characters are printed as text: a device name that would set the
// terminal's title and a C1 sequence that would clear its screen reach it as harmless characters.
TEST_F(FirmwareBrowser, ControlCharactersOfADocumentArePrintedAsText) {
    std::string copy = folder_.root() + "/catalogue";
    fs::copy(kCatalogue, copy, fs::copy_options::recursive);
    std::string v4 = copy + "/api/ios/v4/device/iPhone1,1.json";
    std::string text = readFile(v4);
    auto at = text.find("\"name\": \"iPhone 1\"");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 200);
    text.replace(at, 18, "\"name\": \"X\\u001b]0;title\\u0007\\u009b2J\\u007fY\"");
    std::ofstream(v4, std::ios::binary | std::ios::trunc) << text;

    ProgramRun r = print({"--catalogue-root", copy, "--keys", "Enter"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("X^[]0;title^G?2J^?Y"), std::string::npos) << r.out;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        const auto c = static_cast<unsigned char>(r.out[i]);
        EXPECT_TRUE(c >= 0x20 || c == '\n') << "control byte " << int(c) << " at " << i;
        if (c == 0xC2 && i + 1 < r.out.size()) {
            EXPECT_FALSE(static_cast<unsigned char>(r.out[i + 1]) <= 0x9f) << i;
        }
    }
}

TEST_F(FirmwareBrowser, FeedbackMailGoesToTheOutboxOrFailsWithoutAnAccount) {
    // Settings, the feedback row (the second), a few words typed, Send ("s" types there).
    ProgramRun sent = print({"--keys", "3 Down Enter H i Space s o BSpace o n Enter C-s"});
    ASSERT_EQ(sent.code, 0) << sent.err;
    std::vector<fs::path> outbox;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder_.system() + "/Outbox", ec)) outbox.push_back(e.path());
    ASSERT_EQ(outbox.size(), 1u) << sent.out;
    EXPECT_NE(sent.out.find("outbox: " + outbox[0].filename().string()), std::string::npos) << sent.out;
    ChildProcess python({"/usr/bin/python3", "-c",
                         "import sys, email\n"
                         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                         "print(m['To']); print(m['Subject'])\n"
                         "print(m.get_payload(decode=True).decode('utf-8').split('<br>')[0])\n",
                         outbox[0].string()});
    ASSERT_EQ(python.wait(), 0) << python.err;
    EXPECT_NE(python.out.find("@"), std::string::npos) << python.out;
    EXPECT_NE(python.out.find("Feedback"), std::string::npos) << python.out;
    EXPECT_NE(python.out.find("\nHi son\n"), std::string::npos) << python.out;

    ProgramRun refused = print({"--no-mail", "--keys", "3 Down Enter"});
    ASSERT_EQ(refused.code, 0) << refused.err;
    EXPECT_EQ(refused.out.find("Subject: Feedback"), std::string::npos) << refused.out;
}

// Every screen the app presents is left by the keys the key list gives: the store's product
// sheet (rating below 7.0 opens it; it names the product it was asked for), the alert of a
// device without mail, and the mail composer, which asks first once text was typed.
TEST_F(FirmwareBrowser, EveryPresentedScreenIsLeftByItsKeys) {
    ProgramRun sheet = print({"--os", "6.1.3", "--keys", "3 Enter"});
    ASSERT_EQ(sheet.code, 0) << sheet.err;
    EXPECT_NE(sheet.out.find("Store product\n"), std::string::npos) << sheet.out;
    EXPECT_NE(sheet.out.find(" id 0\n"), std::string::npos) << sheet.out;  // the app's store identifier
    EXPECT_NE(sheet.out.find("Done"), std::string::npos) << sheet.out;

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<const char*> shown, gone;
    };
    const Case cases[] = {
        {"the product sheet, Esc", {"--os", "6.1.3", "--keys", "3 Enter Escape"}, {"Rate this app"}, {"Store product"}},
        {"the product sheet, Backspace", {"--os", "6.1.3", "--keys", "3 Enter BSpace"}, {"Rate this app"},
         {"Store product"}},
        {"the product sheet, Enter on Done", {"--os", "6.1.3", "--keys", "3 Enter Enter"}, {"Rate this app"},
         {"Store product"}},
        {"the alert without mail, Esc", {"--no-mail", "--keys", "3 Down Enter Escape"}, {"Write to us"},
         {"Cannot send mail"}},
        {"the composer, Esc", {"--keys", "3 Down Enter Escape"}, {"Write to us"}, {"Subject: Feedback"}},
        {"the composer after typing, Esc", {"--keys", "3 Down Enter H i Escape"},
         {"Delete Draft", "Keep Editing"}, {}},
        {"the composer after typing, Esc twice", {"--keys", "3 Down Enter H i Escape Escape H"},
         {"Subject: Feedback", "HiH\u258F"}, {"Delete Draft"}},
        {"the composer after typing, Esc and Delete Draft", {"--keys", "3 Down Enter H i Escape 1"}, {"Write to us"},
         {"Subject: Feedback", "Delete Draft"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun r = print(c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        for (const char* text : c.shown) EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        for (const char* text : c.gone) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    std::error_code ec;
    EXPECT_FALSE(fs::exists(folder_.system() + "/Outbox", ec) && !fs::is_empty(folder_.system() + "/Outbox", ec));
}

TEST_F(FirmwareBrowser, LiveFlagsTalkToTheGivenServerOnlyWhenItsRootIsTrusted) {
    // The standalone server stands in for a live service.
    ChildProcess server({CATALOGUE_SERVER_PROGRAM});
    auto line = server.readLine(20);
    ASSERT_TRUE(line) << server.err;
    std::string url = line->substr(0, line->find(' ')), ca = line->substr(line->find("ca=") + 3);
    auto trusted = env();
    trusted.environment["APP_TRUSTED_ROOTS"] = ca;
    ProgramRun withRoot = print({"--catalogue-url", url, "--jailbreak-url", url, "--keys", "Enter"}, trusted);
    ASSERT_EQ(withRoot.code, 0) << withRoot.err;
    Value device = readJSON(kCatalogue + "/api/ios/v4/device/iPhone1,1.json");
    const Value& firstBuild = device.objectForKey(Value(std::string("firmwares"))).asArray().front();
    EXPECT_NE(withRoot.out.find(firstBuild.objectForKey(Value(std::string("buildid"))).stringValue()), std::string::npos) << withRoot.out;

    ProgramRun untrusted = print({"--catalogue-url", url, "--jailbreak-url", url, "--keys", "Enter"});
    ASSERT_EQ(untrusted.code, 0) << untrusted.err;
    EXPECT_EQ(untrusted.out.find(firstBuild.objectForKey(Value(std::string("buildid"))).stringValue()), std::string::npos) << untrusted.out;
    EXPECT_EQ(untrusted.out.find("-1009"), std::string::npos);

    ProgramRun plain = print({"--catalogue-url", "http://127.0.0.1:1", "--jailbreak-url", url});
    EXPECT_EQ(plain.code, 2);
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 0);
}

// A load that fails leaves the screen as the app draws it, and the status line says what failed
// and why until a load of that service succeeds.
TEST_F(FirmwareBrowser, TheStatusLineSaysWhyALoadFailed) {
    const ServerFiles files = serverFiles("server");
    LoopbackServer broken(files.certificate, files.key);
    broken.routes().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("{\"error\":\"broken\"}", "application/json");
    });
    broken.start();
    const auto trusted = trusting(files.roots);

    const FailingService cases[] = {
        {"refused", "https://127.0.0.1:1", env(), "catalogue: connection refused (-1004)"},
        {"server error", broken.url(""), trusted, "catalogue: HTTP 500"},
        {"untrusted", broken.url(""), env(), "catalogue: the server's certificate is not trusted (-1202)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun r = print({"--catalogue-url", c.url, "--jailbreak-url", c.url, "--keys", "Enter"}, c.options);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string status = statusLine(r.out);
        EXPECT_NE(status.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(countLines(r.out, c.said), 1u) << "only on the status line\n" << r.out;
    }

    // A failure of the jailbreak list is told apart from the catalogue's.
    ProgramRun jailbreaks = print({"--catalogue-url", broken.url(""), "--jailbreak-url", "https://127.0.0.1:1",
                                   "--present", "jailbreaks"},
                                  trusted);
    ASSERT_EQ(jailbreaks.code, 0) << jailbreaks.err;
    EXPECT_NE(jailbreaks.out.find("jailbreaks: connection refused (-1004)"), std::string::npos) << jailbreaks.out;

    // The bundled server answers: nothing to say.
    EXPECT_EQ(first_.find("catalogue:"), std::string::npos) << first_;
}

// A collector named with --collect-to that does not take the kits' uploads is named on the
// status line: the first failure of each kind, once however many uploads fail that way. With no
// collector named the kits' built-in hosts fail unseen.
TEST_F(FirmwareBrowser, TheStatusLineNamesACollectorThatFails) {
    const ServerFiles files = serverFiles("collector");
    std::atomic<int> answered{0};
    LoopbackServer broken(files.certificate, files.key);
    const auto failing = [&answered](const httplib::Request&, httplib::Response& res) {
        ++answered;
        res.status = 503;
        res.set_content("{\"error\":\"down\"}", "application/json");
    };
    broken.routes().Get(R"(/.*)", failing);
    broken.routes().Post(R"(/.*)", failing);
    broken.start();
    const auto trusted = trusting(files.roots);

    const FailingService cases[] = {
        {"refused", "https://127.0.0.1:1", env(), "collector: connection refused (-1004)"},
        {"untrusted", broken.url(""), env(), "collector: the server's certificate is not trusted (-1202)"},
        {"server error", broken.url(""), trusted, "collector: HTTP 503"},
        {"no such host", "https://collector.invalid", env(), "collector: server not found (-1003)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun r = print({"--collect-to", c.url, "--keys", "b b"}, c.options);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string status = statusLine(r.out);
        EXPECT_NE(status.find(c.said), std::string::npos) << r.out;
        EXPECT_EQ(countLines(r.out, "collector:"), 1u) << "only on the status line\n" << r.out;
        std::size_t named = 0;
        for (auto at = status.find("collector:"); at != std::string::npos; at = status.find("collector:", at + 1)) ++named;
        EXPECT_EQ(named, 1u) << "one kind, named once\n" << status;
    }
    EXPECT_GE(answered.load(), 2) << "several uploads failed, and were named once";

    // Without a collector nothing is said of the kits' hosts.
    EXPECT_EQ(first_.find("collector:"), std::string::npos) << first_;
}

// The favourites store's file replaced by something no settings file is (a link to an endless
// device, a FIFO no one writes, a file far too large): the app neither reads without end nor
// waits for ever. The star shows the stored truth, the status line says the favourite was not
// saved, the entry is left as it was, and a stop signal ends the app.
TEST_F(FirmwareBrowser, AFavouritesFileThatIsNoSettingsFileNeitherHangsNorStopsTheApp) {
    const std::string group = "group.com.velkor.quorin";
    const std::string store = folder_.sandbox() + "/AppGroups/" + group + "/Library/Preferences/" + group + ".plist";
    struct Case {
        std::string name;
        std::function<void()> make;
        fs::file_type kept;
    } cases[] = {
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", store); }, fs::file_type::symlink},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(store.c_str(), 0600), 0); }, fs::file_type::fifo},
        {"a 65 MiB file",
         [&] {
             std::ofstream(store, std::ios::binary).put('x');
             fs::resize_file(store, std::uintmax_t{65} << 20);
         },
         fs::file_type::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(fs::path(store).parent_path());
        fs::remove(store);
        c.make();

        ProgramRun starred = print({"--keys", "Enter *"});
        ASSERT_EQ(starred.code, 0) << starred.err;
        EXPECT_NE(starred.out.find("favourite not saved"), std::string::npos) << starred.out;
        EXPECT_EQ(starred.out.find("\u2605"), std::string::npos) << starred.out;
        EXPECT_EQ(fs::symlink_status(store).type(), c.kept);

        // The same entry, the app left running until a stop signal.
        auto o = env().environment;
        o["TERM"] = "xterm";
        PtyProcess p({FIRMWARE_BROWSER_PROGRAM}, o, 100, 40);
        ASSERT_TRUE(p.waitFor("iPhone 1")) << p.screen.text();
        p.type("\r");
        EXPECT_TRUE(p.waitFor("\u2606")) << p.screen.text();
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(20), 0) << p.screen.text();
    }
}

// A row the screen shows only in part shows what lies on each of its text rows together or not
// at all: a device's last build with its mark, a day of the timeline with its line.
TEST_F(FirmwareBrowser, ARowShownInPartShowsItsLabelsTogether) {
    const struct {
        std::string name, keys;
        // Whether a line of the printed screen (of those between the bars) is whole.
        std::function<bool(const std::string&)> whole;
    } cases[] = {
        {"the last build of a long list", repeat("Down", kIPhoneXRow) + "Enter",
         [](const std::string& line) {
             return line.find("  (") == std::string::npos || line.find("\u2705") != std::string::npos ||
                    line.find("\u274C") != std::string::npos;
         }},
        {"a day under the bar", "2 " + repeat("Down", 20),
         [](const std::string& line) {
             return line.size() < 16 || line.find("\u2502") != std::string::npos || line.find("\u2022") != std::string::npos;
         }},
        {"another day under the bar", "2 " + repeat("Down", 21),
         [](const std::string& line) {
             return line.size() < 16 || line.find("\u2502") != std::string::npos || line.find("\u2022") != std::string::npos;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun r = print({"--keys", c.keys});
        ASSERT_EQ(r.code, 0) << r.err;
        std::istringstream lines(r.out);
        std::string line;
        // The rows between the navigation bar (its title on row 3) and the tab bar (from row 33).
        for (int row = 0; std::getline(lines, line) && row < 33; ++row) {
            if (row > 3) {
                EXPECT_TRUE(c.whole(line)) << "row " << row << ": " << line << "\n" << r.out;
            }
        }
    }
}

// On every device's screen and tab the tab bar's rows show only the bar: from its hairline to
// its titles no text of the rows scrolled under it, and after the titles, on the screen's last
// rows (the last one reaching beyond a 667-point screen), nothing.
TEST_F(FirmwareBrowser, TheTabBarsTitlesAreTheLastTextOfEveryScreen) {
    const struct {
        const char* tab;
        const char* title;
    } tabs[] = {{"1", "[Devices]"}, {"2", "[Releases]"}, {"3", "[Settings]"}};
    for (const char* device : {"iPhone7,2", "iPad8,1", "iPhone12,3"})
        for (const auto& tab : tabs) {
            SCOPED_TRACE(std::string(device) + ", tab " + tab.tab);
            ProgramRun r = print({"--device", device, "--keys", tab.tab});
            ASSERT_EQ(r.code, 0) << r.err;
            std::vector<std::string> lines;
            std::istringstream in(r.out);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            ASSERT_FALSE(lines.empty());
            lines.pop_back();  // the status line
            std::size_t titles = lines.size();
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (lines[i].find(tab.title) != std::string::npos) titles = i;
            ASSERT_LT(titles, lines.size()) << r.out;
            std::size_t hairline = titles;
            while (hairline > 0 && lines[hairline].rfind("---", 0) != 0) --hairline;
            ASSERT_LT(titles - hairline, 3u) << r.out;
            // The tabs' icons, drawn one a tab on one row above the titles.
            std::vector<std::size_t> icons;
            for (std::size_t i = hairline; i < titles; ++i) {
                EXPECT_TRUE(std::none_of(lines[i].begin(), lines[i].end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
                    << "row " << i << ": " << lines[i] << "\n" << r.out;
                icons.push_back(std::count_if(lines[i].begin(), lines[i].end(),
                                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0xC0; }));
            }
            EXPECT_EQ(std::count(icons.begin(), icons.end(), std::size(tabs)), 1) << r.out;
            EXPECT_EQ(std::accumulate(icons.begin(), icons.end(), std::size_t{0}), std::size(tabs)) << r.out;
            for (std::size_t i = titles + 1; i < lines.size(); ++i)
                EXPECT_EQ(lines[i].find_first_not_of(' '), std::string::npos) << "row " << i << "\n" << r.out;
        }
}

namespace {

// The dates of the timeline's days on a screen, above its tab bar.
std::set<std::string> daysIn(const std::string& screen) {
    std::set<std::string> days;
    const std::string text = textAboveTabBar(screen, "[Releases]");
    for (std::size_t at = text.find("20"); at != std::string::npos; at = text.find("20", at + 1))
        if (at + 10 <= text.size() && text[at + 4] == '-' && text[at + 7] == '-') days.insert(text.substr(at, 10));
    return days;
}

}  // namespace

// In a 60 × 15 pane (wide enough for the days' dates) a page of the timeline is the days the pane
// shows, less one: paging down shows every day on the way.
TEST_F(FirmwareBrowser, PagingTheTimelineInASmallPaneShowsEveryDay) {
    std::vector<std::string> days;
    const Value list = readJSON(kCatalogue + "/api/ios/v4/releases.json");
    for (const auto& item : list.asArray())
        days.push_back(item.objectForKey(Value(std::string("date"))).stringValue());
    auto o = env().environment;
    o["TERM"] = "xterm";
    PtyProcess p({FIRMWARE_BROWSER_PROGRAM}, o, 60, 15);
    ASSERT_TRUE(p.waitFor("iPhone 1")) << p.screen.text();
    p.type("2");
    ASSERT_TRUE(p.waitFor(days.front())) << p.screen.text();
    const auto cursorDay = [](const TerminalModel& screen) {
        const auto shown = daysIn(screen.reversedText());
        return shown.empty() ? std::string() : *shown.begin();
    };
    ASSERT_TRUE(p.waitUntil([&](const TerminalModel& s) { return cursorDay(s) == days.front(); })) << p.screen.text();
    std::set<std::string> seen = daysIn(p.screen.text());
    for (int page = 0; page < 3; ++page) {
        const std::string from = cursorDay(p.screen);
        p.type("\x1b[6~");
        ASSERT_TRUE(p.waitUntil([&](const TerminalModel& s) {
            const std::string at = cursorDay(s);
            return !at.empty() && at != from;
        })) << p.screen.text();
        const auto shown = daysIn(p.screen.text());
        seen.insert(shown.begin(), shown.end());
    }
    std::size_t farthest = 0;
    for (std::size_t i = 0; i < days.size(); ++i)
        if (seen.count(days[i])) farthest = i;
    EXPECT_GE(farthest, 3u);
    for (std::size_t i = 0; i <= farthest; ++i) EXPECT_TRUE(seen.count(days[i])) << "never shown: " << days[i];
    p.type("q");
    EXPECT_EQ(p.wait(), 0) << endOfRun(p);
}

// After the pane grew, the rows a small pane had scrolled away above come back down, instead of
// the blank rows below them showing while they stay hidden.
TEST_F(FirmwareBrowser, APaneThatGrewShowsTheRowsItHadScrolledAway) {
    auto o = env().environment;
    o["TERM"] = "xterm";
    PtyProcess p({FIRMWARE_BROWSER_PROGRAM}, o, 40, 10);
    ASSERT_TRUE(p.waitFor("iPhone 1")) << p.screen.text();
    p.type("3");
    ASSERT_TRUE(p.waitFor("Rate")) << p.screen.text();
    p.type("jj");
    ASSERT_TRUE(p.waitUntil([](const TerminalModel& s) { return s.showsReversed("Version"); })) << p.screen.text();
    ASSERT_FALSE(p.screen.shows("Rate")) << "the small pane scrolled\n" << p.screen.text();
    p.resize(80, 24);
    // (The drawing may reach the terminal in pieces: both rows are waited for.)
    EXPECT_TRUE(p.waitUntil([](const TerminalModel& s) { return s.shows("Rate") && s.shows("Version"); }))
        << p.screen.text();
    p.type("q");
    EXPECT_EQ(p.wait(), 0) << endOfRun(p);
}

// The C++ exception monitor sees the throws of the shared C++ runtime (std::vector::at,
// std::stoi) only while the program exports the __cxa_throw it carries and loads the runtime
// as a shared library, whose calls then bind to the program's definition. A static runtime
// or a program that stops exporting its symbols would throw past the monitor. (The program's
// dynamic symbols are read here, in place: a tool that lists them all took half a minute on a
// loaded machine.)
TEST(FirmwareBrowserProgram, ExportsTheMonitorsThrowAheadOfTheSharedRuntime) {
    kernel::ElfFile program;
    ASSERT_TRUE(program.open(FIRMWARE_BROWSER_PROGRAM));
    const kernel::ElfFile::SymbolTable& dynamic = program.dynamicSymbols();
    ASSERT_GT(dynamic.count, 0u) << "firmware-browser has no dynamic symbols";
    const auto named = [&](std::string_view name) -> const ElfW(Sym)* {
        for (std::size_t i = 0; i < dynamic.count; ++i) {
            const ElfW(Sym)& symbol = dynamic.symbols[i];
            if (symbol.st_name < dynamic.stringSize && dynamic.strings + symbol.st_name == name) return &symbol;
        }
        return nullptr;
    };
    const ElfW(Sym)* thrower = named("__cxa_throw");
    ASSERT_NE(thrower, nullptr) << "firmware-browser does not export __cxa_throw";
    EXPECT_NE(thrower->st_shndx, SHN_UNDEF) << "firmware-browser does not define __cxa_throw";
    EXPECT_NE(ELF64_ST_BIND(thrower->st_info), STB_LOCAL);
    EXPECT_EQ(ELF64_ST_VISIBILITY(thrower->st_other), STV_DEFAULT);
    // The runtime's throwing helpers behind std::vector::at and std::stoi are the shared
    // runtime's, called from the program: undefined in it.
    for (const char* helper : {"_ZSt24__throw_out_of_range_fmtPKcz", "_ZSt24__throw_invalid_argumentPKc"}) {
        SCOPED_TRACE(helper);
        const ElfW(Sym)* symbol = named(helper);
        ASSERT_NE(symbol, nullptr) << "firmware-browser does not call the runtime's helper";
        EXPECT_EQ(symbol->st_shndx, SHN_UNDEF) << "firmware-browser carries the C++ runtime's helper itself";
    }
}
