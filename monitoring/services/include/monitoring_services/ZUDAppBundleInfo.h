#pragma once
// Facts of the main bundle and the running process, read on every call. Any thread.

#include <string>

#include <platform_runtime/Value.h>

struct ZUDAppBundleInfo {
    static Value infoDictionary();
    // "CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion"; "" when absent
    // or not text.
    static std::string bundleID();
    static std::string shortVersion();
    static std::string buildVersion();
    static std::string processName();
    static int pid();
};
