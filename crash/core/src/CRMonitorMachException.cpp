/*
 * Catches the process's Mach exceptions on a port of its own and turns the first one into a crash
 * event. Enabling saves the task's current exception ports, points the chosen exception types at
 * the monitor's port, and starts two detached handler threads. The secondary thread suspends
 * itself at once, while the primary waits for a message. On receipt the primary suspends the other
 * threads, puts the saved ports back, resumes the secondary, builds the event from the crashed
 * thread's machine context, passes it to the registry and replies with failure. Disabling restores
 * the ports and terminates both threads.
 */
#include <crash_core/CRMonitorMachException.h>

#include <crash_core/CRCPU.h>
#include <crash_core/CRID.h>
#include <crash_core/CRMachNames.h>
#include <crash_core/CRMachineContext.h>
#include <crash_core/CRMonitor.h>
#include <crash_core/CRStackCursor.h>
#include <crash_core/CRThread.h>

#include <platform_kernel/ExceptionPort.h>
#include <platform_kernel/ThreadList.h>
#include <platform_kernel/ThreadNames.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace {

constexpr exception_mask_t kExceptionMask = EXC_MASK_BAD_ACCESS | EXC_MASK_BAD_INSTRUCTION | EXC_MASK_ARITHMETIC |
                                            EXC_MASK_SOFTWARE | EXC_MASK_BREAKPOINT;
constexpr exception_behavior_t kBehavior = EXCEPTION_DEFAULT | MACH_EXCEPTION_CODES;
constexpr int kMaxStackDepth = 500;
constexpr int kReceiveBufferSize = 580;
const char* const kPrimaryName = "CRCrash Exception Handler (Primary)";
const char* const kSecondaryName = "CRCrash Exception Handler (Secondary)";

// Holds the task's exception ports as they were before enabling. count is the number of filled
// entries, and it is 0 after a restore.
struct SavedPorts {
    exception_mask_t masks[EXC_TYPES_COUNT];
    mach_port_t ports[EXC_TYPES_COUNT];
    exception_behavior_t behaviors[EXC_TYPES_COUNT];
    thread_state_flavor_t flavors[EXC_TYPES_COUNT];
    uint32_t count;
};

struct HandlerThread {
    pthread_t handle;
    // Starts as null and is set once by the thread itself; startThread waits on this change.
    std::atomic<mach_port_t> port{MACH_PORT_NULL};  // the thread's id once it runs
    bool exists = false;
    // Generated at each enabling: 36 characters and a terminating NUL, copied into the event.
    char eventID[37];
};

std::atomic<bool> gEnabled{false};
std::atomic<bool> gHandling{false};
SavedPorts gSaved;
mach_port_t gExceptionPort = MACH_PORT_NULL;
HandlerThread gPrimary;
HandlerThread gSecondary;
CRCrashEventContext gEvent;
CRStackCursor gCursor;

// Zeroing count makes a repeated call set nothing, so uninstall after an earlier restore leaves
// the ports alone.
void restoreExceptionPorts() {
    for (uint32_t i = 0; i < gSaved.count; ++i)
        task_set_exception_ports(mach_task_self(), gSaved.masks[i], gSaved.ports[i], gSaved.behaviors[i],
                                 gSaved.flavors[i]);
    gSaved.count = 0;
}

// How a handler thread ends once it is told to, or once it has answered its exception. While
// the process is crashing it parks for good: returning would run the thread's teardown, whose
// free() takes the allocator's lock (the crashed thread may hold it), and pthread_exit would
// load libgcc_s. At normal time (the monitor switched off) it returns.
void* endHandlerThread() {
    if (crcm_isHandlingFatalException())
        for (;;) pause();
    return nullptr;
}

void* handleExceptions(void* argument) {
    const char* name = static_cast<const char*>(argument);
    // Threads are told apart by comparing the argument pointer with kPrimaryName, not by its text.
    bool isPrimary = name == kPrimaryName;
    HandlerThread& me = isPrimary ? gPrimary : gSecondary;
    me.port.store(mach_thread_self());
    me.port.notify_all();
    kernel::setThreadName(kernel::currentThreadId(), name);
    // The secondary stays suspended until the primary resumes it while handling an exception. If
    // it is terminated while suspended, it ends.
    if (!isPrimary && thread_suspend(mach_thread_self()) == KERN_TERMINATED) return endHandlerThread();

    alignas(8) char buffer[kReceiveBufferSize];
    auto* request = reinterpret_cast<CRExceptionRequest*>(buffer);
    for (;;) {
        // Receives are retried until one succeeds. A terminated receive, or any failed one once
        // the monitor is off, ends the thread.
        mach_msg_return_t received =
            mach_msg(&request->Head, MACH_RCV_MSG, 0, sizeof buffer, gExceptionPort, 0, MACH_PORT_NULL);
        if (received == MACH_MSG_SUCCESS) break;
        if (received == CR_MACH_RCV_TERMINATED || !gEnabled.load()) return endHandlerThread();
    }

    // A message that arrives after disabling gets only the failure reply, with no event.
    if (gEnabled.load()) {
        CRThread* threads = nullptr;
        int threadCount = 0;
        // Other threads are suspended before the event is built. The handler threads were reserved
        // in startThread and keep running.
        crmc_suspendEnvironment(&threads, &threadCount);
        gHandling.store(true);
        crcm_notifyFatalExceptionCaptured(true);
        if (isPrimary) {
            // From here a crash goes to the handlers that were there before.
            restoreExceptionPorts();
            thread_resume(gSecondary.port.load());
        }
        CRMachineContext context;
        crsc_initCursor(&gCursor, nullptr, nullptr);
        std::memset(&gEvent, 0, sizeof gEvent);
        CRThread crashed = CRThread(request->thread.name);
        // If the crashed thread's context cannot be read, the cursor stays as initialised without
        // a context and the fault address stays 0 from the memset.
        if (crmc_getContextForThread(crashed, &context, true)) {
            crsc_initWithMachineContext(&gCursor, kMaxStackDepth, &context);
            gEvent.faultAddress = request->exception == CR_EXC_BAD_ACCESS ? crcpu_faultAddress(&context)
                                                                          : crcpu_instructionAddress(&context);
        }
        gEvent.crashType = CRCrashMonitorTypeMachException;
        std::memcpy(gEvent.eventID, me.eventID, sizeof gEvent.eventID);
        gEvent.registersAreValid = true;
        gEvent.offendingMachineContext = &context;
        gEvent.mach.type = request->exception;
        gEvent.mach.code = request->code[0];
        gEvent.mach.subcode = request->code[1];
        // A protection failure of an overflowing stack is an invalid address.
        if (gEvent.mach.code == CR_KERN_PROTECTION_FAILURE && context.isStackOverflow)
            gEvent.mach.code = CR_KERN_INVALID_ADDRESS;
        // The signal number is derived from the type and the code, after the stack-overflow
        // adjustment above.
        gEvent.signal.signum = crmach_signalForMachException(gEvent.mach.type, gEvent.mach.code);
        gEvent.stackCursor = &gCursor;
        crcm_handleException(&gEvent);
        gHandling.store(false);
        crmc_resumeEnvironment(threads, threadCount);
    }

    CRExceptionReply reply;
    std::memset(&reply, 0, sizeof reply);
    reply.Head = request->Head;
    reply.NDR = request->NDR;
    // KERN_FAILURE answers that this handler did not resolve the exception.
    reply.RetCode = KERN_FAILURE;
    mach_msg(&reply.Head, MACH_SEND_MSG, sizeof reply, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
    return endHandlerThread();
}

void stopThread(HandlerThread& t) {
    // There is nothing to stop for a thread that was never started, and a handler thread does not
    // terminate itself.
    if (!t.exists || pthread_equal(t.handle, pthread_self())) return;
    mach_port_t port = t.port.load();
    // Handler threads wait in the port or in their own suspension; termination wakes them
    // to end (also while an exception is being handled: then they park).
    if (port != MACH_PORT_NULL) thread_terminate(port);
    t.exists = false;
    t.port.store(MACH_PORT_NULL);
}

void uninstall() {
    restoreExceptionPorts();
    stopThread(gPrimary);
    stopThread(gSecondary);
}

bool startThread(HandlerThread& t, const char* name) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The name pointer itself is the argument; handleExceptions compares it with kPrimaryName.
    int error = pthread_create(&t.handle, &attr, handleExceptions, const_cast<char*>(name));
    pthread_attr_destroy(&attr);
    if (error != 0) return false;
    t.exists = true;
    // The thread's id is what the environment suspension skips; wait (not spin) until it runs.
    t.port.wait(MACH_PORT_NULL);
    crmc_addReservedThread(CRThread(t.port.load()));
    return true;
}

void setEnabled(bool enabled) {
    // Repeated calls with the same value do nothing, so threads and ports are set up once per
    // enabling.
    if (enabled == gEnabled.load()) return;
    gEnabled.store(enabled);
    if (!enabled) {
        uninstall();
        return;
    }
    crid_generate(gPrimary.eventID);
    crid_generate(gSecondary.eventID);
    // Goes in as the capacity of the arrays and comes back as the number of entries the task had.
    gSaved.count = EXC_TYPES_COUNT;
    bool ok = task_get_exception_ports(mach_task_self(), kExceptionMask, gSaved.masks, &gSaved.count, gSaved.ports,
                                       gSaved.behaviors, gSaved.flavors) == KERN_SUCCESS;
    // The receive port, with a send right of the same name, is allocated at the first enabling
    // only and reused after that.
    if (ok && gExceptionPort == MACH_PORT_NULL) {
        ok = mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &gExceptionPort) == KERN_SUCCESS &&
             mach_port_insert_right(mach_task_self(), gExceptionPort, gExceptionPort, MACH_MSG_TYPE_MAKE_SEND) ==
                 KERN_SUCCESS;
    }
    ok = ok && task_set_exception_ports(mach_task_self(), kExceptionMask, gExceptionPort, kBehavior,
                                        THREAD_STATE_NONE) == KERN_SUCCESS;
    // The secondary is started and reserved before the primary exists. If either start fails, the
    // && chain stops.
    ok = ok && startThread(gSecondary, kSecondaryName) && startThread(gPrimary, kPrimaryName);
    // Any failed step undoes what was done and leaves the monitor off, so isEnabled reports false.
    if (!ok) {
        uninstall();
        gEnabled.store(false);
    }
}

bool isEnabled() { return gEnabled.load(); }

void addContextualInfo(CRCrashEventContext* event) {
    // Events of this monitor already carry their Mach details. For other events the type is
    // derived: a signal event gets the exception matching its signal, and anything else gets
    // CR_EXC_CRASH.
    if (event->crashType == CRCrashMonitorTypeMachException) return;
    event->mach.type = event->crashType == CRCrashMonitorTypeSignal ? crmach_machExceptionForSignal(event->signal.signum)
                                                                    : CR_EXC_CRASH;
}

// This monitor has no installed-handlers check and no original-handler setting.
const CRMonitorAPI kAPI = {setEnabled, isEnabled, nullptr, addContextualInfo, nullptr};

}  // namespace

extern "C" const CRMonitorAPI* crcm_machexception_getAPI(void) { return &kAPI; }
