#include <analytics_common/ZVUcDB.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "ZVUcDBSalvage.h"

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVUtils.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_runtime/UTF16.h>

namespace {

constexpr char kKeyMaterial[] = "zvDBKey";
constexpr char kMarkerKey[] = "zvAESMsg";
constexpr char kMarker[] = "zavez+";
// Threads of the work queue vary; a writer of the other connection holds the lock briefly.
constexpr int kBusyTimeoutMs = 2000;
// Key material shorter than this is padded with "0", empty material included (the usage
// store derives the same way): every material gives a 16-character key, never no key.
constexpr std::size_t kMaterialLength = 9;

struct StatementCloser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Statement prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (!db || sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return Statement(raw);
}

bool bindText(sqlite3_stmt* s, int index, const std::string& text) {
    return sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

std::string columnText(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// The fresh file of a rebuild while it is written, and once it is complete (then it only
// waits for its rename over "uc.db").
constexpr char kRebuildingSuffix[] = "-rebuilding";
constexpr char kRebuiltSuffix[] = "-rebuilt";
constexpr char kLockSuffix[] = ".lock";

std::string createTableSql(const std::string& table) {
    return "CREATE TABLE IF NOT EXISTS " + table +
           " (id INTEGER, __c TEXT, __h TEXT, __t TEXT, __s BIGINT, __x TEXT, __y TEXT, __z TEXT, PRIMARY KEY (id))";
}

bool syncDirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = SandboxFile::openFolder(dir.c_str());
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void unlinkWithCompanions(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) (void)SandboxFile::remove((path + suffix).c_str());
}

// A stored cell that decodes, decrypts under the key and reads as text.
bool deciphers(const std::optional<std::string>& cell, const std::string& key) {
    if (!cell || cell->empty()) return false;
    const Value::Data cipher = ZVUtils::decodeBase64(*cell);
    if (cipher.empty()) return false;
    const auto plain =
        ZVUtils::AES128DecryptData(cipher, std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    return plain && isValidUtf8(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

std::string settingString(const char* key) {
    const Value v = ZVConfigureCache::objectWithKey(key);
    return v.isString() ? v.asStdString() : std::string();
}

bool isCorrupt(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

}  // namespace

void ZVUcDB::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// One operation's hold: the recursive mutex orders this process's threads, the flock of
// "uc.db.lock" other processes. An operation inside another (a rebuild inside an insert)
// shares the outer hold: a second flock of the same file from this process would wait for
// the first.
class ZVUcDB::Hold {
public:
    explicit Hold(ZVUcDB& db) : db_(db), lock_(db.mutex_) {
        if (db_.holdDepth_++ == 0) db_.fileLock_ = std::make_unique<FileLock>(ZVFileUtility::ucDBFilePath() + kLockSuffix);
    }
    ~Hold() {
        if (--db_.holdDepth_ == 0) db_.fileLock_.reset();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    ZVUcDB& db_;
    std::lock_guard<std::recursive_mutex> lock_;
};

ZVUcDB& ZVUcDB::sharedInstance() {
    static ZVUcDB* instance = new ZVUcDB();  // lives for the process
    return *instance;
}

sqlite3* ZVUcDB::dbhandle() {
    Hold hold(*this);
    return handleLocked();
}

sqlite3* ZVUcDB::handleLocked() {
    Connection& slot = NSThread::isMainThread() ? main_ : other_;
    if (slot.db) {
        struct stat st {};
        const std::string path = ZVFileUtility::ucDBFilePath();
        if (::stat(path.c_str(), &st) != 0 || st.st_ino != slot.inode || st.st_dev != slot.device) {
            // Another process replaced (or removed) the file: this connection would read and
            // write a file nobody else sees. Its close must leave the names "uc.db-wal" and
            // "uc.db-shm" alone, which belong to the new file now.
            int persist = 1;
            sqlite3_file_control(slot.db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
            closeDB(slot);
        }
    }
    if (!slot.db) initlizeDB(slot);
    return slot.db.get();
}

void ZVUcDB::initlizeDB(Connection& slot) {
    if (slot.db) {
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error7");
        return;
    }
    const std::string path = ZVFileUtility::ucDBFilePath();
    // A rebuild that was cut off after its fresh file was complete: finish it.
    const std::string rebuilt = path + kRebuiltSuffix;
    if (ZVFileUtility::isExistAtPath(rebuilt)) {
        for (const char* suffix : {"-wal", "-shm"}) (void)SandboxFile::remove((path + suffix).c_str());
        if (SandboxFile::rename(rebuilt.c_str(), path.c_str())) (void)syncDirectoryOf(path);
    }
    // Anything planted in the store's place gives way to a fresh store (named in the console).
    if (!ZVFileUtility::prepareStoreFile(path)) {
        openFailure_.fileUnusable(path, errno);
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error6");
        return;
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    Handle db(raw);
    if (rc != SQLITE_OK) {
        // Kept on disk: a missing descriptor or an unwritable folder says nothing about the
        // parked reports. The next use tries again.
        openFailure_.sqliteRefused(path, db.get(), rc);
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error6");
        return;
    }
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    char* message = nullptr;
    // Deleted rows are zeroed, so that a rebuild never reads back one that was replayed. Commits
    // do not wait for the disk (the log is synced at checkpoints): docs/architecture.md.
    const int walRc =
        sqlite3_exec(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA secure_delete=ON; ",
                     nullptr, nullptr, &message);
    sqlite3_free(message);
    if (isCorrupt(walRc)) {
        // Not a database, or a damaged one: rebuilt from what can be read, once.
        db.reset();
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error6");
        if (rebuilding_) return;
        rebuilding_ = true;
        closeDB(other_);
        closeDB(main_);
        if (rebuildLocked()) initlizeDB(slot);
        rebuilding_ = false;
        return;
    }
    if (walRc != SQLITE_OK) {
        openFailure_.sqliteRefused(path, db.get(), walRc);
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error6");
        return;
    }
    openFailure_.opened();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        slot.device = st.st_dev;
        slot.inode = st.st_ino;
    }
    slot.db = std::move(db);
    verifyCTTableWithName(kTable);
    if (slot.db) checkKey(slot.db.get());
}

void ZVUcDB::closeDB(Connection& slot) {
    slot.db.reset();
    slot.device = 0;
    slot.inode = 0;
}

void zvUcDBCloseForTesting() {
    ZVUcDB& db = ZVUcDB::sharedInstance();
    ZVUcDB::Hold hold(db);
    db.closeDB(db.other_);
    db.closeDB(db.main_);
}

void ZVUcDB::verifyCTTableWithName(const std::string& table) {
    Hold hold(*this);
    if (!runSql(createTableSql(table))) ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error10", Value(table));
}

void ZVUcDB::checkKey(sqlite3* db) {
    const std::string material = settingString(kKeyMaterial);
    const std::string marker = AESDecryptData(settingString(kMarkerKey));
    const bool matches = marker == kMarker;
    if ((!material.empty() && !matches) || (material.empty() && marker.empty()))
        (void)runSqlOn(db, std::string("DELETE FROM ") + kTable);
    if (material.empty() || !matches) {
        ZVConfigureCache::setObject(Value(ZVUtils::sharedUDIDString()), kKeyMaterial);
        ZVConfigureCache::setObject(Value(AESEncryptData(kMarker)), kMarkerKey);
    }
}

bool ZVUcDB::runSql(const std::string& statement) {
    Hold hold(*this);
    return runSqlOn(handleLocked(), statement);
}

bool ZVUcDB::runSqlOn(sqlite3* db, const std::string& statement) {
    if (!db) return false;
    char* message = nullptr;
    const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error9", Value(statement),
                 Value(message ? message : sqlite3_errstr(rc)), Value(static_cast<int64_t>(rc)));
    sqlite3_free(message);
    if (isCorrupt(rc)) resetLocked();
    return false;
}

void ZVUcDB::resetDB() {
    Hold hold(*this);
    resetLocked();
}

void ZVUcDB::resetLocked() {
    if (rebuilding_) return;
    rebuilding_ = true;
    // Closed before the file is replaced: a close may fold the log into the file it opened and
    // remove "uc.db-wal" and "uc.db-shm" by name.
    closeDB(other_);
    closeDB(main_);
    (void)rebuildLocked();
    rebuilding_ = false;
    initlizeDB(other_);
}

bool ZVUcDB::rebuildLocked() {
    const std::string path = ZVFileUtility::ucDBFilePath();
    const ZVUcDBSalvage salvage = ZVUcDBSalvage::read(path);
    std::vector<const ZVUcDBSalvagedRow*> kept;
    int64_t undeciphered = 0;
    const std::string key = getAESKey();
    for (const auto& row : salvage.rows) {
        if (deciphers(row.content, key) && deciphers(row.header, key))
            kept.push_back(&row);
        else
            ++undeciphered;
    }

    const std::string fresh = path + kRebuildingSuffix;
    unlinkWithCompanions(fresh);
    bool ok = false;
    {
        sqlite3* raw = nullptr;
        const int rc = ZVFileUtility::prepareStoreFile(fresh)
                           ? sqlite3_open_v2(fresh.c_str(), &raw,
                                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr)
                           : SQLITE_CANTOPEN;
        Handle db(raw);
        ok = rc == SQLITE_OK && runSqlOn(db.get(), createTableSql(kTable)) && runSqlOn(db.get(), "BEGIN");
        if (ok) {
            const Statement insert =
                prepare(db.get(), std::string("INSERT INTO ") + kTable +
                                      " (id, __c, __h, __t, __s, __x, __y, __z) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
            ok = insert != nullptr;
            for (const ZVUcDBSalvagedRow* row : kept) {
                if (!ok) break;
                sqlite3_stmt* s = insert.get();
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
                sqlite3_bind_int64(s, 1, row->id);
                const std::optional<std::string>* texts[] = {&row->content, &row->header, &row->type};
                for (int i = 0; i < 3; ++i)
                    if (*texts[i]) bindText(s, 2 + i, **texts[i]);
                if (row->stamp) sqlite3_bind_int64(s, 5, *row->stamp);
                const std::optional<std::string>* rest[] = {&row->path, &row->version, &row->extra};
                for (int i = 0; i < 3; ++i)
                    if (*rest[i]) bindText(s, 6 + i, **rest[i]);
                ok = sqlite3_step(s) == SQLITE_DONE;
            }
        }
        ok = ok && runSqlOn(db.get(), "COMMIT");
    }
    // Complete and closed: from here a crash leaves a file the next opening puts in place.
    const std::string rebuilt = path + kRebuiltSuffix;
    ok = ok && SandboxFile::rename(fresh.c_str(), rebuilt.c_str()) && syncDirectoryOf(path);
    if (!ok) {
        // The damaged file stays: what it holds is not lost to a failed rebuild (a full disk).
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error6");
        unlinkWithCompanions(fresh);
        return false;
    }
    for (const char* suffix : {"-wal", "-shm"}) (void)SandboxFile::remove((path + suffix).c_str());
    if (!SandboxFile::rename(rebuilt.c_str(), path.c_str())) return false;  // finished at the next opening
    (void)syncDirectoryOf(path);

    // Row ids grow by one per insert and replay removes the oldest: ids missing between the
    // first and the last row kept were rows lost with their pages.
    int64_t missing = 0;
    if (!kept.empty()) missing = kept.back()->id - kept.front()->id + 1 - static_cast<int64_t>(kept.size());
    ZVLOG_COMMON(ZVLogFlagError,
                 "uc.db was damaged and is rebuilt: %@ rows kept; lost %@ rows that no longer decipher, %@ rows "
                 "between the first and the last kept, and what %@ unreadable pages held",
                 Value(static_cast<int64_t>(kept.size())), Value(undeciphered), Value(missing),
                 Value(static_cast<int64_t>(salvage.unreadablePages)));
    return true;
}

// Each operation finalizes its statement before a rebuild: a connection closed with a
// statement still open stays open until it is finalized, and would then clean up the names
// of the rebuilt file.

bool ZVUcDB::insertToTable(const std::string& table, const std::string& context, const std::string& header,
                           const std::string& type, const std::string& path, const std::string& version) {
    Hold hold(*this);
    sqlite3* db = handleLocked();
    int rc = SQLITE_ERROR;
    if (const Statement s =
            prepare(db, "INSERT INTO " + table + " (__c, __h, __t,__s,__x,__y) VALUES (?, ?, ?, ?, ?, ?)")) {
        bindText(s.get(), 1, AESEncryptData(context));
        bindText(s.get(), 2, AESEncryptData(header));
        bindText(s.get(), 3, type);
        sqlite3_bind_int64(s.get(), 4, static_cast<sqlite3_int64>(ZVUtils::UTCIntervalMS()));
        bindText(s.get(), 5, path);
        bindText(s.get(), 6, version);
        rc = sqlite3_step(s.get());
    } else if (db) {
        rc = sqlite3_errcode(db);
    }
    // Success is SQLite's answer alone: the row is committed when the step is done.
    if (rc == SQLITE_DONE) return true;
    ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error13", Value(table));
    if (isCorrupt(rc)) resetLocked();
    return false;
}

Value::Array ZVUcDB::loadEtTable(const std::string& table) {
    Hold hold(*this);
    sqlite3* db = handleLocked();
    int rc = SQLITE_ERROR;
    Value::Dictionary row;
    // Rows of one millisecond come back in insertion order.
    if (const Statement s = prepare(db, "SELECT id, __c, __h, __t, __x, __y FROM " + table + " ORDER BY __s, id LIMIT 1")) {
        rc = sqlite3_step(s.get());
        if (rc == SQLITE_ROW) {
            row[Value("id")] = Value(std::to_string(sqlite3_column_int64(s.get(), 0)));
            row[Value("context")] = Value(AESDecryptData(columnText(s.get(), 1)));
            row[Value("header")] = Value(AESDecryptData(columnText(s.get(), 2)));
            row[Value("type")] = Value(columnText(s.get(), 3));
            row[Value("path")] = Value(columnText(s.get(), 4));
            row[Value("version")] = Value(columnText(s.get(), 5));
            return {Value(std::move(row))};
        }
    } else {
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error12", Value(db ? sqlite3_errmsg(db) : "no database"));
        if (db) rc = sqlite3_errcode(db);
    }
    if (isCorrupt(rc)) resetLocked();
    return {};
}

bool ZVUcDB::clearDataInTable(const std::string& table, const std::string& sid) {
    Hold hold(*this);
    sqlite3* db = handleLocked();
    if (sid.empty()) {
        if (runSqlOn(db, "DELETE FROM " + table)) return true;
        ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error11", Value(table));
        return false;
    }
    int64_t id = 0;
    const auto [end, ec] = std::from_chars(sid.data(), sid.data() + sid.size(), id);
    if (ec != std::errc() || end != sid.data() + sid.size()) return false;  // deletes nothing
    int rc = SQLITE_ERROR;
    if (const Statement s = prepare(db, "DELETE FROM " + table + " WHERE id=?")) {
        sqlite3_bind_int64(s.get(), 1, id);
        rc = sqlite3_step(s.get());
    } else if (db) {
        rc = sqlite3_errcode(db);
    }
    if (rc == SQLITE_DONE) return true;
    ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error11", Value(table));
    if (isCorrupt(rc)) resetLocked();
    return false;
}

int64_t ZVUcDB::rowCountInTable(const std::string& table) {
    Hold hold(*this);
    // A count that meets damage counts again what the rebuilt file holds.
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = handleLocked();
        int rc = SQLITE_ERROR;
        if (const Statement s = prepare(db, "SELECT COUNT(*) FROM " + table)) {
            rc = sqlite3_step(s.get());
            if (rc == SQLITE_ROW) return sqlite3_column_int64(s.get(), 0);
        } else {
            ZVLOG_COMMON(ZVLogFlagError, "analytics_init_error12", Value(db ? sqlite3_errmsg(db) : "no database"));
            if (db) rc = sqlite3_errcode(db);
        }
        if (!isCorrupt(rc)) break;
        resetLocked();
    }
    return 0;
}

std::string ZVUcDB::deriveKey(std::string material) {
    if (material.size() < kMaterialLength) material.append(kMaterialLength - material.size(), '0');
    std::string head = material.substr(1, 8);
    for (char& c : head)
        if (c >= '1' && c <= '9') c = static_cast<char>('0' + (10 - (c - '0')));
    return head + std::string(head.rbegin(), head.rend());
}

std::string ZVUcDB::getAESKey() {
    std::string material = settingString(kKeyMaterial);
    if (material.empty()) material = ZVUtils::sharedUDIDString();
    return deriveKey(std::move(material));
}

std::string ZVUcDB::AESEncryptData(const std::string& text) {
    const std::string key = getAESKey();
    const auto cipher = ZVUtils::AES128EncryptData(
        Value::Data(text.begin(), text.end()),
        std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    return cipher ? ZVUtils::encodeBase64(*cipher) : std::string();
}

std::string ZVUcDB::AESDecryptData(const std::string& base64) {
    if (base64.empty()) return {};
    return AESDecryptDataWithKey(base64, getAESKey());
}

std::string ZVUcDB::AESDecryptDataWithKey(const std::string& base64, const std::string& key) {
    if (base64.empty()) return {};
    const auto plain = ZVUtils::AES128DecryptData(
        ZVUtils::decodeBase64(base64), std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    if (!plain || plain->empty()) return {};
    // Bytes that are no UTF-8 text read as no text (a wrong key can still pass the padding).
    std::string text(plain->begin(), plain->end());
    return isValidUtf8(text) ? text : std::string();
}
