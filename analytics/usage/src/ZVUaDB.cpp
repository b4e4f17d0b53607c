/*
 * Keeps the usage records (sessions, events, errors and session starts) in a SQLite file. There is
 * one connection for the main thread and one shared by all other threads, both guarded by one
 * mutex. Connections open lazily on first use, and opening creates or upgrades the tables; when
 * the stored key check fails, it empties the enciphered tables before recording the current key. A
 * damaged file, whether met while opening or by a later statement, is closed, deleted together
 * with its WAL and shared-memory files, and recreated. Page, location, event and error text is
 * enciphered through ZVUcDB on insert and deciphered as rows are read.
 */
#include <analytics_usage/ZVUaDB.h>

#include <cerrno>

#include <unistd.h>

#include <sqlite3.h>

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUcDB.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZVUsageFacts.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/SandboxFile.h>

namespace {

// Configure-cache keys for the key material and for the enciphered marker that vouches for it.
// kMarker is the plain text that the deciphered marker is compared against.
constexpr char kKeyMaterial[] = "zvDBKey";
constexpr char kMarkerKey[] = "zvAESMsg";
constexpr char kMarker[] = "zavez+";
// A main-thread write at termination waits this long for a statement of the work queue's
// connection (or of another process) instead of failing.
constexpr int kBusyTimeoutMs = 2000;

// prepareTables indexes kTables and kCreateStatements together, so both must list the tables in
// the same order.
constexpr const char* kTables[] = {ZVUaDB::kSessionTable, ZVUaDB::kEventTable, ZVUaDB::kErrorTable,
                                   ZVUaDB::kSessionStartTable};

// The tables as first made; later columns come from the upgrade below.
constexpr const char* kCreateStatements[] = {
    "CREATE TABLE IF NOT EXISTS __sd (id INTEGER, __ii TEXT, __a TEXT, __b TEXT, __c TEXT, __d TEXT, __e TEXT, "
    "__f TEXT, __g TEXT, PRIMARY KEY (id))",
    "CREATE TABLE IF NOT EXISTS __et (id INTEGER, __i TEXT, __e TEXT, __s TEXT, __t TEXT, PRIMARY KEY (id))",
    "CREATE TABLE IF NOT EXISTS __er (id INTEGER, __i TEXT, __a TEXT, __t TEXT, PRIMARY KEY (id))",
    "CREATE TABLE IF NOT EXISTS __st (id INTEGER, __ii TEXT, __a TEXT, __b TEXT, __c TEXT, __d TEXT, __e TEXT, "
    "__f TEXT, __g TEXT, __ve TEXT,__sve TEXT,__h TEXT ,PRIMARY KEY (id))",
};

// Columns appended to files made before they existed, in this order.
constexpr struct {
    const char* column;
    const char* table;
} kUpgrades[] = {{"__ve", "__sd"},  {"__ve", "__et"},  {"__ve", "__er"}, {"__sve", "__sd"}, {"__sve", "__et"},
                 {"__sve", "__er"}, {"__h", "__sd"},   {"__sp", "__sd"}, {"__pp", "__sd"},  {"__rt", "__sd"}};

// Finalizes a prepared statement when its Statement owner goes out of scope, including on the
// early returns of prepareBound.
struct StatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// The prepared statement with the values bound in order; null (and the code) on failure.
Statement prepareBound(sqlite3* db, const std::string& sql, const std::vector<std::string>& values, int& code) {
    sqlite3_stmt* raw = nullptr;
    code = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    // Owned from here, so every return path below finalizes whatever was prepared.
    Statement s(raw);
    // code keeps the failing result for the caller's log and its corruption check.
    if (code != SQLITE_OK) return nullptr;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The values outlive the statement's steps.
        code = sqlite3_bind_text(s.get(), static_cast<int>(i + 1), values[i].data(),
                                 static_cast<int>(values[i].size()), SQLITE_STATIC);
        if (code != SQLITE_OK) return nullptr;
    }
    return s;
}

// Reads a column as text of its exact byte length, so embedded NUL bytes survive. A column past
// the result width or a NULL cell gives an empty string.
std::string cell(sqlite3_stmt* s, int column) {
    if (column >= sqlite3_column_count(s)) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// A cell of a loaded row: its key, its position in "SELECT *" and whether it is enciphered.
struct RowCell {
    const char* key;
    int column;
    bool enciphered;
};
constexpr RowCell kErrorCells[] = {{"sessionId", 1, false}, {"context", 2, true}};
constexpr RowCell kPageCells[] = {{"sessionId", 1, false}, {"page", 2, true}, {"autopage", 3, true}};
// Positions follow SELECT * over each table. __sd is id, __ii, __a, __b, __c, __d, __e, __f, __g,
// and the upgrades then append __ve, __sve, __h, __sp, __pp and __rt at 9 to 14. __st reads __c
// (4) as property and __e (6) as start_time; __er reads __i and __a.
constexpr RowCell kSessionCells[] = {{"sessionId", 1, false}, {"page", 2, true},       {"autopage", 3, true},
                                     {"location", 5, true},   {"start_time", 6, false}, {"end_time", 7, false}};
constexpr RowCell kSessionFactCells[] = {{"sessionId", 1, false}, {"page", 2, true},       {"autopage", 3, true},
                                         {"location", 5, true},   {"start_time", 6, false}, {"end_time", 7, false},
                                         {"sp", 12, false},       {"pp", 13, false},        {"rt", 14, false}};
constexpr RowCell kSessionStartCells[] = {{"sessionId", 1, false}, {"property", 4, false}, {"start_time", 6, false}};

// The cell key of the query being read on this thread: derived once per query, not per cell.
thread_local const std::string* queryKey = nullptr;

// Inside forEachRow, the key fetched once for that query is used. When queryKey is null,
// ZVUaDB::AESDecryptData obtains the key itself.
std::string decipherCell(const std::string& text) {
    return queryKey ? ZVUcDB::AESDecryptDataWithKey(text, *queryKey) : ZVUaDB::AESDecryptData(text);
}

// The row dictionary: "id", then the cells (a NULL cell reads "", an enciphered one its text).
template <const auto& cells>
Value rowOf(sqlite3_stmt* s) {
    Value::Dictionary row;
    row[Value("id")] = Value(static_cast<int64_t>(sqlite3_column_int64(s, 0)));
    for (const RowCell& c : cells) {
        std::string text = cell(s, c.column);
        row[Value(c.key)] = Value(c.enciphered ? decipherCell(text) : std::move(text));
    }
    return Value(std::move(row));
}
// One row reader per cell table, each a separate instantiation that can be passed as a RowReader.
constexpr auto errorRow = rowOf<kErrorCells>;
constexpr auto pageRow = rowOf<kPageCells>;
constexpr auto sessionRow = rowOf<kSessionCells>;
constexpr auto sessionRowWithFacts = rowOf<kSessionFactCells>;
constexpr auto sessionStartRow = rowOf<kSessionStartCells>;

// An events row: "id", then session id, record and type (columns 1, 3 and 4; the last two
// enciphered).
ZVStoredEvent storedEvent(sqlite3_stmt* s) {
    ZVStoredEvent row;
    // Column 2, the enciphered event id written by insertEventToErTable, is not read back.
    row.id = static_cast<int64_t>(sqlite3_column_int64(s, 0));
    row.sessionId = cell(s, 1);
    row.context = decipherCell(cell(s, 3));
    row.type = decipherCell(cell(s, 4));
    return row;
}

// The row dictionary of an events row, as rowOf makes for the other tables.
Value eventRow(sqlite3_stmt* s) {
    ZVStoredEvent row = storedEvent(s);
    Value::Dictionary dict;
    dict[Value("id")] = Value(row.id);
    dict[Value("sessionId")] = Value(std::move(row.sessionId));
    dict[Value("context")] = Value(std::move(row.context));
    dict[Value("type")] = Value(std::move(row.type));
    return Value(std::move(dict));
}

Value countRow(sqlite3_stmt* s) { return Value(static_cast<int64_t>(sqlite3_column_int64(s, 0))); }

// Compares the primary result code (the low byte), so extended variants count as well. A file that
// is not a database is treated the same as a damaged one.
bool isCorrupt(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

// Table names are spliced into SQL text rather than bound, so every method that takes a caller's
// table name checks it against kTables first.
bool isKnownTable(const std::string& table) {
    for (const char* t : kTables)
        if (table == t) return true;
    return false;
}

bool isEmptyText(const std::string& text) { return !ZVUtils::notEmptyString(Value(text)); }

std::string settingString(const char* key) {
    const Value v = ZVConfigureCache::objectWithKey(key);
    return v.isString() ? v.asStdString() : std::string();
}

// A failed count query returns no rows and so reads as 0.
int32_t firstCount(const Value::Array& rows) {
    return rows.empty() ? 0 : static_cast<int32_t>(rows.front().integerValue());
}

// Removes the database with its WAL and shared-memory files. Removal results are ignored, so a
// file that is already gone is fine.
void removeDatabaseFiles() {
    const std::string path = ZVFileUtility::uaDBFilePath();
    for (const char* suffix : {"", "-wal", "-shm"}) (void)SandboxFile::remove((path + suffix).c_str());
}

}  // namespace

// sqlite3_close_v2 defers the close until outstanding statements are finalized instead of failing.
void ZVUaDB::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

ZVUaDB::ZVUaDB() = default;
ZVUaDB::~ZVUaDB() = default;

std::shared_ptr<ZVUaDB> ZVUaDB::sharedInstance() {
    // Never destroyed: the work queue and the main thread may write at exit.
    static const auto* instance = new std::shared_ptr<ZVUaDB>(std::make_shared<ZVUaDB>());
    return *instance;
}

// --- connections -------------------------------------------------------------------------

sqlite3* ZVUaDB::dbhandle() {
    // Returns the connection for the calling thread's kind, main or other, opening it first if
    // needed; null when opening failed.
    std::lock_guard lock(mutex_);
    return handleLocked();
}

sqlite3* ZVUaDB::handleLocked() {
    // All non-main threads share the Other connection, and mutex_ serializes their use of it.
    const Connection which = NSThread::isMainThread() ? Connection::Main : Connection::Other;
    // No opening starts while another is in progress, so a failure noted during an opening cannot
    // recurse into a second one; the caller then gets a null handle.
    if (!slot(which) && !opening_) initlizeDB(which);
    return slot(which).get();
}

// Opens the given connection with at most two tries. When the first try meets a damaged file, both
// connections are closed and the files deleted, so the second try starts on an empty file. A
// second damaged result deletes the files again, logs, and leaves the slot empty.
void ZVUaDB::initlizeDB(Connection connection) {
    // mutex_ is taken here even when the caller (handleLocked, resetLocked) already holds it on
    // this thread, so the mutex must allow re-entry.
    std::lock_guard lock(mutex_);
    Handle& target = slot(connection);
    // An already open slot is logged and left as is rather than replaced.
    if (target) {
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error7");
        return;
    }
    if (opening_) return;  // a reset met during an opening: that opening finishes the work
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (openInto(target) != OpenOutcome::Corrupt) return;
        // No database, or a damaged one: start over with an empty file, once.
        closeDB(Connection::Main);
        closeDB(Connection::Other);
        removeDatabaseFiles();
    }
    ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error6");
}

// Corrupt means a damaged file was met while preparing. Failed means any other failure, after
// which the file is kept. Opened means the handle was moved into target.
ZVUaDB::OpenOutcome ZVUaDB::openInto(Handle& target) {
    const std::string path = ZVFileUtility::uaDBFilePath();
    // Anything planted in the store's place gives way to a fresh store (named in the console).
    if (!ZVFileUtility::prepareStoreFile(path)) {
        openFailure_.fileUnusable(path, errno);
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error6");
        return OpenOutcome::Failed;
    }
    sqlite3* raw = nullptr;
    // Never through a link: the store writes only its own file.
    const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
    Handle db(raw);
    if (rc != SQLITE_OK) {
        // Kept on disk: too many open files, an unwritable folder, no memory or a link in its
        // place say nothing about the records in the file. The next use tries again.
        openFailure_.sqliteRefused(path, db.get(), rc);
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error6");
        return OpenOutcome::Failed;
    }
    openFailure_.opened();
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    // While opening_ is set, noteFailure only flags corruption instead of resetting, which would
    // close and delete the file under this half-made connection. EndOpening clears the flag on
    // every return.
    opening_ = true;
    corruptWhileOpening_ = false;
    struct EndOpening {
        bool& flag;
        ~EndOpening() { flag = false; }
    } endOpening{opening_};

    (void)runSqlOn(db.get(), "PRAGMA journal_mode=WAL; ", {});
    // Commits do not wait for the disk (the log is synced at checkpoints): docs/architecture.md.
    (void)runSqlOn(db.get(), "PRAGMA synchronous=NORMAL; ", {});
    // The key the cells are enciphered under: when it is not the one the settings vouch for,
    // cells under another key would read as nothing and are dropped (session starts hold no
    // enciphered cell and stay), and the settings take the key once that is done.
    const std::string material = settingString(kKeyMaterial);
    // check equals kMarker only when the stored marker deciphers to it under the key in use now.
    const std::string check = AESDecryptData(settingString(kMarkerKey));
    const bool keyHolds = !isEmptyText(material) && check == kMarker;
    // Cases: material set and marker matching keeps everything; material set with a wrong marker
    // clears; no material and an empty deciphered marker clears. No material with a marker that
    // deciphers to non-empty text keeps the cells, but the settings are still rewritten below.
    const bool clearCells = !keyHolds && (!isEmptyText(material) || check.empty());
    // All of it in one transaction: one wait for the disk instead of one per statement. A batch
    // that does not commit is undone, and the steps run again each on its own.
    bool prepared = false;
    if (!corruptWhileOpening_) {
        int code = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) {
            prepareTables(db.get(), clearCells);
            if (!corruptWhileOpening_) code = sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
            prepared = !corruptWhileOpening_ && code == SQLITE_OK;
            // A failed COMMIT can leave the transaction open, so it is rolled back whenever
            // autocommit is off.
            if (!prepared && !sqlite3_get_autocommit(db.get())) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        // sqlite3_exec does not go through noteFailure, so its code is checked for damage here.
        if (isCorrupt(code)) corruptWhileOpening_ = true;
    }
    // Repeating is harmless: creation uses IF NOT EXISTS, each column is added only when
    // columnExistsOn finds it missing, and a rolled-back batch left nothing behind.
    if (!prepared && !corruptWhileOpening_) prepareTables(db.get(), clearCells);
    if (corruptWhileOpening_) return OpenOutcome::Corrupt;
    // Reached only when no damage was found. A Corrupt return leaves the old settings, so the
    // retry reaches the same decision.
    if (!keyHolds) {
        ZVConfigureCache::setObject(Value(ZVUtils::sharedUDIDString()), kKeyMaterial);
        ZVConfigureCache::setObject(Value(AESEncryptData(kMarker)), kMarkerKey);
    }
    target = std::move(db);
    return OpenOutcome::Opened;
}

// Creates missing tables, appends missing columns in kUpgrades order, then empties the enciphered
// tables when asked. Each step is skipped once a damaged file has been flagged, while other
// failures are only logged.
void ZVUaDB::prepareTables(sqlite3* db, bool clearCells) {
    for (std::size_t i = 0; i < std::size(kTables) && !corruptWhileOpening_; ++i)
        if (!runSqlOn(db, kCreateStatements[i], {}))
            ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error10", Value(kTables[i]));
    for (const auto& u : kUpgrades) {
        if (corruptWhileOpening_ || columnExistsOn(db, u.column, u.table)) continue;
        if (!runSqlOn(db, std::string("ALTER TABLE ") + u.table + " ADD " + u.column + " TEXT", {}))
            ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error8", Value(u.table), Value(u.column));
    }
    if (!clearCells) return;
    for (const char* table : {kSessionTable, kErrorTable, kEventTable})
        if (!corruptWhileOpening_ && !runSqlOn(db, std::string("DELETE FROM ") + table + " ", {}))
            ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error11", Value(table));
}

// Resetting the handle closes the connection through Closer, and the slot opens again on its next
// use.
void ZVUaDB::closeDB(Connection connection) {
    std::lock_guard lock(mutex_);
    slot(connection).reset();
}

void ZVUaDB::resetDB() {
    std::lock_guard lock(mutex_);
    resetLocked();
}

// Closes both connections, deletes the files and reopens only the non-main connection. The main
// one reopens lazily when the main thread next asks.
void ZVUaDB::resetLocked() {
    closeDB(Connection::Main);
    closeDB(Connection::Other);
    removeDatabaseFiles();
    initlizeDB(Connection::Other);
}

// Only a damaged or non-database file has an effect. During an opening it is flagged for openInto
// to handle; otherwise the store is reset at once, dropping every stored record.
void ZVUaDB::noteFailure(int code) {
    if (!isCorrupt(code)) return;
    if (opening_) {
        corruptWhileOpening_ = true;
    } else {
        resetLocked();
    }
}

// --- statements --------------------------------------------------------------------------

bool ZVUaDB::runSql(const std::string& statement, const std::vector<std::string>& values) {
    std::lock_guard lock(mutex_);
    return runSqlOn(handleLocked(), statement, values);
}

// Steps the statement to completion, discarding any rows, and returns true only on SQLITE_DONE. A
// null db is logged as cannot-open without going through noteFailure.
bool ZVUaDB::runSqlOn(sqlite3* db, const std::string& statement, const std::vector<std::string>& values) {
    if (!db) {
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error9", Value(statement), Value("no database"),
                     Value(static_cast<int64_t>(SQLITE_CANTOPEN)));
        return false;
    }
    int code = SQLITE_OK;
    std::string message;
    {
        const Statement s = prepareBound(db, statement, values, code);
        if (s) {
            do {
                code = sqlite3_step(s.get());
            } while (code == SQLITE_ROW);
        }
        if (code == SQLITE_DONE) return true;
        message = sqlite3_errmsg(db);
    }
    ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error9", Value(statement), Value(message),
                 Value(static_cast<int64_t>(code)));
    noteFailure(code);
    return false;
}

// Collects one Value per row through read. Any failure, even after some rows were read, returns an
// empty array, so a failed query looks the same as an empty one.
Value::Array ZVUaDB::query(const std::string& statement, const std::vector<std::string>& values, RowReader read) {
    Value::Array rows;
    if (!forEachRow(statement, values, [&](sqlite3_stmt* s) { rows.push_back(read(s)); })) return {};
    return rows;
}

bool ZVUaDB::forEachRow(const std::string& statement, const std::vector<std::string>& values,
                        const std::function<void(sqlite3_stmt*)>& row) {
    std::lock_guard lock(mutex_);
    sqlite3* db = handleLocked();
    if (!db) {
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error12", Value("no database"));
        return false;
    }
    int code = SQLITE_OK;
    {
        // The key is fetched once for the whole query and made visible to decipherCell through
        // queryKey. KeyScope clears it on every exit from the block, including an exception thrown
        // by row.
        const std::string key = getAESKey();
        struct KeyScope {
            explicit KeyScope(const std::string* k) { queryKey = k; }
            ~KeyScope() { queryKey = nullptr; }
        } scope(&key);
        const Statement s = prepareBound(db, statement, values, code);
        if (s) {
            while ((code = sqlite3_step(s.get())) == SQLITE_ROW) row(s.get());
        }
        if (code == SQLITE_DONE) return true;
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error12", Value(sqlite3_errmsg(db)));
    }
    noteFailure(code);
    return false;
}

// Shared path for writes: it checks the table name, runs the statement on this thread's
// connection, and logs a failure under failureKey with the table. Nothing is returned, so callers
// do not learn of failures.
void ZVUaDB::change(const char* failureKey, const std::string& table, const std::string& statement,
                    const std::vector<std::string>& values) {
    std::lock_guard lock(mutex_);
    if (!isKnownTable(table)) {
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error9", Value(statement), Value("unknown table"),
                     Value(static_cast<int64_t>(SQLITE_ERROR)));
    } else if (runSqlOn(handleLocked(), statement, values)) {
        return;
    }
    ZVLOG_COMMON(ZVLogFlagError, failureKey, Value(table));
}

int32_t ZVUaDB::rowCountInTable(const std::string& table) {
    if (!isKnownTable(table)) {
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error12", Value("unknown table"));
        return 0;
    }
    return firstCount(query("SELECT COUNT(*) FROM " + table, {}, countRow));
}

bool ZVUaDB::existColumnName(const std::string& column, const std::string& table) {
    std::lock_guard lock(mutex_);
    return columnExistsOn(handleLocked(), column, table);
}

// Scans the table_info rows for the column headed "name" and compares that cell exactly. A prepare
// failure or an unknown table reads as missing, so prepareTables then attempts the ALTER.
bool ZVUaDB::columnExistsOn(sqlite3* db, const std::string& column, const std::string& table) {
    if (!db || !isKnownTable(table)) return false;
    int code = SQLITE_OK;
    const Statement s = prepareBound(db, "pragma table_info('" + table + "')", {}, code);
    if (!s) return false;
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(s.get()); ++i) {
            const char* name = sqlite3_column_name(s.get(), i);
            if (name && std::string_view(name) == "name" && cell(s.get(), i) == column) return true;
        }
    }
    return false;
}

// --- cells -------------------------------------------------------------------------------

std::string ZVUaDB::AESEncryptData(const std::string& text) { return ZVUcDB::AESEncryptData(text); }
std::string ZVUaDB::AESDecryptData(const std::string& base64) { return ZVUcDB::AESDecryptData(base64); }
std::string ZVUaDB::getAESKey() { return ZVUcDB::getAESKey(); }

// --- errors and events -------------------------------------------------------------------

void ZVUaDB::insertErrorToErTable(const std::string& sid, const std::string& context) {
    // __a holds the enciphered context. The app version written to __ve is what the WithVersion
    // loads and deletes select on.
    change("analytics_init_error13", kErrorTable, "INSERT INTO __er (__i, __a, __t,__ve,__sve) VALUES (?, ?, '1',?,?)",
           {sid, AESEncryptData(context), ZVHelper::appVersionString(), kSdkVersion});
}

void ZVUaDB::insertEventToErTable(const std::string& sid, const std::string& eventId, const std::string& event,
                                  const std::string& type) {
    // Event id, record and type are each enciphered, but storedEvent reads back only the record
    // and type.
    change("analytics_init_error13", kEventTable,
           "INSERT INTO __et (__i, __e, __s, __t,__ve,__sve) VALUES (?, ?, ?, ?,?,?)",
           {sid, AESEncryptData(eventId), AESEncryptData(event), AESEncryptData(type), ZVHelper::appVersionString(),
            kSdkVersion});
}

Value::Array ZVUaDB::loadRowsOfSession(const std::string& table, RowReader read, const std::string& sid) {
    // A blank session id loads the whole table.
    if (isEmptyText(sid)) return query("SELECT * FROM " + table + " ", {}, read);
    return query("SELECT * FROM " + table + " WHERE __i=? ", {sid}, read);
}

// Rows are selected and deleted by version as the engine compares versions: ignoring the case
// of ASCII letters (what NOCASE folds), so a launch whose version differs from the last only in
// case reports and removes the rows the last one left.
Value::Array ZVUaDB::loadRowsOfVersion(const std::string& table, RowReader read, const std::string& version) {
    // A blank version loads nothing, unlike a blank session id, which loads everything.
    if (isEmptyText(version)) return {};
    return query("SELECT * FROM " + table + " where __ve = ? COLLATE NOCASE", {version}, read);
}

Value::Array ZVUaDB::loadRowsOfVersion(const std::string& table, RowReader read, const std::string& version,
                                       const std::string& sid) {
    const auto q = versionQuery(table, version, sid);
    return q ? query(q->first, q->second, read) : Value::Array();
}

// Builds the SELECT and its bound values for a version and an optional session id. A blank version
// gives nullopt, which both callers turn into an empty result.
std::optional<std::pair<std::string, std::vector<std::string>>> ZVUaDB::versionQuery(const std::string& table,
                                                                                  const std::string& version,
                                                                                  const std::string& sid) {
    if (isEmptyText(version)) return std::nullopt;
    if (isEmptyText(sid))
        return std::pair{"SELECT * FROM " + table + " where __ve = ? COLLATE NOCASE ", std::vector{version}};
    return std::pair{"SELECT * FROM " + table + " where __ve = ? COLLATE NOCASE  AND __i=?",
                     std::vector{version, sid}};
}

std::vector<ZVStoredEvent> ZVUaDB::loadStoredEventsWithVersion(const std::string& version, const std::string& sid) {
    const auto q = versionQuery(kEventTable, version, sid);
    std::vector<ZVStoredEvent> rows;
    // Reads rows straight into ZVStoredEvent, without the dictionary step of eventRow.
    if (!q || !forEachRow(q->first, q->second, [&](sqlite3_stmt* s) { rows.push_back(storedEvent(s)); })) return {};
    return rows;
}

Value::Array ZVUaDB::loadErTable(const std::string& sid) { return loadRowsOfSession(kErrorTable, errorRow, sid); }
Value::Array ZVUaDB::loadEtTable(const std::string& sid) { return loadRowsOfSession(kEventTable, eventRow, sid); }

Value::Array ZVUaDB::loadErTableWithVersion(const std::string& version) {
    return loadRowsOfVersion(kErrorTable, errorRow, version);
}

Value::Array ZVUaDB::loadEtTableWithVersion(const std::string& version) {
    return loadRowsOfVersion(kEventTable, eventRow, version);
}

Value::Array ZVUaDB::loadErTableWithVersion(const std::string& version, const std::string& sid) {
    return loadRowsOfVersion(kErrorTable, errorRow, version, sid);
}

Value::Array ZVUaDB::loadEtTableWithVersion(const std::string& version, const std::string& sid) {
    return loadRowsOfVersion(kEventTable, eventRow, version, sid);
}

// --- deleting ----------------------------------------------------------------------------

void ZVUaDB::clearDataInTable(const std::string& table, const std::string& sid) {
    // A blank session id empties the whole table.
    if (isEmptyText(sid)) {
        change("analytics_init_error11", table, "DELETE FROM " + table + " ", {});
    } else {
        change("analytics_init_error11", table, "DELETE FROM " + table + " WHERE __i=? ", {sid});
    }
}

// Rows with an empty or NULL version are deleted along with rows of the version. A blank version
// therefore deletes only those unversioned rows.
void ZVUaDB::clearDataInTableWithVersion(const std::string& table, const std::string& version) {
    change("analytics_init_error11", table,
           "DELETE FROM " + table + " where __ve = ? COLLATE NOCASE or __ve='' or __ve is NULL", {version});
}

void ZVUaDB::clearDataInTableWithVersion(const std::string& table, const std::string& version,
                                         const std::string& sid) {
    if (isEmptyText(sid)) {
        clearDataInTableWithVersion(table, version);
    } else {
        change("analytics_init_error11", table,
               "DELETE FROM " + table + " where __ve = ? COLLATE NOCASE  AND (__i = ?)", {version, sid});
    }
}

// Deletes every session row not belonging to the given session (or to the current one when sid is
// blank), and every row that has ended (__f set). Only the current unfinished session row remains.
void ZVUaDB::clearSdDataInTable(const std::string& table, const std::string& sid) {
    const std::string session = isEmptyText(sid) ? ZVUsageFacts::sessionID() : sid;
    change("analytics_init_error11", table, "DELETE FROM " + table + " WHERE __ii!=? OR __f IS NOT NULL", {session});
}

void ZVUaDB::clearAllSdDataInTable(const std::string& table) {
    change("analytics_init_error11", table, "DELETE FROM " + table + "  ", {});
}

void ZVUaDB::clearUnversionedRowsInTable(const std::string& table) {
    change("analytics_init_error11", table, "DELETE FROM " + table + " where __ve='' or __ve is NULL", {});
}

// Deletes ended session rows of the version, optionally of one session, then unversioned rows in a
// separate statement. The first delete can succeed while the second fails.
void ZVUaDB::clearSdDataInTable(const std::string& table, const std::string& version, const std::string& sid) {
    if (isEmptyText(sid)) {
        change("analytics_init_error11", table,
               "DELETE FROM " + table + " where ((__ve = ? COLLATE NOCASE) AND (__f IS NOT NULL)) ", {version});
    } else {
        change("analytics_init_error11", table,
               "DELETE FROM " + table + " where ((__ve = ? COLLATE NOCASE) AND (__f IS NOT NULL))  AND (__ii = ?)",
               {version, sid});
    }
    change("analytics_init_error11", table, "DELETE FROM " + table + " where  __ve='' or __ve is NULL", {});
}

// Session-start rows have no end marker, so every row of the version, and of the session when one
// is given, is deleted.
void ZVUaDB::clearStDataInTable(const std::string& table, const std::string& version, const std::string& sid) {
    if (isEmptyText(sid)) {
        change("analytics_init_error11", table, "DELETE FROM " + table + " where (__ve = ? COLLATE NOCASE) ",
               {version});
    } else {
        change("analytics_init_error11", table,
               "DELETE FROM " + table + " where (__ve = ? COLLATE NOCASE)  AND (__ii = ?)", {version, sid});
    }
}

// Deletes by id in one transaction, with one prepared statement reset between ids. The first
// failing step stops the loop and the whole batch is rolled back, so either every id goes or none
// does. An empty list returns true without touching the database.
bool ZVUaDB::clearRowsInTable(const std::string& table, const std::vector<int64_t>& ids) {
    if (ids.empty()) return true;
    std::lock_guard lock(mutex_);
    sqlite3* db = handleLocked();
    if (!isKnownTable(table) || !db) {
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error11", Value(table));
        return false;
    }
    const std::string statement = "DELETE FROM " + table + " WHERE id=?";
    int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) {
        const Statement s = prepareBound(db, statement, {}, code);
        for (std::size_t i = 0; s && i < ids.size() && code == SQLITE_OK; ++i) {
            sqlite3_bind_int64(s.get(), 1, ids[i]);
            code = sqlite3_step(s.get());
            // SQLITE_DONE is turned back into OK so that the loop and the COMMIT test continue.
            if (code == SQLITE_DONE) code = SQLITE_OK;
            sqlite3_reset(s.get());
        }
    }
    if (code == SQLITE_OK) code = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return true;
    ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error9", Value(statement), Value(sqlite3_errmsg(db)),
                 Value(static_cast<int64_t>(code)));
    ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error11", Value(table));
    // Nothing of a failed deletion stays.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    // noteFailure comes after the rollback because a reset closes this connection.
    noteFailure(code);
    return false;
}

// --- sessions and session starts ---------------------------------------------------------

int32_t ZVUaDB::rowSdCountInTable(const std::string& table, const std::string& sid) {
    if (!isKnownTable(table)) {
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error12", Value("unknown table"));
        return 0;
    }
    if (isEmptyText(sid))
        return firstCount(
            query("SELECT COUNT(*) FROM " + table + " WHERE  __f IS NOT NULL AND __ve IS NOT NULL ", {}, countRow));
    return firstCount(query("SELECT COUNT(*) FROM " + table + " WHERE __ii=? ", {sid}, countRow));
}

// Compares against loadSdTable, which holds only ended rows (__f set), so an open session row
// never matches. A blank sid loads every ended row.
bool ZVUaDB::checkBeginSessionExist(const std::string& sid, const std::string& start) {
    for (const Value& row : loadSdTable(sid))
        if (row.objectForKey(Value("sessionId")) == Value(sid) && row.objectForKey(Value("start_time")) == Value(start))
            return true;
    return false;
}

// When that session id and start are already on an ended row, __e is rewritten on every row of the
// session. Otherwise a new row is inserted with the current app and SDK versions. The lock keeps
// the check and the write together.
void ZVUaDB::insertSessionToSdTable(const std::string& sid, const std::string& start) {
    std::lock_guard lock(mutex_);
    if (checkBeginSessionExist(sid, start)) {
        change("analytics_init_error13", kSessionTable, "UPDATE __sd SET __e=? WHERE __ii=?", {start, sid});
    } else {
        change("analytics_init_error13", kSessionTable, "INSERT INTO __sd (__ii, __e,__ve,__sve) VALUES (?, ?,?,?)",
               {sid, start, ZVHelper::appVersionString(), kSdkVersion});
    }
}

void ZVUaDB::isHasSession(const std::string& sid) {
    // The current session id is read before taking mutex_, keeping the engine-then-store lock
    // order.
    const std::string current = ZVUsageFacts::sessionID();
    std::lock_guard lock(mutex_);
    addSessionRowWhenMissing(sid, current);
}

// When sid has no row at all, a row is started for the current session, not for sid, with the
// current UTC time in milliseconds as its start.
void ZVUaDB::addSessionRowWhenMissing(const std::string& sid, const std::string& current) {
    if (rowSdCountInTable(kSessionTable, sid) < 1)
        insertSessionToSdTable(current, std::to_string(ZVUtils::UTCIntervalMS()));
}

// The text is enciphered before storage. column is spliced into the SQL, and the three callers
// pass fixed column names.
void ZVUaDB::updateSessionCell(const char* column, const std::string& sid, const std::string& text) {
    const std::string current = ZVUsageFacts::sessionID();
    std::lock_guard lock(mutex_);
    addSessionRowWhenMissing(sid, current);
    change("analytics_init_error14", kSessionTable, std::string("UPDATE __sd SET ") + column + "=? WHERE __ii=?",
           {AESEncryptData(text), sid});
}

void ZVUaDB::insertLocationToSdTable(const std::string& sid, const std::string& location) {
    updateSessionCell("__d", sid, location);
}

void ZVUaDB::insertPageToSdTable(const std::string& sid, const std::string& page) { updateSessionCell("__a", sid, page); }

void ZVUaDB::insertAutoPageToSdTable(const std::string& sid, const std::string& page) {
    updateSessionCell("__b", sid, page);
}

void ZVUaDB::insertSessionEndToSdTable(const std::string& sid, const std::string& end) {
    // The engine's facts first: its lock comes before this store's.
    const Value superProperties = ZVUsageFacts::superProperties();
    const Value preProperties = ZVUsageFacts::preProperties();
    const int32_t state = ZVUsageFacts::engineState();
    const double launchTime = ZVUsageFacts::launchTime();

    // In engine states 4 and 5, the facts carry the launch time and the time from launch to end in
    // whole units, with is_state 1. For example, launch 1000.7 and end "5000" give start_time_f
    // 1000 and duration_f 4000. State 3 gives is_state 2, and any other state gives 0.
    Value::Dictionary runTime;
    if (state == 4 || state == 5) {
        const auto launch = static_cast<int64_t>(launchTime);
        runTime[Value("start_time_f")] = Value(launch);
        runTime[Value("duration_f")] = Value(static_cast<int64_t>(Value(end).doubleValue()) - launch);
        runTime[Value("is_state")] = Value(1);
    } else {
        runTime[Value("is_state")] = Value(state == 3 ? 2 : 0);
    }

    // Builds for example "UPDATE __sd SET __f=? ,__sp=? ,__pp=? ,__rt=? WHERE __ii=?" with the
    // values [end, sp, pp, rt, sid]. A properties dictionary that is empty or does not serialize
    // adds no column and leaves its old cell as it was.
    std::string statement = "UPDATE __sd SET __f=? ";
    std::vector<std::string> values{end};
    for (const auto& [properties, column] : {std::pair{&superProperties, "__sp"}, std::pair{&preProperties, "__pp"}}) {
        const auto json = properties->isDictionary() && properties->count() > 0 ? ZVUtils::JSONFragment(*properties)
                                                                               : std::nullopt;
        if (json) {
            statement += std::string(",") + column + "=?";
            values.push_back(*json);
        }
        statement += " ";
    }
    statement += ",__rt=? WHERE __ii=?";
    // A run-time dictionary that fails to serialize is stored as {}.
    values.push_back(ZVUtils::JSONFragment(Value(std::move(runTime))).value_or("{}"));
    values.push_back(sid);

    std::lock_guard lock(mutex_);
    // An end for a session with no row is dropped rather than creating a row.
    if (rowSdCountInTable(kSessionTable, sid) < 1) return;
    change("analytics_init_error14", kSessionTable, statement, values);
}

// Only ended sessions (__f set) are loaded, and the rows carry no sp, pp or rt cells.
Value::Array ZVUaDB::loadSdTable(const std::string& sid) {
    if (isEmptyText(sid)) return query("SELECT * FROM __sd WHERE  __f IS NOT NULL", {}, sessionRow);
    return query("SELECT * FROM __sd WHERE __ii=? and __f IS NOT NULL", {sid}, sessionRow);
}

Value::Array ZVUaDB::loadSdTableWithVersion(const std::string& version) {
    if (isEmptyText(version)) return {};
    return query("SELECT * FROM __sd where (__ve = ? COLLATE NOCASE) AND (__f IS NOT NULL)", {version}, sessionRow);
}

// Unlike the one-argument form, these rows include sp, pp and rt, which buildSessions merges into
// the package.
Value::Array ZVUaDB::loadSdTableWithVersion(const std::string& version, const std::string& sid) {
    if (isEmptyText(version)) return {};
    if (isEmptyText(sid))
        return query("SELECT * FROM __sd where ((__ve = ? COLLATE NOCASE) AND (__f IS NOT NULL)) ", {version},
                     sessionRowWithFacts);
    return query("SELECT * FROM __sd where ((__ve = ? COLLATE NOCASE) AND (__f IS NOT NULL))  AND (__ii=?)",
                 {version, sid}, sessionRowWithFacts);
}

Value::Array ZVUaDB::loadPageTable(const std::string& sid) {
    // With a sid, rows load whether ended or not; without one, only ended rows load.
    if (isEmptyText(sid)) return query("SELECT * FROM __sd WHERE  __f IS NOT NULL", {}, pageRow);
    return query("SELECT * FROM __sd WHERE __ii=?", {sid}, pageRow);
}

// Returns the session id of the first row SQLite yields, which is unordered without ORDER BY.
// Gives nullopt when the table is empty or that id is blank.
std::optional<std::string> ZVUaDB::loadSdIdTable() {
    const Value::Array rows = query("SELECT * FROM __sd limit 1", {}, pageRow);
    if (rows.empty()) return std::nullopt;
    const Value sid = rows.front().objectForKey(Value("sessionId"));
    if (!ZVUtils::notEmptyString(sid)) return std::nullopt;
    return sid.asStdString();
}

void ZVUaDB::insertSessionToStTable(const std::string& sid, const std::string& start, const std::string& property) {
    // Session starts with a blank sid are not stored. The property text is stored as given, not
    // enciphered, which matches the unenciphered cells of the session-start row reader.
    if (isEmptyText(sid)) return;
    change("analytics_init_error13", kSessionStartTable,
           "INSERT INTO __st (__ii, __e,__c,__ve,__sve) VALUES (?, ?,?,?,?)",
           {sid, start, property, ZVHelper::appVersionString(), kSdkVersion});
}

Value::Array ZVUaDB::loadStTableWithVersion(const std::string& version, const std::string& sid) {
    // A blank version loads nothing, while a blank sid loads every row of the version.
    if (isEmptyText(version)) return {};
    if (isEmptyText(sid))
        return query("SELECT * FROM __st where (__ve = ? COLLATE NOCASE)  ", {version}, sessionStartRow);
    return query("SELECT * FROM __st where (__ve = ? COLLATE NOCASE)  AND (__ii=?)", {version, sid}, sessionStartRow);
}
