#pragma once
// Sends the process's own stdout and stderr (logs, kit notices) to a file
// while the host runs; the screen and the host's own messages use the saved
// copies of the original descriptors. Restores them when destroyed.
//
// The file is the sandbox's own: never written through a link, never waited
// on as a FIFO. One that reached kRotationBytes when the host starts is kept
// as the previous one ("<name>.1", replacing an older one) and a new one begun.
//
// Main thread.

#include <sys/types.h>

#include <memory>
#include <string>

class ConsoleRedirect {
public:
    // The size at which a start begins a new file: the console keeps at most this and one
    // launch's lines, plus the previous file.
    static constexpr off_t kRotationBytes = off_t{1} << 20;
    static constexpr const char* kPreviousSuffix = ".1";

    // Nothing (and `*error`) when the console cannot be redirected. A file that something
    // else stands in place of (a link, a FIFO, a folder) is not used: the console then goes
    // nowhere and unusedFile() says which file and why.
    static std::unique_ptr<ConsoleRedirect> start(const std::string& path, std::string* error);
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

    int savedOut() const { return out_; }
    int savedErr() const { return err_; }
    // "cannot use PATH: why; the console is not kept", or empty.
    const std::string& unusedFile() const { return unused_; }

private:
    ConsoleRedirect(int out, int err, std::string unused) : out_(out), err_(err), unused_(std::move(unused)) {}
    int out_, err_;
    std::string unused_;
};
