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
#include "UsageBenchSupport.h"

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
    sqlite3* db = usagebench::openRawEventTable(path);
    // The same rows in plain text: the record JSON, event id and type as they are.
    std::vector<usagebench::EventRow> rows;
    for (const auto& e : batch())
        rows.push_back({e->session_id, e->event_id, *ZVUtils::JSONFragment(e->zvComEventDic()), e->type});
    {
        usagebench::RawEventInsert insert(db);
        for (auto _ : state) {
            for (int b = 0; b < kBatchesPerIteration; ++b)
                if (!insert.insert(rows)) state.SkipWithError("insert failed");
            state.PauseTiming();
            sqlite3_exec(db, "DELETE FROM __et", nullptr, nullptr, nullptr);
            state.ResumeTiming();
        }
    }
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatchesPerIteration * kBatch);
}

}  // namespace

BENCHMARK(BM_RawPreparedInsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AddEventBatches)->Unit(benchmark::kMillisecond)->UseRealTime();
