/*
 * Builds the crash upload URL and the upload cipher key. baseURL tries a host from an environment
 * variable holding a "default,intl" pair, then the main bundle's Info dictionary, then a built-in
 * default. uploadURL appends /upload, and cipherKey takes 16 characters of an MD5 of the key
 * prefix, app name and version.
 */
#include <crash_reporting/ZUDCrashUploadSettings.h>

#include <crash_reporting/ZUDEncrypt.h>
#include <platform_foundation/NSBundle.h>

#include <algorithm>
#include <cstdlib>

namespace {

// A missing, non-string or empty Info value falls back to the given default.
std::string infoString(const char* key, const char* fallback) {
    Value value = NSBundle::mainBundle()->objectForInfoDictionaryKey(key);
    if (value.isString() && !value.asString().empty()) return value.asStdString();
    return fallback;
}

}  // namespace

std::optional<std::string> ZUDCrashUploadSettings::hostOfPair(const std::string& text, bool intl) {
    const std::size_t comma = text.find(',');
    // Example: "h1,h2" gives h1 for default and h2 for intl. With no comma, default takes the
    // whole text and intl gets an empty host, which is refused.
    std::string host = intl ? (comma == std::string::npos ? std::string() : text.substr(comma + 1))
                            : text.substr(0, comma);
    // A host and its port only: anything that would change the URL's path, query or user is refused.
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == ':' || c == '[' || c == ']';
    });
    if (!plain) return std::nullopt;
    return host;
}

std::string ZUDCrashUploadSettings::baseURL(bool intl) {
    const char* hosts = std::getenv(kHostsVariable);
    // A refused or absent variable falls through to the bundle settings, not to an error.
    if (auto host = hosts ? hostOfPair(hosts, intl) : std::nullopt) return "https://" + *host;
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
    // The 16 characters become the 16 key bytes that the sink passes to AES-CBC.
    return ZUDEncrypt::generateMD5ByString(keyPrefix() + appName + appVersion).substr(0, 16);
}
