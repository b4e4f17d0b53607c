#include "ZVUcDBSalvage.h"

#include <platform_foundation/SandboxFile.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds of the file format.
constexpr uint32_t kMinPageSize = 512, kMaxPageSize = 65536;
// The page size the cache's files are made with: the guess when no header says otherwise.
constexpr uint32_t kDefaultPageSize = 4096;
// Room SQLite always leaves on a page (its own minimum usable size).
constexpr uint32_t kMinUsableSize = 480;
constexpr std::size_t kDatabaseHeaderSize = 100;
constexpr char kDatabaseMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
constexpr std::size_t kWalHeaderSize = 32, kWalFrameHeaderSize = 24;
constexpr uint32_t kWalMagicLittleEndian = 0x377f0682, kWalMagicBigEndian = 0x377f0683;
constexpr uint8_t kInteriorIndex = 0x02, kInteriorTable = 0x05, kLeafIndex = 0x0A, kLeafTable = 0x0D;
// id, __c, __h, __t, __s, __x, __y, __z
constexpr int kColumns = 8;
constexpr int kStampColumn = 4;
// No stored report comes near this; a larger record size read from a damaged page is garbage.
constexpr uint64_t kMaxRecordBytes = 64ull << 20;

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

bool validPageSize(uint32_t size) {
    return size >= kMinPageSize && size <= kMaxPageSize && (size & (size - 1)) == 0;
}

// A read-only regular file, opened without following a link.
class File {
public:
    explicit File(const std::string& path) : fd_(SandboxFile::open(path.c_str(), O_RDONLY | O_NOFOLLOW)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        size_ = fd_ >= 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    bool read(uint64_t offset, uint8_t* out, std::size_t length) const {
        while (length > 0) {
            const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            out += n;
            offset += static_cast<uint64_t>(n);
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_ = 0;
};

// SQLite's variable-length integer (at most 9 bytes); its length, 0 when cut off by `end`.
std::size_t varint(const uint8_t* p, const uint8_t* end, uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (p + i >= end) return 0;
        if (i == 8) {
            value = (value << 8) | p[i];
            return 9;
        }
        value = (value << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80)) return i + 1;
    }
    return 0;
}

// The log's running checksum over 8-byte steps, in the byte order its magic names.
void walChecksum(const uint8_t* data, std::size_t length, bool bigEndian, uint32_t& s0, uint32_t& s1) {
    for (std::size_t i = 0; i + 8 <= length; i += 8) {
        s0 += (bigEndian ? be32(data + i) : le32(data + i)) + s1;
        s1 += (bigEndian ? be32(data + i + 4) : le32(data + i + 4)) + s0;
    }
}

// The committed frames of the write-ahead log: each page's newest committed image.
struct WalIndex {
    uint32_t pageSize = 0;
    uint32_t databasePages = 0;  // the size the last commit gave the database
    std::map<uint32_t, uint64_t> frames;  // page number -> offset of its image in the log
};

// Frames count up to the first whose salt or checksum does not continue the chain (a torn or
// stale tail), and only those of a transaction whose commit frame is among them.
WalIndex readWal(const File& wal) {
    WalIndex index;
    uint8_t header[kWalHeaderSize];
    if (!wal.ok() || !wal.read(0, header, sizeof header)) return index;
    const uint32_t magic = be32(header);
    if (magic != kWalMagicLittleEndian && magic != kWalMagicBigEndian) return index;
    const bool bigEndian = magic == kWalMagicBigEndian;
    const uint32_t pageSize = be32(header + 8);
    if (!validPageSize(pageSize)) return index;
    uint32_t s0 = 0, s1 = 0;
    walChecksum(header, 24, bigEndian, s0, s1);
    if (s0 != be32(header + 24) || s1 != be32(header + 28)) return index;
    index.pageSize = pageSize;
    const uint32_t salt1 = be32(header + 16), salt2 = be32(header + 20);
    std::vector<uint8_t> frame(kWalFrameHeaderSize + pageSize);
    std::map<uint32_t, uint64_t> pending;
    for (uint64_t offset = kWalHeaderSize; offset + frame.size() <= wal.size(); offset += frame.size()) {
        if (!wal.read(offset, frame.data(), frame.size())) break;
        if (be32(frame.data() + 8) != salt1 || be32(frame.data() + 12) != salt2) break;
        walChecksum(frame.data(), 8, bigEndian, s0, s1);
        walChecksum(frame.data() + kWalFrameHeaderSize, pageSize, bigEndian, s0, s1);
        if (s0 != be32(frame.data() + 16) || s1 != be32(frame.data() + 20)) break;
        const uint32_t page = be32(frame.data());
        if (page == 0) break;
        pending[page] = offset + kWalFrameHeaderSize;
        if (const uint32_t committedSize = be32(frame.data() + 4)) {
            for (const auto& [number, at] : pending) index.frames[number] = at;
            pending.clear();
            index.databasePages = committedSize;
        }
    }
    return index;
}

// The database as SQLite would read it: a page from the log when it holds a committed image,
// else from the file.
class Pages {
public:
    Pages(const File& database, const File& wal, WalIndex index, uint32_t pageSize)
        : database_(database), wal_(wal), index_(std::move(index)), pageSize_(pageSize) {
        const uint64_t inFile = database_.size() / pageSize_;
        count_ = index_.databasePages ? index_.databasePages : static_cast<uint32_t>(std::min<uint64_t>(inFile, UINT32_MAX));
    }
    uint32_t count() const { return count_; }
    uint32_t pageSize() const { return pageSize_; }
    bool read(uint32_t number, std::vector<uint8_t>& out) const {
        if (number == 0 || number > count_) return false;
        out.resize(pageSize_);
        const auto frame = index_.frames.find(number);
        if (frame != index_.frames.end() && index_.pageSize == pageSize_) return wal_.read(frame->second, out.data(), pageSize_);
        const uint64_t at = uint64_t(number - 1) * pageSize_;
        return at + pageSize_ <= database_.size() && database_.read(at, out.data(), pageSize_);
    }

private:
    const File& database_;
    const File& wal_;
    WalIndex index_;
    uint32_t pageSize_;
    uint32_t count_ = 0;
};

bool hasDatabaseMagic(const std::vector<uint8_t>& page) {
    return page.size() >= kDatabaseHeaderSize && std::memcmp(page.data(), kDatabaseMagic, sizeof kDatabaseMagic) == 0;
}

// The pages on the free list (trunks and leaves), as far as its chain can be read.
std::set<uint32_t> freePages(const Pages& pages, const std::vector<uint8_t>& first, uint32_t usable) {
    std::set<uint32_t> free;
    if (!hasDatabaseMagic(first)) return free;
    std::vector<uint8_t> trunk;
    uint32_t next = be32(first.data() + 32);
    for (uint32_t steps = 0; next != 0 && steps < pages.count() && !free.count(next); ++steps) {
        if (!pages.read(next, trunk)) break;
        free.insert(next);
        const uint32_t leaves = be32(trunk.data() + 4);
        if (leaves > usable / 4 - 2) break;
        for (uint32_t i = 0; i < leaves; ++i) free.insert(be32(trunk.data() + 8 + 4 * i));
        next = be32(trunk.data());
    }
    return free;
}

// How much of a table-leaf cell's payload sits on the page itself.
uint64_t localPayload(uint64_t payload, uint32_t usable) {
    const uint64_t maxLocal = usable - 35;
    if (payload <= maxLocal) return payload;
    const uint64_t minLocal = (uint64_t(usable - 12) * 32 / 255) - 23;
    const uint64_t k = minLocal + (payload - minLocal) % (usable - 4);
    return k <= maxLocal ? k : minLocal;
}

// A record of exactly the table's shape: id NULL (it is the row id), texts or NULL, an integer
// or NULL stamp, the body exactly as long as the types say.
bool parseRow(const std::vector<uint8_t>& record, ZVUcDBSalvagedRow& row) {
    const uint8_t* begin = record.data();
    const uint8_t* end = begin + record.size();
    uint64_t headerSize = 0;
    const std::size_t n = varint(begin, end, headerSize);
    if (n == 0 || headerSize < n || headerSize > record.size()) return false;
    uint64_t types[kColumns];
    int count = 0;
    for (const uint8_t* p = begin + n; p < begin + headerSize; ++count) {
        if (count == kColumns) return false;
        const std::size_t k = varint(p, begin + headerSize, types[count]);
        if (k == 0) return false;
        p += k;
    }
    if (count != kColumns || types[0] != 0) return false;
    const uint8_t* body = begin + headerSize;
    std::optional<std::string>* texts[kColumns] = {nullptr,   &row.content, &row.header,  &row.type,
                                                   nullptr,   &row.path,    &row.version, &row.extra};
    static constexpr int kIntegerBytes[] = {0, 1, 2, 3, 4, 6, 8};
    for (int column = 1; column < kColumns; ++column) {
        const uint64_t type = types[column];
        if (type == 0) continue;  // NULL
        if (column == kStampColumn) {
            if (type == 8 || type == 9) {
                row.stamp = int64_t(type - 8);
                continue;
            }
            if (type > 6) return false;
            const int bytes = kIntegerBytes[type];
            if (end - body < bytes) return false;
            uint64_t value = (body[0] & 0x80) ? ~uint64_t(0) : 0;  // sign-extended big-endian
            for (int i = 0; i < bytes; ++i) value = (value << 8) | body[i];
            row.stamp = static_cast<int64_t>(value);
            body += bytes;
            continue;
        }
        if (type < 13 || (type & 1) == 0) return false;  // only text
        const uint64_t length = (type - 13) / 2;
        if (uint64_t(end - body) < length) return false;
        texts[column]->emplace(reinterpret_cast<const char*>(body), static_cast<std::size_t>(length));
        body += length;
    }
    return body == end;
}

class Salvager {
public:
    explicit Salvager(const Pages& pages, uint32_t usable) : pages_(pages), usable_(usable) {}

    // False when the page is no sound table leaf.
    bool readLeaf(const std::vector<uint8_t>& page, std::size_t headerAt) {
        const std::size_t cells = be16(page.data() + headerAt + 3);
        const std::size_t pointers = headerAt + 8;
        if (pointers + 2 * cells > usable_) return false;
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t at = be16(page.data() + pointers + 2 * i);
            if (at < pointers + 2 * cells || at >= usable_) continue;
            readCell(page, at);
        }
        return true;
    }

    std::map<int64_t, ZVUcDBSalvagedRow>& rows() { return rows_; }
    const std::set<uint32_t>& overflowPages() const { return overflow_; }

private:
    void readCell(const std::vector<uint8_t>& page, std::size_t at) {
        const uint8_t* p = page.data() + at;
        const uint8_t* end = page.data() + usable_;
        uint64_t payload = 0, rowid = 0;
        std::size_t n = varint(p, end, payload);
        if (n == 0 || payload > kMaxRecordBytes) return;
        p += n;
        if ((n = varint(p, end, rowid)) == 0) return;
        p += n;
        const uint64_t local = localPayload(payload, usable_);
        if (uint64_t(end - p) < local) return;
        std::vector<uint8_t> record(p, p + local);
        if (local < payload && !readOverflow(p + local, end, payload, record)) return;
        ZVUcDBSalvagedRow row;
        if (!parseRow(record, row)) return;
        row.id = static_cast<int64_t>(rowid);
        // A row is never updated: any copy of an id holds the same cells.
        rows_.emplace(row.id, std::move(row));
    }

    bool readOverflow(const uint8_t* pointer, const uint8_t* end, uint64_t payload, std::vector<uint8_t>& record) {
        if (end - pointer < 4) return false;
        uint32_t next = be32(pointer);
        std::set<uint32_t> chain;
        std::vector<uint8_t> page;
        while (record.size() < payload) {
            if (next == 0 || !chain.insert(next).second || !pages_.read(next, page)) return false;
            const std::size_t take = std::min<uint64_t>(usable_ - 4, payload - record.size());
            record.insert(record.end(), page.begin() + 4, page.begin() + 4 + static_cast<std::ptrdiff_t>(take));
            next = be32(page.data());
        }
        overflow_.insert(chain.begin(), chain.end());
        return true;
    }

    const Pages& pages_;
    uint32_t usable_;
    std::map<int64_t, ZVUcDBSalvagedRow> rows_;
    std::set<uint32_t> overflow_;
};

}  // namespace

ZVUcDBSalvage ZVUcDBSalvage::read(const std::string& databasePath) {
    ZVUcDBSalvage out;
    const File database(databasePath);
    if (!database.ok()) return out;
    const File wal(databasePath + "-wal");
    WalIndex index = readWal(wal);

    // The page size from the file's own header, else the log's, else the size the cache uses.
    uint32_t pageSize = index.pageSize ? index.pageSize : kDefaultPageSize;
    std::vector<uint8_t> head(kDatabaseHeaderSize);
    if (database.read(0, head.data(), head.size()) && hasDatabaseMagic(head)) {
        const uint32_t stated = be16(head.data() + 16) == 1 ? kMaxPageSize : be16(head.data() + 16);
        if (validPageSize(stated)) pageSize = stated;
    }
    const Pages pages(database, wal, std::move(index), pageSize);
    std::vector<uint8_t> first;
    const bool haveFirst = pages.read(1, first) && hasDatabaseMagic(first);
    const uint32_t reserved = haveFirst ? first[20] : 0;
    if (pageSize - reserved < kMinUsableSize) return out;
    const uint32_t usable = pageSize - reserved;
    const std::set<uint32_t> free = haveFirst ? freePages(pages, first, usable) : std::set<uint32_t>{};

    Salvager salvager(pages, usable);
    std::vector<uint32_t> unknown;
    std::vector<uint8_t> page;
    for (uint32_t number = 1; number <= pages.count(); ++number) {
        if (free.count(number)) continue;
        if (!pages.read(number, page)) {
            unknown.push_back(number);
            continue;
        }
        const std::size_t headerAt = number == 1 ? kDatabaseHeaderSize : 0;
        if (number == 1 && !hasDatabaseMagic(page)) {
            unknown.push_back(number);
            continue;
        }
        switch (page[headerAt]) {
            case kLeafTable:
                if (!salvager.readLeaf(page, headerAt)) unknown.push_back(number);
                break;
            case kInteriorTable: case kInteriorIndex: case kLeafIndex: break;
            default: unknown.push_back(number);  // overflow, or damage
        }
    }
    for (uint32_t number : unknown)
        if (!salvager.overflowPages().count(number)) ++out.unreadablePages;
    for (auto& [id, row] : salvager.rows()) out.rows.push_back(std::move(row));
    return out;
}
