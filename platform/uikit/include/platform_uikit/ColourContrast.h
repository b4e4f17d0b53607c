#pragma once
// How well one colour reads on another: relative luminance and contrast ratio as the web's
// accessibility guidelines (WCAG 2) define them for sRGB, and the one of black and white that
// stands out more from a background. Colours are 0xFFRRGGBB, as the screen text keeps them.
//
// Pure functions, any thread; the dynamic colour follows UIColor's contract.

#include <platform_uikit/UIColor.h>

#include <cstdint>
#include <functional>

// 0 (black) ... 1 (white).
double relativeLuminance(uint32_t colour);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black and white.
double contrastRatio(uint32_t a, uint32_t b);
// Black or white, whichever has the higher contrast with `background` (at least 4.58:1).
uint32_t inkStandingOutFrom(uint32_t background);

// A dynamic colour: black or white, whichever stands out more from what `background` answers,
// resolved for the same traits; the label colour while it answers none. `background` is asked at
// every resolution (a cell's background that the table sets later is the one it reads on).
UIColorPtr colorStandingOutFrom(std::function<UIColorPtr()> background);
