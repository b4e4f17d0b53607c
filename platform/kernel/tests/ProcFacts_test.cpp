/*
 * Checks the proc-file readers against fixed text and against the kernel's own answers: a traced
 * child, /proc/self/stat parsed here, sysinfo(2), and pages the test maps itself. Each struct
 * reader fills its struct through a pointer and returns whether it succeeded, so every test checks
 * that flag before the fields.
 */
#include <platform_kernel/MemInfo.h>
#include <platform_kernel/ProcFile.h>
#include <platform_kernel/ProcSelfStat.h>
#include <platform_kernel/ProcStatus.h>
#include <platform_kernel/TaskMemory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The cases expect a key to match only at a line's start and only when a colon follows it. So
// racerPid misses, and Tracer skips TracerPid. A line with no number is not found, a unit after
// the number is ignored, and values beyond int64 clamp: JustOver, one past INT64_MAX, reads
// INT64_MAX.
TEST(ProcFile, FieldLookupTable) {
    const char* text =
        "Name:\tx\nTracerPid:\t42\nNeg: -7\nTracer: 9\nEmpty:\nKB:   1024 kB\n"
        "Max: 9223372036854775807\nMin: -9223372036854775808\nHuge: 99999999999999999999 kB\n"
        "HugeNeg: -99999999999999999999\nJustOver: 9223372036854775808\n";
    struct Case {
        const char* key;
        bool found;
        int64_t value;
    } cases[] = {{"TracerPid", true, 42}, {"Tracer", true, 9}, {"Neg", true, -7}, {"KB", true, 1024},
                 {"Empty", false, 0},     {"Name", false, 0},  {"Missing", false, 0}, {"racerPid", false, 0},
                 {"Max", true, INT64_MAX}, {"Min", true, INT64_MIN}, {"Huge", true, INT64_MAX},
                 {"HugeNeg", true, INT64_MIN}, {"JustOver", true, INT64_MAX}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        int64_t v = -1;
        EXPECT_EQ(kernel::procField(text, c.key, &v), c.found);
        if (c.found) {
            EXPECT_EQ(v, c.value);
        }
    }
}

// A buffer of 8 takes 7 bytes plus the terminating NUL, and the return value counts only the 7
// bytes read; zero capacity fails like a missing file.
TEST(ProcFile, ReadIsCutAtCapacityAndMissingFileFails) {
    char small[8];
    EXPECT_EQ(kernel::readProcFile("/proc/self/status", small, sizeof small), 7);
    EXPECT_EQ(std::strlen(small), 7u);
    EXPECT_EQ(kernel::readProcFile("/proc/self/no-such-file", small, sizeof small), -1);
    EXPECT_EQ(kernel::readProcFile("/proc/self/status", small, 0), -1);
}

TEST(ProcStatus, UntracedProcessHasNoTracer) {
    EXPECT_EQ(kernel::tracerPid(), 0);
    EXPECT_FALSE(kernel::isBeingTraced());
}

// The child reports its tracer after the parent attached to it.
TEST(ProcStatus, TracedChildSeesItsTracer) {
    // The child waits on toChild until the parent's attach is complete, so it reads its own status
    // only while traced.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char go;
        if (read(toChild[0], &go, 1) != 1) _exit(2);
        int pid = kernel::tracerPid();
        (void)!write(toParent[1], &pid, sizeof pid);
        _exit(0);
    }
    // Attaching stops the child; where ptrace is refused, the child is killed and reaped before
    // the skip, so no process outlives the test.
    if (ptrace(PTRACE_ATTACH, child, nullptr, nullptr) != 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        GTEST_SKIP() << "ptrace is not permitted here";
    }
    int status = 0;
    // Collects the stop that the attach caused, then resumes the child so it can read the go byte.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(ptrace(PTRACE_CONT, child, nullptr, nullptr), 0);
    char go = 1;
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int seen = -2;
    ASSERT_EQ(read(toParent[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    EXPECT_EQ(seen, getpid());
    ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    waitpid(child, &status, 0);
}

// Index i of the result is field i counted from 1. The name may hold ')' and spaces, so parsing
// starts two characters past its last ')', at the state (field 3), and three padding entries put
// it at index 3.
std::vector<std::string> statFieldsAfterName() {
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::vector<std::string> fields{"", "", ""};  // fields 1 and 2 are before
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

TEST(ProcSelfStat, NameWithParenthesesAndSpacesDoesNotShiftFields) {
    char saved[16] = {};
    prctl(PR_GET_NAME, saved);
    // On the main thread this becomes the name in /proc/self/stat; with its parentheses and
    // spaces, a parser splitting at the first ')' would shift every later field.
    prctl(PR_SET_NAME, "a) b (c) d");
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Three spinning threads keep the count at four, with the main thread, until both reads
    // finish; stop is set only after them.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            while (!stop) std::this_thread::yield();
        });
    kernel::ProcSelfStat s;
    bool ok = kernel::readProcSelfStat(&s);
    auto fields = statFieldsAfterName();
    stop = true;
    for (auto& t : threads) t.join();
    prctl(PR_SET_NAME, saved);

    ASSERT_TRUE(ok);
    EXPECT_EQ(s.pid, getpid());
    EXPECT_EQ(s.ppid, getppid());
    // Four threads of ours; a sanitizer's runtime may add its own.
    EXPECT_EQ(std::to_string(s.threadCount), fields[20]);
    EXPECT_GE(s.threadCount, 4);
    // Field 22 is the start time in ticks.
    EXPECT_EQ(std::to_string(s.startTicks), fields[22]);
    EXPECT_GT(s.virtualBytes, 0u);
    EXPECT_GT(s.residentPages, 0u);
    EXPECT_NE(s.state, 0);
}

TEST(MemInfo, AgreesWithSysinfo) {
    kernel::MemInfo m;
    ASSERT_TRUE(kernel::readMemInfo(&m));
    struct sysinfo si {};
    ASSERT_EQ(sysinfo(&si), 0);
    // sysinfo(2) reports in units of mem_unit, so totals are scaled to bytes; free and available
    // memory change between reads and are only bounded.
    EXPECT_EQ(m.totalBytes, uint64_t(si.totalram) * si.mem_unit);
    EXPECT_GT(m.freeBytes, 0u);
    EXPECT_LE(m.freeBytes, m.totalBytes);
    EXPECT_LE(m.availableBytes, m.totalBytes);
    EXPECT_EQ(m.swapTotalBytes, uint64_t(si.totalswap) * si.mem_unit);
}

// Anonymous pages we touch count in the footprint and the resident size, and leave both when
// unmapped. The pages come from mmap, so no allocator (or sanitizer quarantine) keeps them.
TEST(TaskMemory, FollowsTouchedAnonymousPages) {
    // 64 MiB is touched but only 60 MiB is required, leaving room for memory the process gains or
    // frees meanwhile.
    constexpr std::size_t kSize = 64u << 20;
    constexpr uint64_t kMiB = 1u << 20;
    kernel::TaskMemory before, touched, released;
    ASSERT_TRUE(kernel::readTaskMemory(&before));
    EXPECT_GT(before.footprintBytes, 0u);
    EXPECT_GT(before.residentBytes, 0u);
    void* pages = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    // Writing every byte makes each page resident; mapped but untouched pages would not raise the
    // resident size.
    std::memset(pages, 0x5a, kSize);
    ASSERT_TRUE(kernel::readTaskMemory(&touched));
    ASSERT_EQ(::munmap(pages, kSize), 0);
    ASSERT_TRUE(kernel::readTaskMemory(&released));
    EXPECT_GE(touched.footprintBytes, before.footprintBytes + 60 * kMiB);
    EXPECT_GE(touched.residentBytes, before.residentBytes + 60 * kMiB);
    EXPECT_LE(released.footprintBytes + 60 * kMiB, touched.footprintBytes);
    EXPECT_LE(released.residentBytes + 60 * kMiB, touched.residentBytes);
}

}  // namespace
