// The crash installation across launches of a child app: the continuous-crash count and the
// ignore flag, the crash-written hook (statistics line, exit state, side file, a block that
// faults, crash safety with allocation and locking forbidden), the start forms and the
// monitor controls.

#include <gtest/gtest.h>

#include <regex>

#include <crash_installation/ZUDCrashInstallation.h>

#include "CrashUploadSink.h"
#include "InstallationChildRun.h"

using namespace installationtest;

namespace {

// One launch of the sequence: its steps, the crashed and count values it prints about the launch
// before it, and the expected content of the ignore flag after it ends.
struct Step {
    std::vector<std::string> steps;
    // What the launch prints about the previous one.
    std::string crashed, count;
    // The flag file after the launch ended ("" for none).
    std::string flagAfter;
};

TEST(InstallationLaunches, ContinuousCrashCountAndIgnoreFlag) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    AppSandbox app("sequence");
    // Trace: a segv leaves flag 0, and the next launch sees crashed YES with count 1. A second
    // segv makes the count 2, and a clean exit removes the flag and resets to NO and 0. A
    // terminating script report leaves flag 1, yet the next launch sees no crash. A script report
    // followed by a segv counts as one crash again.
    const Step sequence[] = {
        {{"start", "launch-facts", "exit"}, "NO", "0", ""},
        {{"start", "launch-facts", "segv"}, "NO", "0", "0"},
        {{"start", "launch-facts", "segv"}, "YES", "1", "0"},
        {{"start", "launch-facts", "exit"}, "YES", "2", ""},
        {{"start", "launch-facts", "exit"}, "NO", "0", ""},
        {{"start", "launch-facts", "script-report-terminate"}, "NO", "0", "1"},
        {{"start", "launch-facts", "exit"}, "NO", "0", ""},
        {{"start", "launch-facts", "script-report", "segv"}, "NO", "0", "0"},
        {{"start", "launch-facts", "exit"}, "YES", "1", ""},
    };
    int round = 0;
    for (const Step& step : sequence) {
        SCOPED_TRACE("launch " + std::to_string(++round));
        // Every launch reuses the same sandbox, so each one reads the state the previous one left.
        const Launch launch = app.launch(step.steps);
        ASSERT_TRUE(launch.finished) << launch.output;
        EXPECT_EQ(launch.value("crashed"), step.crashed) << launch.output;
        EXPECT_EQ(launch.value("count"), step.count) << launch.output;
        // An empty expectation means the flag file must be gone, not empty.
        if (step.flagAfter.empty())
            EXPECT_FALSE(std::filesystem::exists(app.ignoreFlag()));
        else
            EXPECT_EQ(readFile(app.ignoreFlag()), step.flagAfter);
    }
}

TEST(InstallationLaunches, CrashWrittenHookWritesEveryRecord) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    struct Case {
        const char* title;
        std::vector<std::string> steps;
        bool preloadShim;
        std::optional<std::string> sideFile;  // nullopt: none made
    };
    // Each case runs the statistics step before the start and ends in a segv; only the third
    // preloads the crash shim, and it sets no side-file block.
    const Case cases[] = {
        {"a block answering text", {"wastat", "side-file=abc", "start", "segv"}, false, "abc"},
        {"a block answering nil", {"wastat", "side-file-nil", "start", "segv"}, false, ""},
        {"no block, allocation and locks forbidden", {"wastat", "start", "segv"}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh sandbox per case, so the report and side-file counts cover only this case.
        AppSandbox app("hook");
        const Launch launch = app.launch(c.steps, c.preloadShim);
        ASSERT_TRUE(launch.finished);
        EXPECT_EQ(launch.exitSignal, SIGSEGV) << launch.output;
        // No case may print async-signal-unsafe.
        EXPECT_EQ(launch.output.find("async-signal-unsafe"), std::string::npos) << launch.output;

        const auto reports = app.filesNamed("-report-");
        ASSERT_EQ(reports.size(), 1u);
        const std::string report = readFile(reports[0]);
        const auto sideFiles = app.filesNamed("-ext-");
        if (c.sideFile) {
            ASSERT_EQ(sideFiles.size(), 1u);
            // The side file must sit in the report's own directory; a block answering nil still
            // leaves a file, with empty content.
            EXPECT_EQ(sideFiles[0].parent_path(), reports[0].parent_path());
            EXPECT_EQ(readFile(sideFiles[0]), *c.sideFile);
        } else {
            EXPECT_TRUE(sideFiles.empty());
        }
        // Each crash leaves the exit state crash and the ignore flag at 0.
        EXPECT_EQ(readFile(app.exitState() / "appState"), "crash");
        EXPECT_EQ(readFile(app.ignoreFlag()), "0");

        // One statistics line for the crash, naming the report's event.
        std::string lines;
        for (const auto& file : app.filesNamed(".log"))
            lines += readFile(file);
        std::smatch match;
        // Group 2 of the pattern captures the cuid field of the lt=crp line; the other fields must
        // appear in the order written.
        ASSERT_TRUE(std::regex_search(
            lines, match, std::regex("(^|\n)lt=crp`[^\n]*`cty=1`cuid=([^`]+)`[^\n]*`et=2`[^\n]*`scn=([12])`")))
            << lines;
        // The captured cuid must appear as a quoted string in the report, tying the statistics
        // line to that report.
        EXPECT_NE(report.find("\"" + match[2].str() + "\""), std::string::npos) << match[2];
    }
}

TEST(InstallationLaunches, ABlockThatFaultsLosesNoReport) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    AppSandbox app("fault");
    // The side-file step here installs a block that faults while the crash is being written.
    const Launch launch = app.launch({"side-file-fault", "start", "segv"});
    ASSERT_TRUE(launch.finished);
    EXPECT_NE(launch.exitSignal, 0);
    // The finished report stays whole; the fault inside the hook leaves a minimal report of
    // its own beside it.
    const auto reports = app.filesNamed("-report-");
    // Two reports: one for the segv and one left by the fault inside the hook.
    ASSERT_EQ(reports.size(), 2u);
    std::string kinds;
    for (const auto& path : reports) {
        // The Python one-liner prints each report's type and whether any crash thread mentions
        // installationChild_nullWrite; both lines are appended to kinds.
        kinds += crashsink::commandOutput(
            "/usr/bin/python3 -c \"import json,sys; r=json.load(open(sys.argv[1])); print(r['report']['type'],"
            " any('installationChild_nullWrite' in json.dumps(t) for t in r.get('crash',{}).get('threads',[])))\" '" +
            path.string() + "'");
    }
    // The standard report must still hold the faulting frame; the minimal one is checked only by
    // its type.
    EXPECT_NE(kinds.find("standard True"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("minimal"), std::string::npos) << kinds;
}

TEST(InstallationLaunches, StartForms) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    struct Case {
        const char* form;
        std::string buildDate;  // "" when the bundle's version stands
        bool groupDefaults;
    };
    // Only start-group expects group defaults, since the four-name form starts through the
    // one-name form. Forms without a build date expect 240, the test bundle's CFBundleVersion.
    const Case cases[] = {
        {"start", "240", false},
        {"start-build", "20240102", false},
        {"start-group", "240", true},
        {"start-build-group", "20240102", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        // Each form runs twice, with and without the debug step, each time in a new sandbox.
        for (bool debug : {false, true}) {
            AppSandbox app(c.form);
            std::vector<std::string> steps;
            if (debug) steps.push_back("debug");
            steps.insert(steps.end(), {c.form, "config", "exit"});
            const Launch launch = app.launch(steps);
            ASSERT_TRUE(launch.finished) << launch.output;
            EXPECT_EQ(launch.value("appName"), "demo");
            EXPECT_EQ(launch.value("buildDate"), c.buildDate);
            EXPECT_EQ(launch.value("installed"), "YES");
            EXPECT_EQ(launch.value("detector"), "YES");
            // The init line must appear exactly when debug logging was turned on before the start.
            EXPECT_EQ(launch.output.find("[Reporter] SDK init success") != std::string::npos, debug) << launch.output;
            auto plists = app.filesNamed("group.demo.plist");
            // Files whose names merely contain group.demo.plist but end in another extension are
            // dropped before counting.
            std::erase_if(plists, [](const auto& p) { return p.extension() != ".plist"; });
            ASSERT_EQ(plists.size(), c.groupDefaults ? 1u : 0u);
            if (!c.groupDefaults) continue;
            const std::string read = crashsink::commandOutput(
                "/usr/bin/python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb'));"
                "print(d['_zud_bundle_version'], d['_zud_build_version'], d['_zud_build_date'])\" '" +
                plists[0].string() + "'");
            // Version 2.4 comes from the bundle's short version because these launches set no app
            // version; the line the child reads back must match.
            EXPECT_EQ(read, "2.4 2.4 " + c.buildDate + "\n");
            EXPECT_EQ(launch.value("group-read"), "2.4 2.4 " + c.buildDate);
        }
    }
}

// The child prints the reporter's state at start, after disabling and after reactivating, and
// whether the inactive-monitor callback ran.
TEST(InstallationLaunches, MonitorControls) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    AppSandbox app("monitors");
    const Launch launch = app.launch({"start", "monitor-controls", "exit"});
    ASSERT_TRUE(launch.finished) << launch.output;
    EXPECT_EQ(launch.value("active-at-start"), "YES");
    EXPECT_EQ(launch.value("active-after-disable"), "NO");
    EXPECT_EQ(launch.value("inactive-block-ran"), "YES");
    EXPECT_EQ(launch.value("active-after-reactivate"), "YES");
}

TEST(InstallationLaunches, ScriptExceptionWithoutTerminateLetsTheAppRunOn) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    AppSandbox app("script");
    const Launch launch = app.launch({"start", "script-report", "exit"});
    ASSERT_TRUE(launch.finished);
    EXPECT_EQ(launch.exitCode, 0);
    // The report must be a user report naming ScriptError, while the child still exits with code
    // 0.
    EXPECT_EQ(launch.value("reported"), "script");
    const auto reports = app.filesNamed("-report-");
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = readFile(reports[0]);
    EXPECT_NE(report.find("\"user\""), std::string::npos);
    EXPECT_NE(report.find("ScriptError"), std::string::npos);
}

}  // namespace

// Reports wait for a collector that may never be named: a launch keeps the newest
// kMaxPendingReports and deletes the older ones (with their side files), saying so.
TEST(InstallationLaunches, PendingReportsAreCappedOldestFirst) {
    AppSandbox app("cap");
    ASSERT_TRUE(app.launch({"start", "script-report", "exit"}).finished);
    const auto written = app.filesNamed("-report-");
    ASSERT_EQ(written.size(), 1u);
    const std::string name = written[0].filename().string();
    const auto infix = name.find("-report-");
    // The report ID is the 16 hex digits after the eight-character -report- infix.
    const uint64_t newest = std::stoull(name.substr(infix + 8, 16), nullptr, 16);
    auto pathOf = [&](uint64_t id, const char* kind, const char* extension) {
        char hex[17];
        // Seventeen bytes: sixteen hex digits and the terminating null.
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
        return written[0].parent_path() / (name.substr(0, infix) + kind + hex + extension);
    };
    // Older reports of earlier launches, each with a side file.
    constexpr int kPlanted = ZUDCrashInstallation::kMaxPendingReports + 9;
    for (int i = 1; i <= kPlanted; ++i) {
        writeFile(pathOf(newest - i, "-report-", ".json"), readFile(written[0]));
        writeFile(pathOf(newest - i, "-ext-", ".txt"), "side");
    }

    // The cap is checked by this plain start-and-exit launch.
    const Launch launch = app.launch({"start", "exit"});
    ASSERT_TRUE(launch.finished) << launch.output;
    EXPECT_EQ(app.filesNamed("-report-").size(), std::size_t(ZUDCrashInstallation::kMaxPendingReports));
    EXPECT_TRUE(std::filesystem::exists(written[0])) << "the newest stays";
    for (int i = 1; i <= kPlanted; ++i) {
        SCOPED_TRACE(i);
        // With a cap of 50 there are 60 reports. The newest stays, along with i from 1 to 49.
        // Reports i from 50 to 59 go, the ten the output names, and each side file follows its
        // report.
        const bool kept = i < ZUDCrashInstallation::kMaxPendingReports;
        EXPECT_EQ(std::filesystem::exists(pathOf(newest - i, "-report-", ".json")), kept);
        EXPECT_EQ(std::filesystem::exists(pathOf(newest - i, "-ext-", ".txt")), kept);
    }
    EXPECT_NE(launch.output.find("10 crash reports over the cap of 50"), std::string::npos) << launch.output;
}

// With the debug log on, a report that waits for its upload is shown whole at the first
// launch that reads it, and as one line at the later ones.
TEST(InstallationLaunches, AWaitingReportIsShownWholeOnce) {
    AppSandbox app("shown");
    ASSERT_TRUE(app.launch({"start", "script-report", "exit"}).finished);
    ASSERT_EQ(app.filesNamed("-report-").size(), 1u);
    const std::string whole = "[Reporter]-----------------last crash log start";
    const std::string line = "still waits for its upload";
    // Counts occurrences by restarting the search one character past each match.
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    // No collector: the uploads fail and the report stays.
    for (int launch = 1; launch <= 3; ++launch) {
        SCOPED_TRACE("launch " + std::to_string(launch));
        // Each launch runs two delivery passes, and the last passed value printed must be 1.
        const Launch run = app.launch({"debug", "start", "deliver-pass", "deliver-pass", "exit"});
        ASSERT_EQ(run.value("passed"), "1") << run.output;
        // At the first launch the whole report appears once and the one-line notice once. At later
        // launches the whole report never appears and the notice appears twice.
        EXPECT_EQ(count(run.output, whole), launch == 1 ? 1u : 0u) << run.output;
        EXPECT_EQ(count(run.output, line), launch == 1 ? 1u : 2u) << run.output;
        // With no collector the uploads fail, so the same single report survives every launch.
        ASSERT_EQ(app.filesNamed("-report-").size(), 1u);
    }
}
