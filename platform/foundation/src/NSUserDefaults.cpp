/*
 * Gives each preference file one shared UserDefaultsDomain, kept in a process-wide registry keyed
 * by file path, and wraps it in NSUserDefaults instances that read, coerce and write values
 * through it. Writes are checked against what a property list can hold before they reach the
 * domain, and each accepted change posts NSUserDefaultsDidChangeNotification. standardUserDefaults
 * caches one instance for the app's current preference path. At process exit, every open domain
 * writes its pending changes before DeferredDiskSync starts its write-out.
 */
#include <platform_foundation/NSUserDefaults.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <platform_foundation/DeferredDiskSync.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/NSStringCase.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_runtime/NSException.h>

#include "UserDefaultsDomain.h"

namespace {

// Keying domains by path means every instance opened on the same file, whether standard or suite,
// shares one domain and so one in-memory copy.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<UserDefaultsDomain>> domains;  // by file path
    std::shared_ptr<NSUserDefaults> standard;
};

void flushAllAtExit();

// The registry is made on first use and never freed, and the exit flush is registered at that same
// moment. A process that never touches defaults therefore never registers the flush.
Registry& registry() {
    static Registry* r = [] {
        auto* created = new Registry;  // outlives every static destructor; flushed at exit
        std::atexit(flushAllAtExit);
        return created;
    }();
    return *r;
}

// Returns a copy taken under the lock, so callers can flush domains without holding the registry
// mutex. The shared pointers also keep each domain alive during the flush even if the registry is
// cleared meanwhile.
std::map<std::string, std::shared_ptr<UserDefaultsDomain>> openDomains() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.domains;
}

void flushAllAtExit() {
    for (auto& [path, domain] : openDomains()) domain->writePending();
    DeferredDiskSync::startWriteOut();
}

// Where the app's own preference files live.
std::string preferencesDirectory() { return NSSandbox::preferencesDirectory(); }

// Where an app group's shared preference files live; nullopt for an unusable identifier.
std::optional<std::string> groupPreferencesDirectory(const std::string& group) {
    auto container = NSSandbox::containerPathForApplicationGroupIdentifier(group);
    if (!container) return std::nullopt;
    return *container + "/Library/Preferences";
}

// With no usable bundle identifier, the program's short name is used, so a tool run as "mytool"
// stores to "<preferences>/mytool.plist".
std::string applicationDomainName() {
    if (auto id = NSBundle::mainBundle()->bundleIdentifier(); id && !id->empty()) return *id;
    return program_invocation_short_name;
}

std::string applicationDefaultsPath() { return preferencesDirectory() + "/" + applicationDomainName() + ".plist"; }

// A store is "<name>.plist" with its lock file ("….plist.lock") and, once, the corrupt file set
// aside ("….plist.corrupt") beside it: every one of them must be a name the file systems take.
constexpr std::size_t kMaxFileNameBytes = 255;
// sizeof counts the terminating NUL, hence the minus one: 14 bytes. Names may then be at most 255
// - 14 = 241 bytes.
constexpr std::size_t kLongestSuffixBytes = sizeof(".plist.corrupt") - 1;

// A 241-byte suite name passes and a 242-byte one is refused, because its ".plist.corrupt" sibling
// would exceed 255 bytes.
bool usableFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.size() <= kMaxFileNameBytes - kLongestSuffixBytes;
}

// operator[] inserts an empty slot that is filled while still under the lock. Two threads asking
// for the same path therefore get the same domain.
std::shared_ptr<UserDefaultsDomain> domainForPath(const std::string& path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& slot = r.domains[path];
    if (!slot) slot = std::make_shared<UserDefaultsDomain>(path);
    return slot;
}

// A value counts as storable when the binary property-list serializer accepts it.
bool isValidPropertyList(const Value& v) {
    return NSPropertyListSerialization::propertyList(v, NSPropertyListBinaryFormat_v1_0);
}

}  // namespace

// The path is recomputed on every call, so a changed sandbox root or bundle identifier yields a
// new instance instead of the cached one.
std::shared_ptr<NSUserDefaults> NSUserDefaults::standardUserDefaults() {
    // The shared instance follows the sandbox and bundle: a test that moves the sandbox root
    // gets the store of the new one.
    const std::string path = applicationDefaultsPath();
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.standard && r.standard->filePath() == path) return r.standard;
    }
    // The lock is released first, because initWithSuiteName reaches domainForPath, which locks the
    // same non-recursive mutex.
    auto created = initWithSuiteName(std::nullopt);
    std::lock_guard<std::mutex> lock(r.mutex);
    // Another thread may have stored an instance while the lock was free. If it has the same path
    // it is kept, so all callers share one instance.
    if (!r.standard || r.standard->filePath() != created->filePath()) r.standard = created;
    return r.standard;
}

// Dirty domains are flushed before the registry forgets them. Instances already handed out keep
// their old domain, while later lookups create fresh ones.
void NSUserDefaults::resetStandardUserDefaults() {
    for (auto& [path, domain] : openDomains()) domain->flushIfDirty();
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.domains.clear();
    r.standard.reset();
}

void NSUserDefaults::writePendingChanges() {
    for (auto& [path, domain] : openDomains()) domain->writePending();
}

std::shared_ptr<NSUserDefaults> NSUserDefaults::initWithSuiteName(const std::optional<std::string>& suiteName) {
    std::string app = applicationDomainName();
    std::string path;
    if (!suiteName) {
        path = applicationDefaultsPath();
    } else {
        const std::string& suite = *suiteName;
        // The global domain and the app's own identifier are refused as suite names, so a suite
        // never aliases the app's own file.
        if (!usableFileName(suite) || suite == "NSGlobalDomain" || suite == app) return nullptr;
        // For example, suite "group.x" stores in "<app-group
        // container>/Library/Preferences/group.x.plist", or yields null when the container is
        // unavailable.
        if (suite.rfind("group.", 0) == 0) {
            auto dir = groupPreferencesDirectory(suite);
            if (!dir) return nullptr;
            path = *dir + "/" + suite + ".plist";
        } else {
            path = preferencesDirectory() + "/" + suite + ".plist";
        }
    }
    // The folder is made here, not when writing, so that a late write never brings back a
    // sandbox that was removed meanwhile.
    (void)SandboxFile::makeFolders(std::filesystem::path(path).parent_path().c_str());
    return std::make_shared<NSUserDefaults>(domainForPath(path));
}

NSUserDefaults::NSUserDefaults(std::shared_ptr<UserDefaultsDomain> domain) : domain_(std::move(domain)) {}

Value NSUserDefaults::objectForKey(const std::string& key) const { return domain_->object(key); }

// A number is returned as its string form rather than as no value.
std::optional<std::string> NSUserDefaults::stringForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (v.isString()) return v.asStdString();
    if (v.isNumber()) return v.stringValue();
    return std::nullopt;
}

int64_t NSUserDefaults::integerForKey(const std::string& key) const {
    Value v = objectForKey(key);
    return v.isNumber() || v.isString() ? v.integerValue() : 0;
}

double NSUserDefaults::doubleForKey(const std::string& key) const {
    Value v = objectForKey(key);
    return v.isNumber() || v.isString() ? v.doubleValue() : 0.0;
}

float NSUserDefaults::floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }

// A string is true if it reads "yes" or "true" in any ASCII case; otherwise its integer value
// decides, so "2" is true.
bool NSUserDefaults::boolForKey(const std::string& key) const {
    Value v = objectForKey(key);
    if (v.isNumber()) return v.boolValue();
    if (!v.isString()) return false;
    const std::string lower = NSString::lowercaseASCII(v.asString());
    if (lower == "yes" || lower == "true") return true;
    return v.integerValue() != 0;
}

Value NSUserDefaults::arrayForKey(const std::string& key) const {
    Value v = objectForKey(key);
    return v.isArray() ? v : Value();
}

Value NSUserDefaults::dictionaryForKey(const std::string& key) const {
    Value v = objectForKey(key);
    return v.isDictionary() ? v : Value();
}

Value NSUserDefaults::dataForKey(const std::string& key) const {
    Value v = objectForKey(key);
    return v.isData() ? v : Value();
}

namespace {

// Raises for what the file cannot hold.
void checkStorable(const Value& value, const std::string& key) {
    // A null value is a removal and is always accepted.
    if (value.isNull()) return;
    if (!isValidPropertyList(value)) {
        NSException::raise(NSInvalidArgumentException,
                           std::string("Attempt to insert non-property list object ") + value.description() +
                               " for key " + key);
    }
    // Such a key would fail every later write of the whole file, not only its own value.
    if (!isValidPropertyList(Value(key)))
        NSException::raise(NSInvalidArgumentException, "Attempt to insert a value for a key the preferences file "
                                                        "cannot hold (a NUL character, or text that is not UTF-8)");
}

}  // namespace

void NSUserDefaults::setObject(const Value& value, const std::string& key) {
    checkStorable(value, key);
    domain_->set(key, value);
    postDidChange();
}

Value NSUserDefaults::updateObjectForKey(const std::string& key, const std::function<Value(const Value&)>& update,
                                        UpdateWrite when) {
    // A refusal raises before the domain changes anything; its locks are released on the way out.
    Value stored = domain_->update(
        key,
        [&](const Value& current) {
            Value next = update(current);
            checkStorable(next, key);
            return next;
        },
        when, nullptr);
    postDidChange();
    return stored;
}

void NSUserDefaults::removeObjectForKey(const std::string& key) {
    // Storing a null value is how a key is removed; it skips checkStorable, since null always
    // passes.
    domain_->set(key, Value());
    postDidChange();
}

void NSUserDefaults::registerDefaults(const Value::Dictionary& registrationDictionary) {
    domain_->registerDefaults(registrationDictionary);
}

Value::Dictionary NSUserDefaults::dictionaryRepresentation() const { return domain_->representation(); }

bool NSUserDefaults::synchronize() {
    bool changedFromDisk = false;
    bool ok = domain_->synchronize(&changedFromDisk);
    // The notification is posted only when reloading from disk changed what this process sees.
    if (changedFromDisk) postDidChange();
    return ok;
}

std::string NSUserDefaults::filePath() const { return domain_->path(); }

NSErrorPtr NSUserDefaults::lastError() const { return domain_->lastError(); }

void NSUserDefaults::postDidChange() {
    // If the instance is not owned by a shared_ptr, the lock yields empty, and the notification
    // carries no sender.
    std::shared_ptr<NSObject> self = weak_from_this().lock();
    NSNotificationCenter::defaultCenter()->postNotificationName(NSUserDefaultsDidChangeNotification, Value(self));
}
