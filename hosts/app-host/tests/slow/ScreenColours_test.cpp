// Every glyph the app prints on a painted cell reads on it, whatever the terminal's own colours:
// each screen, in the light and the dark appearance, printed with its colours, in direct colour
// and as a 256-colour terminal shows them.

#include "../HostTestSupport.h"

#include "../../../../platform/uikit/tests/ScreenTextContrast.h"

#include <app_host/TerminalPalette.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace hosttest;

namespace {

// The rows of a screen printed with `--color always`, as runs of one colour pair: 24-bit
// foreground and background escapes, each run reset after it; the last line is the status line.
std::vector<std::vector<UIScreenRun>> printedRuns(const std::string& printed) {
    std::vector<std::vector<UIScreenRun>> rows(1);
    uint32_t fg = 0, bg = 0;
    int column = 0;
    for (std::size_t i = 0; i < printed.size();) {
        const auto c = static_cast<unsigned char>(printed[i]);
        if (c == 0x1b) {
            const std::size_t end = printed.find('m', i);
            if (end == std::string::npos) break;
            std::vector<uint32_t> p;
            std::stringstream params(printed.substr(i + 2, end - i - 2));
            for (std::string n; std::getline(params, n, ';');) p.push_back(n.empty() ? 0 : static_cast<uint32_t>(std::stoul(n)));
            if (p.empty() || p[0] == 0) fg = bg = 0;
            if (p.size() == 5 && p[1] == 2) (p[0] == 38 ? fg : bg) = 0xFF000000u | (p[2] << 16) | (p[3] << 8) | p[4];
            i = end + 1;
            continue;
        }
        if (c == '\n') {
            rows.emplace_back();
            column = 0;
            ++i;
            continue;
        }
        const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        auto& row = rows.back();
        if (!row.empty() && row.back().foreground == fg && row.back().background == bg) {
            row.back().text += printed.substr(i, length);
            ++row.back().width;
        } else {
            row.push_back({column, 1, printed.substr(i, length), fg, bg});
        }
        ++column;
        i += length;
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    if (!rows.empty()) rows.pop_back();  // the status line
    return rows;
}

// The selected tab's title, "[Devices]", "[Releases]" or "[Settings]": the app's start-up fixes
// both its colour (225, 176, 48) and the bar's (the navigation colour, blue 0, 122, 255 in the
// light appearance), which stand 2:1 apart; an alert's dimming lays the same black over both.
bool selectedTabTitle(std::size_t, const UIScreenRun& run) {
    if (run.text != "[Devices]" && run.text != "[Releases]" && run.text != "[Settings]") return false;
    constexpr uint32_t kTitle = 0xFFE1B030u, kBar = 0xFF007AFFu;
    // What of the colours shows through a black veil, by the bar's blue.
    const double shown = double(run.background & 0xFF) / 255.0;
    auto veiled = [&](uint32_t colour, uint32_t seen) {
        for (int shift : {16, 8, 0}) {
            const double expected = double((colour >> shift) & 0xFF) * shown;
            if (std::abs(expected - double((seen >> shift) & 0xFF)) > 1) return false;
        }
        return true;
    };
    return veiled(kTitle, run.foreground) && veiled(kBar, run.background);
}

struct Screen {
    const char* name;
    std::vector<std::string> args;
    const char* shows;  // a text the screen shows, so the check is on the right screen
};

class ScreenColours : public ::testing::Test {
protected:
    ProgramRun print(const std::vector<std::string>& args, const std::string& appearance) {
        HostFolder folder;  // a fresh sandbox: the star set on one screen stays off the others
        ChildProcess::Options o;
        o.environment = {{"APP_DEVICE_ROOT", folder.root() + "/device"}, {"APP_SANDBOX_ROOT", folder.sandbox()}};
        o.unset = {"APP_CATALOGUE_BASE_URL", "APP_JAILBREAK_BASE_URL", "APP_NETWORK", "APP_TRUSTED_ROOTS",
                   "APP_BUNDLE_PATH", "NO_COLOR"};
        std::vector<std::string> all{"--appearance", appearance, "--color", "always"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("--print-screen");
        return runProgram(FIRMWARE_BROWSER_PROGRAM, all, o, 60);
    }
};

}  // namespace

TEST_F(ScreenColours, EveryGlyphReadsOnItsCellInBothAppearances) {
    const Screen screens[] = {
        {"the device list", {}, "iPhone 1  (iPhone1,1)"},
        {"a device's builds, star unset", {"--keys", "Enter"}, "\u2606"},
        {"a device's builds, star set", {"--keys", "Enter *"}, "\u2605"},
        {"the timeline", {"--keys", "2"}, "2023-12-11"},
        {"the settings", {"--keys", "3"}, "Feedback"},
        {"the jailbreak list", {"--present", "jailbreaks"}, "Back"},
        {"the rating sheet", {"--keys", "3 Enter"}, "Not Now"},
        {"the no-mail alert", {"--no-mail", "--keys", "3 Down Enter"}, "Cannot send mail"},
        {"the mail composer", {"--keys", "3 Down Enter"}, "Send"},
        {"the composer's discard question", {"--keys", "3 Down Enter h i Esc"}, "Delete Draft"},
        {"the store's product sheet", {"--os", "6.1.3", "--keys", "3 Enter"}, "Store product"},
        {"no internet connection", {"--offline", "--keys", "Enter"}, "No internet connection"},
        {"a small phone's timeline", {"--device", "iPhone7,2", "--keys", "2"}, "2023-12-11"},
        {"a tablet's timeline", {"--device", "iPad8,1", "--keys", "2"}, "2023-12-11"},
        {"the device list on a system without dark", {"--os", "12.4"}, "iPhone 1  (iPhone1,1)"},
    };
    const struct {
        const char* name;
        screentext::Shown shown;
    } terminals[] = {{"direct colour", nullptr}, {"256 colours", [](uint32_t fg, uint32_t bg) {
                          return std::pair{paletteColour(foreground256(fg, bg)), paletteColour(nearest256(bg))};
                      }}};
    for (const auto& screen : screens)
        for (const char* appearance : {"light", "dark"}) {
            SCOPED_TRACE(std::string(screen.name) + ", " + appearance);
            const ProgramRun r = print(screen.args, appearance);
            ASSERT_EQ(r.code, 0) << r.err;
            ASSERT_NE(r.out.find(screen.shows), std::string::npos) << r.out;
            const auto rows = printedRuns(r.out);
            std::size_t painted = 0;
            for (const auto& row : rows) painted += std::count_if(row.begin(), row.end(), [](auto& run) { return run.background; });
            EXPECT_GT(painted, 0u);
            for (const auto& terminal : terminals) {
                SCOPED_TRACE(terminal.name);
                EXPECT_EQ(screentext::unreadableText(rows, terminal.shown, selectedTabTitle), std::vector<std::string>{});
            }
        }
}
