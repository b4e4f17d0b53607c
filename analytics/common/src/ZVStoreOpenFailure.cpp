/*
 * Turns a store's open failure into one console line: fileUnusable words an errno left by
 * preparing the file, sqliteRefused words an SQLite result code plus the system's reason where
 * there is one, and both hand their text to tell, which prints only while told_ is still false.
 */
#include <analytics_common/ZVStoreOpenFailure.h>

#include <cerrno>
#include <string>

#include <sqlite3.h>

#include <analytics_common/ZVFileUtility.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/SandboxFile.h>

void ZVStoreOpenFailure::fileUnusable(const std::string& path, int error) {
    // A path over the store limit is reported by its length against that limit. Any other
    // ENAMETOOLONG falls through to the sandbox's description of the errno.
    if (error == ENAMETOOLONG && path.size() > ZVFileUtility::longestStorePath()) {
        tell(path, "its path is " + std::to_string(path.size()) + " bytes long, and SQLite opens a database by one of at most " +
                       std::to_string(ZVFileUtility::longestStorePath()));
        return;
    }
    tell(path, SandboxFile::describeError(error));
}

void ZVStoreOpenFailure::sqliteRefused(const std::string& path, sqlite3* db, int code) {
    // With a connection the extended code comes from it (SQLITE_CANTOPEN_SYMLINK rather than plain
    // SQLITE_CANTOPEN); without one, the code passed in is all there is.
    const int extended = db ? sqlite3_extended_errcode(db) : code;
    std::string why = "SQLite error " + std::to_string(extended) + " (" +
                      (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)) + ")";
    // The system's words where SQLite has them: they say what is in the way.
    if (extended == SQLITE_CANTOPEN_SYMLINK) {
        // The link refusal is worded by the sandbox's own link-in-path code rather than by the
        // system errno.
        why += ": ";
        why += SandboxFile::describeError(SandboxFile::kLinkInPath);
    } else if (const int system = db ? sqlite3_system_errno(db) : 0; system != 0) {
        why += ": ";
        why += SandboxFile::describeError(system);
    }
    tell(path, why);
}

void ZVStoreOpenFailure::tell(const std::string& path, const std::string& why) {
    // exchange tests and sets in one step, so when several threads fail together only one of them
    // prints.
    if (told_.exchange(true, std::memory_order_relaxed)) return;
    NSLog("The analytics store %s cannot be opened: %s. Nothing is recorded in it until it opens.", path.c_str(),
          why.c_str());
}
