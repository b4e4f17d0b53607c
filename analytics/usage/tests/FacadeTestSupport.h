#pragma once
// What the tests of the public interface share: a running session of the real engine, and
// the records that one call of the interface made (after its main-queue hop and the work
// queue ran).

#include <functional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"

#include <analytics_usage/ZVComEvent.h>

namespace zvtest {

inline void ensureSession() {
    if (watcher()->sessionStatus() != 1) beginSession();
}

// The event records that `call` made: the engine's event container is emptied into the
// store first, so only the call's records are there afterwards.
inline std::vector<std::shared_ptr<ZVComEvent>> recordedBy(const std::function<void()>& call) {
    ensureSession();
    onQueue([] { engine()->saveAndCleanCache(); });
    call();
    flushMain();
    drainWorkQueue();
    return engine()->events();
}

// The stored record (the JSON of its row) of the event id, after the engine's containers
// went to the store; Null when there is none.
inline Value storedRecord(const std::string& id) {
    onQueue([] { engine()->saveAndCleanCache(); });
    for (const Value& row : ZVUaDB::sharedInstance()->loadEtTable("")) {
        const Value record = ZVUtils::JSONValue(row.objectForKey(Value("context")).asString());
        if (record.objectForKey(Value("id")) == Value(id)) return record;
    }
    return Value();
}

inline std::string repeated(std::size_t bytes, char c = 'a') { return std::string(bytes, c); }

// `count` characters of three UTF-8 bytes each.
inline std::string threeByteCharacters(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "\xE2\x82\xAC";
    return text;
}

}  // namespace zvtest
