// A writer process killed while it appends thousands of records leaves log files of whole
// records: after the next start's pass over its unsent files, every line of every file reads
// as a JSON object with Python's json module.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LogTestSupport.h"

extern char** environ;

using namespace monitoring_test;

namespace {

class LogWriterKillTest : public LogTest {};

uint64_t logBytes() {
    uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logDirectory(), error))
        total += entry.is_regular_file(error) ? entry.file_size(error) : 0;
    return total;
}

TEST_F(LogWriterKillTest, AKilledWriterLeavesWholeRecords) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(LOG_WRITER_CHILD), nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, LOG_WRITER_CHILD, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char line[16] = {};
        ASSERT_GT(::read(out[0], line, sizeof line - 1), 0);
        ::close(out[0]);
        // Let it write a good many pages more, then kill it wherever it is.
        const uint64_t target = logBytes() + 3 * 1024 * 1024;
        EXPECT_TRUE(spinMainRunLoopUntil([&] { return logBytes() >= target; }, 120));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
    }

    ZUDConfigManager::sharedInstance()->changeUnsentFileToReadySent();
    EXPECT_TRUE(namesWithPrefix(ZUDLogFileNames::kUnsentPrefix).empty());
    std::size_t records = 0;
    for (const std::string& name : logFileNames()) {
        SCOPED_TRACE(name);
        const auto lines = pythonRecords(pathOf(name));
        for (const Value& record : lines) EXPECT_TRUE(record.objectForKey(Value("i")).isNumber());
        records += lines.size();
    }
    EXPECT_GT(records, 1000u);
}

}  // namespace
