/*
 * Checks the NSThread wrapper against what the kernel and the process report. It covers which
 * thread is main, names that reach the Linux thread cut to 15 bytes, the cancel flag, and running
 * a block once. It also covers the object given to threads started without NSThread, and sleeps
 * that must last at least their interval. Each test waits by spinning the main run loop with
 * spinMainRunLoopUntil against kTimeout, so the main thread keeps serving its loop while worker
 * threads run.
 */
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/RunLoopSpin.h>
#include "DispatchTestTimes.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace {

// Reads the name the kernel keeps for one thread of this process from its comm file; getline drops
// the trailing newline, and a file that cannot be opened, such as that of a thread that has
// exited, leaves the result empty.
std::string linuxNameOf(long tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(NSThread, TheMainThreadIsTheProcesssInitialThread) {
    // gettid equals getpid only on the thread the process began with, so this first proves the
    // test body runs there before asking NSThread about it.
    EXPECT_EQ(syscall(SYS_gettid), getpid());
    EXPECT_TRUE(NSThread::isMainThread());
    EXPECT_EQ(NSThread::currentThread(), NSThread::mainThread());
    EXPECT_TRUE(NSThread::mainThread()->isMain());
}

TEST(NSThread, DetachedBlocksRunOnAnotherThread) {
    std::atomic<bool> done{false}, onMain{true};
    NSThread::detachNewThreadWithBlock([&] {
        // onMain ends false only if both the static query and the thread's own object say this is
        // not the main thread.
        onMain = NSThread::isMainThread() || NSThread::currentThread()->isMain();
        done = true;
    });
    // Asserting here stops the test on a time-out before onMain, which starts true, is read.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done.load(); }, kTimeout));
    EXPECT_FALSE(onMain.load());
}

TEST(NSThread, NamesReachTheLinuxThreadCutTo15Bytes) {
    struct Case {
        std::string name;
        std::string linuxName;
        bool beforeStart;
    };
    // Linux keeps at most 15 bytes of a name plus a terminator; beforeStart chooses between naming
    // the object before start and naming it from inside the running thread.
    Case cases[] = {
        {"short", "short", true},
        {"CRCrash Deadlock Detection Thread", "CRCrash Deadloc", true},
        {"renamed while running", "renamed while r", false},
        // 14 ASCII bytes then a two-byte character: the character is not split.
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<long> tid{0};
        std::atomic<bool> named{false}, release{false};
        std::string nameInside;
        // The block parks on release until the main thread has read /proc, since once the thread
        // exits its comm file is gone and linuxNameOf would return an empty name.
        auto thread = std::make_shared<NSThread>([&] {
            if (!c.beforeStart) NSThread::currentThread()->setName(c.name);
            nameInside = NSThread::currentThread()->name();
            tid = syscall(SYS_gettid);
            named = true;
            while (!release.load()) std::this_thread::yield();
        });
        if (c.beforeStart) thread->setName(c.name);
        thread->start();
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return named.load(); }, kTimeout));
        // Both the thread itself and the object seen from outside keep the full name; only the
        // kernel's copy is cut.
        EXPECT_EQ(nameInside, c.name);
        EXPECT_EQ(thread->name(), c.name);
        EXPECT_EQ(linuxNameOf(tid), c.linuxName);
        release = true;
        // Waiting for the thread to finish keeps tid, named, release, nameInside and c, all
        // captured by reference, alive for as long as the thread can touch them.
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return thread->isFinished(); }, kTimeout));
    }
}

TEST(NSThread, CancelSetsAFlagTheThreadObserves) {
    std::atomic<bool> started{false};
    auto thread = std::make_shared<NSThread>([&] {
        started = true;
        while (!NSThread::currentThread()->isCancelled()) std::this_thread::yield();
    });
    // Before start the thread is not executing, which is then compared with the state after start
    // and after it has finished.
    EXPECT_FALSE(thread->isExecuting());
    thread->start();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return started.load(); }, kTimeout));
    EXPECT_TRUE(thread->isExecuting());
    EXPECT_FALSE(thread->isCancelled());
    // isCancelled is already true on the calling thread when cancel returns; the block's loop ends
    // only once it sees the flag, so finishing shows the thread observed it.
    thread->cancel();
    EXPECT_TRUE(thread->isCancelled());
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return thread->isFinished(); }, kTimeout));
    EXPECT_FALSE(thread->isExecuting());
}

TEST(NSThread, StartRunsTheBlockOnce) {
    std::atomic<int> runs{0};
    auto thread = std::make_shared<NSThread>([&] { ++runs; });
    thread->start();
    // The second start comes while the block may be running or already done; in both cases runs
    // must end at 1.
    thread->start();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return thread->isFinished(); }, kTimeout));
    EXPECT_EQ(runs.load(), 1);
}

TEST(NSThread, ThreadsNotStartedAsNSThreadsGetAnObjectToo) {
    std::shared_ptr<NSThread> first, second;
    // A plain std::thread asks twice: the first call gives it an object, the second must return
    // that same object, and join makes the writes visible here.
    std::thread([&] {
        first = NSThread::currentThread();
        second = NSThread::currentThread();
        first->setName("plain thread");
    }).join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_FALSE(first->isMain());
    EXPECT_EQ(first->name(), "plain thread");
}

TEST(NSThread, SleepForTimeIntervalSleepsAtLeastThatLong) {
    auto start = std::chrono::steady_clock::now();
    NSThread::sleepForTimeInterval(0.01);
    // Only a lower bound is checked: 0.01 s must take at least 10 ms of steady time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    // A negative interval has no assertion; the test passes only if the call returns.
    NSThread::sleepForTimeInterval(-1);  // returns at once
}

// A sleep longer than the clock's range, an infinite one included, goes on (it overflowed in the
// conversion and returned at once, so a loop pausing by it spun).
TEST(NSThread, SleepsBeyondTheClocksRangeDoNotEndAtOnce) {
    // A signed 64-bit nanosecond count ends near 9.2e9 s, so 1e20 s, 1e300 s and infinity are all
    // past it.
    for (double seconds : {std::numeric_limits<double>::infinity(), 1e300, 1e20}) {
        SCOPED_TRACE(seconds);
        // The flag is shared rather than on the stack because the detached thread outlives this
        // iteration and the test.
        auto woke = std::make_shared<std::atomic<bool>>(false);
        // Left asleep: the process ends it.
        std::thread([woke, seconds] {
            NSThread::sleepForTimeInterval(seconds);
            *woke = true;
        }).detach();
        // Spinning 0.1 s and getting false shows the sleeper has not woken.
        EXPECT_FALSE(spinMainRunLoopUntil([&] { return woke->load(); }, 0.1));
    }
}

}  // namespace
