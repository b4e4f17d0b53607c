#include <app_host/TerminalCrashRestore.h>

#include <crash_core/CRCrashC.h>
#include <crash_core/CRSignalInfo.h>
#include <platform_kernel/SignalStage.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// A handler's own stack, for a fault of an overflowed main-thread stack.
constexpr std::size_t kHandlerStackSize = 64 * 1024;

// Written at normal time while disarmed, read by the crash path once armed.
std::atomic<bool> gArmed{false};
char gBytes[TerminalCrashRestore::kMostBytes];
std::size_t gLength = 0;
termios gModes{};
bool gHaveModes = false;
int gInFd = -1, gOutFd = -1;

void onFatalSignal(int signal) {
    TerminalCrashRestore::restoreNow();
    kern_raiseWithDefaultAction(signal);
}

// Once per process, at the first arming: the crash kit's callback, and handlers of the fatal
// signals the kit catches wherever nothing else handles them. A handler found in place (the
// kit's, a sanitizer's) is left there; the kit, started later, chains to ours.
void installOnce() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    crcrash_setProcessEndingCallback(&TerminalCrashRestore::restoreNow);
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        void* stack = mmap(nullptr, kHandlerStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack != MAP_FAILED) {
            stack_t ours{};
            ours.ss_sp = stack;
            ours.ss_size = kHandlerStackSize;
            if (sigaltstack(&ours, nullptr) != 0) munmap(stack, kHandlerStackSize);
        }
    }
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    const int* signals = crsignal_fatalSignals();
    for (int i = 0; i < crsignal_numFatalSignals(); ++i) {
        struct sigaction previous {};
        if (sigaction(signals[i], nullptr, &previous) != 0) continue;
        const bool byDefault = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
        if (byDefault) sigaction(signals[i], &action, nullptr);
    }
}

}  // namespace

void TerminalCrashRestore::arm(int inFd, int outFd, std::string_view bytes, const termios* modes) {
    gArmed.store(false);
    gLength = bytes.size() <= kMostBytes ? bytes.size() : 0;
    std::memcpy(gBytes, bytes.data(), gLength);
    gHaveModes = modes != nullptr;
    if (modes) gModes = *modes;
    gInFd = inFd;
    gOutFd = outFd;
    installOnce();
    gArmed.store(true);
}

void TerminalCrashRestore::disarm() { gArmed.store(false); }

void TerminalCrashRestore::restoreNow() {
    if (!gArmed.exchange(false)) return;
    const int saved = errno;
    for (std::size_t done = 0; done < gLength;) {
        const ssize_t n = write(gOutFd, gBytes + done, gLength - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (gHaveModes) tcsetattr(gInFd, TCSANOW, &gModes);
    errno = saved;
}
