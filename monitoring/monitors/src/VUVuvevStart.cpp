// The facade's start: the integration notice, the crash reporter, the platform information,
// the flags, the configuration observers and the performance side's monitors.
#include <monitoring_monitors/VUVuvev.h>

#include <cstdio>

#include <crash_installation/ZUDSetup.h>
#include <monitoring_monitors/RUZORConfig.h>
#include <monitoring_monitors/VUVuvevUtils.h>
#include <monitoring_monitors/VUVuvevVCTrack.h>
#include <monitoring_monitors/ZVMemory.h>
#include <monitoring_monitors/ZVNetwork.h>
#include <monitoring_monitors/ZVOOM.h>
#include <monitoring_services/ZUDConfigNotifications.h>
#include <monitoring_services/ZUDCore.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSNotificationCenter.h>

#include "VUVuvevState.h"

namespace {

constexpr const char* kIntegrationNotice[] = {
    "==================== Monitoring kit: read before switching on network monitoring ====================",
    "== When network monitoring is used together with a URL protocol class of your own,               ==",
    "== register that URL protocol class first and start the kit afterwards.                          ==",
    "==================== Example ====================",
    "    [NSURLProtocol registerClass:[ZVURLProtocol class]];",
    "",
    "    RUZORConfig* config = [RUZORConfig defaultConfig];",
    "    config.networkEnable = YES;",
    "    [VUVuvevConfigure setAPMConfig:config];",
    "    [ZVConfigure initWithAppkey:ZVAPPKEY channel:ZVChannel];",
    "",
    "The integration guide:",
    "https://developer.zavez.invalid/docs/monitoring/network",
    "=============================================================",
};

constexpr std::pair<const char*, int64_t> kStartFlags[] = {
    {"version", 0}, {"crash", 1}, {"crashNative", 1}, {"anr", 0},
    {"pa", 0},      {"la", 1},    {"net", 0},         {"crashOcNativeUser", 1},
};

// A user-defaults text when it is non-blank, else "".
std::string profileText(const std::string& key) {
    const Value value = VUVuvevUtils::objectWithKey(key);
    return VUVuvevUtils::notEmptyString(value) ? value.asStdString() : std::string();
}

// Only strings enter the platform information: it travels as JSON in crash reports and records.
void setText(Value& info, const char* key, const Value& value) {
    if (value.isString()) info.setObject(value, Value(key));
}

Value makePlatformInfo(const std::string& appKey, const Value& channel) {
    VUVuvevState& state = vuvuvevState();
    std::optional<std::string> appVersion, buildVersion;
    {
        std::lock_guard guard(state.lock);
        appVersion = state.appVersion;
        buildVersion = state.buildVersion;
    }
    Value info = Value::mutableDictionary();
    info.setObject(Value(VUVuvevUtils::UTCIntervalMS()), Value("zv_app_start_time"));
    info.setObject(Value(appKey), Value("zv_app_key"));
    setText(info, "zv_app_channel", channel);
    info.setObject(Value(VUVuvev::kVersion), Value("zv_crash_sdk_version"));
    setText(info, "zv_root", VUVuvevUtils::getDeviceJailBreakString());
    if (const Value zvid = VUVuvevUtils::getZVid(); VUVuvevUtils::notEmptyString(zvid))
        info.setObject(zvid, Value("zv_zvid"));
    info.setObject(Value(profileText("ZVProfilePUID")), Value("zv_app_puid"));
    info.setObject(Value(profileText("ZVProfileProvider")), Value("zv_app_provider"));
    info.setObject(Value(VUVuvevUtils::carrierString()), Value("zv_app_carrier"));
    info.setObject(Value("iOS"), Value("zv_sdk_type"));
    if (appVersion) info.setObject(Value(*appVersion), Value("zv_bver"));
    if (buildVersion) info.setObject(Value(*buildVersion), Value("zv_bserial"));
    setText(info, "zv_ver", VUVuvev::shortVersion());
    setText(info, "zv_vcode", VUVuvev::buildVersion());
    for (const char* key : {"zv_bver", "zv_bserial", "zv_ver", "zv_vcode"})
        VUVuvevUtils::setCommonKey(Value(key), info.objectForKey(Value(key)));
    info.setObject(Value(VUVuvevUtils::accessString()), Value("zv_access"));
    info.setObject(Value(VUVuvevUtils::accessSubType()), Value("zv_access_subtype"));
    if (VUVuvevUtils::isJC())
        if (const Value key = VUVuvevUtils::getJCDebugKey(); VUVuvevUtils::notEmptyString(key))
            info.setObject(key, Value("zv_dk"));
    return info;
}

void observeConfigurationNotifications() {
    auto center = NSNotificationCenter::defaultCenter();
    const std::pair<const char*, void (*)(const NSNotification&)> observed[] = {
        {kZVAPMANRConfigNotification, &VUVuvev::handleAPMANRConfigNotification},
        {kRUZORLaunchConfigNotification, &VUVuvev::handleAPMLaunchConfigNotification},
        {kRUZORInnerConfigNotification, &VUVuvev::handleAPMInnerConfigNotification},
        {kRUZORNetworkSamplingNotification, &VUVuvev::handleAPMNetworkSamplingNotification},
    };
    // The observations last for the process: the tokens are never removed.
    for (const auto& [name, handler] : observed)
        (void)center->addObserverForName(std::string(name), Value(), nullptr, handler);
}

}  // namespace

void VUVuvev::printNetworkLogFoProtocol() {
    std::string text;
    for (const char* line : kIntegrationNotice)
        text.append(line).push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void VUVuvev::initVUVuvev(const Value& appKey, const Value& channel) {
    if (!appKey.isString()) {
        NSLog("initVUVuvev: the app key is not a string; the monitoring kit does not start");
        return;
    }
    if (vuvuvevState().started.exchange(true)) {
        // A second start would install a second crash handler and double every timer.
        NSLog("initVUVuvev: the monitoring kit has already started; this call does nothing");
        return;
    }
    const std::string key = appKey.asStdString();
    printNetworkLogFoProtocol();
    ZUDSetup::enableDebugLog(true);
    ZUDSetup::startWithAppName(key);
    const Value info = makePlatformInfo(key, channel);
    setCrashUerInfo(info);
    ZUDSetup::sendAllReports();
    for (const auto& [flag, value] : kStartFlags)
        addRUZORFlag(flag, value);
    observeConfigurationNotifications();
    ZUDUtils::setPlatformInfo(info);
    ZUDCore::startWithAppId(key, key);
    ZVMemory::startMemoryMonitor();
    ZVOOM::startOOMMonitor();
    VUVuvevVCTrack::setupCrashVCTrack();
    _setAPMConfig(storedAPMConfig());
}
