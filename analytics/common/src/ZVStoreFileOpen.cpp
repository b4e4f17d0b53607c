#include "ZVStoreFileOpen.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>

#include <sqlite3.h>

#include <platform_foundation/NSLog.h>
#include <platform_foundation/SandboxFile.h>

namespace {

// The signature of the call SQLite's Unix file layer makes (its osOpen).
using SystemOpen = int (*)(const char*, int, int);

// The call that was in place before ours: every open outside the sandbox goes to it.
std::atomic<SystemOpen> gOpenOutsideSandbox{nullptr};

// Only what SandboxFile::open takes; it adds close-on-exec itself.
constexpr int kOpenFlagsPassed = O_ACCMODE | O_CREAT | O_EXCL | O_TRUNC | O_APPEND | O_NOFOLLOW;

int openStoreFile(const char* path, int flags, int mode) {
    if (!SandboxFile::isBelowRoot(path)) {
        const SystemOpen outside = gOpenOutsideSandbox.load(std::memory_order_acquire);
        return outside(path, flags, mode);
    }
    const int fd = SandboxFile::open(path, flags & kOpenFlagsPassed);
    // The store's folder, opened read-only to sync it after a journal is made or removed.
    if (fd < 0 && errno == EISDIR && (flags & (O_ACCMODE | O_CREAT)) == O_RDONLY)
        return SandboxFile::openFolder(path);
    return fd;
}

// Replaces SQLite's open; false when its file layer takes no replacement.
bool install() {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xGetSystemCall || !vfs->xSetSystemCall) return false;
    const auto current = reinterpret_cast<SystemOpen>(vfs->xGetSystemCall(vfs, "open"));
    if (!current) return false;
    gOpenOutsideSandbox.store(current, std::memory_order_release);
    return vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openStoreFile)) == SQLITE_OK;
}

// Once for the process: at load (below), or at the first question should that come first.
bool installedOnce() {
    static const bool installed = install();
    return installed;
}

// At load, while the process has one thread and SQLite no connection.
[[maybe_unused]] const bool gGovernedAtLoad = installedOnce();

}  // namespace

bool zvStoreFileOpensGoverned() {
    if (installedOnce()) return true;
    static std::once_flag said;
    std::call_once(said, [] {
        NSLog("SQLite's file layer took no replacement of its open: the analytics stores' files are opened "
              "without the sandbox's checks.");
    });
    return false;
}
