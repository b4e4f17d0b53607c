#include "UserDefaultsDomain.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/DispatchTime.h>
#include <platform_foundation/DeferredDiskSync.h>
#include <platform_foundation/FileLock.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileErrors.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/SandboxFile.h>

#include "FileErrors.h"

namespace {

// Whether storing `b` where `a` is leaves the file as it is: the same kind at every level and
// equal (isEqual alone takes 1, 1.0 and true for one another, which the file tells apart).
bool sameStoredValue(const Value& a, const Value& b) {
    if (a.type() != b.type()) return false;
    if (a.isArray()) {
        const Value::Array& x = a.asArray();
        const Value::Array& y = b.asArray();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameStoredValue);
    }
    if (a.isDictionary()) {
        const Value::Dictionary& x = a.asDictionary();
        const Value::Dictionary& y = b.asDictionary();
        if (x.size() != y.size()) return false;
        auto j = y.begin();
        for (const auto& [key, value] : x) {
            if (!sameStoredValue(key, j->first) || !sameStoredValue(value, j->second)) return false;
            ++j;
        }
        return true;
    }
    return a.isEqual(b);
}

// Pending changes are written this long after the first of them.
constexpr int64_t kFlushDelayNs = 1000 * 1000 * 1000;

}  // namespace

UserDefaultsDomain::UserDefaultsDomain(std::string path) : path_(std::move(path)) {}

UserDefaultsDomain::Stamp UserDefaultsDomain::statFile() const {
    struct stat st {};
    Stamp s;
    if (::lstat(path_.c_str(), &st) != 0) {
        s.error = errno;
        return s;
    }
    s.exists = true;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

std::optional<Value::Dictionary> UserDefaultsDomain::readFileLocked() {
    const Stamp seen = statFile();
    std::optional<NSDataFile::Data> bytes;
    NSErrorPtr error;
    if (seen.exists) {
        // A link in the file's place, a FIFO, a device or a file far larger than any settings
        // file is refused at once (never followed, waited on or read without end) and kept as
        // it is: the store cannot be read, and nothing is written over it.
        bytes = NSDataFile::dataWithContentsOfFile(path_, NSDataFile::ReadOptions{.noFollow = true}, &error);
    } else if (seen.error == ENOENT || seen.error == ENOTDIR) {
        stamp_ = seen;
        return Value::Dictionary{};
    } else {
        // Not known to be missing (a folder on the way cannot be searched ...).
        error = file_errors::make(file_errors::codeFor(file_errors::Op::Read, seen.error), seen.error, path_);
    }
    if (!bytes) {
        // The file is there, or may be, but could not be read (no permission, out of
        // descriptors ...): its values are unknown, not absent, so nothing may be written over it.
        // Every use tries again until it can be read: said once, not at each try.
        lastError_ = error;
        if (!unreadableReported_)
            std::fprintf(stderr, "NSUserDefaults: cannot read %s (%s)\n", path_.c_str(),
                         error ? error->localizedDescription().c_str() : "no reason given");
        unreadableReported_ = true;
        return std::nullopt;
    }
    unreadableReported_ = false;
    stamp_ = seen;
    NSErrorPtr parseError;
    Value plist = NSPropertyListSerialization::propertyListWithData(*bytes, 0, nullptr, &parseError);
    // Values this store could not write back (text holding a NUL, which other writers allow)
    // would fail every later write of the whole file: such a file is set aside too.
    if (plist.isDictionary() && NSPropertyListSerialization::propertyList(plist, NSPropertyListBinaryFormat_v1_0))
        return plist.asDictionary();

    // A file that is not a dictionary property list is kept aside for inspection and the
    // store starts empty, rather than failing every later read.
    setAsideLocked("is not a readable property list", parseError);
    return Value::Dictionary{};
}

void UserDefaultsDomain::setAsideLocked(const std::string& why, const NSErrorPtr& underlying) {
    const std::string aside = path_ + ".corrupt";
    (void)SandboxFile::rename(path_.c_str(), aside.c_str());
    std::fprintf(stderr, "NSUserDefaults: %s %s; moved to %s\n", path_.c_str(), why.c_str(), aside.c_str());
    Value::Dictionary info{{Value(NSFilePathErrorKey), Value(path_)},
                           {Value(NSLocalizedDescriptionKey),
                            Value("The preferences file is corrupt and was moved to " + aside + ".")}};
    if (underlying) info[Value(NSUnderlyingErrorKey)] = Value(underlying);
    lastError_ = NSError::errorWithDomain(NSCocoaErrorDomain, NSFileReadCorruptFileError, info);
    stamp_ = statFile();
}

void UserDefaultsDomain::layPendingChangesOverLocked(Value::Dictionary& read) const {
    for (const std::string& key : dirty_) {
        Value k(key);
        auto mine = values_.find(k);
        if (mine != values_.end()) read[k] = mine->second;
        else read.erase(k);
    }
}

void UserDefaultsDomain::loadIfNeededLocked() {
    if (loaded_) return;
    NSDataFile::removeStaleTemporaryFiles(path_);
    // Until the file is read, the values set meanwhile are all this domain holds; the next use
    // tries the file again and lays them over what it holds.
    std::optional<Value::Dictionary> read = readFileLocked();
    if (!read) return;
    layPendingChangesOverLocked(*read);
    values_ = std::move(*read);
    loaded_ = true;
}

bool UserDefaultsDomain::writeFile(const Value::Dictionary& values, Wait wait, NSErrorPtr* error) const {
    Value::Data data =
        NSPropertyListSerialization::dataWithPropertyList(Value(values), NSPropertyListBinaryFormat_v1_0, 0, error);
    if (*error || data.empty()) return false;
    uint64_t options = NSDataWritingAtomic;
    if (wait == Wait::NotForDisk) options |= NSDataWritingWithoutWaitingForDisk;
    if (!NSDataFile::writeToFile(data, path_, options, error)) {
        std::fprintf(stderr, "NSUserDefaults: cannot write %s\n", path_.c_str());
        return false;
    }
    return true;
}

void UserDefaultsDomain::scheduleFlushLocked() {
    if (flushScheduled_) return;
    flushScheduled_ = true;
    std::weak_ptr<UserDefaultsDomain> weak = weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kFlushDelayNs),
                   dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), [weak] {
                       if (auto domain = weak.lock()) domain->flushIfDirty();
                   });
}

Value UserDefaultsDomain::object(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadIfNeededLocked();
    Value k(key);
    auto it = values_.find(k);
    if (it != values_.end()) return it->second;
    auto reg = registered_.find(k);
    return reg != registered_.end() ? reg->second : Value();
}

bool UserDefaultsDomain::set(const std::string& key, const Value& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadIfNeededLocked();
    Value k(key);
    auto it = values_.find(k);
    bool changed;
    if (value.isNull()) {
        changed = it != values_.end();
        if (changed) values_.erase(it);
    } else {
        changed = it == values_.end() || !(it->second == value) || it->second.type() != value.type();
        values_[k] = value.copy();
    }
    dirty_.insert(key);
    ++changes_;
    scheduleFlushLocked();
    return changed;
}

void UserDefaultsDomain::registerDefaults(const Value::Dictionary& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [k, v] : values) registered_[k] = v;
}

Value::Dictionary UserDefaultsDomain::representation() {
    std::lock_guard<std::mutex> lock(mutex_);
    loadIfNeededLocked();
    Value::Dictionary out = registered_;
    for (const auto& [k, v] : values_) out[k] = v;
    return out;
}

bool UserDefaultsDomain::refreshLocked(bool* changedFromDisk) {
    if (changedFromDisk) *changedFromDisk = false;
    if (!loaded_) {
        loadIfNeededLocked();
        return loaded_;  // pending changes wait for a file that can be read
    }
    if (statFile() == stamp_) return true;
    // Someone else wrote the file: take theirs, then lay our pending changes over it (a key this
    // process set or removed since its last write wins; others keep theirs).
    std::optional<Value::Dictionary> merged = readFileLocked();
    if (!merged) return false;
    layPendingChangesOverLocked(*merged);
    if (changedFromDisk) *changedFromDisk = *merged != values_;
    values_ = std::move(*merged);
    return true;
}

bool UserDefaultsDomain::writeSnapshot(const Value::Dictionary& snapshot, uint64_t changes, Wait wait) {
    // The values are serialized and written with the domain's mutex free: reads and changes go
    // on meanwhile (changes made now are written by the next flush).
    NSErrorPtr error;
    const bool ok = writeFile(snapshot, wait, &error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ok) {
        lastError_ = error;
        return false;
    }
    stamp_ = statFile();
    if (changes_ == changes) dirty_.clear();
    else scheduleFlushLocked();
    return true;
}

bool UserDefaultsDomain::flush(Wait wait, bool* changedFromDisk, bool onlyIfPending) {
    std::lock_guard<std::mutex> write(writeMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (onlyIfPending && dirty_.empty()) {
            heldLock_.reset();
            return true;
        }
    }
    // Other processes of an app group write the same file: reading, merging and writing happen
    // under one lock between them, so no process writes over values it has not read. The lock
    // an update kept ends with this write.
    const std::unique_ptr<FileLock> fileLock =
        heldLock_ ? std::move(heldLock_) : std::make_unique<FileLock>(path_ + ".lock");
    Value::Dictionary snapshot;
    uint64_t changes = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!refreshLocked(changedFromDisk)) return false;
        if (dirty_.empty()) {
            // What earlier writes left waiting for the disk is flushed now.
            if (wait == Wait::ForDisk) DeferredDiskSync::syncNow(path_);
            return true;
        }
        snapshot = values_;
        changes = changes_;
    }
    if (!writeSnapshot(snapshot, changes, wait)) return false;
    // The write waited for its own data (and its folder, when the name was new then); a name an
    // earlier write that did not wait made new is flushed here.
    if (wait == Wait::ForDisk) DeferredDiskSync::syncNow(path_, true);
    return true;
}

bool UserDefaultsDomain::synchronize(bool* changedFromDisk) { return flush(Wait::ForDisk, changedFromDisk, false); }

Value UserDefaultsDomain::update(const std::string& key, const std::function<Value(const Value&)>& update,
                                 UpdateWrite when, bool* changedFromDisk) {
    std::lock_guard<std::mutex> write(writeMutex_);
    // A batched change keeps the lock until the delayed flush writes it: no other process
    // reads the file meanwhile, so none starts from a value this one changed but did not write.
    if (!heldLock_) heldLock_ = std::make_unique<FileLock>(path_ + ".lock");
    Value stored;
    Value::Dictionary snapshot;
    uint64_t changes = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool current = refreshLocked(changedFromDisk);
        Value k(key);
        auto it = values_.find(k);
        const Value previous = it != values_.end() ? it->second : Value();
        try {
            stored = update(previous);
        } catch (...) {
            // Nothing stored: a lock taken for this change alone is not kept.
            if (dirty_.empty()) heldLock_.reset();
            throw;
        }
        if (current && dirty_.empty() && sameStoredValue(previous, stored)) {
            // The file already holds it (just compared with the disk) and nothing else waits:
            // a rewrite would write the same file again.
            heldLock_.reset();
            return stored;
        }
        if (stored.isNull()) values_.erase(k);
        else values_[k] = stored.copy();
        dirty_.insert(key);
        ++changes_;
        if (!current || when == UpdateWrite::Batched) {
            // A file that cannot be read now keeps the change pending as well, as set() does.
            scheduleFlushLocked();
            return stored;
        }
        snapshot = values_;
        changes = changes_;
    }
    const std::unique_ptr<FileLock> fileLock = std::move(heldLock_);
    if (!writeSnapshot(snapshot, changes, Wait::NotForDisk)) {
        std::lock_guard<std::mutex> lock(mutex_);
        scheduleFlushLocked();
    }
    return stored;
}

void UserDefaultsDomain::writePending() { (void)flush(Wait::NotForDisk, nullptr, true); }

void UserDefaultsDomain::flushIfDirty() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flushScheduled_ = false;
    }
    (void)flush(Wait::NotForDisk, nullptr, true);
}

NSErrorPtr UserDefaultsDomain::lastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}
