#include <app_host/UnwritableFolder.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kUse = R_OK | W_OK | X_OK;

std::string why(const std::string& path, int error) { return path + ": " + std::strerror(error); }

// Looks below the folder open as `fd` (named `path`), `depth` levels deep; `budget` counts the
// folders still to be looked at.
std::optional<std::string> findBelow(int fd, const std::string& path, int depth, int& budget) {
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        const int error = errno;
        ::close(fd);
        return why(path, error);
    }
    std::vector<std::string> folders;
    while (const dirent* e = ::readdir(listing)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            folder = ::fstatat(::dirfd(listing), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (folder) folders.emplace_back(e->d_name);
    }
    std::optional<std::string> found;
    for (const std::string& name : folders) {
        if (budget-- <= 0) break;
        const std::string below = path + "/" + name;
        if (::faccessat(::dirfd(listing), name.c_str(), kUse, AT_EACCESS) != 0) {
            if (errno == ENOENT) continue;  // gone meanwhile
            found = why(below, errno);
            break;
        }
        if (depth <= 1) continue;
        const int sub = ::openat(::dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;  // swapped meanwhile
            found = why(below, errno);
            break;
        }
        found = findBelow(sub, below, depth - 1, budget);
        if (found) break;
    }
    ::closedir(listing);
    return found;
}

}  // namespace

std::optional<std::string> UnwritableFolder::find(const std::string& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (::faccessat(AT_FDCWD, root.c_str(), kUse, AT_EACCESS) != 0) return why(root, errno);
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return why(root, errno);
    int budget = kMostChecked;
    return findBelow(fd, root, kDeepestChecked, budget);
}
