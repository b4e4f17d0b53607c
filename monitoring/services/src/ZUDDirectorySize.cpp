/*
 * Measures directories for the log writer's disk limit and keeps the results in a process-wide
 * cache keyed by path. cachedDirectorySize re-stats a directory at most once every kRestatSeconds.
 * It drops the directory's kept sizes when its existence, device, inode or modification time
 * changed. A kept size is stored per name filter and reused until its deadline; otherwise
 * directorySize walks the tree by descriptors, without holding the cache mutex. noteAppend grows
 * the kept sizes that the writer's appends touch, and forgetCachedSizes empties the whole cache.
 */
#include "ZUDDirectorySize.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <platform_foundation/SandboxFile.h>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Takes ownership of directoryFd. The root is depth 0, and a subdirectory at depth d is entered
// only while d + 1 < kMaxWalkDepth. With 16, levels below depth 15 add nothing, not even their
// entry size.
uint64_t walkDirectory(int directoryFd, std::string_view filter, int depth) {
    // fdopendir owns the descriptor from here on.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(directoryFd));
    // When fdopendir fails, the descriptor is still open, so it is closed here.
    if (!dir) {
        ::close(directoryFd);
        return 0;
    }
    uint64_t total = 0;
    const int fd = ::dirfd(dir.get());
    while (const struct dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        // The filter applies to directory names too, so a subdirectory whose name lacks it is
        // skipped with everything inside.
        if (!filter.empty() && name.find(filter) == std::string_view::npos) continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
        if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
            // With AT_SYMLINK_NOFOLLOW, a link's st_size is the length of the link itself, not of
            // its target.
            total += static_cast<uint64_t>(info.st_size);
        } else if (S_ISDIR(info.st_mode) && depth + 1 < zud_disk::kMaxWalkDepth) {
            // O_NOFOLLOW refuses a directory that was replaced by a link between the stat and the
            // open.
            const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            // Adds the child's content plus the directory entry's own size.
            total += walkDirectory(child, filter, depth + 1) + static_cast<uint64_t>(info.st_size);
        }
    }
    return total;
}

using SteadyTime = std::chrono::steady_clock::time_point;

// Converts fractional seconds to the steady clock's unit; for example, 0.01 becomes 10 ms.
SteadyTime after(SteadyTime from, double seconds) {
    return from + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// The size of a directory's entries whose names contain the filter ("" for all).
struct FilteredSize {
    std::string filter;
    uint64_t size = 0;
    SteadyTime validUntil;
};

// What the cache knows of one directory: its identity and time stamp when last looked at,
// and the sizes walked since then.
struct DirectoryState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    // Until this time, the stored identity is trusted without a new fstatat.
    SteadyTime statUntil;
    std::vector<FilteredSize> sizes;
};

struct SizeCache {
    std::mutex mutex;
    std::map<std::string, DirectoryState, std::less<>> directories;
};

SizeCache& sizeCache() {
    // The cache is never destroyed, so calls made while the process exits still find it.
    static SizeCache* cache = new SizeCache();
    return *cache;
}

// For example, {10 s, 500,000,000 ns} gives 10.5.
double secondsOf(const struct timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

bool sameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

namespace zud_disk {

uint64_t cachedDirectorySize(const std::string& path, std::string_view nameFilter) {
    SizeCache& cache = sizeCache();
    const SteadyTime now = std::chrono::steady_clock::now();
    std::unique_lock lock(cache.mutex);
    auto it = cache.directories.find(path);
    if (it == cache.directories.end()) {
        // At kMaxCachedSizes directories, a new path clears the whole map rather than evicting one
        // entry.
        if (cache.directories.size() >= kMaxCachedSizes) cache.directories.clear();
        it = cache.directories.emplace(path, DirectoryState{}).first;
    }
    DirectoryState* state = &it->second;
    // The stat runs unlocked. Afterwards the entry is looked up again, because another thread may
    // have cleared the map and left it and state dangling.
    if (now >= state->statUntil) {
        lock.unlock();
        struct stat info {};
        const bool exists = ::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        lock.lock();
        it = cache.directories.find(path);
        if (it == cache.directories.end()) it = cache.directories.emplace(path, DirectoryState{}).first;
        state = &it->second;
        // Any change in existence or identity discards every kept size of this directory.
        if (exists != state->exists || (exists && (info.st_dev != state->device || info.st_ino != state->inode ||
                                                   !sameTime(info.st_mtim, state->modified))))
            state->sizes.clear();
        state->exists = exists;
        state->device = info.st_dev;
        state->inode = info.st_ino;
        state->modified = info.st_mtim;
        state->statUntil = after(now, kRestatSeconds);
    }
    // A missing path, or one that is not a directory, gives 0 without a walk.
    if (!state->exists) return 0;
    // Each filter has at most one entry. An expired one is erased, the loop stops there, and a
    // walk follows.
    for (auto size = state->sizes.begin(); size != state->sizes.end(); ++size) {
        if (size->filter != nameFilter) continue;
        if (now < size->validUntil) return size->size;
        state->sizes.erase(size);
        break;
    }
    // The stamp is copied so that, after the walk, a re-stat that saw the directory change can be
    // recognized.
    const struct timespec modified = state->modified;
    lock.unlock();

    struct timespec walkStart {};
    ::clock_gettime(CLOCK_REALTIME, &walkStart);
    // An append that runs during the walk may be missing from it, for one walk's lifetime.
    const uint64_t size = directorySize(path, nameFilter);
    // For example, a stamp of 100.00 and a walk started at 100.03 are 0.03 s apart, which is
    // within 0.05. That result is kept 0.1 s instead of 2 s.
    const bool racy = secondsOf(walkStart) - secondsOf(modified) <= kRacyWindowSeconds;
    lock.lock();
    it = cache.directories.find(path);
    // If the entry vanished, or its stamp changed during the walk, the size is returned but not
    // kept.
    if (it == cache.directories.end() || !sameTime(it->second.modified, modified)) return size;
    auto& sizes = it->second.sizes;
    // Removes any entry for this filter that another thread stored meanwhile, so each filter
    // appears once.
    std::erase_if(sizes, [&](const FilteredSize& kept) { return kept.filter == nameFilter; });
    // The deadline counts from `now`, taken before the walk, so a slow walk shortens the kept
    // result's life. Past kMaxCachedSizes filters, the result is not kept.
    if (sizes.size() < kMaxCachedSizes)
        sizes.push_back({std::string(nameFilter), size, after(now, racy ? kRacyCacheAgeSeconds : kMaxCacheAgeSeconds)});
    return size;
}

void noteAppend(const std::string& directory, std::string_view name, uint64_t bytes) {
    SizeCache& cache = sizeCache();
    std::lock_guard lock(cache.mutex);
    auto it = cache.directories.find(directory);
    // With no cache entry there is nothing to grow; the next cachedDirectorySize walks.
    if (it == cache.directories.end()) return;
    // Every kept size whose filter the name contains grows, and so does the unfiltered one. For
    // example, filter "perf" and name "perf_1.log" grow by `bytes`.
    for (FilteredSize& kept : it->second.sizes)
        if (kept.filter.empty() || name.find(kept.filter) != std::string_view::npos) kept.size += bytes;
}

void forgetCachedSizes() {
    SizeCache& cache = sizeCache();
    std::lock_guard lock(cache.mutex);
    cache.directories.clear();
}

uint64_t directorySize(const std::string& path, std::string_view nameFilter) {
    // The folder itself, reached without a link.
    const int fd = SandboxFile::openFolder(path.c_str(), O_NOFOLLOW);
    // A folder that cannot be opened counts as 0.
    if (fd < 0) return 0;
    return walkDirectory(fd, nameFilter, 0);
}

}  // namespace zud_disk
