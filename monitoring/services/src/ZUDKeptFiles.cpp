/*
 * Prunes a folder of kept files by age and by count, and moves damaged files into a sibling
 * folder. expire lists the regular files that a filter accepts, working through the folder's own
 * descriptor. It deletes those changed before now minus kMaxAgeSeconds, then deletes the oldest of
 * the rest beyond maxCount. setAside renames a file into the folder given by damagedFolderOf,
 * falls back to deleting it, and after a move prunes that folder with expire. readWaiting reads a
 * file through zud_files::readOwnFile and sets the file aside when the read fails and the file is
 * over the byte limit.
 */
#include <monitoring_services/ZUDKeptFiles.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDOwnFiles.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_runtime/NSDate.h>

namespace zud_kept_files {

namespace {

// A candidate for deletion: its name in the folder and its modification time from st_mtim.
struct Entry {
    std::string name;
    struct timespec changed;
};

// Oldest first by seconds, then nanoseconds, then name, so equal times still sort in a fixed
// order; two files both at 100.5 s sort "a.log" before "b.log".
bool olderThan(const Entry& a, const Entry& b) {
    if (a.changed.tv_sec != b.changed.tv_sec) return a.changed.tv_sec < b.changed.tv_sec;
    if (a.changed.tv_nsec != b.changed.tv_nsec) return a.changed.tv_nsec < b.changed.tv_nsec;
    return a.name < b.name;
}

// closedir also closes the descriptor that fdopendir took over, so the descriptor is not closed
// separately once the DIR exists.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Text before the last slash, or "." when there is none: "/a/b.log" gives "/a", "b.log" gives ".",
// "/x" gives an empty string.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Text after the last slash, or the whole path without one: "/a/b.log" gives "b.log".
std::string nameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Returns how many files were deleted, 0 when the folder cannot be opened or listed; the count cap
// applies only to files that survived the age pass.
std::size_t expire(const std::string& directory, const NameFilter& isKept, std::size_t maxCount,
                   std::string_view what) {
    const int fd = SandboxFile::openFolder(directory.c_str(), O_NOFOLLOW);
    if (fd < 0) return 0;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    // fdopendir failed, so the descriptor still belongs to this code and is closed by hand.
    if (!dir) {
        ::close(fd);
        return 0;
    }
    std::vector<Entry> entries;
    while (const struct dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !isKept(name)) continue;
        struct stat info {};
        // Checked relative to the folder descriptor without following links: only regular files
        // are counted or deleted, and a name gone since readdir is skipped.
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        entries.push_back({name, info.st_mtim});
    }
    const double oldest = NSDate::date().timeIntervalSince1970() - kMaxAgeSeconds;
    std::size_t expired = 0, overCap = 0;
    std::vector<Entry> young;
    for (Entry& entry : entries) {
        // Seconds as a double, so tv_sec 1000 and tv_nsec 500000000 give 1000.5.
        const double changed = double(entry.changed.tv_sec) + double(entry.changed.tv_nsec) / 1e9;
        // An old file whose unlink fails stays among the young ones and counts toward the cap.
        if (changed < oldest && ::unlinkat(fd, entry.name.c_str(), 0) == 0) {
            ++expired;
            continue;
        }
        young.push_back(std::move(entry));
    }
    // With 12 young files and maxCount 10, the two oldest are unlinked; a failed unlink is not
    // counted and no newer file is taken in its place.
    if (young.size() > maxCount) {
        std::sort(young.begin(), young.end(), olderThan);
        for (std::size_t i = 0; i < young.size() - maxCount; ++i)
            if (::unlinkat(fd, young[i].name.c_str(), 0) == 0) ++overCap;
    }
    if (expired + overCap > 0)
        ZUDLog::logToUser("%@: deleted %@ %@ files older than 30 days and %@ beyond the %@ kept", Value(directory),
                          Value(int64_t(expired)), Value(what), Value(int64_t(overCap)), Value(int64_t(maxCount)));
    return expired + overCap;
}

// The path's folder with kDamagedSuffix appended: "/a/b.log" gives "/a" followed by the suffix.
std::string damagedFolderOf(const std::string& path) { return folderOf(path) + std::string(kDamagedSuffix); }

// True when the file was moved or deleted, false when neither worked; each outcome is logged to
// the user.
bool setAside(const std::string& path, std::string_view why, std::string_view what) {
    const std::string folder = damagedFolderOf(path);
    // Both ends are named from their folders' own descriptors: no link on either way is followed.
    const SandboxFile::Parent from(path);
    if (from.fd() < 0) {
        ZUDLog::logToUser("%@ %@ is damaged (%@) and can be neither moved nor deleted: %@", Value(what), Value(path),
                          Value(why), Value(SandboxFile::describeError(errno)));
        return false;
    }
    int err = 0;
    // A damaged folder that cannot be made leaves err set, so the code falls through to deletion.
    if (!SandboxFile::makeFolders(folder.c_str())) {
        err = errno;
    } else {
        const SandboxFile::Parent to(folder + "/" + nameOf(path));
        // errno is kept from whichever of the two steps failed, so the later log names the move's
        // error.
        if (to.fd() < 0 || ::renameat(from.fd(), from.name(), to.fd(), to.name()) != 0) err = errno;
    }
    if (err == 0) {
        ZUDLog::logToUser("%@ %@ is damaged (%@): moved to %@, not sent", Value(what), Value(path), Value(why),
                          Value(folder));
        (void)expire(folder, [](const std::string&) { return true; }, kMaxDamagedFiles, "damaged");
        return true;
    }
    // Deletion goes through the same parent descriptor that the move used.
    if (::unlinkat(from.fd(), from.name(), 0) == 0) {
        ZUDLog::logToUser("%@ %@ is damaged (%@) and cannot be moved to %@ (%@): deleted, not sent", Value(what),
                          Value(path), Value(why), Value(folder), Value(SandboxFile::describeError(err)));
        return true;
    }
    ZUDLog::logToUser("%@ %@ is damaged (%@) and can be neither moved nor deleted: %@", Value(what), Value(path),
                      Value(why), Value(SandboxFile::describeError(errno)));
    return false;
}

// Bytes when readOwnFile returns them; otherwise nullopt. Only a regular file larger than maxBytes
// is set aside, with its size limit as the reason, and other failures leave the file where it is.
std::optional<std::vector<uint8_t>> readWaiting(const std::string& path, std::size_t maxBytes, std::string_view what) {
    std::optional<std::vector<uint8_t>> bytes = zud_files::readOwnFile(path, maxBytes);
    if (bytes) return bytes;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > maxBytes)
        (void)setAside(path, "larger than " + std::to_string(maxBytes) + " bytes", what);
    return std::nullopt;
}

}  // namespace zud_kept_files
