#pragma once
// Test helper: a folder nested thousands deep, and a child process with few descriptors to
// work on it. No path names such depths (they pass PATH_MAX) and no process of the usual 1,024
// descriptors holds one per level, so the folder is made a level at a time from its parent's
// descriptor, keeping one open.
// Header-only and free of the platform's own code, so every test target can include it.

#include <cerrno>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace deepfolder {

// The usual soft limit of open files of a process started from a login shell.
constexpr rlim_t kUsualOpenFiles = 1024;
// Deeper than any process of the usual limit has descriptors for.
constexpr int kDepth = 3000;

// Makes the folder `path` (its parent must exist) holding `depth` folders "d", each in the one
// before, with a file "f" in every one of them. False when something could not be made.
inline bool make(const std::string& path, int depth = kDepth) {
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; folder >= 0 && level <= depth; ++level) {
        const int file = ::openat(folder, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool written = file >= 0 && ::write(file, "x", 1) == 1;
        if (file >= 0) ::close(file);
        int next = -1;
        if (written && level < depth && ::mkdirat(folder, "d", 0700) == 0)
            next = ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        if (!written) return false;
        if (level == depth) return true;
        folder = next;
    }
    return false;
}

// Removes what make() left at `path` (a test that failed leaves it): the folder "d" below the
// top is moved up to the top, level after level, so that two descriptors do. Nothing happens
// when the path is not there.
inline void removeMade(const std::string& path) {
    const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return;
    for (;;) {
        (void)::unlinkat(top, "f", 0);
        const int below = ::openat(top, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0) break;
        const bool deeper = ::renameat(below, "d", top, "up") == 0;
        (void)::unlinkat(below, "f", 0);
        ::close(below);
        if (::unlinkat(top, "d", AT_REMOVEDIR) != 0 || !deeper || ::renameat(top, "up", top, "d") != 0) break;
    }
    ::close(top);
    (void)::rmdir(path.c_str());
}

// Runs `body` in a forked child whose soft limit of open files is `openFiles`; true when the
// body answered true. The body must not use the test framework's assertions (they would be
// reported by the child, which ends with _exit).
inline bool inChild(const std::function<bool()>& body, rlim_t openFiles = kUsualOpenFiles) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        rlimit limit{};
        bool ok = ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
        limit.rlim_cur = openFiles < limit.rlim_max ? openFiles : limit.rlim_max;
        ok = ok && ::setrlimit(RLIMIT_NOFILE, &limit) == 0 && body();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    pid_t reaped;
    do reaped = ::waitpid(child, &status, 0);
    while (reaped < 0 && errno == EINTR);
    return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace deepfolder
