/*
 * Caches responses in memory and, when given a folder, on disk, keyed by the request's absolute
 * URL without its fragment. Memory entries sit in a map next to an order list kept least recently
 * used first: a hit moves its key to the back, and trimming evicts from the front. Each disk entry
 * is one file, named by a hash of its key, whose first line is JSON metadata followed by the body.
 * Writes go through URLCacheDiskWriter, and reads ask it first for a write still pending. The
 * constructor rebuilds the disk index from the folder, and m_ guards all state.
 */
#include <platform_net/NSURLCache.h>

#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_net/NSHTTPURLResponse.h>

#include "cache/URLCacheDiskWriter.h"
#include "cache/URLCacheEntryHead.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// Function-local statics, created on first use.
NSURLCachePtr& sharedSlot() {
    static NSURLCachePtr cache;
    return cache;
}
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

// A fixed 512 is added to the body length: a 1000-byte body costs 1512.
uint64_t costOfBody(uint64_t length) { return length + 512; }
uint64_t costOf(const NSCachedURLResponse& entry) { return costOfBody(entry.data().size()); }

// A temporary file of a disk write ("<key>.cache.<pid>-<n>.tmp") whose process is gone: the
// write was cut off (the process crashed or was killed) and nothing will rename or remove it.
// Another live process's write in progress is left alone; so is one of this process, which
// may belong to another cache object on the same folder.
bool isAbandonedWrite(const std::string& name) {
    static constexpr std::string_view kMiddle = ".cache.", kEnd = ".tmp";
    const auto middle = name.find(kMiddle);
    if (middle == std::string::npos || name.size() < kEnd.size() ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0)
        return false;
    const char* digits = name.c_str() + middle + kMiddle.size();
    char* end = nullptr;
    errno = 0;
    const long long pid = std::strtoll(digits, &end, 10);
    // "k.cache.1234-7.tmp" gives pid 1234. Names with no digits, no '-', an out-of-range number,
    // or a pid of zero or less are left alone.
    if (end == digits || *end != '-' || errno == ERANGE || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    if (pid == ::getpid()) return false;
    // Signal 0 only tests whether the process exists. Only ESRCH counts as gone; EPERM means it
    // lives under another user, so its file stays.
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

// 64-bit FNV-1a written as 16 hex digits. Two keys can share a hash and so a file, which is why
// reads and scans compare the stored key.
std::string hexKey(const std::string& key) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : key) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}
// The first line of a cache file (its head), without the newline; empty when there is none
// within the bound. Reads from the file's start.
std::string headLine(int fd) {
    // Far above a head's URL, key and headers; a longer first line is no head of ours.
    constexpr std::size_t kMaximumHeadBytes = std::size_t{1} << 20;
    std::string line;
    char buffer[4096];
    // Reads 4096-byte chunks until a newline appears; end of file or an error first gives an empty
    // result. Bytes after the newline are read but discarded.
    while (line.size() < kMaximumHeadBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
        line.append(buffer, end ? static_cast<std::size_t>(end - buffer) : static_cast<std::size_t>(n));
        if (end) return line;
    }
    return {};
}

}  // namespace

NSURLCache::NSURLCache(uint64_t memoryCapacity, uint64_t diskCapacity, std::optional<std::string> diskPath)
    : memoryCapacity_(memoryCapacity), diskCapacity_(diskCapacity) {
    // An empty path means memory only. A relative path goes under the sandbox caches directory.
    if (diskPath && !diskPath->empty()) {
        std::string p = *diskPath;
        if (p.front() != '/') p = NSSandbox::cachesDirectory() + "/" + p;
        diskPath_ = p;
        writer_ = std::make_unique<URLCacheDiskWriter>(p);
        std::lock_guard lock(m_);
        scanDiskLocked();
    }
}

NSURLCache::~NSURLCache() = default;

NSURLCachePtr NSURLCache::create(uint64_t memoryCapacity, uint64_t diskCapacity, std::optional<std::string> diskPath) {
    return std::make_shared<NSURLCache>(memoryCapacity, diskCapacity, std::move(diskPath));
}

NSURLCachePtr NSURLCache::sharedURLCache() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    // Created lazily with 4 MiB of memory and 20 MiB of disk, in the "URLCache" folder.
    if (!slot) slot = create(4 * 1024 * 1024, 20 * 1024 * 1024, std::string("URLCache"));
    return slot;
}

void NSURLCache::setSharedURLCache(NSURLCachePtr cache) {
    std::lock_guard lock(sharedMutex());
    // A null cache is allowed; the next sharedURLCache call then creates a new default one.
    sharedSlot() = std::move(cache);
}

std::string NSURLCache::keyFor(const NSURLRequest& request) {
    if (!request.URL()) return {};
    std::string key = request.URL()->absoluteString();
    auto hash = key.find('#');
    if (hash != std::string::npos) key.resize(hash);
    return key;
}

std::string NSURLCache::fileFor(const std::string& key) const { return *diskPath_ + "/" + hexKey(key) + ".cache"; }

NSCachedURLResponsePtr NSURLCache::cachedResponseForRequest(const NSURLRequest& request) {
    std::string key = keyFor(request);
    if (key.empty()) return nullptr;
    std::lock_guard lock(m_);
    auto it = memory_.find(key);
    if (it != memory_.end()) {
        // The hit moves to the back of the order list, the most recently used end.
        memoryOrder_.splice(memoryOrder_.end(), memoryOrder_, it->second.order);
        return it->second.response;
    }
    if (diskPath_ && disk_.count(key)) return readDiskLocked(key);
    return nullptr;
}

void NSURLCache::storeCachedResponse(const NSCachedURLResponsePtr& entry, const NSURLRequest& request) {
    std::string key = keyFor(request);
    if (!entry || key.empty() || entry->storagePolicy() == NSURLCacheStorageNotAllowed) return;
    // The date is set on the caller's own entry object, and the disk index ages entries by it.
    entry->setStoredDate(NSDate::date());
    uint64_t cost = costOf(*entry);
    // The disk file's first line is made before the lock, so lookups never wait for it.
    std::string head;
    if (diskPath_ && entry->storagePolicy() == NSURLCacheStorageAllowed) head = urlCacheEntryHead(key, *entry);
    std::lock_guard lock(m_);
    // The old entry is removed first, so its cost is not counted twice.
    if (auto it = memory_.find(key); it != memory_.end()) {
        memoryUsage_ -= it->second.cost;
        memoryOrder_.erase(it->second.order);
        memory_.erase(it);
    }
    // With the shared 4 MiB capacity the limit is 4194304 / 20 = 209715, so a body of up to 209203
    // bytes is kept in memory.
    if (fitsMemoryLocked(cost)) {
        memory_[key] = MemoryEntry{entry, cost, memoryOrder_.insert(memoryOrder_.end(), key)};
        memoryUsage_ += cost;
        trimMemoryLocked();
    }
    if (fitsDiskLocked(cost, entry->storagePolicy())) {
        writeDiskLocked(key, std::move(head), entry);
        trimDiskLocked();
    } else {
        // The new answer replaces the stored one even where it is not kept itself: an older
        // entry left on disk would be answered in its place.
        dropDiskEntryLocked(key);
    }
}

// An entry larger than a twentieth of a capacity is not kept there.
bool NSURLCache::fitsMemoryLocked(uint64_t cost) const { return cost <= memoryCapacity_ / 20; }

// Only the Allowed policy reaches disk. With 20 MiB the limit is 1048576, so a body of up to
// 1048064 bytes fits.
bool NSURLCache::fitsDiskLocked(uint64_t cost, NSURLCacheStoragePolicy policy) const {
    return diskPath_ && policy == NSURLCacheStorageAllowed && cost <= diskCapacity_ / 20;
}

// Lets a caller decide, before it gathers a body, whether either tier would keep a body of this
// length. It takes the lock itself.
bool NSURLCache::keepsBodyOfLength(uint64_t length, NSURLCacheStoragePolicy policy) const {
    if (policy == NSURLCacheStorageNotAllowed) return false;
    const uint64_t cost = costOfBody(length);
    std::lock_guard lock(m_);
    return fitsMemoryLocked(cost) || fitsDiskLocked(cost, policy);
}

void NSURLCache::removeCachedResponseForRequest(const NSURLRequest& request) {
    std::string key = keyFor(request);
    std::lock_guard lock(m_);
    if (auto it = memory_.find(key); it != memory_.end()) {
        memoryUsage_ -= it->second.cost;
        memoryOrder_.erase(it->second.order);
        memory_.erase(it);
    }
    dropDiskEntryLocked(key);
}

void NSURLCache::dropDiskEntryLocked(const std::string& key) {
    // A key missing from the index changes nothing, and its file, if any, stays.
    if (auto it = disk_.find(key); diskPath_ && it != disk_.end()) {
        removeDiskFileLocked(key);
        diskUsage_ -= it->second.first;
        disk_.erase(it);
    }
}

// The pending write is dropped first, so it cannot recreate the file after removal.
void NSURLCache::removeDiskFileLocked(const std::string& key) {
    const std::string path = fileFor(key);
    writer_->drop(path);  // first: a write under way ends before the file goes
    (void)SandboxFile::remove(path.c_str());
}

// Only files of keys in the index are removed; other files in the folder stay.
void NSURLCache::removeAllCachedResponses() {
    std::lock_guard lock(m_);
    memory_.clear();
    memoryOrder_.clear();
    memoryUsage_ = 0;
    if (diskPath_) {
        writer_->dropAll();
        for (auto& [key, info] : disk_) (void)SandboxFile::remove(fileFor(key).c_str());
    }
    disk_.clear();
    diskUsage_ = 0;
}

uint64_t NSURLCache::memoryCapacity() const {
    std::lock_guard lock(m_);
    return memoryCapacity_;
}
uint64_t NSURLCache::diskCapacity() const {
    std::lock_guard lock(m_);
    return diskCapacity_;
}
void NSURLCache::setMemoryCapacity(uint64_t bytes) {
    std::lock_guard lock(m_);
    // Lowering the capacity evicts at once; raising it evicts nothing.
    memoryCapacity_ = bytes;
    trimMemoryLocked();
}
void NSURLCache::setDiskCapacity(uint64_t bytes) {
    std::lock_guard lock(m_);
    diskCapacity_ = bytes;
    trimDiskLocked();
}
uint64_t NSURLCache::currentMemoryUsage() const {
    std::lock_guard lock(m_);
    return memoryUsage_;
}
uint64_t NSURLCache::currentDiskUsage() const {
    std::lock_guard lock(m_);
    return diskUsage_;
}

// Evicts from the least recently used end. A key no longer in the map is skipped, with no usage
// change.
void NSURLCache::trimMemoryLocked() {
    while (memoryUsage_ > memoryCapacity_ && !memoryOrder_.empty()) {
        auto it = memory_.find(memoryOrder_.front());
        memoryOrder_.pop_front();
        if (it == memory_.end()) continue;
        memoryUsage_ -= it->second.cost;
        memory_.erase(it);
    }
}

// Evicts the entry with the oldest stored date, found by a full scan for each eviction.
void NSURLCache::trimDiskLocked() {
    while (diskPath_ && diskUsage_ > diskCapacity_ && !disk_.empty()) {
        auto oldest = disk_.begin();
        for (auto it = disk_.begin(); it != disk_.end(); ++it)
            if (it->second.second < oldest->second.second) oldest = it;
        removeDiskFileLocked(oldest->first);
        diskUsage_ -= oldest->second.first;
        disk_.erase(oldest);
    }
}

// A disk entry is one file: a line of JSON metadata (`json`), then the body bytes.
void NSURLCache::writeDiskLocked(const std::string& key, std::string json, const NSCachedURLResponsePtr& entry) {
    // The size counts the JSON line, its newline and the body, the same bytes the scan later takes
    // from the file's st_size. The index is updated at once, while the writer may still be
    // writing.
    const uint64_t size = json.size() + 1 + entry->data().size();
    writer_->write(fileFor(key), std::move(json), entry);
    if (auto it = disk_.find(key); it != disk_.end()) diskUsage_ -= it->second.first;
    disk_[key] = {size, entry->storedDate().timeIntervalSinceReferenceDate()};
    diskUsage_ += size;
}

NSCachedURLResponsePtr NSURLCache::readDiskLocked(const std::string& key) {
    const std::string path = fileFor(key);
    // A write still pending is answered from memory, because its file may not exist yet.
    if (auto waiting = writer_->pending(path)) return waiting;
    // The cache's own file: never through a link, never a FIFO or a device, bounded.
    auto bytes = NSDataFile::dataWithContentsOfFile(path, NSDataFile::ReadOptions{.noFollow = true});
    if (!bytes) return nullptr;
    const auto newline = std::find(bytes->begin(), bytes->end(), uint8_t('\n'));
    if (newline == bytes->end()) return nullptr;
    Value meta = NSJSONSerialization::JSONObjectWithData(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), static_cast<std::size_t>(newline - bytes->begin())));
    // The stored key must match, which turns away a hash collision or an unrelated file with the
    // same name.
    if (!meta.isDictionary() || meta.objectForKey("key").stringValue() != key) return nullptr;
    std::vector<uint8_t> body(newline + 1, bytes->end());
    NSURLPtr url = NSURL::URLWithString(meta.objectForKey("url").stringValue());
    NSURLResponsePtr response;
    // A numeric "status" marks an HTTP response, rebuilt with its headers; otherwise a plain
    // response is made from mime, length and encoding.
    if (meta.objectForKey("status").isNumber()) {
        NSHTTPHeaderFields headers;
        for (auto& [k, v] : meta.objectForKey("headers").asDictionary()) headers[k.stringValue()] = v.stringValue();
        response = NSHTTPURLResponse::create(url, meta.objectForKey("status").integerValue(),
                                             meta.objectForKey("version").stringValue(), std::move(headers));
    } else {
        auto opt = [&](const char* k) -> std::optional<std::string> {
            auto& v = meta.objectForKey(k);
            return v.isString() ? std::optional<std::string>(v.asStdString()) : std::nullopt;
        };
        response = std::make_shared<NSURLResponse>(url, opt("mime"), meta.objectForKey("length").integerValue(), opt("encoding"));
    }
    auto entry = std::make_shared<NSCachedURLResponse>(response, std::move(body));
    entry->setStoredDate(NSDate(meta.objectForKey("stored").doubleValue()));
    return entry;
}

void NSURLCache::scanDiskLocked() {
    // The cache's folder and its own regular files, none reached through a link: a link, a
    // FIFO or a device is not opened.
    for (const std::string& name : NSFileManager::defaultManager()->contentsOfDirectoryAtPath(*diskPath_)) {
        const fs::path item = fs::path(*diskPath_) / name;
        // Checked before the extension test, because these files end in ".tmp".
        if (isAbandonedWrite(name)) {
            (void)SandboxFile::remove(item.c_str());
            continue;
        }
        if (item.extension() != ".cache") continue;
        const int fd = SandboxFile::open(item.c_str(), O_RDONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat st {};
        // If fstat fails, the line is empty and the file is skipped.
        const std::string line = ::fstat(fd, &st) == 0 ? headLine(fd) : std::string();
        ::close(fd);
        if (line.empty()) continue;
        Value meta = NSJSONSerialization::JSONObjectWithData(line);
        std::string key = meta.objectForKey("key").stringValue();
        // The file name must be the hash of its stored key; otherwise later reads would look for
        // it under another name.
        if (key.empty() || fileFor(key) != item.string()) continue;
        const auto size = static_cast<uint64_t>(st.st_size);
        disk_[key] = {size, meta.objectForKey("stored").doubleValue()};
        diskUsage_ += size;
    }
}
