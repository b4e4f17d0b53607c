/*
 * Decodes PNG data into a CGImage through libpng's simplified API, always reading four bytes per
 * pixel, and lets a caller pick the color model and alpha layout. It also encodes a CGImage back
 * into PNG bytes, dropping each pixel's fourth byte when the image has no alpha. Decoding checks
 * the signature and the image size before any pixel buffer is allocated.
 */
#include <platform_net/CGImage.h>
#include <platform_net/CGImageLayout.h>

#include <png.h>

#include <cstring>

#include "image/ImageCodecs.h"

namespace {

// True for the alpha settings whose fourth byte carries no coverage, so pixels in such a layout
// must read as opaque.
bool withoutAlpha(uint32_t bitmapInfo) {
    const uint32_t alpha = bitmapInfo & kCGBitmapAlphaInfoMask;
    return alpha == kCGImageAlphaNone || alpha == kCGImageAlphaNoneSkipLast || alpha == kCGImageAlphaNoneSkipFirst;
}

}  // namespace

CGImageRef CGImageCreateWithPNGDataInLayout(const std::vector<uint8_t>& data, CGImageLayoutChoice choose) {
    // The eight-byte PNG signature check turns away other data before libpng is asked to parse it.
    if (data.size() < 8 || std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return nullptr;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return nullptr;
    const png_uint_32 sourceFormat = image.format;
    // acceptableImageSize is given the header's sizes before the width × height × 4 byte buffer is
    // allocated.
    if (!acceptableImageSize(image.width, image.height)) {
        png_image_free(&image);
        return nullptr;
    }
    // Sources without alpha read as opaque RGBA: libpng writes 0xFF into every alpha byte.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A truncated or corrupt stream fails here (libpng reports it, nothing is thrown).
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    // These flags come from the source's own format, saved before the format was replaced by RGBA,
    // so the layout follows the file rather than the buffer.
    bool alpha = sourceFormat & PNG_FORMAT_FLAG_ALPHA;
    bool color = sourceFormat & PNG_FORMAT_FLAG_COLOR;
    std::size_t depth = (sourceFormat & PNG_FORMAT_FLAG_LINEAR) ? 16 : 8;
    CGImageLayout layout{color ? kCGColorSpaceModelRGB : kCGColorSpaceModelMonochrome,
                         alpha ? kCGImageAlphaLast : kCGImageAlphaNoneSkipLast};
    if (choose) layout = choose(image.width, image.height, depth, layout);
    // When the caller chose a layout without alpha, each fourth byte is set to 0xFF, so a
    // translucent source keeps no leftover transparency in its bytes.
    if (alpha && withoutAlpha(layout.bitmapInfo)) {
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    }
    return std::make_shared<CGImage>(image.width, image.height, depth, layout.colorSpaceModel, layout.bitmapInfo,
                                     std::move(pixels));
}

CGImageRef CGImageCreateWithPNGData(const std::vector<uint8_t>& data) {
    return CGImageCreateWithPNGDataInLayout(data, nullptr);
}

std::vector<uint8_t> encodePNG(const CGImage& source) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(source.width());
    image.height = static_cast<png_uint_32>(source.height());
    image.format = PNG_FORMAT_RGBA;
    const void* pixels = source.pixels().data();
    std::vector<uint8_t> rgb;
    auto alpha = source.alphaInfo();
    if (alpha == kCGImageAlphaNone || alpha == kCGImageAlphaNoneSkipLast || alpha == kCGImageAlphaNoneSkipFirst) {
        image.format = PNG_FORMAT_RGB;
        rgb.reserve(source.width() * source.height() * 3);
        const auto& p = source.pixels();
        // Copies the first three bytes of each four-byte pixel; for example, a 2×1 image's 8 bytes
        // become 6.
        for (std::size_t i = 0; i + 3 < p.size(); i += 4) rgb.insert(rgb.end(), p.begin() + i, p.begin() + i + 3);
        pixels = rgb.data();
    }
    // With a null buffer, libpng only reports the needed byte count in size; the second call then
    // writes into a buffer of that count.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr)) return {};
    // Trims the buffer to the count the second call actually wrote.
    out.resize(size);
    return out;
}
