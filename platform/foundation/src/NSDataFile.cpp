#include <platform_foundation/NSDataFile.h>

#include <platform_foundation/DeferredDiskSync.h>
#include <platform_foundation/DescriptorWrite.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_runtime/UTF16.h>

#include "FileErrors.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include <algorithm>
#include <cctype>
#include <climits>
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

// The name of a fresh temporary file beside the file `name`.
std::string temporarySibling(const std::string& name) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
    return "." + std::string(temporaryStem(name)) + suffix + ".tmp";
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

// Creates a fresh temporary sibling of `name` in the folder `dir`, locked (flock) for as long
// as the returned descriptor is open: a writer that is alive holds its lock, so only a dead
// writer's file can be locked by anyone else. -1 (errno set) on failure.
int createLockedTemporary(int dir, const std::string& name, std::string& tmp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = temporarySibling(name);
        int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, SandboxFile::kFileMode);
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

// Removes the temporary files of `name` in the folder `dir` that dead writers left.
void removeStaleTemporaries(int dir, const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) return;
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!folder) {
        if (listing >= 0) ::close(listing);
        return;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(folder))
        if (isTemporaryOf(entry->d_name, name)) candidates.push_back(entry->d_name);
    ::closedir(folder);
    for (const std::string& candidate : candidates) {
        int fd = ::openat(dir, candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // A live writer holds the lock; a writer that died released it with its descriptors.
        struct stat held {}, named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::fstatat(dir, candidate.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            ::unlinkat(dir, candidate.c_str(), 0);
        ::close(fd);
    }
}

bool writeAtomically(const uint8_t* bytes, std::size_t length, const std::string& path, bool noOverwrite,
                     bool waitForDisk, NSErrorPtr* error) {
    const SandboxFile::Parent parent(path);
    if (parent.fd() < 0) {
        file_errors::report(error, Op::Write, errno, path);
        return false;
    }
    const int dir = parent.fd();
    const char* name = parent.name();
    struct stat existing {};
    const bool exists = ::fstatat(dir, name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && noOverwrite) {
        file_errors::report(error, Op::Write, EEXIST, path);
        return false;
    }
    removeStaleTemporaries(dir, parent.nameText());
    std::string tmp;
    int fd = createLockedTemporary(dir, parent.nameText(), tmp);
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
            ok = ::linkat(dir, tmp.c_str(), dir, name, 0) == 0;
            if (ok) ::unlinkat(dir, tmp.c_str(), 0);
        } else {
            // A link in the file's place is replaced, never followed.
            ok = ::renameat(dir, tmp.c_str(), dir, name) == 0;
        }
    }
    if (!ok) {
        int err = errno;
        ::unlinkat(dir, tmp.c_str(), 0);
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
    else if (!exists) ::fsync(dir);
    return true;
}

bool writeInPlace(const uint8_t* bytes, std::size_t length, const std::string& path, bool noOverwrite,
                  NSErrorPtr* error) {
    int fd = SandboxFile::open(path.c_str(), O_WRONLY | O_CREAT | (noOverwrite ? O_EXCL : O_TRUNC));
    if (fd < 0) {
        if (errno == SandboxFile::kNotRegularFile) file_errors::reportNotRegularFile(error, path);
        else file_errors::report(error, Op::Write, errno, path);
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
    if (path.find('\0') != std::string::npos) return;
    const SandboxFile::Parent parent(path);
    if (parent.fd() >= 0) removeStaleTemporaries(parent.fd(), parent.nameText());
}

std::optional<NSDataFile::Data> NSDataFile::dataWithContentsOfFile(const std::string& path, NSErrorPtr* error) {
    return dataWithContentsOfFile(path, ReadOptions{}, error);
}

std::optional<NSDataFile::Data> NSDataFile::dataWithContentsOfFile(const std::string& path, const ReadOptions& options,
                                                                   NSErrorPtr* error) {
    if (file_errors::refuseNul(error, Op::Read, path)) return std::nullopt;
    // A FIFO, a device or a folder is refused at once, never waited on.
    int fd = SandboxFile::open(path.c_str(), O_RDONLY | (options.noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        if (errno == SandboxFile::kNotRegularFile) file_errors::reportNotRegularFile(error, path);
        else file_errors::report(error, Op::Read, errno, path);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        closeKeepingErrno(fd);
        file_errors::report(error, Op::Read, errno, path);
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
