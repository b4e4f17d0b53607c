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

    // The file with its tables found, mapped by this call when nobody has; null while another
    // thread maps it and it does not finish within `patienceMs` milliseconds (that thread may be
    // stopped by a crash). Async-signal-safe.
    [[nodiscard]] const ElfFile* mappedFile(int patienceMs = kLookupPatienceMs) const;

    // Sorts the symbols into the index and publishes it. Normal time; at most once.
    void buildIndex();
    [[nodiscard]] bool indexed() const { return index.load(std::memory_order_acquire) != nullptr; }

    // Async-signal-safe: the index when published, else the mapped tables read in place.
    [[nodiscard]] std::optional<ImageSymbol> nearest(uintptr_t address) const;
    [[nodiscard]] std::optional<ImageSymbol> dynamicNamed(const char* name) const;

    // Mapping a file and finding its tables takes well under a millisecond on a running thread;
    // one that has not finished in half a second was stopped (by a crash) or starved, and a
    // crash report goes on without that image's symbols rather than hang.
    static constexpr int kLookupPatienceMs = 500;

private:
    enum : int { kUnmapped, kMapping, kMapped };
    mutable ElfFile file_;
    mutable std::atomic<int> fileState_{kUnmapped};
};

}  // namespace kernel
