// The app's sandbox as something else left it: links to files and folders elsewhere and FIFOs
// in place of the files the app and its kits keep. Nothing elsewhere is written, emptied, made,
// removed or sent to the collector, nothing holds the app before its first screen, a file it
// could not use is named, and what the app makes is the user's alone.

#include "EndToEndSupport.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include <sys/stat.h>

using namespace e2e;
namespace fs = std::filesystem;

namespace {

// Every file below a folder with its bytes, and every folder: what a run must leave as it was.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        tree[entry.path().string()] = entry.is_regular_file() ? sinktest::readWhole(entry.path().string()) : "/";
    return tree;
}

constexpr char kData[] = "Home/Library/Caches/ZUDMobi/FirmwareBrowser/Data/";

class SandboxEndToEnd : public EndToEnd {
protected:
    fs::path sandbox() const { return folder_.sandbox(); }
    fs::path elsewhere() const { return fs::path(folder_.root()) / "elsewhere"; }

    // The crash side's stored report and the name of its side file.
    fs::path sideFileOfTheStoredReport() const {
        const fs::path reports = sandbox() / "Home/Library/Caches/ZUDMobi/FirmwareBrowser/Reports";
        for (const auto& entry : fs::directory_iterator(reports)) {
            std::string name = entry.path().filename().string();
            const auto at = name.find("-report-");
            if (at == std::string::npos || entry.path().extension() != ".json") continue;
            name.replace(at, 8, "-ext-");
            return reports / (name.substr(0, name.size() - 5) + ".txt");
        }
        return {};
    }
};

// A first launch leaves every kit's files and a crash report; then each of them (and a side
// file of the report) is replaced by a link to a file elsewhere holding a marker, and the kits'
// log folder by a link to a folder elsewhere holding a log ready to be sent. The second launch
// delivers the report and its performance logs: no marker reaches the collector and nothing
// elsewhere changes.
TEST_F(SandboxEndToEnd, LinksPlantedInTheSandboxReachNothingElsewhere) {
    {
        auto app = start();
        ASSERT_TRUE(app->waitFor("iPhone 1  (iPhone1,1)")) << app->screen.text();
        ASSERT_TRUE(waitWhileRunning(*app, [&] { return statisticsRecorded(folder_.sandbox()); }, 30));
        app->type("\r");
        ASSERT_TRUE(app->waitFor("3.1.3  (7E18)")) << app->screen.text();
        app->signal(SIGSEGV);
        ASSERT_TRUE(app->wait(60).has_value());
    }
    ASSERT_EQ(storedReports(folder_.sandbox()), 1u);
    const std::size_t recordsBefore = sink_.records().size();

    const std::vector<std::string> files = {
        std::string(kData) + "ConsoleLog.txt",
        std::string(kData) + "CrashState.json",
        "System/console.log",
        "Home/Documents/zpkdata/myudid",
        fs::relative(sideFileOfTheStoredReport(), sandbox()).string(),
        "Home/Library/.zavez/ua.db",
        "Home/Library/.zavez/uc.db",
        "Home/Library/Preferences/com.velkor.quorin.plist",
        "Home/Library/Caches/ZUDCaches/config/zudConfig",
        "Home/Library/ZUDMobi/ExitState/appState",
    };
    fs::create_directories(elsewhere() / "json");
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const fs::path place = sandbox() / files[i];
        // A marker that would pass for a device identifier too.
        const std::string marker = "MARKER" + std::to_string(i) + "ELSEWHERE";
        std::ofstream(elsewhere() / std::to_string(i)) << marker;
        std::error_code ec;
        fs::remove(place, ec);
        fs::create_directories(place.parent_path());
        fs::create_symlink(elsewhere() / std::to_string(i), place);
    }
    // A performance log ready to go, in the folder the kit's log folder now leads to.
    std::ofstream(elsewhere() / "json/zud_readysent_json_1700000000000_1.memperf")
        << R"({"type":"memperf","note":"MARKERJSONELSEWHERE"})" << "\n";
    const fs::path logs = sandbox() / "Home/Library/Caches/ZUDCaches/json";
    fs::remove_all(logs);
    fs::create_symlink(elsewhere() / "json", logs);
    const auto before = treeOf(elsewhere());

    {
        auto app = start();
        ASSERT_TRUE(app->waitFor("iPhone 1  (iPhone1,1)")) << app->screen.text();
        // The report goes at the start, the performance logs in the uploader's 10 s pass.
        ASSERT_TRUE(waitWhileRunning(*app, [&](const SinkRecords& r) {
            return !reportsOfType(r, "crash").empty() &&
                   std::any_of(r.records.begin() + static_cast<long>(recordsBefore), r.records.end(),
                               [](const auto& record) { return member(*record, "kind") == "logs"; });
        })) << describe(sink_.records());
        EXPECT_EQ(quit(*app), 0);
    }

    EXPECT_EQ(treeOf(elsewhere()), before) << "nothing elsewhere was written, emptied, made or removed";
    const std::string collected = sinktest::readWhole(sink_.outPath());
    EXPECT_EQ(collected.find("MARKER"), std::string::npos) << "nothing from elsewhere reached the collector";
    expectEveryRecordDecodes(sink_.records());
    // The kits went on with files of their own.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(logs)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sandbox() / "Home/Library/.zavez/ua.db")));
}

// The files the app writes in place, each sharing its file with a name elsewhere (a hard link)
// before a launch: the crash side's state (written over, then cut) and the usage store's
// journals (which SQLite writes in place). The launch records its session and sends it; nothing
// elsewhere changes, and the console names each file that gave way to a fresh one.
TEST_F(SandboxEndToEnd, HardLinksAtFilesWrittenInPlaceReachNothingElsewhere) {
    const std::vector<std::string> files = {
        std::string(kData) + "CrashState.json",
        "Home/Library/.zavez/ua.db-wal",
        "Home/Library/.zavez/ua.db-shm",
        "Home/Library/.zavez/ua.db-journal",
    };
    fs::create_directories(elsewhere());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path place = sandbox() / files[i];
        std::ofstream(elsewhere() / std::to_string(i)) << "MARKER" << i << "ELSEWHERE kept";
        fs::create_directories(place.parent_path());
        fs::create_hard_link(elsewhere() / std::to_string(i), place);
    }
    const auto before = treeOf(elsewhere());
    {
        auto app = start();
        ASSERT_TRUE(app->waitFor("iPhone 1  (iPhone1,1)")) << app->screen.text();
        ASSERT_TRUE(waitWhileRunning(*app, [](const SinkRecords& r) { return !sessionMarks(r).empty(); }))
            << describe(sink_.records());
        EXPECT_EQ(quit(*app), 0);
    }
    EXPECT_EQ(treeOf(elsewhere()), before) << "nothing elsewhere was written, emptied or cut";
    const std::string console = sinktest::readWhole((sandbox() / "System/console.log").string());
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_NE(console.find((sandbox() / file).string() + " has 2 names (hard links)"), std::string::npos);
        std::error_code ec;
        if (fs::exists(sandbox() / file, ec)) {
            EXPECT_EQ(fs::hard_link_count(sandbox() / file), 1u);
        }
    }
    const std::string collected = sinktest::readWhole(sink_.outPath());
    EXPECT_EQ(collected.find("MARKER"), std::string::npos) << "nothing from elsewhere reached the collector";
}

// A FIFO at the crash side's console log, its crash state or the host's console log: each
// used to hold the app before its first screen, deaf to every key and signal. The app starts,
// and the file it could not use is named (the host's own on its terminal, the crash side's in
// the console log).
TEST_F(SandboxEndToEnd, AFifoInPlaceOfAFileTheAppWritesAtStartHoldsNothing) {
    const struct {
        std::string file;
        bool namedOnTheTerminal;
    } cases[] = {
        {std::string(kData) + "ConsoleLog.txt", false},
        {std::string(kData) + "CrashState.json", false},
        {"System/console.log", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(sandbox());
        const fs::path fifo = sandbox() / c.file;
        fs::create_directories(fifo.parent_path());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const auto run = launch("Enter", {}, false);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("3.1.3  (7E18)"), std::string::npos) << run.out;
        const std::string told =
            c.namedOnTheTerminal ? run.err : sinktest::readWhole((sandbox() / "System/console.log").string());
        EXPECT_NE(told.find(fifo.string() + ": not a regular file"), std::string::npos) << told;
    }
}

// After a run with every kit on (a crash, its report delivered, analytics, performance logs,
// settings), every file of the sandbox is the user's alone (0600) and so is every folder (0700).
TEST_F(SandboxEndToEnd, WhatTheAppMakesIsTheUsersAlone) {
    ASSERT_NO_FATAL_FAILURE(crashOnTheFirstDevice());
    {
        auto app = start();
        ASSERT_TRUE(waitWhileRunning(*app, [](const SinkRecords& r) {
            return !reportsOfType(r, "crash").empty() &&
                   std::any_of(r.records.begin(), r.records.end(),
                               [](const auto& record) { return member(*record, "kind") == "logs"; });
        })) << describe(sink_.records());
        EXPECT_EQ(quit(*app), 0);
    }
    std::map<std::string, mode_t> made;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox())) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        made[fs::relative(entry.path(), sandbox()).string()] = st.st_mode;
    }
    // What the kits keep, so that the table below cannot pass empty.
    for (const std::string& file : std::vector<std::string>{"Home/Library/.zavez/ua.db",
                                   "Home/Library/.zavez/uc.db", "Home/Library/Preferences/com.velkor.quorin.plist",
                                   "Home/Library/Caches/ZUDCaches/config/zudConfig", "System/console.log",
                                   "Home/Documents/zpkdata/myudid", std::string(kData) + "CrashState.json"})
        EXPECT_TRUE(made.count(file)) << file;
    for (const auto& [path, mode] : made) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(S_ISDIR(mode) || S_ISREG(mode));
        EXPECT_EQ(mode & 07777, S_ISDIR(mode) ? 0700u : 0600u);
    }
}

}  // namespace
