#include "ZUDDirectorySize.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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

}  // namespace

namespace zud_disk {

uint64_t directorySize(const std::string& path, std::string_view nameFilter) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    return walkDirectory(fd, nameFilter, 0);
}

}  // namespace zud_disk
