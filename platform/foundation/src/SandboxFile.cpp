#include <platform_foundation/SandboxFile.h>

#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSLog.h>

#include "FolderTrees.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The root in force. A published text is never freed: a crashing thread may be reading it.
std::atomic<const char*> gRoot{nullptr};
std::mutex gRootMutex;

void closeKeepingError(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// The part of `path` below the root (its leading slashes skipped; "" for the root itself
// named with a trailing slash), or null when the path is not below the root.
const char* belowRoot(const char* path, const char*& root) {
    root = gRoot.load(std::memory_order_acquire);
    if (!root || !path) return nullptr;
    const std::size_t n = std::strlen(root);
    if (std::strncmp(path, root, n) != 0 || path[n] != '/') return nullptr;
    const char* rest = path + n;
    while (*rest == '/') ++rest;
    return rest;
}

bool isDotOrDotDot(const char* name, std::size_t length) {
    return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// Copies [begin, begin + length) into `name` (NAME_MAX + 1 bytes); false (ENAMETOOLONG) when
// it does not fit.
bool copyName(const char* begin, std::size_t length, char* name) {
    if (length > NAME_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(name, begin, length);
    name[length] = '\0';
    return true;
}

// A link met where a folder was looked for answers ENOTDIR; it is told apart as a link.
void nameLinkError(int dir, const char* name) {
    if (errno != ENOTDIR) return;
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = SandboxFile::kLinkInPath;
    else errno = ENOTDIR;
}

// mkdir -p of a path outside the root (the root itself, its parents), kFolderMode.
bool makeFoldersByPath(const char* path) {
    char partial[PATH_MAX];
    const std::size_t n = std::strlen(path);
    if (n == 0 || n >= sizeof partial) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    std::memcpy(partial, path, n + 1);
    for (std::size_t i = 1; i <= n; ++i) {
        if (partial[i] != '/' && partial[i] != '\0') continue;
        const char saved = partial[i];
        partial[i] = '\0';
        if (::mkdir(partial, SandboxFile::kFolderMode) != 0 && errno != EEXIST) return false;
        partial[i] = saved;
    }
    struct stat st {};
    if (::stat(path, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

// Below the root: opens the folder holding the last component of `rest` (a path relative to
// `root`), each folder from its parent's descriptor without following a link, made when
// missing if `make`. The last component goes to `leaf`. The folder is opened for reading when
// `readable` (else only as a place to open from). -1 with errno.
int walkToParent(const char* root, const char* rest, char* leaf, bool make, bool readable) {
    // The last component: what follows the last slash, trailing slashes aside.
    std::size_t end = std::strlen(rest);
    while (end > 0 && rest[end - 1] == '/') --end;
    std::size_t leafStart = end;
    while (leafStart > 0 && rest[leafStart - 1] != '/') --leafStart;
    if (end == leafStart || isDotOrDotDot(rest + leafStart, end - leafStart)) {
        errno = EINVAL;  // the root itself, or a name that is no item of its own
        return -1;
    }
    if (!copyName(rest + leafStart, end - leafStart, leaf)) return -1;

    const int pathOnly = O_PATH | O_DIRECTORY | O_CLOEXEC;
    const int reading = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // The folders between: components of [0, leafStart).
    std::size_t pos = 0;
    auto nextFolder = [&](const char*& name, std::size_t& length) {
        while (pos < leafStart && rest[pos] == '/') ++pos;
        if (pos >= leafStart) return false;
        name = rest + pos;
        while (pos < leafStart && rest[pos] != '/') ++pos;
        length = static_cast<std::size_t>(rest + pos - name);
        return true;
    };
    // Whether another folder follows the one at `pos`.
    auto moreFolders = [&] {
        std::size_t p = pos;
        while (p < leafStart && rest[p] == '/') ++p;
        return p < leafStart;
    };

    int dir = ::open(root, (readable && !moreFolders() ? reading : pathOnly));
    if (dir < 0 && make && errno == ENOENT && makeFoldersByPath(root))
        dir = ::open(root, (readable && !moreFolders() ? reading : pathOnly));
    if (dir < 0) return -1;
    const char* name = nullptr;
    std::size_t length = 0;
    char component[NAME_MAX + 1];
    while (nextFolder(name, length)) {
        if (length == 2 && name[0] == '.' && name[1] == '.') {
            ::close(dir);
            errno = EINVAL;  // no way up and out of the sandbox
            return -1;
        }
        if (!copyName(name, length, component)) {
            closeKeepingError(dir);
            return -1;
        }
        const int flags = (readable && !moreFolders() ? reading : pathOnly) | O_NOFOLLOW;
        int next = ::openat(dir, component, flags);
        if (next < 0 && errno == ENOENT && make) {
            if (::mkdirat(dir, component, SandboxFile::kFolderMode) == 0 || errno == EEXIST)
                next = ::openat(dir, component, flags);
        }
        if (next < 0) nameLinkError(dir, component);
        closeKeepingError(dir);
        if (next < 0) return -1;
        dir = next;
    }
    return dir;
}

// The descriptor when it is a regular file; else it is closed and -1 answered (EISDIR for a
// folder, kNotRegularFile for anything else).
int regularOnly(int fd) {
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        closeKeepingError(fd);
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        // Opened non-blocking only to refuse a FIFO at once: the file is answered blocking.
        const int status = ::fcntl(fd, F_GETFL);
        if (status >= 0 && (status & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : SandboxFile::kNotRegularFile;
    return -1;
}

// One line on standard error (the console) for a file that is not the app's own and gives way
// to a fresh one: "PATH <what>, so it is not the app's own: ...". From stack buffers: the crash
// path opens its files too.
void sayNotTheAppsOwn(const char* path, const char* what) {
    char line[PATH_MAX + 160];
    std::size_t n = 0;
    auto put = [&](const char* text) {
        while (*text && n < sizeof line - 1) line[n++] = *text++;
    };
    put(path);
    put(" ");
    put(what);
    put(", so it is not the app's own: it is removed and a fresh one made");
    if (n == sizeof line - 1) line[n - 1] = '\n';
    else line[n++] = '\n';
    (void)!::write(STDERR_FILENO, line, n);
}

void sayReplacedSharedFile(const char* path, nlink_t links) {
    char what[48] = "has ";
    char digits[24];
    std::size_t d = sizeof digits;
    digits[--d] = '\0';
    do digits[--d] = static_cast<char>('0' + links % 10);
    while ((links /= 10) != 0 && d > 0);
    std::size_t n = std::strlen(what);
    for (const char* p = digits + d; *p; ++p) what[n++] = *p;
    const char tail[] = " names (hard links)";
    std::memcpy(what + n, tail, sizeof tail);
    sayNotTheAppsOwn(path, what);
}

// Said of a file this user may not write (another user's, left by a run under that user).
constexpr const char* kNotWritable = "cannot be written by this user";

// Below the root: removes `leaf` of `dir` and makes a fresh file in its name (O_EXCL), opened
// with `flags`. -1 with errno when the name cannot be removed (the folder is not the user's).
int freshFileInPlace(int dir, const char* leaf, int flags) {
    if (::unlinkat(dir, leaf, 0) != 0 && errno != ENOENT) return -1;
    int fd;
    do fd = ::openat(dir, leaf, flags | O_CREAT | O_EXCL, SandboxFile::kFileMode);
    while (fd < 0 && errno == EINTR);
    return regularOnly(fd);
}

// Below the root: opens `leaf` of `dir` for writing (in place, truncating or appending). A file
// that is not the app's own is never written: one that has other names, or one this user may
// not write in a folder that is the user's; its name is given a fresh file instead (told on
// standard error). O_TRUNC is applied only once the file is known to be the app's alone.
int openOwnForWriting(int dir, const char* leaf, const char* path, int flags) {
    const int withoutTruncation = (flags & ~O_TRUNC) | O_NOFOLLOW;
    int fd;
    do fd = ::openat(dir, leaf, withoutTruncation, SandboxFile::kFileMode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EACCES) {
        struct stat there {};
        if (::fstatat(dir, leaf, &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(there.st_mode)) {
            errno = EACCES;
            return -1;
        }
        // Said once it gave way: in a folder that is not the user's either, nothing changes.
        fd = freshFileInPlace(dir, leaf, withoutTruncation);
        if (fd >= 0) sayNotTheAppsOwn(path, kNotWritable);
        return fd;
    }
    fd = regularOnly(fd);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        closeKeepingError(fd);
        return -1;
    }
    if (st.st_nlink > 1) {
        ::close(fd);
        sayReplacedSharedFile(path, st.st_nlink);
        return freshFileInPlace(dir, leaf, withoutTruncation);
    }
    if ((flags & O_TRUNC) && st.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        closeKeepingError(fd);
        return -1;
    }
    return fd;
}

// What stands in a place where the app keeps its own file or folder that cannot serve as one
// (see strayItemKind), or null.
const char* strayKindOf(const struct stat& st, bool folderToo) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (folderToo && S_ISDIR(st.st_mode)) return "a folder";
    return nullptr;
}

}  // namespace

int SandboxFile::open(const char* path, int flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // Non-blocking, so that a FIFO answers at once instead of waiting for its other end; on a
    // regular file the flag has no effect.
    flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;  // a planted terminal never becomes ours
    const char* root = nullptr;
    const char* rest = belowRoot(path, root);
    if (!rest) {
        int fd;
        do fd = ::open(path, flags, kFileMode);
        while (fd < 0 && errno == EINTR);
        return regularOnly(fd);
    }
    char leaf[NAME_MAX + 1];
    const int dir = walkToParent(root, rest, leaf, false, false);
    if (dir < 0) return -1;
    int fd;
    // Every open for writing, but one that makes a new file (O_CREAT | O_EXCL): that file has
    // no other name.
    const bool makesNew = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    if ((flags & O_ACCMODE) != O_RDONLY && !makesNew) {
        fd = openOwnForWriting(dir, leaf, path, flags);
    } else {
        do fd = ::openat(dir, leaf, flags | O_NOFOLLOW, kFileMode);
        while (fd < 0 && errno == EINTR);
        fd = regularOnly(fd);
    }
    closeKeepingError(dir);
    return fd;
}

int SandboxFile::openFolder(const char* path, int flags) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    const char* root = nullptr;
    const char* rest = belowRoot(path, root);
    if (!rest) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (flags & O_NOFOLLOW));
        if (fd < 0 && errno == ENOTDIR && (flags & O_NOFOLLOW)) {
            struct stat st {};
            if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) errno = kLinkInPath;
        }
        return fd;
    }
    char leaf[NAME_MAX + 1];
    const int dir = walkToParent(root, rest, leaf, false, false);
    if (dir < 0) {
        // The root itself, named with a trailing slash.
        if (errno == EINVAL && *rest == '\0') return ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return -1;
    }
    const int fd = ::openat(dir, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) nameLinkError(dir, leaf);
    closeKeepingError(dir);
    return fd;
}

int SandboxFile::openParent(const char* path, char* leaf) {
    if (!path || !leaf) {
        errno = EINVAL;
        return -1;
    }
    const char* root = nullptr;
    const char* rest = belowRoot(path, root);
    if (rest) return walkToParent(root, rest, leaf, false, true);
    std::size_t end = std::strlen(path);
    while (end > 1 && path[end - 1] == '/') --end;
    std::size_t leafStart = end;
    while (leafStart > 0 && path[leafStart - 1] != '/') --leafStart;
    if (end == leafStart || !copyName(path + leafStart, end - leafStart, leaf)) {
        if (end == leafStart) errno = EINVAL;
        return -1;
    }
    char folder[PATH_MAX];
    std::size_t folderEnd = leafStart;
    while (folderEnd > 1 && path[folderEnd - 1] == '/') --folderEnd;
    if (folderEnd == 0) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        if (folderEnd >= sizeof folder) {
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(folder, path, folderEnd);
        folder[folderEnd] = '\0';
    }
    return ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool SandboxFile::makeFolders(const char* path) {
    if (!path) {
        errno = EINVAL;
        return false;
    }
    const char* root = nullptr;
    const char* rest = belowRoot(path, root);
    if (!rest) return makeFoldersByPath(path);
    char leaf[NAME_MAX + 1];
    const int dir = walkToParent(root, rest, leaf, true, false);
    if (dir < 0) return errno == EINVAL && *rest == '\0' && makeFoldersByPath(root);
    if (::mkdirat(dir, leaf, kFolderMode) != 0 && errno != EEXIST) {
        closeKeepingError(dir);
        return false;
    }
    struct stat st {};
    const bool ok = ::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    closeKeepingError(dir);
    if (!ok) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = S_ISLNK(st.st_mode) ? kLinkInPath : ENOTDIR;
    return false;
}

bool SandboxFile::isBelowRoot(const char* path) {
    const char* root = nullptr;
    return belowRoot(path, root) != nullptr;
}

bool SandboxFile::remove(const char* path) {
    char leaf[NAME_MAX + 1];
    const int dir = openParent(path, leaf);
    if (dir < 0) return false;
    int rc = ::unlinkat(dir, leaf, 0);
    if (rc != 0 && errno == EISDIR) rc = ::unlinkat(dir, leaf, AT_REMOVEDIR);
    closeKeepingError(dir);
    return rc == 0;
}

bool SandboxFile::rename(const char* from, const char* to, unsigned flags) {
    char fromLeaf[NAME_MAX + 1], toLeaf[NAME_MAX + 1];
    const int fromDir = openParent(from, fromLeaf);
    if (fromDir < 0) return false;
    const int toDir = openParent(to, toLeaf);
    if (toDir < 0) {
        closeKeepingError(fromDir);
        return false;
    }
    int rc = ::renameat2(fromDir, fromLeaf, toDir, toLeaf, flags);
    if (rc != 0 && (flags & RENAME_NOREPLACE) && (errno == EINVAL || errno == ENOSYS)) {
        // A file system that cannot refuse: a new link never replaces either.
        rc = ::linkat(fromDir, fromLeaf, toDir, toLeaf, 0);
        if (rc == 0) (void)::unlinkat(fromDir, fromLeaf, 0);
    }
    closeKeepingError(toDir);
    closeKeepingError(fromDir);
    return rc == 0;
}

bool SandboxFile::changeMode(const char* path, mode_t mode) {
    char leaf[NAME_MAX + 1];
    const int dir = openParent(path, leaf);
    if (dir < 0) return false;
    // The item as it is found, through a descriptor of its own: never what a link leads to.
    int rc = ::fchmodat(dir, leaf, mode, AT_SYMLINK_NOFOLLOW);
    if (rc != 0 && errno == EOPNOTSUPP) errno = kLinkInPath;
    closeKeepingError(dir);
    return rc == 0;
}

SandboxFile::Parent::Parent(const std::string& path) {
    char leaf[NAME_MAX + 1];
    if (path.find('\0') != std::string::npos) {
        errno = EINVAL;
        return;
    }
    fd_ = openParent(path.c_str(), leaf);
    if (fd_ >= 0) name_ = leaf;
}

SandboxFile::Parent::~Parent() {
    if (fd_ >= 0) ::close(fd_);
}

const char* SandboxFile::strayItemKind(const char* path, bool folderToo) {
    char leaf[NAME_MAX + 1];
    const int dir = path ? openParent(path, leaf) : -1;
    if (dir < 0) return nullptr;
    struct stat st {};
    const bool there = ::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(dir);
    return there ? strayKindOf(st, folderToo) : nullptr;
}

bool SandboxFile::removeStrayItem(const std::string& path, bool folderToo, std::string* failure) {
    const Parent parent(path);
    struct stat st {};
    if (parent.fd() < 0 || ::fstatat(parent.fd(), parent.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    const char* kind = strayKindOf(st, folderToo);
    if (!kind) return false;
    auto sayFailure = [&](const std::string& line, int why) {
        if (failure) *failure = line;
        else NSLog("%s", line.c_str());
        errno = why;
        return false;
    };
    // A folder holding another file system is left whole: what is mounted there is not the
    // app's, and its mount point would stop the removal half way.
    if (S_ISDIR(st.st_mode)) {
        if (const std::string mounted = folder_trees::otherFileSystemIn(path); !mounted.empty())
            return sayFailure(path + " is " + kind + ", not the app's own file, and is not removed: " +
                                  describeError(kOtherFileSystem) + " at " + mounted,
                              kOtherFileSystem);
    }
    if (folderToo)
        NSLog("%s is %s, not the app's own file: it is removed and a fresh one made", path.c_str(), kind);
    else
        NSLog("%s is %s, not a file or folder of the app's own: it is removed and a fresh one made", path.c_str(), kind);
    // A folder goes with all it holds, however deep (NSFileManager's removal keeps no
    // descriptor per level).
    const bool removed = S_ISDIR(st.st_mode) ? NSFileManager::defaultManager()->removeItemAtPath(path)
                                             : ::unlinkat(parent.fd(), parent.name(), 0) == 0;
    if (!removed) {
        const int why = errno;
        return sayFailure(path + " could not be removed: " + describeError(why), why);
    }
    return removed;
}

bool SandboxFile::removeSharedFile(const std::string& path) {
    if (!isBelowRoot(path.c_str())) return false;
    const Parent parent(path);
    struct stat st {};
    if (parent.fd() < 0 || ::fstatat(parent.fd(), parent.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_nlink > 1) {
        NSLog("%s has %ju names (hard links), so it is not the app's own: it is removed and a fresh one made",
              path.c_str(), static_cast<uintmax_t>(st.st_nlink));
    } else if (::faccessat(parent.fd(), parent.name(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        NSLog("%s %s, so it is not the app's own: it is removed and a fresh one made", path.c_str(), kNotWritable);
    } else {
        return false;
    }
    if (::unlinkat(parent.fd(), parent.name(), 0) == 0) return true;
    const int why = errno;
    NSLog("%s could not be removed: %s", path.c_str(), std::strerror(why));
    errno = why;
    return false;
}

const char* SandboxFile::describeError(int error) {
    switch (error) {
        case kLinkInPath: return "a symbolic link is in its path";
        case kNotRegularFile: return "not a regular file";
        case EISDIR: return "a folder";
        case kOtherFileSystem: return "another file system is mounted";
        default: return std::strerror(error);
    }
}

void SandboxFile::setRoot(const std::string& root) {
    std::string trimmed = root;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::lock_guard lock(gRootMutex);
    const char* current = gRoot.load(std::memory_order_relaxed);
    if (trimmed.empty() || trimmed == "/") {
        gRoot.store(nullptr, std::memory_order_release);
        return;
    }
    if (current && trimmed == current) return;
    // Every text published is kept for good (see gRoot), in a list that stays reachable, and a
    // root set again takes its earlier text.
    static auto* published = new std::vector<std::unique_ptr<char[]>>;
    for (const auto& text : *published) {
        if (trimmed == text.get()) {
            gRoot.store(text.get(), std::memory_order_release);
            return;
        }
    }
    auto text = std::make_unique<char[]>(trimmed.size() + 1);
    std::memcpy(text.get(), trimmed.c_str(), trimmed.size() + 1);
    published->push_back(std::move(text));
    gRoot.store(published->back().get(), std::memory_order_release);
}

std::string SandboxFile::root() {
    const char* current = gRoot.load(std::memory_order_acquire);
    return current ? current : "";
}
