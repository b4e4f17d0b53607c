/*
 * Emulates Mach exception ports, messages and thread suspension using Linux signals and futexes.
 * task_set_exception_ports records a port for each exception type and installs firstChance for the
 * five fault signals. A fault claims a slot on its port, wakes receivers through the port's
 * sequence word, and sleeps on the slot's state. mach_msg's receive path turns the posted slot
 * into a request whose reply port names the slot, and its send path stores the reply and wakes the
 * faulting thread. A fault that has no port, finds no free slot, or is not answered with
 * KERN_SUCCESS falls through to the actions recorded by kern_sigaction.
 */
#include <platform_kernel/ExceptionPort.h>
#include <platform_kernel/SignalStage.h>
#include <platform_kernel/ThreadSuspend.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

namespace {

constexpr int kMaxPorts = 8;
// When all 16 slots are in flight, a further fault finds no slot and goes straight to the signal
// stage.
constexpr int kSlotsPerPort = 16;
constexpr int kMaxSuspended = 16;
// These type numbers index gRegistrations and are the bit positions of an exception mask (1u <<
// type).
constexpr int kTypeBadAccess = 1;
constexpr int kTypeBadInstruction = 2;
constexpr int kTypeArithmetic = 3;
constexpr int kTypeBreakpoint = 6;
// These replace si_code for SIGSEGV and SIGBUS; the other fault signals pass si_code through
// unchanged.
constexpr int64_t kInvalidAddress = 1;
constexpr int64_t kMemoryError = 10;
// Reply ports name a request slot: marker | port index << 8 | slot.
constexpr mach_port_t kReplyMarker = 0x40000000;
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};

// A slot moves kFree → kReplied (claimed) → kPosted → kReceived → kReplied → kFree. Claiming it as
// kReplied hides it from receive, send and thread_get_state while its fields are being written.
enum SlotState : uint32_t { kFree, kPosted, kReceived, kReplied };

struct Slot {
    std::atomic<uint32_t> state{kFree};  // futex word of the faulting thread
    pid_t tid = 0;
    int type = 0;
    int64_t code = 0;
    int64_t subcode = 0;
    const ucontext_t* context = nullptr;
    kern_return_t reply = KERN_FAILURE;
};

struct Port {
    std::atomic<bool> allocated{false};
    std::atomic<uint32_t> sequence{0};  // futex word of the receivers
    Slot slots[kSlotsPerPort];
};

// Indexed by exception type; written by task_set_exception_ports and read by firstChance.
struct Registration {
    std::atomic<mach_port_t> port{MACH_PORT_NULL};
    std::atomic<exception_behavior_t> behavior{0};
    std::atomic<thread_state_flavor_t> flavor{0};
};

struct Suspension {
    std::atomic<pid_t> tid{0};
    std::atomic<uint32_t> word{0};  // 1 while suspended
};

Port gPorts[kMaxPorts];
Registration gRegistrations[EXC_TYPES_COUNT];
std::atomic<bool> gFirstChanceInstalled{false};
// Seeded with the fault actions in force when firstChance was installed, then updated through
// kern_sigaction.
struct sigaction gStage[NSIG];
// Threads to end when they wait on a port or in self-suspension.
std::atomic<pid_t> gTerminated[kMaxSuspended];
Suspension gSuspensions[kMaxSuspended];

long futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

pid_t selfTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// Port names are 1-based indexes into gPorts, so name 3 is gPorts[2]. Name 0, a name above
// kMaxPorts, and an unallocated entry all give null.
Port* portNamed(mach_port_t name) {
    if (name == MACH_PORT_NULL || name > kMaxPorts) return nullptr;
    Port* p = &gPorts[name - 1];
    return p->allocated.load() ? p : nullptr;
}

bool isTerminated(pid_t tid) {
    for (auto& t : gTerminated)
        if (t.load() == tid) return true;
    return false;
}

// True (once) when the calling thread was told to end. The thread ends itself: nothing here
// unwinds it, since pthread_exit's unwinder loads libgcc_s through dlopen (the loader's lock
// and malloc), which a thread of a crashing process must not touch.
bool takeTermination() {
    pid_t self = selfTid();
    if (!isTerminated(self)) return false;
    // Every entry equal to self is cleared, so repeated thread_terminate calls for one thread are
    // consumed together.
    for (auto& t : gTerminated) {
        pid_t expected = self;
        t.compare_exchange_strong(expected, 0);
    }
    return true;
}

void firstChance(int signal, siginfo_t* info, void* userContext);

bool isFirstChance(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == firstChance;
}

bool isFaultSignal(int signal) {
    for (int s : kFaultSignals)
        if (s == signal) return true;
    return false;
}

void installFirstChance() {
    // The exchange makes installation happen once even when two threads set ports at the same
    // time. The handler is never removed: after a port is cleared, every fault still passes
    // through firstChance to the stage.
    if (gFirstChanceInstalled.exchange(true)) return;
    struct sigaction action {};
    action.sa_sigaction = firstChance;
    // SA_NODEFER keeps the signal unblocked while the handler runs, so a second fault of the same
    // kind during handling re-enters firstChance instead of meeting a blocked fault signal.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    // The previous actions become the stage, so handlers installed before the port still run for
    // faults the port leaves unhandled.
    for (int s : kFaultSignals) sigaction(s, &action, &gStage[s]);
}

// The signal stage: the action registered through kern_sigaction, else the default.
void signalStage(int signal, siginfo_t* info, void* userContext) {
    const struct sigaction& action = gStage[signal];
    // SA_SIGINFO with a null sa_sigaction falls through to the default action.
    if (action.sa_flags & SA_SIGINFO) {
        if (action.sa_sigaction) {
            action.sa_sigaction(signal, info, userContext);
            return;
        }
    } else if (action.sa_handler == SIG_IGN) {
        // A sent signal is ignored; a fault is not: returning would run the faulting
        // instruction again for ever (or go on past a trap), where the kernel ends the process.
        if (info->si_code <= 0) return;
    } else if (action.sa_handler != SIG_DFL && action.sa_handler) {
        action.sa_handler(signal);
        return;
    }
    // This line is reached for SIG_DFL, a null handler, SA_SIGINFO with no function, and an
    // ignored fault (si_code > 0).
    kern_raiseWithDefaultAction(signal);
}

// Posts the fault to the port and waits for the reply; false when nobody can take it.
bool raiseException(Port* port, int type, int64_t code, int64_t subcode, const ucontext_t* context,
                    kern_return_t* reply) {
    Slot* slot = nullptr;
    for (auto& s : port->slots) {
        uint32_t expected = kFree;
        if (s.state.compare_exchange_strong(expected, kReplied)) {  // claimed, not yet visible
            slot = &s;
            break;
        }
    }
    // When every slot is busy the fault is not queued; the caller runs the signal stage instead.
    if (!slot) return false;
    slot->tid = selfTid();
    slot->type = type;
    slot->code = code;
    slot->subcode = subcode;
    slot->context = context;
    slot->reply = KERN_FAILURE;
    // All fields are written before this store, so a receiver that sees kPosted reads them
    // complete.
    slot->state.store(kPosted);
    // Bumping the sequence makes a receiver's FUTEX_WAIT on the old value return at once, so a
    // post made between its load and its wait is not lost.
    port->sequence.fetch_add(1);
    futex(&port->sequence, FUTEX_WAKE, INT_MAX);
    for (;;) {
        uint32_t state = slot->state.load();
        if (state == kReplied) break;
        // FUTEX_WAIT returns immediately if the state already differs from `state`, which covers a
        // reply stored between the load and the wait. Spurious wakeups simply loop.
        futex(&slot->state, FUTEX_WAIT, state);
    }
    *reply = slot->reply;
    slot->context = nullptr;
    slot->tid = 0;
    // The slot is freed only after the reply is copied, because another faulting thread may claim
    // it as soon as it is free.
    slot->state.store(kFree);
    return true;
}

void firstChance(int signal, siginfo_t* info, void* userContext) {
    int type = 0;
    int64_t code = info->si_code;
    switch (signal) {
    case SIGSEGV: type = kTypeBadAccess; code = kInvalidAddress; break;
    case SIGBUS: type = kTypeBadAccess; code = kMemoryError; break;
    case SIGILL: type = kTypeBadInstruction; break;
    case SIGFPE: type = kTypeArithmetic; break;
    case SIGTRAP: type = kTypeBreakpoint; break;
    default: break;
    }
    // Only kernel-generated faults (si_code > 0) are offered to the port. A signal sent by kill or
    // tgkill goes straight to the stage. For example, a SIGSEGV from a bad pointer becomes type 1,
    // code 1, with si_addr as the subcode.
    Port* port = info->si_code > 0 && type ? portNamed(gRegistrations[type].port.load()) : nullptr;
    kern_return_t reply = KERN_FAILURE;
    if (port && raiseException(port, type, code, int64_t(reinterpret_cast<uintptr_t>(info->si_addr)),
                               static_cast<const ucontext_t*>(userContext), &reply) &&
        reply == KERN_SUCCESS)
        return;
    signalStage(signal, info, userContext);
}

mach_msg_return_t receive(mach_msg_header_t* msg, uint32_t size, mach_port_t name) {
    Port* port = portNamed(name);
    if (!port) return MACH_RCV_INVALID_NAME;
    // The size check comes before any slot is claimed, so a too-small buffer never takes a fault
    // and loses it.
    if (size < sizeof(CRExceptionRequest)) return MACH_RCV_TOO_LARGE;
    for (;;) {
        // The sequence first: a termination after this load changes it, so the wait below
        // returns at once instead of missing the wake.
        uint32_t sequence = port->sequence.load();
        if (takeTermination()) return CR_MACH_RCV_TERMINATED;
        for (int i = 0; i < kSlotsPerPort; ++i) {
            Slot& s = port->slots[i];
            uint32_t expected = kPosted;
            // The compare-exchange lets only one of several receivers take a given fault. Slots
            // are scanned from 0 upward.
            if (!s.state.compare_exchange_strong(expected, kReceived)) continue;
            auto* request = reinterpret_cast<CRExceptionRequest*>(msg);
            std::memset(request, 0, sizeof *request);
            request->Head.msgh_bits = 0x80001112;
            request->Head.msgh_size = sizeof *request;
            // For port name 2 and slot 5 this gives 0x40000000 | 1 << 8 | 5 = 0x40000105, which
            // send decodes back into port index 1 and slot 5.
            request->Head.msgh_remote_port = kReplyMarker | (mach_port_t(name - 1) << 8) | mach_port_t(i);
            request->Head.msgh_local_port = name;
            request->Head.msgh_id = MACH_EXCEPTION_RAISE_ID;
            request->msgh_body.msgh_descriptor_count = 2;
            // Thread names are kernel thread ids, as in mach_thread_self, so thread_get_state can
            // match the name against s.tid.
            request->thread.name = mach_port_t(s.tid);
            request->task.name = mach_task_self();
            request->NDR.bytes[4] = 1;  // little endian
            request->exception = s.type;
            request->codeCnt = 2;
            request->code[0] = s.code;
            request->code[1] = s.subcode;
            return MACH_MSG_SUCCESS;
        }
        futex(&port->sequence, FUTEX_WAIT, sequence);
    }
}

// Accepts only a reply addressed to a slot that is in kReceived, stores its RetCode, and wakes the
// faulting thread. A reply to a slot in any other state is refused.
mach_msg_return_t send(const mach_msg_header_t* msg, uint32_t size) {
    mach_port_t to = msg->msgh_remote_port;
    if (!(to & kReplyMarker) || size < sizeof(CRExceptionReply)) return MACH_SEND_INVALID_DEST;
    // Both fields are 8 bits wide and are bounds-checked against kMaxPorts and kSlotsPerPort.
    uint32_t portIndex = (to >> 8) & 0xFF;
    uint32_t slotIndex = to & 0xFF;
    if (portIndex >= kMaxPorts || slotIndex >= kSlotsPerPort) return MACH_SEND_INVALID_DEST;
    Slot& s = gPorts[portIndex].slots[slotIndex];
    if (s.state.load() != kReceived) return MACH_SEND_INVALID_DEST;
    s.reply = reinterpret_cast<const CRExceptionReply*>(msg)->RetCode;
    s.state.store(kReplied);
    futex(&s.state, FUTEX_WAKE, INT_MAX);
    return MACH_MSG_SUCCESS;
}

}  // namespace

extern "C" {

int kern_sigaction(int signal, const struct sigaction* action, struct sigaction* oldAction) {
    // Non-fault signals, and any signal before a port has ever been set, go to the real sigaction.
    if (!isFaultSignal(signal) || !gFirstChanceInstalled.load()) return sigaction(signal, action, oldAction);
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) return -1;
    // Someone replaced the first-chance handler: the process-level action is what counts.
    if (!isFirstChance(current)) return sigaction(signal, action, oldAction);
    // As with sigaction, the old action is copied before the new one is stored, and either pointer
    // may be null.
    if (oldAction) *oldAction = gStage[signal];
    if (action) gStage[signal] = *action;
    return 0;
}

void kern_raiseWithDefaultAction(int signal) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // SIG_DFL also replaces firstChance, so the raise below cannot loop back into it.
    sigaction(signal, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    // A handler without SA_NODEFER runs with its signal blocked; unblocking lets the raise take
    // effect now rather than when the handler returns.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

mach_port_t mach_task_self() { return 1; }
mach_port_t mach_thread_self() { return mach_port_t(selfTid()); }

// Only receive rights are handed out, as names 1 to 8 taken from the first free entry; nothing
// here frees them.
kern_return_t mach_port_allocate(mach_port_t, int right, mach_port_t* name) {
    if (right != MACH_PORT_RIGHT_RECEIVE || !name) return KERN_INVALID_ARGUMENT;
    for (int i = 0; i < kMaxPorts; ++i) {
        bool expected = false;
        if (gPorts[i].allocated.compare_exchange_strong(expected, true)) {
            *name = mach_port_t(i + 1);
            return KERN_SUCCESS;
        }
    }
    return KERN_FAILURE;
}

kern_return_t mach_port_insert_right(mach_port_t, mach_port_t name, mach_port_t right, int type) {
    if (!portNamed(name) || right != name || type != MACH_MSG_TYPE_MAKE_SEND) return KERN_INVALID_ARGUMENT;
    return KERN_SUCCESS;
}

// Fills one single-bit mask entry per requested type, in ascending type order, up to *count
// entries, then sets *count to the number filled. For example, a mask with types 1 and 3 and
// *count 1 reports only type 1.
kern_return_t task_get_exception_ports(mach_port_t, exception_mask_t mask, exception_mask_t* masks, uint32_t* count,
                                       mach_port_t* ports, exception_behavior_t* behaviors,
                                       thread_state_flavor_t* flavors) {
    if (!count) return KERN_INVALID_ARGUMENT;
    uint32_t n = 0;
    for (int type = 1; type < EXC_TYPES_COUNT; ++type) {
        if (!(mask & (1u << type))) continue;
        if (n >= *count) break;
        if (masks) masks[n] = 1u << type;
        if (ports) ports[n] = gRegistrations[type].port.load();
        if (behaviors) behaviors[n] = gRegistrations[type].behavior.load();
        if (flavors) flavors[n] = gRegistrations[type].flavor.load();
        ++n;
    }
    *count = n;
    return KERN_SUCCESS;
}

kern_return_t task_set_exception_ports(mach_port_t, exception_mask_t mask, mach_port_t port,
                                       exception_behavior_t behavior, thread_state_flavor_t flavor) {
    // MACH_PORT_NULL is allowed and clears the registrations for the masked types.
    if (port != MACH_PORT_NULL && !portNamed(port)) return KERN_INVALID_ARGUMENT;
    bool fault = false;
    for (int type = 1; type < EXC_TYPES_COUNT; ++type) {
        if (!(mask & (1u << type))) continue;
        gRegistrations[type].port.store(port);
        gRegistrations[type].behavior.store(behavior);
        gRegistrations[type].flavor.store(flavor);
        fault |= type == kTypeBadAccess || type == kTypeBadInstruction || type == kTypeArithmetic ||
                 type == kTypeBreakpoint;
    }
    // firstChance is installed only when a non-null port covers a fault type; other types are
    // recorded, but no signal raises them.
    if (fault && port != MACH_PORT_NULL) installFirstChance();
    return KERN_SUCCESS;
}

mach_msg_return_t mach_msg(mach_msg_header_t* msg, int option, uint32_t sendSize, uint32_t rcvSize,
                           mach_port_t rcvName, uint32_t, mach_port_t) {
    if (!msg) return MACH_SEND_INVALID_DEST;
    // With both options set, a failed send skips the receive and its result is returned.
    if (option & MACH_SEND_MSG) {
        mach_msg_return_t r = send(msg, sendSize);
        if (r != MACH_MSG_SUCCESS || !(option & MACH_RCV_MSG)) return r;
    }
    if (option & MACH_RCV_MSG) return receive(msg, rcvSize, rcvName);
    return MACH_MSG_SUCCESS;
}

// The general registers' size in the state's 32-bit words (two for each register).
constexpr uint32_t kGregsetWords = sizeof(gregset_t) / (sizeof(natural_t));

// Only the general-register flavor is served, into a buffer that holds the whole gregset. The
// registers come from the saved signal context of a fault posted or received for that thread,
// otherwise from kernel::suspendedThreadRegisters.
kern_return_t thread_get_state(mach_port_t thread, thread_state_flavor_t flavor, natural_t* state, uint32_t* count) {
    if (flavor != CR_THREAD_STATE_GREGS || !state || !count || *count < kGregsetWords)
        return KERN_INVALID_ARGUMENT;
    for (auto& port : gPorts) {
        if (!port.allocated.load()) continue;
        for (auto& s : port.slots) {
            uint32_t st = s.state.load();
            // Slots that are free or being claimed (kReplied) are skipped, since their fields may
            // be in the middle of a write.
            if ((st == kPosted || st == kReceived) && s.tid == pid_t(thread) && s.context) {
                std::memcpy(state, s.context->uc_mcontext.gregs, sizeof(gregset_t));
                *count = kGregsetWords;
                return KERN_SUCCESS;
            }
        }
    }
    greg_t registers[NGREG];
    if (!kernel::suspendedThreadRegisters(pid_t(thread), registers)) return KERN_FAILURE;
    std::memcpy(state, registers, sizeof registers);
    *count = kGregsetWords;
    return KERN_SUCCESS;
}

kern_return_t thread_suspend(mach_port_t thread) {
    pid_t self = selfTid();
    // Only the calling thread can suspend itself. It blocks until thread_resume clears its word or
    // thread_terminate names it.
    if (pid_t(thread) != self) return KERN_INVALID_ARGUMENT;
    Suspension* mine = nullptr;
    for (auto& s : gSuspensions) {
        pid_t expected = 0;
        if (s.tid.compare_exchange_strong(expected, self)) {
            mine = &s;
            break;
        }
    }
    // At most kMaxSuspended threads can be suspended at once; beyond that the call fails without
    // blocking.
    if (!mine) return KERN_RESOURCE_SHORTAGE;
    mine->word.store(1);
    // A termination stored before this check is seen here; one after it clears the word.
    while (mine->word.load() == 1 && !isTerminated(self)) futex(&mine->word, FUTEX_WAIT, 1);
    mine->word.store(0);
    mine->tid.store(0);
    // The termination is consumed here so the caller learns of it through KERN_TERMINATED.
    return takeTermination() ? KERN_TERMINATED : KERN_SUCCESS;
}

kern_return_t thread_resume(mach_port_t thread) {
    for (auto& s : gSuspensions) {
        // Only an entry whose word is 1 matches; any other thread is left to kernel::resumeThread.
        if (s.tid.load() == pid_t(thread) && s.word.load() == 1) {
            s.word.store(0);
            futex(&s.word, FUTEX_WAKE, INT_MAX);
            return KERN_SUCCESS;
        }
    }
    return kernel::resumeThread(pid_t(thread)) ? KERN_SUCCESS : KERN_FAILURE;
}

kern_return_t thread_terminate(mach_port_t thread) {
    bool stored = false;
    for (auto& t : gTerminated) {
        pid_t expected = 0;
        if (t.compare_exchange_strong(expected, pid_t(thread))) {
            stored = true;
            break;
        }
    }
    // With every termination entry taken, nothing is recorded and nobody is woken.
    if (!stored) return KERN_RESOURCE_SHORTAGE;
    for (auto& port : gPorts) {
        // Every port's sequence is bumped, allocated or not. Receivers that were not told to end
        // just rescan and wait again, while a thread not yet waiting keeps its entry until its
        // next receive or thread_suspend.
        port.sequence.fetch_add(1);
        futex(&port.sequence, FUTEX_WAKE, INT_MAX);
    }
    for (auto& s : gSuspensions) {
        if (s.tid.load() == pid_t(thread)) {
            s.word.store(0);
            futex(&s.word, FUTEX_WAKE, INT_MAX);
        }
    }
    return KERN_SUCCESS;
}

}  // extern "C"
