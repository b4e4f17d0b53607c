#pragma once
// The out-of-memory sampling log: one line a minute of the app's memory, the free memory and
// the free disk space in <caches>/ZUDCaches/oomTemp/oom_log. At start it hands the
// out-of-memory detector the last run's log (read into memory before the question is asked)
// as the appendix of its record, and asks whether the last launch ended by an out-of-memory
// exit; 2 s later the log starts again for this run.
//
// Thread-safety: file work runs on the serial queue "com.zavez.apm.oom.serial"; the timer
// lives on the main run loop (common modes) and hops to that queue. The switch is an atomic;
// the class operations may be called from any thread, the timer is made on the main thread.
//
// Lifetime: one shared instance, made by startOOMMonitor, for the process.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_runtime/ObjCDeclare.h>

class ZVMainRunLoopTimer;

class ZVOOM : public NSObject {
    NS_CLASS(ZVOOM, NSObject)
public:
    // Sets the switch and the facade's flag "oom".
    static void enableOOMMonitor(bool enable);
    static bool oomMonitorEnabled();
    static void startOOMMonitor();
    static std::shared_ptr<ZVOOM> sharedInstance();
    // A new instance with the creation steps run: the handler and the question now, the log
    // 2 s later (sharedInstance makes the one the kit uses).
    static std::shared_ptr<ZVOOM> create();
    // Once started: a "vc change" sample while on, the timer stopped while off.
    static void updateScene();

    // Reads the last run's log into memory; create runs the other steps.
    ZVOOM();
    ~ZVOOM() override;

    void registerZCBlock();
    void initOOMInfo();
    void createOOMInfo();
    void deleteOOMInfo();
    void start();
    void end();
    void recordCurrentMemory();
    void appendOOMInfo(const std::string& reason);
    void updateOOMInfo(const std::string& text);
    // The log, removed; "" when there is none.
    std::string readOOMInfo();
    std::string timeMark() const;
    static std::string mainDirectoryPath();
    static std::string oomTempFileDirectoryPath();
    static std::string logFilePath();

    // The last run's log as read at creation.
    const std::string& lastRunLog() const { return lastRunLog_; }
    bool started() const { return started_.load(); }
    const dispatch_queue_t& queue() const { return asyncSerialOperationQueue_; }

private:
    std::string lastRunLog_;
    std::atomic<bool> started_{false};
    dispatch_queue_t asyncSerialOperationQueue_;
    std::shared_ptr<ZVMainRunLoopTimer> oomTimer_;
};
