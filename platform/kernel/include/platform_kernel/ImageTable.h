#pragma once
// The loaded ELF images of this process, kept in a table that crash-time code reads
// without locks, allocation or the dynamic linker.
//
// The table is built from dl_iterate_phdr at normal time: when first prepared, and after
// every dlopen / dlclose (this library exports both and forwards them). It is double
// buffered: a rebuild fills the inactive copy and then publishes it with one atomic
// store, so a reader never sees a half-built table. The per-image data (symbol index,
// mapped file) of an image that is unloaded is kept, never freed: a crash-time reader
// may still hold it.
//
// A build reads only what the loader has in memory. Each image's file is mapped when its
// symbols are first needed, and its symbols are sorted into an address index afterwards, on
// a low-priority thread of this table's own that ends once it has caught up; until an
// image's index is published, symbol lookups map the file themselves if nobody has and read
// its tables in place (slower, but with the same answers and still async-signal-safe).

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kernel {

constexpr int kMaxImages = 512;
constexpr int kMaxImageSegments = 16;

struct ImageSegment {
    uintptr_t start = 0;  // load bias + p_vaddr
    uintptr_t end = 0;    // start + p_memsz
    uint32_t flags = 0;   // PF_R | PF_W | PF_X
};

struct ImageSymbol {
    uintptr_t address;  // load bias + st_value
    const char* name;   // whole ELF name (points into the mapped file or the image)
};

// The table's own record of an image: its mapped file and symbol index.
struct ImageRecord;

struct Image {
    const char* path = nullptr;  // the main program's from /proc/self/exe
    uintptr_t bias = 0;          // dlpi_addr
    uintptr_t header = 0;        // address of the lowest PT_LOAD (the ELF header)
    uintptr_t vmAddress = 0;     // lowest p_vaddr
    uint64_t size = 0;           // span of the PT_LOADs
    int segmentCount = 0;
    ImageSegment segments[kMaxImageSegments];
    uint8_t buildId[32] = {};
    int buildIdSize = 0;         // 0: none
    uintptr_t ehFrameHeader = 0; // PT_GNU_EH_FRAME, 0 when none
    // Symbols, read through nearestSymbol and dynamicSymbolNamed; null in an image the table
    // did not make.
    const ImageRecord* record = nullptr;
};

struct ImageList {
    int count = 0;
    const Image* images[kMaxImages] = {};
};

// Builds the table (first call) or rebuilds it. Normal time only; thread-safe.
void refreshImageTable();

// The current table: linker order, main program first. Builds it on first use at
// normal time; crash-time callers must have called refreshImageTable before.
// Async-signal-safe once built.
[[nodiscard]] const ImageList& currentImages();

// Counts the table's builds: a change means images may have come or gone since, so
// anything cached by code address is stale. Async-signal-safe.
[[nodiscard]] uint64_t imageTableGeneration();

// The image whose PT_LOAD ranges hold the address, or nullptr. Async-signal-safe.
[[nodiscard]] const Image* imageContaining(uintptr_t address);

// True when the address lies in one of the image's PT_LOAD ranges (n bytes from it).
[[nodiscard]] bool imageHolds(const Image& image, uintptr_t address, std::size_t n = 1);

// Of the image's defined FUNC / OBJECT / NOTYPE / IFUNC symbols with a non-zero value
// (.dynsym, then .symtab), the nearest at or below the address (ties: the later in that
// order), or none when the address lies before the first (or while another thread, maybe
// one a crash stopped, is still mapping the image's file). Async-signal-safe.
[[nodiscard]] std::optional<ImageSymbol> nearestSymbol(const Image& image, uintptr_t address);

// The dynamic symbol of that name, or none. Async-signal-safe.
[[nodiscard]] std::optional<ImageSymbol> dynamicSymbolNamed(const Image& image, const char* name);

// Waits until every image of the current table has its symbol index (tests and benchmarks
// that measure the indexed lookups). Normal time only.
void waitForSymbolIndexes();

// Runs callback(image, context) for every present image now and for every image added
// later (on the thread that loads it). Normal time only.
using ImageAddedCallback = void (*)(const Image& image, void* context);
void addImageCallback(ImageAddedCallback callback, void* context);

}  // namespace kernel
