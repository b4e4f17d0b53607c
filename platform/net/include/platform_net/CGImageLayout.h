#pragma once
// The colour model and alpha layout an image is made with, and PNG decoding straight into the
// layout a caller draws with (no relabelled copy of the decoded pixels).

#include <cstddef>
#include <cstdint>
#include <vector>

#include <platform_net/CGImage.h>

struct CGImageLayout {
    CGColorSpaceModel colorSpaceModel;
    uint32_t bitmapInfo;
};

// Told a decoded bitmap's size, depth and the layout the plain decoder would give it; answers
// the layout to make it with. Called on the decoding thread; it must not keep state.
using CGImageLayoutChoice = CGImageLayout (*)(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                                              CGImageLayout decoded);

// Decodes like CGImageCreateWithPNGData and makes the image with the layout `choose` answers
// (as decoded when `choose` is null). The RGBA pixels are the decoder's either way, with one
// rule: a layout without alpha makes every pixel opaque (an opaque source's pixels already are).
// Any thread.
CGImageRef CGImageCreateWithPNGDataInLayout(const std::vector<uint8_t>& data, CGImageLayoutChoice choose);
