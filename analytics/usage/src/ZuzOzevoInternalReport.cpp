// The engine's report body: moving memory containers into the store, the report policies'
// condition, assembling a body within a byte budget, and deleting what went out.
//
// What a body held is remembered (`pending_`): removal after a good build deletes exactly
// those rows, so rows left out of a cut-down body, or stored after it was assembled, go with
// a later report instead of being deleted unsent.
#include <analytics_usage/ZuzOzevoInternal.h>

#include <algorithm>
#include <iterator>
#include <span>

#include <analytics_common/ZVComReportPolicyManager.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVANError.h>
#include <analytics_usage/ZVANTerminate.h>
#include <analytics_usage/ZVComCalculationEvent.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVComPackage.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <analytics_usage/ZuzOzevoSession.h>

#include "ZVUsageLog.h"
#include "ZuzOzevoNumberText.h"

namespace {

// Only the exact config value "YES" counts as granted; a missing key or any other value makes
// buildDataForRedidid return before it reads anything.
bool zeroKeyGranted() { return ZVConfigureCache::objectWithKey("zvZeroKey") == Value("YES"); }

// True only when an app key is present and ZVUtils treats its text as non-empty.
bool appKeySet() {
    const auto key = ZVConfigureCache::sharedInstance()->appkey();
    return key && ZVUtils::notEmptyString(Value(*key));
}

// A non-dictionary or empty body measures 0 bytes, so it fits any budget. A body that cannot be
// turned into JSON also measures 0, through value_or("").
int64_t jsonBytes(const Value& body) {
    if (!body.isDictionary() || body.count() == 0) return 0;
    return static_cast<int64_t>(ZVUtils::JSONFragment(body).value_or("").size());
}

const Value& entry(const Value& dict, const char* key) { return dict.objectForKey(Value(key)); }

// Reads the "id" of the first count rows, with count capped at the list size. For example, 5 rows
// and a count of 8 give 5 ids.
std::vector<int64_t> idsOf(const Value& rows, std::size_t count) {
    std::vector<int64_t> ids;
    const auto& list = rows.asArray();
    count = std::min(count, list.size());
    ids.reserve(count);
    static const Value kId("id");
    for (std::size_t i = 0; i < count; ++i) ids.push_back(list[i].objectForKey(kId).integerValue());
    return ids;
}

// Ids come out in span order, so a prefix of the span gives the ids of exactly those rows.
std::vector<int64_t> idsOf(std::span<const ZVStoredEvent> rows) {
    std::vector<int64_t> ids;
    ids.reserve(rows.size());
    for (const ZVStoredEvent& row : rows) ids.push_back(row.id);
    return ids;
}

// Copies the first count rows. count must not exceed rows.size(), and cutBody keeps it within that
// because every count comes from longest() bounded by the list size.
Value prefix(const Value::Array& rows, std::size_t count) {
    return Value(Value::Array(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count)));
}

// Either too-long code from the envelope builder counts as a size refusal. Only these codes make
// removeCacheDataForRedidid shrink the budget or drop rows.
bool isTooLarge(const Value& code) {
    return code == Value(ZVEnvelopeBuild::kJSONTooLong) || code == Value(ZVEnvelopeBuild::kFileTooLong);
}

}  // namespace

// --- protocol --------------------------------------------------------------------------------

bool ZuzOzevoInternal::shoudleSetupReportDataWithContext(const Value& context) {
    // The policy query runs under the engine mutex, like the building and removal methods below.
    std::lock_guard lock(mutex_);
    return ZVComReportPolicyManager::sharedInstance()->shoudleSetupReportDataWithContext(context);
}

Value ZuzOzevoInternal::setupReportData(int64_t budget) {
    std::lock_guard lock(mutex_);
    Value body = setupReportDataForRedidid(budget);
    // Only a non-empty dictionary is logged. The null and empty results of
    // setupReportDataForRedidid pass through unlogged.
    if (body.isDictionary() && body.count() > 0) outputZVLog(body);
    return body;
}

void ZuzOzevoInternal::removeCacheData(const Value& result) {
    std::lock_guard lock(mutex_);
    // Removal is keyed to the current app version, so pending rows are deleted only if the body
    // was built for that same version.
    removeCacheDataForRedidid(result, ZVHelper::appVersionString());
}

// --- policy condition --------------------------------------------------------------------------

bool ZuzOzevoInternal::additionalConditionFromDelegateWithReportPolicyType(int64_t type, const Value& context) {
    std::lock_guard lock(mutex_);
    const auto session = ZuzOzevoSession::sharedInstance();
    // While the app is being killed, or while the session status is 0, no policy may report.
    if (session->appBeKilling()) {
        ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug11");
        return false;
    }
    if (session->sessionStatus() == 0) return false;
    bool job = hasJob();
    // A non-empty debug key turns any type into 11. Neither special case below then applies, and
    // the answer is just hasJob().
    if (const auto key = ZVConfigureCache::sharedInstance()->debugkey(); key && !key->empty()) type = 11;
    if (type == 10) {
        // For type 10, a context that carries "ZVComSBDefconLastPost" counts as work even when
        // hasJob() is false.
        if (context.isDictionary() && context.containsObject(Value("ZVComSBDefconLastPost"))) job = true;
        return job;
    }
    // Type 1 needs a job and also a trigger. The trigger is a numeric context equal to 0, an idle
    // that came from reachability or app activation, or an idle from the network while the
    // terminate table has rows.
    if (type == 1) {
        bool extra = false;
        if (context.isNumber()) {
            extra = context.integerValue() == 0;
        } else if (context.isDictionary()) {
            const Value from = entry(context, "zvIdleFrom");
            if (from == Value("zvReachability") || from == Value("zvAppActivate")) extra = true;
            else if (from == Value("zvNetwork")) extra = ZVANTerminate::rowCountInTable("") > 0;
        }
        return job && extra;
    }
    return job;
}

// --- sending -----------------------------------------------------------------------------------

void ZuzOzevoInternal::beginPerformJobForRedidid(int32_t context) {
    // The handler holds only a weak pointer. If the instance is gone when the policy manager calls
    // back, the handler does nothing.
    std::weak_ptr<ZuzOzevoInternal> weak =
        std::static_pointer_cast<ZuzOzevoInternal>(sharedInstance());
    ZVComReportPolicyManager::sharedInstance()->startCommitJobWithHandler(
        [weak](bool commit, uint64_t type, const Value&, const Value&) {
            const auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mutex_);
            // A commit builds the report. A refused commit of type 6 builds the activate-session
            // envelope instead. Any other refused type does nothing.
            if (commit) self->buildDataForRedidid();
            else if (type == 6) self->buildActivateSessionForRedidid();
        },
        Value(context));
}

void ZuzOzevoInternal::buildDataForRedidid() {
    auto builder = ZVEnvelopeBuild::sharedInstance();
    // Any failed check (builder not ready, no app key, zero key not granted) stops before the
    // store is read, so pending_ stays unchanged.
    if (!builder->isReadyBuild() || !appKeySet() || !zeroKeyGranted()) return;
    const Value body = setupReportData(builder->maxDataSpace());
    // When there is no content, nothing is sent or deleted. The pending_ record stays until the
    // next build replaces it.
    if (!body.isDictionary() || entry(body, "content").isNull()) return;
    // The build result goes straight into removal. There, success deletes the ids in pending_, and
    // a too-large refusal either halves the next budget or drops those rows.
    removeCacheData(builder->buildEnvelopeWithExtHeader(entry(body, "header"), entry(body, "content")));
}

Value ZuzOzevoInternal::setupReportDataForRedidid(int64_t budget) {
    // With no app key, or before the session has begun, the result is an empty dictionary and
    // pending_ is left untouched.
    if (!appKeySet() || !zappSessionBegin_) return Value::mutableDictionary();
    if (budget < kMinReportBudget) {
        // Below the minimum budget, a build-report event is posted and a null Value is returned.
        // buildDataForRedidid then stops at its isDictionary check.
        ZVWorkDispatch::sendEvent(Value(), E_ZV_C_BUILD_REPORT, sharedInstance());
        return Value();
    }
    // After a body refused as too large, the next keeps within the smaller budget.
    if (refusedBudget_ > 0) budget = std::min(budget, refusedBudget_);
    const std::string version = ZVHelper::appVersionString();
    // This read records every loaded row in pending_. Those ids are then narrowed by cutBody if
    // the body does not fit.
    Value body = readCachedDataForRedididWithVersion(version, "");
    const int64_t size = jsonBytes(body);
    // What a refusal of this body halves: its own size, or the budget it is cut to.
    if (pending_) pending_->budget = std::min(budget, size);
    if (size <= budget) return body;
    // The header gets "eof" set to the full uncut size before cutting. cutBody copies this header
    // into every candidate it measures, so the field counts against the budget.
    Value header = entry(body, "header").isDictionary() ? entry(body, "header").mutableCopy() : Value::mutableDictionary();
    header.setObject(Value(size), Value("eof"));
    body.setObject(header, Value("header"));
    return readCachedDataForRedididWithBody(body, budget, version);
}

// The order matters. Temp records are first sorted into the memory lists, memory events are then
// written to the store, and only then is the store read. This way records still held in memory go
// out with this report.
Value ZuzOzevoInternal::readCachedDataForRedididWithVersion(const std::string& version, const std::string& sid) {
    loadCacheFromTempContainer();
    flushMemoryEventsIntoDB();
    return buildBodySegForRedididWithVersion(version, sid);
}

Value ZuzOzevoInternal::buildBodySegForRedididWithVersion(const std::string& version, const std::string& sid) {
    Rows rows;
    // For defcon 3, buildBody returns without filling rows. The ids recorded below are then empty.
    Value body = buildBody(version, sid, &rows);
    PendingReport report;
    report.version = version;
    report.errorIds = idsOf(rows.errors, rows.errors.count());
    report.eventIds = idsOf(rows.events);
    report.sessionIds = idsOf(rows.sessions, rows.sessions.count());
    // Sessions alone do not make a body droppable. cutBody never leaves sessions out, so only
    // errors and events can shrink a refused body.
    report.droppable = !report.errorIds.empty() || !report.eventIds.empty();
    pending_ = std::move(report);
    // The loaded rows are kept so that cutBody takes its prefixes from exactly the rows this body
    // was built from.
    rowsOfPending_ = std::move(rows);
    return body;
}

Value ZuzOzevoInternal::buildBody(const std::string& version, const std::string& sid, Rows* rows) {
    const int32_t defcon = ZVEnvelopeBuild::sharedInstance()->defcon();
    Value errors, profile;
    std::vector<ZVStoredEvent> events;
    // Only defcon 0 loads errors, events and the profile. Any other defcon first clears both the
    // memory lists and the stored errors and events.
    if (defcon == 0) {
        errors = Value(ZVANError::loadTableWithVersion(version, sid));
        events = ZVUaDB::sharedInstance()->loadStoredEventsWithVersion(version, sid);
        profile = buildProfileDataForRedidid();
    } else {
        removeInstanceMsgs();
        removeInstanceMsgsFromDB();
        // Defcon 3 clears sessions and returns a metadata-only package. Defcon 2 replaces the
        // sessions with a single dummy session, which is then loaded below like any other.
        if (defcon == 3) {
            removeSessions();
            return ZVComPackage::packageMetadataWithExtHeadersData(Value());
        }
        if (defcon == 2) {
            removeSessions();
            buildDummySession();
        }
    }
    const Value sessions(ZVANTerminate::loadTableWithVersion(version, sid));
    (void)ZuzOzevoApp::checkScenario(1);
    Value body = ZVComPackage::packageWithErrors(errors, events, sessions, Value::mutableDictionary(), profile,
                                                 Value(), buildABExperimentDataForRedidid(), Value(), Value());
    // The rows handed back are the same values just packaged, so their ids match what the body
    // holds.
    if (rows) *rows = {errors, std::move(events), sessions};
    return body;
}

Value ZuzOzevoInternal::readCachedDataForRedididWithBody(const Value& body, int64_t maxSize, const std::string& version) {
    return cutBody(body, maxSize, version);
}

Value ZuzOzevoInternal::cutBody(const Value& body, int64_t budget, const std::string& version) {
    const Value& content = entry(body, "content");
    // A body without content or without an "analytics" section gives an empty dictionary, which
    // buildDataForRedidid treats as nothing to send.
    if (!body.isDictionary() || content.isNull()) return Value::mutableDictionary();
    const Value& analytics = entry(content, "analytics");
    if (analytics.isNull()) return Value::mutableDictionary();
    ZVLOG_USAGE(ZVLogFlagInfo, "analytics_init_info14");

    // The base keeps every analytics section except errors and events, sessions included. Only the
    // three removed keys are ever cut.
    Value base = analytics.mutableCopy();
    for (const char* key : {"ekv", "gkv", "error"}) base.removeObjectForKey(Value(key));
    auto bodyWith = [&](const Value& section) {
        return Value::dict({{"header", entry(body, "header")}, {"content", Value::dict({{"analytics", section}})}});
    };
    if (jsonBytes(bodyWith(base)) > budget) {
        // Not even the sessions fit: the version's rows go, so that they cannot block every
        // later report.
        deleteRowsOfVersion(version);
        // Resetting pending_ means the removal that follows deletes nothing more than what
        // deleteRowsOfVersion already deleted.
        pending_.reset();
        return Value::mutableDictionary();
    }

    // Records back in row order, errors first, then "ekv", then "gkv", while the body fits.
    const Rows& rows = rowsOfPending_;
    // The events in the order they are taken back: the "ekv" rows, then the "gkv" rows. "gkv"
    // rows are only taken once every "ekv" row is, so what is taken is always a prefix.
    std::vector<ZVStoredEvent> ordered;
    ordered.reserve(rows.events.size());
    // Every type other than "gkv" is grouped with "ekv". For example, types [ekv, gkv, ekv] give
    // ordered = [e0, e2, g1], ekvCount 2 and gkvCount 1.
    std::copy_if(rows.events.begin(), rows.events.end(), std::back_inserter(ordered),
                 [](const ZVStoredEvent& row) { return row.type != "gkv"; });
    const std::size_t ekvCount = ordered.size();
    std::copy_if(rows.events.begin(), rows.events.end(), std::back_inserter(ordered),
                 [](const ZVStoredEvent& row) { return row.type == "gkv"; });
    const std::size_t gkvCount = ordered.size() - ekvCount;
    const auto& errorRows = rows.errors.asArray();
    std::size_t takenErrors = 0, takenEkv = 0, takenGkv = 0;
    // This builds the analytics section with the first e errors and the first k+g entries of
    // ordered. Every key that buildEvents returns is merged into the section.
    auto section = [&](std::size_t e, std::size_t k, std::size_t g) {
        Value s = base;
        if (e > 0)
            if (const Value list = ZVComPackage::buildErrors(prefix(errorRows, e)); list.count() > 0)
                s.setObject(list, Value("error"));
        if (k + g > 0) {
            const Value events = ZVComPackage::buildEvents(std::span(ordered).first(k + g));
            for (const auto& [key, value] : events.asDictionary()) s.setObject(value, key);
        }
        return s;
    };
    // The longest prefix that fits (the size grows with the prefix).
    auto longest = [&](std::size_t available, auto&& sizeWith) {
        std::size_t low = 0, high = available;
        while (low < high) {
            const std::size_t mid = low + (high - low + 1) / 2;
            if (sizeWith(mid) <= budget) low = mid;
            else high = mid - 1;
        }
        return low;
    };
    takenErrors = longest(errorRows.size(), [&](std::size_t n) { return jsonBytes(bodyWith(section(n, 0, 0))); });
    // Events are tried only when every error fit, and "gkv" rows only when every "ekv" row fit. A
    // partly taken group therefore ends the search.
    if (takenErrors == errorRows.size())
        takenEkv = longest(ekvCount, [&](std::size_t n) { return jsonBytes(bodyWith(section(takenErrors, n, 0))); });
    if (takenErrors == errorRows.size() && takenEkv == ekvCount)
        takenGkv = longest(gkvCount,
                           [&](std::size_t n) { return jsonBytes(bodyWith(section(takenErrors, takenEkv, n))); });

    // Only the taken errors and events stay pending. The session ids are not changed, so a
    // successful send still deletes every session row that was loaded.
    if (pending_) {
        pending_->errorIds = idsOf(rows.errors, takenErrors);
        pending_->eventIds = idsOf(std::span(ordered).first(takenEkv + takenGkv));
        pending_->droppable = !pending_->errorIds.empty() || !pending_->eventIds.empty();
        // Recording the cut budget means a refusal of this body halves the budget it was cut to,
        // not its own size.
        pending_->budget = budget;
    }
    const Value cut = section(takenErrors, takenEkv, takenGkv);
    // If nothing survives, including the base sections, the result is an empty dictionary rather
    // than a body whose section is empty.
    if (cut.count() == 0) return Value::mutableDictionary();
    return bodyWith(cut);
}

Value ZuzOzevoInternal::ForceBuildReportData() {
    const auto policy = ZVComReportPolicyManager::sharedInstance()->curReportPolicy();
    // Under policy type 10, a refused commit check gives a null Value. Otherwise the full body is
    // built with no budget, and all of its rows are recorded as pending.
    if (policy && policy->reportPolicyType() == 10 && !policy->doShouldCommitJobwithContext(Value())) return Value();
    return buildBodySegForRedididWithVersion(ZVHelper::appVersionString(), "");
}

Value ZuzOzevoInternal::ForceBuildReportDataWithVersion(const std::string& version) {
    return buildBodySegForRedididWithVersion(version, "");
}

Value ZuzOzevoInternal::buildProfileDataForRedidid() {
    const Value puid = ZVConfigureCache::objectWithKey("ZVProfilePUID");
    // With no PUID there is no profile. A missing provider falls back to "_adhoc" and logs a
    // warning.
    if (ZVUtils::isEmptyString(puid)) return Value();
    Value provider = ZVConfigureCache::objectWithKey("ZVProfileProvider");
    if (ZVUtils::isEmptyString(provider)) {
        provider = Value("_adhoc");
        ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn1");
    }
    return Value::dict({{"active_user", Value::dict({{"provider", provider}, {"puid", puid}})}});
}

Value ZuzOzevoInternal::buildABExperimentDataForRedidid() {
    const Value groups = ZVConfigureCache::objectWithKey("zvExperimentGroupInfo");
    // Group info is left out when it is missing or empty, and also in the integrated test model.
    if (!groups.isDictionary() || groups.count() == 0 || ZVEnvelopeBuild::isIntegratedTestModel()) return Value();
    return Value::dict({{"group_info", groups}});
}

// --- removal -------------------------------------------------------------------------------------

bool ZuzOzevoInternal::succeeded(const Value& result) {
    // Success requires a non-empty dictionary with no "exception" entry.
    return result.isDictionary() && result.count() > 0 && entry(result, "exception").isNull();
}

void ZuzOzevoInternal::removeCacheDataForRedidid(const Value& result, const std::string& version) {
    // pending_ is taken out before anything else, so each recorded body is acted on at most once,
    // whatever the result.
    std::optional<PendingReport> report = std::exchange(pending_, std::nullopt);
    // An empty result deletes nothing. The rows stay for a later report.
    if (!result.isDictionary() || result.count() == 0) return;
    if (const Value code = entry(result, "exception"); !code.isNull()) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error38", Value(code.integerValue()));
        // Other exception codes, or a refusal with nothing pending, keep the rows and leave the
        // budget unchanged.
        if (!isTooLarge(code) || !report) return;
        // Too large: the next body keeps within half this one's budget; a body with nothing
        // left to leave out (or already at the smallest budget) is dropped, or it would be
        // refused at every later report.
        const int64_t used = report->budget > 0 ? report->budget : ZVEnvelopeBuild::sharedInstance()->maxDataSpace();
        if (report->droppable && used > kMinRefusedBudget) {
            refusedBudget_ = std::max(kMinRefusedBudget, used / 2);
        } else {
            deletePendingRows(*report);
        }
        return;
    }
    // Any success lifts the refusal limit, so the next body may use the full budget again.
    refusedBudget_ = 0;
    if (report && report->version == version) deletePendingRows(*report);
}

// Rows are deleted by id in the error, event and session tables. Unversioned rows are then cleared
// in the same three tables.
void ZuzOzevoInternal::deletePendingRows(const PendingReport& report) {
    const auto store = ZVUaDB::sharedInstance();
    (void)store->clearRowsInTable(ZVUaDB::kErrorTable, report.errorIds);
    (void)store->clearRowsInTable(ZVUaDB::kEventTable, report.eventIds);
    (void)store->clearRowsInTable(ZVUaDB::kSessionTable, report.sessionIds);
    for (const char* table : {ZVUaDB::kErrorTable, ZVUaDB::kEventTable, ZVUaDB::kSessionTable})
        store->clearUnversionedRowsInTable(table);
}

// Every row of the version is deleted from all three tables, not just the ones a body held.
void ZuzOzevoInternal::deleteRowsOfVersion(const std::string& version) {
    ZVANError::clearDataInTableWithVersion(version, "");
    ZVComEvent::clearDataInTableWithVersion(version, "");
    ZVANTerminate::clearDataInTableWithVersion(version, "");
}

void ZuzOzevoInternal::removeCacheDataWithVersion(const Value& result, const std::string& version) {
    pending_.reset();
    if (const Value code = entry(result, "exception"); !code.isNull())
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error38", Value(code.integerValue()));
    // Nothing would package this version again.
    deleteRowsOfVersion(version);
}

// Only the memory lists are emptied here. The store and tmpContainer_ are left as they are.
void ZuzOzevoInternal::removeCacheData() {
    terminates_.clear();
    events_.clear();
    errors_.clear();
    ekv_.clear();
}

void ZuzOzevoInternal::removeSessions() {
    terminates_.clear();
    // Sessions go from memory and from the stored session data.
    ZVANTerminate::clearAllSdDataInTable();
}

void ZuzOzevoInternal::removeInstanceMsgs() {
    ekv_.clear();
    events_.clear();
    errors_.clear();
}

void ZuzOzevoInternal::removeInstanceMsgsFromDB() {
    ZVComEvent::clearDataInTable("");
    ZVANError::clearDataInTable("");
}

// --- memory to store -----------------------------------------------------------------------------

void ZuzOzevoInternal::loadCacheFromTempContainer() {
    // Count and calculation events go to ekv_, and errors go to errors_. Records of any other type
    // are dropped by the clear below.
    for (const auto& record : tmpContainer_) {
        if (dynamic_cast<ZVComCountEvent*>(record.get()) || dynamic_cast<ZVComCalculationEvent*>(record.get()))
            ekv_.push_back(record);
        else if (dynamic_cast<ZVANError*>(record.get()))
            errors_.push_back(record);
    }
    tmpContainer_.clear();
}

void ZuzOzevoInternal::flushMemoryEventsIntoDB() {
    // Plain events are written ahead of ekv records in one batch. errors_ is not written here.
    if (events_.empty() && ekv_.empty()) return;
    Records batch;
    batch.reserve(events_.size() + ekv_.size());
    batch.insert(batch.end(), events_.begin(), events_.end());
    batch.insert(batch.end(), ekv_.begin(), ekv_.end());
    ZVComEvent::addEvent(batch);
    events_.clear();
    ekv_.clear();
}

void ZuzOzevoInternal::writePages() {
    // Page items are stored with false and the vcDic_ entries with true. Each container is
    // replaced with a new array only if it held something.
    if (pageItems_.count() > 0) {
        ZVANTerminate::addPage(pageItems_, false);
        pageItems_ = Value::mutableArray();
    }
    if (vcDic_.count() > 0) {
        ZVANTerminate::addPage(vcDic_, true);
        vcDic_ = Value::mutableArray();
    }
}

void ZuzOzevoInternal::saveAndCleanCache() {
    std::lock_guard lock(mutex_);
    // The engine mutex is taken before sqlLock_.
    std::lock_guard sql(sqlLock_);
    loadCacheFromTempContainer();
    try {
        flushMemoryEventsIntoDB();
        writePages();
    } catch (const std::exception&) {
        // The containers are emptied below either way.
    }
    removeCacheData();
    // The app version is saved only after the memory containers are emptied.
    ZVConfigureCache::setObject(Value(ZVHelper::appVersionString()), "ZVAppVersion");
}

void ZuzOzevoInternal::buildDummySession() {
    // The dummy session lasts 60000 ms. Its begin and end times are stored as decimal millisecond
    // strings, from now to now plus 60000.
    auto record = std::make_shared<ZVANTerminate>(60000.0);
    setEventSessionID(*record);
    const auto begin = static_cast<int64_t>(ZVUtils::UTCIntervalMS());
    ZVANTerminate::insertSessionBeginTable(record->session_id, std::to_string(begin));
    ZVANTerminate::insertSessionEndTable(record->session_id, std::to_string(begin + 60000));
}

void ZuzOzevoInternal::outputZVLog(const Value& body) const {
    if (!body.isDictionary()) return;
    const Value& header = entry(body, "header");
    ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug2", entry(header, "sdk_version"), entry(header, "device_id"),
                entry(header, "device_model"), entry(header, "os_version"), entry(header, "app_version"));
    // Both the content.analytics and the top-level analytics shapes are checked, so report bodies
    // and build results can be logged the same way.
    for (const Value* analytics : {&entry(entry(body, "content"), "analytics"), &entry(body, "analytics")}) {
        if (analytics->isNull()) continue;
        ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug17", entry(*analytics, "active_user"),
                    entry(*analytics, "activate_msg"), entry(*analytics, "sessions"), entry(*analytics, "ekv"),
                    entry(*analytics, "error"));
        // "gkv" is logged only when scenario 1 is active and the entry exists.
        if (ZuzOzevoApp::checkScenario(1) && !entry(*analytics, "gkv").isNull())
            ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug4", entry(*analytics, "gkv"));
    }
}
