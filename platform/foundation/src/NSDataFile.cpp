#include <platform_foundation/NSDataFile.h>

#include <platform_foundation/DeferredDiskSync.h>
#include <platform_foundation/DescriptorWrite.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_runtime/UTF16.h>

#include "FileErrors.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include <algorithm>
#include <cctype>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using file_errors::Op;

namespace {

// Close that keeps the first error in errno.
void closeKeepingErrno(int fd) {
    int saved = errno;
    ::close(fd);
    errno = saved;
}

// Temporary files of a target are named ".<name>.<12 hex digits>.tmp" beside it, the name cut
// short where the whole would pass the longest file name the file systems take.
constexpr std::size_t kTemporaryHexDigits = 12;
// What a read past the size fstat gave looks at before the buffer grows: a file that did not
// change since its fstat gives nothing, so this is one page of stack, never of the heap.
constexpr std::size_t kEndProbeBytes = 4096;
constexpr std::size_t kMaxFileNameBytes = 255;
constexpr std::size_t kTemporaryExtraBytes = 1 + 1 + kTemporaryHexDigits + 4;

std::string_view temporaryStem(std::string_view name) {
    return name.substr(0, std::min(name.size(), kMaxFileNameBytes - kTemporaryExtraBytes));
}

std::string temporarySibling(const std::string& path) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    std::string dir = stringByDeletingLastPathComponent(path);
    std::string name = "." + std::string(temporaryStem(lastPathComponent(path))) + suffix + ".tmp";
    return dir.empty() ? name : stringByAppendingPathComponent(dir, name);
}

bool isTemporaryOf(std::string_view entry, std::string_view target) {
    const std::string_view name = temporaryStem(target);
    const std::size_t expected = name.size() + kTemporaryExtraBytes;
    if (entry.size() != expected || entry[0] != '.' || entry.substr(1, name.size()) != name) return false;
    std::string_view rest = entry.substr(1 + name.size());
    if (rest[0] != '.' || rest.substr(1 + kTemporaryHexDigits) != ".tmp") return false;
    for (char c : rest.substr(1, kTemporaryHexDigits))
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
}

// Creates a fresh temporary sibling, locked (flock) for as long as the returned descriptor is
// open: a writer that is alive holds its lock, so only a dead writer's file can be locked by
// anyone else. -1 (errno set) on failure.
int createLockedTemporary(const std::string& path, std::string& tmp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = temporarySibling(path);
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        // A cleaner may have taken the file for a dead writer's between its creation and the
        // lock: then it is gone from the folder, and another name is tried.
        struct stat st {};
        if (rc == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

void syncDirectoryOf(const std::string& path) {
    std::string dir = stringByDeletingLastPathComponent(path);
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool writeAtomically(const uint8_t* bytes, std::size_t length, const std::string& path, bool noOverwrite,
                     bool waitForDisk, NSErrorPtr* error) {
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && noOverwrite) {
        file_errors::report(error, Op::Write, EEXIST, path);
        return false;
    }
    NSDataFile::removeStaleTemporaryFiles(path);
    std::string tmp;
    int fd = createLockedTemporary(path, tmp);
    if (fd < 0) {
        file_errors::report(error, Op::Write, errno, path);
        return false;
    }
    // The replacement keeps the permissions of the file it replaces.
    if (exists && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
    // The descriptor (and its lock) stays open until the temporary name is gone.
    bool ok = writeAllToDescriptor(fd, bytes, length) && (!waitForDisk || ::fsync(fd) == 0);
    if (ok) {
        if (noOverwrite) {
            // link() fails when the target appeared meanwhile; never replace it.
            ok = ::link(tmp.c_str(), path.c_str()) == 0;
            if (ok) ::unlink(tmp.c_str());
        } else {
            ok = ::rename(tmp.c_str(), path.c_str()) == 0;
        }
    }
    if (!ok) {
        int err = errno;
        ::unlink(tmp.c_str());
        ::close(fd);
        file_errors::report(error, Op::Write, err, path);
        return false;
    }
    if (::close(fd) != 0) {
        file_errors::report(error, Op::Write, errno, path);
        return false;
    }
    // A replaced name is in the folder already: its change is the file system's to commit,
    // and a power loss before that leaves the old file, which was whole.
    if (!waitForDisk) DeferredDiskSync::schedule(path, !exists);
    else if (!exists) syncDirectoryOf(path);
    return true;
}

bool writeInPlace(const uint8_t* bytes, std::size_t length, const std::string& path, bool noOverwrite,
                  NSErrorPtr* error) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (noOverwrite ? O_EXCL : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        file_errors::report(error, Op::Write, errno, path);
        return false;
    }
    bool ok = writeAllToDescriptor(fd, bytes, length);
    if (!ok) closeKeepingErrno(fd);
    else ok = ::close(fd) == 0;
    if (!ok) file_errors::report(error, Op::Write, errno, path);
    return ok;
}

}  // namespace

void NSDataFile::removeStaleTemporaryFiles(const std::string& path) {
    const std::string dir = stringByDeletingLastPathComponent(path);
    const std::string name = lastPathComponent(path);
    if (name.empty() || path.find('\0') != std::string::npos) return;
    DIR* folder = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!folder) return;
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(folder))
        if (isTemporaryOf(entry->d_name, name)) candidates.push_back(entry->d_name);
    ::closedir(folder);
    for (const std::string& candidate : candidates) {
        const std::string tmp = dir.empty() ? candidate : stringByAppendingPathComponent(dir, candidate);
        int fd = ::open(tmp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A live writer holds the lock; a writer that died released it with its descriptors.
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 &&
            held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            ::unlink(tmp.c_str());
        ::close(fd);
    }
}

std::optional<NSDataFile::Data> NSDataFile::dataWithContentsOfFile(const std::string& path, NSErrorPtr* error) {
    return dataWithContentsOfFile(path, ReadOptions{}, error);
}

std::optional<NSDataFile::Data> NSDataFile::dataWithContentsOfFile(const std::string& path, const ReadOptions& options,
                                                                   NSErrorPtr* error) {
    if (file_errors::refuseNul(error, Op::Read, path)) return std::nullopt;
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer; a
    // regular file reads the same either way.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (options.noFollow ? O_NOFOLLOW : 0);
    int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        file_errors::report(error, Op::Read, errno, path);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        closeKeepingErrno(fd);
        file_errors::report(error, Op::Read, errno, path);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) file_errors::report(error, Op::Read, EISDIR, path);
        else file_errors::reportNotRegularFile(error, path);
        return std::nullopt;
    }
    const std::size_t limit = options.maximumBytes;
    if (static_cast<uint64_t>(st.st_size) > limit) {
        ::close(fd);
        file_errors::report(error, Op::Read, EFBIG, path);
        return std::nullopt;
    }
    Data data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t filled = 0;
    bool probed = false;
    // The size may change while the file is read: read until its end, never past the limit
    // (one byte beyond it tells a file that grew too large). Most files end where fstat said:
    // the first look past that size reads into a small stack buffer, so confirming the end
    // does not grow (and zero) the whole buffer.
    while (true) {
        char probe[kEndProbeBytes];
        char* into = reinterpret_cast<char*>(data.data()) + filled;
        std::size_t room = data.size() - filled;
        if (room == 0) {
            if (filled > limit) break;
            if (!probed) {
                into = probe;
                room = std::min(sizeof probe, limit + 1 - filled);
            } else {
                data.resize(std::min(limit + 1, std::max<std::size_t>(filled * 2, filled + 65536)));
                into = reinterpret_cast<char*>(data.data()) + filled;
                room = data.size() - filled;
            }
        }
        ssize_t n = ::read(fd, into, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            file_errors::report(error, Op::Read, err, path);
            return std::nullopt;
        }
        if (n == 0) break;
        if (into == probe) {
            probed = true;
            data.insert(data.end(), probe, probe + n);
        }
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (filled > limit) {
        file_errors::report(error, Op::Read, EFBIG, path);
        return std::nullopt;
    }
    data.resize(filled);
    return data;
}

std::optional<std::string> NSDataFile::stringWithContentsOfFile(const std::string& path, NSErrorPtr* error) {
    auto data = dataWithContentsOfFile(path, error);
    if (!data) return std::nullopt;
    std::string text(data->begin(), data->end());
    if (!isValidUtf8(text)) {
        file_errors::reportCode(error, NSFileReadInapplicableStringEncodingError, 0, path);
        return std::nullopt;
    }
    return text;
}

bool NSDataFile::writeToFile(const Data& data, const std::string& path, bool atomically) {
    return writeToFile(data.data(), data.size(), path, atomically ? uint64_t{NSDataWritingAtomic} : uint64_t{0}, nullptr);
}

bool NSDataFile::writeToFile(const Data& data, const std::string& path, uint64_t options, NSErrorPtr* error) {
    return writeToFile(data.data(), data.size(), path, options, error);
}

bool NSDataFile::writeToFile(const void* bytes, std::size_t length, const std::string& path, uint64_t options,
                             NSErrorPtr* error) {
    if (path.empty()) {
        file_errors::reportCode(error, NSFileWriteInvalidFileNameError, ENOENT, path);
        return false;
    }
    if (file_errors::refuseNul(error, Op::Write, path)) return false;
    const auto* p = static_cast<const uint8_t*>(bytes);
    const bool noOverwrite = options & NSDataWritingWithoutOverwriting;
    if (options & NSDataWritingAtomic)
        return writeAtomically(p, length, path, noOverwrite, !(options & NSDataWritingWithoutWaitingForDisk), error);
    return writeInPlace(p, length, path, noOverwrite, error);
}

bool NSDataFile::writeStringToFile(const std::string& text, const std::string& path, bool atomically,
                                   NSErrorPtr* error) {
    return writeToFile(text.data(), text.size(), path, atomically ? uint64_t{NSDataWritingAtomic} : uint64_t{0}, error);
}
