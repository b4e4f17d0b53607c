/*
 * Checks the NameParser steps that read numbers, identifiers, operator names, standard
 * substitutions and back-references, each on a short fragment instead of a whole symbol. Most
 * tables go through parseFragment and compare node dumps as text. The back-reference tests run one
 * parser through several calls, so entries added by earlier reads are seen by later ones.
 */
#include <gtest/gtest.h>

#include "DemangleTestSupport.h"

using namespace ZUDDemangle;
using namespace ZUDDemangle::testing;

namespace {

// Parses the text as one identifier and returns the dump that parseFragment prints, such as
// Identifier "a" or null.
std::string identifier(std::string_view text) {
  return parseFragment(text, [](NameParser& p) { return p.parseIdentifier(); });
}

}  // namespace

// A bare "_" reads as 0, and digits before "_" read as their value plus one, so "41_" gives 42.
// Digits with no closing "_", empty text or a non-digit all fail.
TEST(IdentifierParserTest, NumbersAndIndexes) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {{"_", true, 0}, {"0_", true, 1}, {"9_", true, 10}, {"41_", true, 42},
               {"12", false, 0}, {"", false, 0},  {"x_", false, 0},
               // The largest index there is; one more, or a number past 64 bits, would wrap.
               {"18446744073709551614_", true, UINT64_MAX},
               {"18446744073709551615_", false, 0},
               {"18446744073709551616_", false, 0},
               {"99999999999999999999_", false, 0}};
  for (const Case& c : cases) {
    NameParser parser(c.text, std::strlen(c.text));
    uint64_t value = 99;
    EXPECT_EQ(parser.parseIndex(value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  NameParser parser("7_", 2);
  // Same plus-one rule, but the value comes back as a Number node, so "7_" gives 8.
  EXPECT_EQ(dump(parser.parseIndexAsNumber()), "Number 8");
}

// The leading count gives the byte length, so "3fooBar" takes only "foo". A zero count, or one
// that runs past the end, gives null. After "o" the next letter picks infix, postfix or prefix,
// and each counted letter maps to an operator character, as in "oi1p" to "+". An unmapped letter
// or an unknown fixity letter gives null.
TEST(IdentifierParserTest, PlainPunycodeAndOperatorNames) {
  const Fragment cases[] = {
      {"1a", "Identifier \"a\""},
      {"3fooBar", "Identifier \"foo\" | Bar"},
      {"0", "null"},
      {"0a", "null"},
      {"5abc", "null"},
      {"", "null"},
      {"oi1p", "InfixOperator \"+\""},
      {"oP1s", "PostfixOperator \"-\""},
      {"op2ag", "PrefixOperator \"&>\""},
      {"oi3zdq", "InfixOperator \"./?\""},
      {"oi1b", "null"},
      {"oi1A", "null"},
      {"ox1a", "null"},
      {"o", "null"},
      {"X15dJjuauEBawczczp",
       "Identifier \"\xE3\x81\x9D\xE3\x81\xAE\xE3\x82\xB9\xE3\x83\x94\xE3\x83\xBC\xE3\x83\x89\xE3\x81\xA7\""},
      // Decoded bytes of 0x80 and above pass through the operator translation.
      {"Xop4p_ca", "PrefixOperator \"\xC2\x81+\""},
      {"2\xC3\xA9", "Identifier \"\xC3\xA9\""},
      // A length that cuts a UTF-8 sequence would put broken text into the output.
      {"1\xC3\xA9", "null"},
  };
  for (const Fragment& f : cases) EXPECT_EQ(identifier(f.text), f.expected) << f.text;
}

TEST(IdentifierParserTest, PresetKindRefusesTheOperatorForm) {
  // parseModule reads only the counted form, so operator text that parseIdentifier accepts is
  // refused here.
  EXPECT_EQ(parseFragment("oi1p", &NameParser::parseModule), "null");
  EXPECT_EQ(parseFragment("3Foo", &NameParser::parseModule), "Module \"Foo\"");
}

TEST(IdentifierParserTest, StandardSubstitutions) {
  const Fragment cases[] = {
      {"a", "Structure(Module \"Swift\", Identifier \"Array\")"},
      {"b", "Structure(Module \"Swift\", Identifier \"Bool\")"},
      {"c", "Structure(Module \"Swift\", Identifier \"UnicodeScalar\")"},
      {"d", "Structure(Module \"Swift\", Identifier \"Double\")"},
      {"f", "Structure(Module \"Swift\", Identifier \"Float\")"},
      {"i", "Structure(Module \"Swift\", Identifier \"Int\")"},
      {"u", "Structure(Module \"Swift\", Identifier \"UInt\")"},
      {"S", "Structure(Module \"Swift\", Identifier \"String\")"},
      {"P", "Structure(Module \"Swift\", Identifier \"UnsafePointer\")"},
      {"p", "Structure(Module \"Swift\", Identifier \"UnsafeMutablePointer\")"},
      {"V", "Structure(Module \"Swift\", Identifier \"UnsafeRawPointer\")"},
      {"v", "Structure(Module \"Swift\", Identifier \"UnsafeMutableRawPointer\")"},
      {"R", "Structure(Module \"Swift\", Identifier \"UnsafeBufferPointer\")"},
      {"r", "Structure(Module \"Swift\", Identifier \"UnsafeMutableBufferPointer\")"},
      {"q", "Enum(Module \"Swift\", Identifier \"Optional\")"},
      {"Q", "Enum(Module \"Swift\", Identifier \"ImplicitlyUnwrappedOptional\")"},
      {"o", "Module \"__ObjC\""},
      {"C", "Module \"__C\""},
      {"s", "null"},
      {"_", "null"},
      {"", "null"},
  };
  // Each letter read after the substitution marker maps to a fixed standard-library type or
  // module. "s", "_" on an empty list and empty text give null.
  expectFragments(cases, &NameParser::parseSubstitution);
}

TEST(IdentifierParserTest, BackReferencesShareTheEnteredNode) {
  std::string text = "3Foo3Bar_0_0_1_";
  NameParser parser(text.data(), text.size());
  NodePointer foo = parser.parseModule();
  NodePointer bar = parser.parseModule();
  ASSERT_EQ(parser.substitutions.size(), 2u);
  // After "3Foo3Bar", "_" names entry 0 and "0_" names entry 1. The returned pointer is the node
  // that was entered, not a new node.
  EXPECT_EQ(parser.parseSubstitution(), foo);
  NodePointer first = parser.parseSubstitution();
  EXPECT_EQ(first, bar);
  EXPECT_EQ(parser.parseSubstitution(), first);
  EXPECT_EQ(parser.parseSubstitution(), nullptr);  // entry 2 does not exist
}

TEST(IdentifierParserTest, ModulesFromListOrStandardAddNoEntry) {
  std::string text = "sSo3FooS_";
  NameParser parser(text.data(), text.size());
  // "s" and "So" name fixed modules and leave the list empty. The counted "3Foo" adds one entry,
  // which "S_" then returns without adding another.
  EXPECT_EQ(dump(parser.parseModule()), "Module \"Swift\"");
  EXPECT_EQ(dump(parser.parseModule()), "Module \"__ObjC\"");
  EXPECT_TRUE(parser.substitutions.empty());
  EXPECT_EQ(dump(parser.parseModule()), "Module \"Foo\"");
  EXPECT_EQ(dump(parser.parseModule()), "Module \"Foo\"");
  EXPECT_EQ(parser.substitutions.size(), 1u);
  // A substitution that is not a module is no module name.
  EXPECT_EQ(parseFragment("Si", &NameParser::parseModule), "null");
}
