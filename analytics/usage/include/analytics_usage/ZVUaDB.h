#pragma once
// The usage-analytics store: everything recorded and not yet uploaded, in the SQLite file
// "ua.db" under the analytics root. Tables `__sd` (sessions), `__st` (session starts), `__et`
// (events) and `__er` (errors); rows are read with "SELECT *" and their cells by position, so
// the column order is part of the file format. Page, location, event and error cells are
// AES-128 enciphered (Base64 text) under the key the upload cache derives from "zvDBKey"; like
// there, this is obfuscation, not protection.
//
// One shared instance for the process. Every operation may be called from any thread: the
// main thread uses the connection `_dbm`, every other thread `_db`; both are opened on first
// use in WAL mode with a 2 s busy timeout, and one recursive lock serialises opening,
// statements and resets. Operations that need the engine's session id or state read them
// (ZVUsageFacts) before taking that lock.
//
// Values are bound to the statements, never formatted into them; a table argument must be one
// of the four table names (any other is refused like a statement SQLite refuses). A file that
// SQLite calls corrupt (11) or not a database (26) is deleted with its journal files and made
// anew; one that merely cannot be opened is kept and opened again on the next use (the console
// says once why it cannot be opened).
//
// The rows "of a version" are those whose version equals it ignoring the case of ASCII letters,
// as the engine compares versions.
//
// Loaded rows are dictionaries of strings (a NULL cell reads "", an enciphered cell its
// deciphered text or "" when it does not decipher), plus "id": the row's id as an integer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <analytics_common/ZVStoreOpenFailure.h>
#include <analytics_usage/ZVStoredEvent.h>
#include <platform_runtime/ObjCDeclare.h>

struct sqlite3;
struct sqlite3_stmt;

class ZVUaDB : public NSObject {
    NS_CLASS(ZVUaDB, NSObject)
public:
    static constexpr const char* kSessionTable = "__sd";
    static constexpr const char* kSessionStartTable = "__st";
    static constexpr const char* kEventTable = "__et";
    static constexpr const char* kErrorTable = "__er";
    static constexpr const char* kSdkVersion = "7.3.5";

    // The two connection fields: `_dbm` for the main thread, `_db` for every other.
    enum class Connection { Main, Other };

    static std::shared_ptr<ZVUaDB> sharedInstance();
    ZVUaDB();
    ~ZVUaDB() override;

    // --- connections and upkeep ---
    // The calling thread's connection, opened when missing (null when opening failed). Use it
    // only from that thread and never while another of this store's operations runs there.
    sqlite3* dbhandle();
    void initlizeDB(Connection connection);
    // Runs one statement with the values bound to its parameters in order; false on failure
    // (logged; a corrupt file is reset, the statement is not retried).
    [[nodiscard]] bool runSql(const std::string& statement, const std::vector<std::string>& values = {});
    void closeDB(Connection connection);
    // Closes both connections, deletes the file and opens `_db` again (`_dbm` on its next use).
    void resetDB();
    int32_t rowCountInTable(const std::string& table);
    static std::string isHas(const char* text) { return text ? std::string(text) : std::string(); }
    bool existColumnName(const std::string& column, const std::string& table);

    // --- cells (the upload cache's derivation: one key for both stores) ---
    static std::string AESEncryptData(const std::string& text);
    static std::string AESDecryptData(const std::string& base64);
    static std::string getAESKey();

    // --- errors (`__er`) and events (`__et`) ---
    void insertErrorToErTable(const std::string& sid, const std::string& context);
    void insertEventToErTable(const std::string& sid, const std::string& eventId, const std::string& event,
                              const std::string& type);
    // An empty session id loads every row.
    Value::Array loadErTable(const std::string& sid);
    Value::Array loadEtTable(const std::string& sid);
    // An empty version answers [] without touching the file.
    Value::Array loadErTableWithVersion(const std::string& version);
    Value::Array loadEtTableWithVersion(const std::string& version);
    Value::Array loadErTableWithVersion(const std::string& version, const std::string& sid);
    Value::Array loadEtTableWithVersion(const std::string& version, const std::string& sid);
    // The rows loadEtTableWithVersion(version, sid) answers, without a dictionary per row.
    std::vector<ZVStoredEvent> loadStoredEventsWithVersion(const std::string& version, const std::string& sid);

    // --- deleting (`__et`, `__er`, `__sd`) ---
    // The session's rows (`__i`), or every row for an empty session id.
    void clearDataInTable(const std::string& table, const std::string& sid);
    // Rows of the version and rows without a version.
    void clearDataInTableWithVersion(const std::string& table, const std::string& version);
    void clearDataInTableWithVersion(const std::string& table, const std::string& version, const std::string& sid);
    // Every `__sd` row but the open one of the session (the current session for an empty id).
    void clearSdDataInTable(const std::string& table, const std::string& sid);
    void clearAllSdDataInTable(const std::string& table);
    // Rows stamped with no version (`__et`, `__er`, `__sd`).
    void clearUnversionedRowsInTable(const std::string& table);
    // Finished `__sd` rows of the version (and session), then rows without a version.
    void clearSdDataInTable(const std::string& table, const std::string& version, const std::string& sid);
    void clearStDataInTable(const std::string& table, const std::string& version, const std::string& sid);
    // Exactly the rows with these ids (as loaded under "id"), in one transaction.
    [[nodiscard]] bool clearRowsInTable(const std::string& table, const std::vector<int64_t>& ids);

    // --- sessions (`__sd`) and session starts (`__st`) ---
    // Rows of the session, or the finished rows that carry a version for an empty id.
    int32_t rowSdCountInTable(const std::string& table, const std::string& sid);
    bool checkBeginSessionExist(const std::string& sid, const std::string& start);
    void insertSessionToSdTable(const std::string& sid, const std::string& start);
    // Makes a row for the current session (started now) when the session has none.
    void isHasSession(const std::string& sid);
    void insertLocationToSdTable(const std::string& sid, const std::string& location);
    void insertPageToSdTable(const std::string& sid, const std::string& page);
    void insertAutoPageToSdTable(const std::string& sid, const std::string& page);
    // Closes the session's row with the end time, the properties and the run-time facts.
    void insertSessionEndToSdTable(const std::string& sid, const std::string& end);
    Value::Array loadSdTable(const std::string& sid);
    Value::Array loadSdTableWithVersion(const std::string& version);
    Value::Array loadSdTableWithVersion(const std::string& version, const std::string& sid);
    Value::Array loadPageTable(const std::string& sid);
    std::optional<std::string> loadSdIdTable();
    void insertSessionToStTable(const std::string& sid, const std::string& start, const std::string& property);
    Value::Array loadStTableWithVersion(const std::string& version, const std::string& sid);

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    using Handle = std::unique_ptr<sqlite3, Closer>;
    enum class OpenOutcome { Opened, Failed, Corrupt };

    Handle& slot(Connection connection) { return connection == Connection::Main ? dbm_ : db_; }
    sqlite3* handleLocked();
    OpenOutcome openInto(Handle& slot);
    // The tables, their upgrades and, when `clearCells`, the clearing of cells enciphered under
    // another key: what every opening makes sure of.
    void prepareTables(sqlite3* db, bool clearCells);
    // Statement on one connection: true when it ran; a corrupt file is reset afterwards (or,
    // while a connection is being opened, the opening starts over on a fresh file).
    bool runSqlOn(sqlite3* db, const std::string& statement, const std::vector<std::string>& values);
    // Query of the calling thread's connection; each row through `read`. Empty on failure.
    using RowReader = Value (*)(sqlite3_stmt*);
    Value::Array query(const std::string& statement, const std::vector<std::string>& values, RowReader read);
    // The same, each row handed to `row`; false on failure (after some rows, maybe).
    bool forEachRow(const std::string& statement, const std::vector<std::string>& values,
                    const std::function<void(sqlite3_stmt*)>& row);
    // The statement and values of loadRowsOfVersion(table, read, version, sid); none for an empty
    // version.
    static std::optional<std::pair<std::string, std::vector<std::string>>> versionQuery(
        const std::string& table, const std::string& version, const std::string& sid);
    // Rows of the errors or events table: a session's (all for an empty id), or a version's
    // (none for an empty version) and a session's within it.
    Value::Array loadRowsOfSession(const std::string& table, RowReader read, const std::string& sid);
    Value::Array loadRowsOfVersion(const std::string& table, RowReader read, const std::string& version);
    Value::Array loadRowsOfVersion(const std::string& table, RowReader read, const std::string& version,
                                   const std::string& sid);
    bool columnExistsOn(sqlite3* db, const std::string& column, const std::string& table);
    // Resets a corrupt file (or, while opening, marks the opening to start over).
    void noteFailure(int code);
    void resetLocked();
    // A change statement on the calling thread's connection; a failure adds `failureKey`.
    void change(const char* failureKey, const std::string& table, const std::string& statement,
                const std::vector<std::string>& values);
    void addSessionRowWhenMissing(const std::string& sid, const std::string& current);
    void updateSessionCell(const char* column, const std::string& sid, const std::string& text);

    std::recursive_mutex mutex_;
    Handle db_;   // `_db`: every thread but the main thread
    Handle dbm_;  // `_dbm`: the main thread
    bool opening_ = false;          // a connection is being opened (under the lock)
    bool corruptWhileOpening_ = false;
    ZVStoreOpenFailure openFailure_;
};
