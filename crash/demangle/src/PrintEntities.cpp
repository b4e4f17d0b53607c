// Printing of entities, contexts, names and symbol-level kinds.
#include <crash_demangle/Demangle.h>

#include "NameParser.h"
#include "NodePrinter.h"

namespace ZUDDemangle {

namespace {

using K = Node::Kind;

// Value witness names, looked up by a ValueWitness node's index. That case checks the index
// against this array's size before reading, so an index of 21 or more ends in fatalError instead
// of reading past the end.
constexpr const char* kValueWitnessNames[] = {
    "allocateBuffer", "assignWithCopy", "assignWithTake", "deallocateBuffer", "destroy",
    "destroyBuffer", "initializeBufferWithCopyOfBuffer", "initializeBufferWithCopy",
    "initializeWithCopy", "initializeBufferWithTake", "initializeWithTake", "projectBuffer",
    "initializeBufferWithTakeOfBuffer", "destroyArray", "initializeArrayWithCopy",
    "initializeArrayWithTakeFrontToBack", "initializeArrayWithTakeBackToFront",
    "storeExtraInhabitant", "getExtraInhabitantIndex", "getEnumTag", "destructiveProjectEnumData"};

// Flag bits of a FunctionSigSpecializationParamKind value. If any of them is set, the value is
// printed as a combination of these options, not as one of the plain kinds 0 to 7 handled by
// position.
constexpr uint64_t kDead = 64, kOwnedToGuaranteed = 128, kSROA = 256;

// Entity kinds whose function-typed type is printed straight after the name, without the " : "
// separator. This happens even when showEntityTypes is off, which only adds a space before the
// type.
bool isFunctionFormKind(K kind) {
  switch (kind) {
    case K::AllocatingInit: case K::Init: case K::DeallocatingDeinit: case K::Deinit:
    case K::Closure: case K::Function: case K::IvarDestroyer: case K::ImplicitClosure:
    case K::Subscript:
      return true;
    default:
      return false;
  }
}

// Type kinds that count as function types for that choice. A BlockType or AutoclosureType is not
// in the list, so an entity of such a type takes the " : " form.
bool isFunctionTypeKind(K kind) {
  return kind == K::CFunctionPointerType || kind == K::FunctionType ||
         kind == K::ThinFunctionType || kind == K::UncurriedFunctionType;
}

// Steps from a Type through constrained generic types to the type that decides the form.
const Node* underlyingType(const Node* type) {
  // Child 0 of the Type wrapper is the real type. A Type with no children gives null, which makes
  // printNamedEntity fall back to the " : " form.
  const Node* t = type->getNumChildren() > 0 ? type->getChild(0) : nullptr;
  // Each ConstrainedGenericType step moves to the first child of its second child. A node lacking
  // those children ends the walk and is returned as it is.
  while (t && t->getKind() == K::ConstrainedGenericType && t->getNumChildren() >= 2 &&
         t->getChild(1)->getNumChildren() > 0)
    t = t->getChild(1)->getChild(0);
  return t;
}

}  // namespace

// Children are laid out as the context at 0, the name at 1 when hasName is set, then the type at 1
// or 2. extraName follows the name, for example ".getter". When a typed entity is printed as a
// context, it is wrapped in parentheses so its type stays apart from the text after it.
void NodePrinter::printNamedEntity(const Node* node, bool asContext, bool suppressType,
                                   bool hasName, bool hasType, std::string_view extraName) {
  // Child 0 is the context. It is printed before the name only when qualifyNames is set.
  if (options_.qualifyNames) printContextPrefix(node->getChild(0));
  // suppressType overrides hasType, so callers can drop the type without knowing the entity's
  // layout.
  if (hasType && suppressType) hasType = false;
  bool owesParen = false;
  if (hasType && asContext) {
    append("(");
    owesParen = true;
  }
  if (hasName) print(node->getChild(1));
  append(extraName);
  if (hasType) {
    // The type is the child after the name: index 2 with a name, or index 1 for init-like entities
    // that have no name child.
    const Node* type = node->getChild(hasName ? 2 : 1);
    const Node* underlying = underlyingType(type);
    // Example: a Function whose type is a FunctionType prints its name and then the type directly.
    // A Variable with the same type is not a function-form kind, so it prints the name, " : " and
    // the type, and only when showEntityTypes is set.
    bool functionForm = isFunctionFormKind(node->getKind()) && underlying &&
                        isFunctionTypeKind(underlying->getKind());
    if (functionForm) {
      if (options_.showEntityTypes) append(" ");
      print(type);
    } else if (options_.showEntityTypes) {
      append(" : ");
      print(type);
    }
  }
  // Closes the parenthesis opened for a typed context even when the type branch printed nothing.
  if (owesParen) append(")");
}

// Returns false for any kind not handled here, leaving the node unprinted. true means this switch
// produced the node's whole output.
bool NodePrinter::printEntityOrSymbol(const Node* node, bool asContext, bool suppressType) {
  // Captures asContext and suppressType, so each named-entity case states only whether it has a
  // name and a type, plus its suffix.
  auto named = [&](bool hasName, bool hasType, std::string_view extra) {
    printNamedEntity(node, asContext, suppressType, hasName, hasType, extra);
  };
  // Used by symbol kinds whose one subject is child 0: a fixed description, then that child.
  auto prefixed = [&](std::string_view text) {
    append(text);
    print(node->getChild(0));
  };
  switch (node->getKind()) {
    case K::AllocatingInit:
      // Only a Class context spells this "__allocating_init". Any other context prints "init", the
      // same as K::Init.
      named(false, true, node->getChild(0)->getKind() == K::Class ? "__allocating_init" : "init");
      return true;
    case K::Init: named(false, true, "init"); return true;
    case K::DeallocatingDeinit:
      printContextIfQualified(node);
      // Same rule as AllocatingInit: only a Class context in child 0 gets the deallocating
      // spelling.
      append(node->getChild(0)->getKind() == K::Class ? "__deallocating_deinit" : "deinit");
      return true;
    case K::Deinit: printContextIfQualified(node); append("deinit"); return true;
    case K::Class: case K::Enum: case K::Protocol: case K::Structure: case K::TypeAlias:
      // Nominal types and aliases have a name child but no type child.
      named(true, false, "");
      return true;
    case K::Function: case K::Subscript: case K::Variable: named(true, true, ""); return true;
    case K::Getter: case K::GlobalGetter: named(true, true, ".getter"); return true;
    case K::Setter: named(true, true, ".setter"); return true;
    case K::DidSetObserver: named(true, true, ".didset"); return true;
    case K::WillSetObserver: named(true, true, ".willset"); return true;
    case K::MaterializeForSet: named(true, true, ".materializeForSet"); return true;
    case K::OwningAddressor: named(true, true, ".owningAddressor"); return true;
    case K::OwningMutableAddressor: named(true, true, ".owningMutableAddressor"); return true;
    case K::NativeOwningAddressor: named(true, true, ".nativeOwningAddressor"); return true;
    case K::NativeOwningMutableAddressor: named(true, true, ".nativeOwningMutableAddressor"); return true;
    case K::NativePinningAddressor: named(true, true, ".nativePinningAddressor"); return true;
    case K::NativePinningMutableAddressor: named(true, true, ".nativePinningMutableAddressor"); return true;
    case K::UnsafeAddressor: named(true, true, ".unsafeAddressor"); return true;
    case K::UnsafeMutableAddressor: named(true, true, ".unsafeMutableAddressor"); return true;
    case K::IvarInitializer: printContextIfQualified(node); append("__ivar_initializer"); return true;
    case K::IvarDestroyer: printContextIfQualified(node); append("__ivar_destroyer"); return true;
    case K::VariableInitializer:
      printContextIfQualified(node);
      append("(variable initialization expression)");
      return true;
    case K::DefaultArgument:
      printContextIfQualified(node);
      append("(default argument ");
      // Default-argument indices are printed as stored, starting at 0, unlike closures, which are
      // numbered from one.
      appendNumber(node->getChild(1)->getIndex());
      append(")");
      return true;
    case K::Closure:
    case K::ImplicitClosure:
      printContextIfQualified(node);
      append(node->getKind() == K::ImplicitClosure ? "(implicit closure #" : "(closure #");
      // Closures are numbered from one, so index 0 prints as "(closure #1)".
      appendNumberPlusOne(node->getChild(1)->getIndex());
      append(")");
      return true;
    case K::Extension:
      // Child 0, the extension's module, is shown only when both qualifyNames and
      // showExtensionModules are set. Child 1 is always printed with the caller's asContext.
      if (options_.qualifyNames && options_.showExtensionModules) {
        append("(extension in ");
        print(node->getChild(0), true, false);
        append("):");
      }
      print(node->getChild(1), asContext, false);
      // A third child, when present, is printed after child 1 as a context.
      if (node->getNumChildren() == 3) print(node->getChild(2), true, false);
      return true;
    case K::DeclarationContext: print(node->getChild(0), asContext, false); return true;
    case K::Module:
      if (options_.showModuleNames) append(node->getText());
      return true;
    case K::Identifier: case K::DependentAssociatedTypeName: append(node->getText()); return true;
    case K::LocalDeclarationName:
      append("(");
      print(node->getChild(1));
      append(" #");
      // The name comes from child 1 and the number from child 0 plus one, so index 0 gives "(name
      // #1)".
      appendNumberPlusOne(node->getChild(0)->getIndex());
      append(")");
      return true;
    case K::PrivateDeclarationName:
      // The text of child 0 is shown as "(name in X)" only with showPrivateDiscriminators.
      // Otherwise just the name in child 1 is printed.
      if (options_.showPrivateDiscriminators) {
        append("(");
        print(node->getChild(1));
        append(" in ");
        append(node->getChild(0)->getText());
        append(")");
      } else {
        print(node->getChild(1));
      }
      return true;
    case K::InfixOperator: append(node->getText()); append(" infix"); return true;
    case K::PrefixOperator: append(node->getText()); append(" prefix"); return true;
    case K::PostfixOperator: append(node->getText()); append(" postfix"); return true;
    // These numbers are printed as stored, with no adjustment by one.
    case K::Index: case K::Number: case K::SpecializationPass: appendNumber(node->getIndex()); return true;
    case K::StaticMarker:
      append("static ");
      // The marker prefixes the entity in child 0 and passes asContext and suppressType through
      // unchanged.
      print(node->getChild(0), asContext, suppressType);
      return true;

    // A global symbol is its children printed back to back. Markers such as "@objc " carry their
    // own trailing space, so they read correctly before the next child.
    case K::GlobalSymbol: printChildren(node); return true;
    case K::ObjCMarker: append("@objc "); return true;
    case K::NonObjCMarker: append("@nonobjc "); return true;
    case K::DynamicMarker: append("dynamic "); return true;
    case K::SuperMarker: append("super "); return true;
    case K::OverrideMarker: append("override "); return true;
    case K::TypeSymbol: print(node->getChild(0)); return true;
    case K::TypeMetadata: prefixed("type metadata for "); return true;
    case K::TypeMetadataAccessor: prefixed("type metadata accessor for "); return true;
    case K::TypeMetadataLazyCacheVariable: prefixed("lazy cache variable for type metadata for "); return true;
    case K::FullTypeMetadata: prefixed("full type metadata for "); return true;
    case K::GenericTypeMetadataPattern: prefixed("generic type metadata pattern for "); return true;
    case K::Metaclass: prefixed("metaclass for "); return true;
    case K::NominalTypeDescriptor: prefixed("nominal type descriptor for "); return true;
    case K::ProtocolDescriptor: prefixed("protocol descriptor for "); return true;
    case K::ValueWitnessTable: prefixed("value witness table for "); return true;
    case K::WitnessTableOffset: prefixed("witness table offset for "); return true;
    case K::ProtocolWitnessTable: prefixed("protocol witness table for "); return true;
    case K::ProtocolWitnessTableAccessor: prefixed("protocol witness table accessor for "); return true;
    case K::GenericProtocolWitnessTable: prefixed("generic protocol witness table for "); return true;
    case K::GenericProtocolWitnessTableInstantiationFunction:
      prefixed("instantiation function for generic protocol witness table for ");
      return true;
    case K::FieldOffset:
      // Child 0 prints first and supplies its own trailing space; if it is a Directness node, this
      // gives "direct field offset for ...".
      print(node->getChild(0));
      append("field offset for ");
      // The field's type is suppressed unless showFieldOffsetTypes is set.
      print(node->getChild(1), false, !options_.showFieldOffsetTypes);
      return true;
    case K::Directness:
      // Only 0 and 1 are valid here; any other index ends in fatalError.
      switch (node->getIndex()) {
        case 0: append("direct "); break;
        case 1: append("indirect "); break;
        default: fatalError("bad directness");
      }
      return true;
    case K::LazyProtocolWitnessTableAccessor:
    case K::LazyProtocolWitnessTableCacheVariable:
      append(node->getKind() == K::LazyProtocolWitnessTableAccessor
                 ? "lazy protocol witness table accessor for type "
                 : "lazy protocol witness table cache variable for type ");
      print(node->getChild(0));
      append(" and conformance ");
      print(node->getChild(1));
      return true;
    case K::ProtocolWitness:
      // Prints child 1 before child 0: the conformance is stored first but read last.
      append("protocol witness for ");
      print(node->getChild(1));
      append(" in conformance ");
      print(node->getChild(0));
      return true;
    case K::AssociatedTypeMetadataAccessor:
      append("associated type metadata accessor for ");
      print(node->getChild(1));
      append(" in ");
      print(node->getChild(0));
      return true;
    case K::AssociatedTypeWitnessTableAccessor:
      append("associated type witness table accessor for ");
      print(node->getChild(1));
      append(" : ");
      print(node->getChild(2));
      append(" in ");
      print(node->getChild(0));
      return true;
    case K::ProtocolConformance:
      print(node->getChild(0));
      // Only child 0 is printed unless showConformanceParts adds children 1 and 2 as " : X in Y".
      if (options_.showConformanceParts) {
        append(" : ");
        print(node->getChild(1));
        append(" in ");
        print(node->getChild(2));
      }
      return true;
    case K::ValueWitness: {
      uint64_t index = node->getIndex();
      // Checks the index before the table lookup, so any index at or past the array's size stops
      // in fatalError.
      if (index >= std::size(kValueWitnessNames)) fatalError("bad value witness kind");
      append(kValueWitnessNames[index]);
      append(options_.shortValueWitnesses ? " for " : " value witness for ");
      print(node->getChild(0));
      return true;
    }
    case K::PartialApplyForwarder:
    case K::PartialApplyObjCForwarder:
      // shortPartialApply drops the forwarder kind. The " for " clause follows only when the node
      // has a child.
      if (options_.shortPartialApply)
        append("partial apply");
      else
        append(node->getKind() == K::PartialApplyForwarder ? "partial apply forwarder"
                                                           : "partial apply ObjC forwarder");
      if (node->getNumChildren() > 0) {
        append(" for ");
        print(node->getChild(0));
      }
      return true;
    case K::ReabstractionThunk:
    case K::ReabstractionThunkHelper: {
      // shortThunks prints only "thunk" and skips every child.
      if (options_.shortThunks) {
        append("thunk");
        return true;
      }
      append("reabstraction thunk ");
      if (node->getKind() == K::ReabstractionThunkHelper) append("helper ");
      size_t n = node->getNumChildren();
      // An optional leading GenericSignature shifts the positions, but the last two children are
      // always the from and to types. With three children, they are children 1 and 2.
      bool generics = n > 0 && node->getChild(0)->getKind() == K::GenericSignature;
      // The count must be exactly 2 without a signature or 3 with one; any other count ends in
      // fatalError.
      if (n != 2 + unsigned(generics))
        fatalError("print: pointer->getNumChildren() == 2 + unsigned(generics != nullptr)");
      if (generics) {
        print(node->getChild(0));
        append(" ");
      }
      append("from ");
      print(node->getChild(n - 2));
      append(" to ");
      print(node->getChild(n - 1));
      return true;
    }
    case K::GenericSpecialization:
    case K::FunctionSigSpecialization:
    case K::GenericNotReAbstractedSpecialization:
      printSpecialization(node);
      return true;
    case K::GenericSpecializationParam:
      print(node->getChild(0));
      // Child 0 is printed first, and the rest are joined as " with A and B and C".
      for (size_t i = 1; i < node->getNumChildren(); ++i) {
        append(i == 1 ? " with " : " and ");
        print(node->getChild(i));
      }
      return true;
    case K::FunctionSigSpecializationParam: {
      append("Arg[");
      appendNumber(node->getIndex());
      append("] = ");
      // Each parameter kind uses one or more children, and the helper returns the index after what
      // it printed. The loop therefore walks group by group until the children run out or the
      // budget is exhausted.
      size_t index = printFunctionSigSpecializationParam(node, 0);
      while (index < node->getNumChildren() && !budget_.exhausted) {
        append(" and ");
        index = printFunctionSigSpecializationParam(node, index);
      }
      return true;
    }
    case K::FunctionSigSpecializationParamKind:
      printFunctionSigSpecializationParamKind(node->getIndex());
      return true;
    case K::FunctionSigSpecializationParamPayload: printPayloadAsSymbol(node->getText()); return true;
    case K::FragileSpecializationMarker: append("preserving fragile attribute"); return true;
    case K::UnmangledSuffix:
      if (options_.showUnmangledSuffix) printUnmangledSuffix(node->getText());
      return true;
    default:
      return false;
  }
}

void NodePrinter::printSpecialization(const Node* node) {
  // With specialization parameters hidden, only "specialized " is printed and every child is
  // skipped.
  if (!options_.showSpecializationParams) {
    append("specialized ");
    return;
  }
  switch (node->getKind()) {
    case K::GenericSpecialization: append("generic specialization <"); break;
    case K::FunctionSigSpecialization: append("function signature specialization <"); break;
    // The default branch spells GenericNotReAbstractedSpecialization, the third kind that
    // printEntityOrSymbol sends here.
    default: append("generic not re-abstracted specialization <"); break;
  }
  bool first = true;
  for (const Node* child : *node) {
    K kind = child->getKind();
    // Pass markers are never printed. Other childless children are skipped too, except the fragile
    // marker, which has no children but still prints text.
    if (kind == K::SpecializationPass) continue;
    if (kind != K::FragileSpecializationMarker && child->getNumChildren() == 0) continue;
    if (!first) append(", ");
    first = false;
    print(child);
  }
  // The text ends in "> of ", leaving the specialized entity to be printed after it.
  append("> of ");
}

void NodePrinter::printFunctionSigSpecializationParamKind(uint64_t value) {
  // Flags take precedence: any set flag bit prints only the flag names, joined with " and ". For
  // example, 64 | 256 prints "Dead and Exploded", and the plain names are not consulted.
  if (value & (kDead | kOwnedToGuaranteed | kSROA)) {
    bool printed = false;
    auto flag = [&](uint64_t bit, std::string_view text) {
      if (!(value & bit)) return;
      if (printed) append(" and ");
      append(text);
      printed = true;
    };
    flag(kDead, "Dead");
    flag(kOwnedToGuaranteed, "Owned To Guaranteed");
    flag(kSROA, "Exploded");
    return;
  }
  static constexpr const char* kNames[] = {
      "Constant Propagated Function", "Constant Propagated Global", "Constant Propagated Integer",
      "Constant Propagated Float",    "Constant Propagated String", "Closure Propagated",
      "Value Promoted from Box",      "Stack Promoted from Box"};
  // A value of 8 or more with no flag bit prints nothing.
  if (value < std::size(kNames)) append(kNames[value]);
}

// Returns the index of the first child not yet used. Flag values and kinds 6 and 7 use one child,
// kinds 0 to 3 use two, kind 4 uses three, and kind 5 uses a variable number.
size_t NodePrinter::printFunctionSigSpecializationParam(const Node* node, size_t index) {
  const Node* kindNode = node->getChild(index);
  uint64_t value = kindNode->getIndex();
  if (value & (kDead | kOwnedToGuaranteed | kSROA)) {
    print(kindNode);
    return index + 1;
  }
  // Kinds 0 to 3 print "[kind : payload]", with the payload taken from the next child.
  switch (value) {
    case 0:
    case 1:
    case 2:
    case 3:
      append("[");
      print(kindNode);
      append(" : ");
      print(node->getChild(index + 1));
      append("]");
      return index + 2;
    // Kind 4 uses the next two children and quotes the second, giving "[kind : A'B']".
    case 4:
      append("[");
      print(kindNode);
      append(" : ");
      print(node->getChild(index + 1));
      append("'");
      print(node->getChild(index + 2));
      append("'");
      append("]");
      return index + 3;
    case 5: {
      append("[");
      print(kindNode);
      append(" : ");
      print(node->getChild(index + 1));
      append(", Argument Types : [");
      // Argument types are taken while the children are Type nodes. The first child of another
      // kind ends the list and is returned as the start of the next group.
      size_t i = index + 2;
      // Every argument type is separated from the next, and both brackets are closed.
      for (; i < node->getNumChildren() && node->getChild(i)->getKind() == K::Type; ++i) {
        if (i != index + 2) append(", ");
        print(node->getChild(i));
      }
      append("]]");
      return i;
    }
    // Kinds 6 and 7 have no payload child.
    case 6:
    case 7:
      print(kindNode);
      return index + 1;
    // Any other value stops in fatalError.
    default:
      fatalError(
          "((V & unsigned(FunctionSigSpecializationParamKind::OwnedToGuaranteed)) || (V & "
          "unsigned(FunctionSigSpecializationParamKind::SROA)) || (V & "
          "unsigned(FunctionSigSpecializationParamKind::Dead))) && \"Invalid OptionSet\"");
  }
}

void NodePrinter::printPayloadAsSymbol(std::string_view text) {
  // The payload is demangled with everything shown, straight into this output; its nesting
  // counts against this printing. A payload that prints as nothing is shown as it is.
  if (ParsedSymbol tree = demangleSymbolAsNode(text.data(), text.size())) {
    // Records the output length, so an empty nested result can be detected by comparing sizes
    // afterwards.
    size_t start = output_.size();
    NodePrinter nested(PrinterOptions::full(), budget_, output_);
    nested.print(tree.root());
    // When the budget has run out, the raw text is not appended either. It is appended only if
    // demangling fails or the nested printer added nothing.
    if (budget_.exhausted || output_.size() != start) return;
  }
  append(text);
}

void NodePrinter::printUnmangledSuffix(std::string_view text) {
  // The suffix is quoted and escaped byte by byte, so control and non-ASCII bytes stay visible on
  // a single line.
  std::string escaped = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case 0: escaped += "\\0"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      default:
        // Printable ASCII from 32 to 126 is copied as is. Any other byte becomes "\x" and two
        // uppercase hex digits, for example 7 becomes "\x07" and 0xE9 becomes "\xE9".
        if (c >= 32 && c <= 126) {
          escaped.push_back(static_cast<char>(c));
        } else {
          static constexpr char kHex[] = "0123456789ABCDEF";
          escaped += "\\x";
          escaped.push_back(kHex[c >> 4]);
          escaped.push_back(kHex[c & 15]);
        }
    }
  }
  escaped += "\"";
  append(" with unmangled suffix ");
  append(escaped);
}

}  // namespace ZUDDemangle
