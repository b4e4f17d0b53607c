#pragma once
// What the image table keeps of one loaded image besides its public description: the mapped
// file and, once built, the address index of its symbols. Made at normal time and never
// freed. The index is built once, on one thread, and published whole with one atomic store:
// a crash-time reader sees all of it or none, and without it reads the file's tables in place.

#include <platform_kernel/ImageTable.h>

#include "ElfFile.h"

#include <atomic>
#include <optional>
#include <vector>

namespace kernel {

struct SymbolIndex {
    std::vector<ImageSymbol> byAddress;  // ascending; equal addresses keep .dynsym, .symtab order
};

struct ImageRecord {
    uintptr_t bias = 0;
    ElfFile file;
    std::atomic<const SymbolIndex*> index{nullptr};

    // Sorts the symbols into the index and publishes it. Normal time; at most once.
    void buildIndex();
    [[nodiscard]] bool indexed() const { return index.load(std::memory_order_acquire) != nullptr; }

    // Async-signal-safe: the index when published, else the mapped tables read in place.
    [[nodiscard]] std::optional<ImageSymbol> nearest(uintptr_t address) const;
    [[nodiscard]] std::optional<ImageSymbol> dynamicNamed(const char* name) const;
};

}  // namespace kernel
