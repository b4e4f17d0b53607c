// PNG decoding into a chosen layout: what the choice is told, the layout it answers, and the
// pixels, which stay the decoder's except that a layout without alpha makes them opaque.

#include <platform_net/CGImageLayout.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

// Reads a fixture from the test source's data folder; a file that cannot be opened gives an empty
// vector.
std::vector<uint8_t> fixture(const std::string& name) {
    std::ifstream f(std::string(TEST_SOURCE_DIR) + "/data/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// What the last choice was told, and what it answers (the choice is a plain function).
struct Asked {
    std::size_t width = 0, height = 0, bitsPerComponent = 0;
    CGImageLayout decoded{kCGColorSpaceModelUnknown, 0};
    int calls = 0;
};
Asked asked;
std::optional<CGImageLayout> answer;

// Replaces the whole record on each call, carrying the count forward. When no answer is set, it
// answers the decoder's own layout unchanged.
CGImageLayout recordingChoice(std::size_t width, std::size_t height, std::size_t bitsPerComponent,
                              CGImageLayout decoded) {
    asked = {width, height, bitsPerComponent, decoded, asked.calls + 1};
    return answer ? *answer : decoded;
}

TEST(CGImageLayout, DecodesIntoTheChosenLayout) {
    struct Case {
        const char* name;
        const char* file;
        std::optional<CGImageLayout> answer;
        std::size_t bitsPerComponent;
        CGImageLayout decoded;
        bool madeOpaque;
    };
    // madeOpaque holds only where a layout with alpha is answered with one that has none.
    // Relabelling the alpha, or an image that is already opaque, keeps the pixel bytes as decoded.
    const Case cases[] = {
        {"alpha, relabelled", "rgba.png", CGImageLayout{kCGColorSpaceModelRGB, kCGImageAlphaPremultipliedFirst}, 8,
         {kCGColorSpaceModelRGB, kCGImageAlphaLast}, false},
        {"alpha, drawn without alpha", "rgba.png", CGImageLayout{kCGColorSpaceModelRGB, kCGImageAlphaNoneSkipFirst},
         8, {kCGColorSpaceModelRGB, kCGImageAlphaLast}, true},
        {"alpha, no alpha at all", "rgba.png", CGImageLayout{kCGColorSpaceModelRGB, kCGImageAlphaNone}, 8,
         {kCGColorSpaceModelRGB, kCGImageAlphaLast}, true},
        {"opaque, skipping first", "rgb.png", CGImageLayout{kCGColorSpaceModelRGB, kCGImageAlphaNoneSkipFirst}, 8,
         {kCGColorSpaceModelRGB, kCGImageAlphaNoneSkipLast}, false},
        {"16-bit grey, as decoded", "gray16.png", std::nullopt, 16,
         {kCGColorSpaceModelMonochrome, kCGImageAlphaNoneSkipLast}, false},
        {"16-bit grey, as RGB", "gray16.png", CGImageLayout{kCGColorSpaceModelRGB, kCGImageAlphaNoneSkipLast}, 16,
         {kCGColorSpaceModelMonochrome, kCGImageAlphaNoneSkipLast}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = fixture(c.file);
        auto plain = CGImageCreateWithPNGData(data);
        ASSERT_TRUE(plain);
        // Both globals are reset for each case, so the call count and the answer belong to this
        // case alone.
        asked = {};
        answer = c.answer;
        auto image = CGImageCreateWithPNGDataInLayout(data, recordingChoice);
        ASSERT_TRUE(image);
        EXPECT_EQ(asked.calls, 1);
        EXPECT_EQ(asked.width, plain->width());
        EXPECT_EQ(asked.height, plain->height());
        EXPECT_EQ(asked.bitsPerComponent, c.bitsPerComponent);
        EXPECT_EQ(asked.decoded.colorSpaceModel, c.decoded.colorSpaceModel);
        EXPECT_EQ(asked.decoded.bitmapInfo, c.decoded.bitmapInfo);
        // The plain decoder makes what the choice is told.
        EXPECT_EQ(plain->colorSpaceModel(), c.decoded.colorSpaceModel);
        EXPECT_EQ(plain->bitmapInfo(), c.decoded.bitmapInfo);

        // With no answer the image keeps the layout the choice was told, as in the 16-bit grey
        // case that stays monochrome.
        const CGImageLayout made = c.answer ? *c.answer : c.decoded;
        EXPECT_EQ(image->colorSpaceModel(), made.colorSpaceModel);
        EXPECT_EQ(image->bitmapInfo(), made.bitmapInfo);
        EXPECT_EQ(image->bitsPerComponent(), plain->bitsPerComponent());
        EXPECT_EQ(image->width(), plain->width());
        EXPECT_EQ(image->height(), plain->height());
        auto expected = plain->pixels();
        if (c.madeOpaque) {
            bool translucent = false;
            // Starts at byte 3 and steps by 4, touching only the last byte of each 4-byte pixel,
            // which is the alpha of the decoder's alpha-last layout.
            for (std::size_t i = 3; i < expected.size(); i += 4) {
                translucent = translucent || expected[i] != 0xFF;
                expected[i] = 0xFF;
            }
            EXPECT_TRUE(translucent) << "the fixture should have translucent pixels";
        }
        // Pixels are compared byte for byte with the plain decoder's, so even the relabelled
        // premultiplied layout keeps the decoder's bytes as they are.
        EXPECT_TRUE(image->pixels() == expected);
    }
}

TEST(CGImageLayout, WithoutAChoiceDecodesAsThePlainDecoder) {
    const auto data = fixture("rgba.png");
    auto plain = CGImageCreateWithPNGData(data);
    // A null choice is accepted and decodes exactly as the plain decoder does.
    auto image = CGImageCreateWithPNGDataInLayout(data, nullptr);
    ASSERT_TRUE(plain && image);
    EXPECT_EQ(image->bitmapInfo(), plain->bitmapInfo());
    EXPECT_EQ(image->colorSpaceModel(), plain->colorSpaceModel());
    EXPECT_TRUE(image->pixels() == plain->pixels());
}

TEST(CGImageLayout, BadBytesAreNotOfferedToTheChoice) {
    auto truncated = fixture("rgba.png");
    truncated.resize(truncated.size() / 2);
    // The inputs are empty bytes, three arbitrary bytes, a JPEG and the first half of a PNG; each
    // fails before the choice is ever called.
    const std::vector<uint8_t> inputs[] = {{}, {1, 2, 3}, fixture("orange.jpg"), truncated};
    for (const auto& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        asked = {};
        EXPECT_FALSE(CGImageCreateWithPNGDataInLayout(bytes, recordingChoice));
        EXPECT_EQ(asked.calls, 0);
    }
}

}  // namespace
