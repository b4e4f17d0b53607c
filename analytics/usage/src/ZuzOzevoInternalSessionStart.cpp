// Session-start rows and envelopes, the zero-key variant and the activate-session envelope.
//
// Rows leave the store only after a build that succeeded: an empty result, or one holding
// "exception" (a refused or unsaved build), keeps them for a later envelope.
#include <analytics_usage/ZuzOzevoInternal.h>

#include <analytics_common/ZVComReportPolicyManager.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVANTerminate.h>
#include <analytics_usage/ZVComPackage.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <analytics_usage/ZuzOzevoSession.h>
#include <platform_foundation/NSNotification.h>

#include "ZVUsageLog.h"
#include "ZuzOzevoNumberText.h"

namespace {

// Session-start envelopes and cache rows are filed under this subfolder.
constexpr char kSubFolder[] = "sessionstart";
// This key holds the time of the first session-start header. Its absence is what marks a header as
// the first.
constexpr char kActivateKey[] = "zvActivateMsg";

bool reachable() {
    const int32_t status = ZVConfigureCache::sharedInstance()->eNetStatus();
    // Only network statuses 1 and 2 count as reachable.
    return status == 1 || status == 2;
}

std::string orCurrent(const std::string& version) {
    // An empty version falls back to the current app version.
    return ZVUtils::isEmptyString(Value(version)) ? ZVHelper::appVersionString() : version;
}

// {"st": "1"} plus the caller's entries; "atm" = "1" on the first envelope of the device.
Value startHeader(const Value& extra, bool& first) {
    // The caller's entries are merged after "st", so an "st" key in extra replaces the default.
    Value header = Value::dict({{"st", "1"}});
    header.setMutable(true);
    if (extra.isDictionary())
        for (const auto& [key, value] : extra.asDictionary()) header.setObject(value, key);
    // The key is stored here, before any envelope is built. A build that fails later still leaves
    // every later header without "atm".
    first = ZVConfigureCache::objectWithKey(kActivateKey).isNull();
    if (first) {
        ZVConfigureCache::setObject(Value(ZVUtils::UTCIntervalMS()), kActivateKey);
        header.setObject(Value("1"), Value("atm"));
    }
    return header;
}

}  // namespace

void ZuzOzevoInternal::sessionStartForRedidid(const Value& header, const std::string& version, bool isProFile,
                                              bool isMake) {
    const auto policy = ZVComReportPolicyManager::sharedInstance()->curReportPolicy();
    // Under policy type 10, sending waits for the policy's commit check, which is given the last
    // post interval, or null if that is not a number. A refused non-make call only stores the row.
    if (policy && policy->reportPolicyType() == 10) {
        const Value last = ZVConfigureCache::objectWithKey("zvSBLastPostInterval");
        const Value context = Value::dict({{"ZVComSBDefconLastPost", last.isNumber() ? last : Value()}});
        const int32_t defcon = ZVEnvelopeBuild::sharedInstance()->defcon();
        if (policy->doShouldCommitJobwithContext(context)) {
            // The make path under this policy always uses the current app version and ignores the
            // version argument.
            if (isMake) doMakeSessionStartEnvelopeForRedidid(header, ZVHelper::appVersionString(), defcon, isProFile);
            else doSessionStartForRedidid(header, version, defcon, isProFile);
        } else if (!isMake) {
            doCreateSessionStartForRedidid(header, version);
        }
        return;
    }
    // Under any other policy, the envelope is made with defcon 0.
    if (isMake) doMakeSessionStartEnvelopeForRedidid(header, version, 0, isProFile);
    else doSessionStartForRedidid(header, version, 0, isProFile);
}

void ZuzOzevoInternal::doSessionStartForRedidid(const Value& header, const std::string& version, int32_t defcon,
                                                bool isProFile) {
    const std::string v = orCurrent(version);
    // The row is stored before the envelope is made, so the package below includes the start that
    // was just recorded.
    doCreateSessionStartForRedidid(header, v);
    doMakeSessionStartEnvelopeForRedidid(header, v, defcon, isProFile);
}

// Both parameters are ignored. The row's property JSON holds "_$sp", "_$pp" when they are
// non-empty, and "state_s".
void ZuzOzevoInternal::doCreateSessionStartForRedidid(const Value&, const std::string&) {
    Value property = Value::mutableDictionary();
    if (zplusDic_.isDictionary() && zplusDic_.count() > 0) property.setObject(zplusDic_, Value("_$sp"));
    if (zplusPreDic_.isDictionary() && zplusPreDic_.count() > 0) property.setObject(zplusPreDic_, Value("_$pp"));
    property.setObject(Value(state_), Value("state_s"));
    // With no session ID, nothing is stored, even though the property was already built.
    if (ZVUtils::isEmptyString(Value(sessionID_))) return;
    const auto session = ZuzOzevoSession::sharedInstance();
    // A continued session starts at the return to the foreground.
    const double start = (state_ == 4 || state_ == 5) ? session->launchTime() : sessionBeginMS_;
    ZVUaDB::sharedInstance()->insertSessionToStTable(sessionID_, numberText(start),
                                                     ZVUtils::JSONFragment(property).value_or(""));
}

Value ZuzOzevoInternal::packageSessionStart(const Value& header, const std::string& version, int32_t defcon) {
    // Defcon 0 sends the stored rows with the profile. Defcon 1 sends only sessionId and
    // start_time. Defcon 2 sends one row made for the current session. Defcon 3 sends metadata
    // only. Any other defcon, or no stored rows for defcon 0 and 1, gives a null Value.
    switch (defcon) {
        case 0: {
            const Value rows(ZVUaDB::sharedInstance()->loadStTableWithVersion(version, ""));
            if (rows.count() == 0) return Value();
            return ZVComPackage::packageWithErrors(Value(), Value(), Value(), Value(), buildProfileDataForRedidid(),
                                                   Value(), Value(), header, rows);
        }
        case 1: {
            Value::Array reduced;
            for (const Value& row : ZVUaDB::sharedInstance()->loadStTableWithVersion(version, ""))
                reduced.push_back(Value::dict({{"sessionId", row.objectForKey(Value("sessionId"))},
                                               {"start_time", row.objectForKey(Value("start_time"))}}));
            if (reduced.empty()) return Value();
            return ZVComPackage::packageWithErrors(Value(), Value(), Value(), Value(), Value(), Value(), Value(),
                                                   header, Value(std::move(reduced)));
        }
        case 2: {
            const Value made = Value::array({Value::dict(
                {{"sessionId", ZuzOzevoApp::sessionId()}, {"start_time", std::to_string(ZVUtils::UTCIntervalMS())}})});
            return ZVComPackage::packageWithErrors(Value(), Value(), Value(), Value(), Value(), Value(), Value(),
                                                   header, made);
        }
        case 3: return ZVComPackage::packageMetadataWithExtHeadersData(header);
        default: return Value();
    }
}

void ZuzOzevoInternal::doMakeSessionStartEnvelopeForRedidid(const Value& extra, const std::string& version,
                                                            int32_t defcon, bool isProFile) {
    bool first = false;
    const Value header = startHeader(extra, first);
    // A build goes ahead when the zero key is granted and the network is reachable, or on the
    // first header, or for a profile call.
    const bool granted = ZVConfigureCache::objectWithKey("zvZeroKey") == Value("YES") && reachable();
    if (!granted && !first && !isProFile) return;
    const Value package = packageSessionStart(header, version, defcon);
    // A package without content, such as the null result for an unknown defcon, builds nothing.
    if (package.objectForKey(Value("content")).isNull()) return;
    const Value result = ZVEnvelopeBuild::sharedInstance()->buildEnvelopeWithExtHeaderSubFolder(
        package.objectForKey(Value("header")), package.objectForKey(Value("content")), Value(kSubFolder));
    if (!succeeded(result)) return;
    // Only after a successful build are the version's session-start rows cleared.
    ZVUaDB::sharedInstance()->clearStDataInTable(ZVUaDB::kSessionStartTable, version, "");
    outputZVLog(result);
}

void ZuzOzevoInternal::doMakeSessionStartEnvelopeForZero(const Value& extra, const std::string& version,
                                                         int32_t defcon, bool) {
    // Unlike the make path, this has no grant or reachability check and ignores its last argument.
    // It writes the package into the cache table instead of building an envelope.
    std::lock_guard lock(mutex_);
    bool first = false;
    Value header = startHeader(extra, first);
    const Value package = packageSessionStart(header, version, defcon);
    if (package.objectForKey(Value("content")).isNull()) return;
    Value packedHeader = package.objectForKey(Value("header"));
    const Value result = ZVEnvelopeBuild::sharedInstance()->insertToCacheTable(
        packedHeader, package.objectForKey(Value("content")), kSubFolder, "", ZVUaDB::kSdkVersion);
    if (!succeeded(result)) return;
    ZVUaDB::sharedInstance()->clearStDataInTable(ZVUaDB::kSessionStartTable, version, "");
    outputZVLog(result);
}

void ZuzOzevoInternal::asyncMakeSessionStartEnvelopeForRedidid(const Value& header, const std::string& version) {
    // The version is resolved before posting, so the queued request never carries an empty
    // version.
    ZVWorkDispatch::sendEvent(Value::dict({{"version", orCurrent(version)}, {"header", header}}),
                              E_ZV_A_SESSION_START_ENVELOPE, sharedInstance());
}

void ZuzOzevoInternal::zvNetWorkReachabilityChangedFromZVCommon(const NSNotification& notification) {
    // Only a non-zero status in the notification queues an envelope, with an empty header and the
    // current version.
    if (notification.object().integerValue() != 0) asyncMakeSessionStartEnvelopeForRedidid(Value(), "");
}

void ZuzOzevoInternal::buildActivateSessionForRedidid() {
    // When the network is unreachable, nothing is built or deleted.
    if (!reachable()) return;
    const int32_t defcon = ZVEnvelopeBuild::sharedInstance()->defcon();
    const std::string version = ZVHelper::appVersionString();
    Value package;
    // Defcon 3 sends metadata only. Defcons 0 to 2 send the stored sessions, with the profile only
    // at 0 and a dummy session in place of the real ones at 2. Any other defcon leaves package
    // null.
    if (defcon == 3) {
        removeSessions();
        package = ZVComPackage::packageMetadataWithExtHeadersData(Value());
    } else if (defcon >= 0 && defcon <= 2) {
        if (defcon == 2) {
            removeSessions();
            buildDummySession();
        }
        const Value profile = defcon == 0 ? buildProfileDataForRedidid() : Value();
        const Value sessions(ZVANTerminate::loadTableWithVersion(version, ""));
        package = ZVComPackage::packageWithErrors(Value(), Value(), sessions, Value(), profile, Value(), Value(),
                                                  Value(), Value());
    }
    if (package.objectForKey(Value("content")).isNull()) return;
    const Value result = ZVEnvelopeBuild::sharedInstance()->buildEnvelopeWithExtHeader(
        package.objectForKey(Value("header")), package.objectForKey(Value("content")));
    if (!succeeded(result)) return;
    // The version's terminate rows are cleared only after a successful build.
    ZVANTerminate::clearDataInTableWithVersion(version, "");
    outputZVLog(result);
}
