#pragma once
// Facts of the device and of the process, read anew on every call. Memory figures come from
// /proc (platform_kernel), the disk figure from the file system of the sandbox's temporary
// folder. Any thread.

#include <cstdint>
#include <string>

struct ZUDDevice {
    // The machine identifier ("hw.machine": the host's APP_DEVICE_MACHINE, else uname's).
    static std::string hardwareModel();
    // The main bundle's first preferred localization; "" when it has none.
    static std::string systemLanguage();
    static std::string brand() { return "Apple"; }
    static std::string systemVersion();
    static std::string timeZone();
    // Physical memory in bytes.
    static uint64_t totalMemorySize();
    // The process's memory in whole MiB: its footprint from Foundation 1240.1 on, its
    // resident size before; all bits set when it cannot be read.
    static uint64_t usageMemory();
    // Free memory (MemFree) in whole MiB; the largest signed 64-bit value when unreadable.
    static int64_t availableMemory();
    // The process's footprint in bytes; 0 when it cannot be read.
    static uint64_t appUsedMemory();
    // Memory the system can give without swapping (MemAvailable, else MemFree + Cached), in
    // bytes; 0 when it cannot be read.
    static uint64_t usageComparisonFree();
    // totalMemorySize - usageComparisonFree (0 rather than below).
    static uint64_t deviceUsedMemory();
    // Bytes available to the app on the temporary folder's file system, passed through a
    // single-precision number; 0 when it cannot be read.
    static uint64_t freeDiskSpace();
    // "wifi", "wwan", "disconnected" or "unknown", from the kit's reachability manager.
    static std::string currentNetworkType();
    // The processor architecture ("x86_64").
    static std::string cpuArch();
};
