#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/DispatchSemaphore.h>
#include <platform_dispatch/DispatchTime.h>

#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace {
// While set, this program's threads cannot be started (as under a resource limit).
std::atomic<bool> gRefuseThreads{false};
}  // namespace

// Stands in for the C library's thread start in this test program, so that a test can make it fail.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (gRefuseThreads.load()) return EAGAIN;
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attr, start, arg);
}

namespace {

using dispatch_detail::WorkerPool;

// The workers of every band never take the processor of the thread that wakes them: under a
// full machine, a main thread handing off work while it answers a key otherwise waited for the
// job it had just queued before it could draw.
TEST(WorkerPool, WorkersOfEveryBandDoNotPreemptTheirWaker) {
    const struct {
        const char* name;
        long priority;
    } bands[] = {{"high", DISPATCH_QUEUE_PRIORITY_HIGH},
                 {"default", DISPATCH_QUEUE_PRIORITY_DEFAULT},
                 {"low", DISPATCH_QUEUE_PRIORITY_LOW},
                 {"background", DISPATCH_QUEUE_PRIORITY_BACKGROUND}};
    for (const auto& band : bands) {
        SCOPED_TRACE(band.name);
        std::atomic<int> policy{-1};
        auto ran = dispatch_semaphore_create(0);
        dispatch_async(dispatch_get_global_queue(band.priority, 0), [&policy, ran] {
            policy = sched_getscheduler(0);
            dispatch_semaphore_signal(ran);
        });
        ASSERT_EQ(dispatch_semaphore_wait(ran, dispatch_time(DISPATCH_TIME_NOW, 5 * int64_t(NSEC_PER_SEC))), 0);
        EXPECT_EQ(policy.load(), SCHED_BATCH);
    }
}

// A worker thread that cannot be started fails no submit (the block is queued all the same), and
// is not counted: counted, such threads filled the pool's width and no worker ever started again.
TEST(WorkerPool, AThreadThatCannotStartFailsNoSubmitAndIsNotCounted) {
    auto queue = dispatch_queue_create("test.refused", DISPATCH_QUEUE_CONCURRENT);
    const std::size_t blocks = 2 * WorkerPool::shared().width();
    auto ran = dispatch_semaphore_create(0);
    gRefuseThreads = true;
    for (std::size_t i = 0; i < blocks; ++i) EXPECT_NO_THROW(dispatch_async(queue, [ran] { dispatch_semaphore_signal(ran); }));
    gRefuseThreads = false;
    dispatch_async(queue, [ran] { dispatch_semaphore_signal(ran); });  // threads start again
    for (std::size_t i = 0; i <= blocks; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(dispatch_semaphore_wait(ran, dispatch_time(DISPATCH_TIME_NOW, 5 * int64_t(NSEC_PER_SEC))), 0);
    }
}

// A worker that comes back from a blocking wait leaves one thread too many; the next worker
// to look for a job retires. When that is an idle worker woken for a new job, the job must
// still find a thread, even while the worker that came back waits for that very job.
TEST(WorkerPool, AJobSubmittedAsAWorkerRetiresStillRuns) {
    const std::size_t width = WorkerPool::shared().width();
    auto global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        auto release = dispatch_semaphore_create(0);
        auto spinnersDone = dispatch_semaphore_create(0);
        auto jobRan = dispatch_semaphore_create(0);
        auto outcome = dispatch_semaphore_create(0);
        std::atomic<long> waitResult{-2};

        // The returning worker: blocked first, so a full width of threads starts beside it.
        dispatch_async(global, [=, &waitResult] {
            dispatch_semaphore_wait(release, DISPATCH_TIME_FOREVER);
            dispatch_async(global, [=] { dispatch_semaphore_signal(jobRan); });
            waitResult = dispatch_semaphore_wait(jobRan, dispatch_time(DISPATCH_TIME_NOW, 5 * int64_t(NSEC_PER_SEC)));
            dispatch_semaphore_signal(outcome);
        });
        // A full width of jobs running at once, which then leave their threads idle.
        std::atomic<std::size_t> started{0};
        for (std::size_t i = 0; i < width; ++i) {
            dispatch_async(global, [=, &started] {
                ++started;
                while (started.load() < width) {
                }
                dispatch_semaphore_signal(spinnersDone);
            });
        }
        for (std::size_t i = 0; i < width; ++i) dispatch_semaphore_wait(spinnersDone, DISPATCH_TIME_FOREVER);
        dispatch_semaphore_signal(release);
        dispatch_semaphore_wait(outcome, DISPATCH_TIME_FOREVER);
        ASSERT_EQ(waitResult.load(), 0) << "the job waited for the busy worker";
    }
}

// Jobs queued together each get a worker while the first ones run: a burst that needs all of its
// jobs running at once (each waits, bounded, for the others) completes, whether the pool starts
// threads for it or wakes idle ones (the later rounds find the threads of the first idle).
TEST(WorkerPool, EveryJobOfABurstGetsAWorkerWhileTheOthersRun) {
    const std::size_t width = WorkerPool::shared().width();
    auto queue = dispatch_queue_create("test.burst", DISPATCH_QUEUE_CONCURRENT);
    for (std::size_t jobs : {std::size_t(2), width / 2, width}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << jobs << " jobs, round " << round);
            struct Rendezvous {
                std::mutex m;
                std::condition_variable cv;
                std::size_t arrived = 0;
                std::size_t met = 0;
                std::size_t ended = 0;
            };
            auto r = std::make_shared<Rendezvous>();
            for (std::size_t i = 0; i < jobs; ++i) {
                dispatch_async(queue, [r, jobs] {
                    std::unique_lock lock(r->m);
                    ++r->arrived;
                    r->cv.notify_all();
                    if (r->cv.wait_for(lock, std::chrono::seconds(5), [&] { return r->arrived == jobs; })) ++r->met;
                    ++r->ended;
                    r->cv.notify_all();
                });
            }
            std::unique_lock lock(r->m);
            ASSERT_TRUE(r->cv.wait_for(lock, std::chrono::seconds(10), [&] { return r->ended == jobs; }));
            EXPECT_EQ(r->met, jobs) << "a job waited for a worker until the others gave up";
        }
    }
}

}  // namespace
