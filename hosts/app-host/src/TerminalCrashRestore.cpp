#include <app_host/TerminalCrashRestore.h>

#include <crash_core/CRCrashC.h>
#include <crash_core/CRSignalInfo.h>
#include <platform_kernel/SignalStage.h>
#include <platform_kernel/ThreadSuspend.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// A handler's own stack, for a fault of an overflowed main-thread stack.
constexpr std::size_t kHandlerStackSize = 64 * 1024;

// Besides the crash kit's fatal signals and the real-time ones, the signals whose default action
// ends the process (signal(7)): sent by another process (kill -QUIT, -USR1, ...) or by the kernel
// at a resource limit (SIGXCPU, SIGXFSZ), they end the app as abruptly as a crash.
constexpr int kOtherEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGALRM, SIGTERM,
                                       SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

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

// Ours on `signal` where it takes its default action now. A handler found in place (the kit's,
// a sanitizer's) or an ignored signal is left as it is; the kit, started later, chains to ours,
// and a later owner of a signal (the host's orderly ends on SIGINT, SIGTERM and SIGHUP) replaces
// ours.
void installWhereDefault(int signal, const struct sigaction& action) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) != 0) return;
    const bool byDefault = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
    if (byDefault) sigaction(signal, &action, nullptr);
}

// Once per process, at the first arming: the crash kit's callback, and handlers of every signal
// that ends the process by default wherever nothing else handles it, but the one the kernel
// layer takes to suspend threads.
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
    // Another ending signal meanwhile waits until the terminal is back, and then the process
    // has ended by the first.
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    const int* signals = crsignal_fatalSignals();
    for (int i = 0; i < crsignal_numFatalSignals(); ++i) installWhereDefault(signals[i], action);
    for (int signal : kOtherEndingSignals) installWhereDefault(signal, action);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        if (signal != kernel::suspendSignal()) installWhereDefault(signal, action);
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
