#pragma once
// The terminal put back as the host found it when a signal ends the process: the bytes that end
// the drawing attributes, show the cursor, end the keypad mode and leave the alternate screen
// (the terminal's own, prepared at normal time), and the terminal modes from before the host
// took it. The crash path writes them with write(2) and sets the modes with tcsetattr, nothing
// else. Armed while the host draws on the terminal: the crash kit calls it once its report is
// written, before the process ends (the crash core's process-ending callback), and so do the
// host's own handlers of every signal whose default action ends the process (the kit's fatal
// ones, SIGQUIT, SIGUSR1, SIGXCPU, the real-time ones, ...) that nothing else handled when the
// terminal was first armed, but the kernel layer's thread-suspension signal; they then end the
// process by the signal's default action, so its exit status (and a core) is the signal's.
//
// arm and disarm: main thread, at normal time. restoreNow: any thread, async-signal-safe; it
// writes at most once an arming.

#include <cstddef>
#include <string_view>

#include <termios.h>

class TerminalCrashRestore {
public:
    // The restoring bytes of the terminal descriptions in use are a few dozen (xterm-256color's
    // end of attributes and colours, cursor shown, keypad off and alternate screen left: 50
    // bytes; screen's 38, linux's 23); a longer set is not written at all, as a sequence cut
    // short would show as text.
    static constexpr std::size_t kMostBytes = 256;

    // From now on a crash writes `bytes` to outFd and sets `modes` (when given) on inFd. The
    // descriptors must stay open until disarm().
    static void arm(int inFd, int outFd, std::string_view bytes, const termios* modes);
    // The host gave the terminal back itself (its end, Ctrl-Z): a crash writes nothing.
    static void disarm();
    // Puts the terminal back, if armed (and disarms).
    static void restoreNow();
};
