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

// 0 when this user (its effective ids) may list, enter and write into the folder open as `fd`,
// judged on what was opened; else why not.
int useOf(int fd) {
    if (::faccessat(fd, "", kUse, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A system whose access check takes no empty path: the folder through the process's own
    // link to what it opened.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    return ::faccessat(AT_FDCWD, opened.c_str(), kUse, AT_EACCESS) == 0 ? 0 : errno;
}

// Opens the folder `name` of the folder open as `at` (AT_FDCWD: a path), as a place only (which
// needs no permission of its own); a link in its place is not followed (ENOTDIR) unless
// `follow`. -1 with errno.
int openPlace(int at, const char* name, bool follow) {
    return ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
}

// Looks at the folder open as the place `place` (named `path`), then below it, `depth` levels
// deep; `budget` counts the folders still to be looked at. Closes `place`.
std::optional<std::string> judge(int place, const std::string& path, int depth, int& budget);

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
        const int place = openPlace(::dirfd(listing), name.c_str(), false);
        if (place < 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;  // gone or swapped meanwhile
            found = why(below, errno);
            break;
        }
        found = judge(place, below, depth - 1, budget);
        if (found) break;
    }
    ::closedir(listing);
    return found;
}

std::optional<std::string> judge(int place, const std::string& path, int depth, int& budget) {
    if (const int error = useOf(place)) {
        ::close(place);
        return why(path, error);
    }
    if (depth <= 0) {
        ::close(place);
        return std::nullopt;
    }
    const int fd = ::openat(place, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(place);
    if (fd < 0) return why(path, error);
    return findBelow(fd, path, depth, budget);
}

}  // namespace

std::optional<std::string> UnwritableFolder::find(const std::string& root) {
    // The root itself is taken as the path leads (the user's choice of it).
    const int place = openPlace(AT_FDCWD, root.c_str(), true);
    if (place < 0) return std::nullopt;
    int budget = kMostChecked;
    return judge(place, root, kDeepestChecked, budget);
}
