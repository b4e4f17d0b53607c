// The kit's queues may still write records while the process exits: the log folder's path
// stays right to the end (a destroyed folder cache once sent a log file to a garbage name in
// the working directory, or crashed the exit).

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
    ASSERT_EQ(lines.size(), 2u) << output;
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[0].rfind(sandbox.path(), 0), 0u) << lines[0];
}

}  // namespace
