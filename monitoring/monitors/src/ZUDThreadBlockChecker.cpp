/*
 * Watches the main thread for stalls with a heartbeat. Each loop sends a beat to the main queue
 * after sendBeatInterval. A check then runs on a private serial queue checkBeatInterval later and
 * repeats until the beat has been answered or the missed count goes past the tolerance. Results go
 * to a weakly held delegate as healthy, blocked-with-interval, keep-on-blocking or reset, and a
 * finished loop restarts itself after loopRestartDelay. App activation notifications suspend the
 * loop and restart it through a one-shot timer. Every queued block holds only a weak pointer, so
 * the checker must be owned by a shared_ptr before startWithConfig or setupNotifications is
 * called.
 */
#include <monitoring_monitors/ZUDThreadBlockChecker.h>

#include <crash_core_front/ZPKCRCrash.h>
#include <crash_installation/ZUDCrashInstallation.h>
#include <monitoring_services/ZUDMobiWALogManager.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_uikit/UIApplication.h>

namespace {

// Pause between a finished loop and the next one, one second unless a test changes it.
std::atomic<double> loopRestartDelay{1.0};

dispatch_time_t afterFloatSeconds(float seconds) {
    // Seconds times 10^9 in single precision, as the beat intervals are given.
    const float nanoseconds = seconds * 1e9f;
    // A zero or negative delay becomes zero, so the block is queued to run at once.
    return dispatch_time(DISPATCH_TIME_NOW, nanoseconds > 0 ? static_cast<int64_t>(nanoseconds) : 0);
}

}  // namespace

void ZUDThreadBlockChecker::setLoopRestartDelayForTesting(double seconds) { loopRestartDelay.store(seconds); }

ZUDThreadBlockChecker::ZUDThreadBlockChecker(std::weak_ptr<ZUDThreadBlockCheckerDelegate> delegate)
    : delegate_(std::move(delegate)),
      checkBeatQueue_(dispatch_queue_create("ThreadBlockCheck", DISPATCH_QUEUE_SERIAL)) {
    auto application = UIApplication::sharedApplication();
    // With no shared application the app counts as inactive, and checks report healthy until
    // activation.
    appActive_.store(application && application->applicationState() == UIApplicationStateActive);
}

ZUDThreadBlockChecker::~ZUDThreadBlockChecker() {
    stopped_.store(true);
    auto center = NSNotificationCenter::defaultCenter();
    for (const auto& observer : observers_)
        center->removeObserver(observer);
    if (rebornTimer_) rebornTimer_->invalidate();
}

std::weak_ptr<ZUDThreadBlockChecker> ZUDThreadBlockChecker::weakSelf() {
    // shared_from_this needs an owning shared_ptr, and the cast recovers this type from the shared
    // base.
    return std::static_pointer_cast<ZUDThreadBlockChecker>(shared_from_this());
}

void ZUDThreadBlockChecker::setupNotifications() {
    auto center = NSNotificationCenter::defaultCenter();
    std::weak_ptr<ZUDThreadBlockChecker> weak = weakSelf();
    // The observers hold only a weak pointer, so they never keep the checker alive; the destructor
    // removes them.
    observers_.push_back(center->addObserverForName(UIApplicationDidBecomeActiveNotification, Value(), nullptr,
                                                    [weak](const NSNotification&) {
                                                        if (auto self = weak.lock())
                                                            self->receiveDidBecomeActiveNotification();
                                                    }));
    observers_.push_back(center->addObserverForName(UIApplicationWillResignActiveNotification, Value(), nullptr,
                                                    [weak](const NSNotification&) {
                                                        if (auto self = weak.lock())
                                                            self->receiveWillResignActiveNotification();
                                                    }));
}

void ZUDThreadBlockChecker::startWithConfig(std::shared_ptr<ZUDThreadBlockCheckerConfig> config) {
    if (!config) return;
    // config_ must be set before startCheckMainThread, which reads its intervals without a null
    // check.
    config_ = std::move(config);
    startCheckMainThread();
}

void ZUDThreadBlockChecker::stop() { stopped_.store(true); }

void ZUDThreadBlockChecker::startCheckMainThread() {
    missionStarted_.store(true);
    const float send = config_->sendBeatInterval, check = config_->checkBeatInterval;
    std::weak_ptr<ZUDThreadBlockChecker> weak = weakSelf();
    dispatch_async(checkBeatQueue_, [weak, send, check] {
        // The check is scheduled at send + check seconds, so it comes checkBeatInterval after the
        // beat was due; with 1 s and 1 s the beat is due at 1 s and is checked at 2 s.
        if (auto self = weak.lock()) self->startBeatLoop(send, send + check);
    });
}

void ZUDThreadBlockChecker::startBeatLoop(float sendDelay, float checkDelay) {
    std::lock_guard lock(lock_);
    // Refuses a second loop while one is running, after stop, or while the app is inactive.
    if (stopped_.load() || missionSuspended_.load() || missionProcessing_.load()) return;
    missionProcessing_.store(true);
    reset();
    // The loop's start is taken as the moment the beat is due, and blocked intervals are measured
    // from it.
    loopStartDate_ = NSDate::dateWithTimeIntervalSinceNow(sendDelay);
    sendBeat(sendDelay);
    checkBeat(checkDelay);
}

void ZUDThreadBlockChecker::sendBeat(float delay) {
    std::weak_ptr<ZUDThreadBlockChecker> weak = weakSelf();
    dispatch_after(afterFloatSeconds(delay), dispatch_get_main_queue(), [weak] {
        auto self = weak.lock();
        if (!self || self->stopped_.load()) return;
        self->beatResponsed_.store(true);
        self->checkIfBeatLoopFinish();
    });
}

void ZUDThreadBlockChecker::checkBeat(float delay) {
    std::weak_ptr<ZUDThreadBlockChecker> weak = weakSelf();
    dispatch_after(afterFloatSeconds(delay), checkBeatQueue_, [weak] {
        auto self = weak.lock();
        if (self && !self->stopped_.load()) self->checkStep();
    });
}

void ZUDThreadBlockChecker::checkStep() {
    // A suspended mission or an inactive app is reported as healthy rather than blocked, passing
    // whether the beat actually arrived.
    if (missionSuspended_.load() || beatResponsed_.load() || !appActive_.load()) {
        markAsMainThreadStayHealthy(beatResponsed_.load());
        beatChecked_.store(true);
        checkIfBeatLoopFinish();
        return;
    }
    // Example with tolerance 2 and check 1 s: at 2 s missed is 1 and the check repeats; at 3 s
    // missed is 2, which reports a block of about 2 s and checks again; at 4 s missed is 3, which
    // reports keep-on-blocking and ends the checks.
    const int32_t missed = missBeatTime_.fetch_add(1) + 1;
    const int64_t tolerance = config_->toleranceBeatMissingCount;
    if (missed > tolerance) {
        markAsMainThreadKeepOnBlocking();
        beatChecked_.store(true);
        checkIfBeatLoopFinish();
        return;
    }
    if (missed == tolerance) {
        std::optional<NSDate> start;
        {
            std::lock_guard lock(lock_);
            start = loopStartDate_;
        }
        markAsMainThreadBlockedWithInterval(start ? -start->timeIntervalSinceNow() : 0.0);
    }
    // Reached both below the tolerance and right after reporting the block, so checking goes on
    // until the beat lands or the count passes the tolerance.
    checkBeat(config_->checkBeatInterval);
}

void ZUDThreadBlockChecker::checkIfBeatLoopFinish() {
    std::lock_guard lock(lock_);
    if (!isBeatLoopFinish() || stopped_.load()) return;
    reset();
    missionProcessing_.store(false);
    const float send = config_->sendBeatInterval, check = config_->checkBeatInterval;
    std::weak_ptr<ZUDThreadBlockChecker> weak = weakSelf();
    // The next loop starts on the check queue after loopRestartDelay, with the intervals captured
    // now.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(loopRestartDelay.load() * 1e9)),
                   checkBeatQueue_, [weak, send, check] {
                       if (auto self = weak.lock()) self->startBeatLoop(send, send + check);
                   });
}

void ZUDThreadBlockChecker::reset() {
    std::lock_guard lock(lock_);
    loopStartDate_.reset();
    beatChecked_.store(false);
    beatResponsed_.store(false);
    missBeatTime_.store(0);
    markAsMainThreadCheckingReset();
}

void ZUDThreadBlockChecker::onBlocked(double seconds) {
    if (auto delegate = delegate_.lock()) delegate->onMainThreadBlockedWithBlockInterval(seconds);
}

void ZUDThreadBlockChecker::markAsMainThreadKeepOnBlocking() {
    if (auto delegate = delegate_.lock()) delegate->onMainThreadKeepOnBlocking();
}

void ZUDThreadBlockChecker::markAsMainThreadStayHealthy(bool beatResponded) {
    if (auto delegate = delegate_.lock()) delegate->onMainThreadStayHealthy(beatResponded);
}

void ZUDThreadBlockChecker::markAsMainThreadCheckingReset() {
    if (auto delegate = delegate_.lock()) delegate->onMainThreadCheckingReset();
}

void ZUDThreadBlockChecker::receiveDidBecomeActiveNotification() {
    if (rebornTimer_) rebornTimer_->invalidate();
    // Waits twice the send interval before restarting, for example 2 s for a 1 s interval; without
    // a config it waits 0 s.
    const double delay = config_ ? 2.0 * config_->sendBeatInterval : 0.0;
    std::weak_ptr<ZUDThreadBlockChecker> weak = weakSelf();
    rebornTimer_ = NSTimer::scheduledTimerWithTimeInterval(delay, false, [weak](const std::shared_ptr<NSTimer>&) {
        if (auto self = weak.lock()) self->rebornTimerCallback();
    });
    appActive_.store(true);
}

void ZUDThreadBlockChecker::receiveWillResignActiveNotification() {
    if (rebornTimer_) rebornTimer_->invalidate();
    rebornTimer_ = nullptr;
    // Suspension makes startBeatLoop refuse, and any check still pending reports healthy.
    missionSuspended_.store(true);
    appActive_.store(false);
}

void ZUDThreadBlockChecker::rebornTimerCallback() {
    missionSuspended_.store(false);
    rebornTimer_ = nullptr;
    if (!config_) return;
    const float send = config_->sendBeatInterval, check = config_->checkBeatInterval;
    std::weak_ptr<ZUDThreadBlockChecker> weak = weakSelf();
    // If the previous loop is still marked as processing, startBeatLoop returns, and that loop's
    // own finish schedules the next one.
    dispatch_async(checkBeatQueue_, [weak, send, check] {
        if (auto self = weak.lock()) self->startBeatLoop(send, send + check);
    });
}

void ZUDInternalThreadBlockChecker::onBlocked(double seconds) {
    // The delegate is told first; the crash-side reporting below is skipped once the checker is
    // stopped.
    ZUDThreadBlockChecker::onBlocked(seconds);
    if (stopped()) return;
    ZUDMobiWALogManager::sharedInstance()->recordCrash(5, 1, 1);
    ZUDCrashInstallation::sharedInstance()->ignoreLastCrash(true);
    if (auto core = ZPKCRCrash::sharedInstance())
        core->reportUserException("block", "block", std::string(), std::string(), Value::array({}), true, false);
}

// --- handed out by the crash side's set-up interface, installed at class load ---
namespace {

// Runs during static initialisation and hands the crash side a maker that builds the internal
// checker for a given delegate, returned as an NSObject.
const bool blockCheckerMakerInstalled = [] {
    ZUDSetThreadBlockCheckerMaker([](const std::weak_ptr<ZUDThreadBlockCheckerDelegate>& delegate) {
        return std::static_pointer_cast<NSObject>(
            ZUDThreadBlockChecker::initWithDelegate<ZUDInternalThreadBlockChecker>(delegate));
    });
    return true;
}();

}  // namespace
