#pragma once
// The host's inputs as run-loop work: a terminal descriptor becomes a
// run-loop source that fires when keys are waiting, and SIGINT, SIGTERM,
// SIGHUP, SIGWINCH, SIGTSTP and SIGCONT reach the main queue as calls of
// onSignal. A reader thread waits on both with poll(2); nothing polls with
// sleeps.
//
// Made and destroyed on the main thread, which the callbacks run on; a
// signal's call still queued when the input is destroyed is dropped (its
// receiver may be gone: the main queue is drained again before exit).

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class RunLoopSource;

class HostInput {
public:
    // inputFd < 0: signals only. onInput must read what is waiting and then
    // call consumed(), after which the reader watches the descriptor again.
    HostInput(int inputFd, std::function<void()> onInput, std::function<void(int signal)> onSignal);
    ~HostInput();
    HostInput(const HostInput&) = delete;
    HostInput& operator=(const HostInput&) = delete;

    void consumed();

    // Stops the process's job as the terminal's suspend key does, for its shell to continue it
    // (`fg`); returns once continued, or at once when no shell controls the job (the kernel
    // ignores the stop then). Main thread; the terminal should be given back first.
    static void stopAsTheShellAsks();

private:
    void readerLoop();

    int inputFd_;
    std::atomic<bool> armed_{true};
    int wakePipe_[2] = {-1, -1};
    // Shared with the calls queued on the main queue, which hold it weakly; reset when destroyed.
    std::shared_ptr<const std::function<void(int)>> onSignal_;
    std::shared_ptr<RunLoopSource> source_;
    std::thread reader_;
};
