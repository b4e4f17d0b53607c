// The 256-colour palette the host draws in without direct colour: the nearest entry, and for a
// glyph on a background one that stands out from the background's entry as the colours do.

#include <app_host/TerminalPalette.h>

#include <platform_uikit/ColourContrast.h>

#include <gtest/gtest.h>

#include <algorithm>

TEST(TerminalPalette, AGlyphKeepsItsContrastOnItsBackground) {
    const struct {
        const char* name;
        uint32_t foreground, background;
        bool nearest;  // the nearest entry already stands out enough
    } cases[] = {
        {"black on white", 0xFF000000u, 0xFFFFFFFFu, true},
        {"white on the bar's blue", 0xFFFFFFFFu, 0xFF007AFFu, true},
        {"red on white (3.55:1, its nearest 2.98:1)", 0xFFFF3B30u, 0xFFFFFFFFu, false},
        {"the tab title's gold on blue (2.00:1, its nearest 1.72:1)", 0xFFE1B030u, 0xFF007AFFu, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int entry = foreground256(c.foreground, c.background);
        EXPECT_GE(entry, 16);
        EXPECT_LE(entry, 255);
        EXPECT_EQ(entry == nearest256(c.foreground), c.nearest);
        const double wanted = std::min(3.0, contrastRatio(c.foreground, c.background));
        EXPECT_GE(contrastRatio(paletteColour(entry), paletteColour(nearest256(c.background))), wanted);
    }
}

TEST(TerminalPalette, EntriesAreTheCubeAndTheGreyRamp) {
    const struct {
        uint32_t colour;
        int entry;
        uint32_t shown;
    } cases[] = {{0xFF000000u, 16, 0xFF000000u}, {0xFFFFFFFFu, 231, 0xFFFFFFFFu}, {0xFF007AFFu, 33, 0xFF0087FFu},
                 {0xFFAAAAAAu, 248, 0xFFA8A8A8u}, {0xFF808080u, 244, 0xFF808080u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour);
        EXPECT_EQ(nearest256(c.colour), c.entry);
        EXPECT_EQ(paletteColour(c.entry), c.shown);
    }
}
