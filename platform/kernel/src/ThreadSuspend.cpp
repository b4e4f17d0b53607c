/*
 * Suspends another thread of the process by signalling it: the signal handler saves the thread's
 * registers and parks it on a futex until it is resumed. suspendThread claims a free slot as
 * key(tid, Requested), sends the signal with tgkill, and waits on the slot's sequence word until
 * the handler has marked it Parked or the timeout passes. onSuspendSignal copies the context's
 * general registers into the slot, moves it to Parked, wakes the suspender and sleeps until the
 * key changes. resumeThread moves Parked to Released and wakes the handler, which then frees the
 * slot. suspendedThreadRegisters copies the saved registers while the thread is parked.
 */
#include <platform_kernel/ThreadSuspend.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kernel {

namespace {

// A slot's key packs tid and state, so claiming, parking and abandoning are single CASes:
// a handler can never park in a slot that its suspender has already given up.
enum State : uint64_t { Requested = 1, Parked = 2, Released = 3, Abandoned = 4 };

// The tid sits above bit 8 and the state in the low byte: tid 1234 Parked gives (1234<<8)|2 =
// 315906. Every state is at least 1, so a key of 0 always marks a free slot.
uint64_t key(pid_t tid, State s) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(tid)) << 8) | s;
}

struct Slot {
    std::atomic<uint64_t> key{0};
    std::atomic<uint32_t> sequence{0};  // futex word: bumped on every state change
    // Filled by the handler before its CAS to Parked, so a reader that sees Parked through an
    // acquire load also sees these registers.
    greg_t registers[NGREG]{};
};

// At most this many threads can be requested or parked at once; beyond that, suspendThread fails.
constexpr int kSlots = 1024;
// Zero-initialised at compile time (in .bss): a start-up touches none of its 200 KB, which a
// dynamic initialiser zeroing each slot's atomics did (50 pages at every program load).
constinit Slot gSlots[kSlots];
constinit std::atomic<bool> gInstalled{false};

long futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

// The counter is bumped before FUTEX_WAKE, so a waiter that loaded the old value but has not slept
// yet returns from FUTEX_WAIT at once instead of missing the wake.
void wake(Slot& s) {
    s.sequence.fetch_add(1, std::memory_order_acq_rel);
    futex(&s.sequence, FUTEX_WAKE, INT_MAX, nullptr);
}

pid_t selfTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// errno is saved because gettid and futex may change it, and the interrupted code must find its
// own. A signal with no Requested slot for this tid, for example one its suspender already
// abandoned, does nothing.
void onSuspendSignal(int, siginfo_t*, void* context) {
    int savedErrno = errno;
    pid_t tid = selfTid();
    for (auto& s : gSlots) {
        uint64_t expected = key(tid, Requested);
        if (s.key.load(std::memory_order_acquire) != expected) continue;
        auto* uc = static_cast<ucontext_t*>(context);
        // The registers are copied before the CAS, so they are in place when the suspender sees
        // Parked; if the CAS fails because the request was abandoned, the copy goes unused.
        std::memcpy(s.registers, uc->uc_mcontext.gregs, sizeof s.registers);
        if (!s.key.compare_exchange_strong(expected, key(tid, Parked), std::memory_order_acq_rel)) continue;
        wake(s);
        // The sequence is loaded before the key is checked, so a release and wake landing between
        // the check and the wait changes the word, and FUTEX_WAIT returns instead of sleeping;
        // spurious wakeups simply check again.
        for (;;) {
            uint32_t seq = s.sequence.load(std::memory_order_acquire);
            if (s.key.load(std::memory_order_acquire) != key(tid, Parked)) break;
            futex(&s.sequence, FUTEX_WAIT, seq, nullptr);
        }
        // The parked thread frees the slot only after it has been released, so no new suspender
        // can claim the slot while this handler is still using it.
        s.key.store(0, std::memory_order_release);
        break;
    }
    errno = savedErrno;
}

Slot* parkedSlot(pid_t tid) {
    for (auto& s : gSlots)
        if (s.key.load(std::memory_order_acquire) == key(tid, Parked)) return &s;
    return nullptr;
}

}  // namespace

int suspendSignal() { return SIGRTMIN + 7; }

// Every signal except the fault signals is blocked while the handler runs. SA_RESTART makes system
// calls interrupted by the suspension restart, and SA_ONSTACK uses the thread's alternate stack if
// it has one.
bool prepareThreadSuspension() {
    if (gInstalled.load()) return true;
    struct sigaction sa {};
    sa.sa_sigaction = onSuspendSignal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigfillset(&sa.sa_mask);
    // Faults still reach their handlers while a thread is parked.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT}) sigdelset(&sa.sa_mask, sig);
    if (sigaction(suspendSignal(), &sa, nullptr) != 0) return false;
    gInstalled.store(true);
    return true;
}

bool suspendThread(pid_t tid, int timeoutMs) {
    // The caller's own thread is refused, because it would park waiting for a resume that only it
    // could send.
    if (tid <= 0 || tid == selfTid() || !prepareThreadSuspension()) return false;
    // A thread that is already parked counts as suspended, with no second slot or signal.
    if (parkedSlot(tid)) return true;
    Slot* slot = nullptr;
    for (auto& s : gSlots) {
        uint64_t none = 0;
        if (s.key.compare_exchange_strong(none, key(tid, Requested), std::memory_order_acq_rel)) {
            slot = &s;
            break;
        }
    }
    if (!slot) return false;
    // If the signal cannot be sent, for example because the thread is gone, the claimed slot is
    // freed.
    if (syscall(SYS_tgkill, static_cast<pid_t>(syscall(SYS_getpid)), tid, suspendSignal()) != 0) {
        slot->key.store(0, std::memory_order_release);
        return false;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        uint32_t seq = slot->sequence.load(std::memory_order_acquire);
        if (slot->key.load(std::memory_order_acquire) == key(tid, Parked)) return true;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsedMs >= timeoutMs) break;
        long leftMs = timeoutMs - elapsedMs;
        // The remaining time becomes the futex timeout: timeoutMs 250 with 100 elapsed gives {0,
        // 150000000}. A timeout of zero or less checks once and then abandons.
        timespec wait{leftMs / 1000, (leftMs % 1000) * 1000000};
        futex(&slot->sequence, FUTEX_WAIT, seq, &wait);
    }
    uint64_t expected = key(tid, Requested);
    // Succeeds only if the handler had not parked yet; the slot is then freed, and a late handler
    // finds no Requested key and returns. On failure, expected holds the actual key, and Parked
    // means the thread parked just in time.
    if (slot->key.compare_exchange_strong(expected, key(tid, Abandoned), std::memory_order_acq_rel)) {
        slot->key.store(0, std::memory_order_release);
        return false;
    }
    return expected == key(tid, Parked);
}

// Only a Parked slot can be released, and a second resumer loses the CAS. True is returned before
// the thread has left its handler, and the handler frees the slot afterwards.
bool resumeThread(pid_t tid) {
    Slot* s = parkedSlot(tid);
    if (!s) return false;
    uint64_t expected = key(tid, Parked);
    if (!s->key.compare_exchange_strong(expected, key(tid, Released), std::memory_order_acq_rel)) return false;
    wake(*s);
    return true;
}

// The registers are those the thread had when the signal was delivered.
bool suspendedThreadRegisters(pid_t tid, greg_t (&registers)[NGREG]) {
    Slot* s = parkedSlot(tid);
    if (!s) return false;
    std::memcpy(registers, s->registers, sizeof registers);
    return true;
}

}  // namespace kernel
