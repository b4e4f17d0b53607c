#pragma once
// Test helper: the text of a screen capture that would not read against its background.

#include <platform_uikit/UIScreenText.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace screentext {

// How far apart (0...255) the brightness of a text and of its background must be to read.
constexpr int kLeastBrightnessGap = 64;

inline int brightness(uint32_t packed) {
    const int r = (packed >> 16) & 0xFF, g = (packed >> 8) & 0xFF, b = packed & 0xFF;
    return (299 * r + 587 * g + 114 * b) / 1000;
}

// "row N: text" for every run with text whose colour and background are both set and too
// close to read; runs in the terminal's own colours (0) are the terminal's to show.
inline std::vector<std::string> unreadableText(const UIScreenText& screen) {
    std::vector<std::string> out;
    for (std::size_t r = 0; r < screen.runs.size(); ++r)
        for (const auto& run : screen.runs[r]) {
            if (run.text.find_first_not_of(' ') == std::string::npos || !run.foreground || !run.background) continue;
            if (std::abs(brightness(run.foreground) - brightness(run.background)) < kLeastBrightnessGap)
                out.push_back("row " + std::to_string(r) + ": " + run.text);
        }
    return out;
}

// Runs with text whose colours are set, so a check of them checks something.
inline std::size_t colouredTextRuns(const UIScreenText& screen) {
    std::size_t n = 0;
    for (const auto& row : screen.runs)
        for (const auto& run : row)
            n += run.text.find_first_not_of(' ') != std::string::npos && run.foreground && run.background;
    return n;
}

}  // namespace screentext
