/*
 * Reads /proc/meminfo and converts its kibibyte fields into byte counts in a MemInfo. The result
 * is copied to the caller only when both MemTotal and MemFree are present.
 */
#include <platform_kernel/MemInfo.h>

#include <platform_kernel/ProcFile.h>

namespace kernel {

namespace {

// Sets found to false for a missing key or a negative value, and returns 0 in both cases;
// otherwise it returns the value in kibibytes times 1024.
uint64_t kib(const char* text, const char* key, bool* found = nullptr) {
    int64_t v = 0;
    bool ok = procField(text, key, &v) && v >= 0;
    if (found) *found = ok;
    if (!ok) return 0;
    // A figure past what 64 bits of bytes hold saturates instead of wrapping to a small one.
    return static_cast<uint64_t>(v) > UINT64_MAX / 1024 ? UINT64_MAX : static_cast<uint64_t>(v) * 1024u;
}

}  // namespace

bool readMemInfo(MemInfo* out) {
    if (!out) return false;
    char text[8192];
    if (readProcFile("/proc/meminfo", text, sizeof text) <= 0) return false;
    bool haveTotal = false, haveFree = false, haveAvailable = false;
    MemInfo m;
    m.totalBytes = kib(text, "MemTotal", &haveTotal);
    m.freeBytes = kib(text, "MemFree", &haveFree);
    m.availableBytes = kib(text, "MemAvailable", &haveAvailable);
    // Total and free are required, and without them the read fails and leaves out untouched.
    if (!haveTotal || !haveFree) return false;
    m.availableReported = haveAvailable;
    // Without a MemAvailable line, availability falls back to free memory, and availableReported
    // stays false so a caller can tell the two apart.
    if (!haveAvailable) m.availableBytes = m.freeBytes;
    // The remaining fields are optional and read as 0 when absent.
    m.buffersBytes = kib(text, "Buffers");
    m.cachedBytes = kib(text, "Cached");
    m.activeBytes = kib(text, "Active");
    m.inactiveBytes = kib(text, "Inactive");
    m.unevictableBytes = kib(text, "Unevictable");
    m.mlockedBytes = kib(text, "Mlocked");
    m.swapTotalBytes = kib(text, "SwapTotal");
    m.swapFreeBytes = kib(text, "SwapFree");
    *out = m;
    return true;
}

}  // namespace kernel
