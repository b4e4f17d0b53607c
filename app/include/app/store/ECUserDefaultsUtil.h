#pragma once
// The favourite store: the favourite device's identifier and its last counted number of signed
// firmware builds, kept as keyed archives of strings in the app-group defaults suite
// "group.com.velkor.quorin" so other members of the group can read them.
//
// The shared instance is made once, safely from any thread, and lives for the process. Reads may
// come from any thread; writes and the last save error belong to one thread at a time (the app
// calls the store from the main thread only). Every write is synchronized before it returns. A
// write the file did not take is taken back, so readers answer what is stored, and is answered
// to the caller as an error (kept as the store's last save error until a write succeeds).

#include <memory>
#include <optional>
#include <string>

#include <platform_foundation/NSUserDefaults.h>
#include <platform_runtime/ObjCDeclare.h>
#include <platform_runtime/Value.h>

class ECUserDefaultsUtil : public NSObject {
    NS_CLASS(ECUserDefaultsUtil, NSObject)

public:
    using Ptr = std::shared_ptr<ECUserDefaultsUtil>;

    static constexpr const char* kSuiteName = "group.com.velkor.quorin";
    static constexpr const char* kFavModelKey = "ECKeyFavModel";
    static constexpr const char* kValidCountKey = "ECKeyValidCount";

    ECUserDefaultsUtil() = default;
    static Ptr initWithUserDefaults(std::shared_ptr<NSUserDefaults> userDefaults);

    // The shared instance over the app-group suite, made on the first call.
    static Ptr groupUserDefaults();

    // The favourite identifier ("" once cleared) and its signed count as decimal text ("" once
    // cleared). The readers answer nullopt when there is no entry, and also (logged once per
    // key, entry left in place) when the entry is not a keyed archive of a string. The writers
    // answer false, with the reason in *error, when the change could not be saved.
    [[nodiscard]] static bool setFavModel(const std::string& model, NSErrorPtr* error = nullptr);
    static std::optional<std::string> favModelStr();
    [[nodiscard]] static bool removeFavModel(NSErrorPtr* error = nullptr);
    [[nodiscard]] static bool setValidCount(const std::string& count, NSErrorPtr* error = nullptr);
    static std::optional<std::string> lastValidCount();
    [[nodiscard]] static bool removeValidCount(NSErrorPtr* error = nullptr);
    // The shared store's last write that could not be saved; nullptr once a later one was.
    // Also the class operation "lastSaveError" (the error, or null), for callers by name.
    static NSErrorPtr lastSaveError();

    const std::shared_ptr<NSUserDefaults>& userDefaults() const { return userDefaults_; }
    void setUserDefaults(std::shared_ptr<NSUserDefaults> userDefaults) { userDefaults_ = std::move(userDefaults); }

    // Raw values, synchronized after each change (Null removes). A change that could not be
    // saved is taken back and answered false, with the reason in *error.
    [[nodiscard]] bool setObject(const Value& object, const std::string& key, NSErrorPtr* error = nullptr);
    [[nodiscard]] bool removeObjectForKey(const std::string& key, NSErrorPtr* error = nullptr);
    Value objectForKey(const std::string& key) const;
    // Values stored as keyed archives: Null when there is no entry, when it is not data or not
    // a keyed archive.
    [[nodiscard]] bool setItem(const Value& item, const std::string& key, NSErrorPtr* error = nullptr);
    Value itemForKey(const std::string& key) const;
    // The archived string under the key (see favModelStr).
    std::optional<std::string> stringItemForKey(const std::string& key) const;
    // This store's last write that could not be saved; nullptr once a later one was.
    NSErrorPtr lastWriteError() const;

private:
    std::shared_ptr<NSUserDefaults> userDefaults_;
    NSErrorPtr lastWriteError_;
};
