/*
 * Exercises the JSON reader and writer of NSJSONSerialization through two thin wrappers, parse and
 * write, checking results with Value equality or with sameKindsAndValues. The reading tests cover
 * which number kind each literal becomes, escapes and containers, UTF-16 and UTF-32 input, sibling
 * objects and later documents that reuse key orders, texts whose ends fall at every offset of a
 * sixteen-byte block, error messages with their byte index, the nesting limit and the mutability
 * options. The writing tests cover compact and pretty output, scalar formatting and values refused
 * with an error. KeysRememberedAcrossDocuments depends on its parses running one after another in
 * a single test.
 */
#include <platform_foundation/NSJSONSerialization.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <platform_foundation/CodecErrors.h>

#include "CodecTestHelpers.h"

using codec_test::sameKindsAndValues;

namespace {

// Reads `text` as JSON data. The default options of 0 refuse a top-level scalar ("42" fails with
// "did not start with array or object"). A null `error` lets a test look only at the returned
// Value, which is null on failure.
Value parse(std::string_view text, NSJSONReadingOptions options = 0, NSErrorPtr* error = nullptr) {
    return NSJSONSerialization::JSONObjectWithData(text, options, error);
}

// Writes `v` as JSON text. With options 0 only an array or dictionary is accepted at the top, so
// the scalar cases below pass NSJSONWritingFragmentsAllowed.
std::string write(const Value& v, NSJSONWritingOptions options = 0, NSErrorPtr* error = nullptr) {
    return NSJSONSerialization::stringWithJSONObject(v, options, error);
}

// Gives the debug description held in the error's userInfo, or an empty string when no error was
// set. The callers' find() checks then fail instead of dereferencing a null pointer.
std::string debugText(const NSErrorPtr& e) { return e ? e->userInfo().at(Value(NSDebugDescriptionErrorKey)).asStdString() : ""; }

}  // namespace

// Each literal must come back as the kind named by the C++ type of its expected Value. An integer
// that fits int64_t stays int64_t, 9223372036854775808 (one past INT64_MAX) becomes uint64_t, and
// the 30-digit integer past UINT64_MAX becomes a double. Any fraction or exponent gives a double,
// even in "1.0".
TEST(JSONReading, ScalarsKeepTheirKind) {
    struct Case {
        const char* text;
        Value expected;
    };
    // Out-of-range literals round to the nearest double. 4.9e-324 becomes the smallest subnormal,
    // 4.9406564584124654e-324, while 2e-324 lies below half of that and rounds to zero.
    // 123456789012345678901234567890 keeps only what a double holds, 1.2345678901234568e29.
    const Case cases[] = {
        {"true", Value(true)},
        {"false", Value(false)},
        {"0", Value(int64_t{0})},
        {"1", Value(int64_t{1})},
        {"-1", Value(int64_t{-1})},
        {"4294967296", Value(int64_t{4294967296})},
        {"9223372036854775807", Value(std::numeric_limits<int64_t>::max())},
        {"-9223372036854775808", Value(std::numeric_limits<int64_t>::min())},
        {"9223372036854775808", Value(uint64_t{9223372036854775808ull})},
        {"18446744073709551615", Value(std::numeric_limits<uint64_t>::max())},
        {"1.0", Value(1.0)},
        {"0.1", Value(0.1)},
        {"1e300", Value(1e300)},
        {"1E2", Value(100.0)},
        {"-0.0", Value(-0.0)},
        {"2.2250738585072014e-308", Value(2.2250738585072014e-308)},
        // Zero with any exponent is zero; below the smallest double is zero of its sign.
        {"0e70", Value(0.0)},
        {"-0E300", Value(-0.0)},
        {"0.000e-99999", Value(0.0)},
        {"1e-400", Value(0.0)},
        {"-1E-1137291677", Value(-0.0)},
        {"2e-324", Value(0.0)},
        {"4.9e-324", Value(4.9406564584124654e-324)},
        {"1.7976931348623157e308", Value(1.7976931348623157e308)},
        {"123456789012345678901234567890", Value(1.2345678901234568e29)},
        {"0.30000000000000004", Value(0.30000000000000004)},
        {"null", Value()},
        {"\"text\"", Value("text")},
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        // Fragments are allowed because every case here is a bare scalar at the top, which options
        // 0 would refuse.
        const Value v = parse(c.text, NSJSONReadingFragmentsAllowed, &error);
        EXPECT_FALSE(error) << c.text;
        EXPECT_TRUE(sameKindsAndValues(v, c.expected)) << c.text;
    }
}

TEST(JSONReading, ContainersAndEscapes) {
    // The "a" string covers a two-byte letter, a surrogate pair that must join into one four-byte
    // UTF-8 sequence, an escaped slash and each short control escape. "b" nests a dictionary
    // inside an array, and "e" and "z" are empty containers of both kinds.
    const Value v = parse(R"({"b":[1,{"x":null}],"a":"\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t","e":{},"z":[]})");
    ASSERT_TRUE(v.isDictionary());
    EXPECT_EQ(v.count(), 4u);
    EXPECT_EQ(v.objectForKey("a").asString(), "\xC3\xA9\xF0\x9F\x98\x80/\"\\\b\f\n\r\t");
    EXPECT_TRUE(v.objectForKey("b")[1].objectForKey("x").isNull());
    EXPECT_TRUE(v.objectForKey("b")[1].isDictionary());
    EXPECT_EQ(v.objectForKey("e").count(), 0u);
    EXPECT_TRUE(v.objectForKey("z").isArray());
    // A NUL escape is kept inside the string.
    EXPECT_EQ(parse(R"(["a\u0000b"])")[0].asString(), std::string("a\0b", 3));
    // Repeated keys: the last one wins.
    EXPECT_EQ(parse(R"({"k":1,"k":2})").objectForKey("k").asInt(), 2);
    // The values a repeated key overrode are let go of (text and containers that own storage).
    const Value overridden = parse(R"({"k":"a text longer than an inline one","j":2,"k":[{"x":"another long text"}],"k":"last"})");
    // The three "k" entries collapse to one, leaving only "k" and "j".
    EXPECT_EQ(overridden.count(), 2u);
    EXPECT_EQ(overridden.objectForKey("k").asString(), "last");
    // A UTF-8 byte-order mark is skipped.
    EXPECT_EQ(parse("\xEF\xBB\xBF[1]").count(), 1u);
}

// Sibling objects usually repeat their keys in one order, and the reader reuses the sorting it
// did for the previous one; every variation must still give the right dictionary.
// Documents in UTF-16 and UTF-32, either byte order, with and without a byte-order mark, read as
// their UTF-8 text does.
TEST(JSONReading, WideEncodingsWithOrWithoutAMark) {
    // The same document as UTF-32 code points. U+1F600 lies above sixteen bits, so the UTF-16
    // encodings need a surrogate pair for it.
    const std::u32string text = U"{\"a\":[1,\"\u00e9\U0001F600\"]}";
    const Value expected = parse("{\"a\":[1,\"\u00e9\U0001F600\"]}");
    // Guards the comparisons below: if the UTF-8 read and a wide read both failed, both would be
    // null and EXPECT_EQ would pass.
    ASSERT_FALSE(expected.isNull());
    // Builds the document's bytes from code units of `unitBytes` bytes each, in the chosen byte
    // order, optionally led by a byte-order mark.
    auto encode = [&](int unitBytes, bool bigEndian, bool mark) {
        std::string out;
        auto unit = [&](uint32_t u) {
            for (int i = 0; i < unitBytes; ++i) {
                // Big-endian emits the most significant byte first. U+FEFF in two-byte units gives
                // FE FF big-endian and FF FE little-endian.
                const int shift = 8 * (bigEndian ? unitBytes - 1 - i : i);
                out += static_cast<char>((u >> shift) & 0xFF);
            }
        };
        auto put = [&](char32_t c) {
            // A character above U+FFFF splits into two UTF-16 units. For U+1F600, 0x1F600 -
            // 0x10000 = 0xF600; its top ten bits, 0x3D, give 0xD83D, and its low ten bits, 0x200,
            // give 0xDE00.
            if (unitBytes == 2 && c > 0xFFFF) {
                unit(0xD800 + ((c - 0x10000) >> 10));
                unit(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                unit(c);
            }
        };
        // The mark goes through put() like any other character, so its bytes follow the same width
        // and order as the text.
        if (mark) put(0xFEFF);
        for (char32_t c : text) put(c);
        return out;
    };
    // Two unit widths, two byte orders and mark or no mark make eight documents, each named in the
    // trace, e.g. "UTF-16LE with a mark".
    for (int unitBytes : {2, 4})
        for (bool bigEndian : {false, true})
            for (bool mark : {false, true}) {
                SCOPED_TRACE(testing::Message() << "UTF-" << unitBytes * 8 << (bigEndian ? "BE" : "LE")
                                                << (mark ? " with a mark" : ""));
                NSErrorPtr error;
                const Value v = NSJSONSerialization::JSONObjectWithData(encode(unitBytes, bigEndian, mark), 0, &error);
                EXPECT_FALSE(error);
                EXPECT_EQ(v, expected);
            }
    // A wide document that does not convert (a lone surrogate) is an error, not a crash.
    NSErrorPtr error;
    // The six bytes need an explicit length because they hold zero bytes. Read as little-endian
    // UTF-16 they are '[', the unit 0xD800 with no low surrogate after it, and ']'.
    EXPECT_TRUE(NSJSONSerialization::JSONObjectWithData(std::string("[\0\x00\xD8]\0", 6), 0, &error).isNull());
    EXPECT_TRUE(error);
}

// Covers siblings with the same key order, a swapped order, a missing key, a repeated key, a
// different last key, and nested dictionaries whose orders differ between "x" and "y" in one
// object and match in the next.
TEST(JSONReading, SiblingObjectsWithVaryingKeys) {
    const Value v = parse(R"([
        {"b":1,"a":2,"c":3},
        {"b":4,"a":5,"c":6},
        {"a":7,"b":8,"c":9},
        {"b":10,"a":11},
        {"b":12,"b":13,"a":14,"c":15},
        {"b":16,"a":17,"c":18},
        {"b":19,"a":20,"d":21},
        {"x":{"b":22,"a":23},"y":{"a":24,"b":25}},
        {"x":{"b":26,"a":27},"y":{"b":28,"a":29}}
    ])");
    // Asserted so that the indexing below stays inside the array.
    ASSERT_EQ(v.count(), 9u);
    // The expected dictionaries list their keys sorted, and the repeated "b" keeps its later
    // value, 13.
    const Value expected = Value::array({
        Value::dict({{"a", 2}, {"b", 1}, {"c", 3}}),
        Value::dict({{"a", 5}, {"b", 4}, {"c", 6}}),
        Value::dict({{"a", 7}, {"b", 8}, {"c", 9}}),
        Value::dict({{"a", 11}, {"b", 10}}),
        Value::dict({{"a", 14}, {"b", 13}, {"c", 15}}),
        Value::dict({{"a", 17}, {"b", 16}, {"c", 18}}),
        Value::dict({{"a", 20}, {"b", 19}, {"d", 21}}),
        Value::dict({{"x", Value::dict({{"a", 23}, {"b", 22}})}, {"y", Value::dict({{"a", 24}, {"b", 25}})}}),
        Value::dict({{"x", Value::dict({{"a", 27}, {"b", 26}})}, {"y", Value::dict({{"a", 29}, {"b", 28}})}}),
    });
    // Each element is compared whole, with its description printed on failure, and then looked up
    // key by key.
    for (std::size_t i = 0; i < expected.count(); ++i) {
        EXPECT_EQ(v[i], expected[i]) << i << ": " << v[i].description();
        // Lookups search the sorted entries, so a wrong order shows up as a missing key.
        for (const auto& [key, value] : expected[i].asDictionary())
            EXPECT_EQ(v[i].objectForKey(key), value) << i << " " << key.asString();
    }
}

// Keys and key orders carry over from one document to the next on a thread: documents of the
// same shape, of another order, with a repeated key, after a failed parse, and after more
// distinct keys than are kept, each read as themselves.
TEST(JSONReading, KeysRememberedAcrossDocuments) {
    // The fifth document stops mid-value and must read as null. The sixth has a key "ba" that
    // shares its first letter with "b", and the last repeats the earlier shape after both.
    const std::pair<const char*, Value> documents[] = {
        {R"({"b":1,"a":2,"c":{"y":3,"x":4}})", Value::dict({{"a", 2}, {"b", 1}, {"c", Value::dict({{"x", 4}, {"y", 3}})}})},
        {R"({"b":5,"a":6,"c":{"y":7,"x":8}})", Value::dict({{"a", 6}, {"b", 5}, {"c", Value::dict({{"x", 8}, {"y", 7}})}})},
        {R"({"a":9,"b":10,"c":11})", Value::dict({{"a", 9}, {"b", 10}, {"c", 11}})},
        {R"({"b":12,"b":13,"a":14})", Value::dict({{"a", 14}, {"b", 13}})},
        {R"({"b":15,"a":)", Value()},
        {R"({"ba":16,"a":17,"c":18})", Value::dict({{"a", 17}, {"ba", 16}, {"c", 18}})},
        {R"({"b":19,"a":20,"c":21})", Value::dict({{"a", 20}, {"b", 19}, {"c", 21}})},
    };
    // Parses the documents in order. Lookups run only where a dictionary came back, since the
    // truncated document gives null.
    auto readAll = [&] {
        for (const auto& [text, expected] : documents) {
            SCOPED_TRACE(text);
            const Value v = parse(text);
            EXPECT_EQ(v, expected) << v.description();
            if (v.isDictionary())
                for (const auto& [key, value] : expected.asDictionary()) EXPECT_EQ(v.objectForKey(key), value);
        }
    };
    // A first pass, then 5000 single-key documents with keys "k0" to "k4999", each checked on its
    // own so a wrong key shows at the document that met it, then the same documents again.
    readAll();
    for (int i = 0; i < 5000; ++i) {
        const std::string key = "k" + std::to_string(i);
        ASSERT_EQ(parse("{\"" + key + "\":" + std::to_string(i) + "}"), Value::dict({{key, i}})) << key;
    }
    readAll();
}

// The reader scans string runs and whitespace sixteen bytes at a time; every document length
// puts the end of the text at another place in such a block (an address-sanitizer build catches
// a scan that reads past the parsed copy).
TEST(JSONReading, VectorScansStayInsideTheText) {
    // 36 characters repeated. With n from 0 to 72, the closing quote and the last newline move
    // across every offset of a sixteen-byte block more than four times.
    const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t n = 0; n <= 2 * letters.size(); ++n) {
        SCOPED_TRACE(n);
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += letters[i % letters.size()];
        // A single string of n characters, which must come back unchanged.
        const Value strings = parse("[\"" + text + "\"]");
        ASSERT_EQ(strings.count(), 1u);
        EXPECT_EQ(strings[0].asString(), text);
        // n spaces before the number and n newlines after it, so whitespace runs of every length
        // from 0 to 72 end at every offset of a block.
        const Value spaced = parse("[" + std::string(n, ' ') + "1" + std::string(n, '\n') + "]");
        ASSERT_EQ(spaced.count(), 1u);
        EXPECT_EQ(spaced[0].asInt(), 1);
    }
}

// The encoding check and the search for escapes look at sixteen bytes at a time with a byte-wise
// tail: a fault must be found wherever it falls in or after such a block.
TEST(JSONReading, EncodingFaultsFoundAtEveryPlace) {
    struct Case {
        const char* label;
        std::string fault;
        const char* what;
    };
    // The first fault is an escape written in the JSON text; the other three are raw bytes placed
    // directly in the string.
    const Case cases[] = {{"lone low surrogate escape", "\\udc00", "Unpaired unicode surrogate"},
                          {"truncated sequence", "\xC3\x28", "Invalid UTF-8"},
                          {"encoded surrogate", "\xED\xA0\x80", "Invalid UTF-8"},
                          {"stray continuation byte", "\x80", "Invalid UTF-8"}};
    for (const auto& c : cases) {
        // The fault starts at byte 2 + before, after the opening bracket and quote, so it is tried
        // at offsets 2 to 42.
        for (std::size_t before = 0; before <= 40; ++before) {
            SCOPED_TRACE(std::string(c.label) + " after " + std::to_string(before) + " bytes");
            // With no tail the fault sits right before the closing quote. The 32-byte tail puts
            // two more full blocks after it.
            for (const char* after : {"", "tail long enough to fill a block"}) {
                NSErrorPtr error;
                const Value v = parse("[\"" + std::string(before, 'a') + c.fault + after + "\"]", 0, &error);
                EXPECT_TRUE(v.isNull());
                // ASSERT ends the test at the first missing error, so one failing place does not
                // flood the output.
                ASSERT_TRUE(error);
                EXPECT_NE(debugText(error).find(c.what), std::string::npos) << debugText(error);
            }
        }
    }
    // The same places with valid text: a two-byte letter and an escape read back as written.
    for (std::size_t before = 0; before <= 40; ++before) {
        SCOPED_TRACE(before);
        const std::string prefix(before, 'a');
        EXPECT_EQ(parse("[\"" + prefix + "\xC3\xA9\\u00e9 tail long enough to fill a block\"]")[0].asString(),
                  prefix + "\xC3\xA9\xC3\xA9 tail long enough to fill a block");
    }
}

// Each case pairs a document with a phrase its debug description must contain and the byte index
// reported under NSJSONSerializationErrorIndex. An index of 0 skips the index check.
TEST(JSONReading, ErrorsSayWhatAndWhere) {
    struct Case {
        std::string text;
        const char* what;
        std::size_t index;
    };
    const Case cases[] = {
        {"", "empty data", 0},
        {"   ", "No value", 3},
        {"[1,]", "Invalid value", 3},
        {"[1 2]", "Badly formed array", 3},
        {"{\"a\" 1}", "No ':'", 5},
        {"{1:2}", "No string key", 1},
        {"{\"a\":1,}", "No string key", 7},
        {"[tru]", "Invalid value", 4},
        {"[01]", "Badly formed array", 2},
        {"[-]", "Invalid value", 2},
        {"[1.]", "Invalid number", 3},
        // Beyond the largest double, also where the reader's own estimate stays just below it.
        {"[1e400]", "Invalid number", 1},
        {"[1.7976931348623159e308]", "Invalid number", 1},
        {"[\"abc", "Unterminated string", 5},
        {"[\"\\x\"]", "Invalid escape", 2},
        {"[\"\\u12G4\"]", "Invalid escape", 2},
        {"[\"\\ud800\"]", "surrogate", 2},
        {"[\"\\ud800\\u0041\"]", "surrogate", 2},
        {"[\"a\\udc00\"]", "Unpaired unicode surrogate", 0},
        {"[\"a\nb\"]", "Unescaped control character", 3},
        {"[\"\xC3\x28\"]", "Invalid UTF-8", 2},
        {"[\"\xED\xA0\x80\"]", "Invalid UTF-8", 2},
        {"\xFF", "Invalid value", 0},
        {"[1]x", "Garbage at end", 3},
        {std::string("[1]\0[2]", 7), "Garbage at end", 3},
        {"[1] [2]", "Garbage at end", 4},
        {"[NaN]", "Invalid value", 1},
        {"[1]\n\n  }", "line 3, column 2", 7},
        {"42", "did not start with array or object", 0},
        {"\"s\"", "did not start with array or object", 0},
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        // Options 0, so the "42" and "\"s\"" cases fail as top-level scalars.
        const Value v = parse(c.text, 0, &error);
        EXPECT_TRUE(v.isNull()) << c.text;
        ASSERT_TRUE(error) << c.text;
        // Each case here expects the same domain and code; only the description and the index tell
        // the faults apart.
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
        EXPECT_EQ(error->code(), NSPropertyListReadCorruptError) << c.text;
        EXPECT_NE(debugText(error).find(c.what), std::string::npos) << c.text << " -> " << debugText(error);
        if (c.index != 0) {
            EXPECT_EQ(error->userInfo().at(Value(NSJSONSerializationErrorIndex)).asInt(), static_cast<int64_t>(c.index))
                << c.text << " -> " << debugText(error);
        }
    }
}

TEST(JSONReading, DeepNestingIsAnErrorNotACrash) {
    // Exactly kMaxDepth nested empty arrays are still accepted.
    const std::string ok = std::string(NSJSONSerialization::kMaxDepth, '[') + std::string(NSJSONSerialization::kMaxDepth, ']');
    EXPECT_TRUE(parse(ok).isArray());
    // 200000 opening brackets with no closers must stop at the depth limit with a message about
    // nesting.
    const std::string deep(200000, '[');
    NSErrorPtr error;
    EXPECT_TRUE(parse(deep, 0, &error).isNull());
    ASSERT_TRUE(error);
    EXPECT_NE(debugText(error).find("nested"), std::string::npos);
}

// By default neither containers nor strings are mutable. MutableContainers makes the dictionary
// and the array mutable but leaves the string alone, and MutableLeaves does the reverse.
TEST(JSONReading, MutabilityOptions) {
    const char* text = R"({"a":["s"]})";
    const Value frozen = parse(text);
    EXPECT_FALSE(frozen.isMutable());
    EXPECT_FALSE(frozen.objectForKey("a").isMutable());

    const Value containers = parse(text, NSJSONReadingMutableContainers);
    EXPECT_TRUE(containers.isMutable());
    EXPECT_TRUE(containers.objectForKey("a").isMutable());
    EXPECT_FALSE(containers.objectForKey("a")[0].isMutable());

    const Value leaves = parse(text, NSJSONReadingMutableLeaves);
    EXPECT_FALSE(leaves.isMutable());
    EXPECT_TRUE(leaves.objectForKey("a")[0].isMutable());
}

TEST(JSONWriting, CompactAndPrettyOutput) {
    // Built with "b" first, yet the compact output lists "a" first without
    // NSJSONWritingSortedKeys. The '/' is escaped by default.
    const Value v = Value::dict({{"b", Value::array({true, false, Value(), int64_t{-3}})},
                                 {"a", "x/y"},
                                 {"c", Value::dict({})},
                                 {"d", Value::array({})}});
    EXPECT_EQ(write(v), R"({"a":"x\/y","b":[true,false,null,-3],"c":{},"d":[]})");
    // Pretty output indents two spaces per level, puts " : " between a key and its value, and
    // writes empty containers as {} and [] on one line.
    EXPECT_EQ(write(v, NSJSONWritingPrettyPrinted | NSJSONWritingSortedKeys),
              "{\n"
              "  \"a\" : \"x\\/y\",\n"
              "  \"b\" : [\n"
              "    true,\n"
              "    false,\n"
              "    null,\n"
              "    -3\n"
              "  ],\n"
              "  \"c\" : {},\n"
              "  \"d\" : []\n"
              "}");
    // The option keeps '/' unescaped.
    EXPECT_EQ(write(Value::array({"a/b"}), NSJSONWritingWithoutEscapingSlashes), R"(["a/b"])");
}

TEST(JSONWriting, ScalarsAndEscapes) {
    struct Case {
        Value value;
        const char* json;
    };
    const Case cases[] = {
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {Value(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {Value(0.1), "0.1"},
        {Value(1.0), "1"},
        {Value(1e300), "1e+300"},
        {Value(-0.0), "-0.0"},
        {Value(1.5e-7), "1.5e-07"},
        {Value(NSDecimal::fromString("12345678901234567890.123456789")), "12345678901234567890.123456789"},
        {Value(std::string("q\"b\\s/\x01\x1f\b\f\n\r\t")), R"("q\"b\\s\/\u0001\u001f\b\f\n\r\t")"},
        {Value("\xC3\xA9\xF0\x9F\x98\x80"), "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {Value(std::string("a\0b", 3)), R"("a\u0000b")"},
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        // Fragments are allowed since each case is a bare scalar.
        EXPECT_EQ(write(c.value, NSJSONWritingFragmentsAllowed, &error), c.json) << c.value.description();
        EXPECT_FALSE(error);
    }
}

TEST(JSONWriting, InvalidObjectsAreErrorsNotCrashes) {
    struct Case {
        const char* name;
        Value value;
        NSJSONWritingOptions options;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A DeepArray of kMaxDepth writes as kMaxDepth nested empty arrays (checked at the end). One
    // more level must be refused, and so must 200000 levels, without a crash.
    const codec_test::DeepArray pastTheLimit(NSJSONSerialization::kMaxDepth + 1), hostile(200000),
        atTheLimit(NSJSONSerialization::kMaxDepth);
    // Refused: numbers JSON cannot write (NaN, infinities, decimal NaN), keys that are not
    // strings, kinds with no JSON form (date, data, set, geometry, plain object), top-level
    // scalars without the fragments option, text that is not valid UTF-8 as a value or key, and
    // nesting past the limit. The "nested deep" case hides a date two containers down.
    const Case cases[] = {
        {"NaN", Value::array({nan}), 0},
        {"+inf", Value::array({inf}), 0},
        {"-inf", Value::dict({{"k", -inf}}), 0},
        {"decimal NaN", Value::array({Value(NSDecimal::notANumber())}), 0},
        {"number key", Value::dict({{int64_t{1}, "v"}}), 0},
        {"null key", Value::dict({{Value(), "v"}}), 0},
        {"date", Value::array({Value(NSDate(0))}), 0},
        {"data", Value::array({Value(Value::Data{1, 2})}), 0},
        {"set", Value::array({Value::set({int64_t{1}})}), 0},
        {"geometry", Value::array({Value(CGPoint{1, 2})}), 0},
        {"object", Value::array({Value(std::make_shared<NSObject>())}), 0},
        {"nested deep", Value::array({Value::dict({{"a", Value::array({Value(NSDate(0))})}})}), 0},
        {"top-level string", Value("s"), 0},
        {"top-level null", Value(), 0},
        {"invalid UTF-8 string", Value::array({Value(std::string("a\xff\xfe"))}), 0},
        {"invalid UTF-8 fragment", Value(std::string("a\xff\xfe")), NSJSONWritingFragmentsAllowed},
        {"encoded surrogate", Value::array({Value(std::string("\xED\xA0\x80"))}), 0},
        {"overlong slash", Value::array({Value(std::string("\xC0\xAF"))}), 0},
        {"truncated sequence", Value::array({Value(std::string("\xC3"))}), 0},
        {"invalid UTF-8 key", Value::dict({{Value(std::string("k\xff")), "v"}}), 0},
        {"nested past the limit", pastTheLimit.value(), 0},
        {"nested 200000 deep", hostile.value(), 0},
    };
    // The validity check and the writer must agree: isValidJSONObject answers false, and
    // dataWithJSONObject returns empty data with a write-stream error.
    for (const auto& c : cases) {
        EXPECT_FALSE(NSJSONSerialization::isValidJSONObject(c.value, c.options)) << c.name;
        NSErrorPtr error;
        EXPECT_TRUE(NSJSONSerialization::dataWithJSONObject(c.value, c.options, &error).empty()) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
        EXPECT_EQ(error->code(), NSPropertyListWriteStreamError);
    }
    // The same string refused in the "top-level string" case becomes valid once fragments are
    // allowed.
    EXPECT_TRUE(NSJSONSerialization::isValidJSONObject(Value("s"), NSJSONWritingFragmentsAllowed));
    EXPECT_EQ(write(atTheLimit.value()),
              std::string(NSJSONSerialization::kMaxDepth, '[') + std::string(NSJSONSerialization::kMaxDepth, ']'));
    // Null, a double and a string inside containers are all writable.
    EXPECT_TRUE(NSJSONSerialization::isValidJSONObject(Value::dict({{"a", Value::array({Value(), 1.5, "x"})}})));
}

TEST(JSONRoundTrip, KindsSurviveWriteThenRead) {
    // Holds the extremes of each kind: the int64 limits, UINT64_MAX (which reads back as
    // uint64_t), the smallest subnormal and the largest double, negative zero, and strings with a
    // NUL, a 0x7f byte, a four-byte character, a quote and a backslash.
    const Value v = Value::dict({
        {"bools", Value::array({true, false})},
        {"ints", Value::array({int64_t{0}, int64_t{1}, int64_t{-1}, std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max()})},
        {"big", Value(std::numeric_limits<uint64_t>::max())},
        {"doubles", Value::array({0.1, 1e300, -0.0, 1.5, 5e-324, 1.7976931348623157e308})},
        {"text", Value::array({"", "/", "\xF0\x9F\x98\x80", std::string("\0\x7f", 2), "\"\\"})},
        {"null", Value()},
    });
    // With each writing option, the text must read back to the same kinds and values. -0.0
    // survives because it is written as "-0.0" rather than "0".
    for (NSJSONWritingOptions options : {0u, NSJSONWritingPrettyPrinted, NSJSONWritingWithoutEscapingSlashes}) {
        NSErrorPtr error;
        const Value back = parse(write(v, options), 0, &error);
        EXPECT_FALSE(error);
        EXPECT_TRUE(sameKindsAndValues(v, back)) << "options " << options;
    }
}
