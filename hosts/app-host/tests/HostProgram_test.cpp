// The host program driving a small app of its own (testprogram/): the
// non-interactive mode and its keys, the console, the terminate sequence,
// the interactive mode on a pseudo terminal, and the refusals.

#include "HostTestSupport.h"
#include <app_host/HostOptions.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <iterator>
#include <map>

#include <sys/stat.h>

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

TEST_F(HostProgram, UsageErrorsExitTwoAndHelpZero) {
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
        {{"--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        ProgramRun r = runProgram(HOST_TEST_PROGRAM, c.args, env());
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        if (c.code == 2) {
            EXPECT_NE(r.err.find("usage:"), std::string::npos);
        } else {
            EXPECT_NE(r.out.find("usage:"), std::string::npos);
        }
    }
    // The environment's URL is checked like the flag's.
    auto o = env();
    o.environment["APP_CATALOGUE_BASE_URL"] = "ftp://example.invalid";
    ProgramRun fromEnvironment = runProgram(HOST_TEST_PROGRAM, {"--print-screen"}, o);
    EXPECT_EQ(fromEnvironment.code, 2);
    // A screen the platform cannot take (one past any grid of text) is refused, not replaced by
    // the default without a word.
    for (const char* screen : {"99999999999x99999999999@3", "375x812", "375x812@1000"}) {
        SCOPED_TRACE(screen);
        auto withScreen = env();
        withScreen.environment["APP_SCREEN"] = screen;
        ProgramRun r = runProgram(HOST_TEST_PROGRAM, {"--print-screen"}, withScreen);
        EXPECT_EQ(r.code, 2);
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
    // Typed at once: the star waits for the push the Enter started, as a finger would.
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
