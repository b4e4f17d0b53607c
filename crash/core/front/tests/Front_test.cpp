// The crash-core front in child processes: defaults and installation, user info, loading
// with the diagnosis, sending with each delete behaviour, user and exception reports,
// the life-cycle notifications.

#include <crash_reporting/ZPKCRJSONCodec.h>

#include "../../tests/ReportTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace reporttest;

// An app bundle whose Info.plist names the app (or none at all).
std::string bundleWithName(const std::string& base, const char* name) {
    // The plist is written only when a name is given; with nullptr the bundle directory exists
    // without an Info.plist, which gives the "Unknown" name.
    std::string dir = base + "/bundle";
    std::filesystem::create_directories(dir);
    if (name) {
        std::ofstream(dir + "/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleName</key><string>"
            << name << "</string><key>CFBundleIdentifier</key><string>com.example.front</string></dict></plist>\n";
    }
    return dir;
}

std::vector<std::string> envFor(const std::string& base, const char* bundleName = "FrontApp") {
    // The child finds its bundle and sandbox through these two variables, so each test gets its
    // own caches directory under base.
    return {"APP_BUNDLE_PATH=" + bundleWithName(base, bundleName), "APP_SANDBOX_ROOT=" + base + "/sandbox"};
}

Value decoded(const std::string& json) { return ZPKCRJSONCodec::decode(json, 0); }

// The reports a load child printed, by id.
std::map<std::string, Value> loadedReports(const std::string& output) {
    std::map<std::string, Value> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Only lines starting with "report " count; the id runs from offset 7 to the next space
        // and the rest of the line is the report's JSON.
        if (line.rfind("report ", 0) != 0) continue;
        auto space = line.find(' ', 7);
        out[line.substr(7, space - 7)] = decoded(line.substr(space + 1));
    }
    return out;
}

Value path(const Value& v, std::initializer_list<const char*> keys) {
    Value at = v;
    // A missing key at any level continues with whatever objectForKey returns, so the result is
    // checked for null rather than the walk failing.
    for (const char* k : keys) at = at.objectForKey(k);
    return at;
}

// A stored report written by hand: a deadlock whose crash happened while another was
// handled, so it carries a recrash report.
std::string handMadeReport(const std::string& id) {
    // A deadlock whose recrash part is a SIGSEGV; the loading test expects the deadlock diagnosis
    // on both levels, and the microsecond timestamp back as ISO text.
    return R"({"report":{"version":"3.3.0","id":")" + id +
           R"(","process_name":"crash_front_child","timestamp":1700000000000000,"type":"standard"},)"
           R"("system":{"cpu_arch":"x86_64","process_name":"crash_front_child"},)"
           R"("crash":{"error":{"type":"deadlock"},"threads":[{"crashed":true,"backtrace":{"contents":[)"
           R"({"object_name":"crash_front_child","symbol_name":"waitForever"}]}}]},)"
           R"("recrash_report":{"report":{"version":"3.3.0","id":"inner","process_name":"crash_front_child"},)"
           R"("crash":{"error":{"type":"signal","signal":{"name":"SIGSEGV"},"address":0}}}})";
}

void storeReports(const std::string& base, const char* bundleName, int count, bool withGarbage = false) {
    std::string dir = base + "/Reports";
    std::filesystem::create_directories(dir);
    for (int i = 1; i <= count; ++i) {
        char name[64];
        // Ids start at 0x101: i = 1 gives "FrontApp-report-0000000000000101.json", which is id
        // 257.
        std::snprintf(name, sizeof name, "/%s-report-%016x.json", bundleName, 0x100 + i);
        std::ofstream(dir + name) << handMadeReport("hand-" + std::to_string(i));
    }
    // Id 0x1ff (511) holds truncated JSON, so it is listed among the ids but loads as Null.
    if (withGarbage) std::ofstream(dir + "/" + bundleName + "-report-00000000000001ff.json") << "{\"report\": [1, 2";
}

TEST(CrashFront, SharedInstanceOnTheCachesDirectoryAndInstallation) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("front-defaults");
    // The flag sends a background notification before install, so its later effect shows that
    // notifications are held until install.
    auto result = runScenario("second-install", "default", {"--background-before-install"}, envFor(base));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(outputValue(result.output, "bundle"), "FrontApp");
    std::string basePath = outputValue(result.output, "base");
    EXPECT_EQ(basePath.rfind(base + "/sandbox", 0), 0u) << basePath;
    // The base path must lie in the test's sandbox and end in the caches folder, "ZUDMobi" and the
    // bundle name.
    EXPECT_EQ(basePath.substr(basePath.size() - std::strlen("/Library/Caches/ZUDMobi/FrontApp")),
              "/Library/Caches/ZUDMobi/FrontApp");
    // "ef" is the 0xEF the constructor requests.
    EXPECT_EQ(outputValue(result.output, "requested"), "ef");
    EXPECT_EQ(outputValue(result.output, "installed").substr(0, 2), "1 ");
    EXPECT_TRUE(std::filesystem::is_directory(basePath + "/Reports"));
    EXPECT_TRUE(std::filesystem::is_regular_file(basePath + "/Data/CrashState.json"));
    // A second install changes nothing and answers the requested mask.
    EXPECT_EQ(outputValue(result.output, "second"), "1 42");
    // The notification sent before install was replayed at install.
    EXPECT_EQ(outputValue(result.output, "foreground"), "0");
    // Catching zombies adds bit 0x100 to the active mask: 0x42 becomes 0x142.
    EXPECT_EQ(outputValue(result.output, "zombies"), "1 142");

    Value system = decoded(outputValue(result.output, "system"));
    EXPECT_EQ(system.objectForKey("processName").asString(), "crash_front_child");
    EXPECT_EQ(system.objectForKey("executableName").asString(), "crash_front_child");
    EXPECT_EQ(system.objectForKey("cpuArchitecture").asString(), "x86_64");
    EXPECT_EQ(system.objectForKey("bundleName").asString(), "FrontApp");
    // The child reports its own pid, and its parent is this test process.
    EXPECT_EQ(system.objectForKey("processID").asInt(), result.pid);
    EXPECT_EQ(system.objectForKey("parentProcessID").asInt(), getpid());
    EXPECT_GT(system.objectForKey("memorySize").asInt(), 0);
    // Each of these keys must be present; only their presence is checked, since the values depend
    // on the host.
    for (const char* key : {"systemName", "systemVersion", "machine", "kernelVersion", "osVersion", "bootTime",
                            "appStartTime", "executablePath", "bundleID", "cpuType", "cpuSubType", "binaryCPUType",
                            "binaryCPUSubType", "timezone", "deviceAppHash", "buildType", "storageSize", "freeMemory",
                            "usableMemory"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(system.objectForKey(key).isNull());
    }
}

TEST(CrashFront, WithoutABundleNameFilesBeginWithUnknown) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("front-unknown");
    auto result = runScenario("crash", base, {}, envFor(base, nullptr));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitSignal, SIGSEGV) << result.output;
    // With no CFBundleName the child falls back to "Unknown", and the next assertion checks that
    // the report file carries it as its prefix.
    EXPECT_EQ(outputValue(result.output, "bundle"), "Unknown");
    auto files = reportFiles(base);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(files[0]).filename().string().rfind("Unknown-report-", 0), 0u) << files[0];
}

TEST(CrashFront, ACrashCarriesTheUserInfoAndLoadsWithItsDiagnosis) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("front-crash");
    auto env = envFor(base);
    auto crashed = runScenario("crash", base, {"--user-info", "--console", "--no-introspection"}, env);
    ASSERT_TRUE(crashed.finished);
    EXPECT_EQ(crashed.exitSignal, SIGSEGV) << crashed.output;
    // The set was refused; the dictionary before it stays.
    EXPECT_EQ(outputValue(crashed.output, "user info"), R"({"build":"b1","nested":{"a":true,"z":1}})");
    auto files = reportFiles(base);
    ASSERT_EQ(files.size(), 1u);
    // The written report must also parse outside this codec.
    EXPECT_TRUE(pythonReads(files[0]));

    auto loaded = runScenario("load", base, {}, env);
    ASSERT_TRUE(loaded.finished);
    EXPECT_EQ(loaded.exitCode, 0) << loaded.output;
    EXPECT_EQ(outputValue(loaded.output, "count"), "1");
    EXPECT_EQ(outputValue(loaded.output, "all"), "1");
    // "missing" is the count the child prints for its lookup that is expected to yield nothing.
    EXPECT_EQ(outputValue(loaded.output, "missing"), "1");
    auto reports = loadedReports(loaded.output);
    ASSERT_EQ(reports.size(), 1u);
    const auto& [id, report] = *reports.begin();
    EXPECT_EQ(report.objectForKey("report_id").stringValue(), id);
    // Key order in the expected dictionary differs from the printed JSON; equality must not depend
    // on order.
    EXPECT_EQ(report.objectForKey("user"), Value::dict({{"build", "b1"}, {"nested", Value::dict({{"z", 1}, {"a", true}})}}));
    std::string diagnosis = path(report, {"crash", "diagnosis"}).asStdString();
    EXPECT_EQ(diagnosis.rfind("Attempted to dereference null pointer.\nOriginated at or in a subcall of ", 0), 0u)
        << diagnosis;
    // The diagnosis must name the function that wrote through the null pointer.
    EXPECT_NE(diagnosis.find("frontScenario_nullWrite"), std::string::npos) << diagnosis;
    // Settings reached the core: the console log is in the report, no memory was introspected.
    Value console = path(report, {"debug", "console_log"});
    ASSERT_TRUE(console.isArray()) << report.description();
    EXPECT_TRUE(console.containsObject("front console line"));
    for (const Value& thread : path(report, {"crash", "threads"}).asArray()) {
        if (!thread.objectForKey("crashed").boolValue()) continue;
        // With introspection off, the crashed thread has no notable_addresses.
        EXPECT_TRUE(thread.objectForKey("notable_addresses").isNull());
    }
}

TEST(CrashFront, LoadingSkipsUnreadableReportsAndDiagnosesRecrashes) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("front-load");
    storeReports(base, "FrontApp", 2, true);
    auto loaded = runScenario("load", base, {"--print-previous-log"}, envFor(base));
    ASSERT_TRUE(loaded.finished);
    EXPECT_EQ(loaded.exitCode, 0) << loaded.output;
    // 0x101 and 0x102 are the hand-made reports and 0x1ff the garbage one; ids come back
    // ascending.
    EXPECT_EQ(outputValue(loaded.output, "ids"), "[257,258,511]");
    EXPECT_EQ(outputValue(loaded.output, "all"), "2");
    auto reports = loadedReports(loaded.output);
    ASSERT_EQ(reports.size(), 3u);
    // The garbage report still has an output line, but it loads as Null and is left out of "all".
    EXPECT_TRUE(reports["511"].isNull());
    for (const char* id : {"257", "258"}) {
        SCOPED_TRACE(id);
        const Value& report = reports[id];
        EXPECT_EQ(report.objectForKey("report_id").asInt(), std::stoll(id));
        EXPECT_EQ(path(report, {"report", "timestamp"}).asString(), "2023-11-14T22:13:20.000000Z");
        // The recrash part gets the same diagnosis text as the outer crash.
        EXPECT_EQ(path(report, {"crash", "diagnosis"}).asStdString(), "Main thread deadlocked in waitForever");
        EXPECT_EQ(path(report, {"recrash_report", "crash", "diagnosis"}).asStdString(),
                  "Main thread deadlocked in waitForever");
    }
}

std::string reportName(int id) {
    char name[64];
    std::snprintf(name, sizeof name, "FrontApp-report-%016x.json", id);
    return name;
}

// A stored report file of the given id and content, last changed an hour ago unless fresh.
std::string storeReportFile(const std::string& base, int id, const std::string& content, bool fresh = false) {
    const std::string name = reportName(id);
    std::string path = base + "/Reports/" + name;
    std::filesystem::create_directories(base + "/Reports");
    std::ofstream(path, std::ios::binary) << content;
    if (!fresh)
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    return name;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& path : filesIn(dir)) names.push_back(std::filesystem::path(path).filename().string());
    return names;
}

// Reports that cannot be loaded go aside once, each with a log line naming the file and why,
// and are not read again; a report written a moment ago may still be being written and stays.
TEST(CrashFront, DamagedReportsGoAsideOnceWithTheirReason) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("front-damaged");
    const std::string good = handMadeReport("good");
    std::u16string wide;
    // Widening each byte to a char16_t gives UTF-16 text, which is not UTF-8; with the two-byte
    // marker in front it cannot be read as JSON.
    for (char c : good) wide.push_back(char16_t(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        int id;
        std::string content;
        const char* reason;  // in the log line; nullptr: stays (fresh)
    } cases[] = {
        {"truncated", 0x201, good.substr(0, good.size() / 2), "not valid JSON"},
        {"UTF-16, not UTF-8", 0x202, std::string("\xff\xfe") + std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2),
         "not valid JSON"},
        {"empty", 0x203, "", "an empty file"},
        {"not an object", 0x204, "[1, 2, 3]", "not a JSON object"},
        {"truncated a moment ago", 0x205, good.substr(0, 100), nullptr},
    };
    storeReports(base, "FrontApp", 2);
    std::vector<std::string> names;
    for (const auto& c : cases) names.push_back(storeReportFile(base, c.id, c.content, c.reason == nullptr));
    // A side file sharing the id of a damaged report; the Damaged listing expects it moved as
    // well.
    std::ofstream(base + "/Reports/FrontApp-ext-0000000000000201.txt") << "side file";

    // A cap above the stored count: pruning at install is not what is tested here.
    auto first = runScenario("load", base, {"--max-reports=100"}, envFor(base));
    ASSERT_TRUE(first.finished);
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(outputValue(first.output, "all"), "2");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        // Each damaged case must be logged by its full path followed by " cannot be loaded (" and
        // its reason.
        const std::string logged = "report " + base + "/Reports/" + names[i] + " cannot be loaded (";
        size_t at = first.output.find(logged);
        if (!cases[i].reason) {
            EXPECT_EQ(at, std::string::npos) << first.output;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << first.output;
        EXPECT_EQ(first.output.compare(at + logged.size(), std::strlen(cases[i].reason), cases[i].reason), 0)
            << first.output.substr(at);
        // A second search starting past the first match must find nothing: each file is logged
        // only once.
        EXPECT_EQ(first.output.find(logged, at + 1), std::string::npos) << "logged once";
    }
    EXPECT_EQ(namesIn(base + "/Damaged"),
              (std::vector<std::string>{"FrontApp-ext-0000000000000201.txt", names[0], names[1], names[2], names[3]}));
    // The empty file is moved with its content unchanged.
    EXPECT_EQ(readFile(base + "/Damaged/" + names[2]), "");
    EXPECT_EQ(readFile(base + "/Damaged/" + names[0]), cases[0].content);

    // The next pass neither reads nor logs them; the good reports and the fresh one stay.
    auto second = runScenario("load", base, {"--max-reports=100"}, envFor(base));
    ASSERT_TRUE(second.finished);
    // Only the two good reports and the fresh truncated one are still listed; the moved files no
    // longer have ids.
    EXPECT_EQ(outputValue(second.output, "ids"), "[257,258,517]");
    EXPECT_EQ(second.output.find("cannot be loaded"), std::string::npos) << second.output;
    EXPECT_EQ(outputValue(second.output, "all"), "2");
}

TEST(CrashFront, TheDamagedFolderKeepsTheNewestTwenty) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("front-damaged-cap");
    std::filesystem::create_directories(base + "/Damaged");
    // Eighteen set aside earlier, five found now: the three oldest of all go.
    for (int id = 0x300; id < 0x300 + 18; ++id) std::ofstream(base + "/Damaged/" + reportName(id)) << "{";
    for (int id = 0x100; id < 0x105; ++id) storeReportFile(base, id, "{");
    auto loaded = runScenario("load", base, {"--max-reports=100"}, envFor(base));
    ASSERT_TRUE(loaded.finished);
    EXPECT_EQ(outputValue(loaded.output, "all"), "0");
    // The three stored first leave; of the newly found ones only 0x103 and 0x104 remain beside all
    // eighteen earlier ones.
    std::vector<std::string> expected = {reportName(0x103), reportName(0x104)};
    for (int id = 0x300; id < 0x300 + 18; ++id) expected.push_back(reportName(id));
    EXPECT_EQ(namesIn(base + "/Damaged"), expected);
    // All five stored files are unreadable, so the store ends empty.
    EXPECT_TRUE(reportFiles(base).empty());
}

TEST(CrashFront, SendAllReportsDeletesByBehaviour) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    struct Case {
        const char* sink;
        int behaviour;
        int stored;
        std::string completion;
        std::string remaining;
    } cases[] = {
        {"ok", 0, 2, "2 1 -", "2"},
        {"ok", 1, 2, "2 1 -", "0"},
        {"ok", 2, 2, "2 1 -", "0"},
        {"later", 1, 2, "2 1 -", "0"},
        {"fail", 1, 2, "2 0 TestSink/refused", "2"},
        {"fail", 2, 2, "2 0 TestSink/refused", "0"},
        {"none", 1, 2, "2 0 ZPKCRCrash/No sink set. Crash reports not sent.", "2"},
        {"none", 2, 2, "2 0 ZPKCRCrash/No sink set. Crash reports not sent.", "0"},
        {"ok", 1, 0, "0 1 -", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sink) + " behaviour " + std::to_string(c.behaviour) + " stored " +
                     std::to_string(c.stored));
        std::string base = freshBase("front-send");
        storeReports(base, "FrontApp", c.stored);
        auto result = runScenario("send", base, {std::string("--sink=") + c.sink, "--behaviour=" + std::to_string(c.behaviour)},
                                  envFor(base));
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(outputValue(result.output, "completion"), c.completion);
        EXPECT_EQ(outputValue(result.output, "remaining"), c.remaining);
        // The sink sees the reports only when there are some.
        EXPECT_EQ(outputValue(result.output, "sink got"),
                  c.stored == 0 || std::string(c.sink) == "none" ? "" : std::to_string(c.stored));
    }
}

TEST(CrashFront, UserExceptionsAndExceptionSnapshots) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("front-user");
    auto env = envFor(base);
    auto user = runScenario("user", base, {}, env);
    ASSERT_TRUE(user.finished);
    EXPECT_EQ(user.exitCode, 0) << user.output;
    EXPECT_NE(user.output.find("continued"), std::string::npos);

    auto snapshot = runScenario("ns-snapshot", base, {}, env);
    ASSERT_TRUE(snapshot.finished);
    EXPECT_EQ(snapshot.exitSignal, SIGABRT) << snapshot.output;
    // "11" shows both handlers taken from the core at install.
    EXPECT_EQ(outputValue(snapshot.output, "handlers"), "11");
    EXPECT_EQ(outputValue(snapshot.output, "continued"), "2");

    auto loaded = runScenario("load", base, {}, env);
    ASSERT_TRUE(loaded.finished);
    auto reports = loadedReports(loaded.output);
    // One user report, one snapshot and one uncaught exception, in ascending id order.
    ASSERT_EQ(reports.size(), 3u) << loaded.output;
    auto it = reports.begin();
    const Value& userReport = (it++)->second;
    EXPECT_EQ(path(userReport, {"crash", "error", "type"}).asString(), "user");
    EXPECT_EQ(path(userReport, {"crash", "error", "user_reported", "name"}).asString(), "FrontUserException");
    EXPECT_EQ(path(userReport, {"crash", "error", "user_reported", "backtrace"}), Value::array({"frame one", "frame two"}));
    EXPECT_EQ(path(userReport, {"crash", "error", "reason"}).asString(), "front reason");
    const Value& snapshotReport = (it++)->second;
    EXPECT_EQ(path(snapshotReport, {"crash", "error", "nsexception", "name"}).asString(), "SnapshotException");
    const Value& uncaught = it->second;
    EXPECT_EQ(path(uncaught, {"crash", "error", "nsexception", "name"}).asString(), "FrontException");
    std::string diagnosis = path(uncaught, {"crash", "diagnosis"}).asStdString();
    // The uncaught exception raised after the snapshot gets its own diagnosis naming the exception
    // and its reason.
    EXPECT_EQ(diagnosis.rfind("Application threw exception FrontException: raised after a snapshot", 0), 0u) << diagnosis;
}

TEST(CrashFront, LifeCycleNotificationsReachTheTracker) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    std::string base = freshBase("front-notifications");
    auto result = runScenario("notifications", base, {}, envFor(base));
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("active ", 0) == 0 || line.rfind("foreground ", 0) == 0) lines.push_back(line);
    // The notifications arrive in this order, and the tracker records each as a change of active
    // or foreground state.
    EXPECT_EQ(lines, (std::vector<std::string>{"active 0", "foreground 0", "foreground 1", "active 1"}));
    // Two sessions are counted across this sequence of notifications.
    EXPECT_EQ(outputValue(result.output, "sessions"), "2");
}

}  // namespace
