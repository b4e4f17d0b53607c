#include <crash_core/CRThread.h>

#include <platform_dispatch/ThreadQueueLabels.h>
#include <platform_kernel/ProcStatus.h>
#include <platform_kernel/SafeMemory.h>
#include <platform_kernel/ThreadList.h>

namespace {
// The label is read through safe reads, this many bytes at a time.
constexpr size_t kLabelChunk = 512;
}  // namespace

extern "C" {

CRThread crthread_self(void) {
    return static_cast<CRThread>(kernel::currentThreadId());
}

bool crthread_getQueueName(CRThread thread, char* buffer, int bufferLength) {
    if (!buffer || bufferLength < 1) return false;
    const char* label = dispatchQueueLabelAddressOfThread(static_cast<pid_t>(thread));
    if (!label) return false;
    // Every byte up to the terminator must be printable ASCII, however long the label;
    // the buffer takes what fits. An unreadable byte before the terminator fails.
    const size_t room = static_cast<size_t>(bufferLength - 1);
    size_t taken = 0;
    char chunk[kLabelChunk];
    for (size_t offset = 0;; offset += kLabelChunk) {
        size_t n = kernel::safeReadPrefix(label + offset, chunk, sizeof chunk);
        for (size_t i = 0; i < n; ++i) {
            char c = chunk[i];
            if (c == '\0') {
                buffer[taken] = '\0';
                return true;
            }
            if (c < 0x20 || c > 0x7E) return false;
            if (taken < room) buffer[taken++] = c;
        }
        if (n < sizeof chunk) return false;
    }
}

bool crdebug_isBeingTraced(void) {
    return kernel::isBeingTraced();
}

}  // extern "C"
