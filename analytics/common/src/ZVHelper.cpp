/*
 * Process-wide helpers for the analytics layer. A shared singleton holds module tags and module
 * versions behind one mutex. Static functions decide region, whether posting is throttled by the
 * defcon level, the app state, UTF-8 trimming, and the app version record kept under "zplusDevice"
 * in the configuration cache. preVersions compares against that record before rewriting it, so the
 * comparison always sees the previous version.
 */
#include <analytics_common/ZVHelper.h>

#include <chrono>
#include <cstdio>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVUtils.h>
#include <platform_runtime/NSDate.h>
#include <platform_foundation/NSLocale.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/UIApplication.h>

namespace {
double nowSeconds() {
    return NSDate::date().timeIntervalSince1970();
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which gives the code points of
// valid UTF-8. For example, "héllo" is 6 bytes and counts 5.
std::size_t utf8Characters(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The first `count` characters of UTF-8 text.
std::string prefixCharacters(const std::string& s, std::size_t count) {
    // Stops at the lead byte of character count+1, so the cut never splits a multibyte sequence; a
    // count of 0 gives "".
    std::size_t seen = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (seen == count) break;
            ++seen;
        }
    }
    return s.substr(0, i);
}
}  // namespace

// Both semaphores start at 0, so a wait on either blocks until something signals it.
ZVHelper::ZVHelper() : zvsema_(dispatch_semaphore_create(0)), zvsemasl_(dispatch_semaphore_create(0)) {}

std::shared_ptr<ZVHelper> ZVHelper::sharedInstance() {
    // Built once through a function-local static, whose initialisation C++ makes thread-safe;
    // every caller shares this instance.
    static const auto instance = std::make_shared<ZVHelper>();
    return instance;
}

Value ZVHelper::moduleTag() const {
    // Reads take the same mutex as the setters, so a copy is never taken mid-update.
    std::lock_guard lock(mutex_);
    return moduleTag_.copy();
}
void ZVHelper::setModuleTagValue(const std::string& key, const Value& value) {
    std::lock_guard lock(mutex_);
    moduleTag_.setObject(value, key);
}
void ZVHelper::removeModuleTag(const std::string& key) {
    std::lock_guard lock(mutex_);
    moduleTag_.removeObjectForKey(key);
}
Value ZVHelper::moduleVer() const {
    std::lock_guard lock(mutex_);
    return moduleVer_.copy();
}
void ZVHelper::setModuleVersion(const std::string& key, const std::string& version) {
    std::lock_guard lock(mutex_);
    moduleVer_.setObject(Value(version), key);
}

std::string ZVHelper::sdkVersionString() {
    // The suffix depends only on whether that class can be found in the process.
    return NSClassFromString("ZuzOzevoGameAnalytics") ? "7.3.5+G" : "7.3.5";
}

std::string ZVHelper::appVersionString() { return ZVUtils::appShortVersionString(); }

uint64_t ZVHelper::UTCTimeIntervalMS() { return ZVUtils::UTCIntervalMS(); }

std::string ZVHelper::zplusSuperFilePath() { return ZVFileUtility::zavezDirectory() + "/zplusSuper.plist"; }
std::string ZVHelper::zplusPreFilePath() { return ZVFileUtility::zavezDirectory() + "/zplusPre.plist"; }
std::string ZVHelper::zplusEventsPath() { return ZVFileUtility::zavezDirectory() + "/zplusEvents.plist"; }

bool ZVHelper::checkIsOverseas() {
    // An imprint country wins over device signals, and only exactly "cn" counts as domestic.
    if (auto country = ZVEnvelopeBuild::imprintProperty("country")) return *country != "cn";
    return isOverSeas();
}

bool ZVHelper::isOverSeas() {
    const std::string mcc = ZVUtils::mccString();
    // Without a mobile country code the locale region decides, and a missing region counts as
    // overseas.
    if (mcc.empty()) return NSLocale::currentLocale()->countryCode().value_or("") != "CN";
    return mcc != "460" && mcc != "461";
}

bool ZVHelper::defconPass() {
    const double t = elapsedTimeFromPost();
    // A missing or non-numeric last post (-1), a non-positive elapsed time or NaN lets the post
    // through.
    if (!(t > 0)) return true;
    double required = 0;
    // Levels 1 to 3 require growing waits, measured in seconds since the last post; any other
    // level does not throttle. At level 2, 10000 s elapsed gives false.
    switch (ZVEnvelopeBuild::sharedInstance()->defcon()) {
        case 1: required = 14400; break;
        case 2: required = 28800; break;
        case 3: required = 86400; break;
        default: return true;
    }
    return t >= required;
}

double ZVHelper::elapsedTimeFromPost() {
    const Value last = ZVConfigureCache::objectWithKey("lastPostInterval");
    if (last.isNull()) return -1;
    return elapsedTimeFromLastPost(last);
}

double ZVHelper::elapsedTimeFromLastPost(const Value& time) {
    if (!time.isNumber()) return -1;
    return nowSeconds() - time.doubleValue();
}

int32_t ZVHelper::getAppState() {
    const int64_t s = UIApplication::sharedApplication()->applicationState();
    // Raw states 0 to 2 become 1 to 3, leaving 0 for any other value.
    return (s >= 0 && s <= 2) ? static_cast<int32_t>(s + 1) : 0;
}

std::string ZVHelper::arrayToAgStr(const Value& array) {
    std::string out;
    bool first = true;
    // Only non-empty strings are appended; each later usable one gets a "!" before it. For
    // example, ["a", 5, "b"] gives "a!b".
    for (const Value& v : array.asArray()) {
        const bool usable = v.isString() && !v.asString().empty();
        if (first) {
            if (usable) out += std::string(v.asString());
            first = false;
        } else if (usable) {
            out += "!" + std::string(v.asString());
        }
    }
    return out;
}

bool ZVHelper::checkU48Character(const std::string& text) {
    // Rejects empty text and any byte below 48, the code of '0'. Bytes of multibyte UTF-8 are all
    // above that and pass.
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < 48) return false;
    return true;
}

std::string ZVHelper::trimUTF8String(const std::string& text, int64_t limit) {
    if (text.empty() || limit < 1) return "";
    std::string s = text;
    // Each pass scales the character count by limit/bytes and drops one more character, until the
    // bytes fit. For 5 two-byte characters (10 bytes) with a limit of 6: keep = 5*6/10-1 = 2,
    // giving 4 bytes.
    while (static_cast<int64_t>(s.size()) > limit) {
        const std::size_t chars = utf8Characters(s);
        const int64_t keep = static_cast<int64_t>(chars) * limit / static_cast<int64_t>(s.size()) - 1;
        s = keep > 0 ? prefixCharacters(s, static_cast<std::size_t>(keep)) : std::string();
    }
    return s;
}

bool ZVHelper::isCheckVersion(const std::string& version) {
    const Value record = ZVConfigureCache::objectWithKey("zplusDevice");
    // A record without a version text stands for the empty version.
    const Value& stored = record.objectForKey("app_version");
    // True when the stored version differs from the given one, including when no record exists and
    // version is non-empty.
    return (stored.isString() ? std::string(stored.asString()) : std::string()) != version;
}

Value ZVHelper::preVersions(const std::string& version) {
    const Value record = ZVConfigureCache::objectWithKey("zplusDevice");
    auto text = [&record](const char* key) {
        const Value& v = record.objectForKey(key);
        return v.isString() ? std::string(v.asString()) : std::string();
    };
    std::string previous = text("$pr_ve"), date = text("$ud_da");
    // On a change, the previous version becomes the stored one, or "0" if there is none. The date
    // comes from zvaupdateVersion for this version, else the current seconds formatted with "%f".
    // Otherwise the stored $pr_ve and $ud_da are kept.
    if (isCheckVersion(version)) {
        previous = text("app_version");
        if (previous.empty()) previous = "0";
        const Value updates = ZVConfigureCache::objectWithKey("zvaupdateVersion");
        const Value& known = updates.objectForKey(version);
        if (!known.isNull()) {
            date = known.stringValue();
        } else {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%f", nowSeconds());
            date = buf;
        }
    }
    // The record is rewritten on every call, so a second call with the same version sees no change
    // and returns the saved pair.
    ZVConfigureCache::setObject(Value::dict({{"$pr_ve", previous}, {"$ud_da", date}, {"app_version", version}}),
                                "zplusDevice");
    return Value::dict({{"$pr_ve", previous}, {"$ud_da", date}});
}
