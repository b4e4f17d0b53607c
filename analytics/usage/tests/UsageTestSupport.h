#pragma once
// What the usage-analytics tests share: the engine facts the store reads (set by the test),
// a fresh store, and the independent readers (Python's sqlite3, the openssl command), each
// answering nothing when its tool is missing so that the test can report itself skipped.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "AnalyticsTestSupport.h"
#include "UsageTestFiles.h"

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_usage/ZVUaDB.h>
#include <analytics_usage/ZVUsageFacts.h>

namespace zvtest {

// The facts the engine, session watcher, property store and app holder would give.
struct EngineFacts {
    std::mutex mutex;
    std::string sessionID = "S-current";
    int32_t state = 1;
    double launchTime = 0;
    Value superProperties, preProperties;
    bool gameScenario = false;
    std::string wrapperType, wrapperVersion;
};

inline EngineFacts& facts() {
    static auto* f = [] {
        auto* made = new EngineFacts;  // never destroyed: readers may run at exit
        ZVUsageFacts::install({
            .sessionID = [made] { std::lock_guard l(made->mutex); return made->sessionID; },
            .engineState = [made] { std::lock_guard l(made->mutex); return made->state; },
            .launchTime = [made] { std::lock_guard l(made->mutex); return made->launchTime; },
            .superProperties = [made] { std::lock_guard l(made->mutex); return made->superProperties; },
            .preProperties = [made] { std::lock_guard l(made->mutex); return made->preProperties; },
            .checkScenario = [made](int64_t q) { std::lock_guard l(made->mutex); return q == 1 && made->gameScenario; },
            .wrapperType = [made] { std::lock_guard l(made->mutex); return made->wrapperType; },
            .wrapperVersion = [made] { std::lock_guard l(made->mutex); return made->wrapperVersion; },
        });
        return made;
    }();
    return *f;
}
inline const bool factsInstalled = (facts(), true);

inline void setFacts(const std::string& sessionID, int32_t state = 1, double launchTime = 0) {
    std::lock_guard l(facts().mutex);
    facts().sessionID = sessionID;
    facts().state = state;
    facts().launchTime = launchTime;
}

inline std::string uaDBPath() { return ZVFileUtility::uaDBFilePath(); }

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Both connections closed, as at a new launch (the next use opens the file again).
inline void closeStore() {
    const auto store = ZVUaDB::sharedInstance();
    store->closeDB(ZVUaDB::Connection::Main);
    store->closeDB(ZVUaDB::Connection::Other);
}

// No file and no key material: the next use makes everything anew.
inline void freshStore() {
    closeStore();
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((uaDBPath() + suffix).c_str());
    ZVConfigureCache::removeObjectForKey("zvDBKey");
    ZVConfigureCache::removeObjectForKey("zvAESMsg");
    setFacts("S-current");
}

// Key material in place and its check text valid, so that opening keeps the rows it finds.
inline void establishKey(const std::string& material = "0123456789abcdef0123456789abcdef01234567") {
    ZVConfigureCache::setObject(Value(material), "zvDBKey");
    ZVConfigureCache::setObject(Value(ZVUaDB::AESEncryptData("zavez+")), "zvAESMsg");
}

inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The standard output of a command; nothing when it did not exit with 0.
inline std::optional<std::string> run(const std::string& command) {
    const std::string out = root() + "/tool.out";
    if (std::system((command + " > " + out + " 2> " + root() + "/tool.err").c_str()) != 0) return std::nullopt;
    return readFile(out);
}

// Debian's Python (which sees Debian's modules) with the module importable.
inline bool havePython(const char* module) {
    return ::access("/usr/bin/python3", X_OK) == 0 &&
           run(std::string("/usr/bin/python3 -c ") + shellQuote(std::string("import ") + module)).has_value();
}

// The output of a Python script run with the arguments.
inline std::optional<std::string> python(const std::string& script, const std::vector<std::string>& args = {}) {
    const std::string file = root() + "/script.py";
    writeFile(file, script);
    std::string command = "/usr/bin/python3 " + file;
    for (const auto& a : args) command += " " + shellQuote(a);
    return run(command);
}

inline bool haveOpenssl() { return run("openssl version").has_value(); }

}  // namespace zvtest
