#pragma once
// A folder's identity and last change, for caches of what a listing of it found: while the
// stamp is unchanged the listing still holds. The file system stamps a change at the
// granularity of its clock tick, so a change within the same tick as the one the stamp shows
// leaves the stamp as it was: a listing taken within kRacyWindow of the folder's last change
// is not to be kept (isSettledAt).
//
// A value type; any thread.

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>

struct FolderStamp {
    static constexpr std::chrono::milliseconds kRacyWindow{50};

    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};

    // The stamp of the folder at `path` (a link to a folder is followed when followLinks),
    // nothing when it is not a folder or cannot be looked at.
    static std::optional<FolderStamp> of(const std::string& path, bool followLinks);
    // The stamp of an already looked-at entry.
    static FolderStamp from(const struct stat& info);
    // The wall clock now, to note just before a listing begins.
    static struct timespec now();

    // Whether a listing begun at `listedAt` is older than the change this stamp shows by more
    // than kRacyWindow (a clock set back makes it not settled).
    bool isSettledAt(const struct timespec& listedAt) const;

    friend bool operator==(const FolderStamp& a, const FolderStamp& b) {
        return a.device == b.device && a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
               a.modified.tv_nsec == b.modified.tv_nsec;
    }
    friend bool operator!=(const FolderStamp& a, const FolderStamp& b) { return !(a == b); }
};
