// Printer core: dispatch, budget, the shared helpers and the tree-to-text entry.
#include "NodePrinter.h"

#include <algorithm>
#include <charconv>

namespace ZUDDemangle {

std::string printTree(const Node* root, const PrinterOptions& options, PrintBudget& budget,
                      size_t mangledLength) {
  // Printed text is rarely more than a few times the mangled name; one buffer of that size
  // takes the whole text without regrowing.
  constexpr size_t kTypicalLength = 128;
  // Example: a 20-character mangled name reserves 32 + 4 * 20 = 112 bytes, an unknown length (0)
  // reserves 128, and any reservation is capped at the output limit that append enforces.
  size_t expected = mangledLength == 0 ? kTypicalLength : 32 + 4 * mangledLength;
  std::string output;
  output.reserve(std::min(expected, Limits::kMaxOutputLength));
  NodePrinter printer(options, budget, output);
  printer.print(root, false, false);
  // Once the budget runs out, the partial text already appended is dropped and the caller gets an
  // empty string.
  if (printer.failed()) return {};
  return output;
}

// Each call spends one step and one depth level. Depth is given back on return but steps are not,
// so steps cap the total nodes printed across the whole shared budget. Once exhausted, every later
// print and append does nothing.
void NodePrinter::print(const Node* node, bool asContext, bool suppressType) {
  if (budget_.exhausted) return;
  if (budget_.steps == 0 || budget_.depth >= Limits::kMaxPrintDepth) {
    budget_.exhausted = true;
    return;
  }
  --budget_.steps;
  ++budget_.depth;
  // The kind is checked before dispatch so that no out-of-range kind reaches the rule switches.
  if (static_cast<unsigned>(node->getKind()) >= Node::kNumKinds) fatalError("bad node kind!");
  // Entity and symbol rules are tried first; only a kind they reject falls through to the type
  // rules.
  if (!printEntityOrSymbol(node, asContext, suppressType)) printType(node, asContext);
  --budget_.depth;
}

void NodePrinter::appendNumber(uint64_t value) {
  char buffer[24];
  // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars always fits.
  char* end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  append(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

void NodePrinter::appendNumberPlusOne(uint64_t value) {
  // 2^64 is written as literal text because value + 1 would wrap to 0.
  if (value == UINT64_MAX)
    append("18446744073709551616");
  else
    appendNumber(value + 1);
}

void NodePrinter::printChildList(const Node* node, size_t first, size_t last,
                                 std::string_view separator) {
  // Separators go only between children, and the loop stops early once the budget is exhausted.
  for (size_t i = first; i < last && !budget_.exhausted; ++i) {
    if (i != first) append(separator);
    print(node->getChild(i));
  }
}

void NodePrinter::printContextPrefix(const Node* context) {
  bool isModule = context->getKind() == K::Module;
  // A debugger expression module is skipped entirely, dot included, unless debugger modules are
  // shown.
  if (!options_.showDebuggerModules && isModule &&
      std::string_view(context->getText()).substr(0, 12) == "__lldb_expr_")
    return;
  print(context, true, false);
  // The dot is left out only for a module while module names are hidden.
  if (!(isModule && !options_.showModuleNames)) append(".");
}

void NodePrinter::printContextIfQualified(const Node* node) {
  // Child 0 is taken as the context; with qualification off nothing is printed.
  if (options_.qualifyNames) printContextPrefix(node->getChild(0));
}

}  // namespace ZUDDemangle
