/*
 * Tests NSString's two conversions: dataUsingEncoding turns UTF-8 text into bytes, and
 * initWithData turns bytes back into text. Each returns std::nullopt when the conversion cannot be
 * made, and dataUsingEncoding's optional third argument asks for a lossy one. Tests cover UTF-8
 * round trips and rejected byte sequences, ASCII, Latin-1 and the UTF-16 forms. Across many
 * encodings, they also check that text which is not valid UTF-8 converts only when lossy.
 */
#include <platform_foundation/NSStringEncoding.h>

#include <gtest/gtest.h>

namespace {

// Copies the string's bytes unchanged, so a UTF-8 literal gives exactly its UTF-8 encoding.
Value::Data bytes(std::string_view s) { return Value::Data(s.begin(), s.end()); }

TEST(NSStringEncoding, Utf8RoundTripAndRejection) {
    EXPECT_EQ(NSString::dataUsingEncoding("héllo", NSUTF8StringEncoding), bytes("héllo"));
    EXPECT_EQ(NSString::initWithData(bytes("héllo 😀"), NSUTF8StringEncoding), "héllo 😀");
    EXPECT_EQ(NSString::initWithData({}, NSUTF8StringEncoding), "");
    // Each of these byte strings must make initWithData fail as UTF-8; none is repaired or partly
    // decoded.
    for (const char* bad : {"\xFF", "\xC3", "a\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_EQ(NSString::initWithData(bytes(bad), NSUTF8StringEncoding), std::nullopt) << bad;
}

TEST(NSStringEncoding, AsciiLatin1AndUtf16) {
    EXPECT_EQ(NSString::dataUsingEncoding("abc", NSASCIIStringEncoding), bytes("abc"));
    EXPECT_EQ(NSString::dataUsingEncoding("abé", NSASCIIStringEncoding), std::nullopt);
    // With lossy set, ASCII puts '?' in place of the character it cannot hold instead of failing.
    EXPECT_EQ(NSString::dataUsingEncoding("abé", NSASCIIStringEncoding, true), bytes("ab?"));
    EXPECT_EQ(NSString::initWithData(bytes("ab\xE9"), NSISOLatin1StringEncoding), "abé");
    EXPECT_EQ(NSString::initWithData(bytes("ab\xE9"), NSASCIIStringEncoding), std::nullopt);

    // The exact expected bytes fix the output form of plain UTF-16, and reading them back must
    // give the original text.
    auto utf16 = NSString::dataUsingEncoding("a😀", NSUTF16StringEncoding);
    ASSERT_TRUE(utf16);
    EXPECT_EQ(*utf16, (Value::Data{0xFF, 0xFE, 'a', 0, 0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(NSString::initWithData(*utf16, NSUTF16StringEncoding), "a😀");
    // Bytes with the zero first in each pair read as "hi" under plain UTF-16, so input without a
    // mark is taken big-endian.
    EXPECT_EQ(NSString::initWithData(Value::Data{0, 'h', 0, 'i'}, NSUTF16StringEncoding), "hi");
    EXPECT_EQ(NSString::initWithData(Value::Data{'h', 0, 'i', 0}, NSUTF16LittleEndianStringEncoding), "hi");
    EXPECT_EQ(NSString::initWithData(Value::Data{0xD8, 0x3D, 0, 'a'}, NSUTF16BigEndianStringEncoding), std::nullopt);
    // Three bytes cannot form whole UTF-16 units, so the conversion fails.
    EXPECT_EQ(NSString::initWithData(Value::Data{0, 'h', 0}, NSUTF16BigEndianStringEncoding), std::nullopt);
}

// Text that is not UTF-8 came out in the wide and table encodings with U+FFFD in place of its
// bad bytes, reported as a whole conversion; only a lossy one may do that. A lossy conversion to
// the UTF-32 forms failed whatever the text.
TEST(NSStringEncoding, TextThatIsNotUtf8ConvertsOnlyWhenLossy) {
    struct Case {
        const char* name;
        NSStringEncoding encoding;
    };
    const Case cases[] = {
        {"UTF-16", NSUTF16StringEncoding},
        {"UTF-16BE", NSUTF16BigEndianStringEncoding},
        {"UTF-16LE", NSUTF16LittleEndianStringEncoding},
        {"UTF-32", NSUTF32StringEncoding},
        {"GB 18030", 0x80000632},
        {"Shift JIS", NSShiftJISStringEncoding},
        {"ASCII", NSASCIIStringEncoding},
        {"Latin-1", NSISOLatin1StringEncoding},
    };
    // For every encoding in the table, each of the three inputs that are not valid UTF-8 fails a
    // strict conversion and succeeds a lossy one; valid "cafe" must then round-trip.
    for (const auto& c : cases) {
        for (const char* bad : {"caf\xE9", "a\xED\xA0\x80" "b", "\xC0\xAF"}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << bad);
            EXPECT_EQ(NSString::dataUsingEncoding(bad, c.encoding), std::nullopt);
            EXPECT_TRUE(NSString::dataUsingEncoding(bad, c.encoding, true));
        }
        SCOPED_TRACE(c.name);
        auto good = NSString::dataUsingEncoding("cafe", c.encoding);
        ASSERT_TRUE(good);
        EXPECT_EQ(NSString::initWithData(*good, c.encoding), "cafe");
        // A lossy conversion of text the encoding holds whole is the same conversion (to the
        // UTF-32 forms it always failed).
        EXPECT_EQ(NSString::dataUsingEncoding("cafe", c.encoding, true), good);
    }
    // The UTF-32 forms must also take a lossy conversion of valid non-ASCII text and read it back
    // unchanged.
    for (NSStringEncoding wide : {NSUTF32BigEndianStringEncoding, NSUTF32LittleEndianStringEncoding}) {
        SCOPED_TRACE(wide);
        auto lossy = NSString::dataUsingEncoding("caf\xC3\xA9 \xF0\x9F\x98\x80", wide, true);
        ASSERT_TRUE(lossy);
        EXPECT_EQ(NSString::initWithData(*lossy, wide), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    }
    // Conversion to UTF-8 hands back the input bytes as they are, even when they are not valid
    // UTF-8.
    EXPECT_EQ(NSString::dataUsingEncoding("caf\xE9", NSUTF8StringEncoding), bytes("caf\xE9"));
}

}  // namespace
