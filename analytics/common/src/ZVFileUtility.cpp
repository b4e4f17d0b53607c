#include <analytics_common/ZVFileUtility.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <analytics_common/ZVEnvelope.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVThriftCodec.h>
#include <analytics_common/ZVUtils.h>
#include <platform_foundation/DeferredDiskSync.h>
#include <platform_foundation/DescriptorWrite.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxFile.h>

#include "ZVStoreFileOpen.h"

namespace {

// A store's database file and its journal files.
constexpr const char* kStoreFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

constexpr const char* kTempMarker = ".zvtmp-";

std::string join(const std::string& dir, const std::string& name) {
    return (!dir.empty() && dir.back() == '/') ? dir + name : dir + "/" + name;
}

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The folder's entries, reached without a link (nullptr when it cannot be listed).
DIR* openListing(const std::string& dir) {
    const int fd = SandboxFile::openFolder(dir.c_str());
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d && fd >= 0) ::close(fd);
    return d;
}

void removeStaleTemporaries(const std::string& dir, int depth) {
    DIR* d = openListing(dir);
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = join(dir, name);
        if (name.rfind(kTempMarker, 0) == 0) {
            (void)::unlinkat(::dirfd(d), e->d_name, 0);  // from the folder listed, reached without a link
        } else if (depth > 0 && e->d_type == DT_DIR) {
            removeStaleTemporaries(path, depth - 1);
        }
    }
    ::closedir(d);
}

// The file's last modification, to the file system's full precision; the epoch when it cannot
// be read (a vanished file sorts first and is skipped by whoever posts it).
timespec modificationTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return timespec{};
    return st.st_mtim;
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The serial number the builder gave the envelope in the file (one per build, counting up);
// nothing for a file that is not a readable envelope. Larger files were never kept.
std::optional<int32_t> envelopeSerial(const std::string& path) {
    const auto bytes = NSDataFile::dataWithContentsOfFile(
        path, NSDataFile::ReadOptions{.maximumBytes = ZVEnvelopeBuild::kMaxFileBytes, .noFollow = true});
    if (!bytes) return std::nullopt;
    ZVEnvelope envelope;
    try {
        ZVThriftCodec::decode(*bytes, envelope);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!envelope.serial_numIsSet()) return std::nullopt;
    return envelope.serial_num();
}

// A folder's URL text ends with "/", so a folder never matches a file suffix.
bool isDirectoryEntry(const std::string& dir, const dirent& e) {
    if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
    struct stat st;
    return ::stat(join(dir, e.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ZVFileUtility::isExistAtPath(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool ZVFileUtility::makeAbsDir(const std::string& path) {
    const SandboxFile::Parent parent(path);
    return parent.fd() >= 0 && ::mkdirat(parent.fd(), parent.name(), SandboxFile::kFolderMode) == 0;
}

std::size_t ZVFileUtility::longestStorePath() {
    constexpr std::size_t kJournalSuffix = sizeof "-journal" - 1;
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    const std::size_t room = vfs && vfs->mxPathname > 0 ? std::size_t(vfs->mxPathname) : 0;
    return room > kJournalSuffix ? room - kJournalSuffix : 0;
}

bool ZVFileUtility::prepareStoreFile(const std::string& path) {
    // What is looked at here is also what SQLite then opens: a name swapped in meanwhile is
    // checked again on the descriptor SQLite gets (where its open took the replacement, else
    // said once).
    (void)zvStoreFileOpensGoverned();
    // A store SQLite would refuse: nothing is made for it.
    if (path.size() > longestStorePath()) {
        errno = ENAMETOOLONG;
        return false;
    }
    // A link, a FIFO or a device in place of the store's folder or files holds none of its
    // rows: it is named and gives way to a fresh store, as a damaged file does.
    const std::string folder = stringByDeletingLastPathComponent(path);
    if (SandboxFile::removeStrayItem(folder)) (void)NSFileManager::defaultManager()->createDirectoryAtPath(folder, true);
    bool strays = false;
    for (const char* suffix : kStoreFileSuffixes) strays |= SandboxFile::removeStrayItem(path + suffix);
    // A file with other names (hard links) is not the store's own either: SQLite would write
    // into it in place, and into the file of whoever shares it. Nor is one this user may not
    // write (SQLite would open it read-only). Its name gives way, and a database file's
    // journals go with it.
    bool shared = false;
    for (const char* suffix : kStoreFileSuffixes) {
        const bool removed = SandboxFile::removeSharedFile(path + suffix);
        if (*suffix == '\0') shared = removed;
    }
    // Removed with the stray: the file's companions belong to no file now.
    if (strays || shared)
        for (const char* suffix : kStoreFileSuffixes) (void)SandboxFile::remove((path + suffix).c_str());
    // The file is looked at, never opened, while it is there: POSIX record locks belong to the
    // process and the file, so closing any descriptor of it here would drop the locks SQLite's
    // connections of this process hold on it, and another process's reader could then take the
    // live write-ahead log away.
    const SandboxFile::Parent parent(path);
    if (parent.fd() < 0) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st {};
        if (::fstatat(parent.fd(), parent.name(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(st.st_mode)) return true;
            errno = S_ISDIR(st.st_mode) ? EISDIR : SandboxFile::kNotRegularFile;
            return false;
        }
        if (errno != ENOENT) return false;
        // Absent: made empty before any connection of this process can be on it. One made by
        // someone else meanwhile is looked at again.
        const int fd = ::openat(parent.fd(), parent.name(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                SandboxFile::kFileMode);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ZVFileUtility::saveData(const Value::Data* data, const std::string& path) {
    if (!data || isExistAtPath(path)) return false;
    static std::atomic<uint64_t> counter{0};
    const std::string dir = stringByDeletingLastPathComponent(path);
    const std::string temp = join(dir, std::string(kTempMarker) + std::to_string(::getpid()) + "-" +
                                           std::to_string(counter.fetch_add(1)));
    int fd = SandboxFile::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = writeAllToDescriptor(fd, data->data(), data->size());
    ::close(fd);
    ok = ok && SandboxFile::rename(temp.c_str(), path.c_str(), RENAME_NOREPLACE);
    if (!ok) (void)SandboxFile::remove(temp.c_str());
    // Whole or absent after a crash (the rename); on disk within a second.
    if (ok) DeferredDiskSync::schedule(path, true);
    return ok;
}

bool ZVFileUtility::removeFile(const std::string& path) {
    if (!isExistAtPath(path)) return false;
    return NSFileManager::defaultManager()->removeItemAtPath(path);
}

std::string ZVFileUtility::cacheParentDir() { return stringByDeletingLastPathComponent(NSSandbox::cachesDirectory()); }

std::string ZVFileUtility::zavezDirectory() {
    // Lives for the process: the kits' threads may still use it while the process exits.
    static const std::string& root = *new std::string([] {
        const std::string dir = join(cacheParentDir(), ".zavez");
        // A link, a FIFO or a device in the folder's place holds none of the layer's files.
        SandboxFile::removeStrayItem(dir);
        NSFileManager::defaultManager()->createDirectoryAtPath(dir, true);
        removeStaleTemporaries(dir, 2);
        return dir;
    }());
    return root;
}

std::string ZVFileUtility::uaDBFilePath() { return join(zavezDirectory(), "ua.db"); }
std::string ZVFileUtility::ucDBFilePath() { return join(zavezDirectory(), "uc.db"); }

std::string ZVFileUtility::zavezStatelessDirectory() {
    // Lives for the process: the kits' threads may still use it while the process exits.
    static const std::string& dir = *new std::string([] {
        const std::string d = join(zavezDirectory(), "stateless");
        NSFileManager::defaultManager()->createDirectoryAtPath(d, true);
        return d;
    }());
    return dir;
}

std::string ZVFileUtility::zvStatelessDirectory() {
    // Lives for the process: the kits' threads may still use it while the process exits.
    static const std::string& dir = *new std::string([] {
        const std::string d = join(zavezDirectory(), "zvstateless");
        NSFileManager::defaultManager()->createDirectoryAtPath(d, true);
        return d;
    }());
    return dir;
}

std::string ZVFileUtility::statelessDirWithEncodeURL(const std::string& encodedURL) {
    const std::string dir = join(zavezStatelessDirectory(), encodedURL);
    if (!isExistAtPath(dir)) NSFileManager::defaultManager()->createDirectoryAtPath(dir, true);
    return dir;
}

Value ZVFileUtility::itemsInAbsDir(const std::string& dir) { return itemsInDir(dir, ""); }

Value ZVFileUtility::itemsInDir(const std::string& dir, const std::string& validSuffix) {
    Value out = Value::mutableArray();
    if (dir.empty()) return out;
    DIR* d = openListing(dir);
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        if (!validSuffix.empty() && (!endsWith(name, validSuffix) || isDirectoryEntry(dir, *e))) continue;
        names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());  // a stable listing order
    std::string base = dir;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    for (const auto& name : names) out.addObject(Value(base + "/" + name));
    return out;
}

void ZVFileUtility::sortFileWithCreatedTime(Value& paths) {
    if (!paths.isArray()) return;
    struct Entry {
        timespec modified;
        std::string path, name;
        std::optional<int32_t> serial;
    };
    std::vector<Entry> entries;
    for (const Value& p : paths.asArray()) {
        std::string path(p.asString());
        entries.push_back({modificationTime(path), path, lastPathComponent(path), std::nullopt});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!sameTime(a.modified, b.modified)) return earlier(a.modified, b.modified);
        return a.name < b.name;
    });
    // Files stamped alike (a coarse file-system clock, or copies) go in the order they were
    // built: their serial numbers. Read only for them; an unreadable one goes after the others.
    for (auto run = entries.begin(); run != entries.end();) {
        auto end = std::find_if(run, entries.end(),
                                [&](const Entry& e) { return !sameTime(e.modified, run->modified); });
        if (end - run > 1) {
            for (auto it = run; it != end; ++it) it->serial = envelopeSerial(it->path);
            std::stable_sort(run, end, [](const Entry& a, const Entry& b) {
                if (a.serial.has_value() != b.serial.has_value()) return a.serial.has_value();
                return a.serial.value_or(0) < b.serial.value_or(0);
            });
        }
        run = end;
    }
    Value sorted = Value::mutableArray();
    for (auto& e : entries) sorted.addObject(Value(std::move(e.path)));
    paths = std::move(sorted);
}

Value ZVFileUtility::envelopeFiles() { return itemsInDir(zavezDirectory(), kEnvelopeSuffix); }

Value ZVFileUtility::envelopeFilesWithSubFolder(const Value& subFolder) {
    if (!ZVUtils::notEmptyString(subFolder)) return Value::mutableArray();
    return itemsInDir(join(zavezDirectory(), std::string(subFolder.asString())), kEnvelopeSuffix);
}

std::string ZVFileUtility::generateEnvelopeNamePrefix(const std::string& prefix, const std::string& ts) {
    return join(zavezDirectory(), prefix + "_" + ts + kEnvelopeSuffix);
}

std::optional<std::string> ZVFileUtility::generateEnvelopeNamePrefixSubFolder(const std::string& prefix,
                                                                             const std::string& ts,
                                                                             const std::string& subFolder) {
    if (!ZVUtils::notEmptyString(Value(subFolder))) return std::nullopt;
    const std::string dir = join(zavezDirectory(), subFolder);
    bool isDir = false;
    if (!NSFileManager::defaultManager()->fileExistsAtPath(dir, &isDir) || !isDir)
        NSFileManager::defaultManager()->createDirectoryAtPath(dir, true);
    return join(dir, prefix + "_" + ts + kEnvelopeSuffix);
}

// Base64 may hold "/", which cannot stand in a file name (it would name a folder that does not
// exist, and the save would fail): it is written as "-", which Base64 never uses, and read back.
std::string ZVFileUtility::statelessNameFromPath(const std::string& pathURL) {
    std::string b64 = ZVUtils::encodeBase64(Value::Data(pathURL.begin(), pathURL.end()));
    std::replace(b64.begin(), b64.end(), '/', '-');
    return b64;
}

std::string ZVFileUtility::pathFromStatelessName(const std::string& name) {
    std::string b64 = name;
    std::replace(b64.begin(), b64.end(), '-', '/');
    const Value::Data bytes = ZVUtils::decodeBase64(b64);
    return std::string(bytes.begin(), bytes.end());
}

std::string ZVFileUtility::generateEnvelopeNamePrefixPathURL(const std::string& prefix, const std::string& ts,
                                                             const std::string& pathURL) {
    return join(zvStatelessDirectory(), statelessNameFromPath(pathURL) + "_" + prefix + "_" + ts + kEnvelopeSuffix);
}

Value ZVFileUtility::statelessEnvelopeFile() {
    Value result = Value::mutableArray();
    const Value direct = itemsInDir(zvStatelessDirectory() + "/", kEnvelopeSuffix);
    for (const Value& f : direct.asArray()) result.addObject(f);
    const Value folders = itemsInAbsDir(zavezStatelessDirectory());
    for (const Value& folder : folders.asArray()) {
        const std::string dir(folder.asString());
        const Value files = itemsInDir(dir, kEnvelopeSuffix);
        if (files.count() == 0) {
            if (isExistAtPath(dir)) NSFileManager::defaultManager()->removeItemAtPath(dir);
            continue;
        }
        for (const Value& f : files.asArray()) result.addObject(f);
    }
    return result;
}
