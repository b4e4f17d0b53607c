#pragma once
// Test helper: a forked child with a mount namespace of its own, for a test that mounts a
// folder over another. The child makes every mount it sees private first, so what it mounts
// stays in its namespace and goes with it: nothing reaches the machine's other processes.
// As root the child only leaves the shared mount namespace; otherwise it first takes a user
// namespace of its own, in which it is root. Where neither is permitted (a container that
// forbids them) the body does not run, and the caller says why its test is skipped.
// Header-only and free of the platform's own code, so every test target can include it.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace privatemount {

// How the body's child ended.
struct Result {
    bool ran = false;     // the namespace was had and the body ran
    bool passed = false;  // ... and answered true
    std::string why;      // why it did not run
};

namespace detail {

// The exit status of a child that could not have its namespace.
constexpr int kUnavailable = 77;

inline bool writeFile(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// In the child: a mount namespace of its own, all mounts private; "" or why not.
inline std::string enter() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        const int asIs = errno;
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(asIs) +
                   "; unshare(CLONE_NEWUSER | CLONE_NEWNS): " + std::strerror(errno);
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return "cannot map the user namespace's root";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    return {};
}

}  // namespace detail

// Binds the folder `from` over the folder `onto`, in the child's namespace.
inline bool bind(const std::string& from, const std::string& onto) {
    return ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// Runs `body` in a forked child of a mount namespace of its own. The body must not use the
// test framework's assertions (the child ends with _exit); it may print why it fails.
inline Result inChild(const std::function<bool()>& body) {
    int report[2];
    if (::pipe(report) != 0) return {false, false, std::string("pipe: ") + std::strerror(errno)};
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return {false, false, std::string("fork: ") + std::strerror(errno)};
    }
    if (child == 0) {
        ::close(report[0]);
        const std::string why = detail::enter();
        if (!why.empty()) {
            (void)!::write(report[1], why.data(), why.size());
            ::_exit(detail::kUnavailable);
        }
        ::_exit(body() ? 0 : 1);
    }
    ::close(report[1]);
    std::string why;
    char buffer[256];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) why.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    ::close(report[0]);
    int status = 0;
    pid_t reaped;
    do reaped = ::waitpid(child, &status, 0);
    while (reaped < 0 && errno == EINTR);
    if (reaped != child || !WIFEXITED(status)) return {true, false, {}};
    if (WEXITSTATUS(status) == detail::kUnavailable && !why.empty()) return {false, false, why};
    return {true, WEXITSTATUS(status) == 0, {}};
}

}  // namespace privatemount
