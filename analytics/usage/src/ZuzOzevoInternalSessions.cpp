// The engine's session and profile work events (256, 257, 271, 272, 274, 275), the end of a
// session and the crash entry.
#include <analytics_usage/ZuzOzevoInternal.h>

#include <cstdio>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVANError.h>
#include <analytics_usage/ZVANTerminate.h>
#include <analytics_usage/ZVComPackage.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <analytics_usage/ZuzOzevoLocation.h>
#include <analytics_usage/ZuzOzevoSession.h>
#include <platform_runtime/ObjCRuntime.h>

#include "ZVUsageLog.h"
#include "ZuzOzevoNumberText.h"

namespace {

// Config key for the app version seen at the last session start or end. A session start that finds
// a different stored version treats it as an upgrade and flushes the old version's data first.
constexpr char kVersionKey[] = "ZVAppVersion";
// The profile keys name both the stored sign-in values and the entries of the sign-in work event
// that the watcher builds.
constexpr char kPUIDKey[] = "ZVProfilePUID";
constexpr char kProviderKey[] = "ZVProfileProvider";

// Returns empty text for an absent or non-string setting, so a comparison with an unset value
// matches only an empty input.
std::string settingText(const char* key) {
    const Value v = ZVConfigureCache::objectWithKey(key);
    return v.isString() ? v.asStdString() : std::string();
}

// The crash kit's user info of the signed-in profile, when the monitoring facade is present.
void tellCrashKit(const std::string& puid, const std::string& provider) {
    // Without a class of that name, the crash kit is not told anything.
    if (!NSClassFromString("VUVuvev")) return;
    // Values that ZVUtils::isEmptyString reports as empty are passed on as plain empty strings.
    auto orEmpty = [](const std::string& s) { return ZVUtils::isEmptyString(Value(s)) ? std::string() : s; };
    (void)ZVUtils::performClass("VUVuvev", "setCrashUerInfo:",
                                Value::dict({{"zv_app_puid", orEmpty(puid)}, {"zv_app_provider", orEmpty(provider)}}));
}

// ASCII letters only, whatever the locale: the store matches its rows' versions the same way.
bool sameIgnoringCase(const std::string& a, const std::string& b) {
    // For example, "2.1.0-RC" and "2.1.0-rc" match. Bytes outside A to Z, including every
    // non-ASCII byte, must be equal as they are, and strings of different length never match.
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace

// Does nothing when the report is not a dictionary or has no content. With a version, only cached
// data of that version is removed against the built envelope; with none, removeCacheData is used.
// The envelope is logged after the removal.
void ZuzOzevoInternal::oldDataEnvelope(const Value& header, const Value& report, const std::string* version) {
    if (!report.isDictionary() || report.objectForKey(Value("content")).isNull()) return;
    const Value result =
        ZVEnvelopeBuild::sharedInstance()->buildEnvelopeWithExtHeader(header, report.objectForKey(Value("content")));
    if (version) {
        removeCacheDataWithVersion(result, *version);
    } else {
        removeCacheData(result);
    }
    outputZVLog(result);
}

// The begin time goes through numberText, so 1700000000000.0 is stored as "1700000000000", and a
// fractional time keeps its digits.
void ZuzOzevoInternal::newSessionRow() {
    ZVANTerminate::insertSessionTable(sessionID_, numberText(sessionBeginMS_));
}

// Handles the queued session start. It adopts the watcher's id and begin time, checks the stored
// app version, then starts the session for the current version and opens its row.
void ZuzOzevoInternal::sessionStartEvent(const Value& object) {
    state_ = object.objectForKey(Value("zvState")).intValue();
    // The id and begin time the watcher made for this session; older senders give none.
    if (const Value sid = object.objectForKey(Value("sessionId")); ZVUtils::notEmptyString(sid))
        sessionID_ = sid.asStdString();
    // Without a numeric start time, the watcher's last launch time is used instead.
    const Value start = object.objectForKey(Value("startTime"));
    sessionBeginMS_ = start.isNumber() ? start.doubleValue() : ZuzOzevoSession::sharedInstance()->lastLaunchTime();

    const Value stored = ZVConfigureCache::objectWithKey(kVersionKey);
    const std::string current = ZVHelper::appVersionString();
    bool changed = false;
    // First run with no stored version: the pre-version fields are seeded and the current version
    // is stored, but nothing is flushed and changed stays false.
    if (!stored.isString()) {
        ZVComPackage::setPreVersionStringInLocal(ZVComPackage::preVersionString());
        ZVComPackage::setPreVersionDateStringInLocal(ZVComPackage::generateNewPreVersionDate());
        ZVConfigureCache::setObject(Value(current), kVersionKey);
    } else if (!sameIgnoringCase(stored.asStdString(), current)) {
        changed = true;
        const std::string old = stored.asStdString();
        const std::string previous = ZVComPackage::preVersionString();
        const std::string previousDate = ZVComPackage::preVersionDateString();
        const Value report = ForceBuildReportDataWithVersion(old);
        const Value reportHeader = report.objectForKey(Value("header"));
        // A mutable header is made from the report's header, or from nothing when the report has
        // none.
        Value header = reportHeader.isDictionary() ? reportHeader.mutableCopy() : Value::mutableDictionary();
        header.setObject(Value(previous), Value("$pr_ve"));
        header.setObject(Value(previousDate), Value("$ud_da"));
        header.setObject(Value(old), Value("app_version"));
        sessionStartForRedidid(header, old, true, true);
        ZVComPackage::setPreVersionStringInLocal(old);
        ZVComPackage::setPreVersionDateStringInLocal(ZVComPackage::generateNewPreVersionDate());
        ZVConfigureCache::setObject(Value(current), kVersionKey);
        oldDataEnvelope(header, report, &old);
    }
    // The current version's start is recorded in every case, after any upgrade flush.
    sessionStartForRedidid(Value(), current, false, false);
    loadCacheFromTempContainer();
    newSessionRow();
    zplusSessionBegin_ = zappSessionBegin_ = true;
    // Uploading starts now unless the version changed while the app is in the background.
    if (!(changed && ZuzOzevoSession::sharedInstance()->appInBackGround())) beginPerformJob(0);
    ZVLOG_USAGE(ZVLogFlagInfo, "analytics_init_info3", Value(sessionID_));
}

// Handles the queued end that the watcher sends on resign; the object is the session's duration in
// milliseconds. The current auto page is paired first so that it ends within this session.
void ZuzOzevoInternal::sessionEndEvent(const Value& object) {
    doPairCurAutoPage();
    // 64 bits: a session of more than 24.8 days keeps a positive duration.
    stopSession(object.integerValue());
    ZVLOG_USAGE(ZVLogFlagInfo, "analytics_init_info4", Value(sessionID_));
    // The next session start compares against the version that was running when this session
    // ended.
    ZVConfigureCache::setObject(Value(ZVHelper::appVersionString()), kVersionKey);
    saveAndCleanCache();
    ZVLOG_USAGE(ZVLogFlagInfo, "analytics_init_info2");
    beginPerformJob(0);
}

// Signing in again with the same provider and PUID is ignored. With no session running, or none
// begun by the engine, the profile is only stored. Otherwise the running session is stopped at its
// elapsed time and its data flushed, and a new session is recorded after the new profile is
// stored.
void ZuzOzevoInternal::profileSignInEvent(const Value& object) {
    const std::string provider = object.objectForKey(Value(kProviderKey)).stringValue();
    const std::string puid = object.objectForKey(Value(kPUIDKey)).stringValue();
    if (provider == settingText(kProviderKey) && puid == settingText(kPUIDKey)) return;
    const auto session = ZuzOzevoSession::sharedInstance();
    if (session->sessionStatus() == 0 || !zappSessionBegin_) {
        ZVConfigureCache::setObject(Value(provider), kProviderKey);
        ZVConfigureCache::setObject(Value(puid), kPUIDKey);
        return;
    }
    const std::string current = ZVHelper::appVersionString();
    stopSession(session->endSessionTime());
    saveAndCleanCache();
    state_ = object.objectForKey(Value("zvState")).intValue();
    sessionStartForRedidid(Value(), current, true, true);
    const Value report = ForceBuildReportData();
    // A null version makes oldDataEnvelope clear the cache without a version filter.
    oldDataEnvelope(report.objectForKey(Value("header")), report, nullptr);
    // The new profile is stored only after the flush, and before the new session row and restart.
    ZVConfigureCache::setObject(Value(provider), kProviderKey);
    ZVConfigureCache::setObject(Value(puid), kPUIDKey);
    tellCrashKit(puid, provider);
    newSessionRow();
    sessionStartForRedidid(Value(), current, true, false);
}

// Nothing happens when no PUID is stored. Only the watcher's status is checked here, not whether
// the engine began a session. The crash kit is told empty values, and state_ is taken from the
// event after the new row, just before the restart.
void ZuzOzevoInternal::profileSignOffEvent(const Value& object) {
    if (ZVConfigureCache::objectWithKey(kPUIDKey).isNull()) return;
    const auto session = ZuzOzevoSession::sharedInstance();
    if (session->sessionStatus() == 0) {
        ZVConfigureCache::removeObjectForKey(kProviderKey);
        ZVConfigureCache::removeObjectForKey(kPUIDKey);
        return;
    }
    const std::string current = ZVHelper::appVersionString();
    stopSession(session->endSessionTime());
    saveAndCleanCache();
    sessionStartForRedidid(Value(), current, true, true);
    const Value report = ForceBuildReportData();
    oldDataEnvelope(report.objectForKey(Value("header")), report, nullptr);
    ZVConfigureCache::removeObjectForKey(kProviderKey);
    ZVConfigureCache::removeObjectForKey(kPUIDKey);
    tellCrashKit("", "");
    newSessionRow();
    state_ = object.objectForKey(Value("zvState")).intValue();
    sessionStartForRedidid(Value(), current, true, false);
}

// Starts the job in mode 1 before building the start envelope from the event's header and version.
void ZuzOzevoInternal::sessionStartEnvelopeEvent(const Value& object) {
    beginPerformJob(1);
    doMakeSessionStartEnvelopeForRedidid(object.objectForKey(Value("header")),
                                         object.objectForKey(Value("version")).stringValue(),
                                         ZVEnvelopeBuild::sharedInstance()->defcon(), false);
}

// Only a state of 3 is changed: it becomes 5 when backstate_ is 1, otherwise 4, and a start for
// the current version is recorded. Any other state leaves the event without effect.
void ZuzOzevoInternal::appActivateEvent() {
    if (state_ != 3) return;
    state_ = backstate_.load() == 1 ? 5 : 4;
    sessionStartForRedidid(Value(), ZVHelper::appVersionString(), false, false);
}

// --- session end -----------------------------------------------------------------------------

void ZuzOzevoInternal::stopSession(int64_t durationMS) {
    // The overload below takes mutex_ again on the same thread, so mutex_ must be a lock that
    // allows re-entry.
    std::lock_guard lock(mutex_);
    stopSession(durationMS, sessionID_, sessionBeginMS_);
}

// Takes the id and begin time as arguments because the watcher calls it directly on a crash or
// kill with its own values. The end row gets begin plus duration: begin 1000000 and duration 65000
// give "1065000".
void ZuzOzevoInternal::stopSession(int64_t durationMS, const std::string& sid, double beginMS) {
    std::lock_guard lock(mutex_);
    std::lock_guard sql(sqlLock_);
    auto record = std::make_shared<ZVANTerminate>(static_cast<double>(durationMS));
    ZVANTerminate::insertSessionEndTable(sid, numberText(beginMS + static_cast<double>(durationMS)));
    // An empty id is only logged: the end row is still inserted, and the record keeps no session
    // id.
    if (ZVUtils::isEmptyString(Value(sid))) {
        ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn21");
    } else {
        record->session_id = sid;
    }

    const auto location = ZuzOzevoLocation::sharedInstance();
    // A fix with either coordinate zero counts as none; setLatitude never stores such a fix.
    if (const auto fix = location->fix(); fix.latitude != 0 && fix.longitude != 0) {
        const auto gpsTime = static_cast<int64_t>(fix.gps_time);
        const Value points = Value::array(
            {Value::dict({{"lat", fix.latitude}, {"lng", fix.longitude}, {"ts", gpsTime}})});
        // A failed serialization stores empty text.
        ZVUaDB::sharedInstance()->insertLocationToSdTable(sid, ZVUtils::JSONFragment(points).value_or(""));
        record->latitude = fix.latitude;
        record->longitude = fix.longitude;
        record->gps_time = gpsTime;
        // Clearing the fix keeps it from being attached to the next session's end as well.
        location->setFix({});
    }
    writePages();
    terminates_.push_back(record);
    record->outputZVLog();
    // Open timed-event begins are dropped so that an end in the next session cannot pair with
    // them.
    eventBeginTimes_.clear();
    ekvBeginTimes_.clear();
    vcDic_ = Value::mutableArray();
}

// --- crash entry -------------------------------------------------------------------------------

void ZuzOzevoInternal::setErrorSupportInfo(const Value& info) {
    // Always writes the shared engine's field. A null value leaves the stored one unchanged.
    if (info.isNull()) return;
    const auto engine = sharedInstance();
    std::lock_guard lock(engine->mutex_);
    engine->error_support_info_ = info;
}

Value ZuzOzevoInternal::error_support_info() const {
    std::lock_guard lock(mutex_);
    return error_support_info_;
}

void ZuzOzevoInternal::setCbBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    cbBlock_ = std::move(block);
}

// Records a crash text with the support info appended, then marks the watcher crashed and makes it
// inactive, which stops the session directly. When reporting is on but no support info was set, it
// logs and returns without touching the watcher or the callback.
void ZuzOzevoInternal::error(const std::string& crashText) {
    std::function<void()> callback;
    {
        std::lock_guard lock(mutex_);
        if (ZuzOzevoApp::sharedInstance()->crashReportEnabled()) {
            if (error_support_info_.isNull()) {
                ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error39");
                return;
            }
            auto info = [this](const char* key) { return error_support_info_.objectForKey(Value(key)).stringValue(); };
            auto record = std::make_shared<ZVANError>();
            setEventSessionID(*record);
            // The context is the crash text followed by one labelled line per support field.
            record->context = crashText + "\n\ndSYM UUID: " + info("binary_uuid") + "\nCPU Type: " + info("cpu_arch") +
                              "\nSlide Address: " + info("slide_address") + "\nBinary Image: " + info("image_name") +
                              "\nBase Address: " + info("image_base_address") + "\n";
            errors_.push_back(record);
            const Value context = Value::dict({{"context", record->context},
                                               {"ts", static_cast<int64_t>(record->ts)},
                                               {"error_source", 1}});
            ZVANError::insertTable(sessionID_, ZVUtils::JSONFragment(context).value_or(""));
            record->outputZVLog();
        }
        // The callback is copied under the lock and run after the lock is released. It also runs
        // after appInactivate, which takes the engine's lock itself through stopSession.
        callback = cbBlock_;
    }
    const auto session = ZuzOzevoSession::sharedInstance();
    session->setAppCrashed(true);
    session->appInactivate(nullptr);
    if (callback) callback();
}
