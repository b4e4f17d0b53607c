#include <monitoring_monitors/VUVuvev.h>

#include <crash_installation/ZUDSetup.h>
#include <monitoring_monitors/RUZORConfig.h>
#include <monitoring_monitors/RUZORManager.h>
#include <monitoring_monitors/DADuviva.h>
#include <monitoring_monitors/VUVuvevVCTrack.h>
#include <monitoring_monitors/ZVMemory.h>
#include <monitoring_monitors/ZVNetwork.h>
#include <monitoring_monitors/ZVOOM.h>
#include <monitoring_monitors/ZVThreadBlockChecker.h>
#include <monitoring_services/ZUDConfig.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSLog.h>

#include "VUVuvevState.h"

VUVuvevState& vuvuvevState() {
    static VUVuvevState* state = new VUVuvevState();  // outlives every caller, also at exit
    return *state;
}

namespace {

Value argumentAt(const Value::Array& args, std::size_t i) { return i < args.size() ? args[i] : Value(); }

}  // namespace

NS_CLASS_LOAD(VUVuvev) {
    cls.addClassOperation("initVUVuvev:channel:", [](ObjCClass&, const Value::Array& a) {
        VUVuvev::initVUVuvev(argumentAt(a, 0), argumentAt(a, 1));
        return Value();
    });
    cls.addClassOperation("getVersion", [](ObjCClass&, const Value::Array&) { return Value(VUVuvev::getVersion()); });
    cls.addClassOperation("enableDebugLog:", [](ObjCClass&, const Value::Array& a) {
        VUVuvev::enableDebugLog(argumentAt(a, 0).boolValue());
        return Value();
    });
    cls.addClassOperation("RUZORFlag", [](ObjCClass&, const Value::Array&) { return Value(VUVuvev::RUZORFlag()); });
    cls.addClassOperation("setCrashUerInfo:", [](ObjCClass&, const Value::Array& a) {
        VUVuvev::setCrashUerInfo(argumentAt(a, 0));
        return Value();
    });
    cls.addClassOperation("sendAllReports", [](ObjCClass&, const Value::Array&) {
        VUVuvev::sendAllReports();
        return Value();
    });
    cls.addClassOperation("addRUZORFlag:value:", [](ObjCClass&, const Value::Array& a) {
        const Value name = argumentAt(a, 0);
        if (name.isString()) VUVuvev::addRUZORFlag(name.asStdString(), argumentAt(a, 1));
        return Value();
    });
    cls.addClassOperation("removeRUZORFlag:", [](ObjCClass&, const Value::Array& a) {
        const Value name = argumentAt(a, 0);
        if (name.isString()) VUVuvev::removeRUZORFlag(name.asStdString());
        return Value();
    });
}

void VUVuvev::setCrashUerInfo(const Value& info) {
    VUVuvevState& state = vuvuvevState();
    std::lock_guard guard(state.lock);
    const Value current = ZUDSetup::userInfo();
    Value merged = current.isDictionary() ? current.mutableCopy() : Value::mutableDictionary();
    if (info.isDictionary())
        for (const auto& [key, value] : info.asDictionary())
            merged.setObject(value, key);
    merged.removeObjectForKey(Value(state.traceKey ? "zv_action_log" : "zv_trackcrash_log"));
    ZUDSetup::setUserInfo(merged);
}

void VUVuvev::enableDebugLog(bool enable) { ZUDSetup::enableDebugLog(enable); }
void VUVuvev::sendAllReports() { ZUDSetup::sendAllReports(); }

void VUVuvev::reportExceptionWithName(const std::string& name, const std::string& reason, const Value& stackTrace,
                                      bool terminateProgram) {
    ZUDSetup::reportScriptException(name, reason, stackTrace, terminateProgram);
}

Value VUVuvev::infoDictionary() { return NSBundle::mainBundle()->infoDictionary(); }
Value VUVuvev::shortVersion() { return NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString"); }
Value VUVuvev::buildVersion() { return NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleVersion"); }

namespace {

std::optional<std::string> optionalText(const Value& value) {
    return value.isString() ? std::optional<std::string>(value.asStdString()) : std::nullopt;
}

}  // namespace

void VUVuvev::setAppVersion(const Value& version) { ZUDSetup::setAppVersion(optionalText(version)); }
void VUVuvev::setBuildData(const Value& buildDate) { ZUDSetup::setBuildData(optionalText(buildDate)); }

void VUVuvev::setAppVersion(const Value& appVersion, const Value& buildVersion) {
    {
        VUVuvevState& state = vuvuvevState();
        std::lock_guard guard(state.lock);
        if (appVersion.isString() && !appVersion.asString().empty()) state.appVersion = appVersion.asStdString();
        if (buildVersion.isString() && !buildVersion.asString().empty())
            state.buildVersion = buildVersion.asStdString();
    }
    setAppVersion(appVersion);
    setBuildData(buildVersion);
}

// --- flags ---

Value VUVuvev::RUZORFlagDic() {
    VUVuvevState& state = vuvuvevState();
    std::lock_guard guard(state.lock);
    return state.flags.copy();
}

void VUVuvev::updateRUZORFlagDic(const std::function<void(Value& flags)>& change) {
    VUVuvevState& state = vuvuvevState();
    std::lock_guard guard(state.lock);
    change(state.flags);
    if (!state.flags.isDictionary()) state.flags = Value::mutableDictionary();
}

void VUVuvev::addRUZORFlag(const std::string& name, int64_t value) {
    VUVuvevState& state = vuvuvevState();
    std::lock_guard guard(state.lock);
    state.flags.setObject(Value(value), Value(name));
}

void VUVuvev::addRUZORFlag(const std::string& name, const Value& number) {
    if (number.isNumber()) addRUZORFlag(name, number.integerValue());
}

void VUVuvev::removeRUZORFlag(const std::string& name) {
    VUVuvevState& state = vuvuvevState();
    std::lock_guard guard(state.lock);
    state.flags.removeObjectForKey(Value(name));
}

std::string VUVuvev::RUZORFlag() {
    Value numbers = Value::mutableDictionary();
    {
        VUVuvevState& state = vuvuvevState();
        std::lock_guard guard(state.lock);
        for (const auto& [key, value] : state.flags.asDictionary())
            if (value.isNumber()) numbers.setObject(Value(value.intValue()), key);
    }
    try {
        std::string text = NSJSONSerialization::stringWithJSONObject(numbers);
        return text.empty() ? "{}" : text;
    } catch (...) {
        return "{}";
    }
}

// --- switches ---

void VUVuvev::useIntlServices(bool intl) {
    ZUDSetup::useIntlServices(intl);
    ZUDConfig::defalutConfig()->setIntlDomain(intl);
}

void VUVuvev::setCrashEnable(bool enable) {
    for (const char* flag : {"crash", "crashNative", "crashOcNativeUser"})
        addRUZORFlag(flag, int64_t(enable ? 1 : 0));
    doSetCrashEnable(enable);
}

void VUVuvev::doSetCrashEnable(bool enable) {
    if (enable) {
        ZUDSetup::activeZUDReporter();
        VUVuvevVCTrack::setupCrashVCTrack();
    } else {
        ZUDSetup::disableZUDReporter();
    }
    VUVuvevVCTrack::enableCrashVCTrack(enable);
}

void VUVuvev::enableLaunch(bool enable) { DADuviva::setLaunchEnable(enable); }
void VUVuvev::enableMem(bool enable) { ZVMemory::enableMemoryMonitor(enable); }
void VUVuvev::enableOOM(bool enable) { ZVOOM::enableOOMMonitor(enable); }
void VUVuvev::enableNetwork(bool enable) { ZVNetwork::enableNetwork(enable); }
void VUVuvev::enableNetworkForProtocol(bool enable) { ZVNetwork::enableNetworkForProtocol(enable); }

void VUVuvev::setAPMConfig(const std::shared_ptr<RUZORConfig>& config) {
    std::shared_ptr<RUZORConfig> stored = config ? config->copy() : RUZORConfig::defaultConfig();
    {
        VUVuvevState& state = vuvuvevState();
        std::lock_guard guard(state.lock);
        state.config = stored;
    }
    _setAPMConfig(stored);
}

void VUVuvev::_setAPMConfig(const std::shared_ptr<RUZORConfig>& config) {
    if (!config) return;
    enableCrashAndBlock(config->crashAndBlockMonitorEnable);
    enableLaunch(config->launchMonitorEnable);
    enableMem(config->memMonitorEnable);
    enableOOM(config->oomMonitorEnable);
}

std::shared_ptr<RUZORConfig> VUVuvev::storedAPMConfig() {
    VUVuvevState& state = vuvuvevState();
    std::lock_guard guard(state.lock);
    return state.config;
}

void VUVuvev::setCrashVCTrack(const Value& number) {
    if (!number.isNumber()) return;
    VUVuvevState& state = vuvuvevState();
    std::lock_guard guard(state.lock);
    state.traceKey = number.boolValue();
}

Value VUVuvev::getCrashVCTrack() {
    VUVuvevState& state = vuvuvevState();
    std::lock_guard guard(state.lock);
    return Value(state.traceKey);
}

// --- configuration notifications ---

void VUVuvev::handleAPMANRConfigNotification(const NSNotification& notification) {
    const int64_t rate = notification.object().integerValue();
    if (rate < 1 || rate > 100) return;
    auto config = std::make_shared<ZVThreadBlockCheckerConfig>();
    config->sendBeatInterval = 2.0f;
    config->checkBeatInterval = 2.0f;
    config->toleranceBeatMissingCount = 3;
    (void)RUZORManager::startWithConfig(config, {});
}

void VUVuvev::handleAPMLaunchConfigNotification(const NSNotification& notification) {
    const int64_t rate = notification.object().integerValue();
    addRUZORFlag("la", int64_t(rate >= 1 && rate <= 100 ? 1 : 0));
}

void VUVuvev::handleAPMInnerConfigNotification(const NSNotification& notification) {
    const Value& state = notification.object().objectForKey(Value("apm_net_state"));
    if (!state.isNumber()) return;
    processAPMNetworkWithInnerConfig(state.integerValue() > 0);
}

void VUVuvev::processAPMNetworkWithInnerConfig(bool on) {
    bool allowed = false;
    {
        VUVuvevState& state = vuvuvevState();
        std::lock_guard guard(state.lock);
        if (state.config) {
            allowed = state.config->networkEnable && on;
            NSLog("RUZOR_NetworkEnable(%d:%d): %d", int(state.config->networkEnable), int(on), int(allowed));
        }
        state.networkAllowed = allowed;
    }
    enableNetwork(allowed);
}

void VUVuvev::handleAPMNetworkSamplingNotification(const NSNotification& notification) {
    const bool hit = notification.object().boolValue();
    const bool allowed = networkAllowed();
    if (allowed && hit)
        NSLog("RUZOR_NetworkSampling(%d,%d):YES", int(hit), 1);
    else
        NSLog("RUZOR_NetworkSampling(%d,%d):NO", int(hit), int(allowed));
    addRUZORFlag("net", int64_t(allowed && hit ? 1 : 0));
}

bool VUVuvev::networkAllowed() {
    VUVuvevState& state = vuvuvevState();
    std::lock_guard guard(state.lock);
    return state.networkAllowed;
}
