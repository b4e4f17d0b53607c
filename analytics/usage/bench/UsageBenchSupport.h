#pragma once
// What the usage benchmarks share: a running session with an application key (records go to
// the session's containers and on to the store), and the raw SQLite anchor's event table with
// its prepared INSERT of one row's cells. Main thread; each benchmark program owns its files.

#include <string>
#include <vector>

#include <sqlite3.h>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_usage/ZuzOzevoInternal.h>
#include <analytics_usage/ZuzOzevoSession.h>
#include <platform_dispatch/RunLoopSpin.h>

namespace usagebench {

// Once per process.
inline void startSession() {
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

// The store's event table in a file of its own, with the store's journal mode and busy time.
inline sqlite3* openRawEventTable(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_busy_timeout(db, 2000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE IF NOT EXISTS __et (id INTEGER, __i TEXT, __e TEXT, __s TEXT, __t TEXT, __ve TEXT, "
                 "__sve TEXT, PRIMARY KEY (id))",
                 nullptr, nullptr, nullptr);
    return db;
}

struct EventRow {
    std::string sid, id, record, type;
};

class RawEventInsert {
public:
    explicit RawEventInsert(sqlite3* db) : version_(ZVHelper::appVersionString()) {
        sqlite3_prepare_v2(db, "INSERT INTO __et (__i, __e, __s, __t,__ve,__sve) VALUES (?, ?, ?, ?,?,?)", -1,
                           &insert_, nullptr);
    }
    ~RawEventInsert() { sqlite3_finalize(insert_); }
    RawEventInsert(const RawEventInsert&) = delete;
    RawEventInsert& operator=(const RawEventInsert&) = delete;

    // Each row in a transaction of its own; false when one failed.
    [[nodiscard]] bool insert(const std::vector<EventRow>& rows) {
        bool ok = true;
        for (const EventRow& r : rows) {
            sqlite3_bind_text(insert_, 1, r.sid.data(), int(r.sid.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 2, r.id.data(), int(r.id.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 3, r.record.data(), int(r.record.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 4, r.type.data(), int(r.type.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 5, version_.data(), int(version_.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert_, 6, "7.3.5", 5, SQLITE_STATIC);
            if (sqlite3_step(insert_) != SQLITE_DONE) ok = false;
            sqlite3_reset(insert_);
        }
        return ok;
    }

private:
    std::string version_;
    sqlite3_stmt* insert_ = nullptr;
};

}  // namespace usagebench
