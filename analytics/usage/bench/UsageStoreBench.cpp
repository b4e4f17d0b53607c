// Storing events: `ZVComEvent::addEvent` of 10-event batches (record JSON, three enciphered
// cells, one statement per row) against raw prepared INSERTs of the same plaintext rows into
// the same schema, one row per transaction, same file system and pragmas, in the same run.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVComEventFactory.h>
#include <analytics_usage/ZVUaDB.h>

#include "AnalyticsBenchSupport.h"

namespace {

using zvbench::benchRoot;

constexpr int kBatch = 10;
constexpr int kBatchesPerIteration = 20;

// Ten events as the engine hands them over: five attributes each.
std::vector<std::shared_ptr<ZVComEvent>> batch() {
    std::vector<std::shared_ptr<ZVComEvent>> events;
    for (int i = 0; i < kBatch; ++i) {
        auto e = std::make_shared<ZVComCountEvent>();
        ZVComEventFactory::countEvent(*e, "purchase_" + std::to_string(i), "",
                                      Value::dict({{"item", "sku-" + std::to_string(1000 + i)},
                                                   {"price", 9.99},
                                                   {"currency", "EUR"},
                                                   {"count", i},
                                                   {"_$status", 1}}),
                                      0, "");
        e->session_id = "5F2C9A0B7E4D4A1C8F3B2E6D9A0C1B7E";
        events.push_back(e);
    }
    return events;
}

void BM_AddEventBatches(benchmark::State& state) {
    const auto store = ZVUaDB::sharedInstance();
    const auto events = batch();
    for (auto _ : state) {
        for (int b = 0; b < kBatchesPerIteration; ++b) ZVComEvent::addEvent(events);
        state.PauseTiming();
        store->clearDataInTable(ZVUaDB::kEventTable, "");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatchesPerIteration * kBatch);
}

void BM_RawPreparedInsert(benchmark::State& state) {
    const std::string path = benchRoot() + "/raw.db";
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, 2000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS __et (id INTEGER, __i TEXT, __e TEXT, __s TEXT, __t TEXT, __ve TEXT, "
                 "__sve TEXT, PRIMARY KEY (id))",
                 nullptr, nullptr, nullptr);
    // The same rows in plain text: the record JSON, event id and type as they are.
    struct Row {
        std::string sid, id, record, type;
    };
    std::vector<Row> rows;
    for (const auto& e : batch())
        rows.push_back({e->session_id, e->event_id, *ZVUtils::JSONFragment(e->zvComEventDic()), e->type});
    const std::string version = ZVHelper::appVersionString();
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO __et (__i, __e, __s, __t,__ve,__sve) VALUES (?, ?, ?, ?,?,?)", -1, &insert,
                       nullptr);
    for (auto _ : state) {
        for (int b = 0; b < kBatchesPerIteration; ++b) {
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
        }
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM __et", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatchesPerIteration * kBatch);
}

}  // namespace

BENCHMARK(BM_RawPreparedInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddEventBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
