// The process's shared URL session at exit: a program that made it on a worker and ends with a
// request's last delivery still on the session's delegate queue (the workers stopped before it
// ran) leaves nothing behind that the sanitizer build's leak checker reports: the session, and
// what it holds, live for the process.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

TEST(SharedSessionAtExit, AnExitWithADeliveryLeftOnTheQueueLeavesNothingBehind) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only the sanitizer build's leak checker sees what an exit leaves behind";
#endif
    // Its error output too: the leak checker reports there.
    FILE* pipe = ::popen(SHARED_SESSION_AT_EXIT_CHILD " 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    ASSERT_NE(out.find("undelivered"), std::string::npos) << out;
    EXPECT_EQ(out.find("LeakSanitizer"), std::string::npos) << out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << out;
}

}  // namespace
