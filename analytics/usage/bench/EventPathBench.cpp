// The event logging path: `ZuzOzevo::eventAttributes` with five attributes, called on the
// main thread, until the row is in "ua.db" (the tenth event of a batch writes the ten) -
// checks and record, the hop to the main queue, the hop to the work queue, the count
// window's settings writes and the store write - against a raw prepared INSERT of the same
// enciphered cells into the same schema, one row per transaction, same file system and
// pragmas, in the same run. The steps are measured on their own as well, for their shares.

#include <atomic>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <analytics_usage/ZVComCheckEvent.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVComEventFactory.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZuzOzevo.h>
#include <analytics_usage/ZuzOzevoInternal.h>
#include <analytics_usage/ZuzOzevoSession.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/RunLoopSpin.h>

#include "AnalyticsBenchSupport.h"

namespace {

constexpr int kBatch = 10;
constexpr char kEventId[] = "purchase";

Value attributes(int i) {
    return Value::dict({{"item", "sku-" + std::to_string(1000 + i)},
                        {"price", 9.99},
                        {"currency", "EUR"},
                        {"count", i},
                        {"store", "main"}});
}

// A running session with an application key, so that records go to the session's
// containers and on to the store.
void startSession() {
    static const bool done = [] {
        ZVConfigureCache::setObject(Value("5f0c2a9e8b7d41c3a6e90b21"), "appkey");
        ZVConfigureCache::sharedInstance()->setAppkey(std::string("5f0c2a9e8b7d41c3a6e90b21"));
        const auto engine = ZuzOzevoInternal::sharedInstance();
        ZuzOzevoSession::sharedInstance()->appActivate(nullptr);
        spinMainRunLoopUntil([&] { return engine->zappSessionBegin(); }, 30);
        return true;
    }();
    (void)done;
}

// Runs what the main queue holds now, then waits for the work queue.
void settle() {
    std::atomic<bool> ran{false};
    dispatch_async(dispatch_get_main_queue(), [&] { ran.store(true); });
    spinMainRunLoopUntil([&] { return ran.load(); }, 30);
    dispatch_sync(ZVWorkDispatch::getWorkQueue(), [] {});
}

// The count window allows 5,000 events in eight hours: each batch starts from an empty one.
void resetCountWindow() { ZVConfigureCache::setObject(Value(int64_t{0}), "zvPeriodEvtCount"); }

void BM_EventPath(benchmark::State& state) {
    startSession();
    const auto store = ZVUaDB::sharedInstance();
    settle();
    store->clearDataInTable(ZVUaDB::kEventTable, "");
    std::vector<Value> attrs;
    for (int i = 0; i < kBatch; ++i) attrs.push_back(attributes(i));
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) ZuzOzevo::eventAttributes(Value(kEventId), attrs[static_cast<std::size_t>(i)]);
        settle();
        state.PauseTiming();
        if (store->rowCountInTable(ZVUaDB::kEventTable) != kBatch) state.SkipWithError("the batch is not in the store");
        store->clearDataInTable(ZVUaDB::kEventTable, "");
        resetCountWindow();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

// The record as the engine stores it, for the anchor's cells and the store step.
std::vector<std::shared_ptr<ZVComEvent>> records() {
    std::vector<std::shared_ptr<ZVComEvent>> events;
    for (int i = 0; i < kBatch; ++i) {
        auto e = std::make_shared<ZVComCountEvent>();
        ZVComEventFactory::countEvent(*e, kEventId, "", attributes(i), 0, "");
        e->values.setObject(Value(1), Value("_$status"));
        e->session_id = ZuzOzevoInternal::sharedInstance()->sessionID();
        events.push_back(e);
    }
    return events;
}

void BM_RawEncipheredInsert(benchmark::State& state) {
    startSession();
    const std::string path = zvbench::benchRoot() + "/raw-event-path.db";
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, 2000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS __et (id INTEGER, __i TEXT, __e TEXT, __s TEXT, __t TEXT, __ve TEXT, "
                 "__sve TEXT, PRIMARY KEY (id))",
                 nullptr, nullptr, nullptr);
    struct Row {
        std::string sid, id, record, type;
    };
    std::vector<Row> rows;
    for (const auto& e : records())
        rows.push_back({e->session_id, ZVUaDB::AESEncryptData(e->event_id),
                        ZVUaDB::AESEncryptData(*ZVUtils::JSONFragment(e->zvComEventDic())),
                        ZVUaDB::AESEncryptData(e->type)});
    const std::string version = ZVHelper::appVersionString();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO __et (__i, __e, __s, __t,__ve,__sve) VALUES (?, ?, ?, ?,?,?)", -1, &insert,
                       nullptr);
    for (auto _ : state) {
        for (const Row& r : rows) {
            sqlite3_bind_text(insert, 1, r.sid.data(), int(r.sid.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, r.id.data(), int(r.id.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, r.record.data(), int(r.record.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 4, r.type.data(), int(r.type.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 5, version.data(), int(version.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, "7.3.5", 5, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
            sqlite3_reset(insert);
        }
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM __et", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

// --- the steps on their own ---------------------------------------------------------------

void BM_StepChecksAndRecord(benchmark::State& state) {
    const Value attrs = attributes(3);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            const bool valid = ZVComCheckEvent::validEventID(Value(kEventId)) &&
                               ZVComCheckEvent::filterAttributes(attrs, Value());
            auto e = std::make_shared<ZVComCountEvent>();
            ZVComEventFactory::countEvent(*e, kEventId, "", attrs, 0, "");
            benchmark::DoNotOptimize(valid);
            benchmark::DoNotOptimize(e);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_StepQueueHops(benchmark::State& state) {
    startSession();
    const auto queue = ZVWorkDispatch::getWorkQueue();
    for (auto _ : state) {
        std::atomic<int> arrived{0};
        for (int i = 0; i < kBatch; ++i)
            dispatch_async(dispatch_get_main_queue(), [&, queue] { dispatch_async(queue, [&] { ++arrived; }); });
        settle();
        if (arrived.load() != kBatch) state.SkipWithError("a hop was lost");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_StepCountWindow(benchmark::State& state) {
    startSession();
    const auto engine = ZuzOzevoInternal::sharedInstance();
    for (auto _ : state) {
        dispatch_sync(ZVWorkDispatch::getWorkQueue(), [&] {
            for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(engine->checkEventLimit());
        });
        state.PauseTiming();
        resetCountWindow();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

void BM_StepStoreWrite(benchmark::State& state) {
    startSession();
    const auto store = ZVUaDB::sharedInstance();
    const auto events = records();
    for (auto _ : state) {
        ZVComEvent::addEvent(events);
        state.PauseTiming();
        store->clearDataInTable(ZVUaDB::kEventTable, "");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

}  // namespace

BENCHMARK(BM_RawEncipheredInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EventPath)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StepChecksAndRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StepQueueHops)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StepCountWindow)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StepStoreWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();
