#pragma once
// One memory sample: the device's available and used memory, the app's footprint (bytes, 0
// when a figure cannot be read), the current scene and the application state, all read when
// the sample is made. Made on the main thread; a plain value afterwards.

#include <cstdint>
#include <string>

#include <platform_runtime/Value.h>

class ZUDMemItemModel {
public:
    ZUDMemItemModel();

    uint64_t availableMemory = 0;
    uint64_t usedMemory = 0;
    uint64_t appUsedMemory = 0;
    std::string scene;
    std::string appState;

    // The "memperf" sample: "amem", "wl_umem", "wl_app_umem", "w_url", "k_st".
    Value modelToDictionary() const;
};
