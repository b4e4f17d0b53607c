// The engine's creation, its readers, the work-event table and the road of a recorded event
// (count window, container, batch write).
#include <analytics_usage/ZuzOzevoInternal.h>

#include <analytics_common/ZVComReportPolicyManager.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVAAttribute.h>
#include <analytics_usage/ZVANError.h>
#include <analytics_usage/ZVANTerminate.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVComFilterManager.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZVUsageFacts.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <analytics_usage/ZuzOzevoSession.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/NSBlock.h>

#include "ZVUsageLog.h"

namespace {

// These are configure-cache keys: the event count in the current window, the window start in
// seconds, and a dictionary restored into track_list_ at construction.
constexpr char kPeriodCountKey[] = "zvPeriodEvtCount";
constexpr char kWindowStartKey[] = "zvSeparatedTime";
constexpr char kFirstEventKey[] = "zplusFirstEvent";
// Events and key-value events held in memory before they go to the store together.
constexpr std::size_t kEventBatch = 10;

// Both ranges depend on the numeric order of the work-event constants; a type in both ranges takes
// the recorded path, because workEvent tests that one first.
bool isRecordedType(int32_t type) { return type >= E_ZV_A_EVENT && type <= E_ZV_A_EKV; }
bool isTimedType(int32_t type) { return type >= E_ZV_A_EVENT_BEGIN && type <= E_ZV_A_EKV_END; }

}  // namespace

// Touches the database singleton before anything else. A non-empty stored first-event dictionary
// becomes a mutable track_list_, and both property dictionaries are loaded from their files.
ZuzOzevoInternal::ZuzOzevoInternal() {
    (void)ZVUaDB::sharedInstance();
    const Value first = ZVConfigureCache::objectWithKey(kFirstEventKey);
    if (first.isDictionary() && first.count() > 0) track_list_ = first.mutableCopy();
    zplusDic_ = ZVAAttribute::loadProperties(ZVHelper::zplusSuperFilePath());
    zplusPreDic_ = ZVAAttribute::loadProperties(ZVHelper::zplusPreFilePath());
}

std::shared_ptr<ZuzOzevoInternal> ZuzOzevoInternal::sharedInstance() {
    // Never destroyed: work still queued at exit may reach it.
    static const auto* instance = [] {
        // The engine lives in a shared_ptr so that the report policy manager can take it as
        // delegate and the callbacks can hold weak pointers to it.
        auto engine = std::make_shared<ZuzOzevoInternal>();
        engine->sessionID_ = ZuzOzevoApp::sessionId();
        ZVComReportPolicyManager::sharedInstance()->setDelegate(engine);
        // Callbacks capture only this weak pointer, so they never keep the engine alive; once it
        // is gone, each returns a default value instead.
        std::weak_ptr<ZuzOzevoInternal> weak = engine;
        engine->reachabilityObserver_ = NSNotificationCenter::defaultCenter()->addObserverForName(
            std::string(kZVReachabilityChangedNotificationFromZVCommon), Value(), nullptr,
            [weak](const NSNotification& n) {
                if (const auto strong = weak.lock()) strong->zvNetWorkReachabilityChangedFromZVCommon(n);
            });
        (void)ZVComFilterManager::sharedInstance();
        ZVEnvelopeBuild::setEnvelopeSubFolder("sessionstart", 100);
        ZVUsageFacts::Readers readers;
        readers.sessionID = [weak] { const auto e = weak.lock(); return e ? e->sessionID() : std::string(); };
        readers.engineState = [weak] { const auto e = weak.lock(); return e ? e->state() : 0; };
        readers.launchTime = [] { return ZuzOzevoSession::sharedInstance()->launchTime(); };
        readers.superProperties = [weak] { const auto e = weak.lock(); return e ? e->superProperties() : Value(); };
        readers.preProperties = [weak] { const auto e = weak.lock(); return e ? e->preProperties() : Value(); };
        // The readers give the usage facts module live access to the session ID, state, launch
        // time and properties; those backed by the engine go through its locking accessors.
        ZVUsageFacts::install(std::move(readers));
        return new std::shared_ptr<ZuzOzevoInternal>(std::move(engine));
    }();
    return *instance;
}

// --- readers -----------------------------------------------------------------------------

std::string ZuzOzevoInternal::sessionID() const {
    // Each accessor reads or writes under mutex_, the same lock that workEvent holds while it
    // dispatches.
    std::lock_guard lock(mutex_);
    return sessionID_;
}

void ZuzOzevoInternal::setSessionID(const std::string& sid) {
    std::lock_guard lock(mutex_);
    sessionID_ = sid;
}

int32_t ZuzOzevoInternal::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool ZuzOzevoInternal::zappSessionBegin() const {
    std::lock_guard lock(mutex_);
    return zappSessionBegin_;
}

Value ZuzOzevoInternal::track_list() const {
    std::lock_guard lock(mutex_);
    return track_list_;
}

void ZuzOzevoInternal::setTrack_list(const Value& list) {
    std::lock_guard lock(mutex_);
    // Anything but a dictionary resets the list to an empty mutable dictionary, so track_list_ is
    // a dictionary after every set.
    track_list_ = list.isDictionary() ? list.mutableCopy() : Value::mutableDictionary();
}

void ZuzOzevoInternal::changeTrack_list(const std::function<void(Value& list)>& change) {
    std::lock_guard lock(mutex_);
    // The caller edits the list in place while holding the lock; if the edit leaves something
    // other than a dictionary, the list is reset to empty.
    change(track_list_);
    if (!track_list_.isDictionary()) track_list_ = Value::mutableDictionary();
}

Value ZuzOzevoInternal::superProperties() const {
    std::lock_guard lock(mutex_);
    return zplusDic_;
}

void ZuzOzevoInternal::setSuperProperties(const Value& properties) {
    std::lock_guard lock(mutex_);
    zplusDic_ = properties;
}

Value ZuzOzevoInternal::preProperties() const {
    std::lock_guard lock(mutex_);
    return zplusPreDic_;
}

void ZuzOzevoInternal::setPreProperties(const Value& properties) {
    std::lock_guard lock(mutex_);
    zplusPreDic_ = properties;
}

ZuzOzevoInternal::Records ZuzOzevoInternal::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

ZuzOzevoInternal::Records ZuzOzevoInternal::ekv() const {
    std::lock_guard lock(mutex_);
    return ekv_;
}

ZuzOzevoInternal::Records ZuzOzevoInternal::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

ZuzOzevoInternal::Records ZuzOzevoInternal::terminates() const {
    std::lock_guard lock(mutex_);
    return terminates_;
}

ZuzOzevoInternal::Records ZuzOzevoInternal::tmpContainer() const {
    std::lock_guard lock(mutex_);
    return tmpContainer_;
}

// --- the work-event table ----------------------------------------------------------------

void ZuzOzevoInternal::workEvent(const std::shared_ptr<ZVDispatchEvent>& event) {
    if (!event) return;
    const bool off = ZVConfigureCache::sharedInstance()->aEnabled();
    if (off) ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn23");
    // A reader of the super properties waits for this signal, also while analytics is off.
    if (event->eEventType == E_ZV_A_SYNC_SIGNAL) {
        // The object holds a block, which runs on the thread that handles the work event.
        NSBlock::invokeValue(event->object);
        return;
    }
    // Every other work type stops here when off is true, after the sync signal has been served.
    if (off) return;
    // The lock is held for the whole handler, so the handlers below touch members directly without
    // locking again.
    std::lock_guard lock(mutex_);
    const int32_t type = event->eEventType;
    const Value& object = event->object;
    // The explicit cases take precedence over the range tests below.
    switch (type) {
        case E_ZV_A_SESSION_START: sessionStartEvent(object); return;
        case E_ZV_A_SESSION_END: sessionEndEvent(object); return;
        case E_ZV_A_PROFILE_SIGN_IN: profileSignInEvent(object); return;
        case E_ZV_A_PROFILE_SIGN_OFF: profileSignOffEvent(object); return;
        case E_ZV_A_SESSION_START_ENVELOPE: sessionStartEnvelopeEvent(object); return;
        case E_ZV_A_APP_ACTIVATE: appActivateEvent(); return;
        case E_ZV_A_TERMINATE: saveAndCleanCache(); return;
        case E_ZV_A_AUTO_PAGE_END:
        case E_ZV_A_PAGE_ADD:
        case E_ZV_A_PAGE_BEGIN:
        case E_ZV_A_PAGE_END:
        case E_ZV_A_AUTO_PAGE_BEGIN:
        case E_ZV_A_PAGE_TRAIL: handlePageEvent(*event); return;
        case E_ZV_A_CHECK_UPLOAD: handlePropertyEvent(*event); return;
        default: break;
    }
    // Remaining types are routed by range, and a type outside every range is logged as unknown.
    if (isRecordedType(type)) return handleRecordedEvent(*event);
    if (isTimedType(type)) return handleTimedEvent(*event);
    if (type > E_ZV_A_PAGE_TRAIL && type <= E_ZV_A_MODULE_TAG_REMOVE) return handlePropertyEvent(*event);
    ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn22", Value(type));
}

void ZuzOzevoInternal::handleRecordedEvent(const ZVDispatchEvent& event) {
    // A non-record object or a full count window drops the event; the window check also counts
    // this event when it passes.
    const auto record = event.object.objectAs<ZVComEvent>();
    if (!record || !checkEventLimit()) return;
    setEventSessionID(*record);
    // The container is null for types without a list, and addEvent then ignores the record; while
    // the app is backgrounded or has no session, the container is the temporary one.
    Records* container = arrayWithEventType(event.eEventType);
    mergeAttributes(*record);
    addEvent(record, container);
}

void ZuzOzevoInternal::mergeAttributes(ZVComEvent& record) {
    // Entries from eventAttribute overwrite keys of the same name already on the record.
    const Value attributes = eventAttribute(record);
    for (const auto& [key, value] : attributes.asDictionary()) record.values.setObject(value, key);
}

void ZuzOzevoInternal::handleTimedEvent(const ZVDispatchEvent& event) {
    const auto record = event.object.objectAs<ZVComEvent>();
    if (!record) return;
    const int32_t type = event.eEventType;
    // Only begins receive the extra attributes; ends carry just what the caller set.
    if (type == E_ZV_A_EVENT_BEGIN || type == E_ZV_A_EKV_BEGIN) mergeAttributes(*record);
    setEventSessionID(*record);
    switch (type) {
        case E_ZV_A_EVENT_BEGIN: eventBegin(record); break;
        case E_ZV_A_EVENT_END: eventEnd(record); break;
        case E_ZV_A_EKV_BEGIN: ekvBegin(record); break;
        // Any other timed type, E_ZV_A_EKV_END included, ends a key-value event.
        default: ekvEnd(record); break;
    }
}

// --- count window, containers, batches -----------------------------------------------------

bool ZuzOzevoInternal::checkEventLimit() {
    // Game scenarios use their own per-window limit.
    const int64_t limit = ZuzOzevoApp::checkScenario(1) ? kGameEventLimit : kEventLimit;
    const auto storedCount = [] {
        const Value v = ZVConfigureCache::objectWithKey(kPeriodCountKey);
        // A stored count that is not a number reads as 0.
        return v.isNumber() ? v.integerValue() : int64_t{0};
    };
    const auto now = [] { return static_cast<double>(ZVUtils::UTCIntervalMS()) / 1000.0; };
    const Value start = ZVConfigureCache::objectWithKey(kWindowStartKey);
    // With no window start yet, the event is counted on top of any stored count and a window opens
    // now, without a limit check.
    if (!start.isNumber()) {
        ZVConfigureCache::setObject(Value(storedCount() + 1), kPeriodCountKey);
        ZVConfigureCache::setObject(Value(now()), kWindowStartKey);
        return true;
    }
    // When the time elapsed since the window start exceeds kEventWindowSeconds, the count drops to
    // 0 and a new window starts, so this event becomes number 1.
    if (ZVUtils::durationNowWith1970TimeInterval(start.doubleValue()) > kEventWindowSeconds) {
        ZVConfigureCache::setObject(Value(int64_t{0}), kPeriodCountKey);
        ZVConfigureCache::setObject(Value(now()), kWindowStartKey);
    }
    const int64_t candidate = storedCount() + 1;
    // A refused event is not counted: if the limit were 3 with 3 stored, candidate 4 fails and the
    // stored count stays 3.
    if (candidate > limit) {
        ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn19", Value(limit));
        return false;
    }
    ZVConfigureCache::setObject(Value(candidate), kPeriodCountKey);
    return true;
}

ZuzOzevoInternal::Records* ZuzOzevoInternal::arrayWithEventType(int32_t type) {
    const auto session = ZuzOzevoSession::sharedInstance();
    // While the app is backgrounded or the session status is 0, every type goes to tmpContainer_,
    // even types that have no list below.
    if (session->appInBackGround() || session->sessionStatus() == 0) return &tmpContainer_;
    switch (type) {
        case E_ZV_A_SESSION_END: return &terminates_;
        case E_ZV_A_EVENT: return &events_;
        case E_ZV_A_ERROR: return &errors_;
        case E_ZV_A_EKV: return &ekv_;
        default: return nullptr;
    }
}

void ZuzOzevoInternal::addEvent(const Record& record, Records* container) {
    if (!record || !container) return;
    container->push_back(record);
    record->outputZVLog();
    // Only events_ and ekv_ count toward the batch: 6 events plus 4 key-value events reach 10 and
    // flush, while errors, terminates and the temporary container never trigger a flush.
    if (events_.size() + ekv_.size() >= kEventBatch) flushMemoryEventsIntoDB();
    // Once the session has begun, every stored record also starts a report job.
    if (zappSessionBegin_) beginPerformJob(1);
}

void ZuzOzevoInternal::setEventSessionID(ZVComEvent& record) {
    // Without a session ID the record keeps whatever session_id it already had, and a warning is
    // logged.
    if (ZVUtils::isEmptyString(Value(sessionID_))) {
        ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn21");
        return;
    }
    record.session_id = sessionID_;
}

bool ZuzOzevoInternal::hasJob() {
    // Any non-empty stored table or in-memory list means there is work.
    const bool nothing = ZVComEvent::rowCountInTable() < 1 && ZVANTerminate::rowCountInTable("") < 1 &&
                         terminates_.empty() && events_.empty() && ekv_.empty() &&
                         ZVANError::rowCountInTable() < 1 && tmpContainer_.empty();
    if (nothing) return false;
    const auto key = ZVConfigureCache::sharedInstance()->appkey();
    // Even with pending work, the answer is false unless a non-empty app key exists.
    return key && ZVUtils::notEmptyString(Value(*key));
}

void ZuzOzevoInternal::beginPerformJob(int32_t flag) { beginPerformJobForRedidid(flag); }

// --- class-load registration ---------------------------------------------------------------

NS_CLASS_LOAD(ZuzOzevoInternal) {
    // Registers operations on the runtime class so that callers can reach the engine by selector
    // name; each instance operation casts its receiver back to the engine.
    cls.addClassOperation("sharedInstance",
                          [](ObjCClass&, const Value::Array&) { return Value(ZuzOzevoInternal::sharedInstance()); });
    auto self = [](NSObject& o) -> ZuzOzevoInternal& { return static_cast<ZuzOzevoInternal&>(o); };
    // A missing argument reads as Null instead of indexing out of range, so a short argument array
    // passes Null's conversion to the method.
    auto arg = [](const Value::Array& a, std::size_t i) { return i < a.size() ? a[i] : Value(); };
    cls.addInstanceOperation("backstate", [self](NSObject& o, const Value::Array&) { return Value(self(o).backstate()); });
    cls.addInstanceOperation("setBackstate:", [self, arg](NSObject& o, const Value::Array& a) {
        self(o).setBackstate(arg(a, 0).intValue());
        return Value();
    });
    cls.addInstanceOperation("isNothook", [self](NSObject& o, const Value::Array&) { return Value(self(o).isNothook()); });
    cls.addInstanceOperation("setIsNothook:", [self, arg](NSObject& o, const Value::Array& a) {
        self(o).setIsNothook(arg(a, 0).intValue());
        return Value();
    });
    cls.addInstanceOperation("doMakeSessionStartEnvelopeForZero:version:defcon:isProFile:",
                             [self, arg](NSObject& o, const Value::Array& a) {
                                 self(o).doMakeSessionStartEnvelopeForZero(arg(a, 0), arg(a, 1).stringValue(),
                                                                           arg(a, 2).intValue(), arg(a, 3).boolValue());
                                 return Value();
                             });
    cls.addInstanceOperation("additionalConditionFromDelegateWithReportPolicyType:withContext:",
                             [self, arg](NSObject& o, const Value::Array& a) {
                                 return Value(self(o).additionalConditionFromDelegateWithReportPolicyType(
                                     arg(a, 0).integerValue(), arg(a, 1)));
                             });
    cls.addInstanceOperation("sessionID", [self](NSObject& o, const Value::Array&) { return Value(self(o).sessionID()); });
    cls.addInstanceOperation("state", [self](NSObject& o, const Value::Array&) { return Value(self(o).state()); });
}
