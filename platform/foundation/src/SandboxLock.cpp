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
    // Not through a link (it would create or lock a file outside the sandbox), without waiting
    // on a FIFO: only a regular file is locked.
    const int fd = SandboxFile::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW);
    if (fd < 0) {
        const int openError = errno;
        if (openError == SandboxFile::kLinkInPath) return sandboxLockFailure(path, "is a symbolic link");
        if (openError == SandboxFile::kNotRegularFile || openError == EISDIR)
            return sandboxLockFailure(path, "is not a regular file");
        return sandboxLockFailure(path, std::strerror(openError));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int statError = errno;
        ::close(fd);
        return sandboxLockFailure(path, std::strerror(statError));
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
