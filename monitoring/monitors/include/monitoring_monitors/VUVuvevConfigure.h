#pragma once
// What a host application calls before the kit starts: versions, the module switches, a
// crash callback and script exceptions. Arguments are checked here; a bad one prints a
// console line and nothing else happens.
//
// Class operations only; any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <platform_runtime/Value.h>

class RUZORConfig;

struct VUVuvevConfigure {
    // Called after a crash report is written, with its event id, monitor type bit and
    // exception object; its text (cut to 256 UTF-16 units) becomes the report's side file.
    using CrashCallback =
        std::function<std::optional<std::string>(const char* eventID, uint32_t monitorType, const void* exception)>;

    static void setCrashCBBlock(CrashCallback callback);
    static std::string getVersion();
    static void enableCatchCppException(bool) {}
    // Strings of at most 128 UTF-16 units (the build version may be absent).
    static void setAppVersion(const Value& appVersion, const Value& buildVersion);
    static void setAPMConfig(const std::shared_ptr<RUZORConfig>& config);
    static void enableNetworkForProtocol(bool enable);
    static bool notEmptyString(const Value& value);
    static bool isEmptyString(const Value& value) { return !notEmptyString(value); }
    // A "user" crash report of a script's exception: name and reason non-blank strings (cut to
    // 256 UTF-16 units), a non-empty array of lines of which those up to about 100 KiB of text
    // are kept.
    static void reportExceptionWithName(const Value& name, const Value& reason, const Value& stackTrace);
};
