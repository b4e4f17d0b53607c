#pragma once
// The unwinder's lookups against a given image's tables rather than the image the pc lies
// in: what unwindStep and callerRuleAt do once they have found the image. Tests hand it
// tables of their own making. Same contracts as the entry points of StackUnwind.h.

#include <platform_kernel/ImageTable.h>
#include <platform_kernel/StackUnwind.h>

namespace kernel {

[[nodiscard]] UnwindStep unwindStepInImage(const Image& image, UnwindFrame& frame, bool isReturnAddress,
                                           StackWindow* window = nullptr);

[[nodiscard]] CallerRuleLookup callerRuleInImage(const Image& image, uint64_t pc, CallerRule& rule);

}  // namespace kernel
