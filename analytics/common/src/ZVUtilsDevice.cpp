/*
 * Device, app and environment facts for analytics headers: OS and model, screen, locale and time
 * zone, battery, network access, carrier, identifiers and bundle info values. Most getters ask the
 * platform again on every call. The identifiers and the telephony info object are cached in
 * file-level state under cacheMutex, and the jailbreak verdict under jailbreakMutex. Several
 * getters first ask ZVConfigManager whether their header field is on, and return an empty string
 * or false when it is not. The zv_testing hooks clear these caches and move the jailbreak probes
 * under a test directory.
 */
#include <analytics_common/ZVUtils.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigManager.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVSharedUDID.h>
#include <platform_runtime/NSDate.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSLocale.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/NSTimeZone.h>
#include <platform_foundation/NSUUID.h>
#include <platform_kernel/Sysctl.h>
#include <platform_net/NetworkInterfaces.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIScreen.h>

#include "ZVTestHooks.h"

#include <unistd.h>
#include <sys/stat.h>

namespace {

// All guarded by cacheMutex. An empty string means nothing has been found yet, so a lookup that
// finds nothing is tried again on the next call.
std::mutex cacheMutex;
std::string cachedUDID, cachedIdfa, cachedZvfa;
std::shared_ptr<NSObject> telephony;

std::mutex jailbreakMutex;
// jailbreakRoot is put in front of every probed path; when empty, the real file system is probed.
std::string jailbreakRoot;
int jailbreakFlag = -1;  // -1: not computed

// The string in a reflection result, or empty for no result or a non-string.
std::string text(const std::optional<Value>& v) { return v && v->isString() ? std::string(v->asString()) : ""; }

std::string infoString(const char* key) {
    auto bundle = NSBundle::mainBundle();
    const Value v = bundle ? bundle->objectForInfoDictionaryKey(key) : Value();
    return v.isString() ? std::string(v.asString()) : std::string();
}


// The subscriber's cellular provider, read through the shared telephony info object; nullptr when
// the framework, the info object or the provider is missing.
std::shared_ptr<NSObject> carrier() {
    auto info = ZVUtils::CTTelephonyNetworkInfoObject();
    if (!info) return nullptr;
    auto c = performSelector(info.get(), "subscriberCellularProvider");
    return c && c->isObject() ? c->asObject() : nullptr;
}

// One string property of the carrier, read by selector name; empty when there is no carrier or the
// value is not a string.
std::string carrierFact(const char* selector) {
    auto c = carrier();
    return c ? text(performSelector(c.get(), selector)) : std::string();
}

// Loads the ad framework, creates its manager class by name and reads the identifier. Any missing
// step gives an empty string, which idfa and zvfa do not cache.
std::string advertisingIdentifier() {
    if (!ZVUtils::loadSysFramework("AdSupport.framework")) return "";
    ObjCClass* cls = NSClassFromString("ASIdentifierManager");
    auto manager = cls ? cls->createInstance() : nullptr;
    if (!manager) return "";
    auto id = performSelector(manager.get(), "advertisingIdentifier");
    auto uuid = id ? id->objectAs<NSUUID>() : nullptr;
    return uuid ? uuid->UUIDString() : std::string();
}

// True when stat succeeds, for a file or a directory alike.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

namespace zv_testing {
// Clears the cached verdict as well, so the next isDeviceJailBreak call probes again under the new
// root.
void setJailbreakProbeRoot(const std::string& root) {
    std::lock_guard lock(jailbreakMutex);
    jailbreakRoot = root;
    jailbreakFlag = -1;
}
void resetIdentifierCaches() {
    std::lock_guard lock(cacheMutex);
    cachedUDID.clear(), cachedIdfa.clear(), cachedZvfa.clear();
}
}  // namespace zv_testing

std::string ZVUtils::appkey() {
    const Value v = ZVConfigureCache::objectWithKey("appkey");
    return v.isString() ? std::string(v.asString()) : std::string();
}

uint64_t ZVUtils::UTCIntervalMS() {
    // NSDate, so that a test's manual clock moves every analytics time stamp.
    return static_cast<uint64_t>(NSDate::date().timeIntervalSince1970() * 1000.0);
}

// Seconds from a 1970-based time stamp until now; negative when seconds lies in the future.
double ZVUtils::durationNowWith1970TimeInterval(double seconds) {
    return NSDate::date().timeIntervalSince1970() - seconds;
}

// Major and minor always, the patch only when it is non-zero: 4.0.0 gives "4.0" and 4.2.1 gives
// "4.2.1".
std::string ZVUtils::osVersionString() {
    const auto v = NSProcessInfo::processInfo()->operatingSystemVersion();
    std::string s = std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion);
    if (v.patchVersion) s += "." + std::to_string(v.patchVersion);
    return s;
}

std::string ZVUtils::deviceModelString() {
    char buf[256] = {};
    // len starts one below the buffer size, so a zero byte always follows the copied text. strnlen
    // then drops any zero that sysctl counted in len.
    std::size_t len = sizeof buf - 1;
    if (sysctlbyname("hw.machine", buf, &len, nullptr, 0) != 0) return "";
    return std::string(buf, strnlen(buf, len));
}

// Pixel size as "height*width", that is points times scale; a scale of zero or less counts as 1.
// For example, 390x844 points at scale 3 give "2532*1170".
std::string ZVUtils::resolutionString() {
    auto screen = UIScreen::mainScreen();
    if (!screen) return "";
    const double scale = screen->scale();
    const CGSize size = screen->bounds().size;
    const double k = scale > 0 ? scale : 1;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d*%d", static_cast<int>(size.height * k), static_cast<int>(size.width * k));
    return buf;
}

bool ZVUtils::isPad() {
    return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad;
}

std::string ZVUtils::countryString() { return NSLocale::currentLocale()->countryCode().value_or(""); }

std::string ZVUtils::languageString() {
    const auto languages = NSLocale::preferredLanguages();
    return languages.empty() ? std::string() : languages.front();
}

// Whole hours from GMT in the system time zone, truncated toward zero: +5:30 gives 5 and -3:30
// gives -3.
int32_t ZVUtils::timezone() { return static_cast<int32_t>(NSTimeZone::systemTimeZone()->secondsFromGMT() / 3600); }

std::string ZVUtils::timezoneString() { return std::to_string(timezone()); }

// Today's date in the default time zone (not the system zone used by timezone) as YYYY-MM-DD. The
// offset is added to the UTC seconds and the sum is formatted as UTC, so the C library's own time
// zone plays no part. For example, 23:30 UTC at +2 h gives the next day's date.
std::string ZVUtils::dateString() {
    const auto now = static_cast<std::time_t>(NSDate::date().timeIntervalSince1970());
    const std::time_t local = now + NSTimeZone::defaultTimeZone()->secondsFromGMT();
    std::tm tm{};
    gmtime_r(&local, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// Battery monitoring is turned on only for this read when it was off, then restored, so the app's
// own setting is left as it was. st maps platform states 1, 2 and 3 to 0, 1 and 2, and any other
// state to -1.
Value ZVUtils::batteryInfo() {
    auto device = UIDevice::currentDevice();
    const bool wasOn = device->isBatteryMonitoringEnabled();
    if (!wasOn) device->setBatteryMonitoringEnabled(true);
    const double level = device->batteryLevel();
    const int64_t state = device->batteryState();
    if (!wasOn) device->setBatteryMonitoringEnabled(false);
    const int32_t st = state == 1 ? 0 : state == 2 ? 1 : state == 3 ? 2 : -1;
    // The level is a float: 0.57f is 0.5699..., so round away the float's noise before the
    // percentage is truncated.
    const auto percent = static_cast<int32_t>(std::round(level * 10000.0) / 100.0);
    // le is the level as a truncated percent: 0.57f gives 57, and the unknown level -1.0 gives
    // -100.
    return Value::dict({{"le", percent}, {"st", st}, {"ts", UTCIntervalMS()}});
}

// With the header field off, returns false without probing. Otherwise it probes once per process,
// or once after each setJailbreakProbeRoot call, and caches the verdict. The probes look for a
// known app or package directory, then try to write a file under /private.
bool ZVUtils::isDeviceJailBreak() {
    if (!ZVConfigManager::isValidField("header_is_jailbroken")) return false;
    std::lock_guard lock(jailbreakMutex);
    if (jailbreakFlag < 0) {
        const std::string& root = jailbreakRoot;
        bool found = exists(root + "/Applications/Cydia.app") || exists(root + "/private/var/lib/apt/") ||
                     (root.empty() ? exists("Applications/Cydia.app") : false);
        if (!found) {
            const std::string probe = root + "/private/zvTest_Jailbreak.txt";
            const std::string body = "ZVJailbreak test string";
            found = NSDataFile::writeStringToFile(body, probe, true);
            // The probe file is deleted right after a successful write, so nothing is left behind.
            if (found) ::unlink(probe.c_str());
        }
        jailbreakFlag = found ? 1 : 0;
    }
    return jailbreakFlag == 1;
}

// Returns 1 for Wi-Fi, 2 for cellular and 0 for none; a simulator, known by model name or an x86
// machine string, reports 1. Only interfaces that are not loopback and carry an IPv4 or IPv6
// address count. en0 means Wi-Fi and pdp_ip0 means cellular, and Wi-Fi wins when both are present.
int32_t ZVUtils::accessStatus() {
    const std::string machine = deviceModelString();
    const std::string model = UIDevice::currentDevice()->model();
    if (model == "iPhone Simulator" || machine == "x86_64" || machine == "i386") return 1;
    bool wifi = false, cellular = false;
    for (const auto& i : networkInterfaceList()) {
        if (i.loopback || !(i.ipv4 || i.ipv6)) continue;
        wifi = wifi || i.name == "en0";
        cellular = cellular || i.name == "pdp_ip0";
    }
    return wifi ? 1 : cellular ? 2 : 0;
}

std::string ZVUtils::accessString() {
    switch (accessStatus()) {
        case 1: return "WiFi";
        case 2: return "CellNetwork";
        default: return "";
    }
}

// Created once under cacheMutex and then shared. If the framework or the class is missing it stays
// null, and the next call tries the load again.
std::shared_ptr<NSObject> ZVUtils::CTTelephonyNetworkInfoObject() {
    std::lock_guard lock(cacheMutex);
    if (!telephony && loadSysFramework("CoreTelephony.framework")) {
        if (ObjCClass* cls = NSClassFromString("CTTelephonyNetworkInfo")) telephony = cls->createInstance();
    }
    return telephony;
}

// The radio technology without its platform prefix: CTRadioAccessTechnologyLTE gives "LTE". A
// value without the prefix is kept whole, and no info object or no string gives "unknown".
std::string ZVUtils::accessSubType() {
    auto info = CTTelephonyNetworkInfoObject();
    if (!info) return "unknown";
    auto tech = performSelector(info.get(), "currentRadioAccessTechnology");
    if (!tech || !tech->isString()) return "unknown";
    std::string s(tech->asString());
    const std::string prefix = "CTRadioAccessTechnology";
    return s.rfind(prefix, 0) == 0 ? s.substr(prefix.size()) : s;
}

std::string ZVUtils::carrierString() { return carrierFact("carrierName"); }
std::string ZVUtils::mncString() { return carrierFact("mobileNetworkCode"); }
std::string ZVUtils::mccString() { return carrierFact("mobileCountryCode"); }

// Resolved once and cached under cacheMutex, in this order: the keychain copy when the keychain
// flag is "YES", then the id in the configure cache, then a new ZVSharedUDID value, which is
// stored. If the flag is set but the keychain held nothing, the resolved id is written back to it.
// An exception from ZVSharedUDID is logged and leaves the cache empty, so the next call tries
// again.
std::string ZVUtils::sharedUDIDString() {
    std::lock_guard lock(cacheMutex);
    if (!cachedUDID.empty()) return cachedUDID;
    const bool keychainFlag = ZVConfigureCache::keyChainLoad("kZVIdKeyChainKey", "isKC") == std::optional<std::string>("YES");
    std::string fromKeychain;
    if (keychainFlag) {
        fromKeychain = ZVConfigureCache::keyChainLoad("kSharedUDIDKC", "oid").value_or("");
        if (!fromKeychain.empty()) return cachedUDID = fromKeychain;
    }
    const Value stored = ZVConfigureCache::objectWithKey("zvOidStr");
    if (notEmptyString(stored)) {
        cachedUDID = std::string(stored.asString());
    } else {
        try {
            const std::string shared = ZVSharedUDID::value();
            if (!shared.empty()) {
                ZVConfigureCache::setObject(Value(shared), "zvOidStr");
                cachedUDID = shared;
            }
        } catch (const std::exception& e) {
            ZVLOG_COMMON(ZVLogFlagDebug, "Exception occurred: %@, %@", Value(e.what()), Value());
        }
    }
    if (keychainFlag && fromKeychain.empty() && !cachedUDID.empty())
        ZVConfigureCache::keyChainSave(cachedUDID, "kSharedUDIDKC", "oid");
    return cachedUDID;
}

std::string ZVUtils::idfv() {
    if (!ZVConfigManager::isValidField("header_idfv")) return "";
    auto uuid = UIDevice::currentDevice()->identifierForVendor();
    return uuid ? uuid->UUIDString() : std::string();
}

std::string ZVUtils::idfa() {
    if (!ZVConfigManager::isValidField("header_idfa")) return "";
    std::lock_guard lock(cacheMutex);
    if (cachedIdfa.empty()) cachedIdfa = advertisingIdentifier();
    return cachedIdfa;
}

// The same advertising identifier as idfa, gated by the same header field but cached separately.
std::string ZVUtils::zvfa() {
    if (!ZVConfigManager::isValidField("header_idfa")) return "";
    std::lock_guard lock(cacheMutex);
    if (cachedZvfa.empty()) cachedZvfa = advertisingIdentifier();
    return cachedZvfa;
}

std::string ZVUtils::zdid() {
    // Asks ZDDevice by name only when its header field is on and the class exists.
    if (!ZVConfigManager::isValidField("header_zdid") || !NSClassFromString("ZDDevice")) return "";
    return text(performClassSelector("ZDDevice", "zdid"));
}

// The stored token must be data of at least 32 bytes. Only the first 32 are used, as 64 lowercase
// hex characters, and shorter data is logged with its length and gives an empty string.
std::string ZVUtils::deviceToken() {
    const Value token = ZVConfigureCache::objectWithKey("kVAvevadaUserDefaultKeyForDeviceToken");
    if (!token.isData()) return "";
    const auto& bytes = token.asData();
    if (bytes.size() < 32) {
        ZVLOG_COMMON(ZVLogFlagError, "common_deviceToken_error1", Value(static_cast<uint64_t>(bytes.size())));
        return "";
    }
    return bytesToHexString(bytes.data(), 32);
}

std::string ZVUtils::appPackageNameString() { return infoString("CFBundleIdentifier"); }
std::string ZVUtils::appDisplayNameString() { return infoString("CFBundleDisplayName"); }
// The first non-empty of the display name, the bundle name and the executable name.
std::string ZVUtils::realAppDisplayNameString() {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName", "CFBundleExecutable"}) {
        std::string s = infoString(key);
        if (!s.empty()) return s;
    }
    return "";
}
std::string ZVUtils::appBundleVersionString() { return infoString("CFBundleVersion"); }
std::string ZVUtils::appShortVersionString() { return infoString("CFBundleShortVersionString"); }

std::string ZVUtils::processName() {
    // Read once, by the first caller; the language makes the static's initialisation thread-safe.
    static const std::string name = NSProcessInfo::processInfo()->processName();
    return name;
}
