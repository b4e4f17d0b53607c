/*
 * Keeps a fixed table of crash monitors, each reached through the function table its getter
 * returns, and drives them as one set. crcm_setActiveMonitors turns each monitor on or off from a
 * type mask and records which ones really came up. crcm_handleException lets every enabled monitor
 * add its details to an event and hands the event to the registered callback. It then switches all
 * monitors off unless the event was user-reported. Two flags track a fatal exception and a second
 * one during its handling, and a main-queue timer re-enables active monitors whose handlers are
 * gone.
 */
#include <crash_core/CRMonitor.h>

#include <crash_core/CRAppState.h>
#include <crash_core/CRMonitorCPPException.h>
#include <crash_core/CRMonitorDeadlock.h>
#include <crash_core/CRMonitorNSException.h>
#include <crash_core/CRMonitorMachException.h>
#include <crash_core/CRMonitorSignal.h>
#include <crash_core/CRMonitorSystem.h>
#include <crash_core/CRThread.h>
#include <crash_core/CRZombie.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/DispatchNanoseconds.h>
#include <platform_dispatch/DispatchSource.h>
#include <platform_dispatch/DispatchTime.h>

#include <atomic>
#include <cstring>

namespace {

struct Monitor {
    CRCrashMonitorType type;
    const CRMonitorAPI* (*getAPI)();
};

const Monitor kMonitors[] = {
    {CRCrashMonitorTypeMachException, crcm_machexception_getAPI},
    {CRCrashMonitorTypeSignal, crcm_signal_getAPI},
    {CRCrashMonitorTypeNSException, crcm_nsexception_getAPI},
    {CRCrashMonitorTypeMainThreadDeadlock, crcm_deadlock_getAPI},
    {CRCrashMonitorTypeZombie, crcm_zombie_getAPI},
    {CRCrashMonitorTypeCPPException, crcm_cppexception_getAPI},
    {CRCrashMonitorTypeUserReported, crcm_user_getAPI},
    {CRCrashMonitorTypeSystem, crcm_system_getAPI},
    {CRCrashMonitorTypeApplicationState, crcm_appstate_getAPI},
};

// Holds the types whose monitors reported themselves enabled after the last
// crcm_setActiveMonitors, not the mask that was requested.
std::atomic<uint32_t> gActiveMonitors{0};
void (*gOnEvent)(CRCrashEventContext*) = nullptr;
void (*gOnInactive)(uint32_t) = nullptr;
std::atomic<double> gCheckInterval{60.0};
bool gRequiresAsyncSafety = false;
// Set when a fatal exception is captured. It is cleared only by a user-reported event or the test
// reset. A second capture while it is set marks a crash during handling.
volatile bool gHandlingFatalException = false;
volatile bool gCrashedDuringExceptionHandling = false;

// The liveness timer: touched at normal time only (never from the crash path).
dispatch_source_t& livenessTimer() {
    static auto* timer = new dispatch_source_t;
    return *timer;
}

const CRMonitorAPI* apiOf(const Monitor& m) { return m.getAPI ? m.getAPI() : nullptr; }

bool isEnabled(const CRMonitorAPI* api) { return api && api->isEnabled && api->isEnabled(); }

// Replaces any running timer with one that fires every interval on the main queue, with one second
// of leeway. With the default 60.0 the first check comes 60 s after arming and then every 60 s. An
// interval of 0 arms nothing and leaves an existing timer firing, and that timer's handler then
// returns at once.
void armLivenessTimer() {
    double interval = gCheckInterval.load();
    if (interval <= 0) return;
    auto& timer = livenessTimer();
    if (timer) dispatch_source_cancel(timer);
    timer = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    const int64_t ns = DispatchNanoseconds(interval);
    dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, ns), static_cast<uint64_t>(ns), NSEC_PER_SEC);
    dispatch_source_set_event_handler(timer, [] {
        if (gCheckInterval.load() <= 0) return;
        if (!crcm_checkMonitorsActive()) crcm_reactivateMonitors();
    });
    dispatch_resume(timer);
}

}  // namespace

extern "C" {

void crcm_setEventCallback(void (*onEvent)(CRCrashEventContext*)) { gOnEvent = onEvent; }

void crcm_setActiveMonitors(uint32_t monitorTypes) {
    // A traced process keeps only the types in CRCrashMonitorTypeDebuggerSafe. Once a capture
    // required async safety, only types in CRCrashMonitorTypeAsyncSafe can be turned on.
    if ((monitorTypes & CRCrashMonitorTypeDebuggerUnsafe) && crdebug_isBeingTraced())
        monitorTypes &= CRCrashMonitorTypeDebuggerSafe;
    if (gRequiresAsyncSafety && (monitorTypes & CRCrashMonitorTypeAsyncUnsafe))
        monitorTypes &= CRCrashMonitorTypeAsyncSafe;
    uint32_t active = 0;
    for (const auto& m : kMonitors) {
        const CRMonitorAPI* api = apiOf(m);
        if (api && api->setEnabled) api->setEnabled((monitorTypes & m.type) != 0);
        // The recorded bit comes from the monitor's own answer. If the signal and Mach monitors
        // are requested and the Mach one fails to install, only the signal bit is stored.
        if (isEnabled(api)) active |= m.type;
    }
    gActiveMonitors.store(active);
    // On the crash path (everything being disabled) the timer is left alone: re-arming
    // allocates and locks.
    if (!gHandlingFatalException) armLivenessTimer();
}

uint32_t crcm_getActiveMonitors(void) { return gActiveMonitors.load(); }

// The first call sets the handling flag and returns false. A second call before that flag is
// cleared marks a crash during handling, switches every monitor off and returns true, as does
// every later call. Async safety, once required, stays required.
bool crcm_notifyFatalExceptionCaptured(bool isAsyncSafeEnvironment) {
    gRequiresAsyncSafety |= isAsyncSafeEnvironment;
    if (gHandlingFatalException) gCrashedDuringExceptionHandling = true;
    gHandlingFatalException = true;
    if (gCrashedDuringExceptionHandling) crcm_setActiveMonitors(0);
    return gCrashedDuringExceptionHandling;
}

bool crcm_isHandlingFatalException(void) { return gHandlingFatalException; }

void crcm_handleException(CRCrashEventContext* context) {
    context->requiresAsyncSafety = gRequiresAsyncSafety;
    if (gCrashedDuringExceptionHandling) context->handlingCrash = true;
    for (const auto& m : kMonitors) {
        const CRMonitorAPI* api = apiOf(m);
        if (isEnabled(api) && api->addContextualInfoToEvent) api->addContextualInfoToEvent(context);
    }
    if (gOnEvent) gOnEvent(context);
    // A user-reported event ends the handling state and leaves the monitors on. A first fatal
    // event switches them all off. After a crash during handling they were already switched off.
    if (context->currentSnapshotUserReported) {
        gHandlingFatalException = false;
    } else if (gHandlingFatalException && !gCrashedDuringExceptionHandling) {
        crcm_setActiveMonitors(0);
    }
}

bool crcm_checkMonitorsActive(void) {
    uint32_t active = gActiveMonitors.load();
    for (const auto& m : kMonitors) {
        if (!(active & m.type)) continue;
        const CRMonitorAPI* api = apiOf(m);
        // A monitor that has gone off, or whose handlers were replaced, fails the check. Only the
        // first such type is reported to the callback.
        bool inactive = !isEnabled(api) || (api->handlersStillInstalled && !api->handlersStillInstalled());
        if (inactive) {
            if (gOnInactive) gOnInactive(m.type);
            return false;
        }
    }
    return true;
}

void crcm_reactivateMonitors(void) {
    uint32_t active = gActiveMonitors.load();
    for (const auto& m : kMonitors) {
        if (!(active & m.type)) continue;
        const CRMonitorAPI* api = apiOf(m);
        if (!api) continue;
        if (isEnabled(api) && (!api->handlersStillInstalled || api->handlersStillInstalled())) continue;
        if (api->setEnabled) api->setEnabled(true);
    }
}

void crcm_disableCaptureMonitors(void) {
    uint32_t active = gActiveMonitors.load();
    for (const auto& m : kMonitors) {
        // The system and application-state monitors stay on; they only add details to events.
        if (!(active & m.type) || m.type == CRCrashMonitorTypeSystem || m.type == CRCrashMonitorTypeApplicationState)
            continue;
        const CRMonitorAPI* api = apiOf(m);
        if (isEnabled(api) && api->setEnabled) api->setEnabled(false);
    }
}

void crcm_setCallOriginalHandler(bool callOriginal) {
    for (const auto& m : kMonitors) {
        const CRMonitorAPI* api = apiOf(m);
        if (api && api->setCallOriginalHandler) api->setCallOriginalHandler(callOriginal);
    }
}

void crcm_setMonitorInactiveCallback(void (*callback)(uint32_t)) { gOnInactive = callback; }

// Negative values clamp to 0. The timer is not re-armed here: a new positive interval takes effect
// at the next crcm_setActiveMonitors, and 0 makes the running timer's handler do nothing.
void crcm_setMonitorCheckInterval(double seconds) { gCheckInterval.store(seconds < 0 ? 0 : seconds); }

void crcm_resetForTesting(void) {
    gRequiresAsyncSafety = false;
    gHandlingFatalException = false;
    gCrashedDuringExceptionHandling = false;
}

}  // extern "C"
