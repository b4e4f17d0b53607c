// A crash: the app, with a device open, dies of SIGSEGV. The next launch delivers the crash
// report once and deletes it; it shows the main thread crashed in the app's run loop, the app
// in the foreground and the trail of the screens visited. The continuous crash count is 1 in
// that launch and 0 in the one after its clean end. A broken pipe is no crash.

#include "EndToEndSupport.h"

#include <platform_foundation/NSPropertyListSerialization.h>


#include <csignal>
#include <filesystem>

using namespace e2e;
namespace fs = std::filesystem;

namespace {

class CrashEndToEnd : public CrashingEndToEnd {
protected:
    std::size_t storedReports() const { return e2e::storedReports(folder_.sandbox()); }
    // The signal names of the stored reports.
    std::vector<std::string> storedSignals() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder_.sandbox() + "/Home/Library/Caches/ZUDMobi", ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().parent_path().filename() != "Reports" || it->path().extension() != ".json") continue;
            rapidjson::Document doc;
            doc.Parse(sinktest::readWhole(it->path()).c_str());
            const bool named = !doc.HasParseError() && doc.IsObject() && doc.HasMember("crash") &&
                               doc["crash"].HasMember("error") && doc["crash"]["error"].HasMember("signal");
            names.push_back(named ? member(doc["crash"]["error"]["signal"], "name") : "?");
        }
        return names;
    }
    int64_t continuousCrashCount() const {
        const std::string bytes =
            sinktest::readWhole(folder_.sandbox() + "/Home/Library/Preferences/com.velkor.quorin.plist");
        const Value settings = NSPropertyListSerialization::propertyListWithData(std::string_view(bytes));
        return settings.objectForKey(Value("__ZUDCrashCoreContinuousCrashCount")).integerValue();
    }
};

TEST_F(CrashEndToEnd, TheCrashReportArrivesOnceWithTheMainThreadTheStateAndTheTrail) {
    ASSERT_NO_FATAL_FAILURE(crashOnTheFirstDevice());
    ASSERT_EQ(storedReports(), 1u) << "the crash left its report";

    {
        auto app = start();
        ASSERT_TRUE(waitWhileRunning(*app, [](const SinkRecords& r) { return !reportsOfType(r, "crash").empty(); }))
            << describe(sink_.records());
        EXPECT_EQ(quit(*app), 0);
    }
    EXPECT_EQ(storedReports(), 0u) << "a delivered report is deleted";
    EXPECT_EQ(continuousCrashCount(), 1) << sinktest::readWhole(folder_.sandbox() + "/System/console.log");

    const auto records = sink_.records();
    expectEveryRecordDecodes(records);
    const auto crashes = reportsOfType(records, "crash");
    ASSERT_EQ(crashes.size(), 1u);
    const std::string text = member(*crashes[0], "text");
    SCOPED_TRACE(text.substr(0, 4000));
    EXPECT_NE(text.find("Exception Type:  EXC_BAD_ACCESS (SIGSEGV)"), std::string::npos);
    // The main thread is the report's thread 0; it crashed inside the run loop's turn.
    EXPECT_NE(text.find("Crashed Thread:  0\n"), std::string::npos);
    EXPECT_NE(text.find("Thread 0 Crashed:"), std::string::npos);
    // UIApplicationMain runs the main run loop.
    EXPECT_NE(threadFrameNames(text, "Thread 0 Crashed:", FIRMWARE_BROWSER_PROGRAM).find("UIApplicationMain("),
              std::string::npos);
    EXPECT_NE(text.find("\"application_in_foreground\": true"), std::string::npos);
    // The trail of the screens visited, newest first: the device's screen over the list.
    const auto trail = text.find("\"zv_trackcrash_log\"");
    ASSERT_NE(trail, std::string::npos);
    const auto detail = text.find("\"DetailViewController\"", trail);
    const auto list = text.find("\"ViewController\"", trail);
    EXPECT_NE(detail, std::string::npos);
    EXPECT_NE(list, std::string::npos);
    EXPECT_LT(detail, list);

    // A clean run after the clean end: the count is back to 0, and nothing comes again.
    const auto clean = launch("q");
    ASSERT_EQ(clean.code, 0) << clean.err;
    EXPECT_EQ(continuousCrashCount(), 0);
    EXPECT_EQ(reportsOfType(sink_.records(), "crash").size(), 1u);
}

// A collector that cannot store the report (its disk is full) answers 503: the app keeps the
// report and delivers it, once, to a collector that can.
TEST_F(CrashEndToEnd, AReportTheCollectorCouldNotStoreIsKeptForTheNextLaunch) {
    {
        auto app = start();
        ASSERT_TRUE(app->waitFor("iPhone 1  (iPhone1,1)")) << app->screen.text();
        app->signal(SIGSEGV);
        ASSERT_TRUE(app->wait(60).has_value());
    }
    ASSERT_EQ(storedReports(), 1u) << "the crash left its report";

    {
        sinktest::SinkProgram full({.extra = {}, .roomOnDisk = 0});
        ASSERT_TRUE(full.started()) << full.process().err;
        auto app = start(full);
        ASSERT_TRUE(waitWhileRunning(
            *app, [&] { return full.process().waitForErrorText("/upload answered 503", 0.1); }, 60))
            << full.process().err;
        EXPECT_EQ(quit(*app), 0);
    }
    EXPECT_EQ(storedReports(), 1u) << "a report the collector did not store is kept";

    {
        auto app = start();
        ASSERT_TRUE(waitWhileRunning(*app, [](const SinkRecords& r) { return !reportsOfType(r, "crash").empty(); }))
            << describe(sink_.records());
        EXPECT_EQ(quit(*app), 0);
    }
    EXPECT_EQ(storedReports(), 0u);
    EXPECT_EQ(reportsOfType(sink_.records(), "crash").size(), 1u);
}

// A second launch on the sandbox while the first runs says so and ends at once: the crash
// report the sandbox held goes once, the crash is not taken for an out-of-memory exit, and
// each session starts once.
TEST_F(CrashEndToEnd, ASecondLaunchOnTheSandboxInUseSendsNothing) {
    {
        // Without a collector: nothing of this launch is in flight when it crashes, so whatever
        // arrives twice was sent twice.
        auto environment = env().environment;
        environment["TERM"] = "xterm";
        auto app = std::make_unique<hosttest::PtyProcess>(std::vector<std::string>{FIRMWARE_BROWSER_PROGRAM},
                                                          environment, 100, 40);
        ASSERT_TRUE(app->waitFor("active · airplane off")) << app->screen.text();
        app->signal(SIGSEGV);
        ASSERT_TRUE(app->wait(60).has_value());
    }
    ASSERT_EQ(storedReports(), 1u) << "the crash left its report";

    {
        auto app = start();
        ASSERT_TRUE(app->waitFor("active · airplane off")) << app->screen.text();
        const auto second = launch("q");
        EXPECT_EQ(second.code, 1);
        EXPECT_EQ(second.err, "firmware-browser: another firmware-browser is using " + folder_.sandbox() + "\n");
        EXPECT_EQ(second.out, "");
        ASSERT_TRUE(waitWhileRunning(*app, [](const SinkRecords& r) { return !reportsOfType(r, "crash").empty(); }))
            << describe(sink_.records());
        EXPECT_EQ(quit(*app), 0);
    }
    const auto records = sink_.records();
    expectEveryRecordDecodes(records);
    expectNothingSentTwice(records);
    EXPECT_EQ(reportsOfType(records, "crash").size(), 1u);
    EXPECT_TRUE(reportsOfType(records, "mem").empty()) << describe(records);
    EXPECT_EQ(storedReports(), 0u);
}

// The terminal host ignores SIGPIPE: a broken pipe, or the signal sent, is no crash. The
// app goes on with crash capture armed, so the crash after it is recorded, and only it.
TEST_F(CrashEndToEnd, ABrokenPipeIsNoCrashAndTheCrashAfterItIsRecordedAlone) {
    {
        SCOPED_TRACE("a printed screen nobody reads");
        auto options = env();
        options.outputUnread = true;
        const auto run = hosttest::runProgram(FIRMWARE_BROWSER_PROGRAM, {"--print-screen"}, options, 120);
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(storedReports(), 0u);
    }
    {
        SCOPED_TRACE("SIGPIPE sent, then SIGSEGV");
        auto app = start();
        ASSERT_TRUE(app->waitFor("active · airplane off")) << app->screen.text();
        app->signal(SIGPIPE);
        // Still running, and taking keys.
        app->type("a");
        ASSERT_TRUE(app->waitFor("airplane on")) << app->screen.text();
        app->signal(SIGSEGV);
        EXPECT_EQ(app->wait(60), 128 + SIGSEGV);
    }
    EXPECT_EQ(storedSignals(), std::vector<std::string>{"SIGSEGV"});
}

}  // namespace
