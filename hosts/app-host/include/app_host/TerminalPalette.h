#pragma once
// The 256-colour palette a terminal without direct colour draws the screen text's colours in:
// the nearest entry of its 6×6×6 cube or its grey ramp (never one of the first 16, whose colours
// are the terminal's theme), for a glyph one that keeps it readable on its background, and the
// colour each of those entries shows.
//
// Pure functions, any thread.

#include <cstdint>

// The palette entry (16...255) nearest to a colour 0xFFRRGGBB.
int nearest256(uint32_t colour);
// The entry a glyph's colour takes on a background (drawn as its nearest entry): the nearest
// entry that stands out from it as much as the colours themselves do, up to 3:1 (the nearest
// alone can come too close to the background's entry, as the light appearance's red on white).
int foreground256(uint32_t foreground, uint32_t background);
// The colour (0xFFRRGGBB) of palette entry 16...255 as terminals define it.
uint32_t paletteColour(int index);
