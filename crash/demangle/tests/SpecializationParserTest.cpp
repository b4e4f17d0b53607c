/*
 * Checks parseSpecialization on the text that follows a specialization marker, using fragment
 * tables of expected node dumps. Generic cases read a head letter, an optional fragile marker, a
 * pass, and parameters each closed by "_", with one more "_" ending the list. Function-signature
 * cases read parameters numbered by position, whose kind and payload follow the parameter letters.
 */
#include <gtest/gtest.h>

#include "DemangleTestSupport.h"

using namespace ZUDDemangle;
using namespace ZUDDemangle::testing;

// Prefixes shared by the expected function-signature dumps; adjacent string literals join them to
// the rest of each expectation.
#define SIG "FunctionSigSpecialization(SpecializationPass 0, "
#define KIND "FunctionSigSpecializationParamKind "
#define PAYLOAD "FunctionSigSpecializationParamPayload "

// The pass is the character minus '0', so "a" gives 49. A missing final "_", a missing pass or an
// unknown head letter gives null.
TEST(SpecializationParserTest, GenericSpecializations) {
  const Fragment cases[] = {
      {"g5_", "GenericSpecialization(SpecializationPass 5)"},
      {"r0Si__", "GenericNotReAbstractedSpecialization(SpecializationPass 0, GenericSpecializationParam(" INT "))"},
      {"gq1Si_Sb__",
       "GenericSpecialization(FragileSpecializationMarker, SpecializationPass 1, "
       "GenericSpecializationParam(" INT "), GenericSpecializationParam(" BOOL "))"},
      {"g0SiSis8Hashables__",
       "GenericSpecialization(SpecializationPass 0, GenericSpecializationParam(" INT ", "
       "ProtocolConformance(" INT ", Type(Protocol(Module \"Swift\", Identifier \"Hashable\")), "
       "Module \"Swift\")))"},
      // The pass character is not checked to be a digit.
      {"ga_", "GenericSpecialization(SpecializationPass 49)"},
      {"g0Si_", "null"},
      {"g0", "null"},
      {"g", "null"},
      {"x0_", "null"},
  };
  expectFragments(cases, &NameParser::parseSpecialization);
}

// The kind is a bit set: "d" alone gives 64 and "gs" gives 384, so "dgs" gives 448, while the
// order "sg" is refused. Parameters are numbered by position, and "n" makes one with no kind.
TEST(SpecializationParserTest, FunctionSignatureParameters) {
  const Fragment cases[] = {
      {"fq0n__",
       "FunctionSigSpecialization(FragileSpecializationMarker, SpecializationPass 0, "
       "FunctionSigSpecializationParam 0)"},
      {"f0_", "FunctionSigSpecialization(SpecializationPass 0)"},
      {"f0dgs__", SIG "FunctionSigSpecializationParam 0(" KIND "448))"},
      {"f0gs__", SIG "FunctionSigSpecializationParam 0(" KIND "384))"},
      {"f0d__", SIG "FunctionSigSpecializationParam 0(" KIND "64))"},
      {"f0sg__", "null"},
      {"f0d", "null"},
      {"f0x__", "null"},
      {"f0n_n_i__",
       SIG "FunctionSigSpecializationParam 0, FunctionSigSpecializationParam 1, "
           "FunctionSigSpecializationParam 2(" KIND "6))"},
      {"f0k__", SIG "FunctionSigSpecializationParam 0(" KIND "7))"},
      {"f0cpi42__", SIG "FunctionSigSpecializationParam 0(" KIND "2, " PAYLOAD "\"42\"))"},
      {"f0cpi__", SIG "FunctionSigSpecializationParam 0(" KIND "2, " PAYLOAD "\"\"))"},
      {"f0cpi42", "null"},
      {"f0cpfl1.5__", SIG "FunctionSigSpecializationParam 0(" KIND "3, " PAYLOAD "\"1.5\"))"},
      {"f0cpfr3foo__", SIG "FunctionSigSpecializationParam 0(" KIND "0, " PAYLOAD "\"foo\"))"},
      {"f0cpg3bar__", SIG "FunctionSigSpecializationParam 0(" KIND "1, " PAYLOAD "\"bar\"))"},
      {"f0cpg3bar", "null"},
      {"f0cpse1v5hello__",
       SIG "FunctionSigSpecializationParam 0(" KIND "4, " PAYLOAD "\"u16\", " PAYLOAD "\"hello\"))"},
      {"f0cpse0v2hi__",
       SIG "FunctionSigSpecializationParam 0(" KIND "4, " PAYLOAD "\"u8\", " PAYLOAD "\"hi\"))"},
      {"f0cpse2v2hi__", "null"},
      {"f0cpsx", "null"},
      // Unknown constants fail like every other malformed prefix.
      {"f0cpq__", "null"},
      {"f0cp", "null"},
      {"f0cl3fooSiSb__",
       SIG "FunctionSigSpecializationParam 0(" KIND "5, " PAYLOAD "\"foo\", " INT ", " BOOL "))"},
      {"f0cl3foo__", SIG "FunctionSigSpecializationParam 0(" KIND "5, " PAYLOAD "\"foo\"))"},
      {"f0cl3fooSi", "null"},
      // A type that does not read ends the list; the "_" must still follow what it consumed.
      {"f0cl3fooSiH__", SIG "FunctionSigSpecializationParam 0(" KIND "5, " PAYLOAD "\"foo\", " INT "))"},
      {"f0cl3fooSiHx__", "null"},
      // A literal is printed as it is, so it must be well-formed UTF-8.
      {"f0cpi4\xC3_", "null"},
      {"f0", "null"},
  };
  // Constant payloads keep their text as read, and "se" takes a digit for the encoding before "v".
  // A closure payload is followed by zero or more types before its "_".
  expectFragments(cases, &NameParser::parseSpecialization);
}
