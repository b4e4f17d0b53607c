/*
 * Describes the process's loaded images for crash reports, reading the kernel image table afresh
 * on every call, so an index means a position in the list at that moment. Lookups by name, header
 * or address yield an index, a CRBinaryImage or a Dl_info. describe fills a CRBinaryImage from an
 * image, adding version numbers parsed from a ".so." file name and up to two messages from the
 * image's crash-info record, read through the crmem copy functions. Demangling and stack-cursor
 * symbolication are built on these lookups.
 */
#include <crash_core/CRDynamicLinker.h>
#include <crash_core/CRMemory.h>
#include <crash_core/CRSymbolicator.h>

#include <platform_kernel/ImageTable.h>

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

namespace {

// The crash-information record an image may define as the dynamic symbol "__crash_info".
constexpr const char* kCrashInfoSymbol = "__crash_info";
// Enough bytes to reach the last field read: the version at offset 0 and the two 8-byte message
// pointers at offsets 8 and 32.
constexpr size_t kCrashInfoMinSize = 40;
constexpr size_t kCrashMessageLimit = 1025;

const kernel::Image* imageAt(uint32_t index) {
    const kernel::ImageList& list = kernel::currentImages();
    return index < static_cast<uint32_t>(list.count) ? list.images[index] : nullptr;
}

// A message pointer is kept when its text is readable and ends within 1025 bytes.
const char* safeMessage(uint64_t pointer) {
    if (!pointer) return nullptr;
    const char* text = reinterpret_cast<const char*>(pointer);
    char copy[kCrashMessageLimit];
    size_t n = crmem_copyMaxPossible(text, copy, sizeof copy);
    // If nothing could be copied, or there is no terminator in the copied bytes, the result is
    // nullptr. Only the original address is ever returned, never the copy.
    if (n == 0 || !std::memchr(copy, 0, n)) return nullptr;
    return text;
}

void readCrashInfo(const kernel::Image& image, CRBinaryImage* out) {
    const std::optional<kernel::ImageSymbol> s = kernel::dynamicSymbolNamed(image, kCrashInfoSymbol);
    if (!s) return;
    unsigned char record[kCrashInfoMinSize];
    if (!crmem_copySafely(reinterpret_cast<const void*>(s->address), record, sizeof record)) return;
    uint32_t version;
    uint64_t message, message2;
    std::memcpy(&version, record, 4);
    std::memcpy(&message, record + 8, 8);
    std::memcpy(&message2, record + 32, 8);
    // Records of any other version are ignored, as are records whose two messages are both null.
    // The fields then keep the zeros that describe set.
    if (version != 4 && version != 5) return;
    if (!message && !message2) return;
    out->crashInfoMessage = safeMessage(message);
    out->crashInfoMessage2 = safeMessage(message2);
}

// ".so.X.Y.Z" at the end of the file name: up to three numbers, missing ones 0.
void readVersions(const char* path, CRBinaryImage* out) {
    const char* so = nullptr;
    // Keeps the last ".so." in the name, so libx.so.1.so.2 yields 2.
    for (const char* p = path; (p = std::strstr(p, ".so.")); p += 4) so = p;
    if (!so) return;
    uint64_t parts[3] = {0, 0, 0};
    const char* p = so + 4;
    // libfoo.so.1.2.3 gives 1, 2, 3 and libfoo.so.7 gives 7, 0, 0. A non-digit, a trailing dot or
    // a fourth number returns before any field is written, leaving all three as describe zeroed
    // them.
    for (int i = 0; i < 3; ++i) {
        if (*p < '0' || *p > '9') return;
        while (*p >= '0' && *p <= '9') parts[i] = parts[i] * 10 + static_cast<uint64_t>(*p++ - '0');
        if (*p == '\0') break;
        if (*p != '.' || i == 2) return;
        ++p;
    }
    out->majorVersion = parts[0];
    out->minorVersion = parts[1];
    out->revisionVersion = parts[2];
}

void describe(const kernel::Image& image, CRBinaryImage* out) {
    // Zeroing first means every field not set below, including the versions and crash-info
    // messages, reads as 0 or null.
    std::memset(out, 0, sizeof *out);
    out->address = image.header;
    out->vmAddress = image.vmAddress;
    out->size = image.size;
    // name points into the image record; it is not a copy.
    out->name = image.path;
    // A build id shorter than 16 bytes is reported as no UUID.
    out->uuid = image.buildIdSize >= 16 ? image.buildId : nullptr;
    // The CPU type is fixed and is not read from the image.
    out->cpuType = CRDL_CPU_TYPE_X86_64;
    out->cpuSubType = CRDL_CPU_SUBTYPE_X86_64_ALL;
    const char* slash = std::strrchr(image.path, '/');
    readVersions(slash ? slash + 1 : image.path, out);
    readCrashInfo(image, out);
}

}  // namespace

extern "C" {

uint32_t crdl_imageCount(void) {
    return static_cast<uint32_t>(kernel::currentImages().count);
}

uint32_t crdl_imageNamed(const char* name, bool exactMatch) {
    // UINT32_MAX means not found. When exactMatch is false, the first path in list order that
    // contains name as a substring wins.
    if (!name) return UINT32_MAX;
    const kernel::ImageList& list = kernel::currentImages();
    for (int i = 0; i < list.count; ++i) {
        const char* path = list.images[i]->path;
        if (exactMatch ? std::strcmp(path, name) == 0 : std::strstr(path, name) != nullptr)
            return static_cast<uint32_t>(i);
    }
    return UINT32_MAX;
}

const uint8_t* crdl_imageUUID(const char* name, bool exactMatch) {
    // The not-found value UINT32_MAX fails imageAt's bounds check and gives nullptr.
    const kernel::Image* image = imageAt(crdl_imageNamed(name, exactMatch));
    return image && image->buildIdSize >= 16 ? image->buildId : nullptr;
}

bool crdl_dladdr(uintptr_t address, Dl_info* info) {
    // Cleared first, so every field is null on failure. The symbol fields also stay null when the
    // image has no nearby symbol.
    std::memset(info, 0, sizeof *info);
    const kernel::Image* image = kernel::imageContaining(address);
    if (!image) return false;
    info->dli_fname = image->path;
    info->dli_fbase = reinterpret_cast<void*>(image->header);
    if (const std::optional<kernel::ImageSymbol> s = kernel::nearestSymbol(*image, address)) {
        info->dli_sname = s->name;
        info->dli_saddr = reinterpret_cast<void*>(s->address);
    }
    return true;
}

bool crdl_getBinaryImage(int index, CRBinaryImage* image) {
    // A negative index is refused before the conversion to unsigned.
    const kernel::Image* found = index >= 0 ? imageAt(static_cast<uint32_t>(index)) : nullptr;
    if (!found) return false;
    describe(*found, image);
    return true;
}

bool crdl_getBinaryImageForHeader(const void* header, const char* name, CRBinaryImage* image) {
    const kernel::ImageList& list = kernel::currentImages();
    for (int i = 0; i < list.count; ++i) {
        if (list.images[i]->header != reinterpret_cast<uintptr_t>(header)) continue;
        describe(*list.images[i], image);
        // A given name replaces the image path in this description only.
        if (name) image->name = name;
        return true;
    }
    return false;
}

char* crdm_demangleCPP(const char* mangledName) {
    if (!mangledName) return nullptr;
    int status = 0;
    // On success the text is allocated by the runtime, and the caller releases it with free. Any
    // nonzero status gives nullptr.
    char* result = abi::__cxa_demangle(mangledName, nullptr, nullptr, &status);
    if (status != 0) {
        std::free(result);
        return nullptr;
    }
    return result;
}

bool crsymbolicator_symbolicate(CRStackCursor* cursor) {
    uintptr_t address = cursor->stackEntry.address;
    // A return address points just past its call, which may already belong to the next function,
    // so one is subtracted unless the cursor holds an exact address. Address 0 is left as it is so
    // it cannot wrap.
    uintptr_t lookup = cursor->state.isExactAddress || address == 0 ? address : address - 1;
    Dl_info info;
    // On failure the four fields are cleared so that no result from an earlier frame remains.
    if (!crdl_dladdr(lookup, &info)) {
        cursor->stackEntry.imageName = nullptr;
        cursor->stackEntry.imageAddress = 0;
        cursor->stackEntry.symbolName = nullptr;
        cursor->stackEntry.symbolAddress = 0;
        return false;
    }
    cursor->stackEntry.imageName = info.dli_fname;
    cursor->stackEntry.imageAddress = reinterpret_cast<uintptr_t>(info.dli_fbase);
    cursor->stackEntry.symbolName = info.dli_sname;
    cursor->stackEntry.symbolAddress = reinterpret_cast<uintptr_t>(info.dli_saddr);
    return true;
}

}  // extern "C"
