#include <app_host/ExitSettle.h>

#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/DispatchExit.h>
#include <platform_dispatch/DispatchSemaphore.h>
#include <platform_dispatch/DispatchTime.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_net/NSURLSession.h>
#include <platform_runtime/NSDate.h>
#include <platform_runtime/ObjCRuntime.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {
// Time a running background block (an analytics envelope, a cache write) gets to end.
constexpr long kWorkerStopTimeoutMs = 2000;
// Time the analytics uploads still queued or running, then the requests still loading on the
// shared session, then the main queue's answers get (together) to end while the workers
// still run.
constexpr long kExitSettleTimeoutMs = 2000;
// How often the shared session's open tasks are counted while some are still open.
constexpr auto kSettlePollInterval = std::chrono::milliseconds(5);
// One turn of the main run loop while answers wait on the main queue.
constexpr double kMainTurnSeconds = 0.01;

// An analytics upload job posts its files one after the other, each on a worker blocked on the
// shared session's answer: between two posts no request is open. A job stopped by the workers'
// end would hold the exit for the whole worker-stop bound, and leave its next request in
// flight with the chain that holds the session's delegate queue. The wait also closes the
// uploads: a send step the main queue's drain below runs starts no job (its answer would arrive
// on a worker after the workers stopped); its files stay for the next launch. The kit is
// reached by name: a program without it has nothing to wait for.
void finishAnalyticsUploads(dispatch_time_t deadline) {
    (void)performClassSelector("ZVConfigure", "waitForUploadsUntil:", {Value(static_cast<int64_t>(deadline))});
}

// Then the answers still on their way are delivered before the workers stop. A run that never
// made the shared session (--help, a refused flag) has none to wait for and does not make it.
void settleSharedSession(dispatch_time_t deadline) {
    const NSURLSessionPtr session = NSURLSession::existingSharedSession();
    if (!session) return;
    for (;;) {
        dispatch_semaphore_t answered = dispatch_semaphore_create(0);
        auto open = std::make_shared<std::atomic<std::size_t>>(0);
        // Answered on the delegate queue after the deliveries queued before it.
        session->getTasksWithCompletionHandler([answered, open](auto data, auto uploads, auto downloads) {
            open->store(data.size() + uploads.size() + downloads.size());
            dispatch_semaphore_signal(answered);
        });
        if (dispatch_semaphore_wait(answered, deadline) != 0) return;
        if (open->load() == 0 || dispatch_time(DISPATCH_TIME_NOW, 0) >= deadline) return;
        std::this_thread::sleep_for(kSettlePollInterval);
    }
}

// Answers handed to the main queue (completion blocks of the kits' senders) run here: the app's
// run loop has ended, so nothing else would run them.
void drainMainQueue(dispatch_time_t deadline) {
    while (dispatch_main_queue_has_work() && dispatch_time(DISPATCH_TIME_NOW, 0) < deadline)
        NSRunLoop::mainRunLoop()->runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(kMainTurnSeconds));
}
}  // namespace

void settleBeforeExit() {
    const dispatch_time_t deadline =
        dispatch_time(DISPATCH_TIME_NOW, kExitSettleTimeoutMs * static_cast<int64_t>(NSEC_PER_MSEC));
    finishAnalyticsUploads(deadline);
    settleSharedSession(deadline);
    drainMainQueue(deadline);
    dispatch_stop_workers_for_exit(kWorkerStopTimeoutMs);
}
