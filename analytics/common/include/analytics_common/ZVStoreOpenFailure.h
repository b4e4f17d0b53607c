#pragma once
// Says in the console, once, that an analytics store cannot be opened and why: a store that
// cannot open records nothing, and that must not pass unseen. Once the store opened, a later
// failure is told again. One per store file, living as long as its store; any thread (the
// stores call it under their own locks).

#include <atomic>
#include <string>

struct sqlite3;

class ZVStoreOpenFailure {
public:
    // The file could not be made ready (errno's value, before SQLite was asked).
    void fileUnusable(const std::string& path, int error);
    // SQLite refused to open the file or to set its connection up; `db` (may be null) gives
    // the detail of the refusal `code`.
    void sqliteRefused(const std::string& path, sqlite3* db, int code);
    void opened() { told_.store(false, std::memory_order_relaxed); }

private:
    void tell(const std::string& path, const std::string& why);
    std::atomic<bool> told_{false};
};
