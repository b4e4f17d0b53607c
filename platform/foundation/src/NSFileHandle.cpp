/*
 * Wraps a POSIX file descriptor as a handle whose read, write, seek, truncate and sync calls each
 * take the handle's mutex, check that the descriptor is still open, and raise
 * NSFileHandleOperationException with the system's error text on failure. The path factories all
 * go through open. There, writable opens below the sandbox root go through SandboxFile, and a
 * read-only handle on a folder is refused. Handles made this way own their descriptor and close it
 * when destroyed. After closeFile the descriptor is -1, so each later call that checks it raises
 * instead of touching the system.
 */
#include <platform_foundation/NSFileHandle.h>

#include <platform_foundation/DescriptorWrite.h>
#include <platform_foundation/SandboxFile.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::shared_ptr<NSFileHandle> NSFileHandle::open(const std::string& path, int flags) {
    // The system would read the path only up to a NUL: another file.
    if (path.find('\0') != std::string::npos) return nullptr;
    // A sandbox file opened for writing is the sandbox's own (SandboxFile.h): never reached
    // through a link, and never one with other names (a fresh file takes its name).
    const bool ownFile = (flags & O_ACCMODE) != O_RDONLY && SandboxFile::isBelowRoot(path.c_str());
    // Read-only opens always use the plain system call, even below the sandbox root; only writable
    // ones there go through SandboxFile.
    int fd = ownFile ? SandboxFile::open(path.c_str(), flags) : ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A read-only open of a folder succeeds, so it is refused here. If fstat itself fails, the
    // handle is still returned.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && (flags & O_ACCMODE) == O_RDONLY) {
        ::close(fd);
        return nullptr;
    }
    // true: this handle owns the descriptor and closes it in its destructor.
    return std::make_shared<NSFileHandle>(fd, true);
}

std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleForReadingAtPath(const std::string& path) {
    return open(path, O_RDONLY);
}

std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleForWritingAtPath(const std::string& path) {
    return open(path, O_WRONLY);
}

std::shared_ptr<NSFileHandle> NSFileHandle::fileHandleForUpdatingAtPath(const std::string& path) {
    return open(path, O_RDWR);
}

NSFileHandle::NSFileHandle(int fileDescriptor, bool closeOnDealloc)
    : fd_(fileDescriptor), closeOnDealloc_(closeOnDealloc) {}

NSFileHandle::~NSFileHandle() {
    // After closeFile, fd_ is -1, so a descriptor is never closed twice.
    if (fd_ >= 0 && closeOnDealloc_) ::close(fd_);
}

void NSFileHandle::raiseErrno(const char* selector, int err) {
    NSException::raise(NSFileHandleOperationException,
                       std::string("*** -[NSFileHandle ") + selector + "]: " + std::strerror(err));
}

int NSFileHandle::checkedDescriptor(const char* selector) const {
    // Callers already hold mutex_, so a concurrent closeFile cannot slip in between this check and
    // their system call.
    if (fd_ < 0)
        NSException::raise(NSFileHandleOperationException,
                           std::string("*** -[NSFileHandle ") + selector + "]: file handle is closed");
    return fd_;
}

int NSFileHandle::fileDescriptor() const {
    std::lock_guard lock(mutex_);
    return checkedDescriptor("fileDescriptor");
}

NSFileHandle::Data NSFileHandle::readDataToEndOfFile() {
    std::lock_guard lock(mutex_);
    int fd = checkedDescriptor("readDataToEndOfFile");
    Data out;
    // Each chunk of up to 64 KiB is appended. Interrupted reads are retried, and a read of 0 ends
    // the loop with everything read so far.
    uint8_t buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raiseErrno("readDataToEndOfFile", errno);
        if (n == 0) return out;
        out.insert(out.end(), buf, buf + n);
    }
}

NSFileHandle::Data NSFileHandle::readDataOfLength(std::size_t length) {
    std::lock_guard lock(mutex_);
    int fd = checkedDescriptor("readDataOfLength:");
    Data out;
    uint8_t buf[65536];
    while (out.size() < length) {
        // For example, a length of 100000 asks for 65536 bytes first and then at most 34464 more.
        // Short reads just loop again, and end of file returns fewer bytes than asked. A length of
        // 0 returns empty without reading.
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, length - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) raiseErrno("readDataOfLength:", errno);
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void NSFileHandle::writeData(const Data& data) { writeData(data.data(), data.size()); }

void NSFileHandle::writeData(const void* bytes, std::size_t length) {
    std::lock_guard lock(mutex_);
    int fd = checkedDescriptor("writeData:");
    // A false result is reported with errno as it stands after the write.
    if (!writeAllToDescriptor(fd, static_cast<const uint8_t*>(bytes), length)) raiseErrno("writeData:", errno);
}

uint64_t NSFileHandle::offsetInFile() const {
    std::lock_guard lock(mutex_);
    off_t off = ::lseek(checkedDescriptor("offsetInFile"), 0, SEEK_CUR);
    if (off < 0) raiseErrno("offsetInFile", errno);
    return static_cast<uint64_t>(off);
}

void NSFileHandle::seekToFileOffset(uint64_t offset) {
    std::lock_guard lock(mutex_);
    int fd = checkedDescriptor("seekToFileOffset:");
    // off_t is signed, so an offset above INT64_MAX (such as 2^63) would turn negative. It is
    // raised as EINVAL without seeking.
    if (offset > static_cast<uint64_t>(INT64_MAX) || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
        raiseErrno("seekToFileOffset:", offset > static_cast<uint64_t>(INT64_MAX) ? EINVAL : errno);
}

uint64_t NSFileHandle::seekToEndOfFile() {
    std::lock_guard lock(mutex_);
    off_t off = ::lseek(checkedDescriptor("seekToEndOfFile"), 0, SEEK_END);
    if (off < 0) raiseErrno("seekToEndOfFile", errno);
    return static_cast<uint64_t>(off);
}

void NSFileHandle::truncateFileAtOffset(uint64_t offset) {
    std::lock_guard lock(mutex_);
    int fd = checkedDescriptor("truncateFileAtOffset:");
    if (offset > static_cast<uint64_t>(INT64_MAX)) raiseErrno("truncateFileAtOffset:", EINVAL);
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) raiseErrno("truncateFileAtOffset:", errno);
    // The position moves to the new end, so a later write continues there even if the handle was
    // past it before.
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) raiseErrno("truncateFileAtOffset:", errno);
}

void NSFileHandle::synchronizeFile() {
    std::lock_guard lock(mutex_);
    int fd = checkedDescriptor("synchronizeFile");
    // Pipes and terminals have nothing to flush; that is not a failure.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) raiseErrno("synchronizeFile", errno);
}

void NSFileHandle::closeFile() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;
    ::close(fd_);
    // -1 marks the handle closed, so a second closeFile returns quietly.
    fd_ = -1;
}
