// The host in a real terminal: a 100×40 tmux session on a socket of the
// test's own, a shell in the pane starting the program, keys sent with
// send-keys, the screen read with capture-pane until a deadline.

#include "TmuxTestSupport.h"

#include <gtest/gtest.h>

using namespace hosttest;

TEST(TmuxSession, TheHostRunsInAPaneAndLeavesTheShellAsItWas) {
    if (tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    HostFolder folder;
    std::string bundle = folder.makeBundle();
    Tmux tmux(folder.root());
    ASSERT_TRUE(tmux.start({{"APP_BUNDLE_PATH", bundle}, {"APP_DEVICE_ROOT", folder.root() + "/device"}}));
    tmux.type("echo before-the-app");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("before-the-app\n")) << tmux.last;
    tmux.type(std::string(HOST_TEST_PROGRAM) + " --sandbox " + quote(folder.sandbox()) + "; echo exit-status=$?");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("Row 1")) << tmux.last;
    tmux.keys({"Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("Opened Row 2")) << tmux.last;
    tmux.keys({"*"});
    ASSERT_TRUE(tmux.waitFor("star on")) << tmux.last;
    tmux.keys({"2"});
    ASSERT_TRUE(tmux.waitFor("[About]")) << tmux.last;
    tmux.keys({"q"});
    ASSERT_TRUE(tmux.waitFor("exit-status=0")) << tmux.last;
    EXPECT_NE(tmux.last.find("before-the-app"), std::string::npos) << "the alternate screen was left\n" << tmux.last;
    EXPECT_EQ(tmux.last.find("[About]"), std::string::npos) << tmux.last;
}

TEST(TmuxSession, TheReadmeCommandsProgramOnAFreshSandbox) {
    if (tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    HostFolder folder;
    if (!appIsLinked(folder)) GTEST_SKIP() << "the app is not linked into this build";
    Tmux tmux(folder.root());
    ASSERT_TRUE(tmux.start({{"APP_DEVICE_ROOT", folder.root() + "/device"}}));
    tmux.type("echo before-the-app");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("before-the-app\n")) << tmux.last;
    tmux.type(std::string(FIRMWARE_BROWSER_PROGRAM) + " --sandbox " + quote(folder.sandbox()) + "; echo exit-status=$?");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("iPhone 1  (iPhone1,1)")) << tmux.last;
    tmux.keys({"Down", "Enter"});
    // The second device's own screen: its newest build, and its name as the title. (Its list
    // row, "iPhone 3G  (iPhone1,2)", shows only until the screen is pushed, so a capture may
    // never see it; the list was already on the pane, so the name alone would not show the push.)
    ASSERT_TRUE(tmux.waitFor("4.2.1  (8C148)")) << tmux.last;
    EXPECT_NE(tmux.last.find("iPhone 3G"), std::string::npos) << tmux.last;
    tmux.keys({"*"});
    ASSERT_TRUE(tmux.waitFor("[\u2605]")) << tmux.last;
    tmux.keys({"2"});
    ASSERT_TRUE(tmux.waitFor("[" )) << tmux.last;
    tmux.keys({"q"});
    ASSERT_TRUE(tmux.waitFor("exit-status=0")) << tmux.last;
    EXPECT_NE(tmux.last.find("before-the-app"), std::string::npos) << tmux.last;
}

namespace {

// Whether the pane's captured escapes set a colour (a 256-colour or a direct one).
bool setsColours(const std::string& escaped) {
    return escaped.find("\x1b[38;5;") != std::string::npos || escaped.find("\x1b[48;5;") != std::string::npos ||
           escaped.find("\x1b[38;2;") != std::string::npos || escaped.find("\x1b[48;2;") != std::string::npos;
}

}  // namespace

// The app in colour, light then dark, and in a 40 × 12 pane: the bars stay in view while the
// cursor walks the list, into a device's builds and back.
TEST(TmuxSession, ColoursFollowTheAppearanceAndASmallPaneStaysUsable) {
    if (tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    HostFolder folder;
    if (!appIsLinked(folder)) GTEST_SKIP() << "the app is not linked into this build";
    Tmux tmux(folder.root());
    ASSERT_TRUE(tmux.start({{"APP_DEVICE_ROOT", folder.root() + "/device"}}));
    tmux.type("unset NO_COLOR; " + std::string(FIRMWARE_BROWSER_PROGRAM) + " --sandbox " + quote(folder.sandbox()) +
              "; echo exit-status=$?");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("iPhone 1  (iPhone1,1)")) << tmux.last;
    const std::string light = tmux.capture(true);
    EXPECT_TRUE(setsColours(light)) << light;
    tmux.keys({"d"});
    std::string dark;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        dark = tmux.capture(true);
    } while (dark == light && std::chrono::steady_clock::now() < deadline);
    EXPECT_NE(dark, light) << "dark mode changed no colour";
    EXPECT_TRUE(setsColours(dark)) << dark;

    tmux.resize(40, 12);
    ASSERT_TRUE(tmux.waitFor("[Devices]")) << tmux.last;
    tmux.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"});
    ASSERT_TRUE(tmux.waitFor("(iPhone6,2)")) << tmux.last;  // the cursor's row scrolled into view
    tmux.keys({"Up", "Up", "Up", "Up", "Up", "Up"});
    ASSERT_TRUE(tmux.waitFor("(iPhone4,1)")) << tmux.last;
    EXPECT_NE(tmux.last.find("[Devices]"), std::string::npos) << tmux.last;
    tmux.keys({"Enter"});
    // The builds screen hides the tab bar; its back button stays in view.
    ASSERT_TRUE(tmux.waitFor("9.3.6  (13G37)")) << tmux.last;
    // (Narrow, the button is its chevron alone.)
    EXPECT_TRUE(tmux.last.find("[Back") != std::string::npos || tmux.last.find("[\u2039") != std::string::npos)
        << tmux.last;
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("(iPhone4,1)")) << tmux.last;
    EXPECT_NE(tmux.last.find("[Devices]"), std::string::npos) << tmux.last;
    tmux.keys({"q"});
    ASSERT_TRUE(tmux.waitFor("exit-status=0")) << tmux.last;
}

// Typed on a terminal, text beyond ASCII reaches the mail composer whole: it shows, Backspace
// takes back a whole character, and Send writes it as declared UTF-8. In a short pane the
// caret stays in view as the body grows below the pane's last row.
TEST(TmuxSession, TheComposerTakesTextBeyondASCIIAndKeepsItsCaretInView) {
    if (tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    HostFolder folder;
    if (!appIsLinked(folder)) GTEST_SKIP() << "the app is not linked into this build";
    Tmux tmux(folder.root());
    ASSERT_TRUE(tmux.start({{"APP_DEVICE_ROOT", folder.root() + "/device"}, {"LANG", "C.UTF-8"}}, 90, 16));
    tmux.type(std::string(FIRMWARE_BROWSER_PROGRAM) + " --sandbox " + quote(folder.sandbox()) + "; echo exit-status=$?");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitFor("iPhone 1  (iPhone1,1)")) << tmux.last;
    tmux.keys({"3"});
    ASSERT_TRUE(tmux.waitFor("Write to us")) << tmux.last;
    tmux.keys({"Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("Subject: Feedback")) << tmux.last;
    const std::string caret = "\u258F";
    tmux.type("caf\u00e9 \u00f1");
    ASSERT_TRUE(tmux.waitFor("caf\u00e9 \u00f1" + caret)) << tmux.last;
    tmux.keys({"BSpace"});
    ASSERT_TRUE(tmux.waitFor("caf\u00e9 " + caret)) << tmux.last;
    tmux.type("\u00f1 \u65e5\u672c");
    ASSERT_TRUE(tmux.waitFor("caf\u00e9 \u00f1 \u65e5\u672c" + caret)) << tmux.last;
    // More lines than the pane has rows, then more than the screen has: the last one typed
    // shows, with the caret.
    for (auto [first, last] : {std::pair{1, 12}, std::pair{13, 40}}) {
        std::string lines;
        for (int n = first; n <= last; ++n) lines += "\nline" + std::to_string(100 + n);
        tmux.type(lines);
        ASSERT_TRUE(tmux.waitFor("line" + std::to_string(100 + last) + caret)) << tmux.last;
    }
    tmux.keys({"C-s"});
    ASSERT_TRUE(tmux.waitFor("outbox: ")) << tmux.last;
    tmux.keys({"q"});
    ASSERT_TRUE(tmux.waitFor("exit-status=0")) << tmux.last;

    std::vector<fs::path> outbox;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder.system() + "/Outbox", ec)) outbox.push_back(e.path());
    ASSERT_EQ(outbox.size(), 1u);
    ChildProcess python({"/usr/bin/python3", "-c",
                         "import sys, email\n"
                         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
                         "print(m.get_content_charset()); print(m['Content-Transfer-Encoding'])\n"
                         "body = m.get_payload(decode=True).decode('utf-8')\n"
                         "print(body.split('<br>')[0]); print(body.split('<br>')[40])\n",
                         outbox[0].string()});
    ASSERT_EQ(python.wait(), 0) << python.err;
    EXPECT_EQ(python.out, "utf-8\nquoted-printable\ncaf\u00e9 \u00f1 \u65e5\u672c\nline140\n") << python.out;
}
