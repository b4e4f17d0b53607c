#pragma once
// Test helper: waits for a child process through a process descriptor (never by sleeping),
// collecting what it writes to one pipe, until it has exited and the pipe is closed or the
// deadline passed; then it kills a child still running, reaps it and closes the pipe.

#include <cerrno>
#include <ctime>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace childwait {

struct Outcome {
    bool finished = false;  // false: the deadline passed (the child was killed)
    int exitSignal = 0;     // the signal that ended it, 0 when it exited
    int exitCode = -1;
    std::string output;
};

inline Outcome waitForChild(pid_t pid, int outputFd, int deadlineSeconds) {
    Outcome result;
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    struct timespec start {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool outputOpen = true;
    char buffer[4096];
    for (;;) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long left = deadlineSeconds * 1000L -
                          ((now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000);
        if (left <= 0) break;
        struct pollfd fds[2] = {{pidfd, POLLIN, 0}, {outputOpen ? outputFd : -1, POLLIN, 0}};
        const int n = poll(fds, 2, int(left));
        if (n < 0 && errno == EINTR) continue;
        if (fds[1].revents) {
            const ssize_t r = read(outputFd, buffer, sizeof buffer);
            if (r > 0)
                result.output.append(buffer, std::size_t(r));
            else
                outputOpen = false;
        }
        if (fds[0].revents && !outputOpen) {
            result.finished = true;
            break;
        }
    }
    if (!result.finished) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) result.exitSignal = WTERMSIG(status);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    close(outputFd);
    if (pidfd >= 0) close(pidfd);
    return result;
}

}  // namespace childwait
