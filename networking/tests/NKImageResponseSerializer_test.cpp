// Image responses: decoding at the serializer's scale, inflation into a device-RGB bitmap
// within the size limit, the format chosen by MIME type with a fallback, bad bytes and
// content types, and the compound serializer choosing the image.

#include <gtest/gtest.h>

#include <networking/NKCompoundResponseSerializer.h>
#include <networking/NKImageDecoding.h>
#include <networking/NKImageResponseSerializer.h>
#include <networking/NKJSONResponseSerializer.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_net/NSHTTPURLResponse.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>

namespace {

using Data = Value::Data;

// Builds a PNG of width by height RGBA pixels at scale 1 and orientation up. Red counts up with
// the pixel index, green is 0x40 and blue is 0x80. With alpha, odd pixels get alpha 0x7F and even
// ones 0xFF, stored alpha-last. Without alpha, the fourth byte is 0xFF and is skipped.
Data png(std::size_t width, std::size_t height, bool withAlpha) {
    std::vector<uint8_t> pixels(width * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Modulo 251 keeps red below 256 while neighbouring pixels still differ; for example,
        // pixel 300 gets red 49 and pixel 1 gets red 1.
        pixels[i] = static_cast<uint8_t>(i / 4 % 251);
        pixels[i + 1] = 0x40;
        pixels[i + 2] = 0x80;
        // The && binds tighter than ?:, so this reads (withAlpha && odd pixel) ? 0x7F : 0xFF, and
        // images without alpha stay fully opaque.
        pixels[i + 3] = withAlpha && (i / 4) % 2 ? 0x7F : 0xFF;
    }
    auto bitmap = std::make_shared<const CGImage>(width, height, 8, kCGColorSpaceModelRGB,
                                                  withAlpha ? kCGImageAlphaLast : kCGImageAlphaNoneSkipLast, pixels);
    return UIImagePNGRepresentation(UIImage::imageWithCGImage(bitmap, 1, UIImageOrientationUp));
}

// A CMYK JPEG (four components per pixel), as print workflows write them.
Data cmykJPEG(int width, int height) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager is set before jpeg_create_compress because creation can already report
    // errors through cinfo.err.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates the output buffer itself and writes its address and size into out
    // and size when compression finishes; the buffer is freed with std::free once its bytes are
    // copied.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    // jpeg_set_defaults reads in_color_space, so it has to run after the colour space is set to
    // CMYK.
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // Each pixel is C=0, M=200, Y=0, K=0. The same row is written for every scanline until
    // next_scanline reaches the height.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 4, 0);
    for (int x = 0; x < width; ++x) row[x * 4 + 1] = 200;  // magenta ink
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Data data(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return data;
}

// PNG bytes in one of libpng's layouts (grey, grey + alpha, palette, 16-bit ...), the pixels
// made from x and y so that every pixel differs from its neighbours.
Data pngOfFormat(png_uint_32 format, png_uint_32 width, png_uint_32 height) {
    // The simplified libpng writer needs the struct zeroed and version set before it accepts the
    // format, size and colormap.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    const std::size_t channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
    // Linear formats take 16-bit samples, so pixels go into words rather than bytes.
    const bool linear = format & PNG_FORMAT_FLAG_LINEAR;
    std::vector<uint8_t> colormap;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> words;
    // Colour samples mix x, y and channel; for example, x=1, y=0, c=0 gives 37. The alpha channel
    // cycles through 0, 0x7F and 0xFE along diagonals as (x+y)%3 steps.
    auto sample = [&](std::size_t x, std::size_t y, std::size_t c) {
        const bool alpha = (format & PNG_FORMAT_FLAG_ALPHA) && c == channels - 1;
        return alpha ? static_cast<unsigned>(((x + y) % 3) * 0x7F) : static_cast<unsigned>((x * 37 + y * 11 + c * 67) % 256);
    };
    if (format & PNG_FORMAT_FLAG_COLORMAP) {
        // 16 entries; entry i of a palette with alpha is transparent for odd i.
        image.colormap_entries = 16;
        for (unsigned i = 0; i < 16; ++i) {
            for (std::size_t c = 0; c < channels; ++c) {
                const bool alpha = (format & PNG_FORMAT_FLAG_ALPHA) && c == channels - 1;
                // Each palette entry holds channels bytes. The colour channel c of entry i is
                // i*16+c*5, so entry 1 starts with 16.
                colormap.push_back(static_cast<uint8_t>(alpha ? (i % 2 ? 0x40 : 0xFF) : (i * 16 + c * 5)));
            }
        }
        // Palette images store one index per pixel, and (x+3y)%16 stays within the 16 entries.
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) bytes.push_back(static_cast<uint8_t>((x + 3 * y) % 16));
    } else {
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t c = 0; c < channels; ++c) {
                    if (linear) {
                        // Multiplying by 257 spreads 0..255 over the whole 16-bit range; 255*257
                        // is 65535.
                        words.push_back(static_cast<uint16_t>(sample(x, y, c) * 257));
                    } else {
                        bytes.push_back(static_cast<uint8_t>(sample(x, y, c)));
                    }
                }
    }
    const void* pixels = linear ? static_cast<const void*>(words.data()) : bytes.data();
    const void* map = colormap.empty() ? nullptr : colormap.data();
    png_alloc_size_t size = 0;
    // The first call, with a null buffer, only reports the needed size. The row stride of 0 lets
    // libpng derive it from the width and format. On any failure the helper returns empty data,
    // and the tests reject that before decoding.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, map)) return {};
    Data out(size);
    // The second call writes into a buffer of that size and sets size to the bytes actually used,
    // which the resize then keeps.
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, map)) return {};
    out.resize(size);
    return out;
}

// The JPEG with an Exif block (little-endian) stating this orientation tag value.
Data withExifOrientation(Data jpeg, uint16_t value) {
    // The TIFF header is little-endian ("II", 42) and points at offset 8, where the first IFD
    // holds one entry.
    std::vector<uint8_t> tiff{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
    // The entry is tag 0x0112 (orientation), type 3 (16-bit), and a count of 1 written as two
    // 16-bit halves. It ends with the value padded to four bytes.
    for (uint16_t v : {uint16_t{0x0112}, uint16_t{3}, uint16_t{1}, uint16_t{0}, value, uint16_t{0}}) {
        tiff.push_back(static_cast<uint8_t>(v & 0xff));
        tiff.push_back(static_cast<uint8_t>(v >> 8));
    }
    std::vector<uint8_t> app1{0xff, 0xe1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    // A JPEG segment length counts its own two length bytes but not the marker; here that is 32 -
    // 2 = 30, stored big-endian.
    const std::size_t length = app1.size() - 2;
    app1[2] = static_cast<uint8_t>(length >> 8);
    app1[3] = static_cast<uint8_t>(length & 0xff);
    // Offset 2 is just after the start-of-image marker, so the APP1 segment is the first one a
    // decoder meets.
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    return jpeg;
}

// An HTTP response to a fixed local URL, carrying only the given Content-Type, with status 200
// unless another is passed.
NSURLResponsePtr response(const std::string& type, int64_t status = 200) {
    return std::make_shared<NSHTTPURLResponse>(NSURL::URLWithString("http://127.0.0.1/i"), status, "HTTP/1.1",
                                               NSHTTPHeaderFields{{"Content-Type", type}});
}

UIImagePtr decode(const NKURLResponseSerialization& s, const NSURLResponsePtr& r, const Data& data,
                  NSErrorPtr* error) {
    // The tests treat a null result as "no image decoded".
    return s.responseObjectForResponse(r, &data, error).objectAs<UIImage>();
}

// The serializer's scale of 3 goes onto every image, so the point size is the pixel size divided
// by 3; for example, 1024 pixels gives a width of about 341.33. Only the alpha layout tells an
// inflated bitmap from a decoded one. The 1024 by 1024 image becomes premultiplied-first, while
// the 2000 by 1000 image keeps the alpha-last layout of the encoded PNG.
TEST(NKImageResponseSerializer, InflatesUpToTheSizeLimitAtTheSerializersScale) {
    auto s = NKImageResponseSerializer::serializer();
    s->setImageScale(3);
    struct Case { std::size_t w, h; bool alpha; uint32_t alphaInfo; };
    const Case cases[] = {
        {1024, 1024, true, kCGImageAlphaPremultipliedFirst},  // exactly the limit: inflated
        {2000, 1000, true, kCGImageAlphaLast},                // above: as decoded
        {8, 4, false, kCGImageAlphaNoneSkipLast},             // opaque stays without alpha
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        auto image = decode(*s, response("image/png"), png(c.w, c.h, c.alpha), &error);
        ASSERT_TRUE(image) << c.w;
        EXPECT_FALSE(error);
        EXPECT_EQ(image->scale(), 3);
        EXPECT_EQ(image->CGImage()->width(), c.w);
        EXPECT_EQ(image->CGImage()->alphaInfo(), c.alphaInfo) << c.w << "x" << c.h;
        EXPECT_EQ(image->size().width, c.w / 3.0);
    }
    // Pixels survive the redraw; an opaque context makes every pixel opaque.
    auto inflated = decode(*s, response("image/png"), png(4, 2, true), nullptr);
    // The parentheses keep the commas inside the braced array from splitting the macro arguments.
    // Pixel 1 of the helper's image is expected back with red 1, green 0x40, blue 0x80 and alpha
    // 0x7F.
    EXPECT_EQ((inflated->CGImage()->pixelAt(1, 0)), (std::array<uint8_t, 4>{1, 0x40, 0x80, 0x7F}));
}

// Inflation only relabels: the pixels are those of the decoded bitmap, and the layout is
// device RGB with the alpha layout the table names (as decoded above the limits).
TEST(NKImageResponseSerializer, InflationKeepsTheDecodedPixels) {
    // The same bytes go through a serializer that inflates and one that does not. The decoded
    // bitmap is the reference the inflated one must match in size, depth and pixels.
    auto inflating = NKImageResponseSerializer::serializer();
    auto plain = NKImageResponseSerializer::serializer();
    plain->setAutomaticallyInflatesResponseImage(false);
    // The JPEG is re-encoded from an opaque 24 by 8 PNG at quality 0.9.
    const Data jpeg = UIImageJPEGRepresentation(UIImage::imageWithData(png(24, 8, false)), 0.9);
    struct Case {
        const char* name;
        std::string type;
        Data data;
        uint32_t alphaInfo;
        CGColorSpaceModel model;
        // Cases that set no orientation expect it to be up.
        UIImageOrientation orientation = UIImageOrientationUp;
    };
    const Case cases[] = {
        {"opaque", "image/png", pngOfFormat(PNG_FORMAT_RGB, 64, 64), kCGImageAlphaNoneSkipLast, kCGColorSpaceModelRGB},
        {"alpha", "image/png", pngOfFormat(PNG_FORMAT_RGBA, 64, 64), kCGImageAlphaPremultipliedFirst,
         kCGColorSpaceModelRGB},
        {"grey", "image/png", pngOfFormat(PNG_FORMAT_GRAY, 33, 7), kCGImageAlphaNoneSkipLast, kCGColorSpaceModelRGB},
        {"grey and alpha", "image/png", pngOfFormat(PNG_FORMAT_GA, 5, 9), kCGImageAlphaPremultipliedFirst,
         kCGColorSpaceModelRGB},
        {"palette", "image/png", pngOfFormat(PNG_FORMAT_RGB_COLORMAP, 17, 3), kCGImageAlphaNoneSkipLast,
         kCGColorSpaceModelRGB},
        {"palette with alpha", "image/png", pngOfFormat(PNG_FORMAT_RGBA_COLORMAP, 17, 3),
         kCGImageAlphaPremultipliedFirst, kCGColorSpaceModelRGB},
        {"16-bit, as decoded", "image/png", pngOfFormat(PNG_FORMAT_LINEAR_RGB_ALPHA, 6, 6), kCGImageAlphaLast,
         kCGColorSpaceModelRGB},
        {"16-bit grey, as decoded", "image/png", pngOfFormat(PNG_FORMAT_LINEAR_Y, 6, 6), kCGImageAlphaNoneSkipLast,
         kCGColorSpaceModelMonochrome},
        {"grey above the limit, as decoded", "image/png", pngOfFormat(PNG_FORMAT_GRAY, 1025, 1024),
         kCGImageAlphaNoneSkipLast, kCGColorSpaceModelMonochrome},
        {"png sent as gif", "image/gif", pngOfFormat(PNG_FORMAT_GA, 4, 4), kCGImageAlphaPremultipliedFirst,
         kCGColorSpaceModelRGB},
        {"jpeg", "image/jpeg", jpeg, kCGImageAlphaNoneSkipLast, kCGColorSpaceModelRGB},
        {"jpeg turned right", "image/jpeg", withExifOrientation(jpeg, 6), kCGImageAlphaNoneSkipLast,
         kCGColorSpaceModelRGB, UIImageOrientationRight},
        {"jpeg upside down", "image/jpeg", withExifOrientation(jpeg, 3), kCGImageAlphaNoneSkipLast,
         kCGColorSpaceModelRGB, UIImageOrientationDown},
        {"jpeg labelled png", "image/png", withExifOrientation(jpeg, 8), kCGImageAlphaNoneSkipLast,
         kCGColorSpaceModelRGB, UIImageOrientationLeft},
        {"cmyk jpeg", "image/jpeg", cmykJPEG(8, 4), kCGImageAlphaNoneSkipLast, kCGColorSpaceModelRGB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty buffer here means pngOfFormat failed to encode, which would make the comparison
        // meaningless.
        ASSERT_FALSE(c.data.empty());
        auto decoded = decode(*plain, response(c.type), c.data, nullptr);
        auto inflated = decode(*inflating, response(c.type), c.data, nullptr);
        ASSERT_TRUE(decoded);
        ASSERT_TRUE(inflated);
        const auto& before = *decoded->CGImage();
        const auto& after = *inflated->CGImage();
        EXPECT_EQ(after.width(), before.width());
        EXPECT_EQ(after.height(), before.height());
        EXPECT_EQ(after.bitsPerComponent(), before.bitsPerComponent());
        EXPECT_EQ(after.alphaInfo(), c.alphaInfo);
        EXPECT_EQ(after.colorSpaceModel(), c.model);
        EXPECT_EQ(inflated->imageOrientation(), c.orientation);
        EXPECT_EQ(decoded->imageOrientation(), c.orientation);
        EXPECT_EQ(inflated->scale(), decoded->scale());
        EXPECT_TRUE(after.pixels() == before.pixels());
        if (c.alphaInfo == kCGImageAlphaNoneSkipLast) {
            bool opaque = true;
            // In the skip-last layout every fourth byte, starting at index 3, follows a pixel's
            // RGB and is expected to be 0xFF.
            for (std::size_t i = 3; i < after.pixels().size(); i += 4) opaque = opaque && after.pixels()[i] == 0xFF;
            EXPECT_TRUE(opaque);
        }
    }
}

// Stray bytes between the start of a JPEG and its first marker: the general decoder does not
// take the bytes for a JPEG, the JPEG decoder skips them. Labelled as a JPEG, they inflate.
TEST(NKImageResponseSerializer, AJPEGOnlyTheJPEGDecoderReadsStillInflates) {
    auto inflating = NKImageResponseSerializer::serializer();
    auto plain = NKImageResponseSerializer::serializer();
    plain->setAutomaticallyInflatesResponseImage(false);
    Data jpeg = UIImageJPEGRepresentation(UIImage::imageWithData(png(24, 8, false)), 0.9);
    ASSERT_FALSE(jpeg.empty());
    // Two zero bytes go right after the start-of-image marker, before the first real marker.
    const Data stray{0x00, 0x00};
    jpeg.insert(jpeg.begin() + 2, stray.begin(), stray.end());
    // Without inflation, even the JPEG label gives no image. With inflation, a PNG label gives
    // none either; only the JPEG label gives one.
    EXPECT_FALSE(decode(*plain, response("image/jpeg"), jpeg, nullptr));
    EXPECT_FALSE(decode(*inflating, response("image/png"), jpeg, nullptr));
    auto inflated = decode(*inflating, response("image/jpeg"), jpeg, nullptr);
    ASSERT_TRUE(inflated);
    EXPECT_EQ(inflated->CGImage()->width(), 24u);
    EXPECT_EQ(inflated->CGImage()->alphaInfo(), kCGImageAlphaNoneSkipLast);
    EXPECT_EQ(inflated->imageOrientation(), UIImageOrientationUp);
    // The recovered image carries the serializer's own scale.
    EXPECT_EQ(inflated->scale(), inflating->imageScale());
}

// With inflation off, the PNG's alpha-last layout comes back unchanged.
TEST(NKImageResponseSerializer, WithoutInflationTheDecodedBitmapIsKept) {
    auto s = NKImageResponseSerializer::serializer();
    s->setAutomaticallyInflatesResponseImage(false);
    auto image = decode(*s, response("image/png"), png(16, 16, true), nullptr);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->CGImage()->alphaInfo(), kCGImageAlphaLast);
    EXPECT_EQ(image->scale(), s->imageScale());
}

TEST(NKImageResponseSerializer, FormatsBadBytesAndContentTypes) {
    auto s = NKImageResponseSerializer::serializer();
    auto jpeg = UIImageJPEGRepresentation(UIImage::imageWithData(png(32, 16, false)), 0.9);
    ASSERT_FALSE(jpeg.empty());
    // Here code is the expected error code, or 0 when no error is expected.
    struct Case { const char* name; std::string type; Data data; bool image; int64_t code; };
    const Case cases[] = {
        {"jpeg", "image/jpeg", jpeg, true, 0},
        {"jpeg sent as png", "image/png", jpeg, true, 0},
        {"png sent as gif", "image/gif", png(3, 3, true), true, 0},
        {"garbage", "image/png", Data{1, 2, 3, 4}, false, 0},
        {"truncated png", "image/png", [] { auto d = png(64, 64, true); d.resize(d.size() / 2); return d; }(), false, 0},
        {"empty", "image/png", Data{}, false, 0},
        {"html", "text/html", png(3, 3, true), false, -1016},
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        auto image = decode(*s, response(c.type), c.data, &error);
        EXPECT_EQ(image != nullptr, c.image) << c.name;
        EXPECT_EQ(error ? error->code() : 0, c.code) << c.name;
    }
    NSErrorPtr error;
    // A 404 still yields the decoded image, but the error carries code -1011.
    EXPECT_TRUE(decode(*s, response("image/png", 404), png(3, 3, false), &error));
    EXPECT_EQ(error ? error->code() : 0, -1011);
}

TEST(NKImageResponseSerializer, CMYKJPEGGoesThroughTheGeneralDecoder) {
    auto s = NKImageResponseSerializer::serializer();
    s->setImageScale(2);
    NSErrorPtr error;
    // The 8 by 4 CMYK JPEG from the helper is expected to come back with an RGB colour space and
    // the serializer's scale of 2.
    auto image = decode(*s, response("image/jpeg"), cmykJPEG(8, 4), &error);
    ASSERT_TRUE(image);
    EXPECT_FALSE(error);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->CGImage()->colorSpaceModel(), kCGColorSpaceModelRGB);
    EXPECT_EQ(image->CGImage()->width(), 8u);
}

TEST(NKImageResponseSerializer, CompoundWithJSONAnswersTheImage) {
    // The JSON serializer is listed first, yet for an image/png response the compound result is
    // expected to be the image, with no error left behind.
    auto compound = NKCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
        {NKJSONResponseSerializer::serializer(), NKImageResponseSerializer::serializer()});
    NSErrorPtr error;
    auto image = decode(*compound, response("image/png"), png(5, 5, true), &error);
    EXPECT_TRUE(image);
    EXPECT_FALSE(error);
}

TEST(NKImageResponseSerializer, CopiesAndArchivesKeepScaleAndInflation) {
    auto s = NKImageResponseSerializer::serializer();
    s->setImageScale(1.5);
    s->setAutomaticallyInflatesResponseImage(false);
    // The cast checks that copy returns the same class, not just a base serializer.
    auto copy = std::dynamic_pointer_cast<NKImageResponseSerializer>(s->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->imageScale(), 1.5);
    EXPECT_FALSE(copy->automaticallyInflatesResponseImage());

    NSErrorPtr error;
    // The archive round trip must keep the scale and the inflation flag. It must also keep the
    // acceptable content types, which are checked through image/x-icon.
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(s), true, &error);
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("NKImageResponseSerializer", data, &error)
                       .objectAs<NKImageResponseSerializer>();
    ASSERT_TRUE(decoded) << (error ? error->description() : "");
    EXPECT_EQ(decoded->imageScale(), 1.5);
    EXPECT_FALSE(decoded->automaticallyInflatesResponseImage());
    EXPECT_EQ(decoded->acceptableContentTypes()->count("image/x-icon"), 1u);
}

}  // namespace
