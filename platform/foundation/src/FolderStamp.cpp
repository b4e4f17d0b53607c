/*
 * Records a folder's identity (device and inode) and modification time, and tells whether a
 * moment, such as when its listing was taken, came late enough after the last change to be relied
 * on.
 */
#include <platform_foundation/FolderStamp.h>

#include <fcntl.h>
#include <time.h>

namespace {

long long nanosecondsOf(const struct timespec& t) {
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

}  // namespace

std::optional<FolderStamp> FolderStamp::of(const std::string& path, bool followLinks) {
    struct stat info {};
    // Null for a missing item or a non-folder; without followLinks, a link to a folder also gives
    // null.
    if (::fstatat(AT_FDCWD, path.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    return from(info);
}

FolderStamp FolderStamp::from(const struct stat& info) { return FolderStamp{info.st_dev, info.st_ino, info.st_mtim}; }

struct timespec FolderStamp::now() {
    struct timespec t {};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

bool FolderStamp::isSettledAt(const struct timespec& listedAt) const {
    return nanosecondsOf(listedAt) - nanosecondsOf(modified) >
           std::chrono::duration_cast<std::chrono::nanoseconds>(kRacyWindow).count();
}
