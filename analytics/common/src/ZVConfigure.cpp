/*
 * Starts the common layer. initWithAppkey drops foreign imprint and reloads configuration; then,
 * once per process, it records the app key and channel, applies a time-limited debug key, looks up
 * linked companion classes by name, appends their component flags and versions, and starts the
 * companions that are present. Companions are reached only through the runtime, and callClass
 * returns nothing when a class or selector is absent. The other static calls set logging,
 * encryption, analytics and wrapper type, or expose identifiers. NS_CLASS_LOAD registers each of
 * them as a class operation callable by selector.
 */
#include <analytics_common/ZVConfigure.h>

#include <mutex>

#include <analytics_common/VODiz.h>
#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigManager.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <platform_runtime/ObjCRuntime.h>

#include "ZVUploadQueues.h"

namespace {

// Stored as "a_ver", and with "+G" for rows that have a version key but no selector.
constexpr char kSdkVersion[] = "7.3.5";
constexpr char kInnerVersion[] = "1.2.0";
constexpr char kComponentName[] = "ZAvezCommon";

bool classExists(const char* name) { return NSClassFromString(name) != nullptr; }

// A class operation called by name only when the class answers it.
std::optional<Value> callClass(const char* className, const char* selector, const Value::Array& args = {}) {
    ObjCClass* cls = NSClassFromString(className);
    // Returns nullopt both when the class is not linked and when it lacks the selector, so callers
    // may ignore the result for optional modules.
    if (!cls || !cls->respondsToSelector(selector)) return std::nullopt;
    return performClassSelector(cls, selector, args);
}

void storeVersion(const char* key, const std::optional<Value>& version) {
    // Only a non-empty version is stored; a missing class or an empty result leaves the key unset.
    if (version && ZVUtils::notEmptyString(*version))
        ZVHelper::sharedInstance()->setModuleVersion(key, version->asStdString());
}

int32_t imprintInt(const char* key) {
    const auto v = ZVEnvelopeBuild::imprintProperty(key);
    // A missing or empty imprint value reads as 0.
    return v && !v->empty() ? Value(*v).intValue() : 0;
}

void applyDebugKey() {
    const Value key = ZVConfigureCache::objectWithKey("zvdk");
    const Value agingValue = ZVConfigureCache::objectWithKey("zvsendaging");
    const Value aging = agingValue.isNull() ? Value() : Value(agingValue.stringValue());
    // The debug key needs both zvdk and zvsendaging; without either, nothing is changed.
    if (!ZVUtils::notEmptyString(key) || !ZVUtils::notEmptyString(aging)) return;
    const Value storedAt = ZVConfigureCache::objectWithKey("zvEndTime");
    // Without zvEndTime the stored entries are neither applied nor removed.
    if (storedAt.isNull()) return;
    const auto now = static_cast<int64_t>(ZVUtils::UTCIntervalMS());
    // The time elapsed since zvEndTime is compared with the aging value. With zvEndTime 1000,
    // aging 600000 and now 500000, the elapsed time is 499000, below the limit, so the key is
    // applied. Once the elapsed time reaches aging, all three entries are removed.
    if (now - storedAt.integerValue() >= aging.integerValue()) {
        for (const char* k : {"zvdk", "zvsendaging", "zvEndTime"}) ZVConfigureCache::removeObjectForKey(k);
    } else {
        ZVConfigureCache::sharedInstance()->setDebugkey(key.asStdString());
    }
}

void startUp(const std::string& key, const Value& channel) {
    auto settings = ZVConfigureCache::sharedInstance();
    auto helper = ZVHelper::sharedInstance();
    applyDebugKey();
    helper->setModuleVersion("i_ver", kInnerVersion);
    ZVLOG_COMMON(ZVLogFlagDebug, "common_init_debug1", Value(kSdkVersion));

    if (classExists("VUVuvev")) {
        (void)callClass("VUVuvev", "initVUVuvev:channel:", {Value(key), channel});
        ZVUtils::appendComponentFlag("c");
        storeVersion("c_ver", callClass("VUVuvev", "getVersion"));
    }
    if (classExists("VODiz")) {
        // zvZeroKey must equal the string "YES" for the zero-key initialisation to run.
        if (ZVConfigureCache::objectWithKey("zvZeroKey") == Value("YES")) ZVUtils::VODizInit();
        ZVUtils::appendComponentFlag("z");
        storeVersion("z_ver", callClass("VODiz", "getSDKVersion"));
    }

    const Value stored = ZVConfigureCache::objectWithKey("appkey");
    // An empty stored key is filled without a warning; a different one is overwritten after a
    // warning, so the latest key always wins.
    if (!ZVUtils::notEmptyString(stored)) {
        ZVConfigureCache::setObject(Value(key), "appkey");
    } else if (stored.asString() != key) {
        ZVLOG_COMMON(ZVLogFlagWarning, "common_init_warn1");
        ZVConfigureCache::setObject(Value(key), "appkey");
    }
    settings->setAppkey(key);
    if (ZVUtils::notEmptyString(channel))
        settings->setChannel(channel.asStdString());
    else
        ZVLOG_COMMON(ZVLogFlagWarning, "common_init_warn2");
    ZVLOG_COMMON(ZVLogFlagInfo, "common_init_info1");

    // Used only at the end, to decide whether E_ZV_C_INNER_DATA is sent; the zero-envelope event
    // below is sent in any case.
    const bool zeroKey = ZVConfigureCache::objectWithKey("zvZeroKey") == Value("YES");
    ZVWorkDispatch::sendEvent(Value(), E_ZV_C_ZERO_ENVELOPE, nullptr);

    // !aEnabled() means analytics is on, since the flag holds the inverse.
    if (!settings->aEnabled() && classExists("ZuzOzevo")) {
        ZVUtils::appendComponentFlag("a");
        helper->setModuleVersion("a_ver", kSdkVersion);
    }
    // Optional companion modules: none of them is part of this program, so each lookup
    // finds nothing; the rows stay so that a linked module would be announced.
    struct Row {
        const char *name, *flag, *versionKey, *versionSelector;
    };
    static constexpr Row rows[] = {
        {"VOZevazu", "v", "v_ver", "libVersion"},     {"ZVSocialManager", "s", nullptr, nullptr},
        {"VAvevada", "p", nullptr, nullptr},          {"ZVErrorCatch", "e", nullptr, nullptr},
        {"ZEVad", "u", nullptr, nullptr},             {"ZuzOzevoLink", "l", "l_ver", "sdkVersion"},
        {"ZVRemoteConfig", "t", "t_ver", "sdkVersion"}, {"ZVCommonHandler", "n", "n_ver", "getVersion"},
        {"ZVSMS", "m", "m_ver", "getVersion"},        {"ZuzOzevoGameAnalytics", "g", "g_ver", nullptr},
    };
    for (const Row& row : rows) {
        if (!classExists(row.name)) continue;
        ZVUtils::appendComponentFlag(row.flag);
        // A row with a selector stores what its class reports. The only row with a version key but
        // no selector, ZuzOzevoGameAnalytics, gets the SDK version with "+G". Rows with neither
        // only add their flag.
        if (row.versionSelector) storeVersion(row.versionKey, callClass(row.name, row.versionSelector));
        else if (row.versionKey) helper->setModuleVersion(row.versionKey, std::string(kSdkVersion) + "+G");
    }
    // "o" and "i" are appended unconditionally, after any companion flags.
    ZVUtils::appendComponentFlag("o");
    ZVUtils::appendComponentFlag("i");
    if (classExists("ZVABTestManager")) ZVUtils::appendComponentFlag("x");

    if (!settings->aEnabled()) (void)callClass("ZuzOzevoSession", "startAnalyticsWithAppkey:", {Value(key)});

    (void)callClass("VOZevazu", "startWithAppkey:", {Value(key)});
    // The key is set on the object returned by defaultManager, and only when that result is an
    // object.
    if (const auto social = callClass("ZVSocialManager", "defaultManager"); social && social->isObject())
        (void)performSelector(social->asObject().get(), "setZvSocialAppkey:", {Value(key)});
    (void)callClass("VAvevada", "startWithAppkey:", {Value(key)});
    if (classExists("ZVABTestManager")) {
        // This is only a warning; ZVABTestManager is started either way.
        if (classExists("ZVAutoEventBindingManager")) ZVLOG_COMMON(ZVLogFlagWarning, "common_init_warn3");
        (void)callClass("ZVABTestManager", "initWithAppkey:", {Value(key)});
    }
    if (zeroKey) ZVWorkDispatch::sendEvent(Value(), E_ZV_C_INNER_DATA, nullptr);
}

}  // namespace

void ZVConfigure::initWithAppkey(const Value& appKey, const Value& channel) {
    // An empty key stops here, before any imprint or configuration work.
    if (ZVUtils::isEmptyString(appKey)) {
        ZVLOG_COMMON(ZVLogFlagError, "common_init_error1");
        return;
    }
    // Before anything reads it: an imprint of another collector names that collector's hosts.
    ZVBuildPayload::dropImprintOfOtherHosts();
    // Runs on every call, so a repeated initialisation re-reads server config even though startUp
    // runs once.
    ZVConfigManager::shareInstance()->updateServerConfig();
    if (const auto engine = performClassSelector("ZuzOzevoInternal", "sharedInstance"); engine && engine->isObject()) {
        (void)performSelector(engine->asObject().get(), "setIsNothook:", {Value(imprintInt("hk"))});
        (void)performSelector(engine->asObject().get(), "setBackstate:", {Value(imprintInt("backstate"))});
    }
    static std::once_flag once;
    // Only the first accepted call's key and channel reach startUp; later calls redo the steps
    // above but leave the stored app key as it was.
    std::call_once(once, [&] { startUp(appKey.asStdString(), channel); });
}

void ZVConfigure::setLogEnabled(bool enabled) {
    (void)ZVCommonLogRegisterComponent(ZVCommonLogComponentCommon, kComponentName, kSdkVersion);
    (void)ZVCommonLogSetComponentLevel(ZVCommonLogComponentCommon, enabled ? ~0 : 0);
    (void)callClass("VUVuvev", "enableDebugLog:", {Value(enabled)});
    ZVHelper::sharedInstance()->setLogEnabled(enabled);
    if (const auto social = callClass("ZVSocialManager", "defaultManager"); social && social->isObject())
        (void)performSelector(social->asObject().get(), "openLog:", {Value(enabled)});
    // Because the flag is inverted, ZuzOzevo is told only while analytics is on.
    if (!ZVConfigureCache::sharedInstance()->aEnabled()) (void)callClass("ZuzOzevo", "setLogEnabled:", {Value(enabled)});
    (void)callClass("VAvevada", "setLogEnabled:", {Value(enabled)});
    (void)callClass("ZVABTestManager", "enableLogging:", {Value(enabled)});
}

void ZVConfigure::setEncryptEnabled(bool enabled) { ZVConfigureCache::sharedInstance()->setEncryptEnabled(enabled); }

// Stored inverted: enabling analytics clears the aEnabled flag.
void ZVConfigure::setAnalyticsEnabled(bool enabled) { ZVConfigureCache::sharedInstance()->setAEnabled(!enabled); }

bool ZVConfigure::setWraperType(const std::string& type, const std::string& version) {
    static const char* const accepted[] = {"native", "Cocos2d-x", "Cocos2d-x_lua", "Unity",  "react-native",
                                           "phonegap", "weex",    "hybrid",        "flutter"};
    bool known = false;
    // Matching is exact and case-sensitive, so "unity" is rejected and "Unity" is accepted.
    for (const char* a : accepted) known = known || type == a;
    if (!known) return false;
    auto settings = ZVConfigureCache::sharedInstance();
    // An empty version leaves any earlier wrapper version in place; an unknown type changes
    // neither value.
    if (!version.empty()) settings->setWraperVersion(version);
    settings->setWraperType(type);
    return true;
}

std::optional<std::string> ZVConfigure::zvidString() { return ZVEnvelopeBuild::imprintProperty("zvid"); }

std::string ZVConfigure::deviceIDForIntegration() { return ZVUtils::sharedUDIDString(); }

std::string ZVConfigure::getZavezZID() { return ZVUtils::getZid(); }

void ZVConfigure::endZVBackgroundTask() { ZVConfigureCache::sharedInstance()->endBackgroundTask(); }

bool ZVConfigure::waitForUploads(dispatch_time_t deadline) { return ZVUploadQueues::closeAndWait(deadline); }

namespace {
Value optionalText(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
// Missing arguments read as a null Value instead of indexing past the array.
Value arg(const Value::Array& args, std::size_t i) { return i < args.size() ? args[i] : Value(); }
}  // namespace

NS_CLASS_LOAD(ZVConfigure) {
    (void)ZVCommonLogRegisterComponent(ZVCommonLogComponentCommon, kComponentName, kSdkVersion);
    // Logging starts off at load; setLogEnabled re-registers the component and sets its level.
    ZVCommonLogSetEnabled(false);
    cls.addClassOperation("initWithAppkey:channel:", [](ObjCClass&, const Value::Array& a) {
        ZVConfigure::initWithAppkey(arg(a, 0), arg(a, 1));
        return Value();
    });
    cls.addClassOperation("setLogEnabled:", [](ObjCClass&, const Value::Array& a) {
        ZVConfigure::setLogEnabled(arg(a, 0).boolValue());
        return Value();
    });
    cls.addClassOperation("setEncryptEnabled:", [](ObjCClass&, const Value::Array& a) {
        ZVConfigure::setEncryptEnabled(arg(a, 0).boolValue());
        return Value();
    });
    cls.addClassOperation("setAnalyticsEnabled:", [](ObjCClass&, const Value::Array& a) {
        ZVConfigure::setAnalyticsEnabled(arg(a, 0).boolValue());
        return Value();
    });
    cls.addClassOperation("setWraperType:wrapperVersion:", [](ObjCClass&, const Value::Array& a) {
        return Value(ZVConfigure::setWraperType(arg(a, 0).stringValue(), arg(a, 1).stringValue()));
    });
    cls.addClassOperation("zvidString", [](ObjCClass&, const Value::Array&) { return optionalText(ZVConfigure::zvidString()); });
    cls.addClassOperation("deviceIDForIntegration",
                          [](ObjCClass&, const Value::Array&) { return Value(ZVConfigure::deviceIDForIntegration()); });
    cls.addClassOperation("getZavezZID", [](ObjCClass&, const Value::Array&) { return Value(ZVConfigure::getZavezZID()); });
    cls.addClassOperation("endZVBackgroundTask", [](ObjCClass&, const Value::Array&) {
        ZVConfigure::endZVBackgroundTask();
        return Value();
    });
    cls.addClassOperation("waitForUploadsUntil:", [](ObjCClass&, const Value::Array& a) {
        // The raw integer is taken as a dispatch_time_t deadline, with no conversion.
        return Value(ZVConfigure::waitForUploads(static_cast<dispatch_time_t>(arg(a, 0).integerValue())));
    });
}
