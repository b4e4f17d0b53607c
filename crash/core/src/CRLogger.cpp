#include <crash_core/CRFileUtils.h>
#include <crash_core/CRLogger.h>

#include <platform_foundation/SandboxFile.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

char gPath[CRFU_MAX_PATH_LENGTH];
std::atomic<int> gFd{STDOUT_FILENO};

}  // namespace

extern "C" {

void crlog_log(const char* format, ...) {
    char line[CRLOG_LINE_LENGTH];
    int n;
    if (!format) {
        n = std::snprintf(line, sizeof line, "(null)");
    } else {
        va_list args;
        va_start(args, format);
        n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
    }
    if (n < 0) return;
    if (n >= static_cast<int>(sizeof line)) {
        n = sizeof line - 1;
        // A line cut at the buffer's end still ends as the whole one would (a format's last
        // character is the text's last).
        const std::size_t formatLength = format ? std::strlen(format) : 0;
        if (formatLength > 0 && format[formatLength - 1] == '\n') line[n - 1] = '\n';
    }
    int fd = gFd.load();
    crfu_writeBytesToFD(fd, line, n);
    if (fd != STDOUT_FILENO) crfu_writeBytesToFD(STDOUT_FILENO, line, n);
}

bool crlog_setLogFilename(const char* filename, bool overwrite) {
    if (!filename) return false;
    // Kept whole for crlog_clearLogFile, or not used at all: a path cut short names another file.
    if (filename != gPath && std::strlen(filename) >= sizeof gPath) {
        crlog_log("CRLogger: Could not open %s: %s\n", filename, std::strerror(ENAMETOOLONG));
        return false;
    }
    // Never through a link (it would empty or fill a file elsewhere), never waiting on a FIFO.
    int fd = SandboxFile::open(filename, O_WRONLY | O_CREAT | O_NOFOLLOW | (overwrite ? O_TRUNC : O_APPEND));
    if (fd < 0) {
        crlog_log("CRLogger: Could not open %s: %s\n", filename, SandboxFile::describeError(errno));
        return false;
    }
    if (gPath != filename) std::memcpy(gPath, filename, std::strlen(filename) + 1);
    int previous = gFd.exchange(fd);
    if (previous > 2) close(previous);
    return true;
}

bool crlog_clearLogFile(void) {
    return gPath[0] && crlog_setLogFilename(gPath, true);
}

}  // extern "C"
