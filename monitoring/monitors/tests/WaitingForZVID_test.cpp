// Network batches and memory samples waiting for the ZVID: parked as JSON files that
// Python reads, flushed as "netperf" / "memperf" logs stamped with the ZVID once it is
// known, a batch of three giving three logs with only the last sent at once, and parked
// files that are empty, unparsable or unreadable.

#include <monitoring_monitors/ZUDNetworkTask.h>
#include <monitoring_monitors/ZVMemoryFile.h>
#include <monitoring_monitors/ZVNetwork.h>
#include <monitoring_monitors/ZVNetworkFile.h>

#include <chrono>
#include <regex>
#include <set>

#include "../../services/tests/LogTestSupport.h"
#include "ZVIDTestSupport.h"

using namespace monitoring_test;
namespace fs = std::filesystem;

namespace {

// Builds one network record as a mutable dictionary. It carries "zv_zvid" only when a ZVID is
// given, so leaving the argument out stands for a request finished before the ZVID was known.
Value netRecord(const std::string& res, std::optional<std::string> zvid = std::nullopt) {
    Value r = Value::mutableDictionary();
    r.setObject(Value(res), Value("wk_res"));
    r.setObject(Value("200"), Value("wk_rc"));
    r.setObject(Value(int64_t{12}), Value("wl_up"));
    if (zvid) r.setObject(Value(*zvid), Value("zv_zvid"));
    return r;
}

std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overload makes a missing directory give an empty list instead of throwing.
    // Sorting gives a fixed order, so a test can compare the list with a literal such as
    // {"100_4.json", "100_5.json"}.
    for (const auto& e : fs::directory_iterator(directory, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Python's reading of a parked file.
Value pythonJSON(const std::string& path) {
    // The script loads the parked file as UTF-8 JSON and prints it again with json.dumps. If
    // Python cannot parse the file, the exit status is nonzero and the traceback lands in the
    // output shown by the expectation below.
    const std::string script = "import json,sys\nprint(json.dumps(json.load(open(sys.argv[1], encoding='utf-8'))))\n";
    crashsink::TempFile program(script);
    int status = 0;
    // The parked file's path reaches the script as sys.argv[1], wrapped in single quotes for the
    // shell.
    const std::string output = crashsink::commandOutput("/usr/bin/python3 " + program.path() + " '" + path + "'", &status);
    EXPECT_EQ(status, 0) << output;
    return NSJSONSerialization::JSONObjectWithData(output);
}

// Every line of every netperf / memperf log file, in file-name order.
std::vector<Value> logLines(const std::string& type) {
    // Keeps only names ending in the given suffix. The strict size check skips a name that is the
    // suffix alone and keeps compare() in range: "a.netperf" (9 characters) against ".netperf" (8)
    // is compared from index 1.
    std::vector<Value> lines;
    for (const std::string& name : logFileNames())
        if (name.size() > type.size() && name.compare(name.size() - type.size(), type.size(), type) == 0)
            for (const Value& line : pythonRecords(logDirectory() + "/" + name)) lines.push_back(line);
    return lines;
}

class WaitingForZVIDTest : public LogTest {
protected:
    // Before each test it makes sure the ZVNetwork shared instance exists and hands sendZvid an
    // empty value. With that empty value, the batches the test sends first are parked rather than
    // logged.
    void SetUp() override {
        LogTest::SetUp();
        (void)ZVNetwork::shareInstance();
        ZUDNetworkTask::sendZvid(Value(""));
    }
    static std::string netTemp() { return ZUDPathConfig::networkTempFileDirectoryPath(); }
    static std::string memTemp() { return ZUDPathConfig::memoryTempFileDirectoryPath(); }
    // The state check is an ASSERT inside a helper, so a failure returns from this helper only.
    static void startCore() {
        ZUDCore::startWithAppId(kAppId, kSecret);
        ASSERT_EQ(ZUDCore::state(), 1);
    }
};

// Two batches, one sent before the start and one after it but before any ZVID, are parked as two
// files. Together they hold three records, so after the ZVID there must be exactly three netperf
// lines, each stamped with it.
TEST_F(WaitingForZVIDTest, BatchesBeforeTheZVIDWaitAndLeaveAsLogsWithIt) {
    ZVNetworkFile::sendNetworkArray(Value::array({netRecord("http://127.0.0.1/a"), netRecord("http://127.0.0.1/b")}));
    startCore();
    // With the core started but still no ZVID, a batch waits too.
    ZVNetworkFile::sendNetworkArray(Value::array({netRecord("http://127.0.0.1/c")}));
    // Parking happens on the kit's file queue, so the queue is drained before the folder is
    // listed.
    drainFileQueue();
    const auto parked = filesIn(netTemp());
    ASSERT_EQ(parked.size(), 2u);
    for (const std::string& name : parked) {
        SCOPED_TRACE(name);
        // A name such as "123_4.json" matches: digits, an underscore, one to four digits, then
        // ".json".
        EXPECT_TRUE(std::regex_match(name, std::regex("[0-9]+_[0-9]{1,4}\\.json")));
        Value read = pythonJSON(netTemp() + "/" + name);
        ASSERT_TRUE(read.isArray());
        // The batches hold two records and one record, so each file's array has at least one
        // element.
        EXPECT_GE(read.count(), 1u);
    }
    EXPECT_TRUE(logLines(".netperf").empty());

    // postZvid posts the notification and drains the main queue and the file queue, so the flush
    // has finished before the checks below run.
    postZvid("zvid-42");
    EXPECT_TRUE(filesIn(netTemp()).empty());
    const auto lines = logLines(".netperf");
    ASSERT_EQ(lines.size(), 3u);
    std::set<std::string> resources;
    for (const Value& line : lines) {
        EXPECT_EQ(line.objectForKey(Value("zv_zvid")), Value("zvid-42"));
        EXPECT_EQ(line.objectForKey(Value("type")), Value("netperf"));
        resources.insert(line.objectForKey(Value("wk_res")).asStdString());
    }
    // The records come from two parked files, so their order across lines is not fixed; a set
    // compares only which resources arrived.
    EXPECT_EQ(resources, (std::set<std::string>{"http://127.0.0.1/a", "http://127.0.0.1/b", "http://127.0.0.1/c"}));
    EXPECT_EQ(ZUDNetworkTask::zvid(), std::optional<std::string>("zvid-42"));
}

// With the core started and every record already carrying a ZVID, nothing is parked. The three
// records become three lines in one file with the ready-to-send prefix, none is left under the
// unsent prefix, and the third record is the last line.
TEST_F(WaitingForZVIDTest, ABatchOfThreeGivesThreeLogsOnlyTheLastSentAtOnce) {
    startCore();
    ZVNetworkFile::sendNetworkArray(Value::array({netRecord("http://h/1", "z"), netRecord("http://h/2", "z"), netRecord("http://h/3", "z")}));
    drainFileQueue();
    EXPECT_TRUE(filesIn(netTemp()).empty());
    const auto ready = namesWithPrefix(ZUDLogFileNames::kReadySentPrefix);
    ASSERT_EQ(ready.size(), 1u) << "the third asked for the upload";
    EXPECT_TRUE(namesWithPrefix(ZUDLogFileNames::kUnsentPrefix).empty());
    const auto lines = pythonRecords(pathOf(ready[0]));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].objectForKey(Value("wk_res")), Value("http://h/3"));
}

// The kit's own request, finished before the ZVID came, can share a batch with one made after.
TEST_F(WaitingForZVIDTest, ARecordWithoutTheZVIDInASentBatchLeavesWithIt) {
    startCore();
    // The first record carries "z" and the second carries none; both lines must come out stamped
    // "z".
    ZVNetworkFile::sendNetworkArray(Value::array({netRecord("http://h/after", "z"), netRecord("http://h/before")}));
    drainFileQueue();
    EXPECT_TRUE(filesIn(netTemp()).empty());
    const auto lines = logLines(".netperf");
    ASSERT_EQ(lines.size(), 2u);
    for (const Value& line : lines) {
        SCOPED_TRACE(line.objectForKey(Value("wk_res")).asStdString());
        EXPECT_EQ(line.objectForKey(Value("zv_zvid")), Value("z"));
    }
}

TEST_F(WaitingForZVIDTest, EmptyUnparsableAndUnreadableParkedFilesDoNotStopTheFlush) {
    fs::create_directories(netTemp());
    // An empty array holds no record: the file goes away and nothing is logged.
    writeText(netTemp() + "/100_1.json", "[]");
    // This file is cut off inside the JSON, so it cannot be parsed and is expected to move to the
    // "-damaged" folder.
    writeText(netTemp() + "/100_2.json", "[{\"wk_res\":\"http://h/x\",");
    // A zero-length file is expected to go without producing a line and without moving to the
    // "-damaged" folder.
    writeText(netTemp() + "/100_3.json", "");
    // Unreadable: a link (never followed) and a folder, ahead of a good file in listing order.
    writeText(NSSandbox::rootPath() + "/elsewhere.json", "[{\"wk_res\":\"http://h/linked\"}]");
    // The link points outside the folder. Its target must survive the flush, and the link itself
    // stays put.
    fs::create_symlink(NSSandbox::rootPath() + "/elsewhere.json", netTemp() + "/100_4.json");
    fs::create_directories(netTemp() + "/100_5.json");
    // Only the dictionary element becomes a line; the number 7 and the string "text" in the same
    // array are dropped. That is why exactly one line is expected.
    writeText(netTemp() + "/100_6.json", "[{\"wk_res\":\"http://h/good\"}, 7, \"text\"]");
    postZvid("zv");
    EXPECT_EQ(filesIn(netTemp()), (std::vector<std::string>{"100_4.json", "100_5.json"})) << "unreadable ones stay";
    EXPECT_EQ(filesIn(netTemp() + "-damaged"), std::vector<std::string>{"100_2.json"}) << "set aside, never sent";
    const auto lines = logLines(".netperf");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].objectForKey(Value("wk_res")), Value("http://h/good"));
    EXPECT_EQ(lines[0].objectForKey(Value("zv_zvid")), Value("zv"));
    EXPECT_TRUE(fs::exists(NSSandbox::rootPath() + "/elsewhere.json"));
}

// Records that waited a month for a ZVID (no collector gives one) are deleted, not sent late.
TEST_F(WaitingForZVIDTest, RecordsThatWaitedAMonthAreDeletedNotSent) {
    fs::create_directories(netTemp());
    writeText(netTemp() + "/100_1.json", "[{\"wk_res\":\"http://h/old\"}]");
    // Ages of 31 and 29 days sit on either side of the 30-day limit named in the console message,
    // so only the older file is deleted unsent.
    setAgeInDays(netTemp() + "/100_1.json", 31);
    writeText(netTemp() + "/100_2.json", "[{\"wk_res\":\"http://h/young\"}]");
    setAgeInDays(netTemp() + "/100_2.json", 29);
    // Stdout is captured around the flush so that the deletion count, one here, can be checked in
    // the console text.
    testing::internal::CaptureStdout();
    postZvid("zv");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(filesIn(netTemp()).empty());
    const auto lines = logLines(".netperf");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].objectForKey(Value("wk_res")), Value("http://h/young"));
    EXPECT_NE(console.find("deleted 1 waiting record files older than 30 days"), std::string::npos) << console;
}

// A flush that found the folder empty does not look into it again while it is unchanged; a
// file put there afterwards, by anyone, changes it.
TEST_F(WaitingForZVIDTest, AFileLeftAfterAnEmptyFlushIsFlushedNextTime) {
    // The folder's change time is set 10 seconds back so that the first, empty flush sees it
    // clearly unchanged. Writing 100_1.json afterwards updates that time, and the second flush
    // therefore reads the folder again.
    fs::create_directories(netTemp());
    // Last changed well before the flush, so the emptiness it sees is kept.
    fs::last_write_time(netTemp(), fs::file_time_type::clock::now() - std::chrono::seconds(10));
    postZvid("zv-a");
    EXPECT_TRUE(logLines(".netperf").empty());
    writeText(netTemp() + "/100_1.json", "[{\"wk_res\":\"http://h/late\"}]");
    postZvid("zv-b");
    EXPECT_TRUE(filesIn(netTemp()).empty());
    const auto lines = logLines(".netperf");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].objectForKey(Value("wk_res")), Value("http://h/late"));
    // The late file is stamped with the ZVID of the flush that sent it ("zv-b"), not the one seen
    // when the folder was empty.
    EXPECT_EQ(lines[0].objectForKey(Value("zv_zvid")), Value("zv-b"));
}

TEST_F(WaitingForZVIDTest, ABatchIsParkedAfterItsFolderWentAway) {
    // Parking is expected to create the folder again; the batch lands as one file holding one
    // record.
    fs::remove_all(netTemp());
    ZVNetworkFile::sendNetworkArray(Value::array({netRecord("http://127.0.0.1/a")}));
    drainFileQueue();
    const auto parked = filesIn(netTemp());
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(pythonJSON(netTemp() + "/" + parked[0]).count(), 1u);
}

TEST_F(WaitingForZVIDTest, MemorySamplesFollowTheSamePath) {
    auto sample = [](int64_t footprint, std::optional<std::string> zvid) {
        Value s = Value::mutableDictionary();
        s.setObject(Value(footprint), Value("footprint"));
        if (zvid) s.setObject(Value(*zvid), Value("zv_zvid"));
        return s;
    };
    // dispatch_sync runs each send on the kit's serial file queue and waits for it, so the folder
    // can be listed right after.
    auto onFileQueue = [](std::function<void()> work) {
        dispatch_sync(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), std::move(work));
    };
    onFileQueue([&] { ZVMemoryFile::sendMemory(sample(1, std::nullopt)); });
    // Even with a ZVID, a sample taken before the core starts is parked. Each parked memory file
    // holds one sample as a dictionary, not an array.
    onFileQueue([&] { ZVMemoryFile::sendMemory(sample(2, std::string("mz"))); });  // the core has not started
    ASSERT_EQ(filesIn(memTemp()).size(), 2u);
    Value parked = pythonJSON(memTemp() + "/" + filesIn(memTemp())[0]);
    EXPECT_TRUE(parked.isDictionary());
    EXPECT_TRUE(logLines(".memperf").empty());

    startCore();
    // This third sample, sent after the start, flushes the two parked samples ahead of itself. All
    // three lines carry "mz", including sample 1, which had no ZVID.
    onFileQueue([&] { ZVMemoryFile::sendMemory(sample(3, std::string("mz"))); });
    EXPECT_TRUE(filesIn(memTemp()).empty());
    const auto lines = logLines(".memperf");
    ASSERT_EQ(lines.size(), 3u);
    for (const Value& line : lines) EXPECT_EQ(line.objectForKey(Value("zv_zvid")), Value("mz"));
    EXPECT_EQ(lines[2].objectForKey(Value("footprint")), Value(3)) << "the parked samples go first";
}

}  // namespace
