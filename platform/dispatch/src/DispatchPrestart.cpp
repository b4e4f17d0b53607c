/*
 * Creates the timer thread by touching its scheduler, then asks the pool for workers.
 */
#include <platform_dispatch/DispatchPrestart.h>

#include "TimerScheduler.h"
#include "WorkerPool.h"

void dispatch_prestart_threads(std::size_t workers) {
    (void)dispatch_detail::TimerScheduler::shared();
    dispatch_detail::WorkerPool::shared().prestart(workers);
}
