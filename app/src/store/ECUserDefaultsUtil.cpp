/*
 * Keeps two string settings, a favourite model identifier and a count, in a user-defaults suite,
 * each stored as keyed-archive data rather than as a plain string. The static accessors all go
 * through one shared instance, built once on the suite name, so they share its record of the last
 * failed write. Each write is saved at once. If the save fails, the entry goes back to its old
 * value, and an NSError is built, kept, logged and handed to the caller. Reads unarchive the data.
 * The string reader treats anything it cannot read as absent, and logs each damaged key once per
 * process. A class operation named "lastSaveError" exposes the last failure to callers that reach
 * the class by name.
 */
#include <app/store/ECUserDefaultsUtil.h>

#include <mutex>
#include <set>

#include <platform_dispatch/DispatchOnce.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_foundation/NSFileErrors.h>
#include <platform_foundation/NSLog.h>

namespace {

// A damaged entry is reported the first time it is read, not at every read.
void logUnreadableOnce(const std::string& key, const std::string& why) {
    // Both statics are shared by every call. The mutex serialises access to the set of keys
    // already reported, so concurrent reads of one damaged key log at most once.
    static std::mutex mutex;
    static std::set<std::string> logged;
    {
        std::lock_guard lock(mutex);
        // insert's second is false when the key was already in the set. NSLog then runs outside
        // the lock.
        if (!logged.insert(key).second) return;
    }
    NSLog("Favourite store: the entry \"%@\" is %@; it is read as absent and left in place.", key, why);
}

}  // namespace

// For callers that reach the store by name (the app's host tells a failed save on its status line).
NS_CLASS_LOAD(ECUserDefaultsUtil) {
    // Takes no arguments, and answers a null Value when no failed save is recorded.
    cls.addClassOperation("lastSaveError", [](ObjCClass&, const Value::Array&) {
        NSErrorPtr error = ECUserDefaultsUtil::lastSaveError();
        return error ? Value(error) : Value();
    });
}

// userDefaults may be null. In that case setObject reports success without storing anything, and
// objectForKey answers a null Value.
ECUserDefaultsUtil::Ptr ECUserDefaultsUtil::initWithUserDefaults(std::shared_ptr<NSUserDefaults> userDefaults) {
    auto util = std::make_shared<ECUserDefaultsUtil>();
    util->setUserDefaults(std::move(userDefaults));
    return util;
}

// dispatch_once runs the creation a single time, even under concurrent first calls, so every
// static accessor works on this one instance.
ECUserDefaultsUtil::Ptr ECUserDefaultsUtil::groupUserDefaults() {
    static Ptr shared;
    static dispatch_once_t once = 0;
    dispatch_once(&once, [] { shared = initWithUserDefaults(NSUserDefaults::initWithSuiteName(kSuiteName)); });
    return shared;
}

// The model goes through setItem and is archived, so it must be read back with stringItemForKey,
// which unarchives it.
bool ECUserDefaultsUtil::setFavModel(const std::string& model, NSErrorPtr* error) {
    return groupUserDefaults()->setItem(Value(model), kFavModelKey, error);
}
std::optional<std::string> ECUserDefaultsUtil::favModelStr() { return groupUserDefaults()->stringItemForKey(kFavModelKey); }
// Removal is a write of a null Value, so a failed save here also restores the old entry.
bool ECUserDefaultsUtil::removeFavModel(NSErrorPtr* error) {
    return groupUserDefaults()->removeObjectForKey(kFavModelKey, error);
}
// The count is kept as text, for example "3", not as a number.
bool ECUserDefaultsUtil::setValidCount(const std::string& count, NSErrorPtr* error) {
    return groupUserDefaults()->setItem(Value(count), kValidCountKey, error);
}
std::optional<std::string> ECUserDefaultsUtil::lastValidCount() {
    return groupUserDefaults()->stringItemForKey(kValidCountKey);
}
bool ECUserDefaultsUtil::removeValidCount(NSErrorPtr* error) {
    return groupUserDefaults()->removeObjectForKey(kValidCountKey, error);
}
// Reports only the shared instance's failures. The next successful write clears it.
NSErrorPtr ECUserDefaultsUtil::lastSaveError() { return groupUserDefaults()->lastWriteError(); }

bool ECUserDefaultsUtil::setObject(const Value& object, const std::string& key, NSErrorPtr* error) {
    // Without a defaults object, nothing is stored and the call reports success, leaving *error
    // untouched.
    if (!userDefaults_) return true;
    // The old value is captured before the change so that it can be put back if the save fails.
    const Value before = userDefaults_->objectForKey(key);
    userDefaults_->setObject(object, key);
    if (userDefaults_->synchronize()) {
        // A successful save clears any earlier failure, so lastSaveError always describes the
        // latest write.
        lastWriteError_.reset();
        return true;
    }
    // Not saved: the store goes back to answering what it held, so nobody is shown a value that
    // is gone at the next start. (Were the file writable again before this process ends, what
    // is then written is that same value.)
    userDefaults_->setObject(before, key);
    // May be null. Then no underlying error is attached, and the log says "no reason given".
    NSErrorPtr cause = userDefaults_->lastError();
    // The user info carries a description that names the key, and the path of the file being
    // written.
    Value::Dictionary info{{Value(NSLocalizedDescriptionKey), Value("The favourite store could not save \"" + key + "\".")},
                           {Value(NSFilePathErrorKey), Value(userDefaults_->filePath())}};
    if (cause) info[Value(NSUnderlyingErrorKey)] = Value(cause);
    lastWriteError_ = NSError::errorWithDomain(NSCocoaErrorDomain, NSFileWriteUnknownError, std::move(info));
    NSLog("Favourite store: %@ (%@)", lastWriteError_->localizedDescription(),
          cause ? cause->localizedDescription() : std::string("no reason given"));
    // The out-parameter is optional. A null pointer still leaves the failure in lastWriteError_.
    if (error) *error = lastWriteError_;
    return false;
}

bool ECUserDefaultsUtil::removeObjectForKey(const std::string& key, NSErrorPtr* error) {
    return setObject(Value(), key, error);
}

NSErrorPtr ECUserDefaultsUtil::lastWriteError() const { return lastWriteError_; }

Value ECUserDefaultsUtil::objectForKey(const std::string& key) const {
    return userDefaults_ ? userDefaults_->objectForKey(key) : Value();
}

// Wraps the value in keyed-archive data before storing it through setObject, so it keeps the same
// restore-on-failure path.
bool ECUserDefaultsUtil::setItem(const Value& item, const std::string& key, NSErrorPtr* error) {
    return setObject(Value(NSKeyedArchiver::archivedDataWithRootObject(item, false)), key, error);
}

// Returns a null Value when the entry is absent, is not data, or fails to unarchive, and logs
// nothing in any of these cases.
Value ECUserDefaultsUtil::itemForKey(const std::string& key) const {
    Value raw = objectForKey(key);
    if (!raw.isData()) return Value();
    NSErrorPtr error;
    Value item = NSKeyedUnarchiver::unarchiveObjectWithData(raw.asData(), &error);
    return error ? Value() : item;
}

std::optional<std::string> ECUserDefaultsUtil::stringItemForKey(const std::string& key) const {
    Value raw = objectForKey(key);
    // An absent entry is silent. Only present but unreadable entries are logged.
    if (raw.isNull()) return std::nullopt;
    if (!raw.isData()) {
        // For example, a plain string written to this key by another writer in the suite is read
        // as absent and reported once.
        logUnreadableOnce(key, "not data");
        return std::nullopt;
    }
    NSErrorPtr error;
    Value item = NSKeyedUnarchiver::unarchiveObjectWithData(raw.asData(), &error);
    if (error) {
        logUnreadableOnce(key, "not a keyed archive");
        return std::nullopt;
    }
    if (!item.isString()) {
        logUnreadableOnce(key, "an archive of something other than a string");
        return std::nullopt;
    }
    return item.stringValue();
}
