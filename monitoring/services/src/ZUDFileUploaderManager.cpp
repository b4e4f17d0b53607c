/*
 * Uploads finished log files from the log directory in passes. The process-wide instance watches
 * reachability from creation. startUploader puts a repeating timer on the main run loop, and each
 * tick queues uploadLogFiles on the common serial queue. A pass picks up to a batch of ready files
 * and counts them in uploaderFiles_. Each file's turn ends in finishTurn, called directly or from
 * the request's answer, and the count reaching zero turns status_ from running back to idle. When
 * the traffic limit refuses a file, the status becomes stopped, the upload timer is invalidated,
 * and a one-shot timer at local midnight sets the status idle and makes the timer again.
 * timerMutex_ guards both timers and the started_ and retired_ flags.
 */
#include <monitoring_services/ZUDFileUploaderManager.h>

#include <monitoring_services/ZPKAPIClient.h>
#include <monitoring_services/ZPKWALogManager.h>
#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDEncodeUtil.h>
#include <monitoring_services/ZUDKeptFiles.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDLogFileCheck.h>
#include <monitoring_services/ZUDLogFileNames.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDReachabilityManager.h>
#include <monitoring_services/ZUDSamplingLimitManager.h>
#include <monitoring_services/ZUDTimings.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_foundation/NSCalendar.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_runtime/NSDate.h>


namespace {

std::mutex& sharedUploaderMutex() {
    static std::mutex mutex;
    return mutex;
}

ZUDFileUploaderManager::Ptr& sharedUploaderSlot() {
    // The slot is never freed, so it outlives static destruction at exit.
    static ZUDFileUploaderManager::Ptr* slot = new ZUDFileUploaderManager::Ptr();
    return *slot;
}

// Runs `work` on the main thread: now when called there, else queued.
void runOnUploaderMainThread(std::function<void()> work) {
    // On the main thread the work runs before this returns; elsewhere it runs later.
    if (NSThread::isMainThread()) {
        work();
    } else {
        dispatch_async(dispatch_get_main_queue(), std::move(work));
    }
}

// Seconds from now to the next local midnight, on the clock NSDate reads.
double secondsToNextMidnight() {
    auto calendar = NSCalendar::currentCalendar();
    const NSDate now = NSDate::date();
    const std::optional<NSDate> tomorrow = calendar->dateByAddingUnit(NSCalendarUnitDay, 1, now);
    // If the calendar cannot add a day, a full day is assumed.
    if (!tomorrow) return 24 * 3600;
    // For example, at 22:30 the start of tomorrow is 5,400 seconds away.
    return calendar->startOfDayForDate(*tomorrow).timeIntervalSinceDate(now);
}

}  // namespace

ZUDFileUploaderManager::Ptr ZUDFileUploaderManager::sharedInstance() {
    std::lock_guard lock(sharedUploaderMutex());
    Ptr& slot = sharedUploaderSlot();
    // Creation and the start of monitoring happen under the mutex, so only one instance monitors.
    // Monitoring starts after make_shared because shared_from_this needs a shared owner.
    if (!slot) {
        slot = std::make_shared<ZUDFileUploaderManager>();
        slot->startMonitoring();
    }
    return slot;
}

void ZUDFileUploaderManager::resetSharedForTesting() {
    // The slot is emptied under its mutex. Marking the old instance retired then makes any queued
    // makeUploadTimer or armMidnightRestart do nothing. Its timers are invalidated on the main
    // thread, where they were scheduled.
    Ptr old;
    {
        std::lock_guard lock(sharedUploaderMutex());
        old = std::exchange(sharedUploaderSlot(), nullptr);
    }
    if (!old) return;
    std::shared_ptr<NSTimer> upload, midnight;
    {
        std::lock_guard lock(old->timerMutex_);
        old->retired_ = true;
        upload = std::exchange(old->uploadTimer_, nullptr);
        midnight = std::exchange(old->midnightTimer_, nullptr);
    }
    runOnUploaderMainThread([upload, midnight] {
        if (upload) upload->invalidate();
        if (midnight) midnight->invalidate();
    });
}

ZUDFileUploaderManager::ZUDFileUploaderManager() = default;

void ZUDFileUploaderManager::startMonitoring() {
    // The value is -1 until the first report. That is neither 0 nor 2, so a pass before then runs
    // with the smaller batch.
    reachability_.store(-1);
    std::weak_ptr<ZUDFileUploaderManager> weak = std::static_pointer_cast<ZUDFileUploaderManager>(shared_from_this());
    auto reachability = ZUDReachabilityManager::sharedManager();
    // The weak capture keeps the reachability manager's block from keeping the uploader alive.
    reachability->setReachabilityStatusChangeBlock([weak](int64_t status) {
        if (auto self = weak.lock()) self->setNetworkReachabilityStatus(status);
    });
    reachability->startMonitoring();
}

void ZUDFileUploaderManager::stopMonitoring() { ZUDReachabilityManager::sharedManager()->stopMonitoring(); }

void ZUDFileUploaderManager::startUploader() {
    {
        std::lock_guard lock(timerMutex_);
        // started_ is set before the timer exists, so a flow-limit stop in between still arms the
        // midnight restart.
        started_ = true;
    }
    std::weak_ptr<ZUDFileUploaderManager> weak = std::static_pointer_cast<ZUDFileUploaderManager>(shared_from_this());
    runOnUploaderMainThread([weak] {
        if (auto self = weak.lock()) self->makeUploadTimer();
    });
}

// On the main thread.
void ZUDFileUploaderManager::makeUploadTimer() {
    std::lock_guard lock(timerMutex_);
    // Does nothing when retired or when a timer exists, so repeated startUploader calls make one
    // timer.
    if (retired_ || uploadTimer_) return;
    std::weak_ptr<ZUDFileUploaderManager> weak = std::static_pointer_cast<ZUDFileUploaderManager>(shared_from_this());
    // Repeats at the interval read when the timer is made; a later change to the timings takes
    // effect only with a new timer.
    uploadTimer_ = NSTimer::timerWithTimeInterval(ZUDTimings::current().uploaderInterval, true,
                                                  [weak](const std::shared_ptr<NSTimer>&) {
                                                      if (auto self = weak.lock()) self->scanAndUploadFiles();
                                                  });
    // Common modes keep the ticks firing while the main run loop is in a tracking mode.
    NSRunLoop::mainRunLoop()->addTimer(uploadTimer_, NSRunLoopCommonModes);
}

bool ZUDFileUploaderManager::hasUploadTimer() const {
    std::lock_guard lock(timerMutex_);
    return uploadTimer_ != nullptr;
}

bool ZUDFileUploaderManager::hasMidnightRestart() const {
    std::lock_guard lock(timerMutex_);
    return midnightTimer_ != nullptr;
}

void ZUDFileUploaderManager::scanAndUploadFiles() {
    std::weak_ptr<ZUDFileUploaderManager> weak = std::static_pointer_cast<ZUDFileUploaderManager>(shared_from_this());
    // The tick on the main thread only queues work; files are read and compressed off the main
    // thread.
    dispatch_async(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), [weak] {
        if (auto self = weak.lock()) self->uploadLogFiles();
    });
}

void ZUDFileUploaderManager::uploadLogFiles() {
    const int64_t reachability = networkReachabilityStatus();
    // A status of 0 skips the pass and leaves status_ untouched.
    if (reachability == 0) {
        ZUDLog::log("network not reachable");
        return;
    }
    // A pass whose answers are still outstanding keeps status_ running, so this tick does nothing.
    if (status_.load() == kRunning) {
        ZUDLog::log("uploader is running");
        return;
    }
    status_.store(kRunning);

    const std::string directory = ZUDPathConfig::logFileDirectoryPath();
    NSErrorPtr error;
    const std::vector<std::string> names = NSFileManager::defaultManager()->contentsOfDirectoryAtPath(directory, &error);
    // A status of 2 selects the larger batch.
    const std::size_t batch = reachability == 2 ? kWiFiBatch : kOtherBatch;
    struct Pick {
        std::string path, logType, fileType;
    };
    std::vector<Pick> picks;
    for (const std::string& name : names) {
        // Directory listing order decides which files make the batch.
        if (picks.size() == batch) break;
        // Only names beginning with kReadySentPrefix are taken.
        if (name.rfind(ZUDLogFileNames::kReadySentPrefix, 0) != 0) continue;
        auto fileType = getFileTypeFromFileName(name);
        auto logType = getLogTypeFromFileName(name);
        // Names whose types cannot be read from them are skipped.
        if (!fileType || !logType) continue;
        picks.push_back({stringByAppendingPathComponent(directory, name), std::move(*logType), std::move(*fileType)});
    }
    if (picks.empty()) {
        status_.store(kIdle);
        return;
    }
    // The count is set before any upload starts. Otherwise a turn that finishes at once could
    // bring it to zero while files are still to go.
    setUploaderFiles(picks.size());
    // true: a file that uploads successfully is removed.
    for (const Pick& pick : picks) uploadFileWithPath(pick.path, pick.logType, pick.fileType, true);
}

void ZUDFileUploaderManager::uploadFileWithPath(const std::string& path, const std::string& type,
                                                const std::string& fileType, bool successWillRemoveFile) {
    // A file that vanished still counts down.
    if (!NSFileManager::defaultManager()->fileExistsAtPath(path)) {
        finishTurn();
        return;
    }
    // A refused file is never uploaded: it waits for a day with traffic left.
    if (ZUDSamplingLimitManager::sharedInstance()->isUploadFlowLimit(type)) {
        // The status becomes stopped before the count drops, so the pass's last finishTurn leaves
        // it stopped.
        stopForFlowLimit();
        finishTurn();
        return;
    }
    // The read is capped at kMaxLogFileBytes. A failed read leaves the file for a later pass.
    const auto content = zud_kept_files::readWaiting(path, kMaxLogFileBytes, "performance log");
    if (!content) {
        ZUDLog::log("log file not read: %@", Value(path));
        finishTurn();
        return;
    }
    // A file that is not what the writer writes (an empty one, a cut or foreign one) would
    // reach the service as it is.
    if (std::optional<std::string> why = ZUDLogFileCheck::damage(*content, fileType)) {
        (void)zud_kept_files::setAside(path, *why, "performance log");
        finishTurn();
        return;
    }
    // A compression failure leaves the file in place.
    auto compressed = ZUDEncodeUtil::gzipDeflate(*content);
    if (!compressed) {
        finishTurn();
        return;
    }
    // The compressed size is what counts against the type's traffic.
    const uint64_t compressedSize = compressed->size();
    std::weak_ptr<ZUDFileUploaderManager> weak = std::static_pointer_cast<ZUDFileUploaderManager>(shared_from_this());
    auto task = ZPKAPIClient::sharedInstance()->uploadFileWithData(
        *compressed, 1, type, fileType,
        [weak, path, type, compressedSize, successWillRemoveFile](const Value&) {
            if (successWillRemoveFile) {
                NSErrorPtr removeError;
                if (!NSFileManager::defaultManager()->removeItemAtPath(path, &removeError))
                    ZUDLog::log("remove crash file error %@",
                                Value(removeError ? removeError->description() : std::string()));
            }
            ZUDSamplingLimitManager::sharedInstance()->recordUploadSize(compressedSize, type);
            ZPKWALogManager::sharedInstance()->addWaRecord_logUploadCount(1);
            if (auto self = weak.lock()) self->finishTurn();
        },
        [weak](const NSErrorPtr&) {
            if (auto self = weak.lock()) self->finishTurn();
        });
    // No request (suspended, or the body could not be built): no answer will come.
    if (!task) finishTurn();
}

// Ends one file's turn.
void ZUDFileUploaderManager::finishTurn() { removeUploaderFiles(1); }

void ZUDFileUploaderManager::stopForFlowLimit() {
    status_.store(kStoppedByFlowLimit);
    ZUDLog::log("UploadFlowLimit");
    std::weak_ptr<ZUDFileUploaderManager> weak = std::static_pointer_cast<ZUDFileUploaderManager>(shared_from_this());
    runOnUploaderMainThread([weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<NSTimer> stopped;
        {
            std::lock_guard lock(self->timerMutex_);
            // The timer is taken out under the lock and invalidated outside it.
            stopped = std::exchange(self->uploadTimer_, nullptr);
        }
        if (stopped) stopped->invalidate();
        self->armMidnightRestart();
    });
}

// On the main thread: once the limit stopped a started uploader, its timer comes back at
// the next local midnight, when the day's traffic starts from zero.
void ZUDFileUploaderManager::armMidnightRestart() {
    std::lock_guard lock(timerMutex_);
    // Arms nothing after a retire, for an uploader never started, or when a restart is already
    // armed.
    if (retired_ || !started_ || midnightTimer_) return;
    std::weak_ptr<ZUDFileUploaderManager> weak = std::static_pointer_cast<ZUDFileUploaderManager>(shared_from_this());
    // The timer is one-shot.
    midnightTimer_ = NSTimer::timerWithTimeInterval(secondsToNextMidnight(), false,
                                                    [weak](const std::shared_ptr<NSTimer>&) {
                                                        auto self = weak.lock();
                                                        if (!self) return;
                                                        {
                                                            std::lock_guard lock(self->timerMutex_);
                                                            // Cleared first, so a later stop can arm the restart
                                                            // again.
                                                            self->midnightTimer_ = nullptr;
                                                        }
                                                        uint64_t stopped = kStoppedByFlowLimit;
                                                        // Only a stopped status becomes idle; a running pass
                                                        // is left alone.
                                                        self->status_.compare_exchange_strong(stopped, kIdle);
                                                        // Does nothing if the uploader was retired or the
                                                        // timer already exists.
                                                        self->makeUploadTimer();
                                                    });
    NSRunLoop::mainRunLoop()->addTimer(midnightTimer_, NSRunLoopCommonModes);
}

std::optional<std::string> ZUDFileUploaderManager::getFileTypeFromFileName(const std::string& name) {
    return ZUDLogFileNames::fileTypeOfName(name);
}

std::optional<std::string> ZUDFileUploaderManager::getLogTypeFromFileName(const std::string& name) {
    return ZUDLogFileNames::logTypeOfName(name);
}

void ZUDFileUploaderManager::setUploaderFiles(uint64_t count) {
    std::lock_guard lock(filesMutex_);
    // Overwrites the count rather than adding to it.
    uploaderFiles_ = count;
}

void ZUDFileUploaderManager::addUploaderFiles(uint64_t count) {
    std::lock_guard lock(filesMutex_);
    uploaderFiles_ += count;
}

void ZUDFileUploaderManager::removeUploaderFiles(uint64_t count) {
    std::lock_guard lock(filesMutex_);
    // Clamps at 0; for example, 3 outstanding minus 1 leaves 2, and 1 minus 3 leaves 0.
    uploaderFiles_ = count >= uploaderFiles_ ? 0 : uploaderFiles_ - count;
    if (uploaderFiles_ != 0) return;
    // The pass ends; a stop by the traffic limit stays visible.
    uint64_t running = kRunning;
    status_.compare_exchange_strong(running, kIdle);
}

uint64_t ZUDFileUploaderManager::getUploaderFiles() const {
    std::lock_guard lock(filesMutex_);
    return uploaderFiles_;
}
