// The log writer: JSON records as lines of their type's open file, files made ready for
// upload by `send`, by their accumulation time and at the next start, index keys, text logs
// and the created-files counter, read back with Python's json module.

#include <gtest/gtest.h>

#include <fstream>

#include <monitoring_services/ZUDLogTextFile.h>
#include <platform_dispatch/ManualClock.h>

#include "LogTestSupport.h"

using namespace monitoring_test;

namespace {

// Adds nothing to LogTest; the clock-driven writer tests below derive from it, so both kinds share
// the same reset of writer, limits and uploader.
class LogWriterTest : public LogTest {};

// Writes of one type go into that type's single open unsent file, so two netperf writes and one
// memperf write leave exactly two unsent names.
TEST_F(LogWriterTest, RecordsOfATypeShareAFileUntilSent) {
    EXPECT_EQ(record("netperf", 1)->write(), ZUDLogFile::kQueued);
    EXPECT_EQ(record("netperf", 2)->write(), ZUDLogFile::kQueued);
    EXPECT_EQ(record("memperf", 3)->write(), ZUDLogFile::kQueued);
    auto unsent = namesWithPrefix(ZUDLogFileNames::kUnsentPrefix);
    ASSERT_EQ(unsent.size(), 2u);
    // The sorted order of the two unsent names is not relied on, so the netperf file is picked by
    // its suffix.
    const std::string netperf = unsent[0].find(".netperf") != std::string::npos ? unsent[0] : unsent[1];
    EXPECT_EQ(ZUDLogFileNames::fileTypeOfName(netperf), std::string("json"));
    EXPECT_EQ(ZUDLogFileNames::logTypeOfName(netperf), std::string("netperf"));

    // pythonRecords fails the test if the file has an unfinished last line or a line that is not a
    // JSON object, so two clean lines in write order are checked here.
    auto lines = pythonRecords(pathOf(netperf));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].objectForKey(Value("n")), Value(1));
    EXPECT_EQ(lines[1].objectForKey(Value("n")), Value(2));
    EXPECT_EQ(lines[0].objectForKey(Value("type")), Value("netperf"));

    // The send's line goes into the same file, which is then ready; the next record opens a new one.
    EXPECT_EQ(record("netperf", 4)->send(), ZUDLogFile::kQueued);
    // The send appends record 4 to the already open file before renaming it, so the one ready file
    // must be exactly readySentPath of the earlier unsent name and hold three lines.
    const auto ready = namesWithPrefix(ZUDLogFileNames::kReadySentPrefix);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0], ZUDLogFileNames::readySentPath(netperf));
    lines = pythonRecords(pathOf(ready[0]));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].objectForKey(Value("n")), Value(4));

    (void)record("netperf", 5)->write();
    // Two unsent files again: the memperf one still open, and a fresh netperf one whose name
    // differs from the file just renamed.
    unsent = namesWithPrefix(ZUDLogFileNames::kUnsentPrefix);
    ASSERT_EQ(unsent.size(), 2u);
    EXPECT_EQ(std::count_if(unsent.begin(), unsent.end(),
                            [&](const std::string& n) { return n.find(".netperf") != std::string::npos && n != netperf; }),
              1);
}

// The external udid is what the records carry as "wid"; the first record mixes a caller dictionary
// with a non-dictionary append, the second carries only the common fields.
TEST_F(LogWriterTest, RecordsCarryTheCommonInformation) {
    ZUDConfigManager::sharedInstance()->setExternalUdid(std::string("device-9"));
    auto first = ZUDLogJSONFile::generateJSONFileWithType("startperf");
    first->appendDict(dictOf({{Value("os"), Value("replaced")}, {Value("duration"), Value(125)}}));
    first->appendDict(Value("not a dictionary"));
    (void)first->send();
    (void)ZUDLogJSONFile::generateJSONFileWithType("startperf")->send();
    const auto ready = namesWithPrefix(ZUDLogFileNames::kReadySentPrefix);
    // Each send readies its own file, and the sorted names do not say which record is which, so
    // the checks below first tell the two apart by the "duration" key.
    ASSERT_EQ(ready.size(), 2u);
    const Value a = pythonRecords(pathOf(ready[0])).at(0);
    const Value b = pythonRecords(pathOf(ready[1])).at(0);
    // Every common key must be present as a string in the record without caller keys; a missing
    // key would give a null Value and fail.
    for (const char* key : {"appid", "wid", "brand", "model", "fr", "rom", "lang", "tmem", "appmem", "dsp_w", "dsp_h",
                            "net", "pkg", "ver", "vcode", "sdk_ver", "ctime", "stime", "w_tm", "tzone", "w_pgid"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(b.objectForKey(Value(key)).isString());
    }
    EXPECT_EQ(b.objectForKey(Value("appid")), Value(kAppId));
    EXPECT_EQ(b.objectForKey(Value("wid")), Value("device-9"));
    EXPECT_EQ(b.objectForKey(Value("sdk_ver")), Value("1.5.6.zavez"));
    // The caller's keys win; one page-group id for the whole process.
    const Value& withOwn = a.objectForKey(Value("duration")).isNull() ? b : a;
    const Value& plain = a.objectForKey(Value("duration")).isNull() ? a : b;
    EXPECT_EQ(withOwn.objectForKey(Value("os")), Value("replaced"));
    EXPECT_EQ(plain.objectForKey(Value("os")), Value("iOS"));
    EXPECT_EQ(a.objectForKey(Value("w_pgid")), b.objectForKey(Value("w_pgid")));
}

// Index keys are renamed by the kind of their value: string to wk_, integer to wl_, date to wd_ in
// whole seconds (1700000000.75 becomes 1700000000). The array under "tags" keeps its name and
// value, and "absent" adds no key.
TEST_F(LogWriterTest, IndexKeysAreNamedByTheirValues) {
    auto log = ZUDLogJSONFile::generateJSONFileWithType("netperf");
    log->appendDict(dictOf({{Value("host"), Value("example.org")},
                            {Value("status"), Value(200)},
                            {Value("start"), Value(NSDate::dateWithTimeIntervalSince1970(1700000000.75))},
                            {Value("tags"), Value::array({Value("a")})}}));
    log->setIndexKeys(std::vector<std::string>{"host", "status", "start", "tags", "absent"});
    const auto first = log->toString();
    ASSERT_TRUE(first);
    const Value dict = log->currentDict();
    struct Case {
        const char* key;
        Value expected;  // Null: absent
    };
    const Case cases[] = {
        {"wk_host", Value("example.org")}, {"host", Value()},        {"wl_status", Value(200)},
        {"status", Value()},               {"wd_start", Value(1700000000)}, {"start", Value()},
        {"tags", Value::array({Value("a")})}, {"wk_absent", Value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(dict.objectForKey(Value(c.key)), c.expected);
    }
    // The renaming happens in the first toString, so a second call has nothing left to change and
    // must give the same text.
    EXPECT_EQ(log->toString(), first);  // nothing more to rename
}

// Bad types and a missing type are refused with kDropped, while a value JSON cannot hold still
// answers kQueued. In every case logFileNames, which first drains the file queue, must find no
// file at all.
TEST_F(LogWriterTest, RecordsThatCannotBeWrittenAddNothing) {
    struct Case {
        const char* title;
        std::function<ZUDLogFile::Ptr()> make;
        int64_t answer;
    };
    const Case cases[] = {
        {"a type with a path in it", [] { return record("../netperf", 1); }, ZUDLogFile::kDropped},
        {"a type with a dot", [] { return record("net.perf", 1); }, ZUDLogFile::kDropped},
        {"no type", [] { return std::make_shared<ZUDLogJSONFile>(std::nullopt); }, ZUDLogFile::kDropped},
        {"a value JSON cannot hold",
         [] {
             auto log = record("netperf", 1);
             log->appendDict(dictOf({{Value("raw"), Value::data("\x01", 1)}}));
             return log;
         },
         ZUDLogFile::kQueued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.make()->send(), c.answer);
        EXPECT_TRUE(logFileNames().empty());
    }
    // The writer goes on with the next record.
    (void)record("netperf", 2)->send();
    const auto ready = namesWithPrefix(ZUDLogFileNames::kReadySentPrefix);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(pythonRecords(pathOf(ready[0])).size(), 1u);
}

class LogWriterClockTest : public LogWriterTest {
protected:
    void SetUp() override {
        LogWriterTest::SetUp();
        ManualClock::install();
        // The writer's tick counts on the manual clock from here.
        ASSERT_TRUE(ZUDLogFileWriter::sharedInstance()->hasTimer());
        // Tick times are measured from this reading, since the writer's timer ticks every 30 s
        // counted from when the manual clock took over.
        timerStart = NSDate::date().timeIntervalSince1970();
    }
    void TearDown() override {
        ManualClock::uninstall();
        LogWriterTest::TearDown();
    }
    // Moves the clock on and lets the tick's work on the file queue run.
    static void advance(double seconds) {
        ManualClock::advance(seconds);
        drainFileQueue();
    }
    double timerStart = 0;
};

// Accumulation time is 600 s with no action; an action for the type sets it, a later action for
// the same type replaces an earlier one, and an action for another type leaves netperf at 600 s.
TEST_F(LogWriterClockTest, FilesBecomeReadyAfterTheirAccumulationTime) {
    struct Case {
        const char* title;
        std::vector<Value> actions;
        double lastUnsentTick;  // the last tick that finds the file not yet past its time
    };
    const Case cases[] = {
        {"no action: 600 s", {}, 600},
        {"60 s for the type", {action("netperf", "record_accumulation_time", Value(60))}, 60},
        {"the last action wins",
         {action("netperf", "record_accumulation_time", Value(600)), action("netperf", "record_accumulation_time", Value(90))},
         90},
        {"another type's action", {action("memperf", "record_accumulation_time", Value(60))}, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Files from the previous case are removed so the counts below start from zero.
        for (const std::string& name : logFileNames()) std::filesystem::remove(pathOf(name));
        configure(c.actions);
        // Ticks come every 30 s from the timer's start; start the file right after one.
        ManualClock::advance(30 - std::fmod(NSDate::date().timeIntervalSince1970() - timerStart, 30.0) + 0.5);
        (void)record("netperf", 1)->write();
        drainFileQueue();
        // The file starts 0.5 s after a tick, so ticks find it 29.5 s, 59.5 s and so on old. For
        // 60 s the loop stops at waited 60: the 59.5 s tick leaves it unsent and the 89.5 s tick
        // makes it ready.
        double waited = 0;
        while (waited + 30 <= c.lastUnsentTick) {
            advance(30);
            waited += 30;
        }
        EXPECT_EQ(namesWithPrefix(ZUDLogFileNames::kReadySentPrefix).size(), 0u) << "after " << waited << " s";
        advance(30);
        EXPECT_EQ(namesWithPrefix(ZUDLogFileNames::kReadySentPrefix).size(), 1u);
        EXPECT_EQ(namesWithPrefix(ZUDLogFileNames::kUnsentPrefix).size(), 0u);
    }
}

// Both the plain write and the send count as created files.
TEST_F(LogWriterClockTest, CreatedFilesReachTheLogStateRecord) {
    auto statisticsLog = ZPKWALogManager::sharedInstance();
    statisticsLog->start();
    (void)record("netperf", 1)->write();
    (void)record("memperf", 2)->send();
    drainFileQueue();
    EXPECT_EQ(statisticsLog->waRecord_logCreateCount(), 2);
    // One writer tick queues a block that writes a log_state event to the statistics log; it
    // carries the created and cached counts as backtick-ended key=value fields, then the create
    // count starts again at zero.
    advance(30);
    drainFileQueue();  // the tick's record is written by a block the tick queued
    const std::string text = readText(ZUDPathConfig::waFileDirectoryPath() + "/" + statisticsLog->currentLogFileName());
    EXPECT_NE(text.find("lt=event`"), std::string::npos) << text;
    EXPECT_NE(text.find("ev_ac=log_state`"), std::string::npos) << text;
    EXPECT_NE(text.find("create_cnt=2`"), std::string::npos) << text;
    EXPECT_NE(text.find("cache_cnt=2`"), std::string::npos) << text;
    EXPECT_EQ(statisticsLog->waRecord_logCreateCount(), 0);
}

// A new text log already holds the global_head and device_info sections, the head beginning with
// its type and the device section ending with "fr:ios".
TEST_F(LogWriterTest, TextLogsAreWrittenWholeAndReadyAtOnce) {
    auto log = ZUDLogTextFile::generateTextFileWithType("blockperf");
    ASSERT_EQ(log->sectionContents().size(), 2u);
    EXPECT_EQ(log->sectionContents()[0].sectionName, "global_head");
    EXPECT_EQ(log->sectionContents()[1].sectionName, "device_info");
    EXPECT_EQ(log->sectionContents()[0].content.rfind("type:blockperf\nisbg:", 0), 0u);
    EXPECT_NE(log->sectionContents()[1].content.find("\nbrand:Apple\n"), std::string::npos);
    EXPECT_EQ(log->sectionContents()[1].content.substr(log->sectionContents()[1].content.size() - 7), "\nfr:ios");

    log->addKVSectionWithName("stack", false, dictOf({{Value("a"), Value(1)}, {Value("b"), Value("x")}}));
    log->addJSONSectionWithName("extra", true, "{\"k\":1}\n");
    log->addText("pure text");
    log->addTextSectionWithName("note", true, "plain");
    const std::string text = log->toString().value();
    const std::string first = ZUDLogTextFile::kFirstSeparatorLine;
    const std::string separator = ZUDLogTextFile::kSeparatorLine;
    // Only the first separator is kFirstSeparatorLine; the rest use kSeparatorLine. A section
    // header reads name, kind, 1.0 and "linebreak" when its flag is true (the stack section, added
    // with false, leaves it empty), while addText puts bare text between separators with no
    // header.
    EXPECT_EQ(text.rfind(first + "section:global_head,kv,1.0,linebreak\ntype:blockperf\n", 0), 0u);
    EXPECT_NE(text.find("w_tm:"), std::string::npos);
    const std::string tail = separator + "section:stack,kv,1.0,\na:1\nb:x\n" + separator +
                             "section:extra,json,1.0,linebreak\n{\"k\":1}\n" + separator + "pure text" + separator +
                             "section:note,text,1.0,linebreak\nplain\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

    // Pure text alone is its separators and contents.
    ZUDLogTextFile bare("blockperf");
    auto sections = bare.sectionContents();
    EXPECT_EQ(sections[0].getSectionTypeString(), "kv");
    // A section type with no known name gives an empty string rather than a default kind.
    ZUDLogTextFileSection odd;
    odd.sectionType = 7;
    EXPECT_EQ(odd.getSectionTypeString(), "");

    // A text log is written whole at once, straight into a ready file holding exactly the toString
    // text, leaving no unsent file behind.
    EXPECT_EQ(log->write(), ZUDLogFile::kQueued);
    const auto ready = namesWithPrefix(ZUDLogFileNames::kReadySentPrefix);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ZUDLogFileNames::fileTypeOfName(ready[0]), std::string("text"));
    EXPECT_EQ(readText(pathOf(ready[0])), text);
    EXPECT_TRUE(namesWithPrefix(ZUDLogFileNames::kUnsentPrefix).empty());
}

TEST_F(LogWriterTest, StartMakesEarlierUnsentFilesReady) {
    std::filesystem::create_directories(logDirectory());
    struct Case {
        const char* name;
        std::string content;
        std::string afterStart;
    };
    // Leftover JSON files keep only whole lines: a cut last record is dropped, and a file that is
    // only a cut record becomes an empty ready file, while a text file is moved unchanged.
    const Case cases[] = {
        {"zud_unsent_json_170000000000_12.netperf", "{\"a\":1}\n{\"a\":2}\n", "{\"a\":1}\n{\"a\":2}\n"},
        {"zud_unsent_json_170000000001_13.netperf", "{\"a\":1}\n{\"a\":", "{\"a\":1}\n"},
        {"zud_unsent_json_170000000002_14.memperf", "{\"a\":", ""},
        {"zud_unsent_text_170000000003_15.blockperf", "section text without end", "section text without end"},
    };
    for (const Case& c : cases) writeText(pathOf(c.name), c.content);
    // A file this process's writer has open is its own, not left over.
    (void)record("startperf", 1)->write();
    const auto openFile = namesWithPrefix(ZUDLogFileNames::kUnsentPrefix);

    // The startperf file this process's writer has open is left unsent; every leftover file is
    // renamed to its ready-sent path.
    ZUDConfigManager::sharedInstance()->changeUnsentFileToReadySent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ready = ZUDLogFileNames::readySentPath(pathOf(c.name));
        EXPECT_FALSE(std::filesystem::exists(pathOf(c.name)));
        EXPECT_EQ(readText(ready), c.afterStart);
    }
    const auto stillOpen = namesWithPrefix(ZUDLogFileNames::kUnsentPrefix);
    ASSERT_EQ(stillOpen.size(), 1u);
    EXPECT_NE(stillOpen[0].find(".startperf"), std::string::npos);
}

TEST(LogFileNames, NamesAndTheirParts) {
    // The time part is the time in hundredths of a second with the rest cut off: 1700000000.123
    // becomes 170000000012.
    EXPECT_EQ(ZUDLogFileNames::unsentName("json", 1700000000.123, 42, "netperf"), "zud_unsent_json_170000000012_42.netperf");
    EXPECT_EQ(ZUDLogFileNames::readySentPath("/a/zud_unsent_json_1_2.netperf"), "/a/zud_readysent_json_1_2.netperf");
    // Only the last path component's prefix is replaced; here that component lacks the unsent
    // prefix, so the path comes back unchanged.
    EXPECT_EQ(ZUDLogFileNames::readySentPath("/zud_unsent_/other"), "/zud_unsent_/other");
    struct Case {
        const char* name;
        std::optional<std::string> fileType, logType;
    };
    // The log type may hold underscores but not a dot in the time part, and a name that stops
    // after the file type has no log type.
    const Case cases[] = {
        {"zud_readysent_json_1_2.netperf", "json", "netperf"},
        {"zud_readysent_text_1_2.a_b", "text", "a_b"},
        {"zud_readysent_json_1.2.netperf", "json", std::nullopt},
        {"zud_readysent", std::nullopt, std::nullopt},
        {"zud_readysent_json", "json", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZUDLogFileNames::fileTypeOfName(c.name), c.fileType);
        EXPECT_EQ(ZUDLogFileNames::logTypeOfName(c.name), c.logType);
    }
}

}  // namespace
