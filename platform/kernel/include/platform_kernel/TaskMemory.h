#pragma once
// The process's own memory, as the platform's task information reports it, from
// /proc/self/status. Async-signal-safe (a stack buffer); any thread.

#include <cstdint>

namespace kernel {

struct TaskMemory {
    // What the process alone holds in memory or swap: RssAnon + RssShmem + VmSwap. File
    // pages it maps (code, read-only data) are not counted: the system can drop them.
    uint64_t footprintBytes = 0;
    // Every page of the process now in memory: VmRSS.
    uint64_t residentBytes = 0;
};

// False (and *out unchanged) when the file cannot be read or lacks one of the four lines.
[[nodiscard]] bool readTaskMemory(TaskMemory* out);

}  // namespace kernel
