#pragma once
// What the engine tests share: the real engine, session watcher and store over a fresh
// sandbox, the recording log manager, and helpers that post work events, wait for the work
// queue and read what the store holds.

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AnalyticsTestSupport.h"
#include "UsageTestFiles.h"
#include "ZVCommonLogManagerRecorder.h"

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <analytics_usage/ZVANError.h>
#include <analytics_usage/ZVANTerminate.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZuzOzevoInternal.h>
#include <analytics_usage/ZuzOzevoSession.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_runtime/ObjCRuntime.h>

namespace zvtest {

inline constexpr char kAppKey[] = "5f0c2a9e8b7d41c3a6e90b21";

inline std::shared_ptr<ZuzOzevoInternal> engine() { return ZuzOzevoInternal::sharedInstance(); }
inline std::shared_ptr<ZuzOzevoSession> watcher() { return ZuzOzevoSession::sharedInstance(); }

inline void useAppKey() {
    ZVConfigureCache::setObject(Value(kAppKey), "appkey");
    ZVConfigureCache::sharedInstance()->setAppkey(std::string(kAppKey));
}

// Posts one work event with the engine as component and waits until it ran.
inline void post(int32_t type, const Value& object = Value()) {
    ZVWorkDispatch::sendEvent(object, type, engine());
    drainWorkQueue();
}

// Runs `work` on the work queue and waits for it.
template <class F>
void onQueue(F&& work) {
    dispatch_sync(ZVWorkDispatch::getWorkQueue(), [&] { work(); });
}

// Runs what the main queue holds now (the application-state hops of the watcher).
inline void flushMain() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    dispatch_async(dispatch_get_main_queue(), [done] { done->store(true); });
    EXPECT_TRUE(spinMainRunLoopUntil([done] { return done->load(); }, 20));
}

// Lets the main queue's hops run, then waits until the main queue and the work queue
// settled on `condition`.
inline bool settle(const std::function<bool()>& condition, double seconds = 20) {
    flushMain();
    drainWorkQueue();
    return spinMainRunLoopUntil(
        [&] {
            drainWorkQueue();
            return condition();
        },
        seconds);
}

// Begins a session through the watcher (or the next one after a resign) and waits until
// the engine handled its start.
inline std::string beginSession() {
    useAppKey();
    watcher()->appActivate(nullptr);
    const std::string sid = watcher()->currentSessionID();
    EXPECT_TRUE(settle([&] { return engine()->zappSessionBegin() && engine()->sessionID() == sid; }));
    return sid;
}

inline std::shared_ptr<ZVComCountEvent> countEvent(const std::string& id, const std::string& type = "ekv") {
    auto e = std::make_shared<ZVComCountEvent>();
    e->event_id = id;
    e->type = type;
    return e;
}

inline std::shared_ptr<ZVANError> errorRecord(const std::string& text) {
    auto e = std::make_shared<ZVANError>();
    e->context = text;
    return e;
}

// The event ids of the stored event rows, in row order.
inline std::vector<std::string> storedEventIds() {
    std::vector<std::string> ids;
    for (const Value& row : ZVUaDB::sharedInstance()->loadEtTable("")) {
        const Value record = ZVUtils::JSONValue(row.objectForKey(Value("context")).asString());
        ids.push_back(record.objectForKey(Value("id")).stringValue());
    }
    return ids;
}

inline int32_t rows(const char* table) { return ZVUaDB::sharedInstance()->rowCountInTable(table); }

inline std::size_t logged(const std::string& key) { return ZVCommonLogManager::count(key); }

}  // namespace zvtest

#include <sys/stat.h>

#include <platform_runtime/ObjCDeclare.h>

namespace zvtest {

// Runs this program's tests matching `filter` as a launch of its own over a fresh sandbox
// (a folder `name` under this program's); true when they passed (see childLog()).
inline bool runInFreshSandbox(const std::string& filter, const std::string& name) {
    const std::string dir = root() + "/" + name;
    ::mkdir(dir.c_str(), 0700);
    const std::string saved = root();
    ::setenv("ZVTEST_ROOT", dir.c_str(), 1);
    const bool passed = runAsNewLaunch(filter);
    ::setenv("ZVTEST_ROOT", saved.c_str(), 1);
    return passed;
}

// What the monitoring facade stand-in was sent, in order.
struct FacadeCalls {
    std::mutex mutex;
    std::vector<std::pair<std::string, Value>> list;
    std::vector<std::pair<std::string, Value>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(list, {});
    }
};
inline FacadeCalls& facadeCalls() {
    static auto* calls = new FacadeCalls;  // never destroyed: a late resign may still call
    return *calls;
}

}  // namespace zvtest

// The monitoring facade found by name: records `setCrashUerInfo:` and `sendAllReports`. A
// program that must run without it defines ZVTEST_WITHOUT_FACADE first.
#ifndef ZVTEST_WITHOUT_FACADE
class VUVuvev : public NSObject {
    NS_CLASS(VUVuvev, NSObject)
};

NS_CLASS_LOAD(VUVuvev) {
    for (const char* selector : {"setCrashUerInfo:", "sendAllReports"})
        cls.addClassOperation(selector, [selector](ObjCClass&, const Value::Array& a) {
            std::lock_guard lock(zvtest::facadeCalls().mutex);
            zvtest::facadeCalls().list.emplace_back(selector, a.empty() ? Value() : a[0]);
            return Value();
        });
}
#endif
