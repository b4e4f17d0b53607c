#pragma once
// The usage-analytics engine: the one component of the work dispatcher that usage analytics
// hands itself as. It keeps the records not yet written to the store ("ua.db"), the current
// session id and application state, writes sessions and records in batches, answers the
// report policies' questions, assembles report bodies within a byte budget and deletes what
// went out, and builds the session-start envelopes.
//
// Lifetime: one shared instance, made on first use, never destroyed.
//
// Thread safety: every work event runs on the analytics work queue. The engine's state is
// guarded by one recursive mutex, held by every call that the dispatcher, the report policies
// or the session watcher make into the engine (work events, report data, removal, policy
// conditions, the session-start envelope of the zero key, the immediate session end on the
// main thread) and by the readers that other threads use (`sessionID`, `state`, `track_list`,
// the property dictionaries). Lock order: the engine, then `sqlLock`, then the store (which
// reads the session id before taking its own lock). A handler that waits for the main thread
// must not run under the mutex; none does.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <analytics_common/ZVWorkDispatch.h>
#include <analytics_usage/ZVStoredEvent.h>
#include <platform_runtime/ObjCDeclare.h>

class NSNotification;
class ZVComEvent;

// Work-event types handled by the engine.
enum : int32_t {
    E_ZV_A_SESSION_START = 256,
    E_ZV_A_SESSION_END = 257,
    E_ZV_A_EVENT = 258,
    E_ZV_A_ERROR = 259,
    E_ZV_A_EKV = 260,
    E_ZV_A_AUTO_PAGE_END = 263,
    E_ZV_A_EVENT_BEGIN = 264,
    E_ZV_A_EVENT_END = 265,
    E_ZV_A_EKV_BEGIN = 266,
    E_ZV_A_EKV_END = 267,
    E_ZV_A_PAGE_ADD = 268,
    E_ZV_A_PAGE_BEGIN = 269,
    E_ZV_A_PAGE_END = 270,
    E_ZV_A_PROFILE_SIGN_IN = 271,
    E_ZV_A_PROFILE_SIGN_OFF = 272,
    E_ZV_A_SESSION_START_ENVELOPE = 274,
    E_ZV_A_APP_ACTIVATE = 275,
    E_ZV_A_CHECK_UPLOAD = 276,
    E_ZV_A_TERMINATE = 277,
    E_ZV_A_AUTO_PAGE_BEGIN = 513,
    E_ZV_A_PAGE_TRAIL = 514,
    E_ZV_A_SUPER_PROPERTIES_SET = 515,
    E_ZV_A_SUPER_PROPERTY_REMOVE = 516,
    E_ZV_A_SYNC_SIGNAL = 517,
    E_ZV_A_SUPER_PROPERTIES_CLEAR = 518,
    E_ZV_A_PRE_PROPERTIES_SET = 519,
    E_ZV_A_PRE_PROPERTY_REMOVE = 520,
    E_ZV_A_PRE_PROPERTIES_CLEAR = 521,
    E_ZV_A_MODULE_TAG_SET = 522,
    E_ZV_A_MODULE_TAG_REMOVE = 523,
};

class ZuzOzevoInternal : public NSObject, public ZVLogDataProtocol {
    NS_CLASS(ZuzOzevoInternal, NSObject)
public:
    using Record = std::shared_ptr<ZVComEvent>;
    using Records = std::vector<Record>;

    // Bounds of the count window: events per window, and the window's length.
    static constexpr int32_t kEventLimit = 5000, kGameEventLimit = 10000;
    static constexpr double kEventWindowSeconds = 28800;
    // Budgets below this make the dispatcher build the engine's data into an envelope of its own.
    static constexpr int64_t kMinReportBudget = 512000;
    // After the builder refused a body as too large, the next body keeps within half the
    // budget of the refused one, never below this (a body of sessions alone is far smaller).
    static constexpr int64_t kMinRefusedBudget = 128 * 1024;
    // A timed event lasting this long or longer is dropped.
    static constexpr int64_t kMaxTimedEventMS = 7200000;

    static std::shared_ptr<ZuzOzevoInternal> sharedInstance();
    // Creation steps that need no shared handle; sharedInstance does the rest (delegate,
    // observer, readers).
    ZuzOzevoInternal();

    // --- ZVLogDataProtocol (work queue) ---
    void workEvent(const std::shared_ptr<ZVDispatchEvent>& event) override;
    Value setupReportData(int64_t budget) override;
    void removeCacheData(const Value& result) override;
    bool respondsToShoudleSetupReportData() const override { return true; }
    bool shoudleSetupReportDataWithContext(const Value& context) override;

    // --- report-policy delegate ---
    bool additionalConditionFromDelegateWithReportPolicyType(int64_t type, const Value& context);

    // --- readers (any thread) ---
    std::string sessionID() const;
    void setSessionID(const std::string& sid);
    int32_t state() const;
    int32_t backstate() const { return backstate_.load(); }
    void setBackstate(int32_t value) { backstate_.store(value); }
    int32_t isNothook() const { return isNothook_.load(); }
    void setIsNothook(int32_t value) { isNothook_.store(value); }
    bool zappSessionBegin() const;
    Value track_list() const;
    void setTrack_list(const Value& list);
    // Runs `change` on the first-launch list (a mutable dictionary) under the engine's lock.
    void changeTrack_list(const std::function<void(Value& list)>& change);
    // The property store's dictionaries (super properties "_$sp", pre-properties "_$pp").
    Value superProperties() const;
    void setSuperProperties(const Value& properties);
    Value preProperties() const;
    void setPreProperties(const Value& properties);
    // Copies of the containers, for tests and the debug log.
    Records events() const;
    Records ekv() const;
    Records errors() const;
    Records terminates() const;
    Records tmpContainer() const;
    // Open automatic pages (name to begin time), finished automatic page records, the
    // page-view trail, finished manual page records and open manual pages.
    Value vcDidDic() const;
    Value vcDic() const;
    Value cPages() const;
    Value pageItems() const;
    Value pageItemsHash() const;

    // --- recorded events (work queue) ---
    bool checkEventLimit();
    bool hasJob();
    void beginPerformJob(int32_t flag);
    // The container for a record type, or null.
    Records* arrayWithEventType(int32_t type);
    void addEvent(const Record& record, Records* container);
    void setEventSessionID(ZVComEvent& record);

    // --- sessions ---
    // Ends a session: its row gets the end time (begin time + duration), the record joins
    // `terminates`, pages and the location fix go to the row, open timed events are dropped.
    // The first form ends the engine's current session; the second names the session (the
    // session watcher's copies, for an end on the main thread).
    void stopSession(int64_t durationMS);
    void stopSession(int64_t durationMS, const std::string& sid, double beginMS);
    // Crash entry: an error record and the immediate session end.
    void error(const std::string& crashText);
    static void setErrorSupportInfo(const Value& info);
    // Where a crash handler of the analytics kit's own would be installed and removed. The kit
    // installs none (the crash kit catches crashes and may call `error`), so both do nothing:
    // no signal handler or exception hook is touched and the session goes on. Any thread.
    static void installCrashCatcher() {}
    static void uninstallCrashCatcher() {}
    Value error_support_info() const;
    // Closes the open automatic pages at a session end (the page tracking fills it in).
    void doPairCurAutoPage();
    // Called with no arguments after a crash entry ended the session.
    void setCbBlock(std::function<void()> block);

    // --- report body ---
    void beginPerformJobForRedidid(int32_t context);
    void buildDataForRedidid();
    Value setupReportDataForRedidid(int64_t budget);
    Value readCachedDataForRedididWithVersion(const std::string& version, const std::string& sid);
    Value buildBodySegForRedididWithVersion(const std::string& version, const std::string& sid);
    Value readCachedDataForRedididWithBody(const Value& body, int64_t maxSize, const std::string& version);
    Value ForceBuildReportData();
    Value ForceBuildReportDataWithVersion(const std::string& version);
    Value buildProfileDataForRedidid();
    Value buildABExperimentDataForRedidid();
    void removeCacheDataForRedidid(const Value& result, const std::string& version);
    void removeCacheDataWithVersion(const Value& result, const std::string& version);
    void removeCacheData();
    void removeSessions();
    void removeInstanceMsgs();
    void removeInstanceMsgsFromDB();
    void loadCacheFromTempContainer();
    void flushMemoryEventsIntoDB();
    void saveAndCleanCache();
    void buildDummySession();
    void outputZVLog(const Value& body) const;

    // --- session starts ---
    void sessionStartForRedidid(const Value& header, const std::string& version, bool isProFile, bool isMake);
    void doSessionStartForRedidid(const Value& header, const std::string& version, int32_t defcon, bool isProFile);
    void doCreateSessionStartForRedidid(const Value& header, const std::string& version);
    void doMakeSessionStartEnvelopeForRedidid(const Value& header, const std::string& version, int32_t defcon,
                                              bool isProFile);
    void doMakeSessionStartEnvelopeForZero(const Value& header, const std::string& version, int32_t defcon,
                                           bool isProFile);
    void asyncMakeSessionStartEnvelopeForRedidid(const Value& header, const std::string& version);
    void zvNetWorkReachabilityChangedFromZVCommon(const NSNotification& notification);
    void buildActivateSessionForRedidid();

    // --- timed events and attributes (work queue) ---
    void eventBegin(const Record& record);
    void eventEnd(const Record& record);
    void ekvBegin(const Record& record);
    void ekvEnd(const Record& record);
    Value eventAttribute(const ZVComEvent& record);
    static bool isFiterEventID(const std::string& eventID);
    static bool isFiterPageName(const std::string& pageName);

private:
    // What went into the last report body: the rows deleted after a good build.
    struct PendingReport {
        std::string version;
        std::vector<int64_t> errorIds, eventIds, sessionIds;
        bool droppable = false;  // it held error, "ekv" or "gkv" records
        int64_t budget = 0;      // the budget it was cut to (0: uncut)
    };
    struct Rows {
        Value errors;
        std::vector<ZVStoredEvent> events;
        Value sessions;
    };

    void handleRecordedEvent(const ZVDispatchEvent& event);
    void handleTimedEvent(const ZVDispatchEvent& event);
    // The record's values take the attributes of eventAttribute (existing keys overwritten).
    void mergeAttributes(ZVComEvent& record);
    // Work types of pages and the page trail (ZuzOzevoInternalPages.cpp).
    void handlePageEvent(const ZVDispatchEvent& event);
    void autoPageEnd(const Value& name);
    void pageEnd(const Value& name);
    void pageTrail(const Value& name);
    // Work types of properties, module tags and check events (ZuzOzevoInternalProperties.cpp).
    void handlePropertyEvent(const ZVDispatchEvent& event);
    void setProperties(const Value& object, bool pre);
    void removeProperty(const Value& key, bool pre);
    void clearProperties(bool pre);
    void setModuleTag(const Value& object);
    void checkUpload(const Value& object);
    void sessionStartEvent(const Value& object);
    void sessionEndEvent(const Value& object);
    void profileSignInEvent(const Value& object);
    void profileSignOffEvent(const Value& object);
    void sessionStartEnvelopeEvent(const Value& object);
    void appActivateEvent();
    void oldDataEnvelope(const Value& header, const Value& report, const std::string* version);
    void newSessionRow();
    void timedEventEnd(const Record& record, const std::string& key, std::vector<std::pair<std::string, Records>>& open,
                       int32_t type);
    Value buildBody(const std::string& version, const std::string& sid, Rows* rows);
    Value cutBody(const Value& body, int64_t budget, const std::string& version);
    void deleteRowsOfVersion(const std::string& version);
    // The finished manual and automatic page lists to the current session's row.
    void writePages();
    void deletePendingRows(const PendingReport& report);
    Value packageSessionStart(const Value& header, const std::string& version, int32_t defcon);
    static bool succeeded(const Value& result);

    mutable std::recursive_mutex mutex_;
    std::mutex sqlLock_;  // `sqlLock`: the moves of memory containers into the store
    Records terminates_, events_, errors_, ekv_, tmpContainer_;
    Value error_support_info_;
    std::string sessionID_;
    double sessionBeginMS_ = 0;  // begin time of the engine's current session
    Value pageItems_ = Value::mutableArray();
    Value pageItemsHash_ = Value::mutableDictionary();
    // Open timed events: key (event id + label or key) with its begins, newest first.
    std::vector<std::pair<std::string, Records>> eventBeginTimes_, ekvBeginTimes_;
    Value vcDidDic_ = Value::mutableDictionary();
    Value vcDic_ = Value::mutableArray();
    Value cPages_ = Value::mutableArray();
    Value track_list_ = Value::mutableDictionary();
    Value zplusDic_, zplusPreDic_;
    bool zplusSessionBegin_ = false, zappSessionBegin_ = false;
    int32_t eLogType_ = 1, ePartType_ = 0, state_ = 0;
    std::atomic<int32_t> backstate_{0}, isNothook_{0};
    std::function<void()> cbBlock_;
    std::optional<PendingReport> pending_;
    Rows rowsOfPending_;  // the rows the last body was assembled from
    int64_t refusedBudget_ = 0;  // the budget cap after a body refused as too large (0: none)
    std::shared_ptr<NSObject> reachabilityObserver_;
};
