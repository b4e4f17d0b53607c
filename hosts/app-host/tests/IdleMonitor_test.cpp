// The idle monitor's watcher of work ending off the main thread: told when the other queues'
// last block ends, on that block's thread, without the main thread taking part.

#include <app_host/IdleMonitor.h>

#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/DispatchQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex quietMutex;
std::condition_variable quietChanged;
int quietCalls = 0;  // under quietMutex
bool calledOnTestThread = false;
std::thread::id testThread;

void noteQuiet() {
    std::lock_guard lock(quietMutex);
    if (std::this_thread::get_id() == testThread) calledOnTestThread = true;
    ++quietCalls;
    quietChanged.notify_all();
}

int calls() {
    std::lock_guard lock(quietMutex);
    return quietCalls;
}

}  // namespace

TEST(IdleMonitorQuiet, TheObserverHearsTheLastBlockEndOnItsThread) {
    testThread = std::this_thread::get_id();
    IdleMonitor::setQuietElsewhereObserver(&noteQuiet);
    const int before = calls();

    std::mutex gateMutex;
    std::condition_variable gateOpened;
    bool open = false;
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&] {
        std::unique_lock lock(gateMutex);
        gateOpened.wait(lock, [&] { return open; });
    });
    EXPECT_EQ(calls(), before) << "a block still runs";
    {
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateOpened.notify_all();

    std::unique_lock lock(quietMutex);
    ASSERT_TRUE(quietChanged.wait_for(lock, std::chrono::seconds(20), [&] { return quietCalls > before; }));
    EXPECT_FALSE(calledOnTestThread);
    lock.unlock();
    EXPECT_EQ(dispatch_active_block_count(), 0u);
    IdleMonitor::setQuietElsewhereObserver(nullptr);
}
