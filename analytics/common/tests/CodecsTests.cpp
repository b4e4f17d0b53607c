// Digests, hex, URL coding, lenient Base64, UTF-8 prefixes, AES and zlib streams of the
// analytics utilities; the zlib stream is inflated by Python as an independent reader.

#include <analytics_common/ZVUtils.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "AnalyticsTestSupport.h"

namespace {
Value::Data bytes(std::string_view s) { return Value::Data(s.begin(), s.end()); }
}  // namespace

// md5 of a Value gives uppercase hex of the digest and an empty text for null, non-string or
// whitespace-only input. The zero-byte case expects the digest of "abc", so the input is read only
// up to its first zero byte.
TEST(Codecs, MD5TextOfStrings) {
    struct Case {
        const char* name;
        Value input;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"abc", Value("abc"), "900150983CD24FB0D6963F7D28E17F72"},
        {"spaces only", Value("   "), ""},
        {"null", Value(), ""},
        {"not a string", Value(5), ""},
        {"embedded zero byte stops the digest", Value(std::string("abc\0def", 7)), "900150983CD24FB0D6963F7D28E17F72"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZVUtils::md5(c.input), c.expected);
    }
    // md5BytesWithString gives the 16 raw digest bytes; bytesToHexString spells them in lowercase,
    // unlike md5, and md5DataWithData on the same bytes must agree byte for byte.
    const auto raw = ZVUtils::md5BytesWithString("abc");
    EXPECT_EQ(ZVUtils::bytesToHexString(raw.data(), 16), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ZVUtils::md5DataWithData(bytes("abc")), Value::Data(raw.begin(), raw.end()));
    // A length of zero gives an empty text.
    EXPECT_EQ(ZVUtils::bytesToHexString(raw.data(), 0), "");
}

TEST(Codecs, StringTests) {
    EXPECT_FALSE(ZVUtils::notEmptyString(Value()));
    EXPECT_FALSE(ZVUtils::notEmptyString(Value(" \n\t")));
    EXPECT_FALSE(ZVUtils::notEmptyString(Value(1)));
    EXPECT_TRUE(ZVUtils::notEmptyString(Value(" x ")));
    EXPECT_TRUE(ZVUtils::isEmptyString(Value("")));
    // White space beyond ASCII is white space too; other multi-byte characters are text.
    struct Case {
        const char* name;
        const char* text;
        bool notEmpty;
    };
    // Each text is checked through both notEmptyString and md5, so the two must agree on what
    // counts as blank: md5 is empty exactly when the text is white space only.
    for (const Case& c : {Case{"no-break space", "\u00A0", false}, Case{"ideographic space", " \u3000 ", false},
                          Case{"next line and line separator", "\u0085\u2028\n", false},
                          Case{"text after a no-break space", "\u00A0\u00E9", true}, Case{"CJK text", "\u4E2D", true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZVUtils::notEmptyString(Value(c.text)), c.notEmpty);
        EXPECT_EQ(ZVUtils::md5(Value(c.text)).empty(), !c.notEmpty);
    }
}

TEST(Codecs, URLCodingOfReservedCharactersAndMultiByteText) {
    // Every character here is outside the unreserved set. Each becomes a percent sign and two
    // uppercase hex digits, including the percent sign itself and the space, which becomes %20
    // rather than a plus.
    const std::string reserved = "!*'();:@&=+$,/?%#[]\" ";
    EXPECT_EQ(ZVUtils::urlEncode(reserved), "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%22%20");
    EXPECT_EQ(ZVUtils::urlEncode("aZ0-._~"), "aZ0-._~");
    // Multi-byte text is escaped byte by byte from its UTF-8 form: é is two bytes and 中 three,
    // giving five escapes.
    EXPECT_EQ(ZVUtils::urlEncode("é中"), "%C3%A9%E4%B8%AD");
    EXPECT_EQ(ZVUtils::urlEncode(""), "");
    // Decoding must undo encoding exactly for reserved characters, multi-byte text and plain
    // dotted text.
    for (const std::string& s : {reserved, std::string("é中 x"), std::string("1.0.0")}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(ZVUtils::urlDecode(ZVUtils::urlEncode(s)), s);
    }
    EXPECT_EQ(ZVUtils::urlDecode(""), "");
}

TEST(Codecs, LenientBase64) {
    // The standard alphabet keeps '/' and '+'. Six input bytes fill two groups exactly, so no '='
    // padding appears.
    EXPECT_EQ(ZVUtils::encodeBase64(bytes("/t?q=>")), "L3Q/cT0+");
    struct Case {
        const char* text;
        std::string decoded;
    };
    // Decoding passes over newlines, spaces and characters outside the alphabet, accepts missing
    // padding ("aGVsbG8" is seven symbols for five bytes) and turns empty text into empty bytes.
    const std::vector<Case> cases{{"L3Q/cT0+", "/t?q=>"},
                                  {"L3Q/\ncT0+", "/t?q=>"},
                                  {"aGVs bG8=", "hello"},
                                  {"aGVsbG8", "hello"},
                                  {"!!aGVsbG8=!!", "hello"},
                                  {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ZVUtils::decodeBase64(c.text), bytes(c.decoded));
    }
    // Whole groups are decoded four symbols at a time: a skipped character at any place, or a
    // lone trailing symbol, leaves the bytes what they are.
    const std::string plain = "a longer text of thirty bytes!";
    // Thirty bytes are ten whole three-byte groups, so the encoding is forty symbols with no
    // padding. Inserting one extra character at each of the forty-one positions must change
    // nothing.
    const std::string encoded = ZVUtils::encodeBase64(bytes(plain));
    for (const char* skipped : {"\n", "=", "!", "\r\n"}) {
        for (std::size_t at = 0; at <= encoded.size(); ++at) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(skipped) << " at " << at);
            std::string text = encoded;
            text.insert(at, skipped);
            EXPECT_EQ(ZVUtils::decodeBase64(text), bytes(plain));
        }
    }
    // A single symbol carries only six bits, fewer than one byte, so it adds nothing to the
    // output.
    EXPECT_EQ(ZVUtils::decodeBase64(encoded + "Q"), bytes(plain));
}

TEST(Codecs, PrefixAtCharacterBoundaries) {
    const std::string text = "aé中😀";  // 1 + 2 + 3 + 4 bytes
    struct Case {
        int32_t limit;
        std::string expected;
    };
    // The limit counts bytes, and the result keeps only whole characters. Limit 2 stops after "a"
    // because é needs bytes two and three; limit 5 keeps "aé" because 中 would end at byte six;
    // zero and negative limits mean no cut.
    const std::vector<Case> cases{{1, "a"}, {2, "a"}, {3, "aé"}, {5, "aé"}, {6, "aé中"}, {9, "aé中"}, {10, text},
                                  {100, text}, {0, text}, {-1, text}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(ZVUtils::getString(text, c.limit), c.expected);
    }
    EXPECT_EQ(ZVUtils::getString("", 3), "");
}

TEST(Codecs, AESRoundTripsAndFailures) {
    // The key is 21 bytes long, longer than the 16 that AES-128 uses.
    const Value::Data key = bytes("0123456789abcdefEXTRA");
    // A five-byte plaintext is padded to one full 16-byte block, so the ciphertext is exactly one
    // block.
    const auto encrypted = ZVUtils::AES128EncryptData(bytes("12345"), key);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->size(), 16u);
    EXPECT_EQ(ZVUtils::AES128DecryptData(*encrypted, key), bytes("12345"));
    // Only the first 16 key bytes count.
    EXPECT_EQ(ZVUtils::AES128DecryptData(*encrypted, bytes("0123456789abcdef")), bytes("12345"));
    // 1000 bytes span 62 full blocks plus a padded 63rd, so this checks the round trip over many
    // blocks.
    const Value::Data big(1000, 7);
    EXPECT_EQ(ZVUtils::AES128DecryptData(*ZVUtils::AES128EncryptData(big, key), key), big);

    struct Failure {
        const char* name;
        std::optional<Value::Data> result;
    };
    // Dropping one byte leaves 15, which is not a whole number of blocks.
    Value::Data torn = *encrypted;
    torn.pop_back();
    // Each call runs while the vector is built; an empty optional in an entry means the call
    // failed.
    const std::vector<Failure> failures{
        {"wrong key gives bad padding", ZVUtils::AES128DecryptData(*encrypted, bytes("fedcba9876543210"))},
        {"not whole blocks", ZVUtils::AES128DecryptData(torn, key)},
        {"short key encrypting", ZVUtils::AES128EncryptData(bytes("x"), bytes("short"))},
        {"short key decrypting", ZVUtils::AES128DecryptData(*encrypted, bytes("0123456789abcde"))},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        // A wrong key may by chance give valid padding; then the text still differs.
        if (f.result) {
            EXPECT_NE(*f.result, bytes("12345"));
        }
    }
    // Short keys and torn ciphertext must fail outright; only the wrong-key entry may come back
    // with bytes.
    EXPECT_FALSE(failures[2].result);
    EXPECT_FALSE(failures[3].result);
    EXPECT_FALSE(failures[1].result);
}

TEST(Codecs, PrefixedZlibStreamInflatesInPython) {
    // The test is skipped when python3 cannot import zlib, because the check needs an outside
    // inflater.
    if (std::system("/usr/bin/python3 -c 'import zlib' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::string source;
    // 2000 repetitions over seventeen short tokens give a long, highly repetitive input for
    // compression at level 9.
    for (int i = 0; i < 2000; ++i) source += "report " + std::to_string(i % 17) + ";";
    const Value::Data prefix = bytes("ZV\x01");
    // The output holds the prefix bytes followed by a zlib stream; 9 is the compression level
    // passed through.
    const auto stream = ZVUtils::deflatedDataPrefixedWith(&prefix, 9, bytes(source));
    ASSERT_TRUE(stream);
    ASSERT_GT(stream->size(), 3u);
    EXPECT_EQ(Value::Data(stream->begin(), stream->begin() + 3), prefix);
    // Both files go under the test root so that the Python process can open them by path.
    const std::string dir = zvtest::root();
    {
        std::ofstream(dir + "/stream.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(stream->data()), static_cast<std::streamsize>(stream->size()));
        std::ofstream(dir + "/source.txt", std::ios::binary) << source;
    }
    // The script exits with 0 only if the first three bytes equal the prefix and zlib.decompress
    // of the remaining bytes equals the source text.
    const std::string script = "import zlib,sys; d=open(sys.argv[1],'rb').read(); s=open(sys.argv[2],'rb').read(); "
                               "sys.exit(0 if d[:3]==b'ZV\\x01' and zlib.decompress(d[3:])==s else 1)";
    const std::string cmd = "/usr/bin/python3 -c \"" + script + "\" " + dir + "/stream.bin " + dir + "/source.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const auto plain = ZVUtils::deflatedData(bytes("abc"));
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)[0], 0x78);  // zlib header, no prefix
}

TEST(Codecs, ComponentFlagsAndModuleTable) {
    // Flags join in call order and an empty flag adds nothing, which gives "cz".
    ZVUtils::appendComponentFlag("c");
    ZVUtils::appendComponentFlag("");
    ZVUtils::appendComponentFlag("z");
    EXPECT_EQ(ZVUtils::componentFlags(), "cz");
    const Value modules = ZVUtils::getModule();
    // The module table has 11 entries, with an empty first entry and "zrec" last.
    ASSERT_EQ(modules.count(), 11u);
    EXPECT_EQ(modules[0], Value(""));
    EXPECT_EQ(modules[10], Value("zrec"));
    EXPECT_FALSE(ZVUtils::localIPString());
    EXPECT_FALSE(ZVUtils::loadSysFramework(""));
    // Only the two listed framework names load; the empty name and UIKit fail.
    EXPECT_TRUE(ZVUtils::loadSysFramework("CoreTelephony.framework"));
    EXPECT_TRUE(ZVUtils::loadSysFramework("AdSupport.framework"));
    EXPECT_FALSE(ZVUtils::loadSysFramework("UIKit.framework"));
    // A reflective call on an unknown class returns false.
    EXPECT_FALSE(ZVUtils::performClass("NoSuchClass", "anything"));
}
