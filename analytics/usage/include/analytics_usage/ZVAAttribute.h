#pragma once
// The property store: the super properties (copied into every recorded event as "_$sp") and
// the pre-properties, both kept in property-list files in the kit's root folder
// ("zplusSuper.plist", "zplusPre.plist"), the app's list of first-launch events, and an event
// list file ("zplusEvents.plist") that nothing in the kit writes but `zplusWriteToFile`.
//
// The registering operations only check their argument's shape and post a work event; the
// full filter and the update of the dictionaries and files run in the engine's handler on
// the work queue. The dictionaries and the first-launch list live in the engine and are read
// and replaced under its lock.
//
// One shared instance, made on first use, never destroyed. Every operation may be called
// from any thread; `getSuperProperties` waits for the work queue (called on the work queue
// itself it answers at once).

#include <cstddef>
#include <memory>
#include <string>

#include <platform_runtime/ObjCDeclare.h>

class ZVAAttribute : public NSObject {
    NS_CLASS(ZVAAttribute, NSObject)
public:
    static constexpr std::size_t kMaxKeyBytes = 128, kMaxValueBytes = 256, kMaxArrayItems = 10,
                                 kMaxPreProperties = 10, kMaxFirstLaunchEvents = 5, kMaxImprintFirstLaunch = 10;
    // The largest property file read back.
    static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

    static std::shared_ptr<ZVAAttribute> sharedInstance();

    void registerSuperProperty(const Value& properties);
    void registerPreProperties(const Value& properties);
    void unregisterSuperProperty(const Value& key);
    void unregisterPreProperty(const Value& key);
    void clearSuperProperties();
    void clearPreProperties();
    // A copy of the super properties once every work event queued before has run.
    Value getSuperProperties();
    // A copy of the pre-properties now.
    Value getPreProperties();
    // Adds up to five new first-launch event ids (counter 0) and stores the list.
    void setFirstLaunchEvent(const Value& eventIDs);

    // The accepted entries of a batch of type "sp" or "pre" (numbers as decimals, arrays of
    // strings and numbers); an empty dictionary for a non-dictionary; Null when the batch
    // is refused as a whole.
    static Value propertyFilter(const Value& properties, const std::string& type);
    // Replaces the first-launch list with the imprint's "track_list" (ids split at "!",
    // the first ten), keeping known counters; each distinct imprint text once per process.
    static void megerImpintAndLocalForFirstLaunch();

    // The dictionary stored at `path`: a regular file (no link followed) of at most
    // kMaxFileBytes holding a property-list dictionary; an empty dictionary otherwise.
    static Value loadProperties(const std::string& path);
    // Writes the dictionary as a property list, atomically; false when it could not.
    [[nodiscard]] static bool writeProperties(const Value& properties, const std::string& path);

    // Appends the items of the array stored in "zplusEvents.plist" to `events` (a file that is
    // missing or holds no array adds nothing) and, when `events` then has items, writes it to
    // that file as a property list, atomically. The file keeps within kMaxFileBytes: stored
    // items that would not fit are left out from the end, the oldest first, and are gone from
    // `events` too; `events` alone too large leaves the file as it was. A failed write is not
    // reported. Any thread; callers writing the file at once must take turns.
    void zplusWriteToFile(Value& events);
};
