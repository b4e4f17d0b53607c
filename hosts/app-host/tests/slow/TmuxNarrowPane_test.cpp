// The app in tmux panes narrower and shorter than its screen: laid out at the pane's width (and
// again when the pane is resized) so a device's builds keep their marks and the star and every
// tab its title, a device's screen too, an alert that does not fit scrolling with its
// button cursor, and a walk through the screens at 40 × 15 in dark mode.

#include "TmuxTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace hosttest;

namespace {

bool shows(const std::string& pane, const std::string& text) { return pane.find(text) != std::string::npos; }

bool tabTitlesWhole(const std::string& pane) {
    return shows(pane, "Devices") && shows(pane, "Releases") && shows(pane, "Settings");
}

// A device's builds with their marks (signed or not) and the star beside the title.
bool buildsWithMarksAndStar(const std::string& pane) {
    return (shows(pane, "\u2705") || shows(pane, "\u274C")) && shows(pane, "[\u2606]");
}

// The app started in the pane's shell; the shell says how it ended.
void startApp(Tmux& tmux, const HostFolder& folder, const std::string& flags = {}) {
    tmux.type("unset NO_COLOR; " + std::string(FIRMWARE_BROWSER_PROGRAM) + " --sandbox " + quote(folder.sandbox()) +
              (flags.empty() ? "" : " " + flags) + "; echo exit-status=$?");
    tmux.keys({"Enter"});
}

void quitApp(Tmux& tmux) {
    tmux.keys({"q"});
    ASSERT_TRUE(tmux.waitFor("exit-status=0")) << tmux.last;
    tmux.type("clear");
    tmux.keys({"Enter"});
    ASSERT_TRUE(tmux.waitForGone("exit-status=0")) << tmux.last;
}

class TmuxNarrowPane : public ::testing::Test {
protected:
    void SetUp() override {
        if (tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
        if (!appIsLinked(folder)) GTEST_SKIP() << "the app is not linked into this build";
    }
    bool start(int columns, int rows) {
        return tmux.start({{"APP_DEVICE_ROOT", folder.root() + "/device"}}, columns, rows);
    }

    HostFolder folder;
    Tmux tmux{folder.root()};
};

// One cell of a pane captured with its escapes: the character and the colours the SGR escapes
// before it left set ("" for the terminal's own, else the colour's parameters, "5;231").
struct PaneCell {
    char32_t character = U' ';
    std::string foreground, background;
};

// The pane's rows of cells. tmux writes a colour only where it changes, also across lines, so
// the colours carry on from row to row.
std::vector<std::vector<PaneCell>> paneCells(const std::string& escaped) {
    std::vector<std::vector<PaneCell>> rows(1);
    std::string fg, bg;
    bool reverse = false;
    for (std::size_t i = 0; i < escaped.size();) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        if (c == 0x1b && i + 1 < escaped.size() && escaped[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < escaped.size() && (std::isdigit(static_cast<unsigned char>(escaped[end])) || escaped[end] == ';'))
                ++end;
            if (end < escaped.size() && escaped[end] == 'm') {
                std::vector<int> p;
                std::stringstream params(escaped.substr(i + 2, end - i - 2));
                for (std::string n; std::getline(params, n, ';');) p.push_back(n.empty() ? 0 : std::stoi(n));
                if (p.empty()) p.push_back(0);
                for (std::size_t k = 0; k < p.size(); ++k) {
                    const int code = p[k];
                    auto colour = [&]() {
                        if (k + 2 < p.size() && p[k + 1] == 5) {
                            k += 2;
                            return "5;" + std::to_string(p[k]);
                        }
                        if (k + 4 < p.size() && p[k + 1] == 2) {
                            k += 4;
                            return "2;" + std::to_string(p[k - 2]) + ";" + std::to_string(p[k - 1]) + ";" +
                                   std::to_string(p[k]);
                        }
                        return std::string();
                    };
                    if (code == 0) fg.clear(), bg.clear(), reverse = false;
                    else if (code == 7) reverse = true;
                    else if (code == 27) reverse = false;
                    else if (code == 39) fg.clear();
                    else if (code == 49) bg.clear();
                    else if (code == 38) fg = colour();
                    else if (code == 48) bg = colour();
                    else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) fg = "b" + std::to_string(code);
                    else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) bg = "b" + std::to_string(code - 10);
                }
            }
            i = end + 1;
            continue;
        }
        if (c == '\n') {
            rows.emplace_back();
            ++i;
            continue;
        }
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length && i + k < escaped.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(escaped[i + k]) & 0x3F);
        rows.back().push_back({code, reverse ? bg : fg, reverse ? fg : bg});
        i += length;
    }
    return rows;
}

// The rows above the status line whose letters or digits are drawn in their background's own
// colour (so they cannot be read), as text; empty when every one stands out.
std::string unreadableRows(const std::string& escaped, int statusLines) {
    auto rows = paneCells(escaped);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::string out;
    for (std::size_t r = 0; r + static_cast<std::size_t>(statusLines) < rows.size(); ++r) {
        bool hidden = false;
        std::string text;
        for (const auto& cell : rows[r]) {
            const bool word = cell.character < 0x80 && std::isalnum(static_cast<int>(cell.character));
            if (word && !cell.foreground.empty() && cell.foreground == cell.background) hidden = true;
            text += cell.character < 0x80 ? static_cast<char>(cell.character) : '?';
        }
        if (hidden) out += "row " + std::to_string(r) + ": " + text + "\n";
    }
    return out;
}

}  // namespace

// At 60 × 20 and, resized while running, at 40 × 15: the app is laid out at the pane's width;
// a pane as wide as the screen has it at the screen's width again. So is a device's screen
// (the default device, named).
TEST_F(TmuxNarrowPane, TheAppIsLaidOutAtThePanesWidthWhicheverTheDevice) {
    ASSERT_TRUE(start(60, 20));
    startApp(tmux, folder);
    ASSERT_TRUE(tmux.waitFor("iPhone 1  (iPhone1,1)")) << tmux.last;
    EXPECT_TRUE(tmux.waitUntil(tabTitlesWhole)) << tmux.last;
    tmux.keys({"Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("4.2.1  (8C148)")) << tmux.last;
    EXPECT_TRUE(tmux.waitUntil(buildsWithMarksAndStar)) << tmux.last;

    tmux.resize(40, 15);
    ASSERT_TRUE(tmux.waitFor("part of 40x37")) << tmux.last;
    EXPECT_TRUE(tmux.waitUntil(buildsWithMarksAndStar)) << tmux.last;
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("(iPhone1,2)")) << tmux.last;
    EXPECT_TRUE(tmux.waitUntil(tabTitlesWhole)) << tmux.last;

    tmux.resize(100, 40);
    EXPECT_TRUE(tmux.waitForGone("part of")) << tmux.last;
    ASSERT_NO_FATAL_FAILURE(quitApp(tmux));

    tmux.resize(60, 20);
    startApp(tmux, folder, "--device iPhone12,3");
    ASSERT_TRUE(tmux.waitFor("iPhone 1  (iPhone1,1)")) << tmux.last;
    EXPECT_TRUE(tmux.waitFor("part of 60x37")) << tmux.last;
    tmux.keys({"Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("4.2.1  (8C148)")) << tmux.last;
    EXPECT_TRUE(tmux.waitUntil(buildsWithMarksAndStar)) << tmux.last;
    ASSERT_NO_FATAL_FAILURE(quitApp(tmux));
}

// The rating prompt is taller than a 60 × 20 pane's rows between the bars and taller than a
// 40 × 15 pane: it shows whole where it fits (the bars behind it do not stay), and scrolls with
// its button cursor where not; Enter taps the button under the cursor.
TEST_F(TmuxNarrowPane, AnAlertTallerThanThePaneScrollsWithItsButtonCursor) {
    ASSERT_TRUE(start(60, 20));
    startApp(tmux, folder, "--os 15.0");
    ASSERT_TRUE(tmux.waitFor("iPhone 1  (iPhone1,1)")) << tmux.last;
    tmux.keys({"3"});
    ASSERT_TRUE(tmux.waitFor("Rate this app")) << tmux.last;
    tmux.keys({"Enter"});
    const std::vector<std::string> choices{"1 \u2605\u2606\u2606\u2606\u2606", "2 \u2605\u2605\u2606\u2606\u2606",
                                           "3 \u2605\u2605\u2605\u2606\u2606", "4 \u2605\u2605\u2605\u2605\u2606",
                                           "5 \u2605\u2605\u2605\u2605\u2605", "Not Now"};
    EXPECT_TRUE(tmux.waitUntil([&](const std::string& pane) {
        return std::all_of(choices.begin(), choices.end(), [&](const std::string& c) { return shows(pane, c); });
    })) << tmux.last;

    // The cursor starts on the button Enter taps (the last star); the rows below it are out of view.
    tmux.resize(40, 15);
    ASSERT_TRUE(tmux.waitUntil([&](const std::string& pane) {
        return shows(pane, "part of 40x37") && shows(pane, choices[4]) && !shows(pane, "Not Now");
    })) << tmux.last;
    tmux.keys({"Down"});
    EXPECT_TRUE(tmux.waitFor("Not Now")) << tmux.last;
    // Enter taps the button under the cursor.
    tmux.keys({"Up", "Up", "Up", "Up", "Up"});
    tmux.keys({"Enter"});
    EXPECT_TRUE(tmux.waitForGone("Enjoying")) << tmux.last;
    const std::string records = folder.system() + "/review-requests.jsonl";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (countLines(readFile(records), "\"stars\":1") == 0 && std::chrono::steady_clock::now() < deadline) {
        tmux.capture();  // each look a tmux round trip
    }
    EXPECT_EQ(countLines(readFile(records), "\"stars\":1"), 1u) << readFile(records);
    ASSERT_NO_FATAL_FAILURE(quitApp(tmux));
}

namespace {

// Device list -> a device's builds -> back, at 40 × 15 in dark mode: the tab titles whole on the
// list, the marks and the star on the builds. Each screen's pane with its escapes is kept.
void walkNarrowAndDark(Tmux& tmux, const HostFolder& folder, std::vector<std::string>& coloured) {
    ASSERT_TRUE(tmux.start({{"APP_DEVICE_ROOT", folder.root() + "/device"}}, 40, 15));
    startApp(tmux, folder, "--appearance dark");
    ASSERT_TRUE(tmux.waitFor("iPhone 1  (iPhone1,1)")) << tmux.last;
    EXPECT_TRUE(tmux.waitUntil(tabTitlesWhole)) << tmux.last;
    coloured.push_back(tmux.capture(true));
    tmux.keys({"Down", "Enter"});
    ASSERT_TRUE(tmux.waitFor("4.2.1  (8C148)")) << tmux.last;
    EXPECT_TRUE(tmux.waitUntil([](const std::string& pane) {
        return shows(pane, "\u2705") && shows(pane, "\u274C") && shows(pane, "[\u2606]");
    })) << tmux.last;
    coloured.push_back(tmux.capture(true));
    tmux.keys({"Escape"});
    ASSERT_TRUE(tmux.waitFor("(iPhone1,2)")) << tmux.last;
    EXPECT_TRUE(tmux.waitUntil(tabTitlesWhole)) << tmux.last;
    coloured.push_back(tmux.capture(true));
    ASSERT_NO_FATAL_FAILURE(quitApp(tmux));
}

}  // namespace

TEST_F(TmuxNarrowPane, ADarkWalkAtFortyColumnsShowsEveryMarkAndTitle) {
    std::vector<std::string> coloured;
    ASSERT_NO_FATAL_FAILURE(walkNarrowAndDark(tmux, folder, coloured));
    EXPECT_EQ(coloured.size(), 3u);
}

// The same walk: on every screen, each row's letters stand out from the row's background.
TEST_F(TmuxNarrowPane, ADarkWalkAtFortyColumnsDrawsTextApartFromItsRows) {
    std::vector<std::string> coloured;
    ASSERT_NO_FATAL_FAILURE(walkNarrowAndDark(tmux, folder, coloured));
    const char* screens[] = {"the device list", "a device's builds", "the list again"};
    for (std::size_t i = 0; i < coloured.size(); ++i) {
        SCOPED_TRACE(screens[i]);
        EXPECT_EQ(unreadableRows(coloured[i], 1), "");
    }
}
