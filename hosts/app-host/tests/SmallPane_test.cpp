// The firmware-browser program drawn on a pseudo terminal smaller than its screen: the status
// line's messages whole before the note that part of the screen shows, a presented screen's
// bar kept in view above its scrolling body, the rows above a tab bar following the list as it
// pages, any device's screen laid out at a narrower pane's width, and labels there whole where
// their cells hold them.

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

// The identifiers of the device list's rows ("iPhone 3G  (iPhone1,2)") in `text`, top to bottom.
std::vector<std::string> deviceIdentifiersIn(const std::string& text) {
    std::vector<std::string> identifiers;
    for (const auto& line : paneLinesOf(text)) {
        const std::size_t open = line.rfind("  (");
        if (open == std::string::npos || line.back() != ')') continue;
        identifiers.push_back(line.substr(open + 3, line.size() - open - 4));
    }
    return identifiers;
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

// A presented screen covers the tab bar: in a short pane the rows below its bar are one run of
// its rendering, the run a pane tall enough shows in the same place, with no rows of its own
// kept at the bottom where the tab bar lies behind it.
TEST_F(SmallPane, APresentedScreenScrollsWholeOverTheTabBar) {
    auto p = launch({}, 40, 60);
    ASSERT_TRUE(p->waitFor("iPhone 1  (iPhone1,1)")) << p->screen.text();
    p->type("3");
    ASSERT_TRUE(p->waitFor("Feedback")) << p->screen.text();
    p->type("j\r");
    ASSERT_TRUE(p->waitFor("Subject: Feedback")) << p->screen.text();
    p->type("hello");
    ASSERT_TRUE(p->waitFor("hello" + kPaneCaret)) << p->screen.text();
    // The pane's lines below the bar's buttons, above the status line.
    const auto belowTheBar = [](const std::string& text) {
        auto lines = paneLinesOf(text);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        if (!lines.empty()) lines.pop_back();  // the status line
        const auto bar = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& line) { return line.find("[Cancel]") != std::string::npos; });
        return bar == lines.end() ? std::vector<std::string>() : std::vector<std::string>(bar + 1, lines.end());
    };
    // Tall enough, the pane shows the whole screen.
    ASSERT_TRUE(p->waitUntil([&](const TerminalModel& s) { return s.shows("Device info:") && !s.shows("part of"); }))
        << p->screen.text();
    const auto whole = belowTheBar(p->screen.text());
    ASSERT_GT(whole.size(), 30u) << p->screen.text();
    for (const int rows : {24, 30}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        p->resize(40, rows);
        // (The drawing may reach the terminal in pieces: the pane is waited for whole.)
        EXPECT_TRUE(p->waitUntil([&](const TerminalModel& s) {
            const auto shown = belowTheBar(s.text());
            return s.shows("part of") && shown.size() > 10 &&
                   std::search(whole.begin(), whole.end(), shown.begin(), shown.end()) != whole.end();
        })) << "not one run of the screen:\n" << p->screen.text();
    }
    p->type("\x03");
    EXPECT_EQ(p->wait(), 0);
}

// Where the tab bar's top edge lies in the lower half of a text row (a system 6 bar on a tall
// phone, the bar of a 568-point phone on 12), that row shows the list above the bar: the pane
// keeps the bar's own two rows at its bottom and the rows above them follow the list. Paging
// down shows each page's devices one after the other as the list has them, and every device.
TEST_F(SmallPane, PagingTheListAboveATwoRowTabBarShowsEveryDeviceInOrder) {
    const std::vector<std::vector<std::string>> systems{{"--os", "6.1.3"}, {"--device", "iPhone8,4", "--os", "12.4"}};
    for (const auto& flags : systems) {
        std::string name;
        for (const auto& f : flags) name += f + " ";
        SCOPED_TRACE(name);
        // The whole list, as a screen tall enough for it prints it.
        ChildProcess::Options tall;
        tall.environment = environment();
        tall.environment["APP_SCREEN"] = "375x6000@3";
        std::vector<std::string> printArgs = flags;
        printArgs.push_back("--print-screen");
        const ProgramRun whole = runProgram(FIRMWARE_BROWSER_PROGRAM, printArgs, tall, 60);
        ASSERT_EQ(whole.code, 0) << whole.err;
        const std::vector<std::string> list = deviceIdentifiersIn(whole.out);
        ASSERT_GT(list.size(), 40u) << whole.out;
        fs::remove_all(folder.sandbox());

        auto p = launch(flags, 60, 15);
        ASSERT_TRUE(p->waitFor("iPhone 1  (iPhone1,1)")) << p->screen.text();
        const auto cursorDevice = [](const TerminalModel& s) {
            const auto shown = deviceIdentifiersIn(s.reversedText());
            return shown.empty() ? std::string() : shown.front();
        };
        // The devices shown above the tab bar, when they are one run of the list in its order.
        const auto runShown = [&](const TerminalModel& s) -> std::optional<std::vector<std::string>> {
            const auto shown = deviceIdentifiersIn(textAboveTabBar(s.text(), "[Devices]"));
            const auto first = shown.empty() ? list.end() : std::find(list.begin(), list.end(), shown.front());
            if (first == list.end() || static_cast<std::size_t>(list.end() - first) < shown.size() ||
                !std::equal(shown.begin(), shown.end(), first))
                return std::nullopt;
            return shown;
        };
        std::set<std::string> seen;
        std::string lastAbove, from;
        for (int page = 0; page < 60; ++page) {
            SCOPED_TRACE("page " + std::to_string(page));
            // (The drawing may reach the terminal in pieces: the page is waited for whole.)
            ASSERT_TRUE(p->waitUntil([&](const TerminalModel& s) {
                return (page == 0 || (!cursorDevice(s).empty() && cursorDevice(s) != from)) && runShown(s);
            })) << "from " << from << ", not one run of the list above the tab bar:\n" << p->screen.text();
            const auto shown = *runShown(p->screen);
            seen.insert(shown.begin(), shown.end());
            // The row above the tab bar follows the list (until the list's end shows).
            if (lastAbove != list.back()) {
                EXPECT_NE(shown.back(), lastAbove) << p->screen.text();
            }
            lastAbove = shown.back();
            from = cursorDevice(p->screen);
            if (from == list.back()) break;
            p->type("\x1b[6~");
        }
        for (const auto& device : list) EXPECT_TRUE(seen.count(device)) << "never shown: " << device;
        p->type("q");
        EXPECT_EQ(p->wait(), 0);
        fs::remove_all(folder.sandbox());
    }
}

// A device named with --device, whatever its screen, is laid out at the width of a narrower
// pane: the tab titles whole, a device's builds with their marks, its title whole and the star,
// which `*` turns on.
TEST_F(SmallPane, AnyDevicesScreenIsLaidOutAtANarrowerPanesWidth) {
    const struct {
        const char* device;
        int columns, screenRows;
    } cases[] = {{"iPhone12,3", 50, 37}, {"iPad8,1", 80, 55}, {"iPhone7,2", 40, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " at " + std::to_string(c.columns) + " columns");
        auto p = launch({"--device", c.device}, c.columns, 20);
        ASSERT_TRUE(p->waitFor("iPhone 1  (iPhone1,1)")) << p->screen.text();
        EXPECT_TRUE(p->waitFor("part of " + std::to_string(c.columns) + "x" + std::to_string(c.screenRows)))
            << p->screen.text();
        EXPECT_TRUE(p->waitUntil([](const TerminalModel& s) {
            return s.shows("[Devices]") && s.shows("Releases") && s.shows("Settings");
        })) << p->screen.text();
        p->type("j\r");
        ASSERT_TRUE(p->waitFor("4.2.1  (8C148)")) << p->screen.text();
        EXPECT_TRUE(p->waitUntil([](const TerminalModel& s) {
            return s.shows("\u2705") && s.shows("\u274C") && s.shows("[\u2606]") && s.shows(" iPhone 3G ");
        })) << p->screen.text();
        p->type("*");
        EXPECT_TRUE(p->waitFor("[\u2605]")) << p->screen.text();
        p->type("q");
        EXPECT_EQ(p->wait(), 0);
        fs::remove_all(folder.sandbox());
    }
}

// Laid out at a narrower pane's width, a label takes fewer points than its text measures but more
// cells than it prints in: it shows its whole text where its cells hold it (the device's title,
// a release's date, a setting's detail, a jailbreak's versions), and is cut only at its last cell.
TEST_F(SmallPane, LabelsShowTheirWholeTextWhereTheirCellsHoldIt) {
    const struct {
        const char* name;
        std::vector<std::string> flags;
        int columns;
        const char* keys;
        std::vector<std::string> shown;
    } cases[] = {
        {"the device's title", {}, 40, "", {"   iPhone 11 Pro (12,3)"}},
        {"a release's date", {}, 40, "2", {"\u25cf 2023-12-11"}},
        {"the settings' details", {}, 40, "3", {"Rate this app", "Write to us"}},
        {"a jailbreak's versions", {"--present", "jailbreaks"}, 40, "", {"   iOS 15.0 --> 15.4.1", "   iOS 14.0 --> 14.8"}},
        {"a tablet's title", {"--device", "iPad8,1"}, 80, "", {"   iPad Pro 3rd Gen (11 inch, WiFi) (8,1)"}},
        {"a tablet's title, narrower", {"--device", "iPad8,1"}, 50, "", {"   iPad Pro 3rd Gen (11 inch, WiFi) (8,1)"}},
        // The label ends three columns short of the pane's edge, as the screen's margin.
        {"a tablet's title cut at its last cell", {"--device", "iPad8,1"}, 40, "",
         {"   iPad Pro 3rd Gen (11 inch, WiFi)\u2026\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.columns) + " columns");
        auto p = launch(c.flags, c.columns, 24);
        ASSERT_TRUE(p->waitFor("Firmware Browser")) << p->screen.text();
        p->type(c.keys);
        for (const auto& text : c.shown) EXPECT_TRUE(p->waitFor(text)) << text << "\n" << p->screen.text();
        p->type("q");
        EXPECT_EQ(p->wait(), 0);
        fs::remove_all(folder.sandbox());
    }
}

// A draft longer than the pane keeps its lines in view when the pane narrows (the app laid out at
// its width, each line wrapping in more) and widens again: the rows above the caret show the
// lines typed before it, and what is typed next goes on below them.
TEST_F(SmallPane, ADraftStaysInViewWhenThePaneNarrowsAndWidens) {
    // A line of about 58 characters, as a pasted paragraph's.
    const auto line = [](int n) { return "draft line " + std::to_string(n) + " that fills the composer body to its end"; };
    // The pane's line above the one with the caret.
    const auto aboveTheCaret = [](const TerminalModel& s) {
        const auto lines = paneLinesOf(s.text());
        for (std::size_t i = 1; i < lines.size(); ++i)
            if (lines[i].find(kPaneCaret) != std::string::npos) return lines[i - 1];
        return std::string();
    };
    auto p = launch({}, 80, 24);
    ASSERT_TRUE(p->waitFor("iPhone 1  (iPhone1,1)")) << p->screen.text();
    p->type("3");
    ASSERT_TRUE(p->waitFor("Write to us")) << p->screen.text();
    p->type("j\r");
    ASSERT_TRUE(p->waitFor("Subject: Feedback")) << p->screen.text();
    std::string draft;
    for (int n = 11; n <= 44; ++n) draft += line(n) + "\r";
    p->type(draft);
    // All typed: the last line stands above the caret, on a line of its own.
    const auto lastAboveTheCaret = [&](const TerminalModel& s) { return aboveTheCaret(s).find(line(44)) != std::string::npos; };
    ASSERT_TRUE(p->waitUntil(lastAboveTheCaret)) << p->screen.text();
    for (const int narrow : {40, 60}) {
        SCOPED_TRACE("narrowed to " + std::to_string(narrow) + " columns");
        p->resize(narrow, 24);
        ASSERT_TRUE(p->waitFor("part of " + std::to_string(narrow) + "x37")) << p->screen.text();
        p->resize(80, 24);
        EXPECT_TRUE(p->waitUntil([&](const TerminalModel& s) {
            return s.shows("part of 75x37") && lastAboveTheCaret(s) && s.shows(line(43)) && s.shows("[Send]");
        })) << p->screen.text();
    }
    p->type("next");
    EXPECT_TRUE(p->waitFor("next" + kPaneCaret)) << p->screen.text();
    EXPECT_TRUE(lastAboveTheCaret(p->screen)) << p->screen.text();
    p->type("\x03");  // (q would be typed into the body)
    EXPECT_EQ(p->wait(), 0);
}

// An alert in a pane narrower than the screen is laid out at the pane's width, as the screens
// are: its box whole, its message wrapped inside it, and no button with a bracket left open; the
// review prompt's buttons too.
TEST_F(SmallPane, AnAlertIsLaidOutAtANarrowerPanesWidth) {
    const struct {
        const char* name;
        std::vector<std::string> flags;
        int columns, rows;
        std::string keys;  // from the settings screen
        std::vector<std::string> shown;
    } cases[] = {
        {"no mail account", {"--no-mail"}, 40, 15, "\x1b[Hj\r", {"Cannot send mail", "account", "device.", "OK"}},
        {"no mail account, dark", {"--no-mail", "--appearance", "dark"}, 50, 15, "\x1b[Hj\r",
         {"Cannot send mail", "account", "device.", "OK"}},
        {"the review prompt", {}, 40, 30, "\x1b[H\r", {"Not Now", "5 \u2605\u2605\u2605\u2605\u2605"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = launch(c.flags, c.columns, c.rows);
        ASSERT_TRUE(p->waitFor("iPhone 1  (iPhone1,1)")) << p->screen.text();
        p->type("3");
        ASSERT_TRUE(p->waitFor("Feedback")) << p->screen.text();
        p->type(c.keys);
        // (The drawing may reach the terminal in pieces: the pane is waited for whole.)
        EXPECT_TRUE(p->waitUntil([&](const TerminalModel& s) {
            if (!std::all_of(c.shown.begin(), c.shown.end(), [&](const std::string& text) { return s.shows(text); }))
                return false;
            int corners = 0;
            for (const auto& row : paneLinesOf(s.text())) {
                if (std::count(row.begin(), row.end(), '[') != std::count(row.begin(), row.end(), ']')) return false;
                corners += static_cast<int>(std::count(row.begin(), row.end(), '+'));
            }
            return corners >= 4;
        })) << p->screen.text();
        p->type("q");
        EXPECT_EQ(p->wait(), 0);
        fs::remove_all(folder.sandbox());
    }
}
