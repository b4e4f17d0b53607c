#include <app_host/ConsoleRedirect.h>

#include <platform_foundation/NSLog.h>
#include <platform_foundation/SandboxFile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens the console file for appending, as the sandbox's own file (never through a link, never
// waiting on a FIFO, never one with other names). One that has reached the rotation size is
// first set aside as the previous one, replacing the one before; anything else in that place (a
// folder, a link) is removed by name first, said in the console. -1 with errno on failure.
int openConsoleFile(const std::string& path) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
    int fd = SandboxFile::open(path.c_str(), flags);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < ConsoleRedirect::kRotationBytes) return fd;
    ::close(fd);
    const std::string previous = path + ConsoleRedirect::kPreviousSuffix;
    (void)SandboxFile::removeStrayItem(previous, true);
    // Not set aside, the file goes on growing: said, with why.
    if (!SandboxFile::rename(path.c_str(), previous.c_str()))
        NSLog("%s could not be set aside as %s: %s", path.c_str(), previous.c_str(), SandboxFile::describeError(errno));
    return SandboxFile::open(path.c_str(), flags);
}

}  // namespace

std::unique_ptr<ConsoleRedirect> ConsoleRedirect::start(const std::string& path, std::string* error) {
    std::string unused;
    int file = openConsoleFile(path);
    if (file < 0) {
        const int why = errno;
        // Something planted in the file's place is not written to; the console then goes
        // nowhere, and the host says so. Any other failure is the sandbox's.
        if (why != SandboxFile::kLinkInPath && why != SandboxFile::kNotRegularFile && why != EISDIR) {
            if (error) *error = "cannot write " + path + ": " + std::strerror(why);
            return nullptr;
        }
        unused = "cannot use " + path + ": " + SandboxFile::describeError(why) + "; the console is not kept";
        file = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (file < 0) {
            if (error) *error = "cannot write /dev/null: " + std::string(std::strerror(errno));
            return nullptr;
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    int err = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (out < 0 || err < 0 || dup2(file, STDOUT_FILENO) < 0 || dup2(file, STDERR_FILENO) < 0) {
        if (error) *error = std::string("cannot redirect the console: ") + std::strerror(errno);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            close(out);
        }
        if (err >= 0) {
            dup2(err, STDERR_FILENO);
            close(err);
        }
        close(file);
        return nullptr;
    }
    close(file);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return std::unique_ptr<ConsoleRedirect>(new ConsoleRedirect(out, err, std::move(unused)));
}

ConsoleRedirect::~ConsoleRedirect() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out_, STDOUT_FILENO);
    dup2(err_, STDERR_FILENO);
    close(out_);
    close(err_);
}
