#include <platform_kernel/ImageTable.h>

#include "ImageRecord.h"
#include "SymbolIndexer.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kernel {

namespace {

// Everything one loaded image needs; made once per (path, bias) and never freed.
struct ImageData {
    Image image;
    std::string path;
    std::string filePath;  // the path made absolute: the file is opened later, maybe elsewhere
    ImageRecord record;
};

std::string absolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

struct Registry {
    std::mutex m;
    std::map<std::pair<std::string, uintptr_t>, ImageData*> known;
    ImageList lists[2];
    std::atomic<int> current{-1};
    std::atomic<uint64_t> generation{0};
    std::vector<std::pair<ImageAddedCallback, void*>> callbacks;
    std::mutex callbackMutex;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: crash-time readers outlive exit
    return *r;
}

std::string mainProgramPath() {
    // A full buffer may hold a path cut short: none then.
    char buffer[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return n > 0 && std::size_t(n) < sizeof buffer ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void readBuildId(const dl_phdr_info* info, Image& image) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE) continue;
        const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
        const uint8_t* end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
            const uint8_t* name = p + sizeof(ElfW(Nhdr));
            const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
            const uint8_t* next = desc + ((note->n_descsz + 3) & ~3u);
            if (next > end) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
                note->n_descsz <= sizeof image.buildId) {
                std::memcpy(image.buildId, desc, note->n_descsz);
                image.buildIdSize = static_cast<int>(note->n_descsz);
                return;
            }
            p = next;
        }
    }
}

ImageData* describe(const dl_phdr_info* info, const std::string& path) {
    auto* d = new ImageData;
    d->path = path;
    Image& image = d->image;
    image.path = d->path.c_str();
    image.bias = info->dlpi_addr;
    uintptr_t low = UINTPTR_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_GNU_EH_FRAME) image.ehFrameHeader = info->dlpi_addr + ph.p_vaddr;
        if (ph.p_type != PT_LOAD) continue;
        low = std::min<uintptr_t>(low, ph.p_vaddr);
        high = std::max<uintptr_t>(high, ph.p_vaddr + ph.p_memsz);
        if (image.segmentCount < kMaxImageSegments)
            image.segments[image.segmentCount++] = {info->dlpi_addr + ph.p_vaddr,
                                                    info->dlpi_addr + ph.p_vaddr + ph.p_memsz, ph.p_flags};
    }
    if (low == UINTPTR_MAX) low = high = 0;
    image.vmAddress = low;
    image.size = high - low;
    image.header = info->dlpi_addr + low;
    readBuildId(info, image);
    // Symbols from the file; an image without one (the vDSO) from its own mapping. Neither is
    // read here: the file is mapped and indexed later, off the thread that builds the table.
    d->record.bias = image.bias;
    d->filePath = absolutePath(path);
    d->record.path = d->filePath.c_str();
    d->record.memory = reinterpret_cast<const uint8_t*>(image.header);
    d->record.memorySize = image.size;
    image.record = &d->record;
    return d;
}

struct Walk {
    Registry* r;
    ImageList* list;
    std::vector<ImageData*> added;
    bool first = true;
};

int onImage(dl_phdr_info* info, size_t, void* context) {
    auto* w = static_cast<Walk*>(context);
    std::string path = info->dlpi_name ? info->dlpi_name : "";
    if (w->first && path.empty()) path = mainProgramPath();
    w->first = false;
    if (path.empty()) return 0;  // an image without a name and not the program
    if (w->list->count >= kMaxImages) return 1;
    auto key = std::make_pair(path, static_cast<uintptr_t>(info->dlpi_addr));
    ImageData*& d = w->r->known[key];
    if (!d) {
        d = describe(info, path);
        w->added.push_back(d);
    }
    w->list->images[w->list->count++] = &d->image;
    return 0;
}

}  // namespace

void refreshImageTable() {
    Registry& r = registry();
    std::vector<ImageData*> added;
    {
        std::lock_guard lock(r.m);
        int next = r.current.load() == 0 ? 1 : 0;
        ImageList& list = r.lists[next];
        list.count = 0;
        Walk w{&r, &list, {}};
        dl_iterate_phdr(onImage, &w);
        r.current.store(next, std::memory_order_release);
        r.generation.fetch_add(1, std::memory_order_release);
        added = std::move(w.added);
    }
    std::vector<ImageRecord*> records;
    for (ImageData* d : added) records.push_back(&d->record);
    SymbolIndexer::indexLater(records);
    std::lock_guard lock(r.callbackMutex);
    for (ImageData* d : added)
        for (auto& [cb, ctx] : r.callbacks) cb(d->image, ctx);
}

// After a dlopen or dlclose: a table in use is rebuilt, one nobody has asked for is left to be
// built on first use, but the count of
// builds still moves, so what was cached by code address is known stale either way.
static void imagesMayHaveChanged() {
    Registry& r = registry();
    {
        std::lock_guard lock(r.m);
        if (r.current.load() < 0) {
            r.generation.fetch_add(1, std::memory_order_release);
            return;
        }
    }
    refreshImageTable();
}

const ImageList& currentImages() {
    Registry& r = registry();
    int c = r.current.load(std::memory_order_acquire);
    if (c < 0) {
        refreshImageTable();
        c = r.current.load(std::memory_order_acquire);
    }
    return r.lists[c];
}

uint64_t imageTableGeneration() { return registry().generation.load(std::memory_order_acquire); }

bool imageHolds(const Image& image, uintptr_t address, std::size_t n) {
    for (int i = 0; i < image.segmentCount; ++i)
        if (address >= image.segments[i].start && address < image.segments[i].end &&
            n <= image.segments[i].end - address)
            return true;
    return false;
}

const Image* imageContaining(uintptr_t address) {
    const ImageList& list = currentImages();
    for (int i = 0; i < list.count; ++i) {
        const Image& image = *list.images[i];
        // The span of all its PT_LOADs first: most images are ruled out by one comparison.
        if (address - image.header >= image.size) continue;
        if (imageHolds(image, address)) return &image;
    }
    return nullptr;
}

std::optional<ImageSymbol> nearestSymbol(const Image& image, uintptr_t address) {
    return image.record ? image.record->nearest(address) : std::nullopt;
}

std::optional<ImageSymbol> dynamicSymbolNamed(const Image& image, const char* name) {
    return image.record && name ? image.record->dynamicNamed(name) : std::nullopt;
}

void waitForSymbolIndexes() {
    (void)currentImages();
    SymbolIndexer::waitUntilCaughtUp();
}

void addImageCallback(ImageAddedCallback callback, void* context) {
    if (!callback) return;
    const ImageList& list = currentImages();
    Registry& r = registry();
    std::lock_guard lock(r.callbackMutex);
    r.callbacks.emplace_back(callback, context);
    for (int i = 0; i < list.count; ++i) callback(*list.images[i], context);
}

}  // namespace kernel

// Every dlopen / dlclose of the process comes here first (this library precedes libc in
// the lookup order) and tells the image table once the loader is done.
extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using Fn = void* (*)(const char*, int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dlopen"));
    void* handle = real ? real(file, mode) : nullptr;
    if (handle) kernel::imagesMayHaveChanged();
    return handle;
}

extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
    using Fn = int (*)(void*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dlclose"));
    int result = real ? real(handle) : -1;
    kernel::imagesMayHaveChanged();
    return result;
}
