/*
 * File helpers that open paths through SandboxFile and then work on descriptors. They cover
 * bounded path formatting, whole-file reads that keep the tail when a limit is set, and recursive
 * deletion done relative to open folder descriptors without following links. They also provide a
 * buffered writer, which is opened, written and closed, with closing flushing it. The buffered
 * reader is filled once on open and then read up to a delimiter, refilling as it drains. Reads and
 * writes retry on EINTR and treat a zero-byte transfer as failure.
 */
#include <crash_core/CRFileUtils.h>

#include <platform_foundation/SandboxFile.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Empties the open folder `dir`; subfolders are emptied and removed, links removed as links.
bool deleteContentsOf(int dir) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed while the caller's dir stays open for the *at calls.
    const int listing = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR* folder = listing < 0 ? nullptr : fdopendir(listing);
    if (!folder) {
        if (listing >= 0) close(listing);
        return false;
    }
    bool ok = true;
    while (dirent* entry = readdir(folder)) {
        if (isDotEntry(entry->d_name)) continue;
        struct stat st {};
        // A failed entry marks the result false, but the loop goes on removing the other entries.
        if (fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = openat(dir, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The recursion runs even when ok is already false. Removing the folder afterwards
            // fails if emptying it did not succeed, since a folder that is not empty cannot be
            // removed.
            ok = child >= 0 && deleteContentsOf(child) && ok;
            if (child >= 0) close(child);
            ok = unlinkat(dir, entry->d_name, AT_REMOVEDIR) == 0 && ok;
        } else {
            // Files and links are unlinked themselves; a link's target is not touched.
            ok = unlinkat(dir, entry->d_name, 0) == 0 && ok;
        }
    }
    closedir(folder);
    return ok;
}

bool fill(CRBufferedReader* r) {
    if (r->dataStartPos > 0) {
        // Unread bytes move to the front first: start 6 and end 10 leave 4 bytes at positions 0 to
        // 3, with end 4.
        std::memmove(r->buffer, r->buffer + r->dataStartPos, static_cast<size_t>(r->dataEndPos - r->dataStartPos));
        r->dataEndPos -= r->dataStartPos;
        r->dataStartPos = 0;
    }
    // One successful read is enough; the loop repeats only after EINTR. False means end of file or
    // an error, while true without a read means the buffer was already full.
    while (r->dataEndPos < r->bufferLength) {
        ssize_t n = read(r->fd, r->buffer + r->dataEndPos, static_cast<size_t>(r->bufferLength - r->dataEndPos));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        r->dataEndPos += static_cast<int>(n);
        return true;
    }
    return true;
}

}  // namespace

extern "C" {

bool crfu_formatPath(char* buffer, size_t size, const char* format, ...) {
    if (!buffer || size == 0) {
        errno = ENAMETOOLONG;
        return false;
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // Truncated output counts as failure, and the buffer is emptied so that no cut-off path is
    // left in it.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buffer[0] = '\0';
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

const char* crfu_lastPathEntry(const char* path) {
    if (!path) return nullptr;
    const char* slash = std::strrchr(path, '/');
    // A path ending in '/' gives the empty string.
    return slash ? slash + 1 : path;
}

bool crfu_writeBytesToFD(int fd, const char* bytes, int length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes is treated as failure instead of being retried.
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<int>(n);
    }
    return true;
}

bool crfu_readEntireFile(const char* path, char** data, int* length, int maxLength) {
    *data = nullptr;
    if (length) *length = 0;
    // A FIFO is refused instead of waited on, a device or a link is not read.
    int fd = SandboxFile::open(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    off_t size = st.st_size;
    // With a limit, only the last maxLength bytes are kept: a 10000-byte file with limit 4096
    // seeks to 5904 and reads 4096 bytes. A limit of 0 or less reads the whole file.
    if (maxLength > 0 && size > maxLength) {
        if (lseek(fd, size - maxLength, SEEK_SET) < 0) {
            close(fd);
            return false;
        }
        size = maxLength;
    }
    // One extra byte holds the terminator added after reading. The caller frees data.
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!buffer) {
        close(fd);
        return false;
    }
    off_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    close(fd);
    // A file that shrank after fstat, or a read error, fails the whole call.
    if (got != size) {
        std::free(buffer);
        return false;
    }
    buffer[size] = '\0';
    *data = buffer;
    if (length) *length = static_cast<int>(size);
    return true;
}

bool crfu_makePath(const char* absolutePath) { return SandboxFile::makeFolders(absolutePath); }

bool crfu_removeFile(const char* path, bool mustExist) {
    // Whether the file had to exist only changes what a caller logs: missing is not removed.
    (void)mustExist;
    return path && SandboxFile::remove(path);
}

bool crfu_deleteContentsOfPath(const char* path) {
    if (!path) return false;
    const char* base = crfu_lastPathEntry(path);
    // "." and ".." are refused as the last entry of the path.
    if (isDotEntry(base)) return false;
    // The item from its folder, reached without a link below the sandbox root.
    char leaf[NAME_MAX + 1];
    const int parent = SandboxFile::openParent(path, leaf);
    if (parent < 0) return false;
    struct stat st {};
    bool ok = fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // A file or link is removed itself, but a folder is only emptied and stays in place.
    if (ok && !S_ISDIR(st.st_mode)) {
        ok = unlinkat(parent, leaf, 0) == 0;
    } else if (ok) {
        const int dir = openat(parent, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = dir >= 0 && deleteContentsOf(dir);
        if (dir >= 0) close(dir);
    }
    close(parent);
    return ok;
}

bool crfu_openBufferedWriter(CRBufferedWriter* w, const char* path, char* buffer, int length) {
    w->buffer = buffer;
    w->bufferLength = length;
    w->position = 0;
    // O_EXCL makes an existing file a failure. On failure fd is negative, and later writes and
    // flushes return false.
    w->fd = SandboxFile::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
    return w->fd >= 0;
}

bool crfu_flushBufferedWriter(CRBufferedWriter* w) {
    if (w->fd < 0) return false;
    if (w->position > 0 && !crfu_writeBytesToFD(w->fd, w->buffer, w->position)) return false;
    // position is reset only after a successful write, so data that failed to write stays in the
    // buffer.
    w->position = 0;
    return true;
}

void crfu_closeBufferedWriter(CRBufferedWriter* w) {
    if (w->fd < 0) return;
    // A failed flush is not reported. fd is set to -1 so that a second close does nothing.
    crfu_flushBufferedWriter(w);
    close(w->fd);
    w->fd = -1;
}

bool crfu_writeBufferedWriter(CRBufferedWriter* w, const char* data, int length) {
    // Without a file nothing is written, also not into the buffer.
    if (w->fd < 0) return false;
    // Data that does not fit in the free space flushes the buffer first. With bufferLength 100 and
    // position 80, 30 bytes flush and are then copied to 0..29. 150 bytes flush and then go
    // straight to the file.
    if (length > w->bufferLength - w->position && !crfu_flushBufferedWriter(w)) return false;
    if (length > w->bufferLength) return crfu_writeBytesToFD(w->fd, data, length);
    std::memcpy(w->buffer + w->position, data, static_cast<size_t>(length));
    w->position += length;
    return true;
}

bool crfu_openBufferedReader(CRBufferedReader* r, const char* path, char* buffer, int length) {
    r->buffer = buffer;
    // The last byte of the caller's buffer is kept for the terminator written at
    // buffer[bufferLength].
    r->bufferLength = length - 1;
    r->dataStartPos = 0;
    r->dataEndPos = 0;
    r->fd = -1;
    if (r->bufferLength < 1) return false;  // no room beside the terminator
    r->fd = SandboxFile::open(path, O_RDONLY | O_NOFOLLOW);
    if (r->fd < 0) return false;
    buffer[r->bufferLength] = '\0';
    // The result of this first fill is ignored, so an empty file still opens.
    fill(r);
    return true;
}

void crfu_closeBufferedReader(CRBufferedReader* r) {
    if (r->fd >= 0) close(r->fd);
    r->fd = -1;
}

bool crfu_readBufferedReaderUntilChar(CRBufferedReader* r, int ch, char* dst, int* length) {
    int copied = 0;
    // On entry *length is dst's capacity; on return it is the number of bytes copied, delimiter
    // included, and dst gets no terminator. With data ab\ncd, delimiter '\n' and limit 10, dst
    // holds ab\n and length is 3.
    int limit = *length;
    for (;;) {
        while (r->dataStartPos < r->dataEndPos && copied < limit) {
            char c = r->buffer[r->dataStartPos++];
            dst[copied++] = c;
            if (c == static_cast<char>(ch)) {
                *length = copied;
                return true;
            }
        }
        // Stops on a full dst, end of file or a read error. The call then returns false but still
        // reports what was copied.
        if (copied >= limit || !fill(r) || r->dataStartPos >= r->dataEndPos) break;
    }
    *length = copied;
    return false;
}

}  // extern "C"
