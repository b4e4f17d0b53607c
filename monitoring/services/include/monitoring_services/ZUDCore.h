#pragma once
// The entry of the performance side: started once with the app's id and secret, it starts
// the configuration manager (which fetches the server configuration and starts the
// self-statistics log) and makes sure the monitors' launch facade exists. The launch,
// network and memory records of the monitors are sent only once the core is started (state
// 1); before, they wait in temporary files. Any thread.

#include <memory>
#include <string>

#include <platform_runtime/Value.h>

class ZUDConfig;

struct ZUDCore {
    // State 0 before start, 1 after, never back.
    static int state();
    static std::string SDKVersion();
    // startWithAppIdConfig with the shared ZUDConfig.
    static void startWithAppId(const std::string& appId, const std::string& appSecret);
    // The configuration object is not read.
    static void startWithAppIdConfig(const std::string& appId, const std::string& appSecret,
                                     const std::shared_ptr<ZUDConfig>& config);
    // A log upload pass now.
    static void startUpload();
    static Value appConfigs();
    static Value configVersion();

    // Back to state 0 (tests).
    static void resetForTesting();
};
