/*
 * Maps 24-bit RGB colours onto the xterm 256-colour palette. `nearest256` picks the nearer of a
 * 6×6×6 cube entry and a grey-ramp entry, and `paletteColour` turns an index back into opaque
 * ARGB. `foreground256` chooses a foreground index that keeps enough contrast on the background
 * once both are quantised.
 */
#include <app_host/TerminalPalette.h>

#include <platform_uikit/ColourContrast.h>

#include <algorithm>

namespace {

constexpr int kCubeSteps[] = {0, 95, 135, 175, 215, 255};
// The contrast a glyph keeps on its background where its own colours have it.
constexpr double kReadable = 3;

// Squared RGB distance; alpha is ignored.
int distance(uint32_t a, uint32_t b) {
    int sum = 0;
    for (int shift : {16, 8, 0}) {
        const int d = int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF);
        sum += d * d;
    }
    return sum;
}

}  // namespace

int nearest256(uint32_t colour) {
    const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    // The cube level nearest to v: 100 gives 1 (95), 115 gives 2 (135), 200 gives (200-35)/40 = 4
    // (215).
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    const int lr = level(r), lg = level(g), lb = level(b);
    const int cube = 16 + 36 * lr + 6 * lg + lb;
    // The grey ramp's step for the mean of the channels, for example a mean of 128 gives
    // (128-8)/10 = 12, whose value is 128.
    const int grey = std::clamp((r + g + b) / 3 < 8 ? 0 : ((r + g + b) / 3 - 8) / 10, 0, 23);
    const int greyValue = 8 + grey * 10;
    auto distance = [&](int cr, int cg, int cb) { return (r - cr) * (r - cr) + (g - cg) * (g - cg) + (b - cb) * (b - cb); };
    // A tie goes to the cube entry.
    return distance(kCubeSteps[lr], kCubeSteps[lg], kCubeSteps[lb]) <= distance(greyValue, greyValue, greyValue)
               ? cube
               : 232 + grey;
}

uint32_t paletteColour(int index) {
    // Indices below 16 are clamped to 16, so the terminal's own system colours are never produced.
    index = std::clamp(index, 16, 255);
    if (index >= 232) {
        const auto v = static_cast<uint32_t>(8 + (index - 232) * 10);
        return 0xFF000000u | (v << 16) | (v << 8) | v;
    }
    const int i = index - 16;
    const auto r = static_cast<uint32_t>(kCubeSteps[i / 36]), g = static_cast<uint32_t>(kCubeSteps[(i / 6) % 6]),
               b = static_cast<uint32_t>(kCubeSteps[i % 6]);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

int foreground256(uint32_t foreground, uint32_t background) {
    const int nearest = nearest256(foreground);
    const uint32_t ground = paletteColour(nearest256(background));
    // Asks for no more contrast than the original pair had, capped at kReadable.
    const double wanted = std::min(kReadable, contrastRatio(foreground, background));
    if (contrastRatio(paletteColour(nearest), ground) >= wanted) return nearest;
    // When no index reaches `wanted`, the nearest index is kept. Otherwise the qualifying index
    // closest to the foreground wins, and on equal distance the lowest index.
    int best = nearest, bestDistance = -1;
    for (int index = 16; index <= 255; ++index) {
        const uint32_t colour = paletteColour(index);
        if (contrastRatio(colour, ground) < wanted) continue;
        const int d = distance(colour, foreground);
        if (bestDistance < 0 || d < bestDistance) best = index, bestDistance = d;
    }
    return best;
}
