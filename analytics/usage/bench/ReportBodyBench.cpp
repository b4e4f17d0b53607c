// Assembling a report body: `setupReportData` over 5,000 stored events at the full budget
// (flush, SELECT, deciphering and parsing every cell, grouping by session, the body's JSON
// for its size) against the unavoidable work done directly in the same run: one prepared
// SELECT over the same file, OpenSSL's AES-128-CBC of each enciphered cell, RapidJSON's parse
// of each record and one RapidJSON write of the grouped body.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sqlite3.h>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVWorkDispatch.h>
#include <analytics_usage/ZVComCountEvent.h>
#include <analytics_usage/ZVComEventFactory.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZuzOzevoInternal.h>
#include <analytics_usage/ZuzOzevoSession.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/RunLoopSpin.h>

#include "AnalyticsBenchSupport.h"
#include "UsageBenchSupport.h"

namespace {

// Every 500 events share a session and event ids cycle over 50 names, so the store holds 10
// sessions.
constexpr int kEvents = 5000;
// Passed unchanged to setupReportData on every iteration.
constexpr int64_t kBudget = 2092140;

// Runs once per process through the static's initialiser, so both benchmarks read the same 5,000
// rows. The table is cleared first, so the direct benchmark's row count can be exact.
void prepare() {
    static const bool done = [] {
        usagebench::startSession();
        ZVUaDB::sharedInstance()->clearDataInTable(ZVUaDB::kEventTable, "");
        std::vector<std::shared_ptr<ZVComEvent>> events;
        for (int i = 0; i < kEvents; ++i) {
            auto e = std::make_shared<ZVComCountEvent>();
            ZVComEventFactory::countEvent(*e, "purchase_" + std::to_string(i % 50), "",
                                          Value::dict({{"item", "sku-" + std::to_string(1000 + i)},
                                                       {"price", 9.99},
                                                       {"currency", "EUR"},
                                                       {"count", i},
                                                       {"_$status", 1}}),
                                          0, "");
            // Integer division groups the events: 0-499 get SESSION-0 and 4500-4999 get SESSION-9.
            e->session_id = "SESSION-" + std::to_string(i / 500);
            events.push_back(e);
        }
        ZVComEvent::addEvent(events);
        return true;
    }();
    (void)done;
}

void BM_SetupReportData(benchmark::State& state) {
    prepare();
    const auto engine = ZuzOzevoInternal::sharedInstance();
    std::size_t events = 0;
    for (auto _ : state) {
        Value body;
        // Runs synchronously on the work queue, where the engine does its store work. The body is
        // copied out before the timing continues.
        dispatch_sync(ZVWorkDispatch::getWorkQueue(), [&] { body = engine->setupReportData(kBudget); });
        events = body.objectForKey(Value("content")).objectForKey(Value("analytics")).objectForKey(Value("ekv")).count();
        benchmark::DoNotOptimize(body);
    }
    // Only the last iteration's body is checked, and any nonzero ekv count passes.
    if (events == 0) state.SkipWithError("no events in the body");
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

// Base64 text to bytes, then AES-128-CBC with PKCS#7 padding off.
bool decipher(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, const unsigned char* text,
              int length, std::string& out) {
    // Four Base64 characters give at most three bytes, plus slack. For example, 24 characters
    // reserve 18 + 3 = 21 bytes.
    std::string raw(static_cast<std::size_t>(length / 4 * 3 + 3), '\0');
    // The count includes bytes decoded from '=' padding, which the next loop takes back.
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()), text, length);
    if (n < 0) return false;
    while (length > 0 && text[length - 1] == '=') --length, --n;
    // The extra 16 bytes leave room for one cipher block written by update or final.
    out.resize(static_cast<std::size_t>(n) + 16);
    int produced = 0, last = 0;
    // Init_ex resets the shared context for each cell. A failure, such as bad padding in Final,
    // makes the caller skip the row.
    if (EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) != 1 ||
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &produced,
                          reinterpret_cast<const unsigned char*>(raw.data()), n) != 1 ||
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + produced, &last) != 1)
        return false;
    out.resize(static_cast<std::size_t>(produced + last));
    return true;
}

void BM_DirectSelectDecipherParseWrite(benchmark::State& state) {
    prepare();
    sqlite3* db = nullptr;
    // Read-only access to the file that addEvent filled in prepare().
    sqlite3_open_v2(ZVFileUtility::uaDBFilePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* select = nullptr;
    // Rows are read by column position in the schema (id, __i, __e, __s, __t, __ve, __sve): 1 is
    // the session id, 3 the record and 4 the type. Only rows of this app version are read.
    sqlite3_prepare_v2(db, "SELECT * FROM __et where __ve = ?", -1, &select, nullptr);
    const std::string version = ZVHelper::appVersionString();
    const std::string key = ZVUaDB::getAESKey();
    const unsigned char iv[16] = {0x3e, 0x91, 0xc0, 0x7a, 0x5d, 0x2b, 0x64, 0xf8,
                                  0xa1, 0x09, 0x7e, 0x3d, 0xc4, 0x5b, 0x2f, 0x60};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::size_t rows = 0;
    for (auto _ : state) {
        rapidjson::Document body(rapidjson::kObjectType);
        auto& a = body.GetAllocator();
        rapidjson::Value sessions(rapidjson::kArrayType);
        // Maps each session id to its index in `sessions`, so each session's object is created
        // only once.
        std::unordered_map<std::string, rapidjson::SizeType> index;
        std::string record, type;
        rows = 0;
        sqlite3_bind_text(select, 1, version.data(), int(version.size()), SQLITE_STATIC);
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* sid = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
            const auto* context = sqlite3_column_text(select, 3);
            const auto* typeCell = sqlite3_column_text(select, 4);
            // A row with a null cell or a failed decipher is skipped and not counted, so the check
            // after the loop reports it.
            if (!sid || !context || !typeCell ||
                !decipher(ctx, reinterpret_cast<const unsigned char*>(key.data()), iv, context,
                          sqlite3_column_bytes(select, 3), record) ||
                !decipher(ctx, reinterpret_cast<const unsigned char*>(key.data()), iv, typeCell,
                          sqlite3_column_bytes(select, 4), type))
                continue;
            // Parsing into the body's allocator keeps each record's memory in one pool, which is
            // freed when the body goes at the iteration's end.
            rapidjson::Document parsed(&a);
            parsed.Parse(record.data(), record.size());
            if (parsed.HasParseError()) continue;
            // A new id gets the current size as its index. The first SESSION-0 row gets 0 and the
            // first SESSION-1 row gets 1, and later rows of a session reuse that index.
            auto [at, added] = index.try_emplace(sid, sessions.Size());
            if (added) {
                rapidjson::Value perSession(rapidjson::kObjectType);
                perSession.AddMember(rapidjson::Value(sid, a), rapidjson::Value(rapidjson::kArrayType), a);
                sessions.PushBack(perSession, a);
            }
            // Each per-session object has just the one member, its id mapped to the array, so
            // MemberBegin() reaches that array.
            sessions[at->second].MemberBegin()->value.PushBack(rapidjson::Value(parsed, a), a);
            ++rows;
        }
        // Resetting lets the next iteration step the statement from its first row again.
        sqlite3_reset(select);
        rapidjson::Value analytics(rapidjson::kObjectType);
        // AddMember moves `sessions` into the new object, so `sessions` is built afresh each
        // iteration.
        analytics.AddMember("ekv", sessions, a);
        rapidjson::Value content(rapidjson::kObjectType);
        content.AddMember("analytics", analytics, a);
        body.AddMember("content", content, a);
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        body.Accept(writer);
        // Keeping the written size prevents the serialisation from being optimised away.
        benchmark::DoNotOptimize(out.GetSize());
    }
    // A single skipped row in the last iteration gives 4999 and marks the run as an error.
    if (rows != static_cast<std::size_t>(kEvents)) state.SkipWithError("not every row was read");
    EVP_CIPHER_CTX_free(ctx);
    sqlite3_finalize(select);
    sqlite3_close(db);
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

}  // namespace

// Registered first, so the direct baseline runs before setupReportData.
BENCHMARK(BM_DirectSelectDecipherParseWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetupReportData)->Unit(benchmark::kMillisecond)->UseRealTime();
