// Numbers, indexes, identifiers (plain, Punycode, operator), module names and substitutions.
#include "NameParser.h"

#include <crash_demangle/Punycode.h>

namespace ZUDDemangle {

namespace {

using K = Node::Kind;

// Operator character of each letter "a"-"z"; a blank marks a letter without one.
constexpr char kOperatorChars[] = "& @/= >    <*!|+?%-~   ^ .";
// Bit n set rejects the letter 'a' + n as an operator letter.
constexpr uint32_t kInvalidOperatorLetters = 0x17007A2;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Reads one or more decimal digits; with no leading digit it fails having consumed nothing.
bool NameParser::parseNatural(uint64_t& value) {
  if (mangled.isEmpty() || !isDigit(mangled.peekChar())) return false;
  uint64_t result = 0;
  while (!mangled.isEmpty() && isDigit(mangled.peekChar())) {
    uint64_t digit = static_cast<uint64_t>(mangled.takeChar() - '0');
    // A number that does not fit would wrap to a small one and read as a plausible length,
    // width or back-reference; no real name holds one, so the name does not parse.
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool NameParser::parseNaturalWithUnderscore(uint64_t& value) {
  // The digits stay consumed even when the underscore is missing.
  return parseNatural(value) && mangled.consumeChar('_');
}

// "_" is 0 and "n_" is n + 1, so "0_" is 1 and "41_" is 42. The largest n is refused so the
// increment cannot wrap.
bool NameParser::parseIndex(uint64_t& value) {
  if (mangled.consumeChar('_')) {
    value = 0;
    return true;
  }
  uint64_t n;
  if (!parseNaturalWithUnderscore(n) || n == UINT64_MAX) return false;
  value = n + 1;
  return true;
}

NodePointer NameParser::parseIndexAsNumber() {
  uint64_t value;
  if (!parseIndex(value)) return nullptr;
  return makeNode(K::Number, value);
}

// Layout: an optional 'X' for Punycode, then an optional 'o' with 'P', 'i' or 'p' choosing the
// operator kind, then a decimal length and that many bytes. An operator fails when the caller
// already fixed a kind, and 'X' is only recognised before 'o'.
NodePointer NameParser::parseIdentifier(std::optional<Node::Kind> kind) {
  if (mangled.isEmpty()) return nullptr;
  bool isPunycoded = mangled.consumeChar('X');
  bool isOperator = false;
  if (mangled.consumeChar('o')) {
    if (kind) return nullptr;
    if (mangled.isEmpty()) return nullptr;
    switch (mangled.takeChar()) {
      case 'P': kind = K::PostfixOperator; break;
      case 'i': kind = K::InfixOperator; break;
      case 'p': kind = K::PrefixOperator; break;
      default: return nullptr;
    }
    isOperator = true;
  }
  if (!kind) kind = K::Identifier;

  uint64_t length;
  if (!parseNatural(length)) return nullptr;
  // A zero length, or one longer than the remaining input, fails; "3ab" is rejected.
  if (mangled.size() < length || length == 0) return nullptr;
  // The plain name is a view into the mangled buffer, handed to makeNode without an intermediate
  // string.
  std::string_view name(mangled.data(), static_cast<size_t>(length));
  mangled.skip(static_cast<size_t>(length));
  if (!isPunycoded && !isOperator) {
    // A name cut inside a multi-byte sequence (or plain invalid bytes) would corrupt the output.
    if (!isValidUTF8(name)) return nullptr;
    return makeNode(*kind, name);
  }

  std::string text(name);
  if (isPunycoded) {
    std::string decoded;
    if (!decodePunycodeUTF8(text.data(), text.size(), decoded)) return nullptr;
    text = std::move(decoded);
  }
  // Decoding can succeed yet produce nothing, which is no usable name.
  if (text.empty()) return nullptr;

  if (isOperator) {
    for (char& c : text) {
      unsigned char byte = static_cast<unsigned char>(c);
      // Bytes at or above 0x80 (non-ASCII from decoding) pass unchanged. Each ASCII byte must be a
      // lowercase letter that has an operator character, and is replaced by that character.
      if (byte >= 0x80) continue;
      if (byte < 'a' || byte > 'z') return nullptr;
      unsigned letter = byte - 'a';
      if (kInvalidOperatorLetters & (1u << letter)) return nullptr;
      c = kOperatorChars[letter];
    }
  }
  // Validity is checked again because decoding and letter mapping both change the bytes.
  if (!isValidUTF8(text)) return nullptr;
  return makeNode(*kind, std::string_view(text));
}

NodePointer NameParser::parseSubstitution() {
  if (mangled.isEmpty()) return nullptr;
  // A known letter names a standard type or the C or Objective-C module and consumes one
  // character. Anything else is an index into the substitutions collected so far, and an
  // out-of-range index fails; "0_" selects the second entry.
  switch (mangled.peekChar()) {
#define STANDARD(letter, kindName, text)            \
  case letter:                                      \
    mangled.skip(1);                                \
    return makeStandardType(K::kindName, text);
    STANDARD('a', Structure, "Array")
    STANDARD('b', Structure, "Bool")
    STANDARD('c', Structure, "UnicodeScalar")
    STANDARD('d', Structure, "Double")
    STANDARD('f', Structure, "Float")
    STANDARD('i', Structure, "Int")
    STANDARD('u', Structure, "UInt")
    STANDARD('S', Structure, "String")
    STANDARD('P', Structure, "UnsafePointer")
    STANDARD('p', Structure, "UnsafeMutablePointer")
    STANDARD('V', Structure, "UnsafeRawPointer")
    STANDARD('v', Structure, "UnsafeMutableRawPointer")
    STANDARD('R', Structure, "UnsafeBufferPointer")
    STANDARD('r', Structure, "UnsafeMutableBufferPointer")
    STANDARD('q', Enum, "Optional")
    STANDARD('Q', Enum, "ImplicitlyUnwrappedOptional")
#undef STANDARD
    case 'o':
      mangled.skip(1);
      return makeNode(K::Module, std::string_view("__ObjC"));
    case 'C':
      mangled.skip(1);
      return makeNode(K::Module, std::string_view("__C"));
    default:
      break;
  }
  uint64_t index;
  if (!parseIndex(index) || index >= substitutions.size()) return nullptr;
  // The stored node itself is returned, so several places in the tree can share one node.
  return substitutions[static_cast<size_t>(index)];
}

NodePointer NameParser::parseModule() {
  if (mangled.consumeChar('S')) {
    NodePointer module = parseSubstitution();
    // A substitution that is not a module fails here rather than being used as one.
    if (!module || module->getKind() != K::Module) return nullptr;
    return module;
  }
  if (mangled.consumeChar('s')) return makeNode(K::Module, std::string_view("Swift"));
  NodePointer module = parseIdentifier(K::Module);
  if (!module) return nullptr;
  // Only a freshly spelled module name becomes a substitution; the 'S' and 's' forms add nothing,
  // which keeps later indexes aligned.
  substitutions.push_back(module);
  return module;
}

}  // namespace ZUDDemangle
