// The upload path: parking 10,000 reports of about 1 KB in "uc.db" against raw prepared
// INSERTs of equally long text into the same schema with the same pragmas (one transaction
// per row on both sides); envelope encoding of a 200 KB body (compression, digests, Thrift)
// against the generated classes' serialisation plus compress2 of the same text, with the
// whole build (JSON and save) beside it. All in the same run.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <unistd.h>
#include <zlib.h>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVUcDB.h>
#include <analytics_common/ZVUtils.h>

#include "AnalyticsBenchSupport.h"
#include "analytics_wire_types.h"

namespace {

using zvbench::benchRoot;

// Rows written per timed pass by both parking benchmarks; with Iterations(1) each reports the time
// of exactly one pass of 10,000 inserts.
constexpr int kRows = 10000;

// About 1 KB of report JSON.
Value reportContent(int i) {
    // Appends "event-<i>-<current length>;" pieces until the text reaches at least 900 characters,
    // so it ends a few characters past 900 and differs for each i.
    std::string text;
    while (text.size() < 900) text += "event-" + std::to_string(i) + "-" + std::to_string(text.size()) + ";";
    return Value::dict({{"i", i}, {"events", text}});
}

void BM_ParkReports(benchmark::State& state) {
    // Same network status as BM_EnvelopeFullBuild200KB, set before the builder is fetched.
    ZVConfigureCache::sharedInstance()->setENetStatus(0);
    auto builder = ZVEnvelopeBuild::sharedInstance();
    auto& cache = ZVUcDB::sharedInstance();
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            Value header = Value::dict({{"seq", i}});
            // Parks one report of type "a" with an empty path and version "7.3.5"; DoNotOptimize
            // keeps the answered body from being discarded.
            benchmark::DoNotOptimize(builder->insertToCacheTable(header, reportContent(i), "a", "", "7.3.5"));
        }
        // Emptying the cache table is untimed, so each pass starts from an empty table and only
        // the inserts are measured.
        state.PauseTiming();
        (void)cache.clearDataInTable(ZVUcDB::kTable, "");
        state.ResumeTiming();
    }
    // Items are rows, so the reported rate is per parked report.
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

void BM_RawPreparedInsert(benchmark::State& state) {
    const std::string path = benchRoot() + "/raw.db";
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_busy_timeout(db, 2000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS __ct (id INTEGER, __c TEXT, __h TEXT, __t TEXT, __s BIGINT, __x TEXT, "
                 "__y TEXT, __z TEXT, PRIMARY KEY (id))",
                 nullptr, nullptr, nullptr);
    // Cells as long as the stored ones: the Base64 of the AES-128 cipher of the JSON.
    const std::size_t contentLength = (ZVConfigureCache::JSONFragment(reportContent(0))->size() / 16 + 1) * 16 * 4 / 3 + 4;
    // For 950 bytes of JSON: 950/16 = 59, +1 = 60 blocks, ×16 = 960 bytes of cipher, ×4/3 = 1280,
    // +4 = 1284 characters of 'c'. The header cell is 24 characters of 'h'.
    const std::string content(contentLength, 'c'), header(24, 'h');
    sqlite3_stmt* insert = nullptr;
    // Prepared once and reused for every row. id is omitted, so the INTEGER PRIMARY KEY takes a
    // new rowid each time, and __z stays NULL.
    sqlite3_prepare_v2(db, "INSERT INTO __ct (__c, __h, __t,__s,__x,__y) VALUES (?, ?, ?, ?, ?, ?)", -1, &insert,
                       nullptr);
    for (auto _ : state) {
        for (int i = 0; i < kRows; ++i) {
            // SQLITE_STATIC is enough because content and header outlive every step of the
            // statement.
            sqlite3_bind_text(insert, 1, content.data(), int(content.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, header.data(), int(header.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 3, "a", 1, SQLITE_STATIC);
            // __s gets the current UTC time in milliseconds for each row.
            sqlite3_bind_int64(insert, 4, sqlite3_int64(ZVUtils::UTCIntervalMS()));
            sqlite3_bind_text(insert, 5, "", 0, SQLITE_STATIC);
            sqlite3_bind_text(insert, 6, "7.3.5", 5, SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
            // Resetting is required before the statement can be stepped again; the bindings stay
            // and are overwritten on the next row.
            sqlite3_reset(insert);
        }
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM __ct", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    // The statement is finalized before the connection is closed, since an open statement would
    // keep the connection busy.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
}

// A 200 KB report body: varied text that compresses about as reports do.
const Value& bigContent() {
    // The function-local static is built once, on first call, and then shared by every benchmark.
    static const Value v = [] {
        Value::Array events;
        std::size_t size = 0;
        for (int i = 0; size < 200 * 1024; ++i) {
            // This string only measures the serialised length of one event; the loop stops once
            // the estimate, with 30 bytes added per entry, reaches 200 KB.
            std::string e = "{\"id\":\"ev" + std::to_string(i * 7919 % 100003) + "\",\"ts\":" +
                            std::to_string(1700000000000LL + i * 37) + ",\"du\":" + std::to_string(i % 997) + "}";
            size += e.size() + 30;
            events.push_back(Value::dict({{"id", "ev" + std::to_string(i * 7919 % 100003)},
                                          {"ts", int64_t(1700000000000LL + i * 37)},
                                          {"du", i % 997}}));
        }
        return Value::dict({{"events", Value(std::move(events))}});
    }();
    return v;
}

const std::string& bigJSON() {
    // Serialised once from bigContent(); both 200 KB benchmarks use this same text.
    static const std::string json = *ZVConfigureCache::JSONFragment(bigContent());
    return json;
}

void BM_EnvelopeEncode200KB(benchmark::State& state) {
    auto builder = ZVEnvelopeBuild::sharedInstance();
    // The byte copy is made outside the timed loop.
    const Value::Data raw(bigJSON().begin(), bigJSON().end());
    int32_t serial = 0;
    for (auto _ : state) {
        // Each iteration compresses afresh and encodes with a new serial number, so no two
        // envelopes are identical.
        const auto compressed = ZVUtils::deflatedData(raw);
        benchmark::DoNotOptimize(builder->toEnvelopeWithEntity(*compressed, int32_t(raw.size()), ++serial));
    }
    // Throughput counts uncompressed JSON bytes, the same measure used by both comparison
    // benchmarks.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}

void BM_GeneratedSerialiseAndCompress200KB(benchmark::State& state) {
    const std::string& json = bigJSON();
    int32_t serial = 0;
    for (auto _ : state) {
        // compressBound gives the worst-case output size, so compress2 has enough room; the buffer
        // is then shrunk to the length it reports.
        std::string compressed(compressBound(json.size()), '\0');
        uLongf length = compressed.size();
        compress2(reinterpret_cast<Bytef*>(compressed.data()), &length, reinterpret_cast<const Bytef*>(json.data()),
                  json.size(), Z_DEFAULT_COMPRESSION);
        compressed.resize(length);
        zvpeer::ZVEnvelope e;
        // The comma operator only chains the setters; every field is set on each iteration.
        e.__set_version("V1.0"), e.__set_address("bench-key"), e.__set_signature(std::string(64, 'a'));
        e.__set_serial_num(++serial), e.__set_ts_secs(1700000000), e.__set_length(int32_t(json.size()));
        e.__set_entity(compressed), e.__set_guid(std::string(64, 'b')), e.__set_checksum(std::string(32, 'c'));
        e.__set_codex(0);
        // A new memory buffer each iteration, so the serialised size never accumulates across
        // iterations.
        auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        apache::thrift::protocol::TBinaryProtocol protocol(buffer);
        e.write(&protocol);
        benchmark::DoNotOptimize(buffer->getBufferAsString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
}

void BM_EnvelopeFullBuild200KB(benchmark::State& state) {
    ZVConfigureCache::sharedInstance()->setENetStatus(0);
    auto builder = ZVEnvelopeBuild::sharedInstance();
    for (auto _ : state) {
        const Value body = builder->buildEnvelopeWithHeader(Value::dict({{"seq", 1}}), bigContent(), "", "a", "7.3.5");
        // A failed build answers its result code under "exception".
        if (!body.objectForKey(Value("exception")).isNull()) state.SkipWithError("build failed");
        state.PauseTiming();
        // The written envelope files are removed untimed, so the folder does not grow across
        // iterations.
        const Value files = ZVFileUtility::envelopeFiles();
        for (const Value& f : files.asArray()) std::remove(f.asStdString().c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bigJSON().size()));
}

// The parking passes run exactly once and are measured in wall-clock time, which includes waiting
// on disk.
BENCHMARK(BM_ParkReports)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RawPreparedInsert)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
// The 200 KB benchmarks let the library choose the iteration count.
BENCHMARK(BM_EnvelopeEncode200KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GeneratedSerialiseAndCompress200KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnvelopeFullBuild200KB)->Unit(benchmark::kMicrosecond);

}  // namespace
