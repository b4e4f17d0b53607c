#include <crash_reporting/ZUDCrashUploadSettings.h>

#include <crash_reporting/ZUDEncrypt.h>
#include <platform_foundation/NSBundle.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace {

std::string infoString(const char* key, const char* fallback) {
    Value value = NSBundle::mainBundle()->objectForInfoDictionaryKey(key);
    if (value.isString() && !value.asString().empty()) return value.asStdString();
    return fallback;
}

// The host of the pair in the environment for that side, when the variable gives one.
std::optional<std::string> hostFromEnvironment(bool intl) {
    const char* value = std::getenv(ZUDCrashUploadSettings::kHostsVariable);
    if (!value || !*value) return std::nullopt;
    const std::string text(value);
    const std::size_t comma = text.find(',');
    std::string host = intl ? (comma == std::string::npos ? std::string() : text.substr(comma + 1))
                            : text.substr(0, comma);
    // A host and its port only: anything that would change the URL's path, query or user is refused.
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':' ||
               c == '[' || c == ']';
    });
    if (!plain) return std::nullopt;
    return host;
}

}  // namespace

std::string ZUDCrashUploadSettings::baseURL(bool intl) {
    if (auto host = hostFromEnvironment(intl)) return "https://" + *host;
    return intl ? infoString("ZUDCrashUploadIntlBaseURL", "https://crash-intl.zavez.invalid")
                : infoString("ZUDCrashUploadBaseURL", "https://crash.zavez.invalid");
}

NSURLPtr ZUDCrashUploadSettings::uploadURL(bool intl) {
    std::string base = baseURL(intl);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return NSURL::URLWithString(base + "/upload");
}

std::string ZUDCrashUploadSettings::keyPrefix() { return infoString("ZUDUploadKeyPrefix", "zpkCr4sh"); }

std::string ZUDCrashUploadSettings::cipherKey(const std::string& appName, const std::string& appVersion) {
    return ZUDEncrypt::generateMD5ByString(keyPrefix() + appName + appVersion).substr(0, 16);
}
