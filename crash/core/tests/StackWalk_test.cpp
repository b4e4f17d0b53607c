/*
 * Exercises the stack walker and the CPU and machine-context helpers. Most tests park a thread at
 * the end of a function chain loaded from a fixture library, capture a context, symbolise the walk
 * and check that the chain appears in it. A context is taken from a suspended thread, from a
 * signal handler's ucontext, or from a crashed child process whose printed "frame " lines are
 * parsed. Each suspended-thread test keeps one order: wait for the leaf to report arrival,
 * suspend, capture, walk, resume, then release the leaf. The remaining tests feed hand-built
 * contexts, backtrace arrays and a filled register table.
 */
#include <crash_core/CRCPU.h>
#include <crash_core/CRMachineContext.h>
#include <crash_core/CRStackCursor.h>

#include <platform_kernel/ThreadSuspend.h>

#include "CrashTestSupport.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

using namespace crashtest;

namespace {

// What the leaf of a parked chain does until released.
struct Park {
    // Set by the leaf as its first act. The test spins on it before suspending, so the thread is
    // known to be inside the chain when it is stopped.
    std::atomic<bool> arrived{false};
    // Polled by the sleeping and spinning leaves. Volatile makes each loop iteration re-read it.
    volatile int release = 0;
    // The read end holds blockInRead until the test writes one byte. The test closes both ends
    // after the join.
    int pipe[2] = {-1, -1};
};

// Leaf that parks in a blocking read on the pipe, so the suspended pc is normally inside libc
// rather than the fixture.
void blockInRead(void* p) {
    auto* park = static_cast<Park*>(p);
    park->arrived = true;
    char c;
    (void)!read(park->pipe[0], &c, 1);
}

// Leaf that parks in repeated 200 µs nanosleep calls until release is set. The suspension may land
// inside a call or between two calls.
void sleepInNanosleep(void* p) {
    auto* park = static_cast<Park*>(p);
    park->arrived = true;
    while (!park->release) {
        timespec t{0, 200000};
        nanosleep(&t, nullptr);
    }
}

// Noinline keeps this leaf a frame of its own, so the pc at suspension lies in this function's own
// code.
__attribute__((noinline)) void spinInLeaf(void* p) {
    auto* park = static_cast<Park*>(p);
    park->arrived = true;
    while (!park->release) __asm__ volatile("pause");
}

class StackWalkTest : public ::testing::Test {
protected:
    // Runs crmc_prepare before every test in the fixture, ahead of any context capture.
    void SetUp() override { crmc_prepare(); }
};

TEST_F(StackWalkTest, WholeChainOfASuspendedThreadInOrder) {
    // library and chainSymbol select the fixture chain, prefix is the name stem holdsChain looks
    // for, and leaf selects how the chain's end parks. The last case uses the library built
    // without frame pointers, so that walk cannot follow an rbp chain.
    struct Case {
        const char* what;
        const char* library;
        const char* chainSymbol;
        const char* prefix;
        FixtureLeaf leaf;
    } cases[] = {
        {"blocking libc call", CRASH_FIXTURE_LIB, "fixture_chain1", "fixture_chain", blockInRead},
        {"inside nanosleep", CRASH_FIXTURE_LIB, "fixture_chain1", "fixture_chain", sleepInNanosleep},
        {"spinning in own code", CRASH_FIXTURE_LIB, "fixture_chain1", "fixture_chain", spinInLeaf},
        {"without frame pointers", CRASH_FIXTURE_NOFP_LIB, "nofp_chain1", "nofp_chain", blockInRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto chain = fixtureFunction<FixtureChain>(c.chainSymbol, c.library);
        ASSERT_NE(chain, nullptr);
        Park park;
        // A pipe is made for every case, not only the read leaf, because the release step writes
        // to it for all of them.
        ASSERT_EQ(pipe(park.pipe), 0);
        ChainThread thread(chain, c.leaf, &park);
        while (!park.arrived) std::this_thread::yield();
        // The leaf may still be on its way into the blocking call: walks must hold the
        // chain wherever it stopped.
        ASSERT_TRUE(kernel::suspendThread(static_cast<pid_t>(thread.tid()), 20000));  // bound for a loaded machine
        CRMachineContext context;
        crmc_getContextForThread(thread.tid(), &context, false);
        auto names = walkSymbols(context);
        // Resumed right after the walk and before any check, so a failed expectation never leaves
        // the thread stopped.
        kernel::resumeThread(static_cast<pid_t>(thread.tid()));
        EXPECT_NE(crcpu_instructionAddress(&context), 0u);
        EXPECT_TRUE(holdsChain(names, c.prefix)) << joined(names);
        // Both release paths fire whatever the leaf is: the flag frees the nanosleep and spin
        // leaves, the byte frees the read leaf, and each leaf ignores the other path.
        park.release = 1;
        (void)!write(park.pipe[1], "x", 1);
        // Joined before the pipe is closed, so blockInRead never reads from a closed descriptor.
        thread.join();
        close(park.pipe[0]);
        close(park.pipe[1]);
    }
}

// Per-thread destination for the handler's walk. It is null on threads that never set it, so a
// SIGUSR2 arriving on another thread records nothing.
thread_local std::vector<std::string>* tlsSignalWalk;

void walkFromSignal(int, siginfo_t*, void* uc) {
    // Static, so every handler invocation shares one context object. The tests raise these signals
    // one at a time.
    static CRMachineContext context;
    crmc_getContextForSignal(uc, &context);
    if (tlsSignalWalk) *tlsSignalWalk = walkSymbols(context);
}

void raiseInLeaf(void*) {
    // Sends SIGUSR2 to the calling thread, so the handler runs on this thread with the fixture
    // chain beneath it.
    pthread_kill(pthread_self(), SIGUSR2);
}

TEST_F(StackWalkTest, FromASignalContext) {
    struct sigaction sa {}, old {};
    sa.sa_sigaction = walkFromSignal;
    sa.sa_flags = SA_SIGINFO;
    // The previous disposition is saved here and restored after the join, so later tests see the
    // prior handler.
    sigaction(SIGUSR2, &sa, &old);
    std::vector<std::string> names;
    // A separate thread sets the thread-local, so only this thread's signal fills names.
    std::thread t([&] {
        tlsSignalWalk = &names;
        fixtureFunction<FixtureChain>("fixture_chain1")(raiseInLeaf, nullptr);
        // Cleared so the thread-local does not keep pointing at the test's vector after the lambda
        // ends.
        tlsSignalWalk = nullptr;
    });
    t.join();
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_TRUE(holdsChain(names, "fixture_chain")) << joined(names);
}

// Per-thread jump target that the fault handler leaves through.
thread_local sigjmp_buf tlsOutOfFault;

void walkFromFault(int signal, siginfo_t* info, void* uc) {
    walkFromSignal(signal, info, uc);
    // Leaves the handler rather than returning from it, because a return would re-run the faulting
    // call.
    siglongjmp(tlsOutOfFault, 1);
}

// Volatile forces a real load and an indirect call through this pointer, even while it holds null.
void (*volatile gNowhere)(void*) = nullptr;

extern "C" __attribute__((noinline)) void stackwalk_callThroughPointer(void* argument) {
    gNowhere(argument);
    // The empty barrier after the call keeps it from becoming a tail jump. This frame therefore
    // stays on the stack when the target faults, and the walk lists it at names[1].
    __asm__ volatile("" ::: "memory");  // no tail call
}

// A call through a null or stray function pointer faults before its target runs: the walk
// gives that pc, then the caller that made the call, then the rest of the chain.
TEST_F(StackWalkTest, CallIntoNothingKeepsTheCallerAndItsChain) {
    struct Case {
        const char* what;
        uintptr_t target;
    } cases[] = {{"null pointer", 0}, {"unmapped address", 0x10000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        struct sigaction sa {}, oldSegv {};
        sa.sa_sigaction = walkFromFault;
        // SA_NODEFER leaves SIGSEGV unblocked inside the handler. Together with the mask saved by
        // sigsetjmp (second argument 1), the mask after the jump matches the one before the call,
        // so the second case can fault again.
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigaction(SIGSEGV, &sa, &oldSegv);
        gNowhere = reinterpret_cast<void (*)(void*)>(c.target);
        std::vector<std::string> names;
        std::thread t([&] {
            tlsSignalWalk = &names;
            // sigsetjmp returns 0 on the direct call and 1 when the handler jumps back, which
            // skips the chain call the second time.
            if (sigsetjmp(tlsOutOfFault, 1) == 0)
                fixtureFunction<FixtureChain>("fixture_chain1")(stackwalk_callThroughPointer, nullptr);
            tlsSignalWalk = nullptr;
        });
        t.join();
        sigaction(SIGSEGV, &oldSegv, nullptr);
        ASSERT_GE(names.size(), 3u) << joined(names);
        // The first entry is the faulting pc, which lies at the bad target and so has no symbol.
        EXPECT_EQ(names[0], "?");
        EXPECT_EQ(names[1], "stackwalk_callThroughPointer") << joined(names);
        EXPECT_TRUE(holdsChain(names, "fixture_chain")) << joined(names);
    }
    // Reset after both cases so no later code can call through the stray pointer.
    gNowhere = nullptr;
}

// Runs the crash child binary with a mode and the fixture library, keeps only lines that start
// with "frame " and strips that 6-character prefix; "frame main" becomes "main".
std::vector<std::string> childFrames(const char* mode) {
    std::istringstream out(commandOutput(std::string(CRASH_CHILD) + " " + mode + " " + CRASH_FIXTURE_LIB));
    std::vector<std::string> frames;
    for (std::string s; std::getline(out, s);)
        if (s.rfind("frame ", 0) == 0) frames.push_back(s.substr(6));
    return frames;
}

TEST_F(StackWalkTest, CrashedChildWalksItsWholeChain) {
    // In both modes the child's walk must reach main. Only the abort mode is also required to show
    // abort.
    for (const char* mode : {"walk-abort", "walk-segv"}) {
        SCOPED_TRACE(mode);
        auto frames = childFrames(mode);
        EXPECT_TRUE(holdsChain(frames, "fixture_chain")) << joined(frames);
        EXPECT_NE(std::find(frames.begin(), frames.end(), "main"), frames.end()) << joined(frames);
        if (std::string(mode) == "walk-abort") {
            EXPECT_NE(std::find(frames.begin(), frames.end(), "abort"), frames.end()) << joined(frames);
        }
    }
}

TEST_F(StackWalkTest, DepthLimitStopsAtExactlyTheLimit) {
    auto chain = fixtureFunction<FixtureChain>("fixture_chain1");
    Park park;
    ChainThread thread(chain, spinInLeaf, &park);
    while (!park.arrived) std::this_thread::yield();
    ASSERT_TRUE(kernel::suspendThread(static_cast<pid_t>(thread.tid()), 20000));  // bound for a loaded machine
    CRMachineContext context;
    crmc_getContextForThread(thread.tid(), &context, false);
    bool gaveUp = false;
    // 500 is high enough for this walk to end on its own, so gaveUp must stay false, and the
    // result serves as the reference walk.
    auto all = walkSymbols(context, 500, &gaveUp);
    EXPECT_FALSE(gaveUp);
    // Each limited walk must be an exact prefix of the full one and must report gaveUp; depth 3,
    // for example, must equal all[0..2].
    for (int depth : {1, 3, 7}) {
        SCOPED_TRACE(depth);
        auto some = walkSymbols(context, depth, &gaveUp);
        EXPECT_EQ(some.size(), static_cast<std::size_t>(depth));
        EXPECT_TRUE(gaveUp);
        EXPECT_TRUE(std::equal(some.begin(), some.end(), all.begin()));
    }
    // A walk of exactly as many entries as the limit still gives up.
    walkSymbols(context, static_cast<int>(all.size()), &gaveUp);
    EXPECT_TRUE(gaveUp);
    kernel::resumeThread(static_cast<pid_t>(thread.tid()));
    park.release = 1;
}

// Frame records that loop, point into nothing or hold garbage end the walk quietly.
TEST_F(StackWalkTest, CorruptedChainsEndTheWalk) {
    // A frame record whose saved-rbp slot points at the record itself, with a return-address slot
    // after it.
    uint64_t loop[2];
    loop[0] = reinterpret_cast<uint64_t>(&loop[0]);
    loop[1] = 0x401000;
    uint64_t intoNothing[2] = {0x10, 0x401000};
    // Two records that point at each other, starting from downwards[2]. The next record,
    // downwards[0], sits at a lower address, against a stack that grows down.
    uint64_t downwards[4];
    downwards[2] = reinterpret_cast<uint64_t>(&downwards[0]);
    downwards[3] = 0x401000;
    downwards[0] = reinterpret_cast<uint64_t>(&downwards[2]);
    downwards[1] = 0x401000;
    struct Case {
        const char* what;
        uint64_t rbp;
        // The largest number of entries a walk may produce before it must have stopped.
        std::size_t maxEntries;
    } cases[] = {
        {"record pointing at itself", reinterpret_cast<uint64_t>(&loop[0]), 3},
        {"record into unmapped memory", reinterpret_cast<uint64_t>(&intoNothing[0]), 3},
        {"records pointing back down", reinterpret_cast<uint64_t>(&downwards[2]), 4},
        {"rbp unmapped", 0x10, 1},
        {"rbp in the kernel half", 0xffffffff81000000ull, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRMachineContext context{};
        context.registers[16] = 0x1234;  // rip outside every image: no CFI
        // Index 7 is rsp in the register table, so this gives the walker a readable stack address.
        context.registers[7] = reinterpret_cast<uint64_t>(&context);
        // Index 6 is rbp, the start of the frame-record chain under test.
        context.registers[6] = c.rbp;
        auto names = walkSymbols(context);
        // At least the pc entry must be produced, even when the very first record is unusable.
        EXPECT_GE(names.size(), 1u);
        EXPECT_LE(names.size(), c.maxEntries);
    }
}

// Builds n nested noinline frames and then spins on release. The barrier after the recursive call
// blocks tail recursion, so each level keeps a real frame.
__attribute__((noinline)) void recurse(int n, volatile int* release, std::atomic<bool>* arrived) {
    if (n > 0) {
        recurse(n - 1, release, arrived);
        __asm__ volatile("" ::: "memory");
        return;
    }
    *arrived = true;
    while (!*release) __asm__ volatile("pause");
}

TEST_F(StackWalkTest, StackOverflowProbeOfACrashedContext) {
    // The expectation below flags depth 300 as an overflow and depth 100 as not, so the probe's
    // verdict must change somewhere between these two depths.
    for (int depth : {100, 300}) {
        SCOPED_TRACE(depth);
        volatile int release = 0;
        std::atomic<bool> arrived{false};
        std::atomic<pid_t> tid{0};
        std::thread t([&] {
            tid = static_cast<pid_t>(crthread_self());
            recurse(depth, &release, &arrived);
        });
        while (!arrived) std::this_thread::yield();
        ASSERT_TRUE(kernel::suspendThread(tid, 20000));  // bound for a loaded machine
        CRMachineContext context;
        // With true as the last argument, the context checked below carries the overflow flag and
        // a thread count above one.
        crmc_getContextForThread(static_cast<CRThread>(tid.load()), &context, true);
        kernel::resumeThread(tid);
        // The thread is resumed before release is set, so the spin can see the flag and the join
        // can finish.
        release = 1;
        t.join();
        EXPECT_EQ(context.isStackOverflow, depth > 150);
        EXPECT_GT(context.threadCount, 1);
    }
}

TEST(StackCursor, BacktraceListsAndTheSelfThreadForm) {
    // The value 1 acts as an end marker: the walk stops at the first address below 2, as the first
    // case shows.
    uintptr_t list[] = {0x1000, 0x2000, 0x3000, 1, 0x4000};
    struct Case {
        const char* what;
        int count, skip;
        std::vector<uintptr_t> expected;
    } cases[] = {
        {"whole list up to an address below 2", 5, 0, {0x1000, 0x2000, 0x3000}},
        {"skip", 5, 2, {0x3000}},
        {"count cuts", 2, 0, {0x1000, 0x2000}},
        {"skip past the end", 2, 4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRStackCursor cursor;
        crsc_initWithBacktrace(&cursor, list, c.count, c.skip);
        std::vector<uintptr_t> got;
        while (cursor.advanceCursor(&cursor)) got.push_back(cursor.stackEntry.address);
        EXPECT_EQ(got, c.expected);
    }
    CRStackCursor self;
    // Starting the walk of the calling thread at skip 0 makes the first entry this test body,
    // whose symbol contains the test name.
    crsc_initSelfThread(&self, 0);
    ASSERT_TRUE(self.advanceCursor(&self));
    self.symbolicate(&self);
    ASSERT_NE(self.stackEntry.symbolName, nullptr);
    EXPECT_NE(std::string(self.stackEntry.symbolName).find("BacktraceListsAndTheSelfThreadForm"), std::string::npos)
        << self.stackEntry.symbolName;
}

TEST(CPU, RegisterTable) {
    CRMachineContext context{};
    // Register i holds 100 + i, so each value names its index: rbp at 6 reads 106, rsp at 7 reads
    // 107 and rip at 16 reads 116.
    for (int i = 0; i < CRMC_REGISTER_COUNT; ++i) context.registers[i] = 100 + i;
    // The three exception values map in order to trapno, err and cr2, as checked below.
    context.exceptionState = {14, 6, 0xdead0};
    const char* names[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp", "rsp", "r8",     "r9", "r10",
                           "r11", "r12", "r13", "r14", "r15", "rip", "rflags", "cs", "fs", "gs"};
    ASSERT_EQ(crcpu_numRegisters(), 21);
    for (int i = 0; i < 21; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(crcpu_registerName(i), names[i]);
        EXPECT_EQ(crcpu_registerValue(&context, i), 100u + i);
    }
    // Index 21 is one past the last register, so the name is null and the value is 0; -1 also
    // gives a null name.
    EXPECT_EQ(crcpu_registerName(21), nullptr);
    EXPECT_EQ(crcpu_registerValue(&context, 21), 0u);
    EXPECT_EQ(crcpu_registerName(-1), nullptr);
    EXPECT_EQ(crcpu_framePointer(&context), 106u);
    EXPECT_EQ(crcpu_stackPointer(&context), 107u);
    EXPECT_EQ(crcpu_instructionAddress(&context), 116u);
    // This register set has no link register, so the accessor returns 0.
    EXPECT_EQ(crcpu_linkRegister(&context), 0u);
    EXPECT_EQ(crcpu_faultAddress(&context), 0xdead0u);
    ASSERT_EQ(crcpu_numExceptionRegisters(), 3);
    EXPECT_STREQ(crcpu_exceptionRegisterName(0), "trapno");
    EXPECT_STREQ(crcpu_exceptionRegisterName(1), "err");
    EXPECT_STREQ(crcpu_exceptionRegisterName(2), "cr2");
    EXPECT_EQ(crcpu_exceptionRegisterName(3), nullptr);
    EXPECT_EQ(crcpu_exceptionRegisterValue(&context, 0), 14u);
    EXPECT_EQ(crcpu_exceptionRegisterValue(&context, 2), 0xdead0u);
    EXPECT_EQ(crcpu_exceptionRegisterValue(&context, 3), 0u);
    // -1 means the stack grows toward lower addresses.
    EXPECT_EQ(crcpu_stackGrowDirection(), -1);
    // 47-bit addresses pass whole.
    EXPECT_EQ(crcpu_normaliseInstructionPointer(0x7fff12345678ull), 0x7fff12345678ull);
}

// A context of the calling thread taken outside a signal records only that it is the current
// thread: it has no CPU state, a pc of 0 and no thread list.
TEST(MachineContext, CallingThreadOutsideASignalHasNoRegisters) {
    CRMachineContext context;
    crmc_getContextForThread(crthread_self(), &context, false);
    EXPECT_TRUE(context.isCurrentThread);
    EXPECT_FALSE(crmc_canHaveCPUState(&context));
    EXPECT_FALSE(crmc_hasValidExceptionRegisters(&context));
    EXPECT_EQ(crcpu_instructionAddress(&context), 0u);
    EXPECT_EQ(crmc_getThreadCount(&context), 0);
}

}  // namespace
