#include <platform_kernel/TaskMemory.h>

#include <platform_kernel/ProcFile.h>

namespace kernel {

namespace {

// A "<n> kB" line in bytes; false when absent or negative.
bool kibLine(const char* text, const char* key, uint64_t* bytes) {
    int64_t kib = 0;
    if (!procField(text, key, &kib) || kib < 0) return false;
    const uint64_t v = static_cast<uint64_t>(kib);
    *bytes = v > UINT64_MAX / 1024 ? UINT64_MAX : v * 1024u;
    return true;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

bool readTaskMemory(TaskMemory* out) {
    if (!out) return false;
    // The status text is about 1.5 KiB; long group lists and CPU masks stay well within this.
    char text[4096];
    if (readProcFile("/proc/self/status", text, sizeof text) <= 0) return false;
    uint64_t anon = 0, shmem = 0, swap = 0, resident = 0;
    if (!kibLine(text, "RssAnon", &anon) || !kibLine(text, "RssShmem", &shmem) || !kibLine(text, "VmSwap", &swap) ||
        !kibLine(text, "VmRSS", &resident))
        return false;
    out->footprintBytes = saturatingAdd(saturatingAdd(anon, shmem), swap);
    out->residentBytes = resident;
    return true;
}

}  // namespace kernel
