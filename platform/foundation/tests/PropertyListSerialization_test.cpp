/*
 * Tests the property-list writer and reader in the XML and binary formats. Values are
 * round-tripped, and each mutability option is checked on read. Values and text a format cannot
 * hold must be refused on write with empty data and NSPropertyListWriteStreamError. Corrupt,
 * malformed, hostile or over-nested input must be refused on read with a null Value and
 * NSPropertyListReadCorruptError in NSCocoaErrorDomain, never a crash. Hand-made input comes from
 * xmlDocument and from BinaryPlistBuilder through binaryWith, giving the reader layouts the writer
 * itself never emits.
 */
#include <platform_foundation/NSPropertyListSerialization.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include <platform_foundation/CodecErrors.h>

#include "BinaryPlistBuilder.h"
#include "CodecTestHelpers.h"

using codec_test::sameKindsAndValues;

namespace {

// The two formats the writer produces; the round-trip, refusal and deep-nesting tests loop over
// both in this order.
const NSPropertyListFormat kFormats[] = {NSPropertyListXMLFormat_v1_0, NSPropertyListBinaryFormat_v1_0};

// One value meant to touch every kind and its edges in a single document. It holds both int64
// extremes, unsigned values at and above the int64 range, tiny and huge reals, dates on both sides
// of the reference date plus the distant ones, raw bytes, an empty dict, and strings that are
// empty, XML-special or non-ASCII. It also nests a dict inside an array inside a dict.
Value sample() {
    return Value::dict({
        {"bools", Value::array({true, false})},
        {"ints", Value::array({int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{255}, int64_t{65536},
                               std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()})},
        {"unsigned", Value::array({uint64_t{9223372036854775808ull}, std::numeric_limits<uint64_t>::max()})},
        {"reals", Value::array({0.1, 1e300, -2.5, 5e-324})},
        {"dates", Value::array({Value(NSDate(0)), Value(NSDate(-86400)), Value(NSDate(700000000.25)),
                                Value(NSDate::distantPast()), Value(NSDate::distantFuture())})},
        {"data", Value(Value::Data{0, 1, 2, 0xFF})},
        {"empty", Value::dict({})},
        {"strings", Value::array({"", "plain", "<&>\"'", "\xC3\xA9\xF0\x9F\x98\x80"})},
        {"nested", Value::dict({{"list", Value::array({Value::dict({{"k", "v"}})})}})},
    });
}

}  // namespace

TEST(PropertyList, RoundTripKeepsKindsInBothFormats) {
    const Value v = sample();
    for (auto format : kFormats) {
        NSErrorPtr error;
        // Flags are 0 and the error is requested; a failure here stops the format's iteration,
        // since reading empty data would only add noise.
        const Value::Data data = NSPropertyListSerialization::dataWithPropertyList(v, format, 0, &error);
        ASSERT_FALSE(error) << format << " " << (error ? error->description() : "");
        ASSERT_FALSE(data.empty());
        // Seeded with a format neither loop writes, so EXPECT_EQ below proves the reader really
        // reported the format it found.
        NSPropertyListFormat found = NSPropertyListOpenStepFormat;
        const Value back = NSPropertyListSerialization::propertyListWithData(data, 0, &found, &error);
        ASSERT_FALSE(error) << format << " " << error->description();
        EXPECT_EQ(found, format);
        // The expectation starts as the written value and is only adjusted where the format is
        // known to lose precision.
        Value expected = v;
        if (format == NSPropertyListXMLFormat_v1_0) {
            // XML dates carry whole seconds only.
            Value::Array dates;
            for (const Value& d : v.objectForKey("dates").asArray())
                dates.push_back(Value(NSDate(std::floor(d.asDate().timeIntervalSinceReferenceDate()))));
            // Replaces only the "dates" entry of the copy, leaving every other key compared
            // exactly.
            expected.setObject(Value(dates), "dates");
        }
        EXPECT_TRUE(sameKindsAndValues(back, expected)) << format;
    }
}

TEST(PropertyList, BinaryKeepsNegativeZeroAndSubSecondDates) {
    // Only the binary format is tried: negative zero and fractions of a second are what XML is not
    // expected to keep. The two-argument calls use the default flags and no error out-parameter.
    const Value v = Value::array({-0.0, Value(NSDate(12.75)), Value(NSDate(-86400.5)), Value(NSDate(-0.25))});
    const Value back = NSPropertyListSerialization::propertyListWithData(
        NSPropertyListSerialization::dataWithPropertyList(v, NSPropertyListBinaryFormat_v1_0));
    EXPECT_TRUE(sameKindsAndValues(back, v));
}

// Dates with a fraction of a second come back to the microsecond in binary, on both sides of
// the reference date (a rounding step once sent many back up to a second early), and to the
// whole second in XML (after the reference date, where whole seconds round down).
TEST(PropertyList, SubSecondDatesComeBackToTheMicrosecond) {
    // Fractions just above and just below a whole second are included: 818744301.000001 and
    // 818744301.999999 both floor to 818744301 in XML, and binary must keep their last digit.
    const double dates[] = {818744301.537921, 818744301.000001, 818744301.999999, 123.456789,
                            0.5,              -0.25,            -86400.5,         -123456789.123456};
    for (auto format : {NSPropertyListBinaryFormat_v1_0, NSPropertyListXMLFormat_v1_0}) {
        for (double seconds : dates) {
            // XML is only checked after the reference date, where the expected value is the floor;
            // negative dates are left to the binary pass.
            if (format == NSPropertyListXMLFormat_v1_0 && seconds < 0) continue;
            // std::fixed makes the trace show all six fraction digits, so failing dates that
            // differ only past the second can be told apart.
            SCOPED_TRACE(testing::Message() << "format " << format << ", " << std::fixed << seconds);
            const Value back = NSPropertyListSerialization::propertyListWithData(
                NSPropertyListSerialization::dataWithPropertyList(Value::array({Value(NSDate(seconds))}), format));
            ASSERT_TRUE(back.isArray() && back.count() == 1);
            ASSERT_TRUE(back.objectAtIndex(0).isDate());
            const double expected = format == NSPropertyListXMLFormat_v1_0 ? std::floor(seconds) : seconds;
            // The tolerance of 1.5e-6 admits a microsecond of error but not more. For example, a
            // binary 0.5 must read back within [0.4999985, 0.5000015].
            EXPECT_NEAR(back.objectAtIndex(0).asDate().timeIntervalSinceReferenceDate(), expected, 1.5e-6);
        }
    }
}

TEST(PropertyList, MutabilityOptions) {
    // One container holding one of each leaf kind (a string and data) under a container, so
    // containers and leaves can be checked separately.
    const Value::Data data = NSPropertyListSerialization::dataWithPropertyList(
        Value::dict({{"a", Value::array({"s", Value(Value::Data{1})})}}), NSPropertyListBinaryFormat_v1_0);
    struct Case {
        NSPropertyListMutabilityOptions options;
        bool containers;
        bool leaves;
    };
    // Each row gives the option and whether containers and leaves must come back mutable: none,
    // containers only, or both.
    for (const Case& c : {Case{NSPropertyListImmutable, false, false}, Case{NSPropertyListMutableContainers, true, false},
                          Case{NSPropertyListMutableContainersAndLeaves, true, true}}) {
        const Value v = NSPropertyListSerialization::propertyListWithData(data, c.options);
        EXPECT_EQ(v.isMutable(), c.containers) << c.options;
        EXPECT_EQ(v.objectForKey("a").isMutable(), c.containers) << c.options;
        // Index 0 is the string leaf and index 1 the data leaf; both follow the leaves column.
        EXPECT_EQ(v.objectForKey("a")[0].isMutable(), c.leaves) << c.options;
        EXPECT_EQ(v.objectForKey("a")[1].isMutable(), c.leaves) << c.options;
    }
}

TEST(PropertyList, ValuesTheFormatCannotHoldAreErrors) {
    struct Case {
        const char* name;
        Value value;
    };
    // Every case is refused by both formats. Nulls, non-string keys, sets, geometry and arbitrary
    // objects have no representation. Strings must be valid UTF-8 with no NUL, whether they sit at
    // the top, in an array or as a key.
    const Case cases[] = {
        {"null value", Value::dict({{"k", Value()}})},
        {"null in array", Value::array({Value()})},
        {"top-level null", Value()},
        {"number key", Value::dict({{int64_t{1}, "v"}})},
        {"set", Value::set({int64_t{1}})},
        {"geometry", Value(CGRect{{0, 0}, {1, 1}})},
        {"object", Value::array({Value(std::make_shared<NSObject>())})},
        {"NUL in string", Value(std::string("a\0b", 3))},
        // Text that is not UTF-8 came back altered, or made the whole file unreadable.
        {"invalid bytes in string", Value(std::string("a\xff\xfe b"))},
        {"encoded surrogate in string", Value::array({Value(std::string("\xed\xa0\x80"))})},
        {"overlong form in string", Value(std::string("\xc0\xaf"))},
        {"truncated sequence in key", Value::dict({{std::string("k\xe2\x82"), Value(int64_t{1})}})},
    };
    for (const auto& c : cases) {
        for (auto format : kFormats) {
            // The check-only call must agree with the writer, so a caller that asks first never
            // sees a write fail.
            EXPECT_FALSE(NSPropertyListSerialization::propertyList(c.value, format)) << c.name;
            NSErrorPtr error;
            // A refused write gives empty data rather than a partial document.
            EXPECT_TRUE(NSPropertyListSerialization::dataWithPropertyList(c.value, format, 0, &error).empty()) << c.name;
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
            EXPECT_EQ(error->code(), NSPropertyListWriteStreamError);
        }
    }
    // Positive control: the same check accepts the full sample, so the refusals above come from
    // the specific values, not from the check always failing.
    EXPECT_TRUE(NSPropertyListSerialization::propertyList(sample(), NSPropertyListXMLFormat_v1_0));
    // OpenStep text is neither written nor considered valid for writing.
    NSErrorPtr error;
    EXPECT_FALSE(NSPropertyListSerialization::propertyList(sample(), NSPropertyListOpenStepFormat));
    EXPECT_TRUE(NSPropertyListSerialization::dataWithPropertyList(sample(), NSPropertyListOpenStepFormat, 0, &error).empty());
    EXPECT_TRUE(error);
}

// XML cannot hold most control characters nor U+FFFE and U+FFFF: such a file was written, and
// could not be read back. The binary form holds them; tab, line feed and carriage return are
// written in both.
TEST(PropertyList, TextOnlyTheBinaryFormCanHold) {
    struct Case {
        const char* name;
        std::string text;
        bool xml;
    };
    // The xml column says whether XML may hold the text; binary always may. The last two rows are
    // neighbours that must stay writable in XML.
    const Case cases[] = {
        {"unit separator", "a\x1f", false},
        {"escape", "\x1b[0m", false},
        {"U+FFFE", "\xef\xbf\xbe", false},
        {"U+FFFF", "x\xef\xbf\xbf", false},
        {"tab, line feed, carriage return", "a\tb\nc\rd\r\n", true},
        {"delete and U+FFFD", "\x7f\xef\xbf\xbd", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each text is tried both as a value and as a key, because the writer handles the two on
        // separate paths.
        for (const Value& plist : {Value::dict({{"k", Value(c.text)}}), Value::dict({{c.text, Value(int64_t{1})}})}) {
            for (auto format : kFormats) {
                SCOPED_TRACE(format);
                // For example, the escape case is writable only in binary, while the tab case is
                // writable in both formats.
                const bool writable = c.xml || format == NSPropertyListBinaryFormat_v1_0;
                EXPECT_EQ(NSPropertyListSerialization::propertyList(plist, format), writable);
                NSErrorPtr error;
                const Value::Data data = NSPropertyListSerialization::dataWithPropertyList(plist, format, 0, &error);
                if (!writable) {
                    EXPECT_TRUE(data.empty());
                    ASSERT_TRUE(error);
                    EXPECT_EQ(error->code(), NSPropertyListWriteStreamError);
                    continue;
                }
                ASSERT_FALSE(error);
                // Null format and error pointers must be accepted; the exact == comparison
                // requires the text back byte for byte.
                EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(data, 0, nullptr, nullptr), plist);
            }
        }
    }
}

TEST(PropertyList, CorruptInputIsAnErrorNeverACrash) {
    // Two good documents from the sample: the binary one is cut at several points, and the XML one
    // is cut in half.
    const Value::Data good = NSPropertyListSerialization::dataWithPropertyList(sample(), NSPropertyListBinaryFormat_v1_0);
    const Value::Data goodXML = NSPropertyListSerialization::dataWithPropertyList(sample(), NSPropertyListXMLFormat_v1_0);
    std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"wrong magic", "bplist01" + std::string(40, '\0')},
        {"magic only", "bplist00"},
        {"openstep text", "{ a = b; }"},
        {"json", "[1, 2]"},
        {"xml truncated", std::string(goodXML.begin(), goodXML.begin() + goodXML.size() / 2)},
        {"xml not a plist", "<html><body>hi</body></html>"},
        {"xml unclosed", "<plist version=\"1.0\"><array><string>a</array></plist>"},
        {"xml key with NUL reference", "<plist version=\"1.0\"><dict><key>a&#0;b</key><integer>1</integer></dict></plist>"},
    };
    // Cuts fall one byte short, ten short, thirty-three short, and just past the eight-byte magic,
    // so different parts of the tail and body go missing.
    for (std::size_t cut : {good.size() - 1, good.size() - 10, good.size() - 33, std::size_t{9}})
        cases.push_back({"binary truncated at " + std::to_string(cut), std::string(good.begin(), good.begin() + cut)});
    for (const auto& [name, bytes] : cases) {
        NSErrorPtr error;
        // The string_view overload reads the bytes directly; every case must give a null Value and
        // a read-corrupt error, not just any error.
        const Value v = NSPropertyListSerialization::propertyListWithData(std::string_view(bytes), 0, nullptr, &error);
        EXPECT_TRUE(v.isNull()) << name;
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain) << name;
        EXPECT_EQ(error->code(), NSPropertyListReadCorruptError) << name;
    }
}

TEST(PropertyList, RandomlyDamagedBinaryNeverCrashes) {
    const Value::Data good = NSPropertyListSerialization::dataWithPropertyList(sample(), NSPropertyListBinaryFormat_v1_0);
    // Fixed seed, so a failing round repeats the same damage on every run.
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        Value::Data bad = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Offsets start at 8 so the magic survives and the damage reaches the body parser instead
        // of being rejected at the header.
        for (int i = 0; i < flips; ++i) bad[8 + rng() % (bad.size() - 8)] = static_cast<uint8_t>(rng());
        NSErrorPtr error;
        const Value v = NSPropertyListSerialization::propertyListWithData(bad, 0, nullptr, &error);
        // A damaged document may still happen to parse; the rule kept is only that the result is
        // null exactly when an error is reported.
        EXPECT_TRUE(v.isNull() == static_cast<bool>(error));
    }
    for (int round = 0; round < 500; ++round) {
        std::string noise = "bplist00";
        // Sixty-four random bytes after a valid magic; the result is ignored because this loop
        // only proves the reader returns.
        for (int i = 0; i < 64; ++i) noise += static_cast<char>(rng());
        NSErrorPtr error;
        NSPropertyListSerialization::propertyListWithData(std::string_view(noise), 0, nullptr, &error);
    }
}

TEST(PropertyList, DecimalsAreWrittenAsNumbers) {
    const Value v = Value::array({Value(NSDecimal::fromString("12")), Value(NSDecimal::fromString("1.5")),
                                  Value(NSDecimal::fromString("-3e4"))});
    const Value back = NSPropertyListSerialization::propertyListWithData(
        NSPropertyListSerialization::dataWithPropertyList(v, NSPropertyListBinaryFormat_v1_0));
    // Whole decimals come back as integers and fractional ones as reals: "-3e4" is expected back
    // as int64 -30000, and "1.5" as the double 1.5.
    EXPECT_TRUE(sameKindsAndValues(back, Value::array({int64_t{12}, 1.5, int64_t{-30000}})));
}

namespace {

using codec_test::BinaryPlistBuilder;

const char* kXMLHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";

// Wraps a body in the declaration and plist element. For example, "<true/>" becomes kXMLHead +
// "<true/></plist>".
std::string xmlDocument(const std::string& body) { return kXMLHead + body + "</plist>"; }

Value readPlist(const std::string& bytes, NSErrorPtr* error) {
    // Flags 0 and no format out-parameter; every case in the tests below goes through this one
    // read call.
    return NSPropertyListSerialization::propertyListWithData(std::string_view(bytes), 0, nullptr, error);
}

// Takes a plain function pointer, so only capture-less lambdas fit. The callback builds objects
// and sets top, which starts at 0 and is passed to build as the root.
std::string binaryWith(void (*make)(BinaryPlistBuilder&, BinaryPlistBuilder::Ref&)) {
    BinaryPlistBuilder b;
    BinaryPlistBuilder::Ref top = 0;
    make(b, top);
    return b.build(top);
}

}  // namespace

// libplist reads many malformed values leniently (a prefix of a number, zero, 1970, empty
// data); each of these is refused. Well-formed neighbours of each still read as before.
TEST(PropertyList, MalformedValuesAreErrors) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case refused[] = {
        {"integer with trailing letters", xmlDocument("<integer>12abc</integer>")},
        {"real that is no number", xmlDocument("<real>abc</real>")},
        {"date that is no date", xmlDocument("<date>notadate</date>")},
        {"data that is no base64", xmlDocument("<data>!!!@@@</data>")},
        {"base64 without its padding", xmlDocument("<data>AAE</data>")},
        {"integer past 64 bits", xmlDocument("<integer>18446744073709551616</integer>")},
        {"negative integer past 64 bits", xmlDocument("<integer>-9223372036854775809</integer>")},
        {"key without a value", xmlDocument("<dict><key>a</key><integer>1</integer><key>b</key></dict>")},
        {"value without a key", xmlDocument("<dict><integer>1</integer></dict>")},
        {"trailing garbage", xmlDocument("<integer>1</integer>") + "garbage"},
        {"second root element", xmlDocument("<integer>1</integer>") + "<plist><integer>2</integer></plist>"},
        {"second value in plist", xmlDocument("<true/><false/>")},
        {"empty plist", xmlDocument("")},
        {"unknown element", xmlDocument("<ustring>x</ustring>")},
        {"unknown empty root element", "<document/>\n"},
        {"misplaced empty element", xmlDocument("<array><key/></array>")},
        {"entity declaration",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaa\">]><plist><string>&a;</string></plist>"},
        {"binary date NaN", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             // Each binary case writes a value the writer would refuse, such as a NaN date, so it
             // tests the reader alone.
             top = b.date(std::numeric_limits<double>::quiet_NaN());
         })},
        {"binary date 1e300", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) { top = b.date(1e300); })},
        {"binary key holding NUL", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.dict({b.ascii(std::string("a\0b", 3))}, {b.integer(1)});
         })},
        {"binary UTF-16 key holding NUL", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.dict({b.utf16({0x00E9, 0x0000})}, {b.integer(1)});
         })},
        {"binary key that is no string", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.dict({b.integer(1)}, {b.integer(1)});
         })},
        {"binary lone high surrogate", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.utf16({0x0041, 0xD83D});
         })},
        {"binary lone low surrogate", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.utf16({0xDE00, 0x0041});
         })},
        // Read as "k", the key of another entry.
        {"binary key with a lone surrogate", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             // The second key differs from the first only by the unpaired surrogate, so dropping
             // it would yield a duplicate "k" key.
             top = b.dict({b.ascii("k"), b.utf16({'k', 0xD800})}, {b.integer(1), b.integer(2)});
         })},
        {"binary key with a lone low surrogate", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.dict({b.utf16({'k', 0xDC00, 'x'})}, {b.integer(1)});
         })},
        {"binary object referring to itself", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             // reserve gives a reference before the object exists, which setArray then fills with
             // a reference to itself, forming a cycle.
             top = b.reserve();
             b.setArray(top, {top});
         })},
        // Such text was read as it stood: text that is not UTF-8, which no writer takes back (a
        // settings file holding it could never be written again).
        {"binary ASCII string with a byte above 127", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.array({b.ascii("caf\xE9")});
         })},
        // The reader ended such text at the NUL: the rest was dropped unseen.
        {"binary ASCII string holding a NUL", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.array({b.ascii(std::string("a\0b", 3))});
         })},
        {"binary ASCII key with a byte above 127", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.dict({b.ascii("k\xFF")}, {b.integer(1)});
         })},
        {"XML declared Latin-1 with a byte above 127",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist version=\"1.0\"><string>caf\xE9</string></plist>"},
        {"XML declared Latin-1 with a key byte above 127",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>k\xE9</key><true/></dict></plist>"},
        {"XML in UTF-16", [] {
             std::string wide;
             // Each ASCII byte is followed by a zero byte, giving UTF-16 little-endian with no
             // byte-order mark, which must still be refused.
             for (char c : std::string("<plist version=\"1.0\"><string>caf</string></plist>")) wide += {c, '\0'};
             return wide;
         }()},
    };
    // Every refused case must give the same domain and code, whichever format or rule caught it.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        NSErrorPtr error;
        EXPECT_TRUE(readPlist(c.bytes, &error).isNull());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
        EXPECT_EQ(error->code(), NSPropertyListReadCorruptError);
    }

    struct Good {
        const char* name;
        std::string bytes;
        Value expected;
    };
    // Well-formed neighbours of the refusals: hexadecimal, padded, bare root and boundary integers
    // must still be accepted, each compared by kind as well as value.
    const Good accepted[] = {
        {"hexadecimal integer", xmlDocument("<integer>0x10</integer>"), Value(int64_t{16})},
        {"integer with spaces around it", xmlDocument("<integer> 12 </integer>"), Value(int64_t{12})},
        {"smallest integer", xmlDocument("<integer>-9223372036854775808</integer>"),
         Value(std::numeric_limits<int64_t>::min())},
        {"largest unsigned integer", xmlDocument("<integer>18446744073709551615</integer>"),
         Value(std::numeric_limits<uint64_t>::max())},
        {"real with exponent", xmlDocument("<real>1e5</real>"), Value(1e5)},
        {"infinite real", xmlDocument("<real>+infinity</real>"), Value(std::numeric_limits<double>::infinity())},
        {"date", xmlDocument("<date>2001-01-01T00:01:00Z</date>"), Value(NSDate(60))},
        {"padded base64 across lines", xmlDocument("<data>\n\tAAE=\n</data>"), Value(Value::Data{0, 1})},
        {"bare value without plist element", "<integer>5</integer>", Value(int64_t{5})},
        {"empty string element", xmlDocument("<string/>"), Value("")},
        {"character references", xmlDocument("<string>a&lt;&#x41;<![CDATA[<b>]]></string>"), Value("a<A<b>")},
        {"text beyond ASCII", xmlDocument("<string>caf\xC3\xA9 &#xE9;</string>"), Value("caf\xC3\xA9 \xC3\xA9")},
        {"Latin-1 declared, ASCII text", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>cafe</string></plist>",
         Value("cafe")},
        {"binary surrogate pair", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.utf16({0xD83D, 0xDE00});
         }),
         Value("\xF0\x9F\x98\x80")},
        {"binary UTF-16 string holding a NUL", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             top = b.utf16({'a', 0, 'b'});
         }),
         Value(std::string("a\0b", 3))},
        {"binary shared references", binaryWith([](BinaryPlistBuilder& b, BinaryPlistBuilder::Ref& top) {
             const auto s = b.ascii("shared");
             const auto inner = b.array({s, s});
             // Both dict values refer to one array, which refers twice to one string; sharing must
             // read as equal copies.
             top = b.dict({b.ascii("a"), b.ascii("b")}, {inner, inner});
         }),
         Value::dict({{"a", Value::array({"shared", "shared"})}, {"b", Value::array({"shared", "shared"})}})},
    };
    for (const Good& c : accepted) {
        SCOPED_TRACE(c.name);
        NSErrorPtr error;
        const Value v = readPlist(c.bytes, &error);
        ASSERT_FALSE(error) << error->description();
        EXPECT_TRUE(sameKindsAndValues(v, c.expected));
    }
}

// About forty arrays, each holding the next one twice: a 200-byte document that libplist
// would expand into 2^40 nodes. The expansion is measured before libplist sees it.
TEST(PropertyList, SharedReferenceBombsAreRefused) {
    BinaryPlistBuilder b;
    BinaryPlistBuilder::Ref next = b.integer(1);
    // Each level is one array object whose two entries both point at the level below, so the
    // document grows by one small object per level.
    for (int level = 0; level < 40; ++level) next = b.array({next, next});
    const std::string bomb = b.build(next);
    // Guards the test's premise that the document is tiny; a large input would not show the
    // expansion check working.
    EXPECT_LT(bomb.size(), 300u);
    NSErrorPtr error;
    EXPECT_TRUE(readPlist(bomb, &error).isNull());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), NSPropertyListReadCorruptError);
    // The message must mention "too many", so the refusal is the expansion limit and not a generic
    // parse failure.
    EXPECT_NE(error->description().find("too many"), std::string::npos) << error->description();

    // Sixteen levels expand to 2^17 nodes: shared, yet within bounds.
    BinaryPlistBuilder small;
    BinaryPlistBuilder::Ref inner = small.integer(1);
    for (int level = 0; level < 16; ++level) inner = small.array({inner, inner});
    // Cleared because the same error pointer holds the refusal from the bomb above.
    error.reset();
    const Value v = readPlist(small.build(inner), &error);
    ASSERT_FALSE(error) << error->description();
    // Four indexes walk four levels down the shared chain; at that depth there is still an array
    // of two entries.
    EXPECT_EQ(v[1][0][1][0].count(), 2u);
}

// Nesting past the limit is an error in both formats, before any recursion can run out of
// stack; nesting up to it reads back.
TEST(PropertyList, DeepNestingIsAnErrorNotACrash) {
    constexpr std::size_t kLimit = 512;
    constexpr std::size_t kHostile = 100000;
    // Builds depth nested empty-ending arrays, all opened and then all closed, inside the standard
    // head.
    auto nestedXML = [](std::size_t depth) {
        std::string body;
        for (std::size_t i = 0; i < depth; ++i) body += "<array>";
        for (std::size_t i = 0; i < depth; ++i) body += "</array>";
        return xmlDocument(body);
    };
    auto nestedBinary = [](std::size_t depth) {
        BinaryPlistBuilder b;
        BinaryPlistBuilder::Ref inner = b.array({});
        // Starts at 1 because the innermost empty array already counts as one level, so both
        // helpers give exactly depth arrays.
        for (std::size_t i = 1; i < depth; ++i) inner = b.array({inner});
        return b.build(inner);
    };
    const std::pair<const char*, std::string> refused[] = {
        {"XML", nestedXML(kHostile)},
        {"binary", nestedBinary(kHostile)},
        {"XML one past the limit", nestedXML(kLimit + 1)},
        {"binary one past the limit", nestedBinary(kLimit + 1)},
    };
    for (const auto& [name, bytes] : refused) {
        SCOPED_TRACE(name);
        NSErrorPtr error;
        EXPECT_TRUE(readPlist(bytes, &error).isNull());
        ASSERT_TRUE(error);
        // The message text tells this refusal apart from other corrupt-input errors.
        EXPECT_NE(error->description().find("nested too deeply"), std::string::npos) << error->description();
    }
    for (const std::string& bytes : {nestedXML(kLimit), nestedBinary(kLimit)}) {
        NSErrorPtr error;
        // At exactly the limit, both formats must read back an array with no error.
        EXPECT_TRUE(readPlist(bytes, &error).isArray());
        EXPECT_FALSE(error);
    }

    // Writing: a Value nested past the limit is refused, not recursed into.
    const codec_test::DeepArray deep(kHostile);
    for (auto format : kFormats) {
        NSErrorPtr error;
        // A refused write gives empty data and a write-stream error in both formats, mirroring the
        // read side.
        EXPECT_TRUE(NSPropertyListSerialization::dataWithPropertyList(deep.value(), format, 0, &error).empty());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), NSPropertyListWriteStreamError);
    }
}
