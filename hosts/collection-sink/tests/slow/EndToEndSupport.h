#pragma once
// The whole system end to end: the firmware-browser program, as a user starts it, in a fresh
// sandbox per test, driven by --keys, with every kit's collection hosts pointed at a
// collection-sink program of the test's own; and the reading of what reached the sink.

#include "../SinkProgram.h"
#include "../../../app-host/tests/HostTestSupport.h"

#include <gtest/gtest.h>

#include <rapidjson/stringbuffer.h>

#include "CrashUploadSink.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <rapidjson/writer.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace e2e {

using sinktest::member;
using sinktest::SinkRecords;

// One analytics session mark: a start (its start envelope) or an end (its report entry).
struct SessionMark {
    uint64_t seq = 0;
    std::string id;
    bool start = false;
    int64_t startTime = 0;
    int64_t endTime = 0;  // ends only
};

inline int64_t number(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject() || !object.HasMember(name)) return 0;
    const auto& v = object[name];
    if (v.IsInt64()) return v.GetInt64();
    if (v.IsString()) return std::atoll(v.GetString());
    return 0;
}

// The records of analytics envelopes, in the order they arrived.
inline std::vector<const rapidjson::Document*> envelopes(const SinkRecords& records) {
    std::vector<const rapidjson::Document*> out;
    for (const auto& r : records.records)
        if (member(*r, "kind") == "envelope") out.push_back(r.get());
    return out;
}

inline std::vector<SessionMark> sessionMarks(const SinkRecords& records) {
    std::vector<SessionMark> marks;
    for (const auto* r : envelopes(records)) {
        if (!r->HasMember("report") || !(*r)["report"].IsObject()) continue;
        const auto& report = (*r)["report"];
        if (!report.HasMember("analytics") || !report["analytics"].HasMember("sessions")) continue;
        for (const auto& s : report["analytics"]["sessions"].GetArray()) {
            SessionMark m;
            m.seq = (*r)["seq"].GetUint64();
            m.id = member(s, "id");
            m.start = number(s, "state_s") == 1;
            m.startTime = number(s, "start_time");
            m.endTime = number(s, "end_time");
            marks.push_back(m);
        }
    }
    return marks;
}

inline std::size_t count(const std::vector<SessionMark>& marks, const std::string& id, bool start) {
    return static_cast<std::size_t>(
        std::count_if(marks.begin(), marks.end(), [&](const SessionMark& m) { return m.id == id && m.start == start; }));
}

// The records in short, for a failure's message: each upload's path and session marks.
inline std::string describe(const SinkRecords& records) {
    std::string out;
    const auto marks = sessionMarks(records);
    for (const auto& r : records.records) {
        const uint64_t seq = (*r)["seq"].GetUint64();
        out += std::to_string(seq) + " " + member(*r, "path") + " " + member(*r, "type");
        for (const auto& m : marks)
            if (m.seq == seq) out += std::string(" ") + (m.start ? "start " : "end ") + m.id.substr(0, 6);
        out += "\n";
    }
    return out;
}

// Every line is a JSON object the sink could read whole.
inline void expectEveryRecordDecodes(const SinkRecords& records) {
    EXPECT_TRUE(records.unreadable.empty()) << records.unreadable.front();
    for (const auto& r : records.records) {
        EXPECT_TRUE((*r)["ok"].GetBool()) << member(*r, "path") << ": "
                                          << ((*r)["problems"].Size() ? (*r)["problems"][0].GetString() : "");
    }
}

// No upload arrived twice: no two envelopes carry the same report, and each session starts
// once and ends at most once; within a launch the sessions start in their order.
inline void expectNothingSentTwice(const SinkRecords& records) {
    std::set<std::string> reports;
    for (const auto* r : envelopes(records)) {
        if (!r->HasMember("report")) continue;
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        (*r)["report"].Accept(writer);
        EXPECT_TRUE(reports.insert(text.GetString()).second) << "sent twice: " << text.GetString();
    }
    const auto marks = sessionMarks(records);
    for (const auto& m : marks) {
        EXPECT_EQ(count(marks, m.id, true), 1u) << m.id;
        EXPECT_LE(count(marks, m.id, false), 1u) << m.id;
    }
}

// The names of one thread's frames in `program` (the thread whose section begins with
// `header`, e.g. "Thread 0 Crashed:"), one a line, as the program's symbols name them.
inline std::string threadFrameNames(const std::string& text, const std::string& header, const std::string& program) {
    const auto start = text.find(header + "\n");
    if (start == std::string::npos) return {};
    const auto end = text.find("\n\n", start);
    std::istringstream frames(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    const std::string image = std::filesystem::path(program).filename().string().substr(0, 35);
    std::string addresses;
    for (std::string line; std::getline(frames, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        const auto plus = line.rfind("+ ");
        if (name != image || plus == std::string::npos) continue;
        // A return address: the call is the byte before it.
        const unsigned long offset = std::stoul(line.substr(plus + 2)) - (index == "0" ? 0 : 1);
        char hexOffset[32];
        std::snprintf(hexOffset, sizeof hexOffset, " 0x%lx", offset);
        addresses += hexOffset;
    }
    if (addresses.empty()) return {};
    return crashsink::commandOutput("eu-addr2line -f -C -e " + crashsink::shellQuoted(program) + addresses);
}

// The crash side's stored reports under the sandbox (written, not yet delivered).
inline std::size_t storedReports(const std::string& sandbox) {
    std::error_code ec;
    std::size_t n = 0;
    const std::filesystem::path caches = std::filesystem::path(sandbox) / "Home/Library/Caches/ZUDMobi";
    for (auto it = std::filesystem::recursive_directory_iterator(caches, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        n += it->path().parent_path().filename() == "Reports" && name.find("-report-") != std::string::npos &&
             it->path().extension() == ".json";
    }
    return n;
}

// Whether the monitoring kit has written a statistics record of this launch under the sandbox:
// the next launch sends what earlier launches recorded there, and a launch ended before its
// first record leaves an empty file that is dropped.
inline bool statisticsRecorded(const std::string& sandbox) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(sandbox) / "Home/Library/Caches/ZUDCaches/wa";
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code sizeError;
        if (it->path().extension() == ".log" && std::filesystem::file_size(it->path(), sizeError) > 0 && !sizeError)
            return true;
    }
    return false;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sink_.started()) << sink_.process().err; }

    ChildProcess::Options env() const { return env(folder_); }
    ChildProcess::Options env(const hosttest::HostFolder& folder) const {
        ChildProcess::Options o;
        o.environment = {{"APP_DEVICE_ROOT", folder.root() + "/device"},
                         {"APP_SANDBOX_ROOT", folder.sandbox()},
                         {"APP_TRUSTED_ROOTS", sink_.ca()}};
        o.unset = {"APP_CATALOGUE_BASE_URL", "APP_JAILBREAK_BASE_URL", "APP_NETWORK",   "APP_BUNDLE_PATH",
                   "APP_COLLECT_TO",         "ZAVEZ_COLLECTION_HOSTS", "ZUD_APM_HOSTS", "ZUD_STATISTICS_HOSTS",
                   "ZUD_CRASH_UPLOAD_HOSTS", "ZUD_APM_PRERELEASE_HOSTS"};
        return o;
    }

    // One launch of the app that takes `keys` and ends (with "q", or by printing the screen);
    // with the collector unless told otherwise.
    hosttest::ProgramRun launch(const std::string& keys, std::vector<std::string> extra = {}, bool collector = true) {
        std::vector<std::string> args{"--keys", keys, "--print-screen"};
        if (collector) {
            args.push_back("--collect-to");
            args.push_back(sink_.url());
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return hosttest::runProgram(FIRMWARE_BROWSER_PROGRAM, args, env(), 120);
    }

    // The app as a user runs it, drawn on a terminal (a pseudo terminal of 100 by 40), with
    // the collector; it runs until it is told to quit or is killed.
    std::unique_ptr<hosttest::PtyProcess> start(const std::string& program = FIRMWARE_BROWSER_PROGRAM,
                                                std::map<std::string, std::string> extraEnvironment = {}) {
        return start(sink_, program, std::move(extraEnvironment));
    }
    // The same with another collector than the test's own.
    std::unique_ptr<hosttest::PtyProcess> start(const sinktest::SinkProgram& collector,
                                                const std::string& program = FIRMWARE_BROWSER_PROGRAM,
                                                std::map<std::string, std::string> extraEnvironment = {}) {
        auto environment = env().environment;
        environment["TERM"] = "xterm";
        environment["APP_TRUSTED_ROOTS"] = collector.ca();
        for (auto& [k, v] : extraEnvironment) environment[k] = v;
        return std::make_unique<hosttest::PtyProcess>(
            std::vector<std::string>{program, "--collect-to", collector.url()}, environment, 100, 40);
    }

    // Keeps reading the app's terminal (so its drawing never blocks) until the sink's records
    // satisfy `done`; false after `seconds`.
    bool waitWhileRunning(hosttest::PtyProcess& app, const std::function<bool(const SinkRecords&)>& done,
                          double seconds = 60) {
        return waitWhileRunning(app, [&] { return done(sink_.records()); }, seconds);
    }
    // The same for any condition.
    static bool waitWhileRunning(hosttest::PtyProcess& app, const std::function<bool()>& done, double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // Reads the terminal for a tenth of a second: the text never shows.
            (void)app.waitFor("\x01", 0.1);
        }
        return true;
    }

    // Quits the app with "q" and waits for its end.
    static std::optional<int> quit(hosttest::PtyProcess& app) {
        app.type("q");
        return app.wait(60);
    }

    // A launch that opens the first device, stars it (the device's screen has appeared once
    // the star shows: keys wait while the screen moves) and crashes there with SIGSEGV.
    void crashOnTheFirstDevice() {
        auto app = start();
        ASSERT_TRUE(app->waitFor("iPhone 1  (iPhone1,1)")) << app->screen.text();
        ASSERT_TRUE(app->waitFor("active · airplane off")) << app->screen.text();
        app->type("\r");
        ASSERT_TRUE(app->waitFor("3.1.3  (7E18)")) << app->screen.text();
        app->type("*");
        ASSERT_TRUE(app->waitFor("[★]")) << app->screen.text();
        app->signal(SIGSEGV);
        ASSERT_TRUE(app->wait(60).has_value());
    }

    sinktest::SinkProgram sink_;
    hosttest::HostFolder folder_;
};

// The end-to-end scenarios that crash the app: they run in the build without the address
// sanitizer, whose runtime owns the fault signal handlers, so the app does not crash as written.
class CrashingEndToEnd : public EndToEnd {
protected:
    void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
        GTEST_SKIP() << "the app built with the address sanitizer does not crash as written: the sanitizer's "
                        "runtime owns the fault signal handlers; these scenarios run in the build without it";
#endif
        EndToEnd::SetUp();
    }
};

// The uploads of crash-side reports of one type ("crash", "mem", "block"), in arrival order.
inline std::vector<const rapidjson::Document*> reportsOfType(const SinkRecords& records, const std::string& type) {
    std::vector<const rapidjson::Document*> out;
    for (const auto& r : records.records)
        if (member(*r, "kind") == "crash" && member(*r, "type") == type) out.push_back(r.get());
    return out;
}

}  // namespace e2e
