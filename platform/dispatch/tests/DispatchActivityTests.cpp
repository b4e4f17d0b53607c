// The activity count a waiter for quiet reads (dispatch_active_block_count) while a block waits
// on another thread: a worker woken from its wait counts as running from the moment it is woken,
// not from the moment it gets a processor again. A busy machine may keep a woken thread off the
// processors for many milliseconds; a look for quiet in that time must not find the queues quiet
// while the woken block has still to finish (the app's host would take its next key then).
//
// Each case parks a block on a worker in one kind of wait, stops that thread in its wait (as a
// busy machine would hold it back), and wakes it from the main thread.

#include <platform_dispatch/Dispatch.h>
#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/NSOperationQueue.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_kernel/ThreadList.h>
#include <platform_kernel/ThreadSuspend.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr double kTimeoutSeconds = 10;

dispatch_queue_t anyWorker() { return dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0); }

// A deadline far enough that a timed wait only ends by its wake-up.
dispatch_time_t farDeadline() { return dispatch_time(DISPATCH_TIME_NOW, 600 * int64_t(NSEC_PER_SEC)); }

// Whether the thread sleeps in the kernel: in its wait, no longer on its way there (it holds
// the wait's lock until then, and a thread stopped holding it would hold up the wake-up).
bool sleeping(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Polls a condition another thread changes, without the main run loop (nothing reaches it).
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTimeoutSeconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// One kind of wait: what the block on a worker waits in, and what wakes it on the main thread.
struct Wait {
    std::function<void()> wait;
    std::function<void()> wake;
};

// The block parked in its wait on a worker, and what it tells the main thread.
struct Parked {
    Wait kind;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> ended{false};
};

// What the quiet hook of the case under way does on the thread of the block parked in its wait:
// it has another thread look at what that block waits for (ask a count, try a wait that returns
// at once) and waits for the look to end. Called under the wait's lock, the hook holds the look
// up; its wait is bounded, so that shows as a look held up instead of a test that hangs.
struct HookLook {
    std::function<void()> look;
    std::atomic<pid_t> waiter{0};  // the parked block's thread, once it runs
    std::atomic<int> entered{0}, ended{0}, heldUp{0};
};

std::mutex gHookLookMutex;
std::shared_ptr<HookLook> gHookLook;

void lookFromTheHook() {
    std::shared_ptr<HookLook> current;
    {
        std::lock_guard lock(gHookLookMutex);
        current = gHookLook;
    }
    if (!current || current->waiter.load() != kernel::currentThreadId()) return;
    ++current->entered;
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    std::thread([current, done] {
        current->look();
        std::lock_guard lock(done->m);
        done->done = true;
        done->cv.notify_all();
    }).detach();
    std::unique_lock lock(done->m);
    if (!done->cv.wait_for(lock, std::chrono::duration<double>(kTimeoutSeconds), [&] { return done->done; }))
        ++current->heldUp;
    ++current->ended;
}

class DispatchActivity : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kernel::prepareThreadSuspension()); }
    void TearDown() override {
        dispatch_set_quiet_hook(nullptr);
        std::lock_guard lock(gHookLookMutex);
        gHookLook.reset();
    }

    // Starts the block once the queues are quiet; answers once it sleeps in its wait.
    [[nodiscard]] static bool park(const std::shared_ptr<Parked>& parked) {
        if (!waitUntil([] { return dispatch_active_block_count() == 0; })) return false;
        dispatch_async(anyWorker(), [parked] {
            parked->tid = kernel::currentThreadId();
            parked->kind.wait();
            parked->ended = true;
        });
        return waitUntil([&] {
            const pid_t tid = parked->tid.load();
            return tid != 0 && dispatch_active_block_count() == 0 && sleeping(tid);
        });
    }
};

TEST_F(DispatchActivity, AWokenWorkerCountsAsRunningBeforeItGetsToRun) {
    const struct {
        const char* name;
        std::function<Wait()> make;
    } cases[] = {
        {"a semaphore",
         [] {
             auto s = dispatch_semaphore_create(0);
             return Wait{[s] { EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_FOREVER), 0); },
                         [s] { EXPECT_NE(dispatch_semaphore_signal(s), 0) << "nobody was woken"; }};
         }},
        {"a semaphore, with a deadline",
         [] {
             auto s = dispatch_semaphore_create(0);
             return Wait{[s] { EXPECT_EQ(dispatch_semaphore_wait(s, farDeadline()), 0); },
                         [s] { EXPECT_NE(dispatch_semaphore_signal(s), 0) << "nobody was woken"; }};
         }},
        {"a group",
         [] {
             auto g = dispatch_group_create();
             dispatch_group_enter(g);
             return Wait{[g] { EXPECT_EQ(dispatch_group_wait(g, DISPATCH_TIME_FOREVER), 0); },
                         [g] { dispatch_group_leave(g); }};
         }},
        {"a group, with a deadline",
         [] {
             auto g = dispatch_group_create();
             dispatch_group_enter(g);
             return Wait{[g] { EXPECT_EQ(dispatch_group_wait(g, farDeadline()), 0); },
                         [g] { dispatch_group_leave(g); }};
         }},
        {"a sync onto the main queue",
         [] {
             auto ran = std::make_shared<std::atomic<bool>>(false);
             return Wait{[ran] { dispatch_sync(dispatch_get_main_queue(), [ran] { *ran = true; }); },
                         [ran] { ASSERT_TRUE(spinMainRunLoopUntil([&] { return ran->load(); }, kTimeoutSeconds)); }};
         }},
        {"an operation queue's end",
         [] {
             auto queue = NSOperationQueue::create();
             queue->setUnderlyingQueue(dispatch_get_main_queue());
             queue->addOperationWithBlock([] {});
             return Wait{[queue] { queue->waitUntilAllOperationsAreFinished(); },
                         [queue] {
                             ASSERT_TRUE(spinMainRunLoopUntil([&] { return queue->operationCount() == 0; },
                                                              kTimeoutSeconds));
                         }};
         }},
        {"an operation queue's end, with a deadline",
         [] {
             auto queue = NSOperationQueue::create();
             queue->setUnderlyingQueue(dispatch_get_main_queue());
             queue->addOperationWithBlock([] {});
             return Wait{[queue] { EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(farDeadline())); },
                         [queue] {
                             ASSERT_TRUE(spinMainRunLoopUntil([&] { return queue->operationCount() == 0; },
                                                              kTimeoutSeconds));
                         }};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parked = std::make_shared<Parked>();
        parked->kind = c.make();
        ASSERT_TRUE(park(parked)) << "the block did not come to wait";
        ASSERT_TRUE(kernel::suspendThread(parked->tid));
        parked->kind.wake();
        EXPECT_EQ(dispatch_active_block_count(), 1u) << "the woken block has still to run, and nothing counts it";
        EXPECT_TRUE(kernel::resumeThread(parked->tid));
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return parked->ended.load(); }, kTimeoutSeconds));
        EXPECT_TRUE(waitUntil([] { return dispatch_active_block_count() == 0; })) << "its end was not counted";
    }
}

// Woken, but what it waited for was taken back before it ran (the group was entered again): the
// worker waits on, and counts as blocked again, or the queues would never be quiet again.
TEST_F(DispatchActivity, AWorkerWokenForNothingCountsAsWaitingAgain) {
    auto group = dispatch_group_create();
    dispatch_group_enter(group);
    auto parked = std::make_shared<Parked>();
    parked->kind.wait = [group] { EXPECT_EQ(dispatch_group_wait(group, DISPATCH_TIME_FOREVER), 0); };
    ASSERT_TRUE(park(parked)) << "the block did not come to wait";
    ASSERT_TRUE(kernel::suspendThread(parked->tid));
    dispatch_group_leave(group);
    EXPECT_EQ(dispatch_active_block_count(), 1u);
    dispatch_group_enter(group);
    EXPECT_TRUE(kernel::resumeThread(parked->tid));
    EXPECT_TRUE(waitUntil([&] { return dispatch_active_block_count() == 0 && sleeping(parked->tid); }))
        << "the worker waiting again still counts as running";
    EXPECT_FALSE(parked->ended.load());
    dispatch_group_leave(group);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return parked->ended.load(); }, kTimeoutSeconds));
}

// A unit handed to a woken worker is its own: a thread that comes to take one before the woken
// worker gets to run finds none. Else the woken worker, counted as running, would find the unit
// gone and wait again, and the queues would look busy while nothing ran.
TEST_F(DispatchActivity, AUnitGivenToAWokenWorkerIsNotTakenByALaterComer) {
    auto semaphore = dispatch_semaphore_create(0);
    auto parked = std::make_shared<Parked>();
    parked->kind.wait = [semaphore] { EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER), 0); };
    ASSERT_TRUE(park(parked)) << "the block did not come to wait";
    ASSERT_TRUE(kernel::suspendThread(parked->tid));
    EXPECT_NE(dispatch_semaphore_signal(semaphore), 0);
    const bool taken = dispatch_semaphore_wait(semaphore, DISPATCH_TIME_NOW) == 0;
    EXPECT_FALSE(taken) << "a later comer took the woken worker's unit";
    if (taken) dispatch_semaphore_signal(semaphore);
    EXPECT_TRUE(kernel::resumeThread(parked->tid));
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return parked->ended.load(); }, kTimeoutSeconds));
}

// The quiet hook is called outside the lock of every kind of wait, as the block begins to wait
// and as a worker woken for nothing waits again: a hook that looks at the very semaphore, group,
// sync or operation queue waited for gets its answer (it waited for ever when the hook was
// called under the wait's lock).
TEST_F(DispatchActivity, TheQuietHookIsCalledOutsideTheLockOfEveryWait) {
    struct Looked {
        std::function<void()> wait, look;
        std::function<void(HookLook&, pid_t)> wake;  // on the main thread, once the hook was called
    };
    const auto semaphore = [](dispatch_time_t timeout) {
        auto s = dispatch_semaphore_create(0);
        return Looked{[s, timeout] { EXPECT_EQ(dispatch_semaphore_wait(s, timeout), 0); },
                      [s] { (void)dispatch_semaphore_wait(s, DISPATCH_TIME_NOW); },
                      [s](HookLook&, pid_t) { dispatch_semaphore_signal(s); }};
    };
    const auto group = [](dispatch_time_t timeout) {
        auto g = dispatch_group_create();
        dispatch_group_enter(g);
        return Looked{[g, timeout] { EXPECT_EQ(dispatch_group_wait(g, timeout), 0); },
                      [g] { (void)dispatch_group_wait(g, DISPATCH_TIME_NOW); },
                      [g](HookLook&, pid_t) { dispatch_group_leave(g); }};
    };
    const auto operationQueue = [](bool bounded) {
        auto queue = NSOperationQueue::create();
        queue->setUnderlyingQueue(dispatch_get_main_queue());
        queue->addOperationWithBlock([] {});
        return Looked{[queue, bounded] {
                          if (bounded)
                              EXPECT_TRUE(queue->waitUntilAllOperationsAreFinished(farDeadline()));
                          else
                              queue->waitUntilAllOperationsAreFinished();
                      },
                      [queue] { (void)queue->operationCount(); },
                      [queue](HookLook&, pid_t) {
                          ASSERT_TRUE(spinMainRunLoopUntil([&] { return queue->operationCount() == 0; },
                                                           3 * kTimeoutSeconds));
                      }};
    };
    const struct {
        const char* name;
        std::function<Looked()> make;
    } cases[] = {
        {"a semaphore", [&] { return semaphore(DISPATCH_TIME_FOREVER); }},
        {"a semaphore, with a deadline", [&] { return semaphore(farDeadline()); }},
        {"a group", [&] { return group(DISPATCH_TIME_FOREVER); }},
        {"a group, with a deadline", [&] { return group(farDeadline()); }},
        {"a group, woken for nothing and waiting again",
         [] {
             auto g = dispatch_group_create();
             dispatch_group_enter(g);
             return Looked{[g] { EXPECT_EQ(dispatch_group_wait(g, DISPATCH_TIME_FOREVER), 0); },
                           [g] { (void)dispatch_group_wait(g, DISPATCH_TIME_NOW); },
                           [g](HookLook& hook, pid_t tid) {
                               // Woken while it cannot run, and the group entered again before it does.
                               ASSERT_TRUE(waitUntil([&] { return hook.ended.load() >= 1 && sleeping(tid); }));
                               ASSERT_TRUE(kernel::suspendThread(tid));
                               dispatch_group_leave(g);
                               dispatch_group_enter(g);
                               EXPECT_TRUE(kernel::resumeThread(tid));
                               EXPECT_TRUE(waitUntil([&] { return hook.entered.load() >= 2; }))
                                   << "the worker waiting again was not told as the last activity";
                               dispatch_group_leave(g);
                           }};
         }},
        {"a sync onto the main queue",
         [] {
             struct Sync {
                 std::atomic<bool> ran{false}, wentOn{false};
             };
             auto sync = std::make_shared<Sync>();
             // The look waits until the main queue went on past the sync's block.
             return Looked{[sync] { dispatch_sync(dispatch_get_main_queue(), [sync] { sync->ran = true; }); },
                           [sync] { (void)waitUntil([&] { return sync->wentOn.load(); }); },
                           [sync](HookLook&, pid_t) {
                               ASSERT_TRUE(spinMainRunLoopUntil([&] { return sync->ran.load(); },
                                                                3 * kTimeoutSeconds));
                               sync->wentOn = true;
                           }};
         }},
        {"an operation queue's end", [&] { return operationQueue(false); }},
        {"an operation queue's end, with a deadline", [&] { return operationQueue(true); }},
    };
    dispatch_set_quiet_hook(&lookFromTheHook);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Looked looked = c.make();
        auto hook = std::make_shared<HookLook>();
        hook->look = looked.look;
        {
            std::lock_guard lock(gHookLookMutex);
            gHookLook = hook;
        }
        ASSERT_TRUE(waitUntil([] { return dispatch_active_block_count() == 0; }));
        auto ended = std::make_shared<std::atomic<bool>>(false);
        dispatch_async(anyWorker(), [hook, wait = looked.wait, ended] {
            hook->waiter = kernel::currentThreadId();
            wait();
            *ended = true;
        });
        ASSERT_TRUE(waitUntil([&] { return hook->entered.load() >= 1; }))
            << "the hook was not called as the only block began to wait";
        looked.wake(*hook, hook->waiter.load());
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return ended->load(); }, 3 * kTimeoutSeconds));
        EXPECT_TRUE(waitUntil([&] { return hook->ended.load() == hook->entered.load(); }));
        EXPECT_EQ(hook->heldUp.load(), 0) << "the hook was called under the wait's lock: what it looked at waited";
        std::lock_guard lock(gHookLookMutex);
        gHookLook.reset();
    }
}

}  // namespace
