/*
 * Tests NSLock and NSRecursiveLock through lock, unlock, tryLock and lockBeforeDate, using
 * std::async threads to check whether the lock is held elsewhere. A shared helper counts
 * increments made under the lock from several threads, so a lost update shows that mutual
 * exclusion failed. The NSLock tests cover limits in the future, in the past and NaN, a waiter
 * woken by a release, and unlocks by a thread that does not hold the lock. The recursive tests
 * cover re-entry depth and one unlock too many.
 */
#include <platform_foundation/NSLock.h>

#include <gtest/gtest.h>

#include <cmath>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// Four threads each add 20000 under the lock, so 4 × 20000 = 80000 is expected; an unguarded
// ++counter on the shared long would lose increments whenever two threads interleave.
template <class Lock>
void expectMutualExclusion(Lock& lock) {
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                lock.lock();
                ++counter;
                lock.unlock();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(NSLock, ExcludesOtherThreads) {
    NSLock lock;
    expectMutualExclusion(lock);
}

TEST(NSLock, TryLockFailsWhileHeldElsewhere) {
    NSLock lock;
    lock.lock();
    // The probes run on another thread so they see the lock as a thread that does not hold it; the
    // second probe releases what it took on that same thread before returning.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.tryLock(); }).get());
    lock.unlock();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    bool had = lock.tryLock();
                    if (had) lock.unlock();
                    return had;
                }).get());
}

TEST(NSLock, LockBeforeDateTimesOutOrSucceeds) {
    NSLock lock;
    lock.lock();
    auto start = std::chrono::steady_clock::now();
    // lockBeforeDate with a 0.05 s limit must fail and must also have waited; the check allows 40
    // ms rather than the full 50 ms.
    bool had = std::async(std::launch::async, [&] {
                   return lock.lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(0.05));
               }).get();
    EXPECT_FALSE(had);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
    // While the lock is held elsewhere, a limit 10 s in the past fails, and so does a NaN limit.
    for (double past : {-10.0, std::nan("")}) {
        SCOPED_TRACE(past);
        EXPECT_FALSE(std::async(std::launch::async, [&] {
                         return lock.lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(past));
                     }).get());
    }
    lock.unlock();
    // A limit that is no time at all still takes a free lock.
    EXPECT_TRUE(lock.lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(std::nan(""))));
    lock.unlock();

    // Released while the other thread waits: it gets the lock well before its limit.
    lock.lock();
    // The flag only shows that the waiter thread has started, not that it is already blocked.
    // Either way, its 30 s limit leaves it ample time to take the lock once the main thread
    // unlocks.
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
        waiting = true;
        bool got = lock.lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(30));
        if (got) lock.unlock();
        return got;
    });
    while (!waiting) std::this_thread::yield();
    lock.unlock();
    EXPECT_TRUE(waiter.get());
}

TEST(NSLock, UnlockWithoutHoldingIsIgnored) {
    NSLock lock;
    lock.setName("com.example.lock");
    EXPECT_EQ(lock.name(), "com.example.lock");
    // Capturing stderr lets the test check that the stray unlock is reported under the name set
    // just before.
    testing::internal::CaptureStderr();
    lock.unlock();  // not held: must not corrupt the lock
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("com.example.lock"), std::string::npos);

    lock.lock();
    testing::internal::CaptureStderr();
    std::async(std::launch::async, [&] { lock.unlock(); }).get();  // another thread's unlock
    testing::internal::GetCapturedStderr();
    // An unlock from another thread must leave the lock held by the main thread, which then
    // releases it itself.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.tryLock(); }).get()) << "still held";
    lock.unlock();
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
}

TEST(NSRecursiveLock, ReentersOnTheOwningThread) {
    NSRecursiveLock lock;
    lock.lock();
    // On the owning thread, tryLock and a zero-second lockBeforeDate both re-enter, so three
    // levels are held and three unlocks are needed.
    EXPECT_TRUE(lock.tryLock());
    EXPECT_TRUE(lock.lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(0)));
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(std::async(std::launch::async, [&] { return lock.tryLock(); }).get()) << "one level still held";
    lock.unlock();
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    bool had = lock.tryLock();
                    if (had) lock.unlock();
                    return had;
                }).get());

    // Once the count is back to zero, an extra unlock is reported on stderr, and the lock can
    // still be taken afterwards.
    testing::internal::CaptureStderr();
    lock.unlock();  // one unlock too many
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
}

TEST(NSRecursiveLock, ExcludesOtherThreads) {
    NSRecursiveLock lock;
    expectMutualExclusion(lock);
}

}  // namespace
