#pragma once
// The facade's process-wide values, shared by its start and its other operations. Every
// field is read and written under `lock` (recursive: the user-info merge may reach the flags).

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <platform_runtime/Value.h>

class RUZORConfig;

struct VUVuvevState {
    std::recursive_mutex lock;
    Value flags = Value::mutableDictionary();
    std::optional<std::string> appVersion, buildVersion;
    std::shared_ptr<RUZORConfig> config;
    bool networkAllowed = false;
    bool traceKey = true;
    std::atomic<bool> started{false};
};

VUVuvevState& vuvuvevState();
