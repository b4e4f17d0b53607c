#pragma once
// The records of usage analytics: `ZVComBaseEvent` (id and creation time) and `ZVComEvent`
// (session, process, type, attributes, label), the base of the event, error and session-end
// records, with the class operations through which the kit reads, writes and deletes rows of
// the events table `__et` of the store.
//
// Records are plain objects: made and filled on one thread (usually the analytics work
// queue), then handed on; they take no lock. A new record carries the engine's current
// session id and the time of its making; a decoded one (keyed archive) only what the archive
// holds, every other field empty. The class operations may be called from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <platform_foundation/NSCoding.h>
#include <platform_runtime/ObjCDeclare.h>

class ZVComBaseEvent : public NSObject, public NSCoding {
    NS_CLASS(ZVComBaseEvent, NSObject)
public:
    ZVComBaseEvent();

    std::string event_id;  // set before the record becomes a dictionary
    double ts = 0;         // ms since 1970 at the making

    // Keyed archive: "self.ts".
    void encodeWithCoder(NSCoder& coder) const override;
    bool initWithCoder(NSCoder& coder) override;

protected:
    // Empties what the making set beside the archived fields: decoding starts from a bare object.
    virtual void clearForDecoding();
};

class ZVComEvent : public ZVComBaseEvent {
    NS_CLASS(ZVComEvent, ZVComBaseEvent)
public:
    ZVComEvent();

    int32_t hws = 0;
    int32_t sws = 0;
    std::string session_id;
    std::string pn;                                 // process name
    std::string type = "ekv";
    Value values = Value::mutableDictionary();      // the attributes
    std::string label;

    // The record as stored: "id", the label under the event id, the attributes, then "ts",
    // "pn" and "ds" (later entries win).
    virtual Value zvComEventDic() const;
    // One debug line while the helper's log switch is on (the base records log nothing).
    virtual void outputZVLog() const {}

    // --- events table ---
    // One row per event, in order: session id, event id, record JSON and type.
    static void addEvent(const std::vector<std::shared_ptr<ZVComEvent>>& events);
    static void insertTable(const std::string& sid, const std::string& eventId, const std::string& event,
                            const std::string& type);
    static int32_t rowCountInTable();
    static Value::Array loadTable(const std::string& sid);
    static Value::Array loadTableWithVersion(const std::string& version);
    static Value::Array loadTableWithVersion(const std::string& version, const std::string& sid);
    static void clearDataInTable(const std::string& sid);
    static void clearDataInTableWithVersion(const std::string& version);
    static void clearDataInTableWithVersion(const std::string& version, const std::string& sid);

protected:
    void clearForDecoding() override;
};
