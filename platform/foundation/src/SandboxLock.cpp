#include <platform_foundation/SandboxLock.h>

#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/SandboxFile.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The sandboxes this process holds, by their root folder's identity (another spelling of a
// held root finds it here). Their descriptors stay open until the process ends.
struct HeldSandboxLocks {
    std::mutex mutex;
    std::vector<std::pair<dev_t, ino_t>> roots;
};

HeldSandboxLocks& heldSandboxLocks() {
    static auto* held = new HeldSandboxLocks;  // never destroyed: the locks outlive every static
    return *held;
}

SandboxLock::Result sandboxLockFailure(const std::string& path, const std::string& why) {
    return {SandboxLock::Outcome::Failed, path + ": " + why};
}

// A descriptor closed with the object unless kept.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int fd = -1) : fd_(fd) {}
    ~OwnedDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Kept open for the rest of the process.
    void keep() { fd_ = -1; }

private:
    int fd_;
};

// An exclusive lock that never waits; 0, or the errno.
int lockNow(int fd) {
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

// Whether the name in the root still leads to the open file `fd`: a file removed (or replaced)
// between its opening and its lock is locked by nobody who comes later.
bool stillNamed(int root, int fd) {
    struct stat named {}, open {};
    return ::fstatat(root, SandboxLock::kFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

SandboxLock::Result SandboxLock::lockForProcess(const std::string& root) {
    const std::string path = stringByAppendingPathComponent(root, kFileName);
    OwnedDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat rootInfo {};
    if (folder.get() < 0 || ::fstat(folder.get(), &rootInfo) != 0) return sandboxLockFailure(path, std::strerror(errno));

    auto& held = heldSandboxLocks();
    std::lock_guard guard(held.mutex);
    for (const auto& [dev, ino] : held.roots)
        if (dev == rootInfo.st_dev && ino == rootInfo.st_ino) return {Outcome::Locked, {}};

    // Something else in the lock file's place (a link, a FIFO, a socket, a folder) holds no
    // lock of anyone's: it gives way to the file, as other stray items of the sandbox do. One
    // that stays is the one reason given.
    std::string unremoved;
    if (!SandboxFile::removeStrayItem(path, true, &unremoved) && !unremoved.empty())
        return {Outcome::Failed, unremoved};
    OwnedDescriptor file;
    for (int attempt = 0;; ++attempt) {
        // Not through a link (it would create or lock a file outside the sandbox), without
        // waiting on a FIFO: only a regular file is locked.
        file.reset(SandboxFile::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW));
        if (file.get() < 0) {
            const int openError = errno;
            // Another user's (a run as the root left it), which this user may not read: it gives
            // way to a fresh one, as other files of the sandbox do. The root folder's lock below
            // still finds that user's process if it runs.
            if (openError == EACCES && attempt < 8 && SandboxFile::removeSharedFile(path)) continue;
            if (openError == SandboxFile::kLinkInPath) return sandboxLockFailure(path, "is a symbolic link");
            if (openError == SandboxFile::kNotRegularFile || openError == EISDIR)
                return sandboxLockFailure(path, "is not a regular file");
            return sandboxLockFailure(path, std::strerror(openError));
        }
        if (const int lockError = lockNow(file.get())) {
            if (lockError == EWOULDBLOCK) return {Outcome::InUse, {}};
            return sandboxLockFailure(path, std::strerror(lockError));
        }
        if (stillNamed(folder.get(), file.get())) break;
        if (attempt == 8) return sandboxLockFailure(path, "keeps being removed or replaced");
    }
    // The root folder is locked too: a lock file removed while its holder runs would let
    // another process lock a new one, but the folder stays the one it holds.
    if (const int lockError = lockNow(folder.get())) {
        if (lockError == EWOULDBLOCK) return {Outcome::InUse, {}};
        // A file system without locks on folders: the file's lock stands alone.
    }
    file.keep();
    folder.keep();
    held.roots.emplace_back(rootInfo.st_dev, rootInfo.st_ino);
    return {Outcome::Locked, {}};
}
