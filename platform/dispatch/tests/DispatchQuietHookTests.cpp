// The quiet hook: told once the other queues' last block has ended, so that a waiter for quiet on
// the main thread is woken instead of polling.

#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/DispatchSemaphore.h>
#include <platform_dispatch/DispatchTime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace {

// What the hook saw; the hook is a plain function, so it reports through these.
std::mutex gQuietMutex;
std::condition_variable gQuietCalled;
int gQuietCalls = 0;
std::size_t gActiveAtQuiet = 0;

void recordQuiet() {
    std::lock_guard lock(gQuietMutex);
    ++gQuietCalls;
    gActiveAtQuiet = dispatch_active_block_count();
    gQuietCalled.notify_all();
}

// A gate the blocks wait at without telling the pool they wait (so they keep counting).
class Gate {
public:
    void arrive() {
        std::unique_lock lock(m_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    [[nodiscard]] bool waitForArrivals(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= n; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

class DispatchQuietHook : public ::testing::Test {
protected:
    void SetUp() override {
        // Blocks of earlier tests may still be ending.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (dispatch_active_block_count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(dispatch_active_block_count(), 0u);
        {
            std::lock_guard lock(gQuietMutex);
            gQuietCalls = 0;
        }
        dispatch_set_quiet_hook(&recordQuiet);
    }
    void TearDown() override { dispatch_set_quiet_hook(nullptr); }

    static int calls() {
        std::lock_guard lock(gQuietMutex);
        return gQuietCalls;
    }
    [[nodiscard]] static bool waitForCalls(int n) {
        std::unique_lock lock(gQuietMutex);
        return gQuietCalled.wait_for(lock, std::chrono::seconds(10), [&] { return gQuietCalls >= n; });
    }
};

TEST_F(DispatchQuietHook, IsToldOnceWhenTheLastOfSeveralBlocksEnds) {
    auto queue = dispatch_queue_create("test.quiet.concurrent", DISPATCH_QUEUE_CONCURRENT);
    Gate gate;
    for (int i = 0; i < 3; ++i) dispatch_async(queue, [&gate] { gate.arrive(); });
    ASSERT_TRUE(gate.waitForArrivals(3));
    EXPECT_EQ(dispatch_active_block_count(), 3u);
    EXPECT_EQ(calls(), 0) << "told while blocks still ran";
    gate.open();
    ASSERT_TRUE(waitForCalls(1)) << "the end of the last block was not told";
    EXPECT_EQ(calls(), 1);
    std::lock_guard lock(gQuietMutex);
    EXPECT_EQ(gActiveAtQuiet, 0u) << "told before the count fell to 0";
}

// A block waiting on a semaphore no longer counts: when it was the last one, that is quiet too.
TEST_F(DispatchQuietHook, IsToldWhenTheLastRunningBlockBeginsToWait) {
    auto queue = dispatch_queue_create("test.quiet.waiting", DISPATCH_QUEUE_SERIAL);
    auto release = dispatch_semaphore_create(0);
    auto ended = dispatch_semaphore_create(0);
    dispatch_async(queue, [release, ended] {
        (void)dispatch_semaphore_wait(release, DISPATCH_TIME_FOREVER);
        dispatch_semaphore_signal(ended);
    });
    ASSERT_TRUE(waitForCalls(1)) << "a block waiting on a semaphore kept the queues busy";
    EXPECT_EQ(dispatch_active_block_count(), 0u);
    dispatch_semaphore_signal(release);
    ASSERT_EQ(dispatch_semaphore_wait(ended, dispatch_time(DISPATCH_TIME_NOW, 10 * int64_t(NSEC_PER_SEC))), 0);
    EXPECT_TRUE(waitForCalls(2)) << "the block's end after its wait was not told";
}

TEST_F(DispatchQuietHook, IsNotToldOnceRemoved) {
    dispatch_set_quiet_hook(nullptr);
    auto queue = dispatch_queue_create("test.quiet.removed", DISPATCH_QUEUE_SERIAL);
    auto ran = dispatch_semaphore_create(0);
    dispatch_async(queue, [ran] { dispatch_semaphore_signal(ran); });
    ASSERT_EQ(dispatch_semaphore_wait(ran, dispatch_time(DISPATCH_TIME_NOW, 10 * int64_t(NSEC_PER_SEC))), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dispatch_active_block_count() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(calls(), 0);
}

}  // namespace
