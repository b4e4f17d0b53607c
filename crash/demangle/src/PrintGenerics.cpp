// Printing of lowered function types, bound generic types with their sugar, and generic
// signatures.
#include "NameParser.h"
#include "NodePrinter.h"

namespace ZUDDemangle {

namespace {

using K = Node::Kind;

// Shorthand forms a bound generic type can print as: "T?", "T!", "[T]" and "[K : V]".
enum class SugarKind { None, Optional, ImplicitlyUnwrapped, Array, Dictionary };

bool isNamedIdentifier(const Node* node, std::string_view name) {
  return node->getKind() == K::Identifier && node->getText() == name;
}

bool isStandardModule(const Node* node) {
  return node->getKind() == K::Module && node->getText() == "Swift";
}

// Looks through a Type wrapper with one child. It then expects child 0 to hold an unbound type
// whose children are the module and the name, and child 1 to hold the arguments. Sugar applies
// only to the module "Swift" with the right name and argument count.
SugarKind findSugar(const Node* node) {
  if (node->getKind() == K::Type && node->getNumChildren() == 1) return findSugar(node->getChild(0));
  if (node->getNumChildren() != 2) return SugarKind::None;
  if (node->getKind() != K::BoundGenericEnum && node->getKind() != K::BoundGenericStructure)
    return SugarKind::None;
  const Node* wrapper = node->getChild(0);
  if (wrapper->getNumChildren() == 0) return SugarKind::None;
  const Node* unbound = wrapper->getChild(0);
  if (unbound->getNumChildren() < 2) return SugarKind::None;
  size_t arguments = node->getChild(1)->getNumChildren();
  bool inSwift = isStandardModule(unbound->getChild(0));
  const Node* name = unbound->getChild(1);
  // Optional and ImplicitlyUnwrappedOptional are matched only on enums, and Array and Dictionary
  // only on structures.
  if (node->getKind() == K::BoundGenericEnum) {
    if (isNamedIdentifier(name, "Optional") && arguments == 1 && inSwift) return SugarKind::Optional;
    if (isNamedIdentifier(name, "ImplicitlyUnwrappedOptional") && arguments == 1 && inSwift)
      return SugarKind::ImplicitlyUnwrapped;
    return SugarKind::None;
  }
  if (isNamedIdentifier(name, "Array") && arguments == 1 && inSwift) return SugarKind::Array;
  // Dictionary needs exactly two arguments, printed as key and value.
  if (isNamedIdentifier(name, "Dictionary") && arguments == 2 && inSwift) return SugarKind::Dictionary;
  return SugarKind::None;
}

// Kinds that print as one unit, so "?", "!" or ".Type" can follow them without parentheses.
bool isSimpleType(K kind) {
  switch (kind) {
    case K::Archetype: case K::ArchetypeReference: case K::AssociatedType:
    case K::AssociatedTypeReference: case K::BoundGenericClass: case K::BoundGenericEnum:
    case K::BoundGenericStructure: case K::BuiltinTypeName: case K::Class:
    case K::GenericParamType: case K::ConstrainedGenericType: case K::DependentMemberType:
    case K::DynamicSelfType: case K::Enum: case K::ErrorType: case K::ExistentialMetatype:
    case K::Metatype: case K::MetatypeRepresentation: case K::Module: case K::Tuple:
    case K::Protocol: case K::ContextArchetype: case K::ReturnType: case K::BoxType:
    case K::SelfTypeReference: case K::Structure: case K::TupleElementName: case K::Type:
    case K::TypeAlias: case K::TypeList: case K::VariadicTuple:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The parser wraps every type in a Type node, so the decision is made on the type inside it:
// a function type left bare would read as a function returning an optional (or a metatype),
// and a composition of several protocols as a composition with an optional last member.
bool NodePrinter::needsParenthesesBeforeSuffix(const Node* type) {
  while (type->getKind() == K::Type && type->getNumChildren() == 1) type = type->getChild(0);
  // "Any" and a single protocol print as one name.
  if (type->getKind() == K::ProtocolList && type->getNumChildren() == 1 &&
      type->getChild(0)->getNumChildren() <= 1)
    return false;
  return !isSimpleType(type->getKind());
}

void NodePrinter::printImplFunctionType(const Node* node) {
  // States move only forward: attributes, then "(" and parameters, then ") -> (" and results.
  // transitionTo emits each boundary it crosses, so a type with no parameters still prints "() ->
  // (".
  enum State { Attrs, Parameters, Results } state = Attrs;
  auto transitionTo = [&](State newState) {
    // A child out of order, such as a parameter after a result, stops in fatalError.
    if (newState < state) fatalError("operator(): newState >= curState");
    while (state != newState) {
      switch (state) {
        case Attrs: append("("); state = Parameters; break;
        case Parameters: append(") -> ("); state = Results; break;
        case Results: fatalError("no state after Results");
      }
    }
  };
  for (const Node* child : *node) {
    if (budget_.exhausted) return;
    K kind = child->getKind();
    if (kind == K::ImplResult || kind == K::ImplErrorResult) {
      if (state == Results) append(", ");
      else transitionTo(Results);
      print(child);
    } else if (kind == K::ImplParameter) {
      if (state == Parameters) append(", ");
      else transitionTo(Parameters);
      print(child);
    } else {
      // Attributes are accepted only before the first parameter or result. Each one is followed by
      // a space.
      if (state != Attrs) fatalError("printImplFunctionType: curState == Attrs");
      print(child);
      append(" ");
    }
  }
  // Closes the open states at the end, so a node with no children prints "() -> ()".
  transitionTo(Results);
  append(")");
}

void NodePrinter::printBoundGeneric(const Node* node) {
  size_t n = node->getNumChildren();
  if (n < 2) return;
  // Sugar is tried only when there are exactly two children, sugarTypes is set and the kind is not
  // a class. Every other case prints as Name<Args>.
  if (n > 2 || !options_.sugarTypes || node->getKind() == K::BoundGenericClass) {
    printGenericApplication(node);
    return;
  }
  const Node* arguments = node->getChild(1);
  switch (findSugar(node)) {
    case SugarKind::None:
      printGenericApplication(node);
      return;
    case SugarKind::Optional:
    case SugarKind::ImplicitlyUnwrapped: {
      const Node* wrapped = arguments->getChild(0);
      bool parens = needsParenthesesBeforeSuffix(wrapped);
      if (parens) append("(");
      print(wrapped);
      if (parens) append(")");
      // findSugar is evaluated again here only to choose between "?" and "!".
      append(findSugar(node) == SugarKind::Optional ? "?" : "!");
      return;
    }
    case SugarKind::Array:
      append("[");
      print(arguments->getChild(0));
      append("]");
      return;
    case SugarKind::Dictionary:
      append("[");
      print(arguments->getChild(0));
      append(" : ");
      print(arguments->getChild(1));
      append("]");
      return;
  }
}

void NodePrinter::printGenericApplication(const Node* node) {
  if (node->getNumChildren() < 2) return;
  print(node->getChild(0));
  append("<");
  // Child 0 is the generic type, and the arguments in child 1 are joined with ", ".
  printChildren(node->getChild(1), ", ");
  append(">");
}

void NodePrinter::printGenericSignature(const Node* node) {
  append("<");
  size_t n = node->getNumChildren();
  size_t depth = 0;
  // Each leading GenericParamCount child opens one group of names for its depth, and groups are
  // separated by "><". For example, counts 2 and 1 give a group of two names and then a group of
  // one.
  for (; depth < n && node->getChild(depth)->getKind() == K::GenericParamCount; ++depth) {
    if (depth != 0) append("><");
    uint64_t count = node->getChild(depth)->getIndex();
    // The output bound ends this loop long before a huge count would.
    for (uint64_t index = 0; index < count && !budget_.exhausted; ++index) {
      if (index != 0) append(", ");
      append(genericParamName(index, depth));
    }
  }
  // The remaining children are requirements. When showWhereClauses is off, they collapse to "
  // where ...".
  if (depth < n) {
    if (options_.showWhereClauses) {
      append(" where ");
      printChildList(node, depth, n, ", ");
    } else {
      append(" where ...");
    }
  }
  append(">");
}

}  // namespace ZUDDemangle
