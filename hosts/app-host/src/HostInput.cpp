/*
 * A reader thread waits with poll on a private wake pipe, on the process-wide pipe the signal
 * handlers write, and, while armed, on the input descriptor. It passes each signal to the main
 * queue as a call of the signal callback, and passes input readiness to a run-loop source on the
 * main run loop. After it reports input it stops watching the descriptor until consumed() re-arms
 * it, so one readable state gives one report. The destructor writes 'x' to the wake pipe, joins
 * the reader, drops the callback and removes the source.
 */
#include <app_host/HostInput.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/RunLoopSource.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Written by the signal handlers: one byte a signal. Made once per process.
int gSignalPipe[2] = {-1, -1};


// Only async-signal-safe steps: one write of the signal number as a single byte. errno is saved
// and restored so the interrupted code sees its own value. The write end is non-blocking, so when
// the pipe is full the byte is dropped instead of blocking inside the handler.
void onSignal(int signal) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    if (gSignalPipe[1] >= 0) (void)!write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// The early return installs the handlers once per process. If pipe2 fails, no handler is installed
// and a later call tries again. SA_RESTART lets system calls interrupted by these signals resume.
// SIGPIPE is ignored, so a write to a closed pipe fails with an error instead of ending the
// process.
void installHandlers() {
    if (gSignalPipe[0] >= 0) return;
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGTSTP, SIGCONT}) sigaction(s, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

void HostInput::stopAsTheShellAsks() {
    // The stop signal's own action, for this once: the whole job stops, and the shell sees it.
    struct sigaction stop {}, ours {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    // The handler saved in `ours` is put back below. kill(0, ...) sends the stop to every process
    // in the group.
    sigaction(SIGTSTP, &stop, &ours);
    kill(0, SIGTSTP);
    // Continued (or never stopped: a job no shell controls ignores it).
    sigaction(SIGTSTP, &ours, nullptr);
}

HostInput::HostInput(int inputFd, std::function<void()> onInput, std::function<void(int)> onSignalCallback)
    : inputFd_(inputFd), onSignal_(std::make_shared<const std::function<void(int)>>(std::move(onSignalCallback))) {
    installHandlers();
    (void)!pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK);
    // Armed before the reader starts, so its first poll already watches the input.
    armed_ = true;
    source_ = std::make_shared<RunLoopSource>(std::move(onInput));
    NSRunLoop::mainRunLoop()->addSource(source_, NSRunLoopCommonModes);
    // Started last, after the source is on the run loop, because readerLoop signals source_.
    reader_ = std::thread([this] { readerLoop(); });
}

HostInput::~HostInput() {
    if (wakePipe_[1] >= 0) {
        unsigned char stop = 'x';
        (void)!write(wakePipe_[1], &stop, 1);
    }
    // Joined before the callback is dropped and the source invalidated, so the reader no longer
    // touches either of them.
    if (reader_.joinable()) reader_.join();
    // Calls still queued find no receiver.
    onSignal_.reset();
    source_->invalidate();
    NSRunLoop::mainRunLoop()->removeSource(source_, NSRunLoopCommonModes);
    for (int fd : wakePipe_)
        if (fd >= 0) close(fd);
}

// Called by the main thread once it has read the input. The 'w' byte wakes a poll that is blocked
// without the input descriptor, so the poll set is rebuilt with it.
void HostInput::consumed() {
    armed_ = true;
    unsigned char wake = 'w';
    (void)!write(wakePipe_[1], &wake, 1);
}

void HostInput::readerLoop() {
    for (;;) {
        pollfd fds[3];
        int n = 0;
        fds[n++] = {wakePipe_[0], POLLIN, 0};
        fds[n++] = {gSignalPipe[0], POLLIN, 0};
        // armed_ is read again on each turn, so a re-arm takes effect at the next poll.
        bool watchInput = inputFd_ >= 0 && armed_;
        if (watchInput) fds[n++] = {inputFd_, POLLIN, 0};
        // No timeout. EINTR is retried; any other poll error ends the reader for good.
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) {
            unsigned char buf[64];
            ssize_t got = read(wakePipe_[0], buf, sizeof buf);
            // Bytes other than 'x' (the 'w' from consumed) only cause the loop to rebuild its poll
            // set.
            for (ssize_t i = 0; i < got; ++i)
                if (buf[i] == 'x') return;
        }
        if (fds[1].revents) {
            unsigned char buf[64];
            ssize_t got = read(gSignalPipe[0], buf, sizeof buf);
            for (ssize_t i = 0; i < got; ++i) {
                int signal = buf[i];
                // A weak pointer, so a call still queued after the destructor's reset finds
                // nothing and does nothing.
                std::weak_ptr<const std::function<void(int)>> callback = onSignal_;
                dispatch_async(dispatch_get_main_queue(), [callback, signal] {
                    if (auto call = callback.lock()) (*call)(signal);
                });
            }
        }
        if (watchInput && fds[2].revents) {
            // The main thread reads; until it says so, the descriptor stays readable.
            armed_ = false;
            // On hangup, error or an invalid descriptor the input is given up: inputFd_ becomes -1
            // so it is never watched again. The main thread is still told this once.
            if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) inputFd_ = -1;
            source_->signal();
        }
    }
}
