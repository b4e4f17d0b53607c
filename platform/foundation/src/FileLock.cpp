#include <platform_foundation/FileLock.h>

#include <platform_foundation/SandboxFile.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileLock::FileLock(const std::string& lockPath)
    // A link in the lock file's place is not followed: it would create or lock whatever it
    // points at.
    : fd_(SandboxFile::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW)) {
    if (fd_ < 0) return;
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}
