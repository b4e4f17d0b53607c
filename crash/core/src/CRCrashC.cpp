/*
 * Sets up crash capture under an install directory and turns each captured event into a report
 * file. crcrash_install builds every path first, then readies the report store, the reserved
 * buffers, the app-state file and the console log. It registers crcrash_onCrash as the registry's
 * event callback and applies the requested monitor mask. crcrash_onCrash writes a standard report
 * into an exclusively created file, or a minimal report over the one in progress when the crash
 * came during handling, then runs the report-written and process-ending callbacks. Lifecycle
 * notices that arrive before install are only recorded, and install replays the last one. Reports
 * are read back through the fixup step.
 */
#include <crash_core/CRCrashC.h>

#include <crash_core/CRAppState.h>
#include <crash_core/CRCachedData.h>
#include <crash_core/CRFileUtils.h>
#include <crash_core/CRLogger.h>
#include <crash_core/CRMachineContext.h>
#include <crash_core/CRMonitor.h>
#include <crash_core/CRMonitorCPPException.h>
#include <crash_core/CRMonitorDeadlock.h>
#include <crash_core/CRReportFixup.h>
#include <crash_core/CRReportStore.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// The last lifecycle notice received; kNone until one arrives. Install replays it.
enum AppState { kNone, kDidBecomeActive, kWillResignActive, kDidEnterBackground, kWillEnterForeground, kWillTerminate };

std::atomic<bool> gInstalled{false};
// The requested mask: kept as given before install and applied by crcrash_install; after install
// each change goes to the registry too.
std::atomic<uint32_t> gMonitoring{CRCrashMonitorTypeProductionSafe};
char gConsoleLogPath[CRFU_MAX_PATH_LENGTH];
std::atomic<bool> gShouldAddConsoleLogToReport{false};
std::atomic<bool> gShouldPrintPreviousLog{false};
// The report being written; cleared once it is finished.
char gLastReportPath[CRCRS_MAX_PATH_LENGTH];
std::atomic<CRReportWrittenCallback> gReportWrittenCallback{nullptr};
std::atomic<CRProcessEndingCallback> gProcessEndingCallback{nullptr};
// Makes the process-ending callback run at most once, even when a crash during handling reaches
// callProcessEnding a second time.
std::atomic<bool> gProcessEndingCalled{false};
std::atomic<int> gLastApplicationState{kNone};

// Prints nothing when the file cannot be read; otherwise prints the whole previous log between two
// banner lines and flushes stdout.
void printPreviousLog(const char* path) {
    char* data = nullptr;
    int length = 0;
    if (!crfu_readEntireFile(path, &data, &length, 0)) return;
    std::printf("\nvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv Previous Log vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\n\n");
    std::fwrite(data, 1, size_t(length), stdout);
    std::printf("%s\n\n", std::string(84, '^').c_str());
    std::fflush(stdout);
    std::free(data);
}

// After the report of an event that ends the process (the registry marked it fatal; a
// snapshot the app goes on after is not), once.
void callProcessEnding(const CRCrashEventContext* event) {
    // A snapshot the app goes on after, or an event the registry did not mark fatal, ends nothing.
    if (event->currentSnapshotUserReported || !crcm_isHandlingFatalException()) return;
    CRProcessEndingCallback callback = gProcessEndingCallback.load();
    if (callback && !gProcessEndingCalled.exchange(true)) callback();
}

}  // namespace

extern "C" {

uint32_t crcrash_install(const char* appName, const char* installPath) {
    // A second call installs nothing and answers the requested mask; the flag goes back to false
    // on failure, so a later call can try again.
    if (gInstalled.exchange(true)) return gMonitoring.load();
    // Every path before anything is made: where one of them does not fit, nothing is written
    // (a path cut short names another file) and no monitor is installed.
    char reports[CRCRS_MAX_PATH_LENGTH];
    char data[CRFU_MAX_PATH_LENGTH];
    char state[CRFU_MAX_PATH_LENGTH];
    const char* base = installPath ? installPath : "";
    // The && stops at the first path that does not fit, leaving the later ones unbuilt.
    const bool fits = crfu_formatPath(reports, sizeof reports, "%s/Reports", base) &&
                      crfu_formatPath(data, sizeof data, "%s/Data", base) &&
                      crfu_formatPath(state, sizeof state, "%s/Data/CrashState.json", base) &&
                      crfu_formatPath(gConsoleLogPath, sizeof gConsoleLogPath, "%s/Data/ConsoleLog.txt", base);
    // The reason before the path, which may be longer than a log line.
    if (!fits)
        crlog_log("CRCrash: paths longer than the %d bytes the system takes, so nothing is written and no crash is "
                  "recorded in %s\n",
                  CRFU_MAX_PATH_LENGTH - 1, base);
    // The store checks its own paths and says so itself.
    if (!fits || !crcrs_initialize(appName, reports)) {
        // The console log path may already have been filled by the formatting above; emptying it
        // leaves no path for a failed install.
        gConsoleLogPath[0] = '\0';
        gInstalled.store(false);
        return 0;
    }
    // Buffers are reserved here at normal time, before any monitor is enabled, so the crash path
    // finds them ready.
    crmc_prepare();
    crcrashreport_prepare();

    crfu_makePath(data);
    crcrashstate_initialize(state);

    // The previous launch's log is printed before the log is pointed at the file for this launch.
    if (gShouldPrintPreviousLog.load()) printPreviousLog(gConsoleLogPath);
    crlog_setLogFilename(gConsoleLogPath, true);
    crccd_init(60);

    // The event callback is set before the monitors are enabled, so the very first event has
    // somewhere to go.
    crcm_setEventCallback(crcrash_onCrash);
    uint32_t active = crcrash_setMonitoring(gMonitoring.load());

    // Replays what the app reported before install, when the notify functions only recorded it.
    switch (gLastApplicationState.load()) {
    case kDidBecomeActive: crcrashstate_notifyAppActive(true); break;
    case kWillResignActive: crcrashstate_notifyAppActive(false); break;
    case kDidEnterBackground: crcrashstate_notifyAppInForeground(false); break;
    case kWillEnterForeground: crcrashstate_notifyAppInForeground(true); break;
    case kWillTerminate: crcrashstate_notifyAppTerminate(); break;
    default: break;
    }
    return active;
}

// Before install the mask is only stored. After install the answer is what the registry really
// enabled, which can be less than asked.
uint32_t crcrash_setMonitoring(uint32_t monitors) {
    gMonitoring.store(monitors);
    if (!gInstalled.load()) return monitors;
    crcm_setActiveMonitors(monitors);
    return crcm_getActiveMonitors();
}

void crcrash_onCrash(CRCrashEventContext* event) {
    // A user-reported snapshot is not counted as a crash in the app state.
    if (!event->currentSnapshotUserReported) crcrashstate_notifyAppCrash();
    event->consoleLogPath = gShouldAddConsoleLogToReport.load() ? gConsoleLogPath : nullptr;

    // gLastReportPath is non-empty only while a standard report is being written, between its
    // creation and its clearing below. The recrash report then replaces that report. An empty
    // result from crcrs_nextReportPath means the store holds no directory, and nothing is written.
    if (event->handlingCrash) {
        // Over the report in progress; without one, on a path of its own.
        if (gLastReportPath[0] == '\0') crcrs_nextReportPath(gLastReportPath);
        if (gLastReportPath[0] != '\0') crcrashreport_writeRecrashReport(event, gLastReportPath);
        // The first report did not get this far.
        callProcessEnding(event);
        return;
    }
    int64_t reportID = 0;
    // Fills gLastReportPath and reportID; -1 means no file, and no report is written.
    int fd = crcrs_createNextReportFile(gLastReportPath, &reportID);
    if (fd >= 0) crcrashreport_writeStandardReportToDescriptor(event, fd);
    // Cleared once the report is finished, so a crash during a later event does not overwrite a
    // finished report.
    gLastReportPath[0] = '\0';
    // Also when no file could be made: the callback is where the crash is counted and
    // announced, and the crash happened.
    if (CRReportWrittenCallback callback = gReportWrittenCallback.load())
        callback(reportID, event->eventID, uint32_t(event->crashType), event->exceptionObject);
    callProcessEnding(event);
}

void crcrash_setReportWrittenCallback(CRReportWrittenCallback callback) { gReportWrittenCallback.store(callback); }
void crcrash_setProcessEndingCallback(CRProcessEndingCallback callback) { gProcessEndingCallback.store(callback); }

void crcrash_setUserInfoJSON(const char* userInfoJSON) { crcrashreport_setUserInfoJSON(userInfoJSON); }
void crcrash_setDeadlockWatchdogInterval(double interval) { crcm_setDeadlockHandlerWatchdogInterval(interval); }
void crcrash_setSearchQueueNames(bool searchQueueNames) { crccd_setSearchQueueNames(searchQueueNames); }
void crcrash_setIntrospectMemory(bool introspectMemory) { crcrashreport_setIntrospectMemory(introspectMemory); }
void crcrash_setDoNotIntrospectClasses(const char** classes, int length) {
    crcrashreport_setDoNotIntrospectClasses(classes, length);
}
void crcrash_setUserSectionWriteCallback(CRReportWriteCallback callback) {
    crcrashreport_setUserSectionWriteCallback(callback);
}
void crcrash_setAddConsoleLogToReport(bool add) { gShouldAddConsoleLogToReport.store(add); }
void crcrash_setPrintPreviousLog(bool print) { gShouldPrintPreviousLog.store(print); }
void crcrash_setMaxReportCount(int maxReportCount) { crcrs_setMaxReportCount(maxReportCount); }
void crcrash_enableSwapOfCxaThrow(void) { crcm_enableSwapOfCxaThrow(); }
void crcrash_notifyObjCLoad(void) { crcrashstate_notifyObjCLoad(); }

void crcrash_reportUserException(const char* name, const char* reason, const char* language, const char* lineOfCode,
                                 const char* stackTrace, bool logAllThreads, bool terminateProgram) {
    crcm_reportUserException(name, reason, language, lineOfCode, stackTrace, logAllThreads, terminateProgram);
    // When the console log goes into reports, it is emptied after the user report, so the next
    // report carries only lines logged after it.
    if (gShouldAddConsoleLogToReport.load()) crlog_clearLogFile();
}

void crcrash_notifyAppActive(bool isActive) {
    // Before install only the notice is recorded; install applies it.
    if (gInstalled.load()) crcrashstate_notifyAppActive(isActive);
    gLastApplicationState.store(isActive ? kDidBecomeActive : kWillResignActive);
}

void crcrash_notifyAppInForeground(bool isInForeground) {
    if (gInstalled.load()) crcrashstate_notifyAppInForeground(isInForeground);
    gLastApplicationState.store(isInForeground ? kWillEnterForeground : kDidEnterBackground);
}

void crcrash_notifyAppTerminate(void) {
    if (gInstalled.load()) crcrashstate_notifyAppTerminate();
    gLastApplicationState.store(kWillTerminate);
}

int crcrash_getReportCount(void) { return crcrs_getReportCount(); }
int crcrash_getReportIDs(int64_t* reportIDs, int count) { return crcrs_getReportIDs(reportIDs, count); }

// Ids below 1 are refused before the store is asked. The raw text is freed here, and the fixup's
// result is answered.
char* crcrash_readReport(int64_t reportID) {
    if (reportID < 1) return nullptr;
    char* raw = crcrs_readReport(reportID);
    if (!raw) return nullptr;
    char* fixed = crcrashreport_fixupReport(raw);
    std::free(raw);
    return fixed;
}

int crcrash_readReportTo(int64_t reportID, const CRJSONDecodeCallbacks* reader, void* readerUser) {
    // Answers -1 for an id below 1 or an unreadable report, else the fixup's result.
    if (reportID < 1) return -1;
    char* raw = crcrs_readReport(reportID);
    if (!raw) return -1;
    int result = crcrashreport_fixupReportTo(raw, reader, readerUser);
    std::free(raw);
    return result;
}

void crcrash_deleteAllReports(void) { crcrs_deleteAllReports(); }
void crcrash_deleteReportWithID(int64_t reportID) { crcrs_deleteReportWithID(reportID); }
bool crcrash_setDamagedReportAside(int64_t reportID, const char* why) {
    // Ids below 1 never reach the store and answer false.
    return reportID >= 1 && crcrs_setDamagedReportAside(reportID, why);
}

void crcrash_setCallOriginalHandler(bool callOriginal) { crcm_setCallOriginalHandler(callOriginal); }
bool crcrash_checkMonitorsActive(void) { return crcm_checkMonitorsActive(); }
void crcrash_reactivateMonitors(void) { crcm_reactivateMonitors(); }
void crcrash_disableCaptureMonitors(void) { crcm_disableCaptureMonitors(); }
void crcrash_setMonitorCheckInterval(double seconds) { crcm_setMonitorCheckInterval(seconds); }
void crcrash_setMonitorInactiveCallback(void (*callback)(uint32_t)) { crcm_setMonitorInactiveCallback(callback); }

}  // extern "C"
