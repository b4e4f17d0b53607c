// Archetypes ("Q"), dependent generic parameters and their member types ("q", "w", "W", "x").
#include "NameParser.h"

namespace ZUDDemangle {

namespace {
using K = Node::Kind;
}  // namespace

// The guard bounds recursion, since the 'Q' branch recurses directly. Every failure returns
// nullptr.
NodePointer NameParser::parseArchetype() {
  DepthGuard guard(*this);
  if (guard.exceeded()) return nullptr;
  if (mangled.consumeChar('P')) {
    NodePointer protocol = parseProtocolName();
    if (!protocol) return nullptr;
    return makeSelfTypeReference(protocol);
  }
  if (mangled.consumeChar('Q')) {
    NodePointer base = parseArchetype();
    if (!base) return nullptr;
    return parseAssociatedTypeReference(base);
  }
  // A substituted protocol becomes a Self reference; any other substituted node is the base of an
  // associated type.
  if (mangled.consumeChar('S')) {
    NodePointer base = parseSubstitution();
    if (!base) return nullptr;
    if (base->getKind() == K::Protocol) return makeSelfTypeReference(base);
    return parseAssociatedTypeReference(base);
  }
  // 's' stands for the Swift module as the base.
  if (mangled.consumeChar('s'))
    return parseAssociatedTypeReference(makeNode(K::Module, std::string_view("Swift")));
  if (mangled.consumeChar('d')) {
    uint64_t depth, index;
    // Depth is stored plus one; the largest index would wrap to depth 0.
    if (!parseIndex(depth) || depth == UINT64_MAX || !parseIndex(index)) return nullptr;
    return makeArchetypeReference(depth + 1, index);
  }
  if (mangled.consumeChar('q')) {
    NodePointer number = parseIndexAsNumber();
    if (!number) return nullptr;
    NodePointer context = parseContext();
    if (!context) return nullptr;
    // The children are ordered: number first, then the declaration context wrapping the parsed
    // context.
    NodePointer declarationContext = makeNode(K::DeclarationContext);
    declarationContext->addChild(context, arena);
    NodePointer archetype = makeNode(K::ContextArchetype);
    archetype->addChild(number, arena);
    archetype->addChild(declarationContext, arena);
    return archetype;
  }
  // With no prefix letter the index is read at depth 0: "_" gives index 0 and "3_" gives index 4.
  uint64_t index;
  if (!parseIndex(index)) return nullptr;
  return makeArchetypeReference(0, index);
}

NodePointer NameParser::parseGenericParamOrMember() {
  if (!mangled.isEmpty()) {
    char c = mangled.peekChar();
    // '_', 'd' or a digit starts a generic parameter index; anything else, or empty input, starts
    // a type whose member name follows.
    if (c == '_' || c == 'd' || (c >= '0' && c <= '9')) return parseGenericParamIndex();
  }
  NodePointer base = parseType();
  if (!base) return nullptr;
  return parseDependentMemberName(base);
}

NodePointer NameParser::parseDependentMemberOfParam() {
  NodePointer param = parseGenericParamIndex();
  if (!param) return nullptr;
  return parseDependentMemberName(wrapInType(param));
}

NodePointer NameParser::parseDependentMemberChain() {
  NodePointer current = parseGenericParamIndex();
  if (!current) return nullptr;
  // Each pass nests the chain so far as the base of one more member name; a '_' ends the chain,
  // and running out of input first fails.
  while (!mangled.consumeChar('_')) {
    if (mangled.isEmpty()) return nullptr;
    current = parseDependentMemberName(wrapInType(current));
    if (!current) return nullptr;
  }
  return current;
}

NodePointer NameParser::makeGenericParamType(uint64_t depth, uint64_t index) {
  // Depth and index are cut to their low 32 bits, and the name and both Index children all use the
  // cut values.
  uint32_t depth32 = static_cast<uint32_t>(depth);
  uint32_t index32 = static_cast<uint32_t>(index);
  NodePointer param = makeNode(K::GenericParamType, genericParamName(index32, depth32));
  param->addChild(makeNode(K::Index, uint64_t{depth32}), arena);
  param->addChild(makeNode(K::Index, uint64_t{index32}), arena);
  return param;
}

}  // namespace ZUDDemangle
