// The host's keys from what a terminal delivers, one code a byte: the bytes of a character
// beyond ASCII make one key that types it; bytes that make no character make no key and do not
// hold up the keys after them. A key named by such a character (--keys) types it too.

#include <app_host/HostKeys.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kFunctionKeyCode = 0403;  // ncurses' code of the up arrow, beyond any byte

// What each key the decoder answers types ("" for a key that types nothing, "-" for a code
// without a key); codes still waiting for the rest of their character answer nothing.
std::vector<std::string> typedBy(HostKeyDecoder& decoder, const std::vector<int>& codes) {
    std::vector<std::string> out;
    for (int code : codes) {
        std::optional<HostKey> key;
        if (!decoder.take(code, key)) continue;
        out.push_back(key ? key->text : "-");
    }
    return out;
}

TEST(HostKeyDecoder, TheBytesOfACharacterMakeOneKeyThatTypesIt) {
    struct Case {
        const char* name;
        std::vector<int> codes;
        std::vector<std::string> typed;
    };
    const Case cases[] = {
        {"ASCII", {'c', 'a', 'f'}, {"c", "a", "f"}},
        {"two bytes", {'c', 0xC3, 0xA9, ' ', 0xC3, 0xB1}, {"c", "\u00e9", " ", "\u00f1"}},
        {"three bytes", {0xE2, 0x82, 0xAC, 0xE6, 0x97, 0xA5}, {"\u20ac", "\u65e5"}},
        {"four bytes", {0xF0, 0x9F, 0x98, 0x80}, {"\U0001F600"}},
        {"a combining mark alone", {'e', 0xCC, 0x81}, {"e", "\u0301"}},
        {"a stray continuation byte", {0xA9, 'x'}, {"-", "x"}},
        {"a character cut short by a key", {0xC3, 'x', 0xE2, 0x82, 0x1B}, {"x", ""}},
        {"a character cut short by a function key", {0xC3, kFunctionKeyCode, 0xA9}, {"", "-"}},
        {"a character cut short by another", {0xE2, 0x82, 0xC3, 0xA9}, {"\u00e9"}},
        {"an overlong form", {0xC0, 0xAF, 0xE0, 0x80, 0xAF}, {"-", "-", "-"}},
        {"a surrogate", {0xED, 0xA0, 0x80}, {"-"}},
        {"beyond the last code point", {0xF4, 0x90, 0x80, 0x80, 0xF5}, {"-", "-"}},
        {"a C1 control", {0xC2, 0x85}, {"-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostKeyDecoder decoder;
        EXPECT_EQ(typedBy(decoder, c.codes), c.typed);
    }
    // Across reads: a character's first bytes wait for the rest.
    HostKeyDecoder decoder;
    EXPECT_EQ(typedBy(decoder, {'a', 0xE2}), std::vector<std::string>{"a"});
    EXPECT_EQ(typedBy(decoder, {0x82, 0xAC, 'b'}), (std::vector<std::string>{"\u20ac", "b"}));
}

TEST(HostKeyDecoder, AKeyTypesTextAndKeepsItsMeaning) {
    HostKeyDecoder decoder;
    std::optional<HostKey> key;
    ASSERT_FALSE(decoder.take(0xC3, key));
    ASSERT_TRUE(decoder.take(0xA9, key));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->action, HostAction::Type);
    ASSERT_TRUE(decoder.take('q', key));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->action, HostAction::Quit);
    EXPECT_EQ(key->text, "q");
}

TEST(HostKeyNames, OneCharacterNamesAKeyThatTypesIt) {
    struct Case {
        const char* name;
        std::optional<std::string> typed;  // nothing: no key
    };
    const Case cases[] = {
        {"\u00e9", "\u00e9"}, {"\u65e5", "\u65e5"}, {"\U0001F600", "\U0001F600"}, {"s", "s"},
        {"BSpace", "\b"},     {"Enter", "\n"},     {"Space", " "},                {"Escape", ""},
        {"\u00e9\u00e9", std::nullopt}, {"\xc3", std::nullopt}, {"\u0085", std::nullopt}, {"Nope", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = hostKeyFromName(c.name);
        EXPECT_EQ(key ? std::optional<std::string>(key->text) : std::nullopt, c.typed);
    }
}

}  // namespace
