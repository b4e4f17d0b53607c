// Ctrl-Z in a real terminal: the host gives the shell its terminal back and stops until `fg`,
// which draws the app again.

#include "TmuxTestSupport.h"

#include <gtest/gtest.h>

using namespace hosttest;

TEST(TmuxSuspend, CtrlZGivesTheShellItsTerminalUntilFgDrawsTheAppAgain) {
    if (tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    HostFolder folder;
    const std::string bundle = folder.makeBundle();
    Tmux tmux(folder.root());
    ASSERT_TRUE(tmux.start({{"APP_BUNDLE_PATH", bundle}, {"APP_DEVICE_ROOT", folder.root() + "/device"}}, 80, 24));
    tmux.type("echo before-the-app");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("before-the-app\n")) << tmux.last;
    tmux.type(std::string(HOST_TEST_PROGRAM) + " --sandbox " + quote(folder.sandbox()));
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("Row 1")) << tmux.last;
    tmux.keys({"Down", "Down"});

    tmux.keys({"C-z"});
    ASSERT_TRUE(tmux.waitForGone("Row 1")) << tmux.last;
    EXPECT_NE(tmux.last.find("before-the-app"), std::string::npos) << "the shell's screen is back\n" << tmux.last;
    // What is typed now goes to the shell (the expansion shows it ran there).
    tmux.type("echo in-the-shell-$((20 + 22))");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("in-the-shell-42")) << tmux.last;

    tmux.type("fg");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("Row 1")) << tmux.last;
    EXPECT_NE(tmux.last.find("[List]"), std::string::npos) << "drawn whole again\n" << tmux.last;
    // The app goes on where it was: the cursor on the third row.
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("Opened Row 3")) << tmux.last;
    tmux.keys({"q"});
    ASSERT_TRUE(tmux.waitForGone("Opened Row 3")) << tmux.last;
    tmux.type("echo exit-status=$?");
    tmux.keys({"Enter"});
    EXPECT_TRUE(tmux.waitFor("exit-status=0")) << tmux.last;
}
