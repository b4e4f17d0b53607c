// The kit's queues may still write records while the process exits: the log folder's path
// stays right to the end (a destroyed folder cache once sent a log file to a garbage name in
// the working directory, or crashed the exit), and so do the sandbox's folders, the request
// encoding and the uploader's reachability manager its start thread may still be using.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "../../../platform/foundation/tests/TestTempFolder.h"

namespace {

TEST(LogFolderAtExit, TheFolderIsStillKnownWhenTheLastStaticObjectGoes) {
    TestTempFolder sandbox("log-folder-at-exit");
    const std::string command = "APP_SANDBOX_ROOT='" + sandbox.path() + "' '" LOG_FOLDER_AT_EXIT_CHILD "'";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child)) output += buffer;
    const int status = ::pclose(child);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    constexpr std::size_t kAsks = 5;  // the folder, then what the start thread asks for
    ASSERT_EQ(lines.size(), 2 * kAsks) << output;
    EXPECT_EQ(lines[kAsks], lines[0]);
    EXPECT_EQ(lines[0].rfind(sandbox.path(), 0), 0u) << lines[0];
    // What the kit's start thread asks for answers alike at the very end of exit.
    EXPECT_EQ(lines[1].rfind(sandbox.path(), 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "a%20b%26c");
    EXPECT_EQ(lines[4], "kCFRunLoopDefaultMode");
    for (std::size_t i = 1; i < kAsks; ++i) EXPECT_EQ(lines[kAsks + i], lines[i]) << i;
}

}  // namespace
