#include "ImageRecord.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sched.h>
#include <time.h>

namespace kernel {

namespace {

// The symbols a lookup answers with: defined functions, objects and untyped labels with a name
// and an address.
const char* listedName(const ElfFile::SymbolTable& table, const ElfW(Sym)& s) {
    const int type = ELF64_ST_TYPE(s.st_info);
    if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE && type != STT_GNU_IFUNC) return nullptr;
    if (s.st_shndx == SHN_UNDEF || s.st_value == 0 || s.st_name == 0 || s.st_name >= table.stringSize) return nullptr;
    const char* name = table.strings + s.st_name;
    return *name ? name : nullptr;
}

// Calls f(address, name) for every listed symbol, .dynsym first, each table in its order.
template <class F>
void forEachListed(const ElfFile& file, uintptr_t bias, F&& f) {
    for (const ElfFile::SymbolTable* table : {&file.dynamicSymbols(), &file.staticSymbols()})
        for (std::size_t i = 0; i < table->count; ++i)
            if (const char* name = listedName(*table, table->symbols[i])) f(bias + table->symbols[i].st_value, name);
}

}  // namespace

const ElfFile* ImageRecord::mapOnce(std::atomic<int>& state, ElfFile& file, int patienceMs) const {
    int seen = state.load(std::memory_order_acquire);
    if (seen == kUnmapped && state.compare_exchange_strong(seen, kMapping, std::memory_order_acq_rel)) {
        // An image without a file (the vDSO) has its tables in its own mapping.
        if ((!path || !file.open(path)) && memorySize) (void)file.useMemory(memory, memorySize);
        state.store(kMapped, std::memory_order_release);
        return &file;
    }
    // Counted in time, not turns: under load a few thousand yields pass before the mapping
    // thread runs again. clock_gettime is async-signal-safe.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (state.load(std::memory_order_acquire) != kMapped) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long waitedMs = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waitedMs >= patienceMs) return nullptr;
        sched_yield();
    }
    return &file;
}

const ElfFile* ImageRecord::mappedFile(int patienceMs) const {
    // Once the spare copy is made, lookups take it at once instead of each waiting out the
    // patience again for a first mapping that is still unfinished (a crash report looks up
    // every frame).
    if (fileState_.load(std::memory_order_acquire) != kMapped && spareState_.load(std::memory_order_acquire) == kMapped)
        return &spare_;
    if (const ElfFile* file = mapOnce(fileState_, file_, patienceMs)) return file;
    return mapOnce(spareState_, spare_, patienceMs);
}

void ImageRecord::buildIndex() {
    if (indexed()) return;
    const ElfFile* file = mappedFile(INT_MAX);
    auto* built = new SymbolIndex;
    forEachListed(*file, bias, [&](uintptr_t address, const char* name) { built->byAddress.push_back({address, name}); });
    std::stable_sort(built->byAddress.begin(), built->byAddress.end(),
                     [](const ImageSymbol& a, const ImageSymbol& b) { return a.address < b.address; });
    built->byAddress.shrink_to_fit();
    index.store(built, std::memory_order_release);
}

std::optional<ImageSymbol> ImageRecord::nearest(uintptr_t address) const {
    if (const SymbolIndex* built = index.load(std::memory_order_acquire)) {
        // The first symbol above the address; the one before it is the last at or below.
        const auto above = std::upper_bound(built->byAddress.begin(), built->byAddress.end(), address,
                                            [](uintptr_t a, const ImageSymbol& s) { return a < s.address; });
        if (above == built->byAddress.begin()) return std::nullopt;
        return *(above - 1);
    }
    // Not indexed yet: one pass, keeping the later of equal addresses as the index would.
    const ElfFile* file = mappedFile();
    if (!file) return std::nullopt;
    std::optional<ImageSymbol> best;
    forEachListed(*file, bias, [&](uintptr_t at, const char* name) {
        if (at <= address && (!best || at >= best->address)) best = ImageSymbol{at, name};
    });
    return best;
}

std::optional<ImageSymbol> ImageRecord::dynamicNamed(const char* name) const {
    const ElfFile* file = mappedFile();
    if (!file) return std::nullopt;
    const ElfFile::SymbolTable& table = file->dynamicSymbols();
    for (std::size_t i = 0; i < table.count; ++i) {
        const char* listed = listedName(table, table.symbols[i]);
        if (listed && std::strcmp(listed, name) == 0) return ImageSymbol{bias + table.symbols[i].st_value, listed};
    }
    return std::nullopt;
}

}  // namespace kernel
