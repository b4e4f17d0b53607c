// Printing of type kinds: wrappers, function types, tuples, metatypes, dependent types.
#include "NodePrinter.h"

namespace ZUDDemangle {

namespace {

using K = Node::Kind;

// The node must be a Type wrapper, otherwise fatalError. An empty wrapper counts as
// non-existential.
bool isExistentialType(const Node* type) {
  if (type->getKind() != K::Type) fatalError("isExistentialType: node->getKind() == Node::Kind::Type");
  if (type->getNumChildren() == 0) return false;
  K kind = type->getChild(0)->getKind();
  return kind == K::ProtocolList || kind == K::ExistentialMetatype;
}

}  // namespace

// asContext is passed on only through the Type wrapper, and every kind not listed ends in
// fatalError.
void NodePrinter::printType(const Node* node, bool asContext) {
  switch (node->getKind()) {
    case K::Type: print(node->getChild(0), asContext, false); return;
    case K::TypeList: printChildren(node); return;
    case K::BuiltinTypeName: case K::GenericParamType: case K::ArchetypeReference:
    case K::MetatypeRepresentation: case K::ImplConvention: case K::ImplFunctionAttribute:
      append(node->getText());
      return;
    case K::Archetype:
      append(node->getText());
      if (node->getNumChildren() > 0) {
        append(" : ");
        print(node->getChild(0));
      }
      return;
    // Associated types print nothing.
    case K::AssociatedType: return;
    case K::AssociatedTypeReference:
      print(node->getChild(0));
      append(".");
      append(node->getChild(1)->getText());
      return;
    case K::SelfTypeReference:
      print(node->getChild(0));
      append(".Self");
      return;
    case K::DependentMemberType:
      print(node->getChild(0));
      append(".");
      print(node->getChild(1));
      return;
    case K::ConstrainedGenericType:
      print(node->getChild(0));
      append(" ");
      print(node->getChild(1));
      return;
    case K::DynamicSelfType: append("Self"); return;
    case K::ErrorType: append("<ERROR TYPE>"); return;
    case K::ContextArchetype:
      // shortContextArchetypes hides the index and owner. Without that option and with fewer than
      // two children, nothing is printed.
      if (options_.shortContextArchetypes) {
        append("(archetype)");
      } else if (node->getNumChildren() >= 2) {
        append("(archetype ");
        appendNumber(node->getChild(0)->getIndex());
        append(" of ");
        print(node->getChild(1));
        append(")");
      }
      return;
    case K::ProtocolList: {
      const Node* list = node->getChild(0);
      // An empty member list prints "Any"; otherwise the members are joined with " & ".
      if (list->getNumChildren() == 0)
        append("Any");
      else
        printChildren(list, " & ");
      return;
    }
    case K::InOutType: append("inout "); print(node->getChild(0)); return;
    case K::BoxType: append("@box "); print(node->getChild(0)); return;
    case K::WeakReference: append("weak "); print(node->getChild(0)); return;
    case K::UnownedReference: append("unowned "); print(node->getChild(0)); return;
    case K::UnownedUnsafeReference: append("unowned(unsafe) "); print(node->getChild(0)); return;
    case K::Metatype:
    case K::ExistentialMetatype: {
      size_t typeIndex = 0;
      // With two children, child 0 is printed first with a trailing space and the type is child 1.
      // With one child, child 0 is the type.
      if (node->getNumChildren() == 2) {
        print(node->getChild(0));
        append(" ");
        typeIndex = 1;
      }
      const Node* type = node->getChild(typeIndex);
      bool parens = needsParenthesesBeforeSuffix(type);
      if (parens) append("(");
      print(type);
      if (parens) append(")");
      // Only a Metatype of an existential prints ".Protocol"; an ExistentialMetatype always prints
      // ".Type".
      if (node->getKind() == K::Metatype && isExistentialType(type))
        append(".Protocol");
      else
        append(".Type");
      return;
    }
    case K::Tuple:
    case K::VariadicTuple:
      append("(");
      printChildren(node, ", ");
      if (node->getKind() == K::VariadicTuple) append("...");
      append(")");
      return;
    case K::TupleElement:
      // A named element prints its TupleElementName, which supplies " : ", and then the type.
      if (node->getNumChildren() == 2) {
        print(node->getChild(0));
        print(node->getChild(1));
      } else if (node->getNumChildren() == 1) {
        print(node->getChild(0));
      }
      return;
    case K::TupleElementName: append(node->getText()); append(" : "); return;
    case K::FunctionType: case K::UncurriedFunctionType: printFunctionType(node); return;
    case K::AutoclosureType: append("@autoclosure "); printFunctionType(node); return;
    case K::CFunctionPointerType: append("@convention(c) "); printFunctionType(node); return;
    case K::BlockType: append("@convention(block) "); printFunctionType(node); return;
    case K::ThinFunctionType: append("@convention(thin) "); printFunctionType(node); return;
    case K::ArgumentTuple: {
      bool isTuple = false;
      // When the one child wraps a Tuple or VariadicTuple, its own parentheses are used, avoiding
      // doubled ones. Anything else is wrapped in new parentheses.
      if (node->getNumChildren() == 1 && node->getChild(0)->getNumChildren() > 0) {
        K kind = node->getChild(0)->getChild(0)->getKind();
        isTuple = kind == K::Tuple || kind == K::VariadicTuple;
      }
      if (isTuple) {
        print(node->getChild(0));
      } else {
        append("(");
        printChildren(node);
        append(")");
      }
      return;
    }
    case K::ReturnType:
      append(" -> ");
      // A childless return type that has text prints that text after the arrow.
      if (node->getNumChildren() == 0 && node->hasText())
        append(node->getText());
      else
        printChildren(node);
      return;
    case K::ThrowsAnnotation: append(" throws "); return;
    case K::ImplFunctionType: printImplFunctionType(node); return;
    case K::ImplParameter: case K::ImplResult: printChildren(node, " "); return;
    case K::ImplErrorResult: append("@error "); printChildren(node, " "); return;
    case K::BoundGenericClass: case K::BoundGenericEnum: case K::BoundGenericStructure:
      printBoundGeneric(node);
      return;
    case K::GenericSignature: case K::PseudoGenericSignature: printGenericSignature(node); return;
    case K::GenericParamCount:
      // Counts are handled inside printGenericSignature; reaching this case directly is fatal.
      fatalError("should be printed as a child of a DependentGenericSignature");
    case K::ConformanceRequirement:
      print(node->getChild(0));
      append(": ");
      print(node->getChild(1));
      return;
    case K::SameTypeRequirement:
      print(node->getChild(0));
      append(" == ");
      print(node->getChild(1));
      return;
    default:
      fatalError("bad node kind!");
  }
}

void NodePrinter::printFunctionType(const Node* node) {
  // Two children print in order. Three children need a leading ThrowsAnnotation, which is skipped
  // and replaced by " throws" between the argument and return children. Any other count is fatal.
  switch (node->getNumChildren()) {
    case 2:
      print(node->getChild(0));
      print(node->getChild(1));
      return;
    case 3:
      if (node->getChild(0)->getKind() != K::ThrowsAnnotation)
        fatalError("printFunctionType: node->getChild(0)->getKind() == Node::Kind::ThrowsAnnotation");
      print(node->getChild(1));
      append(" throws");
      print(node->getChild(2));
      return;
    default:
      fatalError("printFunctionType: node->getNumChildren() == 2 || node->getNumChildren() == 3");
  }
}

}  // namespace ZUDDemangle
