// The firmware-browser program drawn on a pseudo terminal smaller than its screen: the status
// line's messages whole before the note that part of the screen shows, and a presented
// screen's bar kept in view above its scrolling body.

#include "TmuxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

using namespace hosttest;

namespace {

const std::string kPaneCaret = "\u258F";

// The pane's lines, top to bottom (trailing blanks removed).
std::vector<std::string> paneLinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first line of the pane that shows anything.
std::string firstShownLine(const std::string& text) {
    for (const auto& line : paneLinesOf(text))
        if (line.find_first_not_of(' ') != std::string::npos) return line;
    return {};
}

class SmallPane : public ::testing::Test {
protected:
    void SetUp() override {
        if (!appIsLinked(folder)) GTEST_SKIP() << "the app is not linked into this build";
    }
    std::map<std::string, std::string> environment() const {
        return {{"APP_DEVICE_ROOT", folder.root() + "/device"}, {"APP_SANDBOX_ROOT", folder.sandbox()}, {"TERM", "xterm"}};
    }
    std::unique_ptr<PtyProcess> launch(const std::vector<std::string>& flags, int columns, int rows) {
        std::vector<std::string> argv{FIRMWARE_BROWSER_PROGRAM};
        argv.insert(argv.end(), flags.begin(), flags.end());
        return std::make_unique<PtyProcess>(argv, environment(), columns, rows);
    }

    HostFolder folder;
};

}  // namespace

// In a pane that shows the screen in part the status line says its messages whole (a mail's
// outbox file, a collector's failure, an offline catalogue), taking the lines it needs, and then
// that part of the screen shows.
TEST_F(SmallPane, TheStatusLineSaysItsMessagesWholeBeforeThePartShown) {
    const struct {
        const char* name;
        int columns, rows;  // the screen shows at the pane's width, up to its own 75 columns
        std::vector<std::string> flags;
        // Brings the message about; returns it.
        std::function<std::string(PtyProcess&)> make;
    } cases[] = {
        {"a mail sent", 80, 24, {},
         [this](PtyProcess& p) -> std::string {
             p.type("3");
             EXPECT_TRUE(p.waitFor("Write to us")) << p.screen.text();
             p.type("j\r");
             EXPECT_TRUE(p.waitFor("Subject: Feedback")) << p.screen.text();
             p.type("hello\x13");
             // Sent, the composer is closed: the message is in the outbox by then.
             EXPECT_TRUE(p.waitForGone("Subject: Feedback")) << p.screen.text();
             std::error_code ec;
             for (const auto& entry : fs::directory_iterator(fs::path(folder.system()) / "Outbox", ec))
                 return "outbox: " + entry.path().filename().string();
             ADD_FAILURE() << "nothing in the outbox";
             return "outbox: ";
         }},
        {"a collector that refuses", 70, 24, {"--collect-to", "https://127.0.0.1:1"},
         [](PtyProcess& p) -> std::string {
             p.type("bb");
             return "collector: connection refused (-1004)";
         }},
        {"an offline catalogue", 60, 20, {"--offline"},
         [](PtyProcess& p) -> std::string {
             p.type("\r");
             return "catalogue: offline (-1009)";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = launch(c.flags, c.columns, c.rows);
        ASSERT_TRUE(p->waitFor("iPhone 1  (iPhone1,1)")) << p->screen.text();
        const std::string message = c.make(*p);
        EXPECT_TRUE(p->waitFor(message)) << message << "\n" << p->screen.text();
        const std::string part = "part of " + std::to_string(std::min(c.columns, 75)) + "x37";
        EXPECT_TRUE(p->waitFor(part)) << p->screen.text();
        // The status line's lines are the pane's last; the screen's rows fill those above.
        auto lines = paneLinesOf(p->screen.text());
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_NE(lines.back().find(part), std::string::npos) << p->screen.text();
        EXPECT_EQ(lines.back().find("\u2026"), std::string::npos) << p->screen.text();
        EXPECT_NE(lines[lines.size() - 2].find(message), std::string::npos) << p->screen.text();
        p->type("q");
        EXPECT_EQ(p->wait(), 0);
        fs::remove_all(folder.sandbox());
    }
}

// The mail composer's bar (Cancel and Send) stays on the pane's top rows as a navigation bar
// does, while its body scrolls below it to keep the caret in view.
TEST_F(SmallPane, APresentedScreensBarStaysInViewAboveItsBody) {
    for (const int rows : {24, 30}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        auto p = launch({}, 80, rows);
        ASSERT_TRUE(p->waitFor("iPhone 1  (iPhone1,1)")) << p->screen.text();
        p->type("3");
        ASSERT_TRUE(p->waitFor("Write to us")) << p->screen.text();
        p->type("j\r");
        ASSERT_TRUE(p->waitFor("Subject: Feedback")) << p->screen.text();
        const auto barOnTop = [](const TerminalModel& s) {
            const std::string top = firstShownLine(s.text());
            return top.find("[Cancel]") != std::string::npos && top.find("[Send]") != std::string::npos;
        };
        EXPECT_TRUE(p->waitUntil(barOnTop)) << p->screen.text();
        // More lines than the pane has rows: the last one typed shows with the caret, below the bar.
        std::string lines;
        for (int n = 101; n <= 140; ++n) lines += "\rline" + std::to_string(n);
        p->type(lines);
        ASSERT_TRUE(p->waitFor("line140" + kPaneCaret)) << p->screen.text();
        EXPECT_TRUE(p->waitUntil(barOnTop)) << p->screen.text();
        p->type("\x03");  // (q would be typed into the body)
        EXPECT_EQ(p->wait(), 0);
        fs::remove_all(folder.sandbox());
    }
}
