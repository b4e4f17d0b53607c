#pragma once
// Where crash and out-of-memory uploads go and how their payload key is made: main-bundle
// Info keys "ZUDCrashUploadBaseURL", "ZUDCrashUploadIntlBaseURL" (scheme included) and
// "ZUDUploadKeyPrefix" (8 ASCII characters), with built-in defaults that fail at once
// (".invalid" hosts). The environment's ZUD_CRASH_UPLOAD_HOSTS = "domestic[:port],intl[:port]"
// replaces the hosts of either side it names (scheme https). Read on every call; any thread.

#include <optional>
#include <string>

#include <platform_net/NSURL.h>

struct ZUDCrashUploadSettings {
    static constexpr const char* kHostsVariable = "ZUD_CRASH_UPLOAD_HOSTS";

    // The collection host's base URL, domestic or international.
    static std::string baseURL(bool intl);
    // The base joined with "/upload".
    static NSURLPtr uploadURL(bool intl);
    static std::string keyPrefix();
    // The host (and port) of one side in a "domestic,intl" pair; nothing when that side is
    // empty or is more than a host and port.
    static std::optional<std::string> hostOfPair(const std::string& text, bool intl);
    // 16 ASCII characters: the first 16 lowercase hex digits of MD5(prefix + app name + app
    // version), used as an AES-128 key.
    static std::string cipherKey(const std::string& appName, const std::string& appVersion);
};
