// Crashes in child processes and the reports they leave.

#include "ReportTestSupport.h"

#include <crash_core/CRCrashEventContext.h>
#include <crash_core/CRMachNames.h>
#include <crash_core/CRMonitorMachException.h>
#include <crash_core/CRMonitorSignal.h>
#include <crash_core/CRSignalInfo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace reporttest;

// Two runs of the "pipe" scenario in separate folders. In the first, the child ignores SIGPIPE and
// is expected to keep running and exit 0. In the second, the default action applies, so the child
// must die of SIGPIPE and leave a report of it.
TEST(ReportCapture, BrokenPipe) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    {
        SCOPED_TRACE("ignored: no report, the process goes on");
        std::string base = freshBase("pipe-ignored");
        // --ignore-pipe is what separates this run from the second one: the same scenario, with
        // SIGPIPE ignored in the child.
        ChildResult child = runScenario("pipe", base, {"--ignore-pipe"});
        ASSERT_TRUE(child.finished);
        EXPECT_EQ(child.exitCode, 0);
        // "continued" in the output shows that the child got past the broken write, not merely
        // that it exited cleanly.
        EXPECT_NE(child.output.find("continued"), std::string::npos);
        // An ignored signal is not a crash, so the report folder must stay empty.
        EXPECT_TRUE(reportFiles(base).empty());
    }
    {
        SCOPED_TRACE("recorded");
        std::string base = freshBase("pipe");
        ChildResult child = runScenario("pipe", base);
        ASSERT_TRUE(child.finished);
        // The report is written and the process still ends by the signal itself, not by a normal
        // exit.
        EXPECT_EQ(child.exitSignal, SIGPIPE);
        auto reports = reportFiles(base);
        ASSERT_EQ(reports.size(), 1u);
        rapidjson::Document doc;
        ASSERT_TRUE(parse(readFile(reports[0]), doc));
        EXPECT_EQ(str(doc["crash"]["error"]["signal"], "name"), "SIGPIPE");
        // 0x10001 is the same exception value that crmach_machExceptionForSignal(SIGPIPE) gives in
        // the MachNames test below, so the report names a signal's exception by that mapping.
        EXPECT_EQ(num(doc["crash"]["error"]["mach"], "exception"), 0x10001u);
    }
}

// A crash on a secondary thread: its thread is the crashed one; the others are listed
// with their names and queue labels.
TEST(ReportCapture, SecondaryThread) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("thread-crash");
    // --queue-names is passed so that some thread can be expected to carry the dispatch queue
    // label checked below.
    ChildResult child = runScenario("thread-crash", base, {"--queue-names"});
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitSignal, SIGSEGV);
    auto reports = reportFiles(base);
    ASSERT_EQ(reports.size(), 1u);
    rapidjson::Document doc;
    ASSERT_TRUE(parse(readFile(reports[0]), doc));
    const auto& threads = doc["crash"]["threads"];
    // A lower bound only, since the exact thread count depends on the scenario and the runtime.
    ASSERT_GE(threads.Size(), 4u);
    int crashedCount = 0;
    bool sawNamed = false, sawQueue = false, mainListed = false;
    for (rapidjson::SizeType i = 0; i < threads.Size(); ++i) {
        const auto& t = threads[i];
        // Each thread's "index" must equal its position in the array, counting from 0.
        EXPECT_EQ(num(t, "index"), i);
        if (t["crashed"].GetBool()) {
            ++crashedCount;
            // Index 0 is the main thread here, and the crash is on a secondary thread.
            EXPECT_NE(i, 0u) << "the main thread did not crash";
            // The top frame of the crashed thread must be the scenario function that writes
            // through null.
            EXPECT_EQ(frameSymbols(t)[0], "scenario_nullWrite");
            // Only the crashed thread gets a stack dump; the else branch requires every other
            // thread to have neither a stack nor notable addresses.
            EXPECT_TRUE(t.HasMember("stack"));
        } else {
            EXPECT_FALSE(t.HasMember("stack"));
            EXPECT_FALSE(t.HasMember("notable_addresses"));
        }
        sawNamed |= str(t, "name") == "scenario-named-thread";
        sawQueue |= str(t, "dispatch_queue") == "com.scenario.blocked-queue";
        // The main thread is counted as listed only if it has at least one frame symbol.
        mainListed |= i == 0 && !frameSymbols(t).empty();
    }
    // Exactly one thread may be marked crashed, even though several are listed.
    EXPECT_EQ(crashedCount, 1);
    EXPECT_TRUE(sawNamed);
    EXPECT_TRUE(sawQueue);
    EXPECT_TRUE(mainListed);
}

// The names a report gives signals and their codes.
TEST(SignalNames, FatalSignalsAndCodeNames) {
    // The list is compared by position, so crsignal_fatalSignals must return these eight in
    // exactly this order.
    const int expected[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGSEGV, SIGSYS, SIGTRAP};
    ASSERT_EQ(crsignal_numFatalSignals(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(crsignal_fatalSignals()[i], expected[i]);
    }
    struct Case {
        int signal;
        int code;
        const char* name;      // nullptr: no name
        const char* codeName;  // nullptr: no code name
    } cases[] = {
        // Codes are the kernel's own values (siginfo's si_code), named after them.
        {SIGSEGV, SEGV_ACCERR, "SIGSEGV", "SEGV_ACCERR"},
        {SIGSEGV, 0, "SIGSEGV", "SEGV_NOOP"},
        {SIGSEGV, 3, "SIGSEGV", nullptr},
        {SIGABRT, 0, "SIGABRT", nullptr},
        {SIGPIPE, 1, "SIGPIPE", nullptr},
        {SIGSYS, 0, "SIGSYS", nullptr},
        {SIGBUS, BUS_OBJERR, "SIGBUS", "BUS_OBJERR"},
        {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV"},
        {SIGFPE, FPE_INTOVF, "SIGFPE", "FPE_INTOVF"},
        {SIGFPE, FPE_FLTSUB, "SIGFPE", "FPE_FLTSUB"},
        {SIGFPE, 9, "SIGFPE", nullptr},
        {SIGILL, ILL_ILLOPN, "SIGILL", "ILL_ILLOPN"},
        {SIGILL, ILL_BADSTK, "SIGILL", "ILL_BADSTK"},
        {SIGTRAP, 0, "SIGTRAP", "0"},
        {SIGTRAP, TRAP_TRACE, "SIGTRAP", "TRAP_TRACE"},
        {SIGKILL, 0, nullptr, nullptr},
        {0, 0, nullptr, nullptr},
        {-1, 1, nullptr, nullptr},
    };
    // EXPECT_STREQ treats two null pointers as equal, so the nullptr rows check that no name is
    // given. For example, SIGSEGV with code 3 has a name but no code name, and SIGTRAP with code 0
    // gives the text "0" rather than null. SIGKILL, 0 and -1 get neither name.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signal << " code " << c.code);
        const char* name = crsignal_signalName(c.signal);
        const char* codeName = crsignal_signalCodeName(c.signal, c.code);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(codeName, c.codeName);
    }
}

// The same number is looked up as an exception type and as a kernel return code, which have
// separate name tables. For example, 1 is EXC_BAD_ACCESS and also KERN_INVALID_ADDRESS. 11 and 50
// have only return-code names, 0 has only KERN_SUCCESS, and -1 and 51 have neither.
TEST(MachNames, ExceptionAndReturnCodeNames) {
    struct Case {
        int64_t value;
        const char* exception;
        const char* returnCode;
    } cases[] = {
        {-1, nullptr, nullptr},
        {0, nullptr, "KERN_SUCCESS"},
        {1, "EXC_BAD_ACCESS", "KERN_INVALID_ADDRESS"},
        {2, "EXC_BAD_INSTRUCTION", "KERN_PROTECTION_FAILURE"},
        {9, "EXC_RPC_ALERT", "KERN_MEMORY_FAILURE"},
        {10, "EXC_CRASH", "KERN_MEMORY_ERROR"},
        {11, nullptr, "KERN_ALREADY_IN_SET"},
        {50, nullptr, "KERN_CODESIGN_ERROR"},
        {51, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(crmach_exceptionName(c.value), c.exception);
        EXPECT_STREQ(crmach_kernelReturnCodeName(c.value), c.returnCode);
    }
}

// Exception type and code to signal, as the exception monitor sets it, and back, as the
// report names a signal's exception.
TEST(MachNames, SignalsOfExceptionsAndBack) {
    // Exception type plus code to signal. For bad-access exceptions the code picks the signal: an
    // invalid address gives SIGSEGV, while protection and memory errors give SIGBUS. Software
    // exceptions 0x10000 to 0x10003 give SIGSYS, SIGPIPE, SIGABRT and SIGKILL. Code 0x10004, type
    // 7 and EXC_CRASH give 0.
    struct ToSignal {
        int type;
        int64_t code;
        int signal;
    } toSignal[] = {
        {CR_EXC_BAD_ACCESS, CR_KERN_INVALID_ADDRESS, SIGSEGV},
        {CR_EXC_BAD_ACCESS, CR_KERN_PROTECTION_FAILURE, SIGBUS},
        {CR_EXC_BAD_ACCESS, CR_KERN_MEMORY_ERROR, SIGBUS},
        {CR_EXC_BAD_INSTRUCTION, 0, SIGILL},
        {CR_EXC_ARITHMETIC, 0, SIGFPE},
        {CR_EXC_SOFTWARE, 0x10000, SIGSYS},
        {CR_EXC_SOFTWARE, 0x10001, SIGPIPE},
        {CR_EXC_SOFTWARE, 0x10002, SIGABRT},
        {CR_EXC_SOFTWARE, 0x10003, SIGKILL},
        {CR_EXC_SOFTWARE, 0x10004, 0},
        {CR_EXC_BREAKPOINT, 0, SIGTRAP},
        {7, 0, 0},
        {CR_EXC_CRASH, 0, 0},
    };
    for (const auto& c : toSignal) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.code);
        EXPECT_EQ(crmach_signalForMachException(c.type, c.code), c.signal);
    }
    // The reverse mapping is not the inverse of the forward one. SIGBUS and SIGSEGV both give 1,
    // and SIGABRT gives 10, which names EXC_CRASH in the table above, not the software code
    // 0x10002. Unknown signals such as SIGUSR1, and 0, give 0.
    struct ToType {
        int signal;
        int type;
    } toType[] = {
        {SIGILL, 2},       {SIGTRAP, 6},       {SIGABRT, 10},      {SIGFPE, 3},      {SIGKILL, 0x10003},
        {SIGBUS, 1},       {SIGSEGV, 1},       {SIGSYS, 0x10000},  {SIGPIPE, 0x10001}, {SIGUSR1, 0},
        {0, 0},
    };
    for (const auto& c : toType) {
        SCOPED_TRACE(testing::Message() << "signal " << c.signal);
        EXPECT_EQ(crmach_machExceptionForSignal(c.signal), c.type);
    }
}

// What the signal and exception monitors add to every event: a signal for events that
// have none, an exception type for events that are not the exception monitor's.
TEST(MonitorContext, SignalAndExceptionTypeOfEveryEvent) {
    // Each case runs one event through both monitors' addContextualInfoToEvent, checking the
    // signal after the first and the exception type after the second.
    struct Case {
        CRCrashMonitorType type;
        int signal;      // as the event comes
        int wantSignal;  // after the signal monitor
        int wantType;    // after the exception monitor (the event came with type 99)
    } cases[] = {
        {CRCrashMonitorTypeMachException, SIGBUS, SIGBUS, 99},
        {CRCrashMonitorTypeSignal, SIGSEGV, SIGSEGV, 1},
        {CRCrashMonitorTypeSignal, SIGABRT, SIGABRT, 10},
        {CRCrashMonitorTypeSignal, SIGPIPE, SIGPIPE, 0x10001},
        {CRCrashMonitorTypeSignal, SIGUSR2, SIGUSR2, 0},
        {CRCrashMonitorTypeCPPException, 0, SIGABRT, 10},
        {CRCrashMonitorTypeNSException, 0, SIGABRT, 10},
        {CRCrashMonitorTypeMainThreadDeadlock, 0, SIGABRT, 10},
        {CRCrashMonitorTypeUserReported, 0, SIGABRT, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "monitor type " << c.type);
        // Value-initialised, so every field the cases do not set starts at zero.
        CRCrashEventContext event{};
        event.crashType = c.type;
        event.signal.signum = c.signal;
        // 99 is a marker: a Mach exception event must keep it, which shows that the exception
        // monitor leaves its own events alone.
        event.mach.type = 99;
        // Events that arrive with signal 0 (C++ and NS exceptions, deadlocks, user reports) are
        // given SIGABRT, while given signals, even SIGUSR2, stay as they are.
        crcm_signal_getAPI()->addContextualInfoToEvent(&event);
        EXPECT_EQ(event.signal.signum, c.wantSignal);
        // The exception type stands for the signal the event came with.
        event.signal.signum = c.signal;
        // For signal events the type follows the signal (SIGSEGV gives 1, SIGUSR2 gives 0). The
        // non-signal monitors expect 10 although their signal was reset to 0 and
        // crmach_machExceptionForSignal(0) is 0 above.
        crcm_machexception_getAPI()->addContextualInfoToEvent(&event);
        EXPECT_EQ(event.mach.type, c.wantType);
    }
}
