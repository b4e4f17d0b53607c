#include <platform_foundation/DeferredDiskSync.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/DispatchTime.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/SandboxFile.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Waiting {
    // Held for a whole pass, and by syncNow: a file a running pass took off the list is on
    // disk before syncNow, finding it gone, returns.
    std::mutex passMutex;
    std::mutex mutex;
    std::map<std::string, bool> files;  // path -> its name was new
    bool passScheduled = false;
};

void startWriteOutAtExit() { DeferredDiskSync::startWriteOut(); }

Waiting& waiting() {
    static Waiting* w = [] {
        auto* made = new Waiting;  // outlives every static destructor; used at exit
        std::atexit(startWriteOutAtExit);
        return made;
    }();
    return *w;
}

// The file itself, never through a link; -1 when it is gone or not a regular file.
int openFile(const std::string& path) { return SandboxFile::open(path.c_str(), O_RDONLY | O_NOFOLLOW); }

void syncFolderOf(const std::string& path) {
    const std::string dir = stringByDeletingLastPathComponent(path);
    const int fd = SandboxFile::openFolder(dir.empty() ? "." : dir.c_str());
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// A file gone meanwhile (replaced by a writer that flushed its own, or removed) needs nothing.
void sync(const std::string& path, bool newName, bool data) {
    if (data) {
        const int fd = openFile(path);
        if (fd < 0) return;
        (void)::fsync(fd);
        ::close(fd);
    }
    if (newName) syncFolderOf(path);
}

std::map<std::string, bool> takeAll() {
    Waiting& w = waiting();
    std::lock_guard lock(w.mutex);
    w.passScheduled = false;
    return std::exchange(w.files, {});
}

void pass() {
    std::lock_guard passLock(waiting().passMutex);
    for (const auto& [path, newName] : takeAll()) sync(path, newName, true);
}

}  // namespace

void DeferredDiskSync::startWriteOut() {
    Waiting& w = waiting();
    std::lock_guard lock(w.mutex);
    for (const auto& [path, newName] : w.files) {
        const int fd = openFile(path);
        if (fd < 0) continue;
        (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ::close(fd);
    }
}

void DeferredDiskSync::schedule(const std::string& path, bool newName) {
    Waiting& w = waiting();
    std::lock_guard lock(w.mutex);
    bool& wasNew = w.files[path];
    wasNew = wasNew || newName;
    if (w.passScheduled) return;
    w.passScheduled = true;
    const auto delayNs = std::chrono::duration_cast<std::chrono::nanoseconds>(kDelay).count();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delayNs), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0),
                   [] { pass(); });
}

void DeferredDiskSync::syncNow(const std::string& path, bool dataAlreadyFlushed) {
    Waiting& w = waiting();
    std::lock_guard passLock(w.passMutex);
    bool newName = false;
    {
        std::lock_guard lock(w.mutex);
        auto it = w.files.find(path);
        // Not waiting: flushed already, by a pass or by the writer itself.
        if (it == w.files.end()) return;
        newName = it->second;
        w.files.erase(it);
    }
    sync(path, newName, !dataAlreadyFlushed);
}

void DeferredDiskSync::syncAll() { pass(); }

std::size_t DeferredDiskSync::waitingCount() {
    Waiting& w = waiting();
    std::lock_guard lock(w.mutex);
    return w.files.size();
}
