#include "ZVWaitingFiles.h"

#include <monitoring_services/ZUDKeptFiles.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDOwnFiles.h>
#include <platform_foundation/FolderStamp.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_runtime/NSDate.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace zv_waiting_files {
namespace fs = std::filesystem;

namespace {

// A directory a flush found without parked files, as it was then. The network flush runs for
// every batch written, and listing costs several system calls: a flush that finds the
// directory as it was (same inode, same modification time) has nothing to do. A park in this
// process forgets it; a file put there by anyone else changes the modification time, unless
// it came within the same clock tick as the change the stamp shows (the file system stamps
// times at a tick's granularity), so an emptiness seen within FolderStamp::kRacyWindow of the
// directory's last change is not kept.
std::mutex emptyLock;
std::map<std::string, FolderStamp, std::less<>>& emptySeen() {
    static auto* seen = new std::map<std::string, FolderStamp, std::less<>>();  // a few directories, for the process
    return *seen;
}

bool stillEmpty(const std::string& directory, const struct stat& info) {
    std::lock_guard lock(emptyLock);
    auto found = emptySeen().find(directory);
    return found != emptySeen().end() && found->second == FolderStamp::from(info);
}

void noteEmpty(const std::string& directory, const struct stat& info, const struct timespec& listed) {
    const FolderStamp stamp = FolderStamp::from(info);
    if (!stamp.isSettledAt(listed)) return;
    std::lock_guard lock(emptyLock);
    emptySeen().insert_or_assign(directory, stamp);
}

void forgetEmpty(const std::string& directory) {
    std::lock_guard lock(emptyLock);
    emptySeen().erase(directory);
}

// Writes the text as the new file `name` of the directory, whole or not at all and never over
// another file: the text goes to an unnamed file of the directory, which then gets the name
// (a link fails when the name is taken). Four system calls, against the temporary name,
// its lock and the look for stale temporaries of a general atomic write. Answers false, with
// errno, when the file system or the process cannot do it this way (no unnamed files, no
// /proc), and on any other failure; nothing is left behind either way.
bool linkNewFile(const std::string& directory, const std::string& name, const std::string& text) {
    // The folder itself, reached without a link.
    const int folder = SandboxFile::openFolder(directory.c_str());
    if (folder < 0) return false;
    const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, SandboxFile::kFileMode);
    bool ok = fd >= 0 && zud_files::writeAll(fd, text.data(), text.size());
    if (ok) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        ok = ::linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ::close(folder);
    errno = err;
    return ok;
}

bool isParkedName(const std::string& name) {
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

// Files parked by earlier launches that waited for a ZVID no collector gave go after a while:
// before a flush sends anything, and before a directory's first park of a process (parks
// come often while no ZVID is known; one sweep a process bounds what a launch finds).
void expire(const std::string& directory) {
    (void)zud_kept_files::expire(directory, isParkedName, zud_kept_files::kMaxWaitingFiles, "waiting record");
}

void expireOnce(const std::string& directory) {
    static std::mutex lock;
    static auto* swept = new std::set<std::string, std::less<>>();  // a few directories, for the process
    {
        std::lock_guard guard(lock);
        if (!swept->insert(directory).second) return;
    }
    expire(directory);
}

// The names of the parked files in the open folder, in name order; nothing when it cannot be
// listed.
std::optional<std::vector<std::string>> parkedNames(int folder) {
    const int listing = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!entries) {
        if (listing >= 0) ::close(listing);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        // Temporary files of an atomic write under way are not parked records.
        if (isParkedName(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(entries);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string toJSON(const Value& value) {
    NSErrorPtr error;
    std::string text = NSJSONSerialization::stringWithJSONObject(value, 0, &error);
    if (error) ZUDLog::log(">>>> ZUD LOG JSON ERROR %@", Value(error->localizedDescription()));
    return error ? std::string() : text;
}

std::string park(const std::string& directory, const std::string& json) {
    expireOnce(directory);
    forgetEmpty(directory);
    thread_local std::mt19937 random{std::random_device{}()};
    char name[64];
    std::snprintf(name, sizeof name, "%.0f_%d.json", std::round(NSDate::date().timeIntervalSince1970() * 100),
                  static_cast<int>(std::uniform_int_distribution<int>(0, 9999)(random)));
    const std::string path = (fs::path(directory) / name).string();
    // Two batches in one hundredth of a second may draw the same number: never overwrite. The
    // file appears whole or not at all; nothing waits for the disk, now or later (a sync of the
    // parked files a second on is a block the app's queues wait behind, and a record lost to a
    // power cut costs one sample; the log files the records go on to are not synced either).
    bool linked = linkNewFile(directory, name, json);
    if (!linked && errno == ENOENT) {
        (void)SandboxFile::makeFolders(directory.c_str());  // the folder went away: made again
        linked = linkNewFile(directory, name, json);
    }
    if (linked) return path;
    if (errno == EEXIST) return std::string();
    // No unnamed files here (or no /proc): the general atomic write, which needs the folder.
    (void)SandboxFile::makeFolders(directory.c_str());
    NSErrorPtr error;
    const uint64_t options = NSDataWritingAtomic | NSDataWritingWithoutOverwriting | NSDataWritingWithoutWaitingForDisk;
    if (!NSDataFile::writeToFile(json.data(), json.size(), path, options, &error))
        return std::string();
    return path;
}

void flush(const std::string& directory, const std::function<void(const std::string& path)>& logName,
           const std::function<void(const Value& parsed)>& deliver) {
    // The folder itself, reached without a link: what is listed and deleted is in it, also if
    // its name is given to something else meanwhile.
    const int folder = SandboxFile::openFolder(directory.c_str());
    if (folder < 0) return;
    struct stat info {};
    if (::fstat(folder, &info) != 0 || stillEmpty(directory, info)) {
        ::close(folder);
        return;
    }
    expire(directory);
    const struct timespec listed = FolderStamp::now();
    const std::optional<std::vector<std::string>> names = parkedNames(folder);
    if (!names || names->empty()) {
        if (names) noteEmpty(directory, info, listed);
        ::close(folder);
        return;
    }
    forgetEmpty(directory);
    for (const std::string& name : *names) {
        const std::string path = (fs::path(directory) / name).string();
        logName(path);
        auto bytes = zud_kept_files::readWaiting(path, kMaxWaitingFileBytes, "waiting record");
        // Unreadable (a link, not a regular file, a read error): it stays, and the files behind
        // it are still flushed. A file too large to be a record was set aside.
        if (!bytes) continue;
        // Killed before its text was written: nothing to send.
        if (bytes->empty()) {
            (void)::unlinkat(folder, name.c_str(), 0);
            continue;
        }
        NSErrorPtr error;
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        Value parsed = NSJSONSerialization::JSONObjectWithData(text, 0, &error);
        if (error) {
            ZUDLog::log(">>>> ZUD LOG JSON ERROR %@", Value(error->localizedDescription()));
            (void)zud_kept_files::setAside(path, "not JSON: " + error->localizedDescription(), "waiting record");
            continue;
        }
        deliver(parsed);
        (void)::unlinkat(folder, name.c_str(), 0);
    }
    ::close(folder);
}

}  // namespace zv_waiting_files
