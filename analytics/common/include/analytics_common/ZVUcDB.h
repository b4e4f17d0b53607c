#pragma once
// The upload cache: report bodies that cannot become envelope files yet wait in the SQLite
// database "uc.db" (table "__ct") under the layer's root and are replayed oldest first.
// Content and header are stored AES-128 encrypted (Base64 text) under a key derived from the
// "zvDBKey" setting; a key that no longer decrypts the stored "zvAESMsg" marker empties the
// table. This is obfuscation, not protection: the key material sits in the settings.
//
// One shared instance for the process. Every operation may be called from any thread: the
// main thread gets its own connection, all other threads share a second one; both are opened
// on first use in serialized mode with a 2 s busy timeout. Each operation runs under one
// recursive lock (this process's threads) and an exclusive flock of "uc.db.lock" (other
// processes on the same sandbox), and first checks that "uc.db" is still the file its
// connection opened: one replaced by another process is reopened before anything is read or
// written.
//
// A database that reports corruption (or is no database at all) is rebuilt: every row whose
// page can still be read and whose cells still decipher goes into a fresh file, which then
// replaces the damaged one by rename (a crash in between leaves the damaged file or the
// complete fresh one, finished at the next opening); what was lost is logged. One that cannot
// be opened is kept and opened again next time (the console says once why it cannot).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

#include <analytics_common/ZVStoreOpenFailure.h>
#include <platform_foundation/FileLock.h>
#include <platform_runtime/Value.h>

struct sqlite3;
void zvUcDBCloseForTesting();

class ZVUcDB {
public:
    static constexpr const char* kTable = "__ct";
    static ZVUcDB& sharedInstance();

    // The connection of the calling thread's kind, opened when missing (null when it failed).
    sqlite3* dbhandle();

    [[nodiscard]] bool insertToTable(const std::string& table, const std::string& context, const std::string& header,
                                     const std::string& type, const std::string& path, const std::string& version);
    // At most one dictionary: the oldest row ("id", "context", "header", "type", "path", "version").
    Value::Array loadEtTable(const std::string& table);
    // The row with this decimal id, or every row when `sid` is empty; a non-numeric id deletes nothing.
    [[nodiscard]] bool clearDataInTable(const std::string& table, const std::string& sid);
    int64_t rowCountInTable(const std::string& table);

    [[nodiscard]] bool runSql(const std::string& statement);
    void verifyCTTableWithName(const std::string& table);
    // Closes both connections, rebuilds the file from what can still be read (see above) and
    // opens the non-main connection again.
    void resetDB();

    static std::string AESEncryptData(const std::string& text);
    static std::string AESDecryptData(const std::string& base64);
    // The same with a key from getAESKey, for callers that decipher many cells at once.
    static std::string AESDecryptDataWithKey(const std::string& base64, const std::string& key);
    // The 16-character key derived from "zvDBKey" (or the shared UDID when that is empty).
    static std::string getAESKey();
    static std::string isHas(const char* text) { return text ? std::string(text) : std::string(); }

    // The key derivation from a material text; material under 9 characters (also none) is
    // padded with "0" first, so "" gives sixteen "0".
    static std::string deriveKey(std::string material);

private:
    friend void zvUcDBCloseForTesting();
    class Hold;
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    using Handle = std::unique_ptr<sqlite3, Closer>;
    // A connection and the identity of the file it opened.
    struct Connection {
        Handle db;
        dev_t device = 0;
        ino_t inode = 0;
    };

    ZVUcDB() = default;
    sqlite3* handleLocked();
    void initlizeDB(Connection& slot);
    void closeDB(Connection& slot);
    bool runSqlOn(sqlite3* db, const std::string& statement);
    void checkKey(sqlite3* db);
    void resetLocked();
    bool rebuildLocked();

    std::recursive_mutex mutex_;
    int holdDepth_ = 0;                    // under mutex_
    std::unique_ptr<FileLock> fileLock_;   // held while holdDepth_ > 0
    bool rebuilding_ = false;              // under mutex_
    Connection other_;  // every thread but the main thread
    Connection main_;
    ZVStoreOpenFailure openFailure_;
};
