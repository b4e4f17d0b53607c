// Ctrl-Z in a real terminal: the host gives the shell its terminal back and stops until `fg`,
// which draws the app again, with the terminal's modes as before the stop: the arrows move the
// cursor, whichever form the terminal sends them in.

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

namespace {

// The text the pane draws in reverse (the row cursor, over a table cell's rows) from a capture
// with escapes of an app drawn without colours: its lines' words, a separator's dashes left
// out; empty when nothing is reversed.
std::string cursorText(const std::string& escaped) {
    std::string text, line;
    bool reverse = false;
    const auto endLine = [&] {
        const std::size_t first = line.find_first_not_of(" -"), last = line.find_last_not_of(" -");
        if (first != std::string::npos) text += (text.empty() ? "" : " | ") + line.substr(first, last - first + 1);
        line.clear();
    };
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\x1b' && i + 1 < escaped.size() && escaped[i + 1] == '[') {
            const std::size_t end = escaped.find('m', i);
            if (end == std::string::npos) break;
            std::stringstream codes(escaped.substr(i + 2, end - i - 2));
            for (std::string code; std::getline(codes, code, ';');) {
                if (code == "7") reverse = true;
                if (code == "27" || code == "0" || code.empty()) reverse = false;
            }
            i = end;
        } else if (escaped[i] == '\n') {
            endLine();
        } else if (reverse) {
            line += escaped[i];
        }
    }
    endLine();
    return text;
}

}  // namespace

// After Ctrl-Z and `fg` the pane is in the keypad mode again, and on a device's builds the
// arrows move the row cursor there, in either form (tmux sends the keypad mode's, a terminal
// that ignores the mode the other): none reads as Esc, which would go back to the device list.
TEST(TmuxSuspend, AfterFgTheArrowsMoveTheCursorOnADevicesBuilds) {
    if (tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    HostFolder folder;
    if (!appIsLinked(folder)) GTEST_SKIP() << "the app is not linked into this build";
    Tmux tmux(folder.root());
    ASSERT_TRUE(tmux.start({{"APP_DEVICE_ROOT", folder.root() + "/device"}, {"NO_COLOR", "1"}}, 100, 40));
    tmux.type(std::string(FIRMWARE_BROWSER_PROGRAM) + " --sandbox " + quote(folder.sandbox()));
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("iPhone 1  (iPhone1,1)")) << tmux.last;
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("3.1.3  (7E18)")) << tmux.last;
    const std::string modes = "#{alternate_on} #{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}";
    ASSERT_TRUE(tmux.waitForState(modes, "1 0 1 1")) << tmux.lastState;

    // The cursor's row, once it is no longer `from` (the builds screen still showing).
    const auto cursorMovedFrom = [&](const std::string& from) {
        std::string row;
        const bool moved = tmux.waitUntil([&](const std::string& pane) {
            row = cursorText(tmux.capture(true));
            return !row.empty() && row != from && pane.find("(7E18)") != std::string::npos;
        });
        EXPECT_TRUE(moved) << "the cursor stayed on \"" << from << "\"\n" << tmux.last;
        return row;
    };
    std::string first;
    ASSERT_TRUE(tmux.waitUntil([&](const std::string&) { return !(first = cursorText(tmux.capture(true))).empty(); }))
        << tmux.last;
    tmux.keys({"Down"});
    const std::string second = cursorMovedFrom(first);

    tmux.keys({"C-z"});
    ASSERT_TRUE(tmux.waitForGone("(7E18)")) << tmux.last;
    tmux.type("fg");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("(7E18)")) << tmux.last;
    EXPECT_TRUE(tmux.waitForState(modes, "1 0 1 1")) << "the terminal's modes after fg: " << tmux.lastState;

    // Down in the form the pane's mode asks for, then in the other one (typed as bytes).
    tmux.keys({"Down"});
    const std::string third = cursorMovedFrom(second);
    EXPECT_NE(third, first);
    tmux.type("\x1b[A");
    EXPECT_EQ(cursorMovedFrom(third), second);
    tmux.type("\x1bOA");
    EXPECT_EQ(cursorMovedFrom(second), first);
    tmux.type("\x1b[B");
    EXPECT_EQ(cursorMovedFrom(first), second);
    EXPECT_EQ(tmux.last.find("(iPhone1,2)"), std::string::npos) << "back on the device list\n" << tmux.last;

    // The shell went on with its line at the stop; after fg it waits for the program's end.
    tmux.keys({"q"});
    ASSERT_TRUE(tmux.waitForGone("(7E18)")) << tmux.last;
    tmux.type("echo exit-status=$?");
    tmux.keys({"Enter"});
    EXPECT_TRUE(tmux.waitFor("exit-status=0")) << tmux.last;
}
