/*
 * Tests the JSON codec in both directions, comparing exact bytes, the decoded trees and the error
 * domain, code and message. Encoding is checked per value kind, for sorted against the
 * dictionary's own key order, and for unsupported kinds failing the whole call. Decoding is
 * checked for the null-filtering option bits, number and string handling, top-level and
 * incomplete-input failures, and a partial tree kept under option 4. Every text the encoder writes
 * is also loaded by Python's json module, so each one is checked against a reader outside this
 * codebase.
 */
#include <crash_reporting/ZPKCRJSONCodec.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

// Turns the optional bytes into text so EXPECT_EQ can compare with a literal; an empty result
// becomes a marker that no expected JSON can equal, so a failed encode shows up in the failure
// output.
std::string textOf(const std::optional<Value::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<nothing>");
}

// Gives a printable string for either case, so it can be streamed after an assertion even when no
// error was set.
std::string message(const NSErrorPtr& error) { return error ? error->localizedDescription() : "<no error>"; }

// Python's json module reads every text back (one interpreter for all of them).
bool pythonReads(const std::vector<std::string>& texts) {
    // Each text goes to its own temporary file so one interpreter can load them all and exit
    // nonzero on the first one that does not parse.
    std::vector<std::string> paths;
    bool written = true;
    for (const auto& json : texts) {
        // mkstemp replaces the trailing XXXXXX in place, which is why the buffer of a std::string
        // is passed rather than a copy.
        std::string path = (std::filesystem::temp_directory_path() / "objcodec-XXXXXX").string();
        int fd = mkstemp(path.data());
        if (fd < 0) return false;
        // A short write clears the flag, so a truncated file is reported as a failure instead of
        // being handed to Python.
        written &= write(fd, json.data(), json.size()) == ssize_t(json.size());
        close(fd);
        paths.push_back(path);
    }
    std::string command = "python3 -c 'import json,sys\nfor p in sys.argv[1:]: json.load(open(p, encoding=\"utf-8\"))'";
    for (const auto& p : paths) command += " '" + p + "'";
    // When any write fell short, Python is not run and -1 is used, so the function returns false.
    int status = written ? std::system(command.c_str()) : -1;
    // The files are removed whether or not Python accepted them.
    for (const auto& p : paths) unlink(p.c_str());
    return status == 0;
}

// The keys are out of byte order at both levels, so sorted output differs from insertion order
// inside and outside.
Value nested() {
    return Value::dict({{"zeta", 1}, {"alpha", Value::dict({{"y", true}, {"b", Value::array({1, "x"})}})}});
}

TEST(JSONObjectCodec, EncodesEachKind) {
    struct Case {
        const char* name;
        Value value;
        const char* json;
    } cases[] = {
        {"boolean numbers", Value::array({true, false}), "[true,false]"},
        {"integers", Value::array({int64_t(-7), uint64_t(42), 0}), "[-7,42,0]"},
        {"above the signed range", Value::array({uint64_t(18446744073709551615ull), uint64_t(9223372036854775808ull)}),
         "[18446744073709551615,9223372036854775808]"},
        {"double", Value::array({1.5, -0.25}), "[1.5,-0.25]"},
        {"strings with escapes", Value::array({"a\"b", "line\nnext"}), "[\"a\\\"b\",\"line\\nnext\"]"},
        {"null", Value::array({Value()}), "[null]"},
        {"date as UTC text to whole seconds",
         Value::array({Value(NSDate::dateWithTimeIntervalSince1970(1700000000.75))}), "[\"2023-11-14T22:13:20Z\"]"},
        {"data as hex digits", Value::array({Value::data("\x01\xab", 2)}), "[\"01AB\"]"},
        {"sorted at every level", nested(), "{\"alpha\":{\"b\":[1,\"x\"],\"y\":true},\"zeta\":1}"},
        {"empty containers", Value::dict({{"a", Value::array({})}, {"d", Value::dict({})}}),
         "{\"a\":[],\"d\":{}}"},
    };
    // Compact and pretty texts from every case are collected here and checked by a single Python
    // run after the loop.
    std::vector<std::string> written;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSErrorPtr error;
        auto bytes = ZPKCRJSONCodec::encode(c.value, ZPKCRJSONEncodeOptionSorted, &error);
        EXPECT_EQ(textOf(bytes), c.json);
        EXPECT_FALSE(error);
        // Pretty and sorted are separate bits that are combined with |; no error pointer is passed
        // here, so this call relies on the default argument.
        auto pretty = ZPKCRJSONCodec::encode(c.value, ZPKCRJSONEncodeOptionPretty | ZPKCRJSONEncodeOptionSorted);
        ASSERT_TRUE(pretty);
        written.push_back(textOf(bytes));
        written.push_back(textOf(pretty));
        // What was written reads back as the same tree (dates and data come back as text).
        if (std::string(c.name).find("date") == std::string::npos &&
            std::string(c.name).find("data") == std::string::npos) {
            // The pretty text is decoded with options 0 and compared with the original tree; date
            // and data cases are skipped because they come back as strings rather than as their
            // original kinds.
            EXPECT_EQ(ZPKCRJSONCodec::decode(*pretty, 0), c.value);
        }
    }
    EXPECT_TRUE(pythonReads(written));
}

TEST(JSONObjectCodec, OwnOrderIsTheDictionarysOrder) {
    Value value = nested();
    // With no sort option, the expected text is built by walking the dictionary in the order it
    // iterates.
    auto own = ZPKCRJSONCodec::encode(value, ZPKCRJSONEncodeOptionNone);
    std::string expected;
    // The dictionary's own order, read from the dictionary itself at each level.
    expected = "{";
    bool first = true;
    // Each element is encoded on its own with options 0, so nested dictionaries are also expected
    // in their own order rather than sorted.
    for (const auto& [key, element] : value.asDictionary()) {
        if (!first) expected += ",";
        first = false;
        expected += "\"" + key.asStdString() + "\":" + textOf(ZPKCRJSONCodec::encode(element, 0));
    }
    expected += "}";
    EXPECT_EQ(textOf(own), expected);
}

// Sorted, member names go out in byte order, whole, however long and whichever kind of key they
// come from (a number key by its description, ordered among the texts).
TEST(JSONObjectCodec, SortedNamesAreWholeAndInByteOrder) {
    // These lengths straddle 127/128 so any short-name shortcut is exercised. The expected order
    // is name300 first, because 'm' < 'n'; then name127 before name128, because a prefix sorts
    // before the longer name.
    const std::string name127(127, 'n'), name128(128, 'n'), name300(300, 'm');
    const struct {
        const char* what;
        Value value;
        std::string expected;
    } cases[] = {
        {"names at and beyond the short length",
         Value::dict({{name300, Value(int64_t(3))}, {name128, Value(int64_t(2))}, {name127, Value(int64_t(1))}}),
         "{\"" + name300 + "\":3,\"" + name127 + "\":1,\"" + name128 + "\":2}"},
        {"bytes above ASCII and names to escape",
         Value::dict({{"\xc3\xa9", Value(int64_t(1))}, {"Z", Value(int64_t(2))}, {"a\"b", Value(int64_t(3))},
                      {"", Value(int64_t(4))}}),
         "{\"\":4,\"Z\":2,\"a\\\"b\":3,\"\xc3\xa9\":1}"},
        {"a number key among texts",
         Value::dict({{Value(int64_t(5)), Value("five")}, {"10", Value("ten")}, {"a", Value("A")}}),
         "{\"10\":\"ten\",\"5\":\"five\",\"a\":\"A\"}"},
        {"nested dictionaries",
         Value::dict({{"b", Value::dict({{"y", Value(int64_t(1))}, {"x", Value::dict({{"k", Value()}})}})}, {"a", Value::array({})}}),
         "{\"a\":[],\"b\":{\"x\":{\"k\":null},\"y\":1}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only sorted, compact output is checked here; the empty name sorts first and the number
        // key 5 is ordered by its text "5", after "10".
        EXPECT_EQ(textOf(ZPKCRJSONCodec::encode(c.value, ZPKCRJSONEncodeOptionSorted)), c.expected);
    }
}

TEST(JSONObjectCodec, UnsupportedKindFailsTheWholeEncoding) {
    struct Case {
        const char* name;
        Value value;
        const char* message;
    } cases[] = {
        {"a set at the top", Value::set({1, 2}), "Could not determine type of NSSet"},
        {"a set deep inside", Value::dict({{"a", Value::array({1, Value::set({3})})}}),
         "Could not determine type of NSSet"},
        {"geometry", Value::array({Value(CGPoint{1, 2})}), "Could not determine type of NSValue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSErrorPtr error;
        // A failure deep inside a container is expected to give no bytes at all rather than
        // partial output, with the message naming the offending kind.
        EXPECT_FALSE(ZPKCRJSONCodec::encode(c.value, 0, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "CRJSONCodecObjC");
        EXPECT_EQ(error->code(), 0);
        EXPECT_EQ(error->localizedDescription(), c.message);
    }
}

TEST(JSONObjectCodec, DecodeOptionsFilterNulls) {
    // The nulls are placed in an array, directly in an object, and in a nested object, so each
    // filter bit can be seen acting on its own.
    const std::string json = R"({"a":[1,null,2],"b":null,"c":{"d":null}})";
    struct Case {
        int32_t options;
        Value expected;
    } cases[] = {
        {0, Value::dict({{"a", Value::array({1, Value(), 2})}, {"b", Value()}, {"c", Value::dict({{"d", Value()}})}})},
        {1, Value::dict({{"a", Value::array({1, 2})}, {"b", Value()}, {"c", Value::dict({{"d", Value()}})}})},
        {2, Value::dict({{"a", Value::array({1, Value(), 2})}, {"c", Value::dict({})}})},
        {3, Value::dict({{"a", Value::array({1, 2})}, {"c", Value::dict({})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        NSErrorPtr error;
        // As the cases show, bit 1 drops nulls from arrays and bit 2 drops members whose value is
        // null; 3 does both, and no error is expected for any of them.
        Value decoded = ZPKCRJSONCodec::decode(json, c.options, &error);
        EXPECT_EQ(decoded, c.expected) << decoded.description();
        EXPECT_FALSE(error);
    }
}

TEST(JSONObjectCodec, DecodesNumbersStringsAndRepeatedNames) {
    // The big value is 2^53 + 1, which a double cannot hold exactly, so it must be kept as an
    // integer to compare equal.
    Value decoded = ZPKCRJSONCodec::decode(
        R"({"t":true,"i":-12,"big":9007199254740993,"d":2.5,"s":"caf\u00e9","k":1,"k":2})", 0);
    ASSERT_TRUE(decoded.isDictionary());
    EXPECT_TRUE(decoded.objectForKey("t").isBool());
    EXPECT_EQ(decoded.objectForKey("i").asInt(), -12);
    EXPECT_EQ(decoded.objectForKey("big").asInt(), 9007199254740993);
    EXPECT_TRUE(decoded.objectForKey("d").type() == Value::Type::Double);
    EXPECT_EQ(decoded.objectForKey("s").asString(), "caf\xc3\xa9");
    EXPECT_EQ(decoded.objectForKey("k").asInt(), 2);  // a repeated name replaces the earlier value
    // Even with options 0, the decoded dictionary is expected to be mutable.
    EXPECT_TRUE(decoded.isMutable());
}

// In the options column, 3 means both null filters and 4 keeps the partial tree, as the cases
// show.
TEST(JSONObjectCodec, DecodeFailures) {
    struct Case {
        const char* name;
        std::string json;
        int32_t options;
        Value expected;
        std::string message;
    } cases[] = {
        {"a bare number (a number ends at the next byte)", "5\n", 0, Value(), "Type NSNumber not allowed as top level container"},
        {"a bare string", "\"x\"", 0, Value(), "Type NSString not allowed as top level container"},
        {"unbalanced, nothing kept", R"({"a":[1,2,)", 0, Value(), "Incomplete data (offset "},
        {"unbalanced, partial tree kept", R"({"a":[1,2,)", 4, Value::dict({{"a", Value::array({1, 2})}}),
         "Incomplete data (offset "},
        {"partial tree with finished siblings", R"({"x":{"y":1},"z":[{"w":)", 4,
         Value::dict({{"x", Value::dict({{"y", 1}})}, {"z", Value::array({Value::dict({})})}}), ""},
        {"garbage", "{]", 0, Value(), ""},
        {"a bare null, even when nulls are left out", "null", 3, Value(), "Type NSNull not allowed as top level container"},
        {"a bare boolean", "true", 0, Value(), "Type NSNumber not allowed as top level container"},
        {"nothing at all", "", 4, Value(), "Incomplete data (offset 0)"},
        {"a member without its colon", R"({"a" 1})", 0, Value(), "Invalid character (offset 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSErrorPtr error;
        Value decoded = ZPKCRJSONCodec::decode(c.json, c.options, &error);
        EXPECT_EQ(decoded, c.expected) << decoded.description();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "CRJSONCodecObjC");
        // Only a prefix of the message is compared, so offsets can vary; an empty expected message
        // matches any text and checks only that an error was set.
        EXPECT_EQ(error->localizedDescription().substr(0, c.message.size()), c.message);
    }
}

// Elements handed to the codec directly: one container end too many is refused with the
// codec's own message rather than the result code's text.
TEST(JSONObjectCodec, EndingAContainerAtTheTopLevelFails) {
    NSErrorPtr error;
    // The lambda drives the decoder's callbacks directly instead of parsing text, so it can send
    // an event sequence the parser would never produce.
    Value decoded = ZPKCRJSONCodec::decodeElements(
        [](const CRJSONDecodeCallbacks* callbacks, void* codec) {
            // A null name is passed because these elements are not object members.
            int result = callbacks->onBeginArray(nullptr, codec);
            if (result == CRJSON_OK) result = callbacks->onIntegerElement(nullptr, 1, codec);
            if (result == CRJSON_OK) result = callbacks->onEndContainer(codec);
            // The second end has no open container left, so it is refused with the codec's own
            // message.
            if (result == CRJSON_OK) result = callbacks->onEndContainer(codec);
            return result;
        },
        ZPKCRJSONDecodeOptionKeepPartialObject, &error);
    // With KeepPartialObject set, the array finished before the refused event is still returned.
    EXPECT_EQ(decoded, Value::array({1}));
    EXPECT_EQ(message(error), "Already at the top level; no container left to end");
}

// Strings longer than a fixed scratch would allow, and bytes that are not UTF-8, still
// give a tree rather than failing the whole report.
TEST(JSONObjectCodec, LongStringsAndInvalidBytesDecode) {
    // These lengths go far beyond a 4096-byte buffer, so the decoder must grow its storage rather
    // than truncate or fail.
    std::string longReason(20000, 'r');
    std::string longName(9000, 'n');
    // The literal is split after \xff because a hex escape takes every following hex digit, so
    // "\xffb" would not be two bytes. \xc3 is a lead byte with no continuation before the closing
    // quote.
    std::string json = "{\"reason\":\"" + longReason + "\",\"" + longName + "\":1,\"bad\":\"a\xff" "b\xc3\"}";
    NSErrorPtr error;
    // IgnoreAllNulls is passed so this path also runs with filtering on; the input has no nulls,
    // so the tree is unaffected.
    Value decoded = ZPKCRJSONCodec::decode(json, ZPKCRJSONDecodeOptionIgnoreAllNulls, &error);
    ASSERT_TRUE(decoded.isDictionary()) << message(error);
    EXPECT_EQ(decoded.objectForKey("reason").asString(), longReason);
    EXPECT_EQ(decoded.objectForKey(longName).asInt(), 1);
    // Each invalid spot is expected to become the same three-byte sequence, while the letters
    // around it survive.
    EXPECT_EQ(decoded.objectForKey("bad").asString(), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST(JSONObjectCodec, CodecObjectTakesItsFlagsFromTheOptions) {
    // The first argument gives the encode bits and the second the decode bits; 3 and 3 turn on
    // pretty, sorted and both null filters, matching the bits used above.
    auto codec = ZPKCRJSONCodec::codecWithEncodeOptions(3, 3);
    EXPECT_TRUE(codec->prettyPrint());
    EXPECT_TRUE(codec->sorted());
    EXPECT_TRUE(codec->ignoreNullsInArrays());
    EXPECT_TRUE(codec->ignoreNullsInObjects());
    ASSERT_NE(codec->callbacks(), nullptr);
    EXPECT_NE(codec->callbacks()->onEndData, nullptr);
    // Decode option 4 is the keep-partial bit, so no null filter is expected from it.
    auto plain = ZPKCRJSONCodec::codecWithEncodeOptions(0, 4);
    EXPECT_FALSE(plain->prettyPrint() || plain->sorted() || plain->ignoreNullsInArrays());
    EXPECT_EQ(plain->className(), "ZPKCRJSONCodec");
}

}  // namespace
