// Threads made ahead: after the prestart, the first blocks on the global queues and the first
// delayed block make no thread (a program prestarts them before a long library load on another
// thread, which would hold up the making of a thread).

#include <platform_dispatch/DispatchPrestart.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/DispatchSemaphore.h>
#include <platform_dispatch/DispatchTime.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(DispatchPrestart, LaterBlocksMakeNoThread) {
    dispatch_prestart_threads(2);
    const std::size_t before = threadCount();

    dispatch_semaphore_t done = dispatch_semaphore_create(0);
    auto queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    dispatch_async(queue, [done] { dispatch_semaphore_signal(done); });
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 1000 * 1000), queue, [done] { dispatch_semaphore_signal(done); });
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 10LL * 1000 * 1000 * 1000)), 0);
    EXPECT_EQ(threadCount(), before);

    // A second call starts nothing more.
    dispatch_prestart_threads(2);
    EXPECT_EQ(threadCount(), before);
}

}  // namespace
