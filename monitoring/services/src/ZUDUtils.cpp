/*
 * Holds process-wide app facts in one never-destroyed state guarded by one mutex: the app and
 * build versions, the zvid, the platform info and the current scene. Setters ignore empty input,
 * and getters return copies taken under the lock. efsBaseInfo merges the platform info with a
 * fresh set of device and app facts from commonInfo. The file also gives helpers for the time in
 * milliseconds, memory and disk text, the app state and a sampling draw.
 */
#include <monitoring_services/ZUDUtils.h>

#include <mutex>

#include <monitoring_services/ZUDAppBundleInfo.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDCore.h>
#include <monitoring_services/ZUDDevice.h>
#include <monitoring_services/ZUDTimeHelper.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_foundation/Random.h>
#include <platform_runtime/NSDate.h>
#include <platform_runtime/ObjCClass.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIScreen.h>

#include "ZUDCommonFacts.h"

namespace {

struct UtilsState {
    std::mutex mutex;
    std::optional<std::string> appVersion, buildVersion, zvid;
    Value platformInfo;
    std::string scene;
};

UtilsState& utilsState() {
    // Allocated once and never freed, so the state stays usable during process exit.
    static UtilsState* state = new UtilsState();
    return *state;
}

bool isNonEmptyText(const Value& value) { return value.isString() && !value.asString().empty(); }

constexpr double kBytesPerMiBDouble = 1024.0 * 1024.0;

}  // namespace

void ZUDUtils::swizzleMethod(ObjCClass* cls, std::string_view original, std::string_view swizzled) {
    // A null class is ignored, and the result of the exchange is dropped.
    if (cls) (void)cls->exchangeInstanceMethods(original, swizzled);
}

uint64_t ZUDUtils::UTCIntervalMS() {
    // Milliseconds since 1970, with any fraction truncated by the cast.
    return static_cast<uint64_t>(NSDate::date().timeIntervalSince1970() * 1000.0);
}

void ZUDUtils::setAppVersion(const Value& appVersion, const Value& buildVersion) {
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    // Empty or non-text input keeps the earlier value, so only resetForTesting clears these.
    if (isNonEmptyText(appVersion)) state.appVersion = appVersion.asStdString();
    if (isNonEmptyText(buildVersion)) state.buildVersion = buildVersion.asStdString();
}

std::optional<std::string> ZUDUtils::appVersion() {
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    return state.appVersion;
}

std::optional<std::string> ZUDUtils::buildVersion() {
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    return state.buildVersion;
}

void ZUDUtils::setPlatformInfo(const Value& info) {
    Value copy = info.copy();
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    state.platformInfo = std::move(copy);
}

Value ZUDUtils::platformInfo() {
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    // Returned by value under the lock.
    return state.platformInfo;
}

Value ZUDUtils::efsBaseInfo() {
    Value merged = Value::mutableDictionary();
    const Value platform = platformInfo();
    for (const auto& [key, value] : platform.asDictionary()) merged.setObject(value, key);
    const Value common = commonInfo();
    // Common facts are written after the platform info, so a key present in both takes the common
    // value.
    for (const auto& [key, value] : common.asDictionary()) merged.setObject(value, key);
    return merged.copy();
}

Value ZUDUtils::commonInfo() {
    auto manager = ZUDConfigManager::sharedInstance();
    // The time is server-corrected. "ctime" and "w_tm" carry the same whole-second text, since
    // "%.0f" rounds to no decimals.
    const double now = ZUDTimeHelper::currentTimeStamp();
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const std::string nowText = NSStringWithFormat("%.0f", now);
    zud_common_facts::Facts facts = zud_common_facts::current();
    // In key order, so the map takes the entries as they are, without sorting them.
    Value::Dictionary info{
        {Value("appid"), Value(manager->appId().value_or(""))},
        {Value("appmem"), Value(std::move(facts.appMemory))},
        {Value("brand"), Value(ZUDDevice::brand())},
        {Value("ctime"), Value(nowText)},
        {Value("dsp_h"), Value(NSStringWithFormat("%.0f", screen.size.height))},
        {Value("dsp_w"), Value(NSStringWithFormat("%.0f", screen.size.width))},
        {Value("fr"), Value("ios")},
        {Value("lang"), Value(ZUDDevice::systemLanguage())},
        {Value("model"), Value(std::move(facts.model))},
        {Value("net"), Value(ZUDDevice::currentNetworkType())},
        {Value("os"), Value("iOS")},
        {Value("pkg"), Value(ZUDAppBundleInfo::bundleID())},
        {Value("rom"), Value(ZUDDevice::systemVersion())},
        {Value("sdk_ver"), Value(ZUDCore::SDKVersion())},
        {Value("stime"), Value(NSStringWithFormat("%.0f", manager->appUpTime()))},
        {Value("tmem"), Value(std::move(facts.totalMemory))},
        {Value("tzone"), Value(ZUDDevice::timeZone())},
        {Value("vcode"), Value(ZUDAppBundleInfo::buildVersion())},
        {Value("ver"), Value(ZUDAppBundleInfo::shortVersion())},
        {Value("w_tm"), Value(nowText)},
        {Value("wid"), Value(manager->udid())},
    };
    return Value(std::move(info));
}

void ZUDUtils::setCurrentScene(std::string_view scene) {
    // An empty scene keeps the previous one.
    if (scene.empty()) return;
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    state.scene = std::string(scene);
}

std::string ZUDUtils::currentScene() {
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    return state.scene;
}

void ZUDUtils::setZvid(std::string_view zvid) {
    if (zvid.empty()) return;
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    state.zvid = std::string(zvid);
    // The zvid is added to the platform info only when that info is already set and has no
    // "zv_zvid". An existing one is kept, and platform info set later replaces this entry.
    if (state.platformInfo.count() > 0 && state.platformInfo.objectForKey(Value("zv_zvid")).isNull()) {
        Value info = state.platformInfo.mutableCopy();
        info.setObject(Value(zvid), Value("zv_zvid"));
        state.platformInfo = info.copy();
    }
}

std::optional<std::string> ZUDUtils::zvid() {
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    return state.zvid;
}

std::string ZUDUtils::appUsedMemoryMB() {
    // Bytes divided by 1024², with two decimals. For example, 3145728 bytes gives "3.00".
    return NSStringWithFormat("%0.2f", static_cast<double>(ZUDDevice::appUsedMemory()) / kBytesPerMiBDouble);
}

std::string ZUDUtils::usageComparisonFreeMB() {
    return NSStringWithFormat("%0.2f", static_cast<double>(ZUDDevice::usageComparisonFree()) / kBytesPerMiBDouble);
}

std::string ZUDUtils::freeDiskSpaceMB() {
    // From system version 11.0 on, a megabyte counts as 1,000,000 bytes. For example,
    // 2,000,000,000 free bytes gives "2000.00" there and "1907.35" on older systems.
    const bool decimal = NSProcessInfo::processInfo()->isOperatingSystemAtLeastVersion({11, 0, 0});
    const double unit = decimal ? 1000000.0 : kBytesPerMiBDouble;
    return NSStringWithFormat("%0.2f", static_cast<double>(ZUDDevice::freeDiskSpace()) / unit);
}

std::string ZUDUtils::getApplicationState() {
    auto application = UIApplication::sharedApplication();
    // Without an application object, and for any state besides active or background, the result is
    // "unknown".
    if (!application) return "unknown";
    switch (application->applicationState()) {
        case UIApplicationStateActive: return "fg";
        case UIApplicationStateBackground: return "bg";
        default: return "unknown";
    }
}

bool ZUDUtils::isHitSamplingRate(int64_t rate) {
    // The draw runs 1..100, so a rate of 30 hits on 30 draws in 100. A rate of 100 or more always
    // hits, while 0 or less never does unless isJC holds.
    const int64_t draw = static_cast<int64_t>(arc4random() % 100) + 1;
    return draw <= rate || isJC();
}

bool ZUDUtils::isJC() {
    const Value window = NSUserDefaults::standardUserDefaults()->dictionaryForKey("zvAPMJCKey");
    // isJC is false when the stored dictionary is missing or empty, or when it has no "endStamp".
    // Otherwise it holds until the current time in milliseconds reaches that stamp.
    if (window.count() == 0) return false;
    const Value& end = window.objectForKey(Value("endStamp"));
    if (end.isNull()) return false;
    return static_cast<int64_t>(UTCIntervalMS()) < end.longLongValue();
}

void ZUDUtils::resetForTesting() {
    UtilsState& state = utilsState();
    std::lock_guard lock(state.mutex);
    state.appVersion.reset();
    state.buildVersion.reset();
    state.zvid.reset();
    state.platformInfo = Value();
    state.scene.clear();
}
