#pragma once
// Test helper: the text of a screen capture that would not read against its background.

#include <platform_uikit/ColourContrast.h>
#include <platform_uikit/UIScreenText.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace screentext {

// The least contrast ratio between a glyph and its cell's background that reads.
constexpr double kLeastContrast = 3;

// A glyph's colour and its background as a terminal shows them (0xFFRRGGBB in, the colours drawn
// out): direct colour shows them as they are, a 256-colour terminal as entries of its palette.
using Shown = std::function<std::pair<uint32_t, uint32_t>(uint32_t foreground, uint32_t background)>;
// Whether the glyphs of a run on row `row` are exempt (both of their colours are fixed elsewhere).
using Exempt = std::function<bool(std::size_t row, const UIScreenRun&)>;

// "row N: text (why)" for every run with glyphs that would not read whatever the terminal's own
// colours: a colour and a background standing out from each other by less than kLeastContrast (as
// `shown` draws them), a background without a colour of the glyphs' own (they would take the
// terminal's text colour), or a colour without a background (on the terminal's own). Runs in the
// terminal's own colours for both (0) are the terminal's to show.
inline std::vector<std::string> unreadableText(const std::vector<std::vector<UIScreenRun>>& rows, const Shown& shown = {},
                                               const Exempt& exempt = {}) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (const auto& run : rows[r]) {
            if (run.text.find_first_not_of(' ') == std::string::npos || (!run.foreground && !run.background)) continue;
            if (exempt && exempt(r, run)) continue;
            std::string why;
            if (!run.foreground) {
                why = "no colour of its own";
            } else if (!run.background) {
                why = "a colour on the terminal's background";
            } else {
                const auto [fg, bg] = shown ? shown(run.foreground, run.background) : std::pair{run.foreground, run.background};
                if (const double ratio = contrastRatio(fg, bg); ratio < kLeastContrast) {
                    char text[64];
                    std::snprintf(text, sizeof text, "%.2f:1, #%06x on #%06x", ratio, fg & 0xFFFFFFu, bg & 0xFFFFFFu);
                    why = text;
                }
            }
            if (!why.empty()) out.push_back("row " + std::to_string(r) + ": " + run.text + " (" + why + ")");
        }
    return out;
}

inline std::vector<std::string> unreadableText(const UIScreenText& screen) { return unreadableText(screen.runs); }

// Runs with text whose colours are set, so a check of them checks something.
inline std::size_t colouredTextRuns(const UIScreenText& screen) {
    std::size_t n = 0;
    for (const auto& row : screen.runs)
        for (const auto& run : row)
            n += run.text.find_first_not_of(' ') != std::string::npos && run.foreground && run.background;
    return n;
}

}  // namespace screentext
