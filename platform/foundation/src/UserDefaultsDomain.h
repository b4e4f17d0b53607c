#pragma once
// Private: the contents of one defaults file, shared by every NSUserDefaults instance of it,
// with its pending changes and the registered defaults.
//
// Writes come in three strengths:
// - set(): the change is kept in memory and written with the delayed flush (a second after
//   the first pending change), at the application's life-cycle steps and at exit;
// - update(): a read-modify-write through the file under its lock, written at once, or, for
//   counters, batched: kept in memory with that lock held until the delayed flush (or any
//   earlier write) writes it, so another process's update waits for that write and starts
//   from it, and a run of updates costs one write;
// - synchronize(): everything pending written now and flushed to disk before it returns.
// All but synchronize() leave the disk to DeferredDiskSync (within a second).
// Every write replaces the file atomically: a crash leaves the old file or the new.
//
// Thread-safe: one mutex guards the values and is never held while the file is written (a
// read does not wait for a write's disk work); a second one orders the writes and the holding
// of the file's lock (FileLock on "<file>.lock", which orders the processes sharing the file).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

#include <platform_foundation/FileLock.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_runtime/NSError.h>
#include <platform_runtime/Value.h>

class UserDefaultsDomain : public std::enable_shared_from_this<UserDefaultsDomain> {
public:
    explicit UserDefaultsDomain(std::string path);

    const std::string& path() const { return path_; }

    Value object(const std::string& key);
    // Returns whether anything changed. Null removes.
    bool set(const std::string& key, const Value& value);
    // Stores update(the value the file holds now, Null when none) and writes the file now, or
    // (Batched) with the delayed flush while the file stays locked; answers what was stored.
    // `update` runs under the domain's mutex and the file's lock: it must not use this domain.
    // `changedFromDisk` tells whether another writer's values changed what this domain answers.
    Value update(const std::string& key, const std::function<Value(const Value&)>& update, UpdateWrite when,
                 bool* changedFromDisk);
    void registerDefaults(const Value::Dictionary& values);
    Value::Dictionary representation();

    // Merges changes on disk, writes pending ones and waits until they are on disk.
    // `changedFromDisk` tells whether another writer's values changed what this domain answers.
    bool synchronize(bool* changedFromDisk = nullptr);
    // Writes pending changes (the life-cycle steps, the delayed flush, exit).
    void writePending();
    // The delayed flush: writes pending changes, if any.
    void flushIfDirty();
    NSErrorPtr lastError();

private:
    struct Stamp {
        bool exists = false;
        ino_t inode = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        int error = 0;  // of the stat, when the file is not there
        bool operator==(const Stamp&) const = default;
    };
    // What is at the path itself (a link is not followed).
    Stamp statFile() const;
    // Reads the file (setting a corrupt one aside; a missing one is empty). nullopt when the
    // file is there but cannot be read. Caller holds the mutex.
    std::optional<Value::Dictionary> readFileLocked();
    // Sets aside what is at the path (renamed with ".corrupt") and records why.
    void setAsideLocked(const std::string& why, const NSErrorPtr& underlying);
    // Lays the keys set or removed since the last write over values read from the file.
    void layPendingChangesOverLocked(Value::Dictionary& read) const;
    // Under the file lock: reads the file when not yet read, or when another writer changed
    // it since, laying this domain's pending changes over it. False when it cannot be read.
    bool refreshLocked(bool* changedFromDisk);
    enum class Wait { ForDisk, NotForDisk };
    // Takes writeMutex_ and the file's lock, takes in what others wrote and writes pending
    // changes. `onlyIfPending` skips a store with nothing pending.
    bool flush(Wait wait, bool* changedFromDisk, bool onlyIfPending);
    // Under writeMutex_ and the file's lock: writes `snapshot` (the values after `changes`
    // changes) with mutex_ free, then marks what it wrote as written.
    bool writeSnapshot(const Value::Dictionary& snapshot, uint64_t changes, Wait wait);
    // Serializes and writes `values`; no mutex of this domain needed.
    bool writeFile(const Value::Dictionary& values, Wait wait, NSErrorPtr* error) const;
    void loadIfNeededLocked();
    void scheduleFlushLocked();

    const std::string path_;
    // Lock order: writeMutex_, the file's lock, mutex_.
    std::mutex writeMutex_;
    // The file's lock, held from an update until the next write (guarded by writeMutex_).
    std::unique_ptr<FileLock> heldLock_;
    std::mutex mutex_;
    uint64_t changes_ = 0;  // counts changes, so a flush knows whether any came during its write
    bool loaded_ = false;
    bool flushScheduled_ = false;
    bool unreadableReported_ = false;  // since the file was last read
    Stamp stamp_;
    Value::Dictionary values_;
    Value::Dictionary registered_;
    std::set<std::string> dirty_;
    NSErrorPtr lastError_;
};
