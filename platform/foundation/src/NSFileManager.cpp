#include <platform_foundation/NSFileManager.h>

#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_foundation/Sandbox.h>

#include "FileErrors.h"
#include "FolderTrees.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using file_errors::Op;

namespace {

// Entry names of the open folder `fd` (left open), without "." and "..", sorted; errno set on
// failure.
bool listFolder(int fd, std::vector<std::string>& names) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
    if (!dir) {
        if (own >= 0) {
            const int err = errno;
            ::close(own);
            errno = err;
        }
        return false;
    }
    names.clear();
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    int err = errno;
    ::closedir(dir);
    if (err != 0) {
        errno = err;
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

// The same for a folder named by its path: below the sandbox root never through a link.
bool listDirectory(const std::string& path, std::vector<std::string>& names) {
    const int fd = SandboxFile::openFolder(path.c_str());
    if (fd < 0) return false;
    const bool ok = listFolder(fd, names);
    const int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

bool isHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::optional<mode_t> permissionsIn(const Value::Dictionary& attributes) {
    auto it = attributes.find(Value(NSFilePosixPermissions));
    if (it == attributes.end() || !it->second.isNumber()) return std::nullopt;
    return static_cast<mode_t>(it->second.unsignedLongLongValue() & 07777);
}

NSDate dateOf(const statx_timestamp& t) {
    return NSDate::dateWithTimeIntervalSince1970(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9);
}

const char* typeName(mode_t mode) {
    if (S_ISDIR(mode)) return NSFileTypeDirectory;
    if (S_ISREG(mode)) return NSFileTypeRegular;
    if (S_ISLNK(mode)) return NSFileTypeSymbolicLink;
    if (S_ISSOCK(mode)) return NSFileTypeSocket;
    if (S_ISCHR(mode)) return NSFileTypeCharacterSpecial;
    if (S_ISBLK(mode)) return NSFileTypeBlockSpecial;
    return NSFileTypeUnknown;
}

// Copies one item (recursively); errno and the failing path on failure. `created` (when given)
// tells whether `dst` itself was made, even when something below it then failed.
bool copyTree(const std::string& src, const std::string& dst, std::string& failedPath, bool* created = nullptr) {
    struct stat st {};
    if (::lstat(src.c_str(), &st) != 0) {
        failedPath = src;
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // The link's size is only a hint (0 on some file systems): read until the target fits.
        std::string target(std::max<std::size_t>(static_cast<std::size_t>(st.st_size), 255) + 1, '\0');
        ssize_t n;
        while ((n = ::readlink(src.c_str(), target.data(), target.size())) >= 0 &&
               static_cast<std::size_t>(n) == target.size())
            target.resize(target.size() * 2);
        if (n < 0) {
            failedPath = src;
            return false;
        }
        target.resize(static_cast<std::size_t>(n));
        if (::symlink(target.c_str(), dst.c_str()) != 0) {
            failedPath = dst;
            return false;
        }
        if (created) *created = true;
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        std::vector<std::string> names;
        if (!listDirectory(src, names)) {
            failedPath = src;
            return false;
        }
        if (::mkdir(dst.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) {
            failedPath = dst;
            return false;
        }
        if (created) *created = true;
        for (const auto& name : names)
            if (!copyTree(stringByAppendingPathComponent(src, name), stringByAppendingPathComponent(dst, name),
                          failedPath))
                return false;
        (void)SandboxFile::changeMode(dst.c_str(), st.st_mode & 07777);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = ENOTSUP;
        failedPath = src;
        return false;
    }
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        failedPath = src;
        return false;
    }
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        errno = err;
        failedPath = dst;
        return false;
    }
    if (created) *created = true;
    char buf[65536];
    bool ok = true;
    while (ok) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            if (!ok) failedPath = src;
            break;
        }
        for (ssize_t done = 0; done < n && ok;) {
            ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ok = false;
                failedPath = dst;
            } else {
                done += w;
            }
        }
    }
    int err = errno;
    ::close(in);
    if (::close(out) != 0 && ok) {
        err = errno;
        ok = false;
        failedPath = dst;
    }
    errno = err;
    return ok;
}

// One folder on the way down a removal: its name in the folder above, its identity (to know
// that ".." of the folder below leads back to it), and its entries still to go.
struct RemovalLevel {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> entries;
    std::size_t next = 0;
    std::size_t pathLength = 0;  // of the path naming this folder
};

// Whether the folder open as `folder` (`opened` its status) lies on another file system than
// the folder holding it, of device `aboveDevice`: a mount point. Another device tells it; a
// folder of the same device bound there shows only as the root of a mount.
bool onAnotherFileSystem(int folder, const struct stat& opened, dev_t aboveDevice) {
    if (opened.st_dev != aboveDevice) return true;
    struct statx status {};
    return ::statx(folder, "", AT_EMPTY_PATH, 0, &status) == 0 &&
           (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// What a walk of a tree does with the items it meets.
enum class TreeWalk {
    Remove,         // removes them, each folder once emptied
    RemoveOwnCopy,  // the same in what a failed copy made (see removeTreeAt)
    LookOver,       // removes nothing: it only meets every folder, as a removal would
};

// Opens the folder `name` of `dir` (of device `aboveDevice`) for a walk (never through a link)
// and lists it into a new level; -1 with errno. A folder on another file system is not
// entered (SandboxFile::kOtherFileSystem): what is mounted there is not the tree's, and its mount point never goes.
int enterFolder(int dir, const std::string& name, const struct stat& st, dev_t aboveDevice, TreeWalk walk,
                RemovalLevel& level) {
    if (walk == TreeWalk::RemoveOwnCopy && (st.st_mode & S_IRWXU) != S_IRWXU)
        (void)::fchmodat(dir, name.c_str(), (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    const int folder = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    bool ok = folder >= 0 && ::fstat(folder, &opened) == 0;
    if (ok && onAnotherFileSystem(folder, opened, aboveDevice)) {
        ok = false;
        errno = SandboxFile::kOtherFileSystem;
    }
    if (!ok || !listFolder(folder, level.entries)) {
        const int err = errno;
        if (folder >= 0) ::close(folder);
        errno = err;
        return -1;
    }
    level.name = name;
    level.device = opened.st_dev;
    level.inode = opened.st_ino;
    return folder;
}

// Removes the item `name` of the open folder `dir` (recursively, never through a link); errno
// and the failing path (`path` names the item) on failure. RemoveOwnCopy: the tree is what a
// failed copy made, whose folders may carry a source folder's read-only permissions; they are
// opened up first so that their entries can go. LookOver: nothing is removed, and the walk
// fails where a removal would first fail to enter a folder.
//
// A tree of any depth: the walk holds a descriptor of the folder it is in and nothing for the
// folders above (a tree thousands deep would take more descriptors than a process has). It
// goes back up through "..", and only to the folder it came from (same device and inode):
// a folder moved meanwhile stops the removal (ESTALE) instead of leading it elsewhere. It
// never goes below a folder on another file system (kOtherFileSystem, that folder the
// failing path): nothing mounted in the tree is emptied.
bool removeTreeAt(int dir, const std::string& name, const std::string& path, std::string& failedPath,
                  TreeWalk walk) {
    const bool removing = walk != TreeWalk::LookOver;
    struct stat st {}, holder {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failedPath = path;
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (!removing || ::unlinkat(dir, name.c_str(), 0) == 0) return true;
        failedPath = path;
        return false;
    }
    if (::fstat(dir, &holder) != 0) {
        failedPath = path;
        return false;
    }
    std::string where = path;  // the item being worked on
    std::vector<RemovalLevel> levels(1);
    levels.back().pathLength = where.size();
    int current = enterFolder(dir, name, st, holder.st_dev, walk, levels.back());
    if (current < 0) {
        failedPath = where;
        return false;
    }
    auto fail = [&](int err) {
        if (current >= 0) ::close(current);
        errno = err;
        failedPath = where;
        return false;
    };
    while (!levels.empty()) {
        RemovalLevel& level = levels.back();
        if (level.next < level.entries.size()) {
            const std::string& entry = level.entries[level.next++];
            where.resize(level.pathLength);
            where = stringByAppendingPathComponent(where, entry);
            if (::fstatat(current, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
            if (!S_ISDIR(st.st_mode)) {
                if (removing && ::unlinkat(current, entry.c_str(), 0) != 0) return fail(errno);
                continue;
            }
            RemovalLevel below;
            below.pathLength = where.size();
            const int folder = enterFolder(current, entry, st, level.device, walk, below);
            if (folder < 0) return fail(errno);
            ::close(current);
            current = folder;
            levels.push_back(std::move(below));
            continue;
        }
        // Emptied: back to the folder above, then this one goes.
        where.resize(level.pathLength);
        const std::string emptied = std::move(level.name);
        levels.pop_back();
        int above = dir;
        if (!levels.empty()) {
            above = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat there {};
            const bool known = above >= 0 && ::fstat(above, &there) == 0;
            const int err = !known ? errno
                            : there.st_dev != levels.back().device || there.st_ino != levels.back().inode ? ESTALE
                                                                                                          : 0;
            if (err != 0) {
                if (above >= 0) ::close(above);
                return fail(err);
            }
        }
        ::close(current);
        current = levels.empty() ? -1 : above;
        if (removing && ::unlinkat(above, emptied.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
    }
    return true;
}

// Walks one item (recursively) named by its path; the same contract.
bool removeTree(const std::string& path, std::string& failedPath, TreeWalk walk = TreeWalk::Remove) {
    const SandboxFile::Parent parent(path);
    if (parent.fd() < 0) {
        failedPath = path;
        return false;
    }
    return removeTreeAt(parent.fd(), parent.nameText(), path, failedPath, walk);
}

}  // namespace

std::string folder_trees::otherFileSystemIn(const std::string& path) {
    std::string failed;
    if (holdsNul(path) || removeTree(path, failed, TreeWalk::LookOver) || errno != SandboxFile::kOtherFileSystem)
        return {};
    return failed;
}

// --- NSDirectoryEnumerator ---------------------------------------------------------------

NSDirectoryEnumerator::NSDirectoryEnumerator(std::string root, uint64_t options)
    : root_(std::move(root)), options_(options) {
    push("");
}

void NSDirectoryEnumerator::push(const std::string& relative) {
    Frame frame;
    frame.relative = relative;
    // An unreadable subdirectory is answered but not entered.
    if (!listDirectory(relative.empty() ? root_ : stringByAppendingPathComponent(root_, relative), frame.names))
        frame.names.clear();
    if (options_ & NSDirectoryEnumerationSkipsHiddenFiles)
        frame.names.erase(std::remove_if(frame.names.begin(), frame.names.end(), isHidden), frame.names.end());
    stack_.push_back(std::move(frame));
}

std::optional<std::string> NSDirectoryEnumerator::nextObject() {
    if (pendingDirectory_) {
        push(*pendingDirectory_);
        pendingDirectory_.reset();
    }
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.next == top.names.size()) {
            stack_.pop_back();
            continue;
        }
        std::string relative = top.relative.empty() ? top.names[top.next]
                                                    : top.relative + "/" + top.names[top.next];
        ++top.next;
        lastLevel_ = stack_.size();
        struct stat st {};
        if (!(options_ & NSDirectoryEnumerationSkipsSubdirectoryDescendants) &&
            ::lstat(stringByAppendingPathComponent(root_, relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            pendingDirectory_ = relative;
        return relative;
    }
    return std::nullopt;
}

void NSDirectoryEnumerator::skipDescendants() { pendingDirectory_.reset(); }

std::vector<std::string> NSDirectoryEnumerator::allObjects() {
    std::vector<std::string> out;
    while (auto next = nextObject()) out.push_back(std::move(*next));
    return out;
}

// --- NSFileManager -----------------------------------------------------------------------

std::shared_ptr<NSFileManager> NSFileManager::defaultManager() {
    // Never destroyed: threads still running while the process exits may use it.
    static const auto* shared = new std::shared_ptr<NSFileManager>(std::make_shared<NSFileManager>());
    return *shared;
}

bool NSFileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat st {};
    const bool exists = !path.empty() && !holdsNul(path) && ::stat(path.c_str(), &st) == 0;
    if (isDirectory) *isDirectory = exists && S_ISDIR(st.st_mode);
    return exists;
}

bool NSFileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                          const Value::Dictionary& attributes, NSErrorPtr* error) {
    const auto permissions = permissionsIn(attributes);
    const mode_t mode = permissions.value_or(SandboxFile::kFolderMode);
    auto makeOne = [&](const std::string& dir, bool existingIsFine) {
        const SandboxFile::Parent parent(dir);
        if (parent.fd() < 0) {
            file_errors::report(error, Op::Write, errno, path);
            return false;
        }
        if (::mkdirat(parent.fd(), parent.name(), mode) == 0) {
            // Not narrowed by the umask; never through a link that took the folder's place.
            if (permissions) (void)::fchmodat(parent.fd(), parent.name(), mode, AT_SYMLINK_NOFOLLOW);
            return true;
        }
        int err = errno;
        struct stat st {};
        // Below the sandbox root a link to a folder is no folder of its own.
        const int follow = SandboxFile::isBelowRoot(dir.c_str()) ? AT_SYMLINK_NOFOLLOW : 0;
        if (err == EEXIST && existingIsFine && ::fstatat(parent.fd(), parent.name(), &st, follow) == 0 &&
            S_ISDIR(st.st_mode))
            return true;
        file_errors::report(error, Op::Write, err, path);
        return false;
    };
    if (path.empty()) {
        file_errors::report(error, Op::Write, ENOENT, path);
        return false;
    }
    if (file_errors::refuseNul(error, Op::Write, path)) return false;
    if (!withIntermediateDirectories) return makeOne(path, false);
    if (!permissions) {
        if (SandboxFile::makeFolders(path.c_str())) return true;
        // Something that is no folder in the way is "file exists", as mkdir(2) says for the last.
        file_errors::report(error, Op::Write, errno == ENOTDIR ? EEXIST : errno, path);
        return false;
    }
    std::string partial;
    for (const auto& component : pathComponents(path)) {
        partial = stringByAppendingPathComponent(partial, component);
        if (partial == "/") continue;
        if (!makeOne(partial, true)) return false;
    }
    return true;
}

bool NSFileManager::createFileAtPath(const std::string& path, const std::optional<std::vector<uint8_t>>& contents,
                                     const Value::Dictionary& attributes) {
    static const std::vector<uint8_t> empty;
    if (!NSDataFile::writeToFile(contents ? *contents : empty, path, NSDataWritingAtomic, nullptr)) return false;
    if (auto mode = permissionsIn(attributes)) (void)SandboxFile::changeMode(path.c_str(), *mode);
    return true;
}

std::optional<std::vector<uint8_t>> NSFileManager::contentsAtPath(const std::string& path) const {
    return NSDataFile::dataWithContentsOfFile(path);
}

std::vector<std::string> NSFileManager::contentsOfDirectoryAtPath(const std::string& path, NSErrorPtr* error) const {
    return contentsOfDirectoryAtPath(path, 0, error);
}

std::vector<std::string> NSFileManager::contentsOfDirectoryAtPath(const std::string& path, uint64_t options,
                                                                  NSErrorPtr* error) const {
    std::vector<std::string> names;
    if (file_errors::refuseNul(error, Op::Read, path)) return {};
    if (!listDirectory(path, names)) {
        int err = errno;
        bool isDir = false;
        // A file where a folder was expected is "couldn't be opened", not "no such file".
        if (err == ENOTDIR && fileExistsAtPath(path, &isDir))
            file_errors::reportCode(error, NSFileReadUnknownError, err, path);
        else
            file_errors::report(error, Op::Read, err, path);
        return {};
    }
    if (options & NSDirectoryEnumerationSkipsHiddenFiles)
        names.erase(std::remove_if(names.begin(), names.end(), isHidden), names.end());
    return names;
}

std::shared_ptr<NSDirectoryEnumerator> NSFileManager::enumeratorAtPath(const std::string& path, uint64_t options) const {
    bool isDir = false;
    if (!fileExistsAtPath(path, &isDir) || !isDir || ::access(path.c_str(), R_OK | X_OK) != 0) return nullptr;
    return std::make_shared<NSDirectoryEnumerator>(path, options);
}

std::vector<std::string> NSFileManager::subpathsOfDirectoryAtPath(const std::string& path, NSErrorPtr* error) const {
    auto e = enumeratorAtPath(path);
    if (!e) {
        contentsOfDirectoryAtPath(path, error);  // for the error it reports
        if (error && !*error) file_errors::report(error, Op::Read, EACCES, path);
        return {};
    }
    return e->allObjects();
}

Value NSFileManager::attributesOfItemAtPath(const std::string& path, NSErrorPtr* error) const {
    struct statx sx {};
    if (file_errors::refuseNul(error, Op::Read, path)) return Value();
    // Below the sandbox root the item is looked at from its own folder, reached without a link.
    std::optional<SandboxFile::Parent> parent;
    if (SandboxFile::isBelowRoot(path.c_str())) parent.emplace(path);
    if (path.empty() || (parent && parent->fd() < 0) ||
        ::statx(parent ? parent->fd() : AT_FDCWD, parent ? parent->name() : path.c_str(), AT_SYMLINK_NOFOLLOW,
                STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        file_errors::report(error, Op::Read, path.empty() ? ENOENT : errno, path);
        return Value();
    }
    const statx_timestamp& created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    Value::Dictionary attrs;
    attrs[Value(NSFileType)] = Value(typeName(sx.stx_mode));
    attrs[Value(NSFileSize)] = Value(static_cast<uint64_t>(sx.stx_size));
    attrs[Value(NSFileModificationDate)] = Value(dateOf(sx.stx_mtime));
    attrs[Value(NSFileCreationDate)] = Value(dateOf(created));
    attrs[Value(NSFilePosixPermissions)] = Value(static_cast<uint64_t>(sx.stx_mode & 07777));
    attrs[Value(NSFileReferenceCount)] = Value(static_cast<uint64_t>(sx.stx_nlink));
    attrs[Value(NSFileOwnerAccountID)] = Value(static_cast<uint64_t>(sx.stx_uid));
    attrs[Value(NSFileGroupOwnerAccountID)] = Value(static_cast<uint64_t>(sx.stx_gid));
    attrs[Value(NSFileSystemNumber)] = Value(static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)));
    attrs[Value(NSFileSystemFileNumber)] = Value(static_cast<uint64_t>(sx.stx_ino));
    return Value(std::move(attrs));
}

Value NSFileManager::attributesOfFileSystemForPath(const std::string& path, NSErrorPtr* error) const {
    struct statvfs vfs {};
    if (file_errors::refuseNul(error, Op::Read, path)) return Value();
    if (path.empty() || ::statvfs(path.c_str(), &vfs) != 0) {
        file_errors::report(error, Op::Read, path.empty() ? ENOENT : errno, path);
        return Value();
    }
    const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    Value::Dictionary attrs;
    attrs[Value(NSFileSystemSize)] = Value(static_cast<uint64_t>(vfs.f_blocks) * unit);
    attrs[Value(NSFileSystemFreeSize)] = Value(static_cast<uint64_t>(vfs.f_bavail) * unit);
    attrs[Value(NSFileSystemNodes)] = Value(static_cast<uint64_t>(vfs.f_files));
    attrs[Value(NSFileSystemFreeNodes)] = Value(static_cast<uint64_t>(vfs.f_favail));
    attrs[Value(NSFileSystemNumber)] = Value(static_cast<uint64_t>(vfs.f_fsid));
    return Value(std::move(attrs));
}

bool NSFileManager::moveItemAtPath(const std::string& src, const std::string& dst, NSErrorPtr* error) {
    struct stat st {};
    if (file_errors::refuseNul(error, Op::Write, src) || file_errors::refuseNul(error, Op::Write, dst)) return false;
    if (src.empty()) {
        file_errors::report(error, Op::Write, ENOENT, src);
        return false;
    }
    // Both named from their folders, reached without a link below the sandbox root.
    const SandboxFile::Parent from(src);
    if (from.fd() < 0 || ::fstatat(from.fd(), from.name(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        file_errors::report(error, Op::Write, errno, src);
        return false;
    }
    const SandboxFile::Parent to(dst);
    if (to.fd() < 0) {
        file_errors::report(error, Op::Write, errno, dst);
        return false;
    }
    // Never replaces what is at the destination, even if it appears meanwhile.
    if (::renameat2(from.fd(), from.name(), to.fd(), to.name(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {  // the file system can't refuse; check first instead
        if (::fstatat(to.fd(), to.name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            file_errors::report(error, Op::Write, EEXIST, dst);
            return false;
        }
        if (::renameat(from.fd(), from.name(), to.fd(), to.name()) == 0) return true;
        err = errno;
    }
    if (err == EXDEV) {
        if (!copyItemAtPath(src, dst, error)) return false;
        return removeItemAtPath(src, error);
    }
    file_errors::report(error, Op::Write, err, err == EEXIST || err == ENOTEMPTY ? dst : src);
    return false;
}

bool NSFileManager::copyItemAtPath(const std::string& src, const std::string& dst, NSErrorPtr* error) {
    struct stat st {};
    if (file_errors::refuseNul(error, Op::Read, src) || file_errors::refuseNul(error, Op::Write, dst)) return false;
    if (src.empty() || ::lstat(src.c_str(), &st) != 0) {
        file_errors::report(error, Op::Read, src.empty() ? ENOENT : errno, src);
        return false;
    }
    if (::lstat(dst.c_str(), &st) == 0) {
        file_errors::report(error, Op::Write, EEXIST, dst);
        return false;
    }
    std::string failed;
    bool created = false;
    if (copyTree(src, dst, failed, &created)) return true;
    int err = errno;
    // A copy that stopped part way is not left behind as if it were whole (nor in the way of
    // the next attempt).
    if (created) {
        std::string ignored;
        removeTree(dst, ignored, TreeWalk::RemoveOwnCopy);
    }
    file_errors::report(error, failed.rfind(src, 0) == 0 && failed.rfind(dst, 0) != 0 ? Op::Read : Op::Write,
                        err, failed);
    return false;
}

bool NSFileManager::removeItemAtPath(const std::string& path, NSErrorPtr* error) {
    if (path.empty()) {
        file_errors::report(error, Op::Write, ENOENT, path);
        return false;
    }
    if (file_errors::refuseNul(error, Op::Write, path)) return false;
    // The system resolves a final symbolic link named with a trailing slash ("link/") to the
    // folder it points to: the walk would empty that folder. The item meant is the link.
    std::string item = path;
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    std::string failed;
    if (removeTree(item, failed)) return true;
    file_errors::report(error, Op::Write, errno, failed);
    return false;
}

bool NSFileManager::isReadableFileAtPath(const std::string& path) const {
    return !path.empty() && !holdsNul(path) && ::access(path.c_str(), R_OK) == 0;
}

bool NSFileManager::isWritableFileAtPath(const std::string& path) const {
    return !path.empty() && !holdsNul(path) && ::access(path.c_str(), W_OK) == 0;
}

bool NSFileManager::isDeletableFileAtPath(const std::string& path) const {
    struct stat st {};
    if (path.empty() || holdsNul(path) || ::lstat(path.c_str(), &st) != 0) return false;
    const std::string parent = stringByDeletingLastPathComponent(path);
    return ::access(parent.empty() ? "." : parent.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::string> NSFileManager::containerPathForSecurityApplicationGroupIdentifier(
    const std::string& groupIdentifier) const {
    return NSSandbox::containerPathForApplicationGroupIdentifier(groupIdentifier);
}
