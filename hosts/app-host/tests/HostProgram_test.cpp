// The host program driving a small app of its own (testprogram/): the
// non-interactive mode and its keys, the console, the terminate sequence,
// the interactive mode on a pseudo terminal, and the refusals.

#include "HostTestSupport.h"
#include "../../../platform/foundation/tests/LongPathSupport.h"
#include "../../../platform/foundation/tests/PrivateMounts.h"
#include <app_host/HostOptions.h>
#include <platform_foundation/SandboxLimits.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <set>
#include <functional>
#include <iterator>
#include <map>

#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>

using namespace hosttest;

namespace {

class HostProgram : public ::testing::Test {
protected:
    ChildProcess::Options env() const {
        ChildProcess::Options o;
        o.environment = {{"APP_BUNDLE_PATH", bundle_}, {"APP_DEVICE_ROOT", folder_.root() + "/device"},
                         {"APP_SANDBOX_ROOT", folder_.sandbox()}};
        o.unset = {"APP_CATALOGUE_BASE_URL", "APP_JAILBREAK_BASE_URL", "APP_NETWORK", "APP_TRUSTED_ROOTS"};
        return o;
    }
    ProgramRun print(std::vector<std::string> args) {
        args.push_back("--print-screen");
        return runProgram(HOST_TEST_PROGRAM, args, env());
    }

    HostFolder folder_;
    std::string bundle_ = folder_.makeBundle();
};

}  // namespace

TEST_F(HostProgram, PrintsTheSettledScreenWithItsStatusLine) {
    ProgramRun r = print({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Row 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[List]"), std::string::npos);
    EXPECT_NE(r.out.find("active · airplane off"), std::string::npos);
    // The app's own output went to the console log, not to the screen.
    EXPECT_EQ(r.out.find("test delegate"), std::string::npos);
    std::string console = readFile(folder_.system() + "/console.log");
    EXPECT_NE(console.find("test delegate launched"), std::string::npos);
    EXPECT_NE(console.find("test delegate will terminate"), std::string::npos) << "the terminate sequence ran";
}

TEST_F(HostProgram, KeysActOnTheSettledScreenInOrder) {
    struct Case {
        std::string keys;
        std::vector<std::string> shows, hides;
    } cases[] = {
        {"Down Down Enter", {"Opened Row 3", "star off"}, {"Row 4"}},
        {"j j k Enter", {"Opened Row 2"}, {}},
        {"Enter *", {"Opened Row 1", "star on"}, {"star off"}},
        {"Enter * * BSpace", {"Row 1\n", "Row 2\n"}, {"Opened"}},
        {"Enter Escape", {"Row 2\n"}, {"Opened"}},
        {"End Enter", {"Opened Row 60"}, {}},
        {"PageDown PageDown Enter", {"Opened Row"}, {"Opened Row 1\n"}},
        {"2", {"[About]", "no answer", "Ask"}, {"[List]"}},
        {"Tab Tab", {"[Third]"}, {}},
        {"2 Enter", {"Question", "Go on?", "Maybe"}, {"answered"}},
        {"2 Enter Enter", {"answered Yes"}, {"Question"}},
        {"2 Enter 2", {"answered Maybe"}, {"Question"}},
        {"2 Enter Escape", {"answered No"}, {"Question"}},
        {"a", {"airplane on"}, {}},
        {"b", {"background · airplane off"}, {}},
        {"b b", {"active · airplane off"}, {}},
        {"d m", {"active"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        ProgramRun r = print({"--keys", c.keys});
        ASSERT_EQ(r.code, 0) << r.err;
        for (const auto& s : c.shows) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
        for (const auto& s : c.hides) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    }
}

TEST_F(HostProgram, PresentPushesTheNamedScreenOnTheFirstTab) {
    ProgramRun r = print({"--present", "jailbreaks"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("Presented by the host"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[List]"), std::string::npos);
}

TEST_F(HostProgram, ABackgroundFetchShowsItsOutcomeAndTheBannerOfItsNotification) {
    ProgramRun r = print({"--keys", "b f"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The notification comes a second after the fetch; the host waits for it.
    EXPECT_NE(r.out.find("background · airplane off · fetch: new data · banner: Something changed"), std::string::npos)
        << r.out;
    std::string records = readFile(folder_.system() + "/notifications.jsonl");
    EXPECT_EQ(countLines(records, "\"HostTestNotification\""), 1u) << records;
    EXPECT_EQ(records.find("not shown"), std::string::npos) << records;
}

TEST_F(HostProgram, DeviceSettingsReachThePlatform) {
    ProgramRun denied = print({"--background-refresh", "denied", "--keys", "f"});
    ASSERT_EQ(denied.code, 0) << denied.err;
    EXPECT_EQ(denied.out.find("fetch:"), std::string::npos) << "the delegate is not asked\n" << denied.out;
    ProgramRun offline = print({"--offline"});
    ASSERT_EQ(offline.code, 0);
    EXPECT_NE(offline.out.find("airplane on"), std::string::npos);
    ProgramRun noNotifications = print({"--notifications", "deny", "--keys", "f"});
    ASSERT_EQ(noNotifications.code, 0);
    EXPECT_EQ(noNotifications.out.find("banner:"), std::string::npos);
    EXPECT_NE(readFile(folder_.system() + "/notifications.jsonl").find("not shown"), std::string::npos);
}

// A bad command line (an unknown flag, a value left out, a value the host cannot take, from a
// flag or the environment) gives two lines on standard error, the error and the way to the
// usage, and nothing on standard output: on a small terminal the error stays in view. The
// usage itself comes with --help, on standard output.
TEST_F(HostProgram, UsageErrorsExitTwoAndHelpZero) {
    const auto expectTwoLines = [](const ProgramRun& r) {
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(countLines(r.err, ""), 2u) << r.err;
        EXPECT_EQ(r.err.rfind("firmware-browser: ", 0), 0u) << r.err;
        const std::string pointer = "\nfirmware-browser --help lists the options\n";
        EXPECT_TRUE(r.err.size() > pointer.size() && r.err.ends_with(pointer)) << r.err;
    };
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{"--bogus"}, 2, "unknown argument: --bogus"},
        {{"--sandbox"}, 2, "--sandbox needs a value"},
        // A flag is not taken as the value of the one before it.
        {{"--sandbox", "--print-screen"}, 2, "--sandbox needs a value, not the flag --print-screen"},
        {{"--device", "--print-screen"}, 2, "--device needs a value, not the flag --print-screen"},
        {{"--keys", "--offline"}, 2, "--keys needs a value, not the flag --offline"},
        // A model the device table does not know would run as an unknown device.
        {{"--device", "Pixel7"}, 2, "--device takes a model the device table knows, such as iPhone12,3, not Pixel7"},
        {{"--device", "iPhone99,1"}, 2, "not iPhone99,1"},
        {{"--device", "iPhone12"}, 2, "not iPhone12"},
        {{"--appearance", "purple"}, 2, "--appearance takes light|dark"},
        {{"--keys", "Down Sideways"}, 2, "unknown key name in --keys: Sideways"},
        {{"--catalogue-url", "http://127.0.0.1:1"}, 2, "not an https URL"},
        {{"--jailbreak-url", "https://"}, 2, "https://"},
        {{"--catalogue-url", "not a url at all"}, 2, "not"},
        {{"--present", "settings"}, 2, "--present takes jailbreaks"},
        {{"--os", "nine"}, 2, "--os takes a system version such as 9.3.5, not nine"},
        {{"--os", "9.3,5"}, 2, "not 9.3,5"},
        {{"--catalogue-url", "https://127.0.0.1:1/?x=1"}, 2, "takes no query"},
        {{"--jailbreak-url", "https://127.0.0.1:1#top"}, 2, "takes no fragment"},
        {{"--sandbox="}, 2, "--sandbox needs a value"},
        {{"--appearance=purple"}, 2, "--appearance takes light|dark, not purple"},
        {{"--no-mail=yes"}, 2, "--no-mail takes no value"},
        {{"--bogus=1", "--print-screen"}, 2, "unknown argument: --bogus=1"},
        {{"--catalogue-root", "/nowhere", "--catalogue-url", "https://127.0.0.1:1"}, 2, "does not go with service URLs"},
        {{"--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        ProgramRun r = runProgram(HOST_TEST_PROGRAM, c.args, env());
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.code == 2) {
            expectTwoLines(r);
            EXPECT_EQ(r.err.find("usage:"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.out.rfind("usage:", 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        }
    }
    // The environment's URL is checked like the flag's.
    auto o = env();
    o.environment["APP_CATALOGUE_BASE_URL"] = "ftp://example.invalid";
    ProgramRun fromEnvironment = runProgram(HOST_TEST_PROGRAM, {"--print-screen"}, o);
    expectTwoLines(fromEnvironment);
    // A screen the platform cannot take (one past any grid of text) is refused, not replaced by
    // the default without a word.
    for (const char* screen : {"99999999999x99999999999@3", "375x812", "375x812@1000"}) {
        SCOPED_TRACE(screen);
        auto withScreen = env();
        withScreen.environment["APP_SCREEN"] = screen;
        ProgramRun r = runProgram(HOST_TEST_PROGRAM, {"--print-screen"}, withScreen);
        expectTwoLines(r);
        EXPECT_NE(r.err.find(std::string("APP_SCREEN takes <width>x<height>@<scale> (sides up to 10000 points, "
                                         "scale up to 10), not ") + screen),
                  std::string::npos)
            << r.err;
    }
    auto small = env();
    small.environment["APP_SCREEN"] = "320x568@2";
    EXPECT_EQ(runProgram(HOST_TEST_PROGRAM, {"--print-screen"}, small).code, 0);
}

TEST_F(HostProgram, RefusalsExitOneWithOneLine) {
    std::string file = folder_.root() + "/a-file";
    std::ofstream(file) << "x";
    std::string empty = folder_.root() + "/empty-bundle";
    fs::create_directories(empty);
    std::string broken = folder_.root() + "/broken-catalogue";
    fs::create_directories(broken);
    std::ofstream(broken + "/jailbreaks.json") << "{";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string says;
    } cases[] = {
        {"sandbox under a file", {"--sandbox", file + "/sandbox"}, {}, "sandbox not writable"},
        {"no bundle", {}, {{"APP_BUNDLE_PATH", empty}}, "app bundle not found"},
        {"broken catalogue", {"--catalogue-root", broken}, {}, broken + "/jailbreaks.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = env();
        for (const auto& [k, v] : c.env) o.environment[k] = v;
        auto args = c.args;
        args.push_back("--print-screen");
        ProgramRun r = runProgram(HOST_TEST_PROGRAM, args, o);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(countLines(r.err, ""), 1u) << r.err;
    }
}

// The host run as another user than the test's: tests run as the root, which passes every
// permission check, so what an ordinary user meets in a sandbox that a run as the root left
// shows only in a program that runs as one. The test's folder is handed to that user, whose
// first run makes the sandbox.
class HostProgramAsAnotherUser : public HostProgram {
protected:
    static constexpr uid_t kUser = 65534;
    static constexpr const char* kSetpriv = "/usr/bin/setpriv";

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only the root can run the program as another user";
        if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is missing";
        handTo(folder_.root(), kUser);
        const ProgramRun first = printAsUser();
        if (first.code == 126 || first.code == 127)
            GTEST_SKIP() << "the test program cannot be run as another user here: " << first.err;
        ASSERT_EQ(first.code, 0) << first.err;
    }
    ProgramRun printAsUser() {
        auto o = env();
        o.environment["HOME"] = folder_.root();
        const std::string id = std::to_string(kUser);
        return runProgram(kSetpriv, {"--reuid=" + id, "--regid=" + id, "--clear-groups", HOST_TEST_PROGRAM, "--print-screen"},
                          o);
    }
    // The folder and everything in it given to `user` (links themselves, never what they point at).
    static void handTo(const std::string& folder, uid_t user) {
        ASSERT_EQ(::lchown(folder.c_str(), user, user), 0);
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
    }
    // Every item below the folder with its owner, mode and size: what a run must leave as it was.
    static std::map<std::string, std::string> treeOf(const std::string& folder) {
        std::map<std::string, std::string> tree;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            struct stat st {};
            if (::lstat(entry.path().c_str(), &st) != 0) continue;
            tree[entry.path().string()] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " +
                                          std::to_string(S_ISREG(st.st_mode) ? st.st_size : 0);
        }
        return tree;
    }
};

// A folder of the kits that a run as the root left and this user cannot write: a crash report
// put there would be lost with no word, one there never removed and sent again at every launch.
// The start is refused in one line naming the folder and why, before anything is made or
// removed, as for a root that is not writable.
TEST_F(HostProgramAsAnotherUser, AFolderTheUserCannotWriteRefusesTheStartNamingIt) {
    for (const char* below : {"System", "Home/Library", "Home/Library/Caches/ZUDMobi/FirmwareBrowser/Reports"}) {
        SCOPED_TRACE(below);
        const std::string folder = folder_.sandbox() + "/" + below;
        fs::create_directories(folder);
        handTo(folder_.sandbox(), kUser);
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const auto before = treeOf(folder_.sandbox());

        const ProgramRun r = printAsUser();
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("sandbox not writable: " + folder + ": " + std::strerror(EACCES)), std::string::npos)
            << r.err;
        EXPECT_EQ(countLines(r.err, ""), 1u) << r.err;
        EXPECT_EQ(treeOf(folder_.sandbox()), before);
        ASSERT_EQ(::chown(folder.c_str(), kUser, kUser), 0);
    }
    EXPECT_EQ(printAsUser().code, 0) << "the folders the user's again";
}

// Files a run as the root left in the user's folders, which this user may not write (nor, for
// the lock, read): the console log and the sandbox's lock file. Each gives way to a fresh file
// of the user's (said on the terminal), and the app starts.
TEST_F(HostProgramAsAnotherUser, AFileTheUserCannotWriteGivesWayToAFreshOne) {
    const std::string console = folder_.system() + "/console.log", lock = folder_.sandbox() + "/.sandbox.lock";
    for (const auto& [file, mode] : {std::pair{console, 0644}, std::pair{lock, 0600}}) {
        SCOPED_TRACE(file);
        std::ofstream(file, std::ios::trunc) << "the root's\n";
        ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);

        const ProgramRun r = printAsUser();
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(file + " cannot be written by this user"), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_EQ(readFile(file).find("the root's"), std::string::npos);
    }
    EXPECT_NE(readFile(console).find("test delegate launched"), std::string::npos);
}

// A root is judged by its real form, resolved as the system resolves a path, however it is
// spelt: a short root reached through links to a folder past what one path takes, and one
// through a missing folder, ".." and a link, are refused as the lengths they really are; one
// long only in its text (missing folders and "..") is taken; one with no real form (a loop of
// links) is refused. A refusal is one line, and nothing is made for the root (not the missing
// folder before a "..").
TEST_F(HostProgram, ARootIsJudgedByItsRealForm) {
    const std::string top = fs::canonical(folder_.root()).string();
    const longpath::FolderBehindLinks far(top, 5003);
    ASSERT_TRUE(far.made());
    const std::string linkedTo = longpath::folderOfLength(top + "/linked-to", 300);
    fs::create_directory_symlink(linkedTo, top + "/bL");
    const std::string name(500 - linkedTo.size() - 1, 'n');
    const std::string shortInItsRealForm = longpath::pathOfLength(top + "/roots", 440);
    const std::string spelt = top + "/" + std::string(242, 'm') + "/.." + shortInItsRealForm.substr(top.size());
    ASSERT_EQ(spelt.size(), 686u);
    fs::create_symlink("loop", top + "/loop");
    auto tooLong = [](const std::string& real) {
        return "firmware-browser: sandbox root too long: " + std::to_string(real.size()) +
               " bytes, and a root may be at most " + std::to_string(SandboxLimits::kMaxRootLength) + ": " + real +
               "\n";
    };
    const struct {
        const char* name;
        std::string given, says;  // nothing said: taken
    } cases[] = {
        {"through links, past what one path takes", far.shortWay(), tooLong(far.real())},
        {"through a missing folder, up and a link", top + "/nx/../bL/" + name, tooLong(linkedTo + "/" + name)},
        {"long only in its text", spelt, ""},
        {"a loop of links", top + "/made/../loop/sandbox",
         "firmware-browser: sandbox not writable: " + top + "/made/../loop/sandbox: Too many levels of symbolic links\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = env();
        o.environment["APP_SANDBOX_ROOT"] = c.given;
        const ProgramRun r = runProgram(HOST_TEST_PROGRAM, {"--print-screen"}, o);
        if (c.says.empty()) {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(fs::is_directory(shortInItsRealForm + "/Home/Documents"));
        } else {
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.err, c.says);
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(far.empty()) << "nothing made in a refused root";
        EXPECT_FALSE(fs::exists(linkedTo + "/" + name));
        for (const std::string& missing : {std::string("nx"), std::string("made"), std::string(242, 'm')})
            EXPECT_FALSE(fs::exists(top + "/" + missing)) << missing;
    }
}

// An outside folder of 40 files bound three levels down in a stray folder at the lock file's
// place (in a mount namespace of the test's own): the start is refused in one line naming
// the mount, and nothing is removed, neither the outside files nor the stray folder.
TEST_F(HostProgram, AStrayFolderHoldingAnotherFileSystemAtTheLockRefusesTheStartInOneLine) {
    const std::string theirs = folder_.root() + "/theirs";
    constexpr int kFiles = 40;
    fs::create_directories(theirs);
    for (int i = 0; i < kFiles; ++i) std::ofstream(theirs + "/file" + std::to_string(i)) << "theirs";
    fs::create_directories(folder_.sandbox());
    const std::string lock = fs::canonical(folder_.sandbox()).string() + "/.sandbox.lock";
    fs::create_directories(lock + "/a/b/c");
    std::ofstream(lock + "/a/b/before") << "x";
    // The program runs from the child that has `theirs` bound in the stray folder; what it
    // said is kept in a file for the checks here.
    const std::string said = folder_.root() + "/said";
    const auto outcome = privatemount::inChild([&] {
        if (!privatemount::bind(theirs, lock + "/a/b/c")) {
            std::fprintf(stderr, "cannot bind %s: %s\n", theirs.c_str(), std::strerror(errno));
            return false;
        }
        const ProgramRun r = runProgram(HOST_TEST_PROGRAM, {"--print-screen"}, env());
        std::ofstream(said) << r.err;
        if (r.code != 1) std::fprintf(stderr, "the program ended with %d\n", r.code.value_or(-1));
        return r.code == 1;
    });
    if (!outcome.ran) GTEST_SKIP() << "no mount namespace of the test's own: " << outcome.why;
    EXPECT_TRUE(outcome.passed);
    EXPECT_EQ(readFile(said), "firmware-browser: cannot lock the sandbox: " + lock +
                                  " is a folder, not the app's own file, and is not removed: another file system is "
                                  "mounted at " + lock + "/a/b/c\n");
    std::size_t kept = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(theirs)) ++kept;
    EXPECT_EQ(kept, std::size_t(kFiles));
    EXPECT_TRUE(fs::exists(lock + "/a/b/before")) << "nothing of the stray folder is removed";
}

// Something planted in the console log's place (a link to a file elsewhere, a dangling link,
// a FIFO) is not written to and does not hold the start: the app runs, the host names the file
// on its terminal and on the status line, and nothing elsewhere is written or made.
TEST_F(HostProgram, AConsoleLogThatIsNoFileOfTheSandboxIsNamedAndNotUsed) {
    const std::string console = folder_.system() + "/console.log", elsewhere = folder_.root() + "/elsewhere";
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* why;
    } cases[] = {
        {"a link to a file elsewhere", [&] { fs::create_symlink(elsewhere, console); }, "symbolic link"},
        {"a dangling link", [&] { fs::create_symlink(folder_.root() + "/made", console); }, "symbolic link"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(console.c_str(), 0600), 0); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(folder_.system());
        fs::remove(console);
        std::ofstream(elsewhere) << "kept elsewhere";
        c.plant();
        ProgramRun r = print({});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("cannot use " + console + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("console not kept"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("test delegate"), std::string::npos) << "the console goes nowhere, not to the screen";
        EXPECT_EQ(readFile(elsewhere), "kept elsewhere");
        EXPECT_FALSE(fs::exists(folder_.root() + "/made"));
    }
}

// A console log that reached its rotation size is kept as the previous one when the host
// starts (replacing an older one), and a new one begins: two files, neither growing for ever.
TEST_F(HostProgram, TheConsoleLogRotatesAtItsSizeKeepingOnePrevious) {
    const std::string console = folder_.system() + "/console.log", previous = console + ".1";
    fs::create_directories(folder_.system());
    const std::string full(1 << 20, 'x');
    std::ofstream(console) << full;
    std::ofstream(previous) << "older";
    ASSERT_EQ(print({}).code, 0);
    EXPECT_EQ(fs::file_size(previous), full.size()) << "the full log is the previous one now";
    const std::string fresh = readFile(console);
    EXPECT_NE(fresh.find("test delegate launched"), std::string::npos);
    EXPECT_LT(fresh.size(), full.size());
    // Below the size, a start appends.
    ASSERT_EQ(print({}).code, 0);
    EXPECT_EQ(readFile(console).find(fresh), 0u);
    EXPECT_GT(readFile(console).size(), fresh.size());
    EXPECT_EQ(fs::file_size(previous), full.size());
}

// An app that ends on an uncaught exception (its storyboard names a class it does not have)
// says so on the host's own stderr, not only in the console log the process's stderr goes to.
TEST_F(HostProgram, AnUncaughtExceptionIsToldOnTheTerminal) {
    std::string bundle = folder_.root() + "/storyboard-bundle";
    fs::create_directories(bundle);
    std::ofstream(bundle + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>test.host</string>"
           "<key>UIMainStoryboardFile</key><string>Main</string></dict></plist>\n";
    std::ofstream(bundle + "/Main.storyboard.json")
        << R"({"scenes":[{"identifier":"first","controller":{"class":"NoSuchController"}}],"initial":"first"})";
    auto o = env();
    o.environment["APP_BUNDLE_PATH"] = bundle;
    ProgramRun r = runProgram(HOST_TEST_PROGRAM, {"--print-screen"}, o);
    EXPECT_EQ(r.code, 128 + SIGABRT);
    EXPECT_NE(r.err.find("the app ended on an uncaught exception"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("NoSuchController"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("console.log"), std::string::npos) << r.err;
}

TEST_F(HostProgram, InteractiveModeDrawsTakesKeysAndRestoresTheTerminal) {
    auto o = env().environment;
    o["TERM"] = "xterm";
    PtyProcess p({HOST_TEST_PROGRAM}, o, 100, 40);
    ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
    EXPECT_TRUE(p.waitFor("active · airplane off")) << p.screen.text();
    p.type("jj\r");
    EXPECT_TRUE(p.waitFor("Opened Row 3")) << p.screen.text();
    EXPECT_TRUE(p.waitFor("star off")) << p.screen.text();
    p.type("*");
    EXPECT_TRUE(p.waitFor("star on")) << p.screen.text();
    p.type("?");
    EXPECT_TRUE(p.waitFor("this list")) << p.screen.text();
    p.type("x");  // closes the list
    EXPECT_TRUE(p.waitForGone("this list")) << p.screen.text();
    EXPECT_TRUE(p.screen.shows("star on")) << p.screen.text();
    // Typed at once: the star ends the push the Enter started, then stars the pushed screen.
    p.type("\x7f");
    EXPECT_TRUE(p.waitForGone("Opened Row 3")) << p.screen.text();
    p.type("j\r*");
    EXPECT_TRUE(p.waitFor("Opened Row 4")) << p.screen.text();
    EXPECT_TRUE(p.waitFor("star on")) << p.screen.text();
    p.type("q");
    EXPECT_EQ(p.wait(), 0);
    EXPECT_NE(p.output.find("\x1b[?1049l"), std::string::npos) << "the alternate screen was left";
    EXPECT_FALSE(p.screen.shows("Row")) << "the shell's screen is back\n" << p.screen.text();
    EXPECT_NE(readFile(folder_.system() + "/console.log").find("test delegate will terminate"), std::string::npos);
}

// One process a sandbox: a second one, started while the first runs, says so in one line and
// exits 1 before its app starts (nothing of it reaches the console log); the lock goes with its
// holder, killed or not.
TEST_F(HostProgram, ASecondProcessOnASandboxInUseExitsOne) {
    auto o = env().environment;
    o["TERM"] = "xterm";
    const auto launches = [this] {
        return countLines(readFile(folder_.system() + "/console.log"), "test delegate launched");
    };
    {
        PtyProcess first({HOST_TEST_PROGRAM}, o, 100, 40);
        ASSERT_TRUE(first.waitFor("Row 1")) << first.screen.text();
        ProgramRun second = print({});
        EXPECT_EQ(second.code, 1);
        EXPECT_EQ(second.err, "firmware-browser: another firmware-browser is using " + folder_.sandbox() + "\n");
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(launches(), 1u);
        first.type("q");
        EXPECT_EQ(first.wait(), 0);
    }
    EXPECT_EQ(print({}).code, 0) << "free again after the first quit";
    {
        PtyProcess killed({HOST_TEST_PROGRAM}, o, 100, 40);
        ASSERT_TRUE(killed.waitFor("Row 1")) << killed.screen.text();
        killed.signal(SIGKILL);
        EXPECT_TRUE(killed.wait().has_value());
    }
    ProgramRun afterKill = print({});
    EXPECT_EQ(afterKill.code, 0) << afterKill.err;
    EXPECT_EQ(launches(), 4u);
}

// The lock holds while its holder runs, also when its file is removed meanwhile: a second
// process started then still exits 1, and the sandbox is free once the first quits.
TEST_F(HostProgram, ASandboxStaysInUseWhenItsLockFileIsRemoved) {
    auto o = env().environment;
    o["TERM"] = "xterm";
    {
        PtyProcess first({HOST_TEST_PROGRAM}, o, 100, 40);
        ASSERT_TRUE(first.waitFor("Row 1")) << first.screen.text();
        ASSERT_TRUE(fs::remove(folder_.sandbox() + "/" + ".sandbox.lock"));
        ProgramRun second = print({});
        EXPECT_EQ(second.code, 1);
        EXPECT_EQ(second.err, "firmware-browser: another firmware-browser is using " + folder_.sandbox() + "\n");
        first.type("q");
        EXPECT_EQ(first.wait(), 0);
    }
    EXPECT_EQ(print({}).code, 0) << "free again after the first quit";
}

// What stands where the host keeps its lock file or its previous console log (a link, a FIFO,
// a socket, a folder) gives way: it is removed by name and said on the host's stderr, and the
// host starts, takes its lock and rotates its console on files of its own. A console log that
// shares its file with a name elsewhere (a hard link) is not added to: a fresh one replaces it.
TEST_F(HostProgram, WhatStandsInPlaceOfTheLockOrTheConsoleLogGivesWay) {
    const std::string lock = folder_.sandbox() + "/.sandbox.lock", console = folder_.system() + "/console.log",
                      previous = console + ".1", elsewhere = folder_.root() + "/elsewhere";
    const std::string full(1 << 20, 'x');
    const struct {
        const char* name;
        std::function<void()> plant;
        std::string said;
    } cases[] = {
        {"a link at the lock", [&] { fs::create_symlink(elsewhere, lock); }, lock + " is a symbolic link"},
        {"a FIFO at the lock", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, lock + " is a FIFO"},
        {"a socket at the lock", [&] { ASSERT_EQ(::mknod(lock.c_str(), S_IFSOCK | 0600, 0), 0); },
         lock + " is a socket"},
        {"a folder at the lock",
         [&] {
             fs::create_directory(lock);
             std::ofstream(lock + "/inside") << "x";
         },
         lock + " is a folder"},
        {"a folder at the previous console log",
         [&] {
             std::ofstream(console) << full;
             fs::create_directory(previous);
             std::ofstream(previous + "/inside") << "x";
         },
         previous + " is a folder"},
        {"a console log with a name elsewhere", [&] { fs::create_hard_link(elsewhere, console); },
         console + " has 2 names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.sandbox());
        fs::create_directories(folder_.system());
        std::ofstream(elsewhere) << "kept elsewhere";
        c.plant();
        ProgramRun r = print({});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(readFile(elsewhere), "kept elsewhere");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        EXPECT_NE(readFile(console).find("test delegate launched"), std::string::npos);
        std::error_code ec;
        EXPECT_LT(fs::file_size(console, ec), full.size()) << "the console log began anew";
        if (fs::exists(previous)) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(previous)));
            EXPECT_EQ(fs::file_size(previous, ec), full.size());
        }
    }
}

TEST_F(HostProgram, SignalsRunTheTerminateSequence) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        fs::remove(folder_.system() + "/console.log");
        auto o = env().environment;
        o["TERM"] = "xterm";
        PtyProcess p({HOST_TEST_PROGRAM}, o, 100, 40);
        ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
        p.signal(sig);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_NE(p.output.find("\x1b[?1049l"), std::string::npos);
        EXPECT_NE(readFile(folder_.system() + "/console.log").find("test delegate will terminate"), std::string::npos);
    }
}

// A signal that ends the process by its default action, sent by another process or the kernel,
// and that neither the host nor its kits take for their own use: the terminal is put back as the
// host found it (the main screen, the cursor shown, the keypad mode off, the line read as typed
// and echoed), and the program still ends by that very signal, as the shell expects of it.
TEST_F(HostProgram, ASignalThatEndsTheProgramLeavesTheTerminalAsItFoundIt) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's runtime takes signals of its own in the programs built with it";
#endif
    // No core file of the program where one would be kept (SIGQUIT, SIGXCPU and SIGXFSZ dump one).
    const NoCoreFiles noCore;
    ASSERT_TRUE(noCore.lowered());
    const struct {
        const char* name;
        int signal;
    } cases[] = {
        {"SIGQUIT", SIGQUIT},     {"SIGXCPU", SIGXCPU}, {"SIGXFSZ", SIGXFSZ},
        {"SIGUSR1", SIGUSR1},     {"SIGUSR2", SIGUSR2}, {"SIGALRM", SIGALRM},
        {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGPWR", SIGPWR},
        // Real-time signals the kernel layer does not take for its thread suspension.
        {"SIGRTMIN+3", SIGRTMIN + 3}, {"SIGRTMAX", SIGRTMAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = env().environment;
        o["TERM"] = "xterm";
        PtyProcess p({HOST_TEST_PROGRAM}, o, 100, 40);
        ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
        const std::optional<termios> taken = p.modes();
        ASSERT_TRUE(taken.has_value());
        ASSERT_FALSE(taken->c_lflag & (ECHO | ICANON)) << "the host reads keys one by one, unechoed";
        const std::size_t drawn = p.output.size();
        p.signal(c.signal);
        ASSERT_TRUE(p.wait().has_value()) << "the signal did not end the program";
        EXPECT_EQ(p.endingSignal(), c.signal) << "it ended otherwise than by the signal";
        const std::string last = p.output.substr(drawn);
        EXPECT_NE(last.find("\x1b[?1049l"), std::string::npos) << "the alternate screen was not left";
        EXPECT_FALSE(p.screen.shows("Row")) << "the shell's screen is back\n" << p.screen.text();
        EXPECT_NE(last.find("\x1b[?25h"), std::string::npos) << "the cursor was not shown";
        EXPECT_NE(last.find("\x1b[?1l"), std::string::npos) << "the keypad mode was not ended";
        const std::optional<termios> left = p.modes();
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(left->c_lflag & (ECHO | ICANON), tcflag_t(ECHO | ICANON)) << "the line is not read as typed";
    }
}

// The session's timers (the spinner's next frame, the redraw as a banner leaves) fire on the
// main run loop, which turns again after the session ended, while the process settles before
// its exit. None of them may reach the ended session: the test program overwrites the stack the
// session lived on and moves the main clock a minute on once the host has ended, so a timer
// left behind runs on garbage at once.
TEST_F(HostProgram, NoTimerOfTheSessionFiresAfterItEnded) {
    static const char* const kSpinnerFrames[] = {"\u280B", "\u2819", "\u2839", "\u2838", "\u283C",
                                                 "\u2834", "\u2826", "\u2827", "\u2807", "\u280F"};
    const auto spinnerShows = [](const TerminalModel& screen) {
        const std::string text = screen.text();
        return std::any_of(std::begin(kSpinnerFrames), std::end(kSpinnerFrames),
                           [&](const char* frame) { return text.find(frame) != std::string::npos; });
    };
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        std::function<void(PtyProcess&)> before;
    } cases[] = {
        {"a spinner turning", {{"HOST_TEST_SPINNER", "on"}},
         [&](PtyProcess& p) { EXPECT_TRUE(p.waitUntil(spinnerShows)) << p.screen.text(); }},
        {"a banner showing", {},
         [](PtyProcess& p) {
             p.type("bf");
             EXPECT_TRUE(p.waitFor("banner: Something changed")) << p.screen.text();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = env().environment;
        o["TERM"] = "xterm";
        o["HOST_TEST_LATE_TIMERS"] = "on";
        o.insert(c.environment.begin(), c.environment.end());
        PtyProcess p({HOST_TEST_PROGRAM}, o, 100, 40);
        ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
        c.before(p);
        p.signal(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.screen.text();
        EXPECT_NE(p.output.find("\x1b[?1049l"), std::string::npos);
    }
}

// A terminal shorter than the screen keeps the bars in view and scrolls the rows between them
// with the cursor, and says that part of the screen shows; narrower, the app is laid out at its
// width.
TEST_F(HostProgram, ASmallTerminalKeepsTheBarsAndTheCursorInView) {
    auto o = env().environment;
    o["TERM"] = "xterm";
    PtyProcess p({HOST_TEST_PROGRAM}, o, 40, 12);
    ASSERT_TRUE(p.waitFor("part of 40x37")) << p.screen.text();
    EXPECT_TRUE(p.waitFor("Row 1")) << p.screen.text();
    EXPECT_TRUE(p.screen.shows("[List]")) << "the tab bar stays in view\n" << p.screen.text();
    p.type(std::string(12, 'j'));
    EXPECT_TRUE(p.waitFor("Row 13")) << "the rows scroll with the cursor\n" << p.screen.text();
    EXPECT_TRUE(p.screen.shows("[List]")) << p.screen.text();
    p.resize(100, 40);
    EXPECT_TRUE(p.waitFor("[List]")) << "the tab bar fits once the terminal grew\n" << p.screen.text();
    EXPECT_TRUE(p.waitForGone("part of")) << p.screen.text();
    p.type("q");
    EXPECT_EQ(p.wait(), 0);
}

// Quitting does not wait behind the keys typed before it: a burst of keys that each push or pop
// a screen (each ending the move before it, hundreds in a row), or taps on the row that holds the
// main thread for 12 s, then q or Ctrl-C. Behind the taps, the quit would come half a minute later.
TEST_F(HostProgram, QuitActsAtOnceWhateverKeysWaitBeforeIt) {
    const struct {
        const char* name;
        const char* key;
    } quits[] = {{"q", "q"}, {"Ctrl-C", "\x03"}};
    std::string screens;
    for (int i = 0; i < 200; ++i) screens += "\r\x7f";
    const struct {
        const char* name;
        std::string keys;
    } bursts[] = {{"screens that change", screens}, {"rows that hold the main thread", "3\r\r\r"}};
    for (const auto& quit : quits)
        for (const auto& burst : bursts) {
            SCOPED_TRACE(std::string(quit.name) + " after " + burst.name);
            auto o = env().environment;
            o["TERM"] = "xterm";
            PtyProcess p({HOST_TEST_PROGRAM}, o, 100, 40);
            ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
            p.type(burst.keys + quit.key);
            EXPECT_EQ(p.wait(15), 0) << p.screen.text();
            EXPECT_NE(readFile(folder_.system() + "/console.log").find("test delegate will terminate"),
                      std::string::npos);
            fs::remove(folder_.system() + "/console.log");
        }
}

// A burst of keys that change screens settles in about the time of as many cursor moves: a key
// typed while a push, a pop, a presentation or a dismissal runs ends it at once, the screen as
// its end leaves it. Each run out would take its third of a second or more: the 100 keys here
// over half a minute. The key after the burst acts as soon as the burst is done, and a key typed
// then at once.
TEST_F(HostProgram, ABurstOfKeysThatChangeScreensSettlesAtOnce) {
    // Far below the half minute the transitions would take, far above the second the burst takes.
    constexpr double kSettleSeconds = 15;
    const struct {
        const char* name;
        const char* tab;     // where the pairs are typed
        const char* before;  // that tab's screen
        const char* after;   // and once the pairs are done
    } cases[] = {
        {"push and pop", "1", "Row 1", "Rows"},
        {"present and dismiss an alert", "2", "Ask", "answered No"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = env().environment;
        o["TERM"] = "xterm";
        PtyProcess p({HOST_TEST_PROGRAM}, o, 80, 24);
        ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
        p.type(c.tab);
        ASSERT_TRUE(p.waitFor(c.before)) << p.screen.text();
        std::string burst;
        for (int i = 0; i < 50; ++i) burst += "\r\x7f";  // Enter, then back (Cancel in the alert)
        p.type(burst + "3");
        ASSERT_TRUE(p.waitFor("not blocked", kSettleSeconds)) << p.screen.text();
        p.type(c.tab);
        ASSERT_TRUE(p.waitFor(c.after)) << p.screen.text();
        EXPECT_FALSE(p.screen.shows("Opened")) << "every push was popped\n" << p.screen.text();
        EXPECT_FALSE(p.screen.shows("Go on?")) << "every alert was dismissed\n" << p.screen.text();
        p.type("q");
        EXPECT_EQ(p.wait(), 0);
    }
}

// Home and End as the common terminals send them, whatever the terminal's description says.
TEST_F(HostProgram, HomeAndEndTakeTheSequencesOfTheCommonTerminals) {
    auto o = env().environment;
    o["TERM"] = "xterm-256color";
    PtyProcess p({HOST_TEST_PROGRAM}, o, 100, 40);
    ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
    const struct {
        const char *name, *home, *end;
    } forms[] = {
        {"CSI H / F", "\x1b[H", "\x1b[F"},
        {"SS3 H / F", "\x1bOH", "\x1bOF"},
        {"CSI 1~ / 4~", "\x1b[1~", "\x1b[4~"},
        {"CSI 7~ / 8~", "\x1b[7~", "\x1b[8~"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        p.type(std::string(form.end) + "\r");
        EXPECT_TRUE(p.waitFor("Opened Row 60")) << p.screen.text();
        p.type("\x7f");
        ASSERT_TRUE(p.waitForGone("Opened")) << p.screen.text();
        p.type(std::string(form.home) + "\r");
        EXPECT_TRUE(p.waitFor("Opened Row 1\n")) << p.screen.text();
        p.type("\x7f");
        ASSERT_TRUE(p.waitForGone("Opened")) << p.screen.text();
    }
    p.type("q");
    EXPECT_EQ(p.wait(), 0);
}

// A terminal the host cannot draw on, unknown or without cursor addressing, is refused in one
// line that names the way without a terminal; nothing is drawn.
TEST_F(HostProgram, ATerminalThatCannotPlaceItsCursorIsRefusedInOneLine) {
    for (const char* term : {"dumb", "no-such-terminal"}) {
        SCOPED_TRACE(term);
        auto o = env().environment;
        o["TERM"] = term;
        PtyProcess p({HOST_TEST_PROGRAM}, o, 100, 40);
        EXPECT_EQ(p.wait(), 1);
        EXPECT_NE(p.output.find(std::string("TERM=") + term), std::string::npos) << p.output;
        EXPECT_NE(p.output.find("--print-screen"), std::string::npos) << p.output;
        EXPECT_EQ(p.output.find('\x1b'), std::string::npos) << p.output;
        EXPECT_EQ(countLines(p.output, ""), 1u) << p.output;
    }
}

// A terminal narrower than the app can be laid out in shows one line saying how wide it must be
// (in as few words as the width needs), not a screen cut on the right; the keys still work and
// the app is back once the terminal is wide enough.
TEST_F(HostProgram, ATooNarrowTerminalSaysHowWideItMustBe) {
    auto o = env().environment;
    o["TERM"] = "xterm";
    PtyProcess p({HOST_TEST_PROGRAM}, o, 30, 10);
    ASSERT_TRUE(p.waitFor("Widen to 40 columns (now 30)")) << p.screen.text();
    const auto shownLines = [](const TerminalModel& screen) {
        const std::string text = screen.text();
        std::size_t lines = 0;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            if (end > at) ++lines;
            at = end + 1;
        }
        return lines;
    };
    EXPECT_EQ(shownLines(p.screen), 1u) << p.screen.text();
    p.type("jj");
    p.resize(60, 20);
    ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
    EXPECT_TRUE(p.waitForGone("Widen")) << p.screen.text();
    // The keys and the resize reach the host in either order.
    EXPECT_TRUE(p.waitUntil([](const TerminalModel& s) { return s.showsReversed("Row 3"); }))
        << "the keys moved the cursor\n" << p.screen.text();
    p.resize(12, 10);
    ASSERT_TRUE(p.waitFor("40 columns")) << p.screen.text();
    EXPECT_EQ(shownLines(p.screen), 1u) << p.screen.text();
    p.resize(39, 10);
    ASSERT_TRUE(p.waitFor("Widen the pane to 40 columns (now 39)")) << p.screen.text();
    p.type("q");
    EXPECT_EQ(p.wait(), 0);
}

// PgDn and PgUp move the cursor by the rows the terminal shows, less one: paging through the
// list in a small terminal shows every row on the way, down and back up.
TEST_F(HostProgram, APageIsWhatTheTerminalShowsSoNoRowIsSkipped) {
    auto o = env().environment;
    o["TERM"] = "xterm";
    PtyProcess p({HOST_TEST_PROGRAM}, o, 40, 12);
    ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
    // The list's rows on the screen above the tab bar's rows (the first of which shows the row
    // under the bar's top edge), and the cursor's.
    const auto rowsIn = [](const std::string& screen) {
        const std::string text = textAboveTabBar(screen, "[List]");
        std::set<int> rows;
        for (std::size_t at = text.find("Row "); at != std::string::npos; at = text.find("Row ", at + 1))
            if (std::isdigit(static_cast<unsigned char>(text[at + 4]))) rows.insert(std::atoi(text.c_str() + at + 4));
        return rows;
    };
    const auto cursorRow = [&](const TerminalModel& screen) {
        const auto rows = rowsIn(screen.reversedText());
        return rows.empty() ? 0 : *rows.begin();
    };
    ASSERT_TRUE(p.waitUntil([&](const TerminalModel& s) { return cursorRow(s) == 1; })) << p.screen.text();
    for (const char* key : {"\x1b[6~", "\x1b[5~"}) {
        const bool down = key[2] == '6';
        SCOPED_TRACE(down ? "PgDn" : "PgUp");
        std::set<int> seen = rowsIn(p.screen.text());
        for (int page = 0; page < 5; ++page) {
            const int from = cursorRow(p.screen);
            p.type(key);
            // The cursor moved and the row it left stays in view (the drawing reaches the
            // terminal top to bottom: the rows between them are drawn then too).
            ASSERT_TRUE(p.waitUntil([&](const TerminalModel& s) {
                const int at = cursorRow(s);
                return at != 0 && at != from && rowsIn(s.text()).count(from);
            })) << "from Row " << from << "\n" << p.screen.text();
            const int to = cursorRow(p.screen);
            EXPECT_TRUE(down ? to > from : to < from) << from << " -> " << to;
            const auto shown = rowsIn(p.screen.text());
            seen.insert(shown.begin(), shown.end());
            if (!down && to == 1) break;
        }
        ASSERT_FALSE(seen.empty());
        for (int row = *seen.begin(); row <= *seen.rbegin(); ++row) EXPECT_TRUE(seen.count(row)) << "never shown: Row " << row;
    }
    p.type("q");
    EXPECT_EQ(p.wait(), 0);
}

// NO_COLOR asks for no colours, but --color always on the command line wins over it, drawn in a
// terminal as printed; --help says so.
TEST_F(HostProgram, ColorAlwaysWinsOverNoColor) {
    const auto drawsColours = [](const std::string& output) {
        return output.find("\x1b[38;5;") != std::string::npos || output.find("\x1b[48;5;") != std::string::npos;
    };
    for (const bool always : {false, true}) {
        SCOPED_TRACE(always ? "--color always" : "no flag");
        auto o = env().environment;
        o["TERM"] = "xterm-256color";
        o["NO_COLOR"] = "1";
        std::vector<std::string> argv{HOST_TEST_PROGRAM};
        if (always) argv.insert(argv.end(), {"--color", "always"});
        PtyProcess p(argv, o, 100, 40);
        ASSERT_TRUE(p.waitFor("Row 1")) << p.screen.text();
        p.type("q");
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(drawsColours(p.output), always);
    }
    ProgramRun help = runProgram(HOST_TEST_PROGRAM, {"--help"}, env());
    EXPECT_NE(help.out.find("unless --color always"), std::string::npos) << help.out;
}

// A flag that takes a value takes it after "=" too, every one of them.
TEST(HostOptions, AFlagsValueMayFollowAnEqualsSign) {
    const std::vector<std::pair<std::string, std::string>> flags{
        {"--catalogue-url", "https://127.0.0.1:1/api"}, {"--jailbreak-url", "https://127.0.0.1:2"},
        {"--catalogue-root", "/tmp/catalogue"},         {"--collect-to", "https://127.0.0.1:3"},
        {"--sandbox", "/tmp/a=b"},                      {"--os", "9.3.5"},
        {"--device", "iPhone7,2"},                      {"--appearance", "dark"},
        {"--notifications", "deny"},                    {"--background-refresh", "denied"},
        {"--present", "jailbreaks"},                    {"--color", "never"},
        {"--keys", "Down Enter"},
    };
    const auto described = [](const HostOptions& o) {
        std::string out;
        for (const auto* v : {&o.catalogueURL, &o.jailbreakURL, &o.catalogueRoot, &o.collectTo, &o.sandbox, &o.os,
                              &o.device, &o.appearance, &o.notifications, &o.backgroundRefresh, &o.present, &o.color})
            out += (*v ? **v : "-") + "|";
        for (const auto& k : o.keys) out += k + ",";
        return out;
    };
    for (const auto& [flag, value] : flags) {
        SCOPED_TRACE(flag);
        // The two service URLs go together with no catalogue root: each is parsed on its own.
        const HostArguments apart = HostOptions::parse({flag, value});
        const HostArguments joined = HostOptions::parse({flag + "=" + value});
        ASSERT_EQ(apart.error, "");
        EXPECT_EQ(joined.error, "");
        EXPECT_EQ(described(joined.options), described(apart.options));
    }
    const struct {
        const char* argument;
        const char* says;
    } refused[] = {
        {"--sandbox=", "--sandbox needs a value"},
        {"--appearance=purple", "--appearance takes light|dark, not purple"},
        {"--no-mail=yes", "--no-mail takes no value"},
        {"--print-screen=1", "--print-screen takes no value"},
        {"--bogus=1", "unknown argument: --bogus=1"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.argument);
        EXPECT_EQ(HostOptions::parse({r.argument}).error, r.says);
    }
}

// A service URL must be https with a host and nothing after its path; the scheme is matched
// without regard to case, as URLs define it.
TEST(HostOptions, ServiceURLs) {
    struct Case {
        const char* url;
        const char* says;  // empty: accepted
    } cases[] = {
        {"https://127.0.0.1:8443/api", ""},
        {"HTTPS://127.0.0.1:8443/api", ""},
        {"Https://catalogue.test", ""},
        {"http://127.0.0.1:1", "not an https URL"},
        {"httpss://127.0.0.1", "not an https URL"},
        {"https:///path", "no host"},
        {"https://h/?x=1", "takes no query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string why = checkServiceURL(c.url);
        if (*c.says == 0)
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

// A collection URL is a service URL of a host alone: the kits take a host and port for each of
// their services and put their own paths after it.
TEST(HostOptions, CollectionURLs) {
    struct Case {
        const char* url;
        const char* says;        // empty: accepted
        const char* hostAndPort;  // what the kits are given
    } cases[] = {
        {"https://127.0.0.1:4433", "", "127.0.0.1:4433"},
        {"https://127.0.0.1:4433/", "", "127.0.0.1:4433"},
        {"https://collector.example", "", "collector.example"},
        {"https://[::1]:4433", "", "[::1]:4433"},
        {"http://127.0.0.1:4433", "not an https URL", ""},
        {"https://127.0.0.1:4433/collect", "takes no path", ""},
        {"https://me@127.0.0.1:4433", "takes no user", ""},
        {"https://127.0.0.1:4433?x", "takes no query", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string why = checkCollectionURL(c.url);
        if (*c.says == 0) {
            EXPECT_EQ(why, "");
            EXPECT_EQ(collectionHostAndPort(c.url), c.hostAndPort);
        } else {
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
        }
    }
    // The environment's URL is checked like the flag's.
    const auto parsed = [] {
        setenv(HostOptions::kCollectToVariable, "https://h/x", 1);
        auto out = HostOptions::parse({});
        unsetenv(HostOptions::kCollectToVariable);
        return out;
    }();
    EXPECT_NE(parsed.error.find("takes no path"), std::string::npos) << parsed.error;
}
