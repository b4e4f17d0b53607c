/*
 * Reads small files under /proc into a NUL-terminated buffer, and finds "Key: number" lines in
 * that text. readProcFile produces the text, and procField then scans it line by line.
 */
#include <platform_kernel/ProcFile.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace kernel {

long readProcFile(const char* path, char* buffer, std::size_t capacity) {
    if (!path || !buffer || capacity == 0) return -1;
    int fd;
    do fd = ::open(path, O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    std::size_t used = 0;
    bool failed = false;
    // One byte is always kept for the terminator, so at most capacity - 1 bytes are read. With
    // capacity 8192, a longer file is cut at 8191 bytes without an error.
    while (used + 1 < capacity) {
        ssize_t n = ::read(fd, buffer + used, capacity - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // The text is terminated even after a failed read, though the -1 return tells the caller not
    // to use it.
    buffer[used] = '\0';
    return failed ? -1 : static_cast<long>(used);
}

bool procField(const char* text, const char* key, int64_t* value) {
    if (!text || !key || !value) return false;
    for (const char* line = text; *line;) {
        const char* k = key;
        const char* p = line;
        while (*k && *p == *k) ++p, ++k;
        // The key must match from the start of a line and be followed directly by ':'. So key
        // "Active" does not match the line "Active(anon): 12 kB", because '(' follows.
        if (!*k && *p == ':') {
            ++p;
            while (*p == ' ' || *p == '\t') ++p;
            bool negative = *p == '-';
            if (negative) ++p;
            // A matching key whose value is not a number ends the search with false instead of
            // looking further.
            if (*p < '0' || *p > '9') return false;
            // Digits past what 64 bits hold saturate instead of wrapping.
            const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
            uint64_t v = 0;
            for (; *p >= '0' && *p <= '9'; ++p) {
                const unsigned digit = static_cast<unsigned>(*p - '0');
                v = v > (limit - digit) / 10 ? limit : v * 10 + digit;
            }
            *value = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
            return true;
        }
        while (*line && *line != '\n') ++line;
        if (*line == '\n') ++line;
    }
    return false;
}

}  // namespace kernel
