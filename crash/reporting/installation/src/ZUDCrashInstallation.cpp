/*
 * Adapts the generic installation for the kit. One instance is created for the process and never
 * freed, and its raw pointer is published for the crash-written hook. Start stores the config,
 * sets the core's limits and the two C callbacks, copies the config into the core's user info and
 * starts the out-of-memory detector. install then updates the count of consecutive crashed
 * launches in user defaults. At crash time the hook records a statistics line, resets the ignore
 * flag and tells the detector, then writes the caller's answer to a side file. Delivery, the
 * delayed statistics start and the midnight page views are sequenced on the serial handle queue.
 */
#include <crash_installation/ZUDCrashInstallation.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <crash_core/CRAppState.h>
#include <crash_core/CRCrashC.h>
#include <crash_core/CRReportStore.h>
#include <crash_core_front/ZPKCRCrash.h>
#include <crash_reporting/ZUDAppExtCrashReportManager.h>
#include <crash_reporting/ZUDCrashReportSinkUp4.h>
#include <monitoring_services/ZUDMobiWALogManager.h>
#include <monitoring_services/ZUDOwnFiles.h>
#include <monitoring_services/ZUDTimings.h>
#include <platform_foundation/NSCalendar.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxFile.h>

namespace {

// sharedInstance sets this pointer once, and the instance is never freed, so the crash path can
// load it without taking a reference.
std::atomic<ZUDCrashInstallation*> existingInstallation{nullptr};

// The caller's crash-written block: the crash path reads the pointer; replaced blocks stay
// alive for the process (a crash may be reading one while it is replaced).
std::atomic<ZUDCrashInstallation::CrashWrittenHandler*> crashWrittenHandler{nullptr};
std::mutex installationHandlersLock;
// Allocated with new and never deleted, so the kept blocks also survive static destruction at
// exit.
std::vector<std::unique_ptr<ZUDCrashInstallation::CrashWrittenHandler>>& keptCrashWrittenHandlers() {
    static auto* kept = new std::vector<std::unique_ptr<ZUDCrashInstallation::CrashWrittenHandler>>();
    return *kept;
}
ZUDCrashInstallation::InactiveMonitorHandler& inactiveMonitorHandler() {
    static auto* handler = new ZUDCrashInstallation::InactiveMonitorHandler();
    return *handler;
}

// The handler is copied under the lock and called outside it, so a handler that sets a new
// callback does not block on the non-recursive mutex.
void inactiveMonitorHook(uint32_t) {
    ZUDCrashInstallation::InactiveMonitorHandler handler;
    {
        std::lock_guard lock(installationHandlersLock);
        handler = inactiveMonitorHandler();
    }
    if (handler) handler();
}

std::optional<std::string> cachesDirectory() {
    const std::vector<std::string> caches =
        NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    if (caches.empty()) return std::nullopt;
    return caches.front();
}

// Negative waits are clamped to zero, so a time already passed fires at once. Example: 1.5 seconds
// gives 1500000000 ns.
dispatch_time_t afterSeconds(double seconds) {
    return dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(std::max(seconds, 0.0) * double(NSEC_PER_SEC)));
}

}  // namespace

// call_once yields a single instance even when first calls race. The heap shared_ptr is never
// deleted, which also lets shared_from_this work on the instance.
std::shared_ptr<ZUDCrashInstallation> ZUDCrashInstallation::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<ZUDCrashInstallation>* instance = nullptr;
    std::call_once(once, [] {
        instance = new std::shared_ptr<ZUDCrashInstallation>(std::make_shared<ZUDCrashInstallation>());
        existingInstallation.store(instance->get());
    });
    return *instance;
}

// The flag path is copied into a fixed buffer now because the crash path may not allocate. A path
// of PATH_MAX bytes or more, with its terminator, leaves ignorePath_ empty. The previous run's
// flag is then read, which also deletes its file.
ZUDCrashInstallation::ZUDCrashInstallation()
    : ZPKCRCrashInstallation(std::vector<std::string>{}),
      handleQueue_(dispatch_queue_create("com.zpk.zud.crash.handlequeue", DISPATCH_QUEUE_SERIAL)) {
    if (std::optional<std::string> path = getIgnoreCrashPath()) {
        if (path->size() < sizeof ignorePath_)
            std::memcpy(ignorePath_, path->c_str(), path->size() + 1);
        else
            NSLog("ZUDCrashInstallation: %s is longer than the %zu bytes the system takes: whether to ignore the last "
                  "crash is not kept",
                  path->c_str(), sizeof ignorePath_ - 1);
    }
    lastCrashIgnore_ = readLastCrashIgnore();
}

CRCrashReportFilterPtr ZUDCrashInstallation::sink() {
    return ZUDCrashReportSinkUp4::sink()->defaultCrashReportFilterSet();
}

// The config must be stored before updateConfigToUserInfo copies it. The log manager is made only
// when statistics are enabled, so otherwise the crash hook finds no log and skips the line.
void ZUDCrashInstallation::startWithConfig(const std::shared_ptr<ZUDMobiConfig>& config) {
    baseConfig_ = config;
    setupCrashSettings();
    updateConfigToUserInfo();
    // The crash path writes statistics lines only through a log made at normal time.
    if (baseConfig_ && baseConfig_->enableWaStat()) (void)ZUDMobiWALogManager::sharedInstance();
    if (auto start = ZUDOutOfMemoryDetector().start) start();
}

// Keeps at most 50 stored reports and never deletes after a send-all. The report-written and
// inactive-monitor callbacks are set even when there is no core.
void ZUDCrashInstallation::setupCrashSettings() {
    auto core = ZPKCRCrash::sharedInstance();
    if (core) {
        core->setMaxReportCount(kMaxPendingReports);
        core->setDeleteBehaviorAfterSendAll(ZPKCRCDeleteNever);
    }
    crcrash_setReportWrittenCallback(&ZUDCrashInstallation::crashWrittenHook);
    crcrash_setMonitorInactiveCallback(&inactiveMonitorHook);
}

// The whole dictionary is read, one key is replaced in a mutable copy, and the copy is written
// back, so ZUDConfig and CustomUserInfo keep each other. A user info that is not a dictionary is
// first reset to an empty one.
void ZUDCrashInstallation::setUserInfoEntry(const char* key, const Value& value) {
    auto core = ZPKCRCrash::sharedInstance();
    if (!core) return;
    Value info = core->userInfo();
    if (!info.isDictionary()) {
        core->setUserInfo(Value::mutableDictionary());
        info = Value::mutableDictionary();
    }
    Value copy = info.mutableCopy();
    copy.setObject(value, Value(key));
    core->setUserInfo(copy);
}

// Without a config, an empty dictionary is stored so the ZUDConfig key still exists.
void ZUDCrashInstallation::updateConfigToUserInfo() {
    setUserInfoEntry("ZUDConfig", baseConfig_ ? baseConfig_->toDict() : Value::mutableDictionary());
}

void ZUDCrashInstallation::setUserInfo(const Value& userInfo) {
    setUserInfoEntry("CustomUserInfo", userInfo);
    if (syncUseInfoToOOM_.load())
        if (auto sync = ZUDOutOfMemoryDetector().syncUserInfo) sync(userInfo);
}

Value ZUDCrashInstallation::customUserInfo() const {
    Value info = userInfo();
    return info.isDictionary() ? info.objectForKey(Value("CustomUserInfo")) : Value();
}

Value ZUDCrashInstallation::userInfo() const {
    auto core = ZPKCRCrash::sharedInstance();
    return core ? core->userInfo() : Value();
}

// exchange returns the old value, so setting the same state again does nothing. Turning sync on
// pushes the current custom info to the detector; turning it off pushes Null.
void ZUDCrashInstallation::setSyncUseInfoToOOM(bool sync) {
    if (syncUseInfoToOOM_.exchange(sync) == sync) return;
    if (auto hand = ZUDOutOfMemoryDetector().syncUserInfo) hand(sync ? customUserInfo() : Value());
}

// An empty handler clears the pointer. Any other handler is moved to the heap, published, and kept
// for the process, since a crash may be calling the previous block. Each set adds one entry to the
// list.
void ZUDCrashInstallation::setCrashWritenHandler(CrashWrittenHandler handler) {
    std::lock_guard lock(installationHandlersLock);
    if (!handler) {
        crashWrittenHandler.store(nullptr);
        return;
    }
    auto kept = std::make_unique<CrashWrittenHandler>(std::move(handler));
    crashWrittenHandler.store(kept.get());
    keptCrashWrittenHandlers().push_back(std::move(kept));
}

void ZUDCrashInstallation::setOOMWritenHandler(ZUDOOMWrittenHandler handler) {
    if (auto set = ZUDOutOfMemoryDetector().setOOMWritenHandler) set(std::move(handler));
}

// False when the detector has installed no such hook; the same holds below.
bool ZUDCrashInstallation::OOMLastLaunch() {
    auto check = ZUDOutOfMemoryDetector().checkOOMLastLaunch;
    return check && check();
}

bool ZUDCrashInstallation::isLastRunningStateBackground() {
    auto background = ZUDOutOfMemoryDetector().isLastRunningStateBackground;
    return background && background();
}

// Runs after the core installs, so crashedLastLaunch describes the previous run. Example: a stored
// count of 2 and a crashed last launch give 3; a clean or ignored last launch resets the count to
// 0.
void ZUDCrashInstallation::install() {
    ZPKCRCrashInstallation::install();
    auto defaults = NSUserDefaults::standardUserDefaults();
    const int64_t count = crashedLastLaunch() ? defaults->integerForKey(kContinuousCrashCountKey) + 1 : 0;
    defaults->setInteger(count, kContinuousCrashCountKey);
    defaults->synchronize();
}

// A crash whose ignore flag read as set at construction does not count.
bool ZUDCrashInstallation::crashedLastLaunch() const {
    auto core = ZPKCRCrash::sharedInstance();
    return core && core->crashedLastLaunch() && !lastCrashIgnore_;
}

int64_t ZUDCrashInstallation::continuousCrashCount() const {
    return NSUserDefaults::standardUserDefaults()->integerForKey(kContinuousCrashCountKey);
}

void ZUDCrashInstallation::resetContinuousCrashCount() {
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setInteger(0, kContinuousCrashCountKey);
    defaults->synchronize();
}

// Example: caches "/C" gives "/C/ZUDMobi/ignoreLastCrash".
std::optional<std::string> ZUDCrashInstallation::getIgnoreCrashPath() const {
    std::optional<std::string> caches = cachesDirectory();
    if (!caches) return std::nullopt;
    return stringByAppendingPathComponent(stringByAppendingPathComponent(*caches, "ZUDMobi"), "ignoreLastCrash");
}

void ZUDCrashInstallation::ignoreLastCrash(bool ignore) const {
    if (ignorePath_[0] != '\0') (void)zud_files::writeOwnFile(ignorePath_, O_TRUNC, ignore ? "1" : "0", 1);
}

// The ZUDMobi directory is made here so later flag writes have somewhere to go. The read takes at
// most 7 bytes and retries on EINTR. The file is removed after reading, so a flag affects only the
// next launch. Only exactly "1" is true: "1\n", an empty file or a failed open all give false.
bool ZUDCrashInstallation::readLastCrashIgnore() {
    std::optional<std::string> path = getIgnoreCrashPath();
    if (!path) return false;
    auto files = NSFileManager::defaultManager();
    const std::string directory = stringByDeletingLastPathComponent(*path);
    if (!files->fileExistsAtPath(directory)) (void)files->createDirectoryAtPath(directory, true);
    int fd = SandboxFile::open(path->c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    char text[8] = {};
    ssize_t length;
    do
        length = ::read(fd, text, sizeof text - 1);
    while (length < 0 && errno == EINTR);
    ::close(fd);
    (void)files->removeItemAtPath(*path);
    return length == 1 && text[0] == '1';
}

// The flag is set to 1 before the core reports. The hook does not reset it for user-reported
// types, so this report does not count as a crash on the next launch, even when it terminates the
// program.
void ZUDCrashInstallation::reportUserException(const std::optional<std::string>& name,
                                               const std::optional<std::string>& reason,
                                               const std::optional<std::string>& language,
                                               const std::optional<std::string>& lineOfCode, const Value& stackTrace,
                                               bool logAllThreads, bool terminateProgram) {
    ignoreLastCrash(true);
    if (auto core = ZPKCRCrash::sharedInstance())
        core->reportUserException(name, reason, language, lineOfCode, stackTrace, logAllThreads, terminateProgram);
}

void ZUDCrashInstallation::enableSwapOfCxaThrow() {
    if (auto core = ZPKCRCrash::sharedInstance()) core->enableSwapOfCxaThrow();
}

void ZUDCrashInstallation::enableCallOriginalHandler(bool callOriginal) {
    crcrash_setCallOriginalHandler(callOriginal);
}
bool ZUDCrashInstallation::isZUDReporterActive() { return crcrash_checkMonitorsActive(); }
void ZUDCrashInstallation::activeZUDReporter() { crcrash_reactivateMonitors(); }
void ZUDCrashInstallation::disableZUDReporter() { crcrash_disableCaptureMonitors(); }
void ZUDCrashInstallation::setZUDReporterMonitorIntervalSecs(uint32_t seconds) {
    crcrash_setMonitorCheckInterval(double(seconds));
}

void ZUDCrashInstallation::setOnInactiveMonitorFindCallback(InactiveMonitorHandler handler) {
    std::lock_guard lock(installationHandlersLock);
    inactiveMonitorHandler() = std::move(handler);
}

// For every type except user-reported, the scene is 1 when the app was active and 2 otherwise,
// including when no state is available. The statistics line is recorded only if the log already
// exists, then the ignore flag is reset to 0 and the detector is told.
void ZUDCrashInstallation::crashWrittenHook(int64_t reportID, const char* eventID, uint32_t monitorType,
                                            const void* exception) {
    if (monitorType != kUserReportedType) {
        const CRAppState* state = crcrashstate_currentState();
        const int64_t scene = state && state->applicationIsActive ? 1 : 2;
        if (ZUDMobiWALogManager* log = ZUDMobiWALogManager::existingInstance())
            log->recordCrashAtCrashTime(2, scene, 1, eventID);
        if (ZUDCrashInstallation* installation = existingInstallation.load()) installation->ignoreLastCrash(false);
        if (auto record = ZUDOutOfMemoryDetector().recordCrash) record();
    }
    // Only a caller's block runs ordinary code here; its safety is the caller's to judge.
    if (CrashWrittenHandler* handler = crashWrittenHandler.load())
        writeSideFile(reportID, (*handler)(eventID, monitorType, exception).value_or(std::string()));
}

void ZUDCrashInstallation::writeSideFile(int64_t reportID, const std::string& text) {
    char path[CRCRS_MAX_PATH_LENGTH];
    // Without one (the store keeps no reports) there is no report to go with.
    if (!crcrs_getReportExtFilePathInto(path, reportID)) return;
    // Not truncated: a side file is written once, right after its report.
    (void)zud_files::writeOwnFile(path, 0, text.data(), text.size());
}

// The lambda holds a strong reference, so the installation lives until the pass runs. The pass
// runs in this order: stored reports, app-extension reports, the out-of-memory record, then, with
// statistics enabled and once per process, the delayed log start and the first midnight wait.
void ZUDCrashInstallation::asyncSendAllReports() {
    auto self = std::static_pointer_cast<ZUDCrashInstallation>(shared_from_this());
    dispatch_async(handleQueue_, [self] {
        // The sink uploads and deletes each report itself.
        self->sendAllReportsWithCompletion([](Value, bool, NSErrorPtr) {});
        ZUDAppExtCrashReportManager::sharedInstance()->sendAllAppExtCrash();
        if (auto send = ZUDOutOfMemoryDetector().sendOOMCrashRecord) send();
        if (!self->baseConfig_ || !self->baseConfig_->enableWaStat()) return;
        // Once per process: later passes only deliver, so page views are not counted twice.
        if (self->statisticsStarted_.exchange(true)) return;
        std::weak_ptr<ZUDCrashInstallation> weak = self;
        // The delay is timed on the main queue and the start hops back to the handle queue. The
        // weak reference turns the firing into a no-op if the installation is gone.
        dispatch_after(afterSeconds(ZUDTimings::current().startDelay), dispatch_get_main_queue(), [weak] {
            auto installation = weak.lock();
            if (!installation) return;
            dispatch_async(installation->handleQueue_, [] { ZUDMobiWALogManager::sharedInstance()->start(); });
        });
        self->addPVForNewDay();
    });
}

// Example: armed for midnight M and firing at M minus 1 ms, from becomes M, so the next target is
// the midnight after M rather than M again. The wait is still measured from now.
void ZUDCrashInstallation::addPVForNewDay(std::optional<NSDate> notBefore) {
    auto calendar = NSCalendar::currentCalendar();
    const NSDate now = NSDate::date();
    // A timer may fire a hair before the midnight it was armed for (the wait is rounded to the
    // clock's steps); the next midnight is then still the armed one and would be counted twice.
    const NSDate from = notBefore && now < *notBefore ? *notBefore : now;
    std::optional<NSDate> midnight = calendar->dateByAddingUnit(NSCalendarUnitDay, 1, calendar->startOfDayForDate(from));
    // No wait is armed if the calendar cannot form the next day.
    if (!midnight) return;
    std::weak_ptr<ZUDCrashInstallation> weak = std::static_pointer_cast<ZUDCrashInstallation>(shared_from_this());
    // The main queue's timers follow the manual clock in tests; the work hops back.
    dispatch_after(afterSeconds(midnight->timeIntervalSinceDate(now)), dispatch_get_main_queue(), [weak, armed = *midnight] {
        auto installation = weak.lock();
        if (!installation) return;
        // Each firing records one page view and re-arms with the midnight just served as the
        // floor.
        dispatch_async(installation->handleQueue_, [weak, armed] {
            ZUDMobiWALogManager::sharedInstance()->addPV();
            if (auto again = weak.lock()) again->addPVForNewDay(armed);
        });
    });
}
