#pragma once
// Durability, a moment later, for files replaced without waiting for the disk
// (NSDataWritingWithoutWaitingForDisk): each such file is flushed to disk (with its folder
// when its name was new there) by one pass on a background queue, kDelay after the first
// file of the pass was written. A crash of the process loses none of them (the rename had
// made each new file the file); a power loss within the delay may leave a file's previous
// version, or, for a new name, no file or an empty one.
//
// When the process exits, the write-out of the files still waiting is started, not waited
// for (startWriteOut): the process's end does not wait for the disk.
//
// Any thread. The pending list lives for the process.

#include <chrono>
#include <string>

class DeferredDiskSync {
public:
    static constexpr std::chrono::milliseconds kDelay{1000};

    // Flushes `path` within kDelay, and its folder when `newName` (in this or any earlier
    // write still waiting).
    static void schedule(const std::string& path, bool newName);
    // When `path` waits, takes it off the list and flushes it now: its data unless the caller
    // just did, its folder when a waiting write gave it its name. For a writer that needs the
    // file durable now; returns once a pass that already took the file has flushed it.
    static void syncNow(const std::string& path, bool dataAlreadyFlushed = false);
    // Starts the write-out of every waiting file's data without waiting for it (at exit; an
    // exit handler that writes files after this one ran calls it again).
    static void startWriteOut();
    // Flushes every waiting file now (tests).
    static void syncAll();
    // How many files wait (tests).
    static std::size_t waitingCount();
};
