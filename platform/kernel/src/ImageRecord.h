#pragma once
// What the image table keeps of one loaded image besides its public description: its file,
// mapped on first need, and, once built, the address index of its symbols. Made at normal time
// and never freed. The file is mapped once, by whichever thread needs it first (the indexing
// thread, or a lookup); the index is built once, on one thread, and published whole with one
// atomic store: a crash-time reader sees all of it or none, and without it reads the file's
// tables in place.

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
    const char* path = nullptr;       // the file (lives as long as the record)
    const uint8_t* memory = nullptr;  // the image's own mapping: the tables of one without a file
    std::size_t memorySize = 0;
    std::atomic<const SymbolIndex*> index{nullptr};

    ImageRecord() = default;
    ImageRecord(const ImageRecord&) = delete;
    ImageRecord& operator=(const ImageRecord&) = delete;
    // The table's records are never destroyed; a record made on its own (a test's) frees its index.
    ~ImageRecord() { delete index.load(std::memory_order_acquire); }

    // The file with its tables found, mapped by this call when nobody has. When another thread
    // maps it and does not finish within `patienceMs` milliseconds (stopped by a crash, or
    // starved at the indexing thread's low priority), a second copy of the file is mapped and
    // kept the same way, by this call or the first one to get there; null only when that one is
    // not finished within a second `patienceMs` either. Async-signal-safe.
    [[nodiscard]] const ElfFile* mappedFile(int patienceMs = kLookupPatienceMs) const;

    // Sorts the symbols into the index and publishes it. Normal time; at most once.
    void buildIndex();
    [[nodiscard]] bool indexed() const { return index.load(std::memory_order_acquire) != nullptr; }

    // Async-signal-safe: the index when published, else the mapped tables read in place.
    [[nodiscard]] std::optional<ImageSymbol> nearest(uintptr_t address) const;
    [[nodiscard]] std::optional<ImageSymbol> dynamicNamed(const char* name) const;

    // Mapping a file and finding its tables takes well under a millisecond on a running thread;
    // one that has not finished in 50 ms was stopped (by a crash) or starved: a lookup then maps
    // its own copy rather than make a crash report wait, or go on without the image's symbols.
    static constexpr int kLookupPatienceMs = 50;

    // Leaves the file as a mapping thread stopped half-way would (tests only).
    void holdMappingForTesting() const { fileState_.store(kMapping, std::memory_order_release); }

private:
    enum : int { kUnmapped, kMapping, kMapped };
    // Claims `state` and maps `file` into it, or waits up to `patienceMs` for whoever claimed it.
    const ElfFile* mapOnce(std::atomic<int>& state, ElfFile& file, int patienceMs) const;

    mutable ElfFile file_;
    mutable std::atomic<int> fileState_{kUnmapped};
    // The second copy, mapped only when the first one's mapping does not finish in time. Both
    // stay mapped for the record's life: the names a lookup answers with point into them.
    mutable ElfFile spare_;
    mutable std::atomic<int> spareState_{kUnmapped};
};

}  // namespace kernel
