#include <monitoring_monitors/VUVuvevConfigure.h>

#include <crash_installation/ZUDSetup.h>
#include <monitoring_monitors/VUVuvev.h>
#include <monitoring_monitors/VUVuvevUtils.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_foundation/NSLog.h>
#include <platform_runtime/UTF16.h>

namespace {

constexpr std::size_t kTextLimit = 256;
constexpr std::size_t kVersionLimit = 128;
constexpr std::size_t kStackTextLimit = 102'400;

}  // namespace

void VUVuvevConfigure::setCrashCBBlock(CrashCallback callback) {
    if (!callback) {
        ZUDSetup::setCrashWritenCallback(nullptr);
        return;
    }
    ZUDSetup::setCrashWritenCallback([callback = std::move(callback)](const char* eventID, uint32_t monitorType,
                                                                      const void* exception) -> std::optional<std::string> {
        std::optional<std::string> text = callback(eventID, monitorType, exception);
        if (text && utf16Length(*text) > kTextLimit) text = VUVuvevUtils::prefixOfUTF16Units(*text, kTextLimit);
        return text;
    });
}

std::string VUVuvevConfigure::getVersion() { return VUVuvev::getVersion(); }

void VUVuvevConfigure::setAppVersion(const Value& appVersion, const Value& buildVersion) {
    if (!appVersion.isString()) {
        NSLog("appVersion is not a string");
        return;
    }
    if (utf16Length(appVersion.asString()) > kVersionLimit) {
        NSLog("appVersion must not > 128");
        return;
    }
    if (buildVersion.isString() && utf16Length(buildVersion.asString()) > kVersionLimit) {
        NSLog("buildVersion must not > 128");
        return;
    }
    VUVuvev::setAppVersion(appVersion, buildVersion);
    ZUDUtils::setAppVersion(appVersion, buildVersion);
}

void VUVuvevConfigure::setAPMConfig(const std::shared_ptr<RUZORConfig>& config) { VUVuvev::setAPMConfig(config); }

void VUVuvevConfigure::enableNetworkForProtocol(bool enable) { VUVuvev::enableNetworkForProtocol(enable); }

bool VUVuvevConfigure::notEmptyString(const Value& value) { return VUVuvevUtils::notEmptyString(value); }

void VUVuvevConfigure::reportExceptionWithName(const Value& name, const Value& reason, const Value& stackTrace) {
    if (!name.isString() || !reason.isString() || !stackTrace.isArray() || stackTrace.count() == 0) {
        NSLog("reportException failed with invalid param");
        return;
    }
    if (!notEmptyString(name)) {
        NSLog("name failed with space");
        return;
    }
    if (!notEmptyString(reason)) {
        NSLog("reason failed with space");
        return;
    }
    const std::string cutName = VUVuvevUtils::prefixOfUTF16Units(name.asString(), kTextLimit);
    const std::string cutReason = VUVuvevUtils::prefixOfUTF16Units(reason.asString(), kTextLimit);
    Value lines = Value::mutableArray();
    std::size_t total = 0;
    for (const Value& line : stackTrace.asArray()) {
        if (total > kStackTextLimit) break;
        if (!line.isString() || line.asString().empty()) continue;
        // The line that crosses the limit is still kept; none after it.
        lines.addObject(line);
        total += utf16Length(line.asString());
    }
    VUVuvev::reportExceptionWithName(cutName, cutReason, lines, false);
}
