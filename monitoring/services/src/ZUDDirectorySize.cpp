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

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

uint64_t walkDirectory(int directoryFd, std::string_view filter, int depth) {
    // fdopendir owns the descriptor from here on.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(directoryFd));
    if (!dir) {
        ::close(directoryFd);
        return 0;
    }
    uint64_t total = 0;
    const int fd = ::dirfd(dir.get());
    while (const struct dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!filter.empty() && name.find(filter) == std::string_view::npos) continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
        if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
            total += static_cast<uint64_t>(info.st_size);
        } else if (S_ISDIR(info.st_mode) && depth + 1 < zud_disk::kMaxWalkDepth) {
            const int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) continue;
            total += walkDirectory(child, filter, depth + 1) + static_cast<uint64_t>(info.st_size);
        }
    }
    return total;
}

struct CachedSize {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    uint64_t size = 0;
    std::chrono::steady_clock::time_point validUntil;
};

struct SizeCache {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, CachedSize, std::less<>> sizes;
    uint64_t appends = 0;  // reports so far: a walk that overlapped one is not kept
};

SizeCache& sizeCache() {
    static SizeCache* cache = new SizeCache();
    return *cache;
}

double secondsOf(const struct timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

bool sameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

namespace zud_disk {

uint64_t cachedDirectorySize(const std::string& path, std::string_view nameFilter) {
    struct stat info {};
    if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) return 0;
    SizeCache& cache = sizeCache();
    const auto now = std::chrono::steady_clock::now();
    std::pair<std::string, std::string> key(path, std::string(nameFilter));
    uint64_t appendsBefore;
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.sizes.find(key); it != cache.sizes.end()) {
            const CachedSize& kept = it->second;
            if (kept.device == info.st_dev && kept.inode == info.st_ino && sameTime(kept.modified, info.st_mtim) &&
                now < kept.validUntil)
                return kept.size;
            cache.sizes.erase(it);
        }
        appendsBefore = cache.appends;
    }
    struct timespec walkStart {};
    ::clock_gettime(CLOCK_REALTIME, &walkStart);
    const uint64_t size = directorySize(path, nameFilter);
    std::lock_guard lock(cache.mutex);
    if (cache.appends == appendsBefore) {
        const bool racy = secondsOf(walkStart) - secondsOf(info.st_mtim) <= kRacyWindowSeconds;
        const auto age = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(racy ? kRacyCacheAgeSeconds : kMaxCacheAgeSeconds));
        if (cache.sizes.size() >= kMaxCachedSizes) cache.sizes.clear();
        cache.sizes[std::move(key)] = CachedSize{info.st_dev, info.st_ino, info.st_mtim, size, now + age};
    }
    return size;
}

void noteAppend(const std::string& directory, std::string_view name, uint64_t bytes) {
    SizeCache& cache = sizeCache();
    std::lock_guard lock(cache.mutex);
    ++cache.appends;
    for (auto& [key, kept] : cache.sizes)
        if (key.first == directory && (key.second.empty() || name.find(key.second) != std::string_view::npos))
            kept.size += bytes;
}

void forgetCachedSizes() {
    SizeCache& cache = sizeCache();
    std::lock_guard lock(cache.mutex);
    cache.sizes.clear();
}


uint64_t directorySize(const std::string& path, std::string_view nameFilter) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    return walkDirectory(fd, nameFilter, 0);
}

}  // namespace zud_disk
