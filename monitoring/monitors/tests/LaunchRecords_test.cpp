// Launch records without a launch: span names and their limits, predefined phase ends, the
// first-launch mark, and the records' way out: parked in launchTemp until the ZVID arrives,
// sent at once with it, corrupt waiting files and notifications of the wrong shape.

#include <monitoring_monitors/DADuviva.h>
#include <monitoring_monitors/DADuvivaFile.h>
#include <monitoring_monitors/ZUDLaunch.h>
#include <monitoring_monitors/ZVNetwork.h>
#include <monitoring_services/ZUDConfigNotifications.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSUserDefaults.h>

#include "../../services/tests/LogTestSupport.h"
#include "ZVIDTestSupport.h"

using namespace monitoring_test;
namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing directory give an empty list instead of throwing. Names
// are sorted so the results can be compared against fixed vectors.
std::vector<std::string> waitingLaunchFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ZUDPathConfig::launchTempFileDirectoryPath(), ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Only log files whose names end in ".startperf" (10 characters) are read, and every record of
// each is collected.
std::vector<Value> startperfLines() {
    std::vector<Value> lines;
    for (const std::string& name : logFileNames())
        if (name.size() > 10 && name.compare(name.size() - 10, 10, ".startperf") == 0)
            for (const Value& line : pythonRecords(logDirectory() + "/" + name)) lines.push_back(line);
    return lines;
}

// Builds a record with "w_type" 2. It gets "zv_zvid" only when one is given, so records built
// without it are the ones expected to wait.
Value launchRecord(const std::string& page, std::optional<std::string> zvid = std::nullopt) {
    Value r = Value::mutableDictionary();
    r.setObject(Value("startperf"), Value("type"));
    r.setObject(Value(int64_t(2)), Value("w_type"));
    r.setObject(Value(page), Value("w_url"));
    if (zvid) r.setObject(Value(*zvid), Value("zv_zvid"));
    return r;
}

class LaunchRecordsTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        (void)DADuviva::shareInstance();
        // Every NSLog line goes into console so tests can check warnings. TearDown removes the
        // sink before the base teardown runs.
        NSLogSetSinkForTesting([this](const std::string& line) { console.push_back(line); });
    }
    void TearDown() override {
        NSLogSetSinkForTesting(nullptr);
        LogTest::TearDown();
    }
    // sendLaunch followed by a main-queue drain, so the record has been handled, and parked when
    // no ZVID is known, before any check.
    static void park(const Value& record) {
        DADuvivaFile::sendLaunch(record);
        drainMainQueue();
    }
    std::vector<std::string> console;
};

// The limit is ten UTF-16 units, not bytes. Ten "é" are 20 UTF-8 bytes but ten units, so they
// pass. Each emoji is a surrogate pair, so five are 10 units and pass, while six are 12 and fail.
// Non-strings fail without the length message.
TEST_F(LaunchRecordsTest, SpanNamesCountUTF16Units) {
    struct Case {
        const char* name;
        Value value;
        bool valid;
        bool lengthMessage;
    } cases[] = {
        {"ten letters", Value("abcdefghij"), true, false},
        {"eleven letters", Value("abcdefghijk"), false, true},
        {"ten accented letters (20 bytes)", Value("éééééééééé"), true, false},
        {"five emoji (10 units)", Value("😀😀😀😀😀"), true, false},
        {"six emoji (12 units)", Value("😀😀😀😀😀😀"), false, true},
        {"a number", Value(int64_t(7)), false, false},
        {"nothing", Value(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that console[0] is the first message of this case alone.
        console.clear();
        EXPECT_EQ(ZUDLaunch::checkValid(c.value), c.valid);
        EXPECT_EQ(ZUDLaunch::checkValidForEnd(c.value), c.valid);
        const bool printed = !console.empty() && console[0].find("must be <= 10") != std::string::npos;
        EXPECT_EQ(printed, c.lengthMessage);
    }
}

TEST_F(LaunchRecordsTest, TenSpansAtMostAndTheyLeaveWithTheFirstColdRecordOnly) {
    // Ten spans are accepted. The eleventh is rejected with a warning and does not appear in
    // userInfoDic.
    for (int i = 0; i < 10; ++i) DADuviva::beginLaunch(Value("span" + std::to_string(i)));
    DADuviva::beginLaunch(Value("span10"));
    ASSERT_FALSE(console.empty());
    EXPECT_EQ(console.back(), "ZUDLaunch warning:(span10) is not valid for beginLaunch");
    // Ending a name that was never begun logs a "not pairing" warning.
    DADuviva::endLaunch(Value("never"));
    EXPECT_EQ(console.back(), "ZUDLaunch warning:(never) is not pairing for endLaunch");
    DADuviva::endLaunch(Value("span3"));

    // Each span maps to a [begin, end] pair. The ended span3 has end >= begin and end > 0, while
    // span4, never ended, keeps end 0.
    const Value spans = ZUDLaunch::userInfoDic();
    ASSERT_EQ(spans.count(), 10u);
    EXPECT_FALSE(spans.objectForKey(Value("span10")).isArray());
    const Value& span3 = spans.objectForKey(Value("span3"));
    EXPECT_GE(span3.asArray()[1].asInt(), span3.asArray()[0].asInt());
    EXPECT_GT(span3.asArray()[1].asInt(), 0);
    EXPECT_EQ(spans.objectForKey(Value("span4")).asArray()[1].asInt(), 0);

    // Only the first coldLauchDic carries the ten spans as "userExtra" and has "w_type" 0. The
    // second has neither spans nor type 0 but type 1, and the span table is empty afterwards.
    const Value first = ZUDLaunch::coldLauchDic();
    EXPECT_EQ(first.objectForKey(Value("userExtra")).count(), 10u);
    EXPECT_EQ(first.objectForKey(Value("w_type")).asInt(), 0);
    const Value second = ZUDLaunch::coldLauchDic();
    EXPECT_TRUE(second.objectForKey(Value("userExtra")).isNull());
    EXPECT_EQ(second.objectForKey(Value("w_type")).asInt(), 1);
    EXPECT_EQ(ZUDLaunch::userInfoDic().count(), 0u);
}

TEST_F(LaunchRecordsTest, PredefinedTypesReplaceTheirPhaseEnd) {
    struct Case {
        uint64_t type;
        const char* key;  // the phase end it replaces, nullptr: none
    } cases[] = {{0, "wd_inittm"}, {1, "wd_buildtm"}, {2, "wd_pagetm"}, {3, nullptr}};
    const char* const ends[] = {"wd_inittm", "wd_buildtm", "wd_pagetm"};
    // Types 0, 1 and 2 set their own phase end to a time between from and to. Type 3 leaves all
    // three ends as they were. For types 0 to 2, the other ends are not checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Value before = ZUDLaunch::coldLauchDic();
        const int64_t from = int64_t(ZUDUtils::UTCIntervalMS());
        ZUDLaunch::setPredefineLaunchType(c.type);
        const int64_t to = int64_t(ZUDUtils::UTCIntervalMS());
        const Value after = ZUDLaunch::coldLauchDic();
        for (const char* end : ends) {
            const int64_t value = after.objectForKey(Value(end)).asInt();
            if (c.key && std::string(end) == c.key) {
                EXPECT_GE(value, from) << end;
                EXPECT_LE(value, to) << end;
            } else if (!c.key) {
                EXPECT_EQ(value, before.objectForKey(Value(end)).asInt()) << end;
            }
        }
    }
}

TEST_F(LaunchRecordsTest, TheServerRateDoesNotGateTheMeasurement) {
    struct Case {
        bool local;
        int64_t rate;
    } cases[] = {{true, 0}, {true, 50}, {true, 101}, {false, 100}, {false, 0}};
    // Whatever rate the notification carries, 0, 50, 101 or 100, launchEnabled follows only the
    // local setting.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.local) + " " + std::to_string(c.rate));
        DADuviva::setLaunchEnable(c.local);
        NSNotificationCenter::defaultCenter()->postNotificationName(kRUZORLaunchConfigNotification, Value(c.rate));
        EXPECT_EQ(ZUDLaunch::launchEnabled(), c.local);
    }
}

TEST_F(LaunchRecordsTest, RecordsWithoutTheZVIDWaitAndLeaveStampedWithIt) {
    ZUDUtils::setPlatformInfo(dictOf({{Value("zv_os"), Value("linux")}}));
    // One record is parked before the core starts and one after. Both should wait as files in
    // launchTemp with no ".startperf" line until postZvid. Then both files go and both lines carry
    // the ZVID and "zv_os".
    park(launchRecord("PageA"));
    ZUDCore::startWithAppId(kAppId, kSecret);
    park(launchRecord("PageB"));  // core started, still no ZVID
    ASSERT_EQ(waitingLaunchFiles().size(), 2u);
    EXPECT_TRUE(startperfLines().empty());

    postZvid("Z-LAUNCH");
    EXPECT_TRUE(waitingLaunchFiles().empty());
    const std::vector<Value> lines = startperfLines();
    ASSERT_EQ(lines.size(), 2u);
    std::set<std::string> pages;
    for (const Value& line : lines) {
        EXPECT_EQ(line.objectForKey(Value("zv_zvid")).asStdString(), "Z-LAUNCH");
        EXPECT_EQ(line.objectForKey(Value("zv_os")).asStdString(), "linux");
        pages.insert(line.objectForKey(Value("w_url")).asStdString());
    }
    EXPECT_EQ(pages, (std::set<std::string>{"PageA", "PageB"}));
    // Later records carry the ZVID the facade took.
    EXPECT_EQ(ZUDLaunch::warmLauchDic().objectForKey(Value("zv_zvid")).asStdString(), "Z-LAUNCH");
}

TEST_F(LaunchRecordsTest, ARecordWithTheZVIDIsSentAtOnceAndFlushesTheWaitingOnes) {
    park(launchRecord("Waiting"));
    ZUDCore::startWithAppId(kAppId, kSecret);
    // A record that already has "zv_zvid" is written once the file queue drains. The flush of the
    // waiting record needs a main drain and then a file drain, and it takes "Z-NOW".
    DADuvivaFile::sendLaunch(launchRecord("Now", "Z-NOW"));
    drainFileQueue();
    ASSERT_EQ(startperfLines().size(), 1u);
    EXPECT_EQ(waitingLaunchFiles().size(), 1u);  // its flush is queued on main
    drainMainQueue();
    drainFileQueue();
    EXPECT_TRUE(waitingLaunchFiles().empty());
    const std::vector<Value> lines = startperfLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const Value& line : lines) EXPECT_EQ(line.objectForKey(Value("zv_zvid")).asStdString(), "Z-NOW");
}

TEST_F(LaunchRecordsTest, CorruptWaitingFilesAreDeletedAndUnreadableOnesKept) {
    const std::string dir = ZUDPathConfig::launchTempFileDirectoryPath();
    fs::create_directories(dir);
    // Empty, malformed and array files are expected to be deleted. The symlink and the directory
    // stay. Only 06_good.json is sent, stamped with the posted ZVID.
    writeText(dir + "/01_empty.json", "");
    writeText(dir + "/02_broken.json", "{\"w_url\": ");
    writeText(dir + "/03_array.json", "[1, 2]");
    // Written in the parent directory, so it is not itself a waiting file; 04_link.json points to
    // it.
    writeText(dir + "/../outside.json", "{\"w_url\":\"Outside\"}");
    fs::create_symlink(dir + "/../outside.json", dir + "/04_link.json");
    fs::create_directory(dir + "/05_folder.json");
    writeText(dir + "/06_good.json", "{\"type\":\"startperf\",\"w_url\":\"Good\"}");

    postZvid("Z-FLUSH");
    EXPECT_EQ(waitingLaunchFiles(), (std::vector<std::string>{"04_link.json", "05_folder.json"}));
    const std::vector<Value> lines = startperfLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].objectForKey(Value("w_url")).asStdString(), "Good");
    EXPECT_EQ(lines[0].objectForKey(Value("zv_zvid")).asStdString(), "Z-FLUSH");
}

// With no collector no ZVID ever comes and nothing is flushed: the first park of a launch
// deletes the records that waited a month, and the oldest beyond the cap.
TEST_F(LaunchRecordsTest, ALaunchThatParksDropsRecordsThatWaitedAMonth) {
    const std::string dir = ZUDPathConfig::launchTempFileDirectoryPath();
    fs::create_directories(dir);
    writeText(dir + "/01_old.json", "{\"w_url\":\"Old\"}");
    // 31 days is past the 30-day limit and 29 is within it. After the park, the young file and the
    // new record remain, and the test expects the young one to sort first.
    setAgeInDays(dir + "/01_old.json", 31);
    writeText(dir + "/02_young.json", "{\"w_url\":\"Young\"}");
    setAgeInDays(dir + "/02_young.json", 29);
    // The deletion notice is checked on stdout, and the captured text is attached to the failure
    // messages.
    testing::internal::CaptureStdout();
    park(launchRecord("Now"));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::vector<std::string> names = waitingLaunchFiles();
    ASSERT_EQ(names.size(), 2u) << out;
    EXPECT_EQ(names[0], "02_young.json");
    EXPECT_TRUE(startperfLines().empty());
    EXPECT_NE(out.find("deleted 1 waiting record files older than 30 days"), std::string::npos) << out;
}

TEST_F(LaunchRecordsTest, NotificationsOfTheWrongShapeChangeNothing) {
    // The inputs are a non-dictionary record, a record inside an array, and ZVID user infos whose
    // "zvid" is a number or which are not dictionaries at all. None should flush the waiting file,
    // write a line or set the warm dictionary's "zv_zvid".
    park(launchRecord("Waiting"));
    NSNotificationCenter::defaultCenter()->postNotificationName(kRUZORLaunchNotification, Value("not a record"));
    NSNotificationCenter::defaultCenter()->postNotificationName(kRUZORLaunchNotification,
                                                                Value::array({launchRecord("InArray")}));
    postZvidUserInfo(Value::dict({{Value("zvid"), Value(int64_t(42))}}));
    postZvidUserInfo(Value::array({Value("zvid"), Value("Z-ARRAY")}));
    postZvidUserInfo(Value("zvid"));
    drainMainQueue();
    EXPECT_EQ(waitingLaunchFiles().size(), 1u);
    EXPECT_TRUE(startperfLines().empty());
    EXPECT_TRUE(ZUDLaunch::warmLauchDic().objectForKey(Value("zv_zvid")).isNull());
}

}  // namespace
