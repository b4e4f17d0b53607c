// The host's signals as main-queue calls: delivered while the input lives, dropped when the
// input is gone before the main queue runs them (the host drains that queue once more before
// it exits, after its session, the receiver, has ended).

#include <app_host/HostInput.h>

#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_runtime/NSDate.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace {

// Runs the main queue until it holds nothing.
void drainMainQueue() {
    while (dispatch_main_queue_has_work())
        NSRunLoop::mainRunLoop()->runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.01));
}

TEST(HostInput, ASignalsCallRunsOnlyWhileTheInputLives) {
    const struct {
        const char* name;
        bool destroyedFirst;  // the input is destroyed before the main queue runs the call
        std::vector<int> calls;
    } cases[] = {
        {"the input lives", false, {SIGWINCH}},
        {"the input is gone", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        drainMainQueue();
        std::vector<int> calls;
        auto input = std::make_unique<HostInput>(-1, [] {}, [&calls](int signal) { calls.push_back(signal); });
        ASSERT_EQ(raise(SIGWINCH), 0);
        // The reader thread queues the call on the main queue; nothing else does here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!dispatch_main_queue_has_work() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(dispatch_main_queue_has_work());
        if (c.destroyedFirst) input.reset();
        drainMainQueue();
        EXPECT_EQ(calls, c.calls);
    }
}

}  // namespace
