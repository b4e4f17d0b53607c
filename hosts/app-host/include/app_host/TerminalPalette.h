#pragma once
// The 256-colour palette a terminal without direct colour draws the screen text's colours in:
// the nearest entry of its 6×6×6 cube or its grey ramp (never one of the first 16, whose colours
// are the terminal's theme), and the colour each of those entries shows.
//
// Pure functions, any thread.

#include <cstdint>

// The palette entry (16...255) nearest to a colour 0xFFRRGGBB.
int nearest256(uint32_t colour);
// The colour (0xFFRRGGBB) of palette entry 16...255 as terminals define it.
uint32_t paletteColour(int index);
