// A fatal signal in a real terminal: the host puts the terminal back as it found it before the
// process ends (the normal screen, the cursor shown, the keypad mode off, the shell's line mode),
// from the crash kit's path in the app and from the host's own handlers where no kit runs, or
// for a signal no kit reports (one sent by another process or at a resource limit), so the
// shell takes the next command as typed. The program still ends by the signal: the shell sees
// its status.

#include "TmuxTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

using namespace hosttest;

TEST(TmuxCrash, AFatalSignalLeavesTheShellItsTerminal) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the programs built with the address sanitizer do not crash as written: the sanitizer's "
                    "runtime owns the fault signal handlers; this runs in the build without it";
#endif
    if (tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    struct Case {
        const char* name;
        bool app;        // the app, whose delegate starts the crash kit; else the host's test program
        int signal;
        const char* shown;  // what the program shows once it runs
    } cases[] = {
        {"the app on a device's builds, SIGSEGV", true, SIGSEGV, "3.1.3  (7E18)"},
        {"the app on a device's builds, SIGBUS", true, SIGBUS, "3.1.3  (7E18)"},
        {"the host alone, SIGSEGV", false, SIGSEGV, "Row 1"},
        {"the host alone, SIGABRT", false, SIGABRT, "Row 1"},
        {"the host alone, SIGILL", false, SIGILL, "Row 1"},
        {"the app on a device's builds, SIGQUIT", true, SIGQUIT, "3.1.3  (7E18)"},
        {"the app on a device's builds, SIGUSR2", true, SIGUSR2, "3.1.3  (7E18)"},
        {"the host alone, SIGQUIT", false, SIGQUIT, "Row 1"},
        {"the host alone, SIGXCPU", false, SIGXCPU, "Row 1"},
        {"the host alone, SIGXFSZ", false, SIGXFSZ, "Row 1"},
        {"the host alone, SIGUSR1", false, SIGUSR1, "Row 1"},
        {"the host alone, SIGUSR2", false, SIGUSR2, "Row 1"},
        {"the host alone, SIGALRM", false, SIGALRM, "Row 1"},
        {"the host alone, SIGRTMIN+3", false, SIGRTMIN + 3, "Row 1"},
    };
    // No core file of the program where one would be kept (SIGQUIT, SIGXCPU and SIGXFSZ dump
    // one): the tmux server, and so its shell and the program, start with this limit.
    const NoCoreFiles noCore;
    ASSERT_TRUE(noCore.lowered());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostFolder folder;
        if (c.app && !appIsLinked(folder)) {
            std::cout << "skipped: the app is not linked into this build\n";
            continue;
        }
        const std::string bundle = folder.makeBundle();
        Tmux tmux(folder.root());
        std::map<std::string, std::string> environment{{"APP_DEVICE_ROOT", folder.root() + "/device"}};
        if (!c.app) environment["APP_BUNDLE_PATH"] = bundle;
        ASSERT_TRUE(tmux.start(environment, 100, 40));
        tmux.type("echo before-the-app");
        tmux.keys({"Enter"});
        ASSERT_TRUE(tmux.waitFor("before-the-app\n")) << tmux.last;
        // The program's process id, from the shell that becomes the program.
        const std::string pidFile = folder.root() + "/program.pid";
        const std::string program = c.app ? FIRMWARE_BROWSER_PROGRAM : HOST_TEST_PROGRAM;
        tmux.type("sh -c 'echo $$ > " + pidFile + "; exec \"$0\" \"$@\"' " + quote(program) + " --sandbox " +
                  quote(folder.sandbox()) + "; echo exit-status=$?");
        tmux.keys({"Enter"});
        if (c.app) {
            ASSERT_TRUE(tmux.waitFor("iPhone 1  (iPhone1,1)")) << tmux.last;
            tmux.keys({"Enter"});
        }
        ASSERT_TRUE(tmux.waitFor(c.shown)) << tmux.last;
        const std::string modes = "#{alternate_on} #{cursor_flag} #{keypad_flag}";
        ASSERT_TRUE(tmux.waitForState(modes, "1 0 1")) << tmux.lastState;

        const pid_t pid = std::atoi(readFile(pidFile).c_str());
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, c.signal), 0);
        ASSERT_TRUE(tmux.waitFor("exit-status=" + std::to_string(128 + c.signal))) << tmux.last;
        EXPECT_NE(tmux.last.find("before-the-app"), std::string::npos) << "the shell's screen is back\n" << tmux.last;
        EXPECT_TRUE(tmux.waitForState(modes, "0 1 0")) << "the terminal's modes after the crash: " << tmux.lastState;
        // The shell reads a line again: what is typed shows, and Enter ends the line.
        tmux.type("echo typed-$((6 * 7))");
        EXPECT_TRUE(tmux.waitFor("echo typed-$((6 * 7))")) << "typed, not shown\n" << tmux.last;
        tmux.keys({"Enter"});
        EXPECT_TRUE(tmux.waitFor("typed-42\n")) << tmux.last;
    }
}
