#pragma once
// The app's persistent key-value preferences (standard and named suites, app-group suites
// shared between processes), kept as binary property-list files in the sandbox.
//
// What a write survives:
// - setObject / removeObjectForKey: kept in memory, written to the file a second after the
//   first pending change, at the application's resign-active, background and terminate
//   steps, and at exit; a process killed before then loses them.
// - updateObjectForKey: written to the file at once (other processes see it, a killed process
//   keeps it); with UpdateWrite::Batched (counters) kept in memory with the file's lock held
//   until the delayed flush or any earlier write: other processes' updates wait for that write
//   and start from it; a process killed before then loses its last second of such updates.
// - synchronize: everything pending written, and on disk when it returns.
// A file written without synchronize reaches the disk within a second of the write
// (DeferredDiskSync): a power loss meanwhile may lose it. Every write replaces the file whole:
// a crash leaves the previous file or the new one.
// Any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/NSError.h>
#include <platform_runtime/NSObject.h>
#include <platform_runtime/Value.h>

class UserDefaultsDomain;

// When updateObjectForKey writes the file: at once, or with the delayed flush (see above).
enum class UpdateWrite { Now, Batched };

class NSUserDefaults : public NSObject {
public:
    // The app's defaults: "<bundle identifier>.plist" (the process name without one) in the
    // sandbox's Library/Preferences. A new sandbox root gives the store found there.
    static std::shared_ptr<NSUserDefaults> standardUserDefaults();
    // Writes pending changes of every open store and forgets them all (registered defaults
    // included), so the next use reads the files again, as a new process would.
    static void resetStandardUserDefaults();
    // Writes the pending changes of every open store now, without waiting for the disk (the
    // application's life-cycle steps call this).
    static void writePendingChanges();

    // A named store: "<suite>.plist" in Library/Preferences, or, for an app-group identifier
    // ("group.…"), in that group's container, where every process of the group reads it.
    // nullopt gives the app's own defaults. nullptr for a name that cannot be a file name,
    // "NSGlobalDomain" or the app's own bundle identifier. Instances of one suite share their
    // contents.
    static std::shared_ptr<NSUserDefaults> initWithSuiteName(const std::optional<std::string>& suiteName);

    std::string className() const override { return "NSUserDefaults"; }

    // The stored value, else the registered default, else Null.
    Value objectForKey(const std::string& key) const;
    // Strings as they are, numbers as their text; otherwise nullopt.
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Numbers and numeric strings; 0 otherwise.
    int64_t integerForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    // Numbers != 0; strings "YES"/"true" (any case) or a non-zero number; NO otherwise.
    bool boolForKey(const std::string& key) const;
    // The value when it has that kind; Null otherwise.
    Value arrayForKey(const std::string& key) const;
    Value dictionaryForKey(const std::string& key) const;
    Value dataForKey(const std::string& key) const;

    // Stores a property-list value (string, number, bool, date, data, array, dictionary with
    // string keys); Null removes the key. Anything else, or a key the file cannot hold (a NUL,
    // not UTF-8), raises NSInvalidArgumentException. Posts NSUserDefaultsDidChangeNotification.
    void setObject(const Value& value, const std::string& key);
    void setInteger(int64_t value, const std::string& key) { setObject(Value(value), key); }
    void setBool(bool value, const std::string& key) { setObject(Value(value), key); }
    void setDouble(double value, const std::string& key) { setObject(Value(value), key); }
    void setFloat(float value, const std::string& key) { setObject(Value(value), key); }
    void removeObjectForKey(const std::string& key);
    // Changes one value from what the file holds now, for values several processes change
    // (counters): under the file's lock, takes in what others wrote, stores update(the current
    // value, Null when none; Null removes) and writes the file. Answers what was stored. A
    // result that is no property list raises as setObject does, storing nothing. `update` must
    // not use this store.
    Value updateObjectForKey(const std::string& key, const std::function<Value(const Value&)>& update,
                             UpdateWrite when = UpdateWrite::Now);

    // Defaults answered for keys without a stored value; kept in memory only.
    void registerDefaults(const Value::Dictionary& registrationDictionary);
    // Registered defaults overlaid with the stored values.
    Value::Dictionary dictionaryRepresentation() const;

    // Writes pending changes (atomically: a temporary file renamed over the old one) and
    // takes in changes another process wrote since; this store's own pending changes win.
    // Changes are also written shortly after they are made, and at exit. False when the
    // file cannot be written.
    bool synchronize();

    // The file behind this store.
    std::string filePath() const;
    // The last failure: a corrupt file set aside (renamed with ".corrupt"), or a write that
    // failed. nullptr when there was none.
    NSErrorPtr lastError() const;

    explicit NSUserDefaults(std::shared_ptr<UserDefaultsDomain> domain);  // use the factories

private:
    void postDidChange();
    std::shared_ptr<UserDefaultsDomain> domain_;
};

using NSUserDefaultsPtr = std::shared_ptr<NSUserDefaults>;
