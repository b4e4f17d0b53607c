/*
 * Checks how demangled names print, both from mangled input through demangleFull and
 * demangleSimplified and from hand-built trees the parser would not produce. The corpus tables
 * compare both printings for each symbol. One case table changes single PrinterOptions fields
 * starting from the full preset. The other tests pin the grouping of optional and metatype
 * suffixes, the escaping of unmangled suffixes, generic parameter names, ordinals at the 64-bit
 * limit, and the names of every value witness and addressor code.
 */
#include <gtest/gtest.h>

#include "DemangleTestSupport.h"
#include "NodePrinter.h"
#include "SymbolCorpus.h"

using namespace ZUDDemangle;
using namespace ZUDDemangle::testing;
using K = Node::Kind;

namespace {

// Each table entry must match both its full and its simplified text; the mangled name is attached
// to any failure.
void expectTable(const SymbolCase* begin, const SymbolCase* end) {
  for (const SymbolCase* c = begin; c != end; ++c) {
    EXPECT_EQ(demangleFull(c->mangled), c->full) << c->mangled;
    EXPECT_EQ(demangleSimplified(c->mangled), c->simplified) << c->mangled;
  }
}

// Defaults to the full preset, so most calls pass only the node.
std::string print(const Node* node, const PrinterOptions& options = PrinterOptions::full()) {
  return nodeToString(node, options);
}

// Holds the hand-built trees of this file's tests.
NodeArena& arena() {
  // A function-local static, so one arena lives for the whole test run and every tree built here
  // stays valid across tests.
  static NodeArena nodes;
  return nodes;
}

// Makes a node of the kind with no payload and appends the listed children in order.
NodePointer node(K kind, std::initializer_list<NodePointer> children = {}) {
  NodePointer n = arena().makeNode(kind);
  for (NodePointer child : children) n->addChild(child, arena());
  return n;
}

// Text and index nodes take their payload at creation, because makeNode sets it then.
NodePointer text(K kind, std::string_view value) { return arena().makeNode(kind, value); }
NodePointer index(K kind, uint64_t value) { return arena().makeNode(kind, value); }

}  // namespace

TEST(SymbolPrinterTest, Entities) { expectTable(std::begin(kEntitySymbols), std::end(kEntitySymbols)); }

TEST(SymbolPrinterTest, SpecialSymbols) { expectTable(std::begin(kSpecialSymbols), std::end(kSpecialSymbols)); }

TEST(SymbolPrinterTest, Types) { expectTable(std::begin(kTypeSymbols), std::end(kTypeSymbols)); }

// Each case starts from the full preset and changes one flag through a pointer to member, so the
// expected text shows that flag's effect alone. Some flags are turned off and the short forms are
// turned on.
TEST(SymbolPrinterTest, OptionsOneAtATime) {
  struct Case {
    const char* mangled;
    bool PrinterOptions::*flag;
    bool value;
    const char* expected;
  } cases[] = {
      {"_TF1M3fooFSiSi", &PrinterOptions::showEntityTypes, false, "M.foo(Swift.Int) -> Swift.Int"},
      {"_Tv1M1xSi", &PrinterOptions::showEntityTypes, false, "M.x"},
      {"_TF1M3fooFSiSi", &PrinterOptions::qualifyNames, false, "foo (Int) -> Int"},
      {"_TF1M3fooFSiSi", &PrinterOptions::showModuleNames, false, "foo (Int) -> Int"},
      {"_TFE1NV1M1S3foofT_T_", &PrinterOptions::showExtensionModules, false, "M.S.foo () -> ()"},
      {"_TFC13__lldb_expr_11C3foofT_T_", &PrinterOptions::showDebuggerModules, false, "C.foo () -> ()"},
      {"_TFC13x__lldb_expr_1C3foofT_T_", &PrinterOptions::showDebuggerModules, false,
       "x__lldb_expr_.C.foo () -> ()"},
      {"_TWvdvC1M1C1xSi", &PrinterOptions::showFieldOffsetTypes, false, "direct field offset for M.C.x"},
      {"_TwalV1M1S", &PrinterOptions::shortValueWitnesses, true, "allocateBuffer for M.S"},
      {"_TTrGrxx", &PrinterOptions::shortThunks, true, "thunk"},
      {"_TPA", &PrinterOptions::shortPartialApply, true, "partial apply"},
      {"_TtQq_C1M1C", &PrinterOptions::shortContextArchetypes, true, "(archetype)"},
      {"_TtGSqSi_", &PrinterOptions::sugarTypes, true, "Swift.Int?"},
      {"_TtuRxs8HashablerFxx", &PrinterOptions::showWhereClauses, false, "<A where ...> (A) -> A"},
      {"_TWPV1M1SS_1PS_", &PrinterOptions::showConformanceParts, false, "protocol witness table for M.S"},
      {"_TF1MP1d3fooFT_T_", &PrinterOptions::showPrivateDiscriminators, false, "M.foo () -> ()"},
      {"_TTSg5Si___TF1M3fooFSiSi", &PrinterOptions::showSpecializationParams, false,
       "specialized M.foo (Swift.Int) -> Swift.Int"},
      {"_TF1M3fooFT_T_abc", &PrinterOptions::showUnmangledSuffix, false, "M.foo () -> ()"},
  };
  for (const Case& c : cases) {
    PrinterOptions options = PrinterOptions::full();
    options.*c.flag = c.value;
    std::string name = c.mangled;
    EXPECT_EQ(demangleSymbolAsString(name.data(), name.size(), options), c.expected) << c.mangled;
  }
}

TEST(SymbolPrinterTest, OptionalAndMetatypeSuffixesApplyToTheWholeType) {
  // "?", "!", ".Type" and ".Protocol" must apply to the whole type before them: a function type
  // or a composition of several protocols is put in parentheses, a type that prints as one
  // unit is not.
  struct Case {
    const char* mangled;
    const char* simplified;
  } cases[] = {
      {"_TtGSqFSiSi_", "((Int) -> Int)?"},
      {"_TtGSQFSiSi_", "((Int) -> Int)!"},
      {"_TtGSqFzSiSi_", "((Int) throws -> Int)?"},
      {"_TtGSqcSiSi_", "(@convention(c) (Int) -> Int)?"},
      {"_TtGSqbT_T__", "(@convention(block) () -> ())?"},
      {"_TtGSqP1M1P1M1Q__", "(P & Q)?"},
      {"_TF1M3fooFGSqFSiT__T_", "foo(((Int) -> ())?) -> ()"},
      {"_TtGSqP__", "Any?"},
      {"_TtGSqP1M1P__", "P?"},
      {"_TtGSqTSiSb__", "(Int, Bool)?"},
      {"_TtGSqGSqSi__", "Int??"},
      {"_TtGSqMSi_", "Int.Type?"},
      {"_TtGSqGSaSi__", "[Int]?"},
      {"_TtGSqx_", "A?"},
      {"_TtMFSiSi", "((Int) -> Int).Type"},
      {"_TtXMTFSiSi", "@thick ((Int) -> Int).Type"},
      {"_TtPMFSiSi", "((Int) -> Int).Type"},
      {"_TtMP1M1P1M1Q_", "(P & Q).Protocol"},
      {"_TtPMP1M1P1M1Q_", "(P & Q).Type"},
      {"_TtMP_", "Any.Protocol"},
      {"_TtMP1M1P_", "P.Protocol"},
      {"_TtMTSiSb_", "(Int, Bool).Type"},
      {"_TtMGSqSi_", "Int?.Type"},
      {"_TtMMSi", "Int.Type.Type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mangled);
    EXPECT_EQ(demangleSimplified(c.mangled), c.simplified);
  }
  // Without sugar the angle brackets already group the argument.
  EXPECT_EQ(demangleFull("_TtGSqFSiSi_"), "Swift.Optional<(Swift.Int) -> Swift.Int>");
  // Metatype suffixes keep their parentheses in full output too, because no angle brackets group
  // the function type.
  EXPECT_EQ(demangleFull("_TtMFSiSi"), "((Swift.Int) -> Swift.Int).Type");
}

TEST(SymbolPrinterTest, UnmangledSuffixIsQuotedAndEscaped) {
  // Full output adds the suffix after "with unmangled suffix"; simplified output drops it.
  EXPECT_EQ(demangleFull("_TF1M3fooFT_T_abc"), "M.foo () -> () with unmangled suffix \"abc\"");
  EXPECT_EQ(demangleSimplified("_TF1M3fooFT_T_abc"), "foo() -> ()");
  // The explicit length of 10 keeps the embedded NUL, where a C string would stop.
  std::string name = std::string("_TF1M3fooFT_T_") + std::string("\0\t\n\r\"\\'A\x80\xC3", 10);
  // NUL, tab, newline, carriage return, double quote and backslash get backslash escapes, and the
  // apostrophe and "A" stay as they are. Bytes 0x80 and above, including the lone 0xC3, print as
  // \x followed by two hex digits.
  EXPECT_EQ(demangleFull(name),
            "M.foo () -> () with unmangled suffix \"\\0\\t\\n\\r\\\"\\\\'A\\x80\\xC3\"");
}

// Trees the parser would not produce; nodes that lack the children their kind expects print as
// empty text instead of failing.
TEST(SymbolPrinterTest, PrinterOnlyShapes) {
  NodePointer intType = node(K::Type, {node(K::Structure, {text(K::Module, "Swift"), text(K::Identifier, "Int")})});
  EXPECT_EQ(print(text(K::Archetype, "T")), "T");
  NodePointer archetype = text(K::Archetype, "T");
  // An archetype with a child prints that child after " : ".
  archetype->addChild(intType, arena());
  EXPECT_EQ(print(archetype), "T : Swift.Int");
  EXPECT_EQ(print(node(K::AssociatedType)), "");
  EXPECT_EQ(print(node(K::ContextArchetype, {index(K::Number, 3)})), "");
  EXPECT_EQ(print(node(K::TupleElement)), "");
  EXPECT_EQ(print(node(K::BoundGenericStructure, {intType})), "");
  EXPECT_EQ(print(node(K::SameTypeRequirement, {intType, intType})), "Swift.Int == Swift.Int");
  EXPECT_EQ(print(index(K::SpecializationPass, 3)), "3");
  EXPECT_EQ(print(node(K::ThrowsAnnotation)), " throws ");
  // An optional wrapping a kind outside the simple set gets parentheses.
  NodePointer optional =
      node(K::BoundGenericEnum,
           {node(K::Type, {node(K::Enum, {text(K::Module, "Swift"), text(K::Identifier, "Optional")})}),
            node(K::TypeList, {node(K::FunctionType, {node(K::ArgumentTuple, {intType}),
                                                      node(K::ReturnType, {intType})})})});
  EXPECT_EQ(print(optional, PrinterOptions::simplified()), "((Int) -> Int)?");
  // A specialization whose only parameter has no children.
  NodePointer specialization =
      node(K::GenericSpecialization, {index(K::SpecializationPass, 0), node(K::GenericSpecializationParam)});
  // A parameter node with no children prints as empty angle brackets, and nothing follows "of"
  // because no entity was given.
  EXPECT_EQ(print(specialization), "generic specialization <> of ");
  NodePointer param = index(K::FunctionSigSpecializationParam, 2);
  param->addChild(index(K::FunctionSigSpecializationParamKind, 128 | 64), arena());
  // 192 sets both the 64 and the 128 bit; the printer names each one and joins them with "and".
  EXPECT_EQ(print(param), "Arg[2] = Dead and Owned To Guaranteed");
}

TEST(SymbolPrinterTest, GenericParameterNames) {
  struct Case {
    uint64_t index, depth;
    const char* name;
  } cases[] = {{0, 0, "A"}, {1, 0, "B"}, {25, 0, "Z"}, {26, 0, "AB"}, {27, 0, "BB"},
               {52, 0, "AC"}, {0, 1, "A1"}, {2, 3, "C3"}, {675, 0, "ZZ"}, {676, 0, "AAB"}};
  // The index is written in base 26, lowest digit first, with digits A..Z, and a nonzero depth is
  // added in decimal. For example, 27 is 1 + 1*26 and gives BB, 676 is 1*26*26 and gives AAB, and
  // depth 3 turns index 2 into C3.
  for (const Case& c : cases) EXPECT_EQ(genericParamName(c.index, c.depth), c.name) << c.index;
}

TEST(SymbolPrinterTest, PayloadThatDoesNotDemangleIsPrintedAsItIs) {
  // The payload "foo" is not demangled further and prints as it was stored.
  EXPECT_EQ(demangleFull("_TTSf0cpfr3foo___TF1M3fooFSiSi"),
            "function signature specialization <Arg[0] = [Constant Propagated Function : foo]> of "
            "M.foo (Swift.Int) -> Swift.Int");
}

TEST(SymbolPrinterTest, OrdinalsCountFromOneUpToTheLargestIndex) {
  // Closures and local names print their stored index plus one; the largest index has no
  // successor in 64 bits and must not come out as "#0".
  const SymbolCase cases[] = {
      {"_TFF1M1fFT_T_U18446744073709551613_FT_T_", "M.(f () -> ()).(closure #18446744073709551615)",
       "(f() -> ()).(closure #18446744073709551615)"},
      {"_TFF1M1fFT_T_U18446744073709551614_FT_T_", "M.(f () -> ()).(closure #18446744073709551616)",
       "(f() -> ()).(closure #18446744073709551616)"},
      {"_TFF1M1fFT_T_u18446744073709551614_FT_T_",
       "M.(f () -> ()).(implicit closure #18446744073709551616)",
       "(f() -> ()).(implicit closure #18446744073709551616)"},
      {"_TF1ML18446744073709551614_3fooFT_T_", "M.(foo #18446744073709551616) () -> ()",
       "(foo #18446744073709551616)() -> ()"},
  };
  // By the plus-one index rule, "U...613_" stores 18446744073709551614 and prints one more.
  // "U...614_" stores UINT64_MAX, so its printed ordinal 18446744073709551616 needs a carry past
  // 64 bits.
  for (const SymbolCase& c : cases) {
    SCOPED_TRACE(c.mangled);
    EXPECT_EQ(demangleFull(c.mangled), c.full);
    EXPECT_EQ(demangleSimplified(c.mangled), c.simplified);
  }
}

TEST(SymbolPrinterTest, EveryValueWitnessCodePrintsItsName) {
  // The reader numbers the codes and the printer names the numbers; the two tables must agree.
  struct Case {
    const char* code;
    const char* name;
  } cases[] = {
      {"al", "allocateBuffer"},
      {"ca", "assignWithCopy"},
      {"ta", "assignWithTake"},
      {"de", "deallocateBuffer"},
      {"xx", "destroy"},
      {"XX", "destroyBuffer"},
      {"CP", "initializeBufferWithCopyOfBuffer"},
      {"Cp", "initializeBufferWithCopy"},
      {"cp", "initializeWithCopy"},
      {"Tk", "initializeBufferWithTake"},
      {"tk", "initializeWithTake"},
      {"pr", "projectBuffer"},
      {"TK", "initializeBufferWithTakeOfBuffer"},
      {"Xx", "destroyArray"},
      {"Cc", "initializeArrayWithCopy"},
      {"Tt", "initializeArrayWithTakeFrontToBack"},
      {"tT", "initializeArrayWithTakeBackToFront"},
      {"xs", "storeExtraInhabitant"},
      {"xg", "getExtraInhabitantIndex"},
      {"ug", "getEnumTag"},
      {"up", "destructiveProjectEnumData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Builds "_Tw" plus the code plus "Si", so each code is read as a value witness for Int.
    std::string name = std::string("_Tw") + c.code + "Si";
    EXPECT_EQ(demangleFull(name), std::string(c.name) + " value witness for Swift.Int");
    EXPECT_EQ(demangleSimplified(name), std::string(c.name) + " for Int");
  }
}

TEST(SymbolPrinterTest, EveryAddressorCodePrintsItsKind) {
  struct Case {
    const char* code;
    const char* accessor;
  } cases[] = {
      {"aO", "owningMutableAddressor"},        {"lO", "owningAddressor"},
      {"ao", "nativeOwningMutableAddressor"},  {"lo", "nativeOwningAddressor"},
      {"ap", "nativePinningMutableAddressor"}, {"lp", "nativePinningAddressor"},
      {"au", "unsafeMutableAddressor"},        {"lu", "unsafeAddressor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The first code letter picks the mutable "a" or the non-mutable "l" form, and the second
    // picks the addressor flavor. The result prints as an accessor of C.x.
    std::string name = std::string("_TFC1M1C") + c.code + "1xSi";
    EXPECT_EQ(demangleFull(name), std::string("M.C.x.") + c.accessor + " : Swift.Int");
    EXPECT_EQ(demangleSimplified(name), std::string("C.x.") + c.accessor);
  }
  // An unknown flavor letter, and a name that ends right after "l", both leave the input
  // unchanged.
  EXPECT_EQ(demangleFull("_TFC1M1Cax1xSi"), "_TFC1M1Cax1xSi");
  EXPECT_EQ(demangleFull("_TFC1M1Cl"), "_TFC1M1Cl");
}
