/*
 * Checks NameParser::parseType against mangled type fragments. Each Fragment pairs an input with
 * the dump the parse should give, and "null" means the parse must fail. expectFragments runs the
 * given member function on every case. Two tests instead drive one parser through a run of
 * fragments, to check which parsed nodes enter the substitutions list, in what order, and that an
 * S back-reference hands back the stored node itself.
 */
#include <gtest/gtest.h>

#include "DemangleTestSupport.h"

using namespace ZUDDemangle;
using namespace ZUDDemangle::testing;

// Nominal, builtin and reference-wrapper types. "ERR" gives an ErrorType with empty text, while
// "ERx" fails. A builtin vector needs a builtin element ("Bv4Bp" parses, "Bv4p" does not). A sized
// builtin needs its closing "_" ("Bi64" fails). Unknown letters after B or X fail, and so does
// empty input.
TEST(TypeParserTest, NominalBuiltinAndWrapperTypes) {
  const Fragment cases[] = {
      {"Si", INT},
      {"C3Foo3Bar", "Type(Class(Module \"Foo\", Identifier \"Bar\"))"},
      {"O3Foo1E", "Type(Enum(Module \"Foo\", Identifier \"E\"))"},
      {"V3Foo1S", "Type(Structure(Module \"Foo\", Identifier \"S\"))"},
      {"a3Foo1T", "Type(TypeAlias(Module \"Foo\", Identifier \"T\"))"},
      {"RSi", "Type(InOutType(Structure(Module \"Swift\", Identifier \"Int\")))"},
      {"DSi", "Type(DynamicSelfType(" INT "))"},
      {"ERR", "Type(ErrorType \"\")"},
      {"ERx", "null"},
      {"Bi64_", "Type(BuiltinTypeName \"Builtin.Int64\")"},
      {"Bf80_", "Type(BuiltinTypeName \"Builtin.Float80\")"},
      {"Bw", "Type(BuiltinTypeName \"Builtin.Word\")"},
      {"Bo", "Type(BuiltinTypeName \"Builtin.NativeObject\")"},
      {"BO", "Type(BuiltinTypeName \"Builtin.UnknownObject\")"},
      {"Bb", "Type(BuiltinTypeName \"Builtin.BridgeObject\")"},
      {"BB", "Type(BuiltinTypeName \"Builtin.UnsafeValueBuffer\")"},
      {"Bp", "Type(BuiltinTypeName \"Builtin.RawPointer\")"},
      {"Bv4Bf32_", "Type(BuiltinTypeName \"Builtin.Vec4xFloat32\")"},
      {"Bv2Bi8_", "Type(BuiltinTypeName \"Builtin.Vec2xInt8\")"},
      {"Bv4Bp", "Type(BuiltinTypeName \"Builtin.Vec4xRawPointer\")"},
      {"Bv4p", "null"},
      {"Bv4Bq", "null"},
      {"Bi64", "null"},
      {"Bq", "null"},
      {"XbSi", "Type(BoxType(" INT "))"},
      {"XoSi", "Type(UnownedReference(" INT "))"},
      {"XuSi", "Type(UnownedUnsafeReference(" INT "))"},
      {"XwSi", "Type(WeakReference(" INT "))"},
      {"XqSi", "null"},
      {"H", "null"},
      {"", "null"},
  };
  // The member pointer lets one helper drive any parser entry point; every case here runs through
  // parseType.
  expectFragments(cases, &NameParser::parseType);
}

// Each function-type prefix reads an argument type and then a return type, so "FSi" fails once the
// input ends before the return type. "Fz" adds a ThrowsAnnotation ahead of the argument tuple.
TEST(TypeParserTest, FunctionTypes) {
  const Fragment cases[] = {
      {"FSiSb", "Type(FunctionType(ArgumentTuple(" INT "), ReturnType(" BOOL ")))"},
      {"FzSiSb", "Type(FunctionType(ThrowsAnnotation, ArgumentTuple(" INT "), ReturnType(" BOOL ")))"},
      {"KSiSb", "Type(AutoclosureType(ArgumentTuple(" INT "), ReturnType(" BOOL ")))"},
      {"bSiSb", "Type(BlockType(ArgumentTuple(" INT "), ReturnType(" BOOL ")))"},
      {"cSiSb", "Type(CFunctionPointerType(ArgumentTuple(" INT "), ReturnType(" BOOL ")))"},
      {"fSiSb", "Type(UncurriedFunctionType(ArgumentTuple(" INT "), ReturnType(" BOOL ")))"},
      {"XfSiSb", "Type(ThinFunctionType(ArgumentTuple(" INT "), ReturnType(" BOOL ")))"},
      {"FSi", "null"},
  };
  expectFragments(cases, &NameParser::parseType);
}

// Tuples and protocol lists need their closing "_" ("TSi" and "Ps8Hashable" fail). "T1aSi_" shows
// a labelled element. "XM" takes a representation letter (t or o here), and an unknown one or a
// missing one fails. "XPM" does the same for existential metatypes.
TEST(TypeParserTest, TuplesProtocolListsAndMetatypes) {
  const Fragment cases[] = {
      {"T_", "Type(Tuple)"},
      {"TSiSb_", "Type(Tuple(TupleElement(" INT "), TupleElement(" BOOL ")))"},
      {"T1aSi_", "Type(Tuple(TupleElement(TupleElementName \"a\", " INT ")))"},
      {"tSi_", "Type(VariadicTuple(TupleElement(" INT ")))"},
      {"TSi", "null"},
      {"Toi1pSi_", "null"},
      {"P_", "Type(ProtocolList(TypeList))"},
      {"Ps8Hashable_",
       "Type(ProtocolList(TypeList(Type(Protocol(Module \"Swift\", Identifier \"Hashable\")))))"},
      {"Ps8Hashable", "null"},
      {"MSi", "Type(Metatype(" INT "))"},
      {"PMSi", "Type(ExistentialMetatype(" INT "))"},
      {"XMtSi", "Type(Metatype(MetatypeRepresentation \"@thin\", " INT "))"},
      {"XMoSi", "Type(Metatype(MetatypeRepresentation \"@objc_metatype\", " INT "))"},
      {"XPMTSi", "Type(ExistentialMetatype(MetatypeRepresentation \"@thick\", " INT "))"},
      {"XP_", "Type(ProtocolList(TypeList))"},
      {"XMqSi", "null"},
      {"XM", "null"},
  };
  expectFragments(cases, &NameParser::parseType);
}

// "G" reads a nominal type and then a type list up to "_". The node kind follows the nominal
// (enum, structure, class). A protocol nominal, a missing "_" or a missing list fails.
TEST(TypeParserTest, BoundGenericTypes) {
  const Fragment cases[] = {
      {"GSqSi_",
       "Type(BoundGenericEnum(Type(Enum(Module \"Swift\", Identifier \"Optional\")), TypeList(" INT ")))"},
      {"GVs10DictionarySSSi_",
       "Type(BoundGenericStructure(Type(Structure(Module \"Swift\", Identifier \"Dictionary\")), "
       "TypeList(Type(Structure(Module \"Swift\", Identifier \"String\")), " INT ")))"},
      {"GC1M1CSi_", "Type(BoundGenericClass(Type(Class(Module \"M\", Identifier \"C\")), TypeList(" INT ")))"},
      // An empty list leaves the nominal unbound.
      {"GV3Foo3Bar_", "Type(Structure(Module \"Foo\", Identifier \"Bar\"))"},
      // The outer type's list comes first.
      {"GVC1M5Outer5InnerSi_Sb_",
       "Type(BoundGenericStructure(Type(Structure(BoundGenericClass(Type(Class(Module \"M\", "
       "Identifier \"Outer\")), TypeList(" INT ")), Identifier \"Inner\")), TypeList(" BOOL ")))"},
      {"GVC1M5Outer5Inner_Sb_",
       "Type(BoundGenericStructure(Type(Structure(Class(Module \"M\", Identifier \"Outer\"), "
       "Identifier \"Inner\")), TypeList(" BOOL ")))"},
      {"GP1M1PSi_", "null"},
      {"GSqSi", "null"},
      {"GSq", "null"},
  };
  expectFragments(cases, &NameParser::parseType);
}

// Index pairs read as (depth, index). "x" is the first parameter. "q_" is depth 0, index 1, named
// "B". "qd__" is depth 1, index 0, named "A1". For archetypes, "Q_" is index 0 and "Q0_" index 1,
// so a written number n means index n+1. After "d", "_" alone means depth 1 and a number n means
// n+2: 18446744073709551613 + 2 = 18446744073709551615.
TEST(TypeParserTest, GenericParametersArchetypesAndDependentMembers) {
  const Fragment cases[] = {
      {"x", "Type(" PARAM_A ")"},
      {"q_", "Type(GenericParamType \"B\"(Index 0, Index 1))"},
      {"qd__", "Type(GenericParamType \"A1\"(Index 1, Index 0))"},
      {"qx3Foo", "Type(DependentMemberType(Type(" PARAM_A "), DependentAssociatedTypeName \"Foo\"))"},
      {"wx3Foo", "Type(DependentMemberType(Type(" PARAM_A "), DependentAssociatedTypeName \"Foo\"))"},
      {"Wx_", "Type(" PARAM_A ")"},
      {"Wx3Foo3Bar_",
       "Type(DependentMemberType(Type(DependentMemberType(Type(" PARAM_A "), "
       "DependentAssociatedTypeName \"Foo\")), DependentAssociatedTypeName \"Bar\"))"},
      {"Wx3Foo", "null"},
      {"wxPs8Hashable5Index",
       "Type(DependentMemberType(Type(" PARAM_A "), DependentAssociatedTypeName \"Index\"(Type("
       "Protocol(Module \"Swift\", Identifier \"Hashable\")))))"},
      {"Q_", "Type(ArchetypeReference \"A\"(Index 0, Index 0))"},
      {"Q0_", "Type(ArchetypeReference \"B\"(Index 0, Index 1))"},
      {"Qd__", "Type(ArchetypeReference \"A1\"(Index 1, Index 0))"},
      {"Qd_0_", "Type(ArchetypeReference \"B1\"(Index 1, Index 1))"},
      // The deepest depth that can be stored; one deeper would wrap to depth 0.
      {"Qd18446744073709551613__",
       "Type(ArchetypeReference \"A18446744073709551615\"(Index 18446744073709551615, Index 0))"},
      {"Qd18446744073709551614__", "null"},
      {"QPs8Hashable",
       "Type(SelfTypeReference(Type(Protocol(Module \"Swift\", Identifier \"Hashable\"))))"},
      {"Qs5Index", "Type(AssociatedTypeReference(Module \"Swift\", Identifier \"Index\"))"},
      {"QQ_5Index",
       "Type(AssociatedTypeReference(ArchetypeReference \"A\"(Index 0, Index 0), Identifier \"Index\"))"},
      {"Qq_s", "Type(ContextArchetype(Number 0, DeclarationContext(Module \"Swift\")))"},
      {"Q", "null"},
      {"QS_", "null"},
      {"uRxs8HashablerSi",
       "Type(ConstrainedGenericType(GenericSignature(GenericParamCount 1, ConformanceRequirement(Type("
       PARAM_A "), Type(Protocol(Module \"Swift\", Identifier \"Hashable\")))), " INT "))"},
      {"u_", "null"},
  };
  expectFragments(cases, &NameParser::parseType);
}

// One parser reads six fragments in turn: "QPs8Hashable", "QS_", "Qs5Index", "Q_", "Qd__" and
// "Qq_s". Each call continues where the last stopped, and the list size is checked after each
// step.
TEST(TypeParserTest, ArchetypeSubstitutionsEnterTheList) {
  std::string text = "QPs8HashableQS_Qs5IndexQ_Qd__Qq_s";
  NameParser parser(text.data(), text.size());
  ASSERT_NE(parser.parseType(), nullptr);  // Hashable (entry 0), its Self (entry 1)
  // A direct parse yields "SelfTypeReference(Type(Protocol…))", while "QS_" reuses entry 0, which
  // is the bare Protocol node.
  EXPECT_EQ(parser.substitutions.size(), 2u);
  // A Protocol from the list is used unwrapped.
  EXPECT_EQ(dump(parser.parseType()),
            "Type(SelfTypeReference(Protocol(Module \"Swift\", Identifier \"Hashable\")))");
  // The Self reference read through "QS_" is itself added, as entry 2.
  EXPECT_EQ(parser.substitutions.size(), 3u);
  ASSERT_NE(parser.parseType(), nullptr);
  // The associated type reference "Qs5Index" adds entry 3.
  EXPECT_EQ(parser.substitutions.size(), 4u);
  ASSERT_NE(parser.parseType(), nullptr);
  ASSERT_NE(parser.parseType(), nullptr);
  ASSERT_NE(parser.parseType(), nullptr);
  // "Q_", "Qd__" and "Qq_s" all parse without adding any entry.
  EXPECT_EQ(parser.substitutions.size(), 4u);
}

// "XF" reads a callee convention letter, then optional "C" attributes and an optional generic
// signature ("G", or "g" for pseudo-generic). Parameters follow up to "_", then results up to "_".
// One letter can mean different things by place: "i" is @in as a parameter and @out as a result.
// "z" marks an error result and fails in the parameter list. Input cut off before either "_"
// fails.
TEST(TypeParserTest, LoweredFunctionTypes) {
  const Fragment cases[] = {
      {"XFo_dSi_dSi_",
       "Type(ImplFunctionType(ImplConvention \"@callee_owned\", ImplParameter(ImplConvention "
       "\"@unowned\", " INT "), ImplResult(ImplConvention \"@unowned\", " INT ")))"},
      {"XFt___", "Type(ImplFunctionType(ImplConvention \"@convention(thin)\"))"},
      {"XFtCq_", "null"},
      {"XFdCb___",
       "Type(ImplFunctionType(ImplConvention \"@callee_unowned\", ImplFunctionAttribute "
       "\"@convention(block)\"))"},
      {"XFgCw___",
       "Type(ImplFunctionType(ImplConvention \"@callee_guaranteed\", ImplFunctionAttribute "
       "\"@convention(witness_method)\"))"},
      {"XFo_iSi_iSi_",
       "Type(ImplFunctionType(ImplConvention \"@callee_owned\", ImplParameter(ImplConvention "
       "\"@in\", " INT "), ImplResult(ImplConvention \"@out\", " INT ")))"},
      {"XFo__zoSi_",
       "Type(ImplFunctionType(ImplConvention \"@callee_owned\", ImplErrorResult(ImplConvention "
       "\"@owned\", " INT ")))"},
      {"XFo__DSi_",
       "Type(ImplFunctionType(ImplConvention \"@callee_owned\", ImplResult(ImplConvention "
       "\"@unowned_inner_pointer\", " INT ")))"},
      {"XFoGr_ix_ix_",
       "Type(ImplFunctionType(ImplConvention \"@callee_owned\", GenericSignature(GenericParamCount 1), "
       "ImplParameter(ImplConvention \"@in\", Type(" PARAM_A ")), ImplResult(ImplConvention \"@out\", "
       "Type(" PARAM_A "))))"},
      {"XFogr___",
       "Type(ImplFunctionType(ImplConvention \"@callee_owned\", PseudoGenericSignature(GenericParamCount 1)))"},
      // Every convention letter in each of the three places; a letter that has no text in a
      // place fails the type there.
      {"XFo_gSieSilSi__",
       "Type(ImplFunctionType(ImplConvention \"@callee_owned\", ImplParameter(ImplConvention "
       "\"@guaranteed\", " INT "), ImplParameter(ImplConvention \"@deallocating\", " INT "), "
       "ImplParameter(ImplConvention \"@inout\", " INT ")))"},
      {"XFo__aSi_", "Type(ImplFunctionType(ImplConvention \"@callee_owned\", ImplResult(ImplConvention "
       "\"@autoreleased\", " INT ")))"},
      {"XFoCc___", "Type(ImplFunctionType(ImplConvention \"@callee_owned\", ImplFunctionAttribute "
       "\"@convention(c)\"))"},
      {"XFoCm___", "Type(ImplFunctionType(ImplConvention \"@callee_owned\", ImplFunctionAttribute "
       "\"@convention(method)\"))"},
      {"XFoCO___", "Type(ImplFunctionType(ImplConvention \"@callee_owned\", ImplFunctionAttribute "
       "\"@convention(objc_method)\"))"},
      {"XFa___", "null"},
      {"XFi___", "null"},
      {"XFl___", "null"},
      {"XFD___", "null"},
      {"XFo__gSi_", "null"},
      {"XFo__lSi_", "null"},
      {"XFo_zdSi__", "null"},
      {"XFe___", "null"},
      {"XFo_DSi__", "null"},
      {"XFo_aSi__", "null"},
      {"XFo__eSi_", "null"},
      {"XFo", "null"},
      {"XFo_dSi", "null"},
  };
  // Each failing case above differs from a passing one by a single letter or a cut end.
  expectFragments(cases, &NameParser::parseType);
}

// After "C3Foo3Bar" the module is entry 0 and the class entry 1. "S_" then returns entry 0 wrapped
// in a Type, and "S0_" returns entry 1.
TEST(TypeParserTest, NominalTypesEnterTheSubstitutionListInnerFirst) {
  std::string text = "C3Foo3BarS_S0_";
  NameParser parser(text.data(), text.size());
  ASSERT_NE(parser.parseType(), nullptr);
  ASSERT_EQ(parser.substitutions.size(), 2u);
  EXPECT_EQ(dump(parser.substitutions[0]), "Module \"Foo\"");
  EXPECT_EQ(dump(parser.substitutions[1]), "Class(Module \"Foo\", Identifier \"Bar\")");
  EXPECT_EQ(dump(parser.parseType()), "Type(Module \"Foo\")");
  // A pointer comparison: the back-reference returns the stored node itself, not a rebuilt copy.
  EXPECT_EQ(parser.parseType()->getChild(0), parser.substitutions[1]);
}
