#pragma once
// The main-thread heartbeat engine: each loop posts a small beat to the main queue, then
// checks from its serial queue "ThreadBlockCheck" whether the beat ran; a run of missed
// checks reaching the tolerance is a main-thread block. Loops pause while the application is
// not active and restart 2 beat intervals after it becomes active again.
//
// Thread-safety: the beat runs on the main queue; loop starts, checks and restarts on the
// check queue; notifications and the restart timer on the main thread. The state flags are
// atomics; loop start and loop end hold the engine's recursive lock. Delegate calls come on
// the check queue (checking-reset at a loop's end on whichever queue ended it).
//
// Lifetime: scheduled steps hold the engine weakly. When its owner lets go (or calls stop)
// the engine stops: pending steps end without callbacks or records.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <crash_installation/ZUDMonitorHooks.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_runtime/NSDate.h>
#include <platform_runtime/ObjCDeclare.h>

// Intervals in seconds and the number of missed checks that makes a block. No defaults.
class ZUDThreadBlockCheckerConfig : public NSObject {
    NS_CLASS(ZUDThreadBlockCheckerConfig, NSObject)
public:
    float sendBeatInterval = 0;
    float checkBeatInterval = 0;
    int64_t toleranceBeatMissingCount = 0;
};

class ZUDThreadBlockChecker : public NSObject {
    NS_CLASS(ZUDThreadBlockChecker, NSObject)
public:
    // Made shared: the steps it schedules hold it weakly.
    template <class T = ZUDThreadBlockChecker>
    static std::shared_ptr<T> initWithDelegate(std::weak_ptr<ZUDThreadBlockCheckerDelegate> delegate) {
        auto checker = std::make_shared<T>(std::move(delegate));
        checker->setupNotifications();
        return checker;
    }
    explicit ZUDThreadBlockChecker(std::weak_ptr<ZUDThreadBlockCheckerDelegate> delegate);
    ~ZUDThreadBlockChecker() override;

    // Needs a configuration; a null one is ignored.
    void startWithConfig(std::shared_ptr<ZUDThreadBlockCheckerConfig> config);
    // No more loops, checks or callbacks.
    void stop();

    void markAsMainThreadBlockedWithInterval(double seconds) { onBlocked(seconds); }
    void markAsMainThreadKeepOnBlocking();
    void markAsMainThreadStayHealthy(bool beatResponded);
    void markAsMainThreadCheckingReset();

    void receiveDidBecomeActiveNotification();
    void receiveWillResignActiveNotification();
    void rebornTimerCallback();

    bool missionStarted() const { return missionStarted_.load(); }
    bool missionSuspended() const { return missionSuspended_.load(); }
    bool missionProcessing() const { return missionProcessing_.load(); }
    bool stopped() const { return stopped_.load(); }
    const dispatch_queue_t& checkBeatQueue() const { return checkBeatQueue_; }

    // The pause between a loop's end and the next loop (1 s); tests shorten it.
    static void setLoopRestartDelayForTesting(double seconds);

protected:
    // The block itself: the delegate's callback here; subclasses add records.
    virtual void onBlocked(double seconds);

private:
    void setupNotifications();
    void startCheckMainThread();
    void startBeatLoop(float sendDelay, float checkDelay);
    void sendBeat(float delay);
    void checkBeat(float delay);
    void checkStep();
    void checkIfBeatLoopFinish();
    bool isBeatLoopFinish() const { return beatChecked_.load() && beatResponsed_.load(); }
    void reset();
    std::weak_ptr<ZUDThreadBlockChecker> weakSelf();

    std::atomic<bool> missionStarted_{false};
    std::atomic<bool> missionSuspended_{false};
    std::atomic<bool> missionProcessing_{false};
    std::atomic<bool> beatResponsed_{false};
    std::atomic<bool> beatChecked_{false};
    std::atomic<bool> appActive_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<int32_t> missBeatTime_{0};
    std::weak_ptr<ZUDThreadBlockCheckerDelegate> delegate_;
    std::shared_ptr<ZUDThreadBlockCheckerConfig> config_;
    dispatch_queue_t checkBeatQueue_;
    std::shared_ptr<NSTimer> rebornTimer_;  // main thread only
    mutable std::recursive_mutex lock_;     // loop start and end, loopStartDate
    std::optional<NSDate> loopStartDate_;
    std::vector<std::shared_ptr<NSObject>> observers_;
};

// The engine that also records each block: a statistics line, the ignore flag, and a
// user-reported "block" event with all threads' backtraces.
class ZUDInternalThreadBlockChecker : public ZUDThreadBlockChecker {
    NS_CLASS(ZUDInternalThreadBlockChecker, ZUDThreadBlockChecker)
public:
    using ZUDThreadBlockChecker::ZUDThreadBlockChecker;

protected:
    void onBlocked(double seconds) override;
};
