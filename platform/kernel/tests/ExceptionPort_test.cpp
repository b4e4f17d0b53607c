// Terminating a thread of the emulated exception port: its wait answers "terminated" and the
// thread goes on to end itself (nothing unwinds it), whether the termination came while it
// waited or before it began to.

#include <platform_kernel/ExceptionPort.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

struct PortCase {
    const char* what;
    bool suspend;          // waits in its own suspension, else on a port
    bool terminateBefore;  // the termination is stored before the thread waits
};

TEST(ExceptionPort, ATerminatedThreadsWaitAnswersAndTheThreadGoesOn) {
    mach_port_t port = MACH_PORT_NULL;
    ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
    const PortCase cases[] = {
        {"waiting on the port", false, false},
        {"suspended", true, false},
        {"terminated before it waits on the port", false, true},
        {"terminated before it suspends", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Shared with the thread, which outlives this iteration if it is never woken.
        struct Shared {
            std::atomic<mach_port_t> self{MACH_PORT_NULL};
            std::atomic<bool> mayWait{false};
            std::promise<int> answer;
        };
        auto shared = std::make_shared<Shared>();
        shared->mayWait.store(!c.terminateBefore);
        std::thread waiter([shared, suspend = c.suspend, port] {
            shared->self.store(mach_thread_self());
            while (!shared->mayWait.load()) std::this_thread::yield();
            if (suspend) {
                shared->answer.set_value(thread_suspend(mach_thread_self()));
            } else {
                alignas(8) char buffer[sizeof(CRExceptionRequest)];
                auto* request = reinterpret_cast<CRExceptionRequest*>(buffer);
                shared->answer.set_value(
                    mach_msg(&request->Head, MACH_RCV_MSG, 0, sizeof buffer, port, 0, MACH_PORT_NULL));
            }
        });
        auto& self = shared->self;
        auto& mayWait = shared->mayWait;
        auto& answer = shared->answer;
        while (self.load() == MACH_PORT_NULL) std::this_thread::yield();
        EXPECT_EQ(thread_terminate(self.load()), KERN_SUCCESS);
        mayWait.store(true);
        auto result = answer.get_future();
        if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            waiter.detach();  // still waiting: the termination was lost
            ADD_FAILURE() << "the thread was never woken";
            continue;
        }
        EXPECT_EQ(result.get(), c.suspend ? KERN_TERMINATED : CR_MACH_RCV_TERMINATED);
        waiter.join();
    }
}

}  // namespace
