#include <platform_foundation/SandboxLock.h>

#include <platform_foundation/NSPathUtilities.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock files this process holds, by file identity (another spelling of a held root finds
// its file here). Their descriptors stay open until the process ends.
struct HeldSandboxLocks {
    std::mutex mutex;
    std::vector<std::pair<dev_t, ino_t>> files;
};

HeldSandboxLocks& heldSandboxLocks() {
    static auto* held = new HeldSandboxLocks;  // never destroyed: the locks outlive every static
    return *held;
}

SandboxLock::Result sandboxLockFailure(const std::string& path, const std::string& why) {
    return {SandboxLock::Outcome::Failed, path + ": " + why};
}

}  // namespace

SandboxLock::Result SandboxLock::lockForProcess(const std::string& root) {
    const std::string path = stringByAppendingPathComponent(root, kFileName);
    // The root is the one the user named (a link there is theirs); the file is opened from it.
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return sandboxLockFailure(root, std::strerror(errno));
    // Not through a link (it would create or lock a file outside the sandbox), without waiting
    // on a FIFO, and never as a controlling terminal.
    const int fd = ::openat(rootFd, kFileName, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                            0600);
    const int openError = errno;
    ::close(rootFd);
    if (fd < 0) {
        if (openError == ELOOP) return sandboxLockFailure(path, "is a symbolic link");
        if (openError == EISDIR) return sandboxLockFailure(path, "is not a regular file");
        return sandboxLockFailure(path, std::strerror(openError));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return sandboxLockFailure(path, "is not a regular file");
    }

    auto& held = heldSandboxLocks();
    std::lock_guard guard(held.mutex);
    for (const auto& [dev, ino] : held.files) {
        if (dev == st.st_dev && ino == st.st_ino) {
            ::close(fd);
            return {Outcome::Locked, {}};
        }
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int lockError = errno;
        ::close(fd);
        if (lockError == EWOULDBLOCK) return {Outcome::InUse, {}};
        return sandboxLockFailure(path, std::strerror(lockError));
    }
    held.files.emplace_back(st.st_dev, st.st_ino);
    return {Outcome::Locked, {}};
}
