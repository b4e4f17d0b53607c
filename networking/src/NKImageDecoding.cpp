#include <networking/NKImageDecoding.h>

#include <platform_net/CGImageLayout.h>

#include <mutex>

namespace {

constexpr std::size_t kMaxInflatedPixels = 1024 * 1024;

// The alpha layout of a device-RGB drawing context for a bitmap of this layout.
uint32_t deviceRGBBitmapInfo(uint32_t bitmapInfo) {
    const uint32_t alpha = bitmapInfo & kCGBitmapAlphaInfoMask;
    uint32_t newAlpha = alpha;
    if (alpha == kCGImageAlphaNone) {
        newAlpha = kCGImageAlphaNoneSkipFirst;
    } else if (alpha != kCGImageAlphaNoneSkipLast && alpha != kCGImageAlphaNoneSkipFirst) {
        newAlpha = kCGImageAlphaPremultipliedFirst;
    }
    return (bitmapInfo & ~kCGBitmapAlphaInfoMask) | newAlpha;
}

bool inflatable(std::size_t width, std::size_t height, std::size_t bitsPerComponent) {
    return width * height <= kMaxInflatedPixels && bitsPerComponent <= 8;
}

// The layout a bitmap is drawn into: device RGB within the limits, else as decoded.
CGImageLayout deviceRGBLayout(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                              CGImageLayout decoded) {
    if (!inflatable(width, height, bitsPerComponent)) return decoded;
    return {kCGColorSpaceModelRGB, deviceRGBBitmapInfo(decoded.bitmapInfo)};
}

// Draws the bitmap into a context of the same size and depth in device RGB.
CGImageRef drawIntoDeviceRGB(const CGImage& image) {
    const uint32_t info = deviceRGBBitmapInfo(image.bitmapInfo());
    std::vector<uint8_t> pixels = image.pixels();
    const uint32_t alpha = info & kCGBitmapAlphaInfoMask;
    if (alpha == kCGImageAlphaNoneSkipFirst || alpha == kCGImageAlphaNoneSkipLast) {
        // A context without alpha draws every pixel opaque.
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;
    }
    return std::make_shared<const CGImage>(image.width(), image.height(), image.bitsPerComponent(),
                                           kCGColorSpaceModelRGB, info, std::move(pixels));
}

}  // namespace

UIImagePtr nk_safeImageWithData(const Value::Data& data) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return UIImage::imageWithData(data);
}

UIImagePtr NKImageFromDataAtScale(const Value::Data& data, double scale) {
    auto image = nk_safeImageWithData(data);
    if (!image || !image->images().empty()) return image;
    return UIImage::imageWithCGImage(image->CGImage(), scale, image->imageOrientation());
}

UIImagePtr NKInflateImageFromResponse(const NSURLResponsePtr& response, const Value::Data* data, double scale) {
    if (!data || data->empty()) return nullptr;
    const auto mime = response ? response->MIMEType() : std::nullopt;
    if (mime == "image/png") {
        // Bytes that decode as a PNG make an upright, still image, decoded straight into the
        // layout it is drawn with: no second decode and no redrawn copy.
        if (CGImageRef bitmap = CGImageCreateWithPNGDataInLayout(*data, deviceRGBLayout))
            return UIImage::imageWithCGImage(bitmap, scale, UIImageOrientationUp);
    }
    // One decode for the rest. For a JPEG the general decoder runs the same JPEG decoder on the
    // same bytes and reads the Exif orientation too, so a JPEG decode of its own would repeat it.
    UIImagePtr image = NKImageFromDataAtScale(*data, scale);
    if (image && !image->images().empty()) return image;
    CGImageRef bitmap = image ? image->CGImage() : nullptr;
    if (!image && mime == "image/jpeg") {
        // The JPEG decoder also reads bytes that the general decoder does not take for a JPEG
        // (stray bytes before a marker, say); CMYK is left to the general decoder.
        bitmap = CGImageCreateWithJPEGData(*data);
        if (bitmap && bitmap->colorSpaceModel() == kCGColorSpaceModelCMYK) return nullptr;
    }
    if (!bitmap) return nullptr;
    if (!inflatable(bitmap->width(), bitmap->height(), bitmap->bitsPerComponent())) return image;

    auto inflated = drawIntoDeviceRGB(*bitmap);
    return UIImage::imageWithCGImage(inflated, scale,
                                     image ? image->imageOrientation() : UIImageOrientationUp);
}
