// The crash core's C layer and registry as a process sees them: installation,
// notifications before install, the previous console log, the monitor mask under a
// tracer and after an async-safe notice, liveness against a foreign handler, and the
// system facts of a report.

#include "CrashTestSupport.h"
#include "ReportTestSupport.h"

#include <crash_core/CRCPU.h>
#include <crash_core/CRCrashC.h>
#include <crash_core/CRCrashEventContext.h>
#include <crash_core/CRID.h>
#include <crash_core/CRMonitor.h>
#include <crash_core/CRMonitorSystem.h>
#include <crash_core/CRReportStore.h>

#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/NSTimeZone.h>
#include <platform_kernel/SignalStage.h>
#include <platform_kernel/Sysctl.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/ptrace.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

using namespace reporttest;

// A child installs twice, with an entered-background notice sent before the first install;
// afterwards the base must hold the reports and data directories and both data files.
TEST(CrashInstall, CreatesItsFilesOnceAndReplaysTheLastNotification) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("install");
    ChildResult child = runScenario("install-twice", base, {"--background-before-install"});
    ASSERT_TRUE(child.finished);
    EXPECT_EQ(child.exitCode, 0);
    for (const char* path : {"/Reports", "/Data", "/Data/CrashState.json", "/Data/ConsoleLog.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(std::filesystem::exists(base + path));
    }
    // The second install changed nothing and answered the requested mask.
    EXPECT_EQ(outputValue(child.output, "installed"), "ef");
    // The second install's printed answer is compared as exact text; the value itself comes from
    // the scenario.
    EXPECT_EQ(outputValue(child.output, "second"), "42");
    // Nothing named "other" appears under the base, so the second install left no files of its
    // own.
    EXPECT_FALSE(std::filesystem::exists(base + "/other"));

    // The notification sent before install (entered background) was replayed.
    std::string snapshot = freshBase("replay");
    // A fresh base and a snapshot scenario with the same pre-install notice; the report's
    // foreground flag can only be false if that notice reached the tracker after install.
    child = runScenario("user-snapshot", snapshot, {"--background-before-install"});
    ASSERT_TRUE(child.finished);
    auto reports = reportFiles(snapshot);
    ASSERT_EQ(reports.size(), 1u);
    rapidjson::Document doc;
    ASSERT_TRUE(parse(readFile(reports[0]), doc));
    EXPECT_FALSE(doc["system"]["application_stats"]["application_in_foreground"].GetBool());
}

// Two launches on one base: the first writes console output, the second prints what the first
// left.
TEST(CrashInstall, PrintsThePreviousLog) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("previous-log");
    ChildResult first = runScenario("installed", base, {"--console"});
    ASSERT_TRUE(first.finished);
    ChildResult second = runScenario("installed", base, {"--print-previous-log"});
    ASSERT_TRUE(second.finished);
    auto header = second.output.find("vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv Previous Log vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv");
    ASSERT_NE(header, std::string::npos);
    // The search for the console line starts at the banner, so a copy printed before the banner
    // does not count.
    auto line = second.output.find("first console line", header);
    EXPECT_NE(line, std::string::npos);
    // The 84-caret footer is searched from the line onward, which fixes the order banner, line,
    // footer.
    EXPECT_NE(second.output.find(std::string(84, '^'), line), std::string::npos);
    // The log was truncated for the new launch.
    EXPECT_EQ(readFile(base + "/Data/ConsoleLog.txt").find("first console line"), std::string::npos);
}

// The spawn callback attaches to the child by its pid before it installs; with "--wait-stdin" the
// child waits on its input before going on.
TEST(CrashInstall, TracedProcessGetsNoCaptureMonitors) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("traced");
    bool seized = false;
    ChildResult child = runScenario("installed", base, {"--wait-stdin"}, {}, [&](pid_t pid) {
        seized = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
    });
    // Attaching can be refused by the host's ptrace policy, so the test skips rather than fails.
    if (!seized) GTEST_SKIP() << "PTRACE_SEIZE refused here: " << std::strerror(errno);
    ASSERT_TRUE(child.finished);
    // The child prints its active mask in hex; "e0" parses to 0xE0.
    uint32_t mask = uint32_t(std::stoul(outputValue(child.output, "installed"), nullptr, 16));
    // Every bit outside 0xE0 must be clear; the next check also requires all three bits of 0xE0 to
    // stay set.
    EXPECT_EQ(mask & ~0xE0u, 0u) << std::hex << mask;
    EXPECT_EQ(mask, 0xE0u);
}

// The process-ending callback runs once the report of an event that ends the process is
// written (after a crash while writing it, from the minimal report's path), once, before the
// process ends; a snapshot the app goes on after calls it not.
TEST(CrashInstall, ProcessEndingCallbackFollowsTheReportOfAnEventThatEndsTheProcess) {
    // Cases of the same scenario differ only in their options, so the options go into the trace
    // name.
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int signal;          // what ends the child; 0: it goes on and exits 0
        const char* before;  // what the child printed before the callback ran
    } cases[] = {
        {"segv-null", {}, SIGSEGV, "report written\n"},
        {"segv-null", {"--mask=02"}, SIGSEGV, "report written\n"},
        {"abort", {}, SIGABRT, "report written\n"},
        {"user-terminate", {}, SIGABRT, "report written\n"},
        {"cpp-runtime-error", {}, SIGABRT, "report written\n"},
        {"ns-raise", {}, SIGABRT, "report written\n"},
        {"ns-snapshot", {}, SIGABRT, "continued\nreport written\n"},
        {"segv-null", {"--callback=fault"}, SIGSEGV, "installed"},
        {"user-snapshot", {}, 0, nullptr},
    };
    // Each case gets its own base, so the report count below counts only that child's files.
    for (const auto& c : cases) {
        std::string what = c.name;
        for (const auto& o : c.options) what += " " + o;
        SCOPED_TRACE(what);
        std::string base = freshBase("ending");
        std::vector<std::string> options = c.options;
        // "--ending" is added to every case, so the child installs the process-ending callback.
        options.push_back("--ending");
        ChildResult child = runScenario(c.name, base, options);
        ASSERT_TRUE(child.finished);
        EXPECT_EQ(child.exitSignal, c.signal) << child.output;
        // The callback prints "process ending"; its first occurrence anchors the order checks.
        const std::size_t ending = child.output.find("process ending\n");
        // A null "before" marks the snapshot case: the callback must never print, and the child
        // exits normally with 0.
        if (!c.before) {
            EXPECT_EQ(ending, std::string::npos) << child.output;
            EXPECT_EQ(child.exitCode, 0) << child.output;
            continue;
        }
        ASSERT_NE(ending, std::string::npos) << child.output;
        // Searching from one past the first hit finds any second call; there must be none.
        EXPECT_EQ(child.output.find("process ending", ending + 1), std::string::npos) << "once\n" << child.output;
        // rfind from the callback's position finds the expected text at or before it, proving it
        // was printed first.
        const std::size_t before = child.output.rfind(c.before, ending);
        EXPECT_NE(before, std::string::npos) << child.output;
        // The bool adds one for "ns-snapshot": a snapshot report followed by the crash's own, so
        // two files; every other case leaves one.
        EXPECT_EQ(reportFiles(base).size(), 1u + (std::string(c.name) == "ns-snapshot"));
    }
}

// Each case crashes with a null access after a foreign SIGSEGV handler was put in place and the
// monitors were reactivated.
TEST(CrashInstall, ForeignHandlerIsFoundAndChainedTo) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* foreign;  // how the foreign handler was reached
    } cases[] = {
        {"call original", {"--foreign-handler", "--reactivate"}, "foreign handler fault"},
        {"signals only", {"--foreign-handler", "--reactivate", "--mask=02"}, "foreign handler fault"},
        // Raised again, the signal meets the handler that was in force before.
        {"call original off", {"--foreign-handler", "--reactivate", "--no-call-original"}, "foreign handler raised"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string base = freshBase("foreign");
        ChildResult child = runScenario("segv-null", base, c.options);
        ASSERT_TRUE(child.finished);
        // The "active" and "active again" values are the child's own printed liveness results,
        // compared as exact text.
        EXPECT_EQ(outputValue(child.output, "active"), "0 inactive 2");
        EXPECT_EQ(outputValue(child.output, "active again"), "1");
        // Every case ends in a normal exit with 42 rather than death by signal, so the foreign
        // handler's path decides how the child ends.
        EXPECT_EQ(child.exitCode, 42);
        EXPECT_NE(child.output.find(c.foreign), std::string::npos) << child.output;
        auto reports = reportFiles(base);
        ASSERT_EQ(reports.size(), 1u) << "the report comes before the foreign handler";
        rapidjson::Document doc;
        ASSERT_TRUE(parse(readFile(reports[0]), doc));
        // The one report must record the crash as a signal, whichever way the foreign handler was
        // reached.
        EXPECT_EQ(str(doc["crash"]["error"], "type"), "signal");
    }
}

// In this process: the registry's masks after an async-safe notice and when capture
// monitors are switched off.
namespace {

// One record per call of the report-written callback; the event id is copied into a string so the
// record outlives the caller's buffer.
struct WrittenCall {
    int64_t reportID;
    std::string eventID;
    uint32_t monitorType;
    const void* exceptionObject;
};
// Global because the callback is a plain function pointer with no context argument to carry a
// container.
std::vector<WrittenCall> gWrittenCalls;

void recordWritten(int64_t reportID, const char* eventID, uint32_t monitorType, const void* exceptionObject) {
    // A null event id is stored as an empty string so the string constructor never sees null.
    gWrittenCalls.push_back({reportID, eventID ? eventID : "", monitorType, exceptionObject});
}

}  // namespace

// Every standard report is announced with its id, the event id, the monitor's type and the
// exception object; a crash whose file cannot be made is announced all the same.
TEST(CrashInstall, ReportWrittenCallbackFollowsEveryStandardReport) {
    // The store is initialised with the app name "App" under base/Reports; that name prefixes the
    // report file name checked below.
    std::string base = freshBase("report-written");
    std::string reports = base + "/Reports";
    ASSERT_TRUE(crcrs_initialize("App", reports.c_str()));
    // The record list is global and lives across tests, so it is emptied before this callback is
    // set.
    gWrittenCalls.clear();
    crcrash_setReportWrittenCallback(recordWritten);

    CRCrashEventContext event;
    // Zeroing the whole context leaves every field this test does not set at zero.
    std::memset(&event, 0, sizeof event);
    crid_generate(event.eventID);
    event.crashType = CRCrashMonitorTypeUserReported;
    event.currentSnapshotUserReported = true;  // leaves the tracker's saved state alone
    int marker = 0;
    // The marker's address is only compared, to show the exception object is passed to the
    // callback unchanged.
    event.exceptionObject = &marker;
    crcrash_onCrash(&event);

    auto files = reportFiles(base);
    ASSERT_EQ(files.size(), 1u);
    ASSERT_EQ(gWrittenCalls.size(), 1u);
    // The expected name shows the id as 16 zero-padded hex digits; an id of 1 gives
    // "App-report-0000000000000001.json".
    char name[64];
    std::snprintf(name, sizeof name, "App-report-%016llx.json",
                  static_cast<unsigned long long>(gWrittenCalls[0].reportID));
    EXPECT_EQ(std::filesystem::path(files[0]).filename().string(), name);
    EXPECT_EQ(gWrittenCalls[0].eventID, event.eventID);
    EXPECT_EQ(gWrittenCalls[0].monitorType, uint32_t(CRCrashMonitorTypeUserReported));
    EXPECT_EQ(gWrittenCalls[0].exceptionObject, &marker);

    // The reports directory is gone (a file stands in its place): no report, one more call.
    std::filesystem::remove_all(reports);
    // A regular file now takes the directory's path, so no report file can be created there.
    std::ofstream(reports) << "not a directory";
    crcrash_onCrash(&event);
    // The callback is cleared before the assertions, since a failing ASSERT returns from the test
    // and would leave it set for later tests.
    crcrash_setReportWrittenCallback(nullptr);
    ASSERT_EQ(gWrittenCalls.size(), 2u);
    // The second id is larger than the first, so an id is still taken even though no file was
    // written.
    EXPECT_GT(gWrittenCalls[1].reportID, gWrittenCalls[0].reportID);
    EXPECT_EQ(gWrittenCalls[1].eventID, event.eventID);
}

// Runs in this process; the registry is reset at each step so earlier state does not leak into the
// masks.
TEST(CrashRegistry, MasksAndLiveness) {
    struct sigaction before {};
    // The SIGSEGV disposition in force before any monitor is installed, compared at the end.
    kern_sigaction(SIGSEGV, nullptr, &before);
    crcm_resetForTesting();
    crcm_setMonitorCheckInterval(0);
    // After this notice the call returns false, and a later request of 0xEF keeps only bits inside
    // 0x03.
    EXPECT_FALSE(crcm_notifyFatalExceptionCaptured(true));
    crcm_setActiveMonitors(0xEF);
    EXPECT_EQ(crcm_getActiveMonitors() & ~0x03u, 0u);
    crcm_setActiveMonitors(0);
    crcm_resetForTesting();

    // Static so the captureless lambda can write it; only a lambda without captures converts to
    // the plain function pointer the registry takes.
    static uint32_t inactive = 0;
    crcm_setMonitorInactiveCallback([](uint32_t type) { inactive = type; });
    crcm_setActiveMonitors(0xC2);
    EXPECT_EQ(crcm_getActiveMonitors(), 0xC2u);
    EXPECT_TRUE(crcm_checkMonitorsActive());
    // The reported mask stays 0xC2 while the liveness check turns false, and the inactive callback
    // gets 0x02, one bit of 0xC2.
    crcm_disableCaptureMonitors();
    EXPECT_EQ(crcm_getActiveMonitors(), 0xC2u);
    EXPECT_FALSE(crcm_checkMonitorsActive());
    EXPECT_EQ(inactive, 0x02u);
    // The system monitor stays enabled through the switch-off.
    EXPECT_TRUE(crcm_system_getAPI()->isEnabled());
    crcm_reactivateMonitors();
    EXPECT_TRUE(crcm_checkMonitorsActive());
    crcm_setActiveMonitors(0);
    crcm_setMonitorInactiveCallback(nullptr);
    // The handlers in force before are back (behind the exception port's first chance).
    struct sigaction current {};
    kern_sigaction(SIGSEGV, nullptr, &current);
    // Only the handler field is compared, against the one recorded before the registry was used.
    EXPECT_EQ(current.sa_handler, before.sa_handler);
}

// A snapshot child's report checked against facts this process reads itself from uname, sysconf,
// statvfs and /proc/stat.
TEST(CrashSystemFacts, AgainstTheMachine) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("facts");
    ChildResult child = runScenario("user-snapshot", base);
    ASSERT_TRUE(child.finished);
    auto reports = reportFiles(base);
    ASSERT_EQ(reports.size(), 1u);
    rapidjson::Document doc;
    ASSERT_TRUE(parse(readFile(reports[0]), doc));
    const auto& s = doc["system"];
    struct utsname u {};
    uname(&u);
    // The report names its system "iOS" whatever host runs the child.
    EXPECT_EQ(str(s, "system_name"), "iOS");
    EXPECT_EQ(str(s, "machine"), u.machine);
    EXPECT_EQ(str(s, "os_version"), u.version);
    EXPECT_EQ(str(s, "kernel_version"), std::string(u.sysname) + " " + u.release + " " + u.version);
    EXPECT_EQ(str(s, "cpu_arch"), "x86_64");
    // 16777223 is 0x01000007, the type the architecture test below maps to "x86_64".
    EXPECT_EQ(num(s, "cpu_type"), 16777223u);
    EXPECT_EQ(num(s, "binary_cpu_type"), 16777223u);
    EXPECT_EQ(str(s, "CFBundleExecutablePath"), CRASH_CHILD);
    EXPECT_EQ(str(s, "CFBundleExecutable"), "crash_child");
    EXPECT_EQ(str(s, "process_name"), "crash_child");
    EXPECT_EQ(num(s, "process_id"), uint64_t(child.pid));
    EXPECT_EQ(num(s, "parent_process_id"), uint64_t(getpid()));
    // The executable's image id.
    for (const auto& image : doc["binary_images"].GetArray())
        if (str(image, "name") == CRASH_CHILD) {
            EXPECT_EQ(str(s, "app_uuid"), str(image, "uuid"));
        }

    // Boot time against /proc/stat's btime.
    std::ifstream stat("/proc/stat");
    std::string key;
    long long btime = 0;
    // Tokens are read until "btime", then its value, the boot time in seconds since the epoch.
    while (stat >> key)
        if (key == "btime" && (stat >> btime)) break;
    char text[32];
    // Boot times one second either side also match; the text is cleared after each miss, so it is
    // empty at the end only if no candidate matched.
    for (long long delta : {-1LL, 0LL, 1LL}) {
        time_t t = time_t(btime + delta);
        struct tm tm {};
        gmtime_r(&t, &tm);
        strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
        if (str(s, "boot_time") == text) break;
        text[0] = '\0';
    }
    EXPECT_NE(text[0], '\0') << str(s, "boot_time") << " vs btime " << btime;

    // Memory and storage.
    EXPECT_EQ(num(s["memory"], "size"), uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE)));
    EXPECT_GT(num(s["memory"], "free"), 0u);
    // Free memory may not exceed usable memory, nor usable exceed the total.
    EXPECT_GE(num(s["memory"], "usable"), num(s["memory"], "free"));
    EXPECT_LE(num(s["memory"], "usable"), num(s["memory"], "size"));
    struct statvfs vfs {};
    // Storage is measured on the filesystem of the home path the child printed, as total blocks
    // times fragment size.
    ASSERT_EQ(statvfs(outputValue(child.output, "home").c_str(), &vfs), 0);
    EXPECT_EQ(num(s, "storage"), uint64_t(vfs.f_blocks) * vfs.f_frsize);
    EXPECT_GT(num(s, "free_storage"), 0u);

    // The device hash: SHA-1 of the vendor id (else the interface address), machine,
    // model, architecture and bundle id, as Python's hashlib makes it.
    std::string vendor = outputValue(child.output, "vendor");
    // With a vendor id the hash starts from its 16 UUID bytes (argv[1]), otherwise from the
    // interface address's bytes (argv[2]); argv[3:] follow as one string.
    std::string first = vendor != "none" ? "uuid.UUID(sys.argv[1]).bytes" : "bytes.fromhex(sys.argv[2])";
    std::string bundle = s["CFBundleIdentifier"].IsString() ? s["CFBundleIdentifier"].GetString() : "";
    std::string command = "python3 -c 'import hashlib,sys,uuid; print(hashlib.sha1(" + first +
                          " + \"\".join(sys.argv[3:]).encode()).hexdigest())' '" + vendor + "' '" +
                          outputValue(child.output, "mac") + "' '" + str(s, "machine") + "' '" + str(s, "model") +
                          "' '" + str(s, "cpu_arch") + "' '" + bundle + "'";
    std::string expected = crashtest::commandOutput(command);
    // Python's print adds a newline, which is dropped before comparing.
    if (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(str(s, "device_app_hash"), expected);
    EXPECT_EQ(str(s, "build_type"), "unknown");
}

namespace {

// The value's bytes in native order, the raw form the sysctl overrides take.
std::vector<unsigned char> int32Bytes(int32_t value) {
    std::vector<unsigned char> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// The system monitor gathering afresh in this process, under the given kernel variables.
class SystemFacts : public testing::Test {
protected:
    // Overrides are cleared so later tests read the real kernel variables.
    void TearDown() override {
        crcm_system_getAPI()->setEnabled(false);
        sysctlResetOverridesForTesting();
    }
    // Disabling, resetting and re-enabling forces a fresh gathering; enabling alone reuses what
    // was gathered before.
    CRCrashEventContext gather() {
        crcm_system_getAPI()->setEnabled(false);
        crcm_system_resetForTesting();
        crcm_system_getAPI()->setEnabled(true);
        CRCrashEventContext event{};
        crcm_system_getAPI()->addContextualInfoToEvent(&event);
        return event;
    }
};

}  // namespace

// Overridden CPU type and subtype pairs; any pair without a name of its own falls back to the
// running system's architecture.
TEST_F(SystemFacts, ArchitectureFromTheCPUTypeAndSubtype) {
    struct Case {
        int32_t type;
        int32_t subtype;
        const char* arch;  // nullptr: the running system's
    } cases[] = {
        {7, 3, "x86"},          {0x01000007, 3, "x86_64"}, {12, 6, "armv6"},  {12, 9, "armv7"},
        {12, 10, "armv7f"},     {12, 11, "armv7s"},        {12, 12, "armv7k"}, {12, 13, nullptr},
        {0x0100000C, 0, nullptr}, {0x0100000C, 11, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " / " << c.subtype);
        sysctlSetOverrideForTesting("hw.cputype", int32Bytes(c.type));
        sysctlSetOverrideForTesting("hw.cpusubtype", int32Bytes(c.subtype));
        CRCrashEventContext event = gather();
        EXPECT_EQ(event.System.cpuType, c.type);
        EXPECT_EQ(event.System.cpuSubType, c.subtype);
        // The architecture text is never null, not even for the fallback pairs.
        ASSERT_NE(event.System.cpuArchitecture, nullptr);
        EXPECT_STREQ(event.System.cpuArchitecture, c.arch ? c.arch : crcpu_currentArch());
    }
}

// With these four names hidden, each fact they feed is zero or null, and the boot time is the
// epoch.
TEST_F(SystemFacts, FailedQueriesLeaveZeroAndTheEpoch) {
    for (const char* name : {"kern.boottime", "hw.cputype", "hw.memsize", "hw.model"})
        sysctlHideForTesting(name);
    CRCrashEventContext event = gather();
    ASSERT_NE(event.System.bootTime, nullptr);
    EXPECT_STREQ(event.System.bootTime, "1970-01-01T00:00:00Z");
    EXPECT_EQ(event.System.cpuType, 0);
    EXPECT_EQ(event.System.memorySize, 0u);
    EXPECT_EQ(event.System.model, nullptr);
    // Everything else is still filled.
    EXPECT_NE(event.System.machine, nullptr);
    EXPECT_NE(event.System.appStartTime, nullptr);
}

// The start time text is 20 characters, the length of a "YYYY-MM-DDTHH:MM:SSZ" stamp.
TEST_F(SystemFacts, GatheredOnceMeasuredPerEvent) {
    CRCrashEventContext first = gather();
    ASSERT_NE(first.System.appStartTime, nullptr);
    EXPECT_EQ(std::strlen(first.System.appStartTime), 20u);
    std::string startTime = first.System.appStartTime;
    // Re-enabling does not gather again; every event gets the same texts.
    crcm_system_getAPI()->setEnabled(false);
    crcm_system_getAPI()->setEnabled(true);
    CRCrashEventContext second{};
    crcm_system_getAPI()->addContextualInfoToEvent(&second);
    // Pointer equality: the second event gets the very same text, not a fresh copy.
    EXPECT_EQ(second.System.appStartTime, first.System.appStartTime);
    EXPECT_EQ(startTime, second.System.appStartTime);
    EXPECT_GT(second.System.freeMemory, 0u);
    EXPECT_GT(second.System.freeStorageSize, 0u);
    // Disabled, it adds nothing.
    crcm_system_getAPI()->setEnabled(false);
    // A disabled monitor leaves the zero-initialised context untouched.
    CRCrashEventContext third{};
    crcm_system_getAPI()->addContextualInfoToEvent(&third);
    EXPECT_EQ(third.System.appStartTime, nullptr);
    EXPECT_EQ(third.System.freeMemory, 0u);
}

// An empty name restores the program's own name; the process id must match in every case.
TEST_F(SystemFacts, ProcessNameIsTheNameTheProcessGoesBy) {
    auto info = NSProcessInfo::processInfo();
    struct Case {
        const char* set;  // "" = the default, the program's name
        std::string expected;
    } cases[] = {{"", info->processName()}, {"Firmware Browser", "Firmware Browser"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        info->setProcessName(c.set);
        CRCrashEventContext event = gather();
        ASSERT_NE(event.System.processName, nullptr);
        EXPECT_EQ(std::string(event.System.processName), c.expected);
        EXPECT_EQ(event.System.processID, getpid());
    }
    // Reset so later tests see the default name.
    info->setProcessName("");
}

TEST_F(SystemFacts, TimeZoneIsTheApplicationsLocalZone) {
    for (const char* name : {"Asia/Tokyo", "America/New_York", "UTC"}) {
        SCOPED_TRACE(name);
        NSTimeZonePtr zone = NSTimeZone::timeZoneWithName(name);
        ASSERT_NE(zone, nullptr);
        NSTimeZone::setDefaultTimeZone(zone);
        CRCrashEventContext event = gather();
        ASSERT_NE(event.System.timezone, nullptr);
        EXPECT_EQ(std::string(event.System.timezone), zone->abbreviation());
    }
    // Clearing the default zone makes the system zone's abbreviation the one reported.
    NSTimeZone::setDefaultTimeZone(nullptr);
    CRCrashEventContext event = gather();
    ASSERT_NE(event.System.timezone, nullptr);
    EXPECT_EQ(std::string(event.System.timezone), NSTimeZone::systemTimeZone()->abbreviation());
}

TEST_F(SystemFacts, BundleFactsAndBuildType) {
    std::string bundle = freshBase("system-bundle");
    std::ofstream(bundle + "/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.firmware</string>
<key>CFBundleName</key><string>Firmware</string>
<key>CFBundleVersion</key><string>7</string>
<key>CFBundleShortVersionString</key><string>1.2</string>
</dict></plist>
)";
    // The main bundle is read from this directory's Info.plist until the override is removed at
    // the end.
    NSBundle::setMainBundlePathForTesting(bundle);
    CRCrashEventContext event = gather();
    EXPECT_STREQ(event.System.bundleID, "com.example.firmware");
    EXPECT_STREQ(event.System.bundleName, "Firmware");
    EXPECT_STREQ(event.System.bundleVersion, "7");
    EXPECT_STREQ(event.System.bundleShortVersion, "1.2");
    // No store receipt: unknown; a receipt from the store: "app store".
    EXPECT_STREQ(event.System.buildType, "unknown");
    // A receipt file at StoreKit/receipt in the bundle turns the build type into "app store".
    std::filesystem::create_directories(bundle + "/StoreKit");
    std::ofstream(bundle + "/StoreKit/receipt") << "receipt";
    event = gather();
    EXPECT_STREQ(event.System.buildType, "app store");

    // A bundle without these keys leaves them out.
    std::string bare = freshBase("system-bare-bundle");
    NSBundle::setMainBundlePathForTesting(bare);
    event = gather();
    // Keys absent from the bundle come out as null, not empty strings.
    EXPECT_EQ(event.System.bundleID, nullptr);
    EXPECT_EQ(event.System.bundleShortVersion, nullptr);
    EXPECT_STREQ(event.System.buildType, "unknown");
    NSBundle::setMainBundlePathForTesting(std::nullopt);
}

TEST(SysctlHelpers, StringsSizesAndFailures) {
    // "J321AP" has six characters; with its terminator the required size is 7, which a null buffer
    // returns.
    sysctlSetOverrideForTesting("hw.model", {'J', '3', '2', '1', 'A', 'P', 0});
    EXPECT_EQ(crsysctl_stringForName("hw.model", nullptr, 0), 7);
    struct Case {
        int length;
        int answer;
        const char* text;  // what the buffer holds after, nullptr: untouched
    } cases[] = {{64, 7, "J321AP"}, {7, 7, "J321AP"}, {6, 0, nullptr}, {0, 0, nullptr}, {-1, 0, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        char buffer[64];
        // Filling with '#' makes an untouched buffer visible; the last byte ends the text.
        std::memset(buffer, '#', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        EXPECT_EQ(crsysctl_stringForName("hw.model", buffer, c.length), c.answer);
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
        } else {
            EXPECT_EQ(buffer[0], '#');
        }
    }
    // An unknown name yields 0 from all three helpers.
    EXPECT_EQ(crsysctl_stringForName("hw.no.such.name", nullptr, 0), 0);
    EXPECT_EQ(crsysctl_int32ForName("hw.no.such.name"), 0);
    EXPECT_EQ(crsysctl_int64ForName("hw.no.such.name"), 0);
    sysctlResetOverridesForTesting();
}
