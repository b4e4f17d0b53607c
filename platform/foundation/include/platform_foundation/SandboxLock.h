#pragma once
// One process at a time on an app's sandbox. The first process takes an exclusive lock on a file
// directly under the sandbox root and keeps it while it lives; a later one is told at once that
// the sandbox is in use, before it has opened anything else there, so two processes never both
// send, expire or judge (a crash, an out-of-memory exit) what the sandbox holds.
//
// The lock belongs to the open files (flock): a process that ends, killed or not, releases it
// with its descriptors, and a program it starts does not inherit it. Both the lock file and the
// root folder itself are locked: a lock file removed while its holder runs would let a later
// process lock a new file of that name, but the folder stays the one the holder locked. The
// lock file is created 0600 and never opened through a symbolic link or as anything but a
// regular file (a FIFO in its place never blocks the open); a link, FIFO, socket or folder in
// its place is removed by name, with a line in the console. A lock file removed between its
// opening and its lock is taken again.
//
// Main thread, once a process, before the app starts; what it locks stays locked until exit.

#include <string>

class SandboxLock {
public:
    static constexpr const char* kFileName = ".sandbox.lock";

    enum class Outcome {
        Locked,  // this process holds the sandbox (also when asked again)
        InUse,   // another process holds it
        Failed,  // no lock could be taken: `problem` says why
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        std::string problem;
    };

    // Locks the sandbox whose root is the existing folder `root` for the rest of this process's
    // life. Never waits.
    [[nodiscard]] static Result lockForProcess(const std::string& root);
};
