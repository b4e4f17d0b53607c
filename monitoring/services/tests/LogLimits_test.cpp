// The limits of the performance side's logs: sampling under version conditions, the disk
// budgets of the log directory, and the day's traffic budgets with their figures kept in a
// property list that Python's plistlib reads back.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <monitoring_services/ZUDLog.h>
#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/NSCalendar.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_uikit/UIApplication.h>

#include "LogTestSupport.h"
#include "ZUDDirectorySize.h"

using namespace monitoring_test;

namespace {

// Every test starts with the log directory present and the shared log manager started. The file
// queue is drained so that the start's own writes are on disk before any counting.
class LogLimitsTest : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        std::filesystem::create_directories(logDirectory());
        ZPKWALogManager::sharedInstance()->start();
        drainFileQueue();
    }
    static ZUDSamplingLimitManager::Ptr limits() { return ZUDSamplingLimitManager::sharedInstance(); }
    // The statistics lines written since the start, but the start's own.
    static std::vector<std::string> statisticsLines(const std::string& action) {
        // Statistics are written on the file queue, so it is drained first. A line matches when it
        // contains "ev_ac=<action>" followed by a backtick, so one action name cannot match
        // another that merely begins with it. Callers compare counts taken before and after a
        // call.
        drainFileQueue();
        auto log = ZPKWALogManager::sharedInstance();
        std::istringstream text(readText(ZUDPathConfig::waFileDirectoryPath() + "/" + log->currentLogFileName()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);)
            if (line.find("ev_ac=" + action + "`") != std::string::npos) lines.push_back(line);
        return lines;
    }
    static bool has(const std::string& line, const std::string& pair) {
        // The pair is enclosed in backticks on both sides, so "cnt=1" cannot match inside
        // "cnt=10".
        return line.find("`" + pair + "`") != std::string::npos;
    }
    static void fillFile(const std::string& name, std::size_t bytes) {
        writeText(pathOf(name), std::string(bytes, 'x'));
    }
    static void clearLogDirectory() {
        std::filesystem::remove_all(logDirectory());
        std::filesystem::create_directories(logDirectory());
        // A folder made again within one clock tick may get the old one's inode and time stamp.
        zud_disk::forgetCachedSizes();
    }
};

TEST_F(LogLimitsTest, SamplingDropsItsShareOfRecords) {
    constexpr int kRecords = 400;
    struct Case {
        const char* title;
        std::vector<Value> actions;
        int minDropped, maxDropped;
    };
    // An action with the type netperf and the option data_sampling_rate sets the share kept. The
    // other cases show that the rate also works given as text, that only the first action listed
    // for a type is consulted, and that a rate for another type, a missing value or no actions
    // leave every record kept.
    const Case cases[] = {
        {"rate 0 drops every record", {action("netperf", "data_sampling_rate", Value(0))}, kRecords, kRecords},
        {"rate 100 keeps every record", {action("netperf", "data_sampling_rate", Value(100))}, 0, 0},
        // 70 % dropped: 280 expected, the bounds lie beyond eight standard deviations.
        {"rate 30 keeps about 30 %", {action("netperf", "data_sampling_rate", Value(30))}, 205, 355},
        {"a rate given as text", {action("netperf", "data_sampling_rate", Value("0"))}, kRecords, kRecords},
        {"the type's first action is another option",
         {action("netperf", "record_accumulation_time", Value(60)), action("netperf", "data_sampling_rate", Value(0))},
         0, 0},
        {"another type's rate", {action("memperf", "data_sampling_rate", Value(0))}, 0, 0},
        {"a rate action without a rate", {action("netperf", "data_sampling_rate", Value())}, 0, 0},
        {"no actions", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        configure(c.actions);
        int dropped = 0;
        // A true result means the record is dropped, so the count should be near (100 minus rate)
        // % of the 400.
        for (int i = 0; i < kRecords; ++i) dropped += limits()->isSmplingLimit("netperf") ? 1 : 0;
        EXPECT_GE(dropped, c.minDropped);
        EXPECT_LE(dropped, c.maxDropped);
    }
    // With the rate at 0, a netperf record is refused both when written and when sent. A memperf
    // record is still queued, leaving exactly one ready-to-send file.
    configure({action("netperf", "data_sampling_rate", Value(0))});
    EXPECT_EQ(record("netperf", 1)->write(), ZUDLogFile::kDropped);
    EXPECT_EQ(record("netperf", 1)->send(), ZUDLogFile::kDropped);
    EXPECT_EQ(record("memperf", 1)->send(), ZUDLogFile::kQueued);
    EXPECT_EQ(namesWithPrefix(ZUDLogFileNames::kReadySentPrefix).size(), 1u);
}

TEST_F(LogLimitsTest, VersionConditionsCompareByNumbers) {
    // The system version is 10.3 for every case below.
    setenv(NSProcessInfo::kOSVersionEnvironmentVariable, "10.3", 1);
    struct Case {
        std::vector<Value> conditions;
        bool sampled;
    };
    // The conditions decide whether the rate of 0 applies. Versions compare by number, component
    // by component, so 10.10 is greater than 10.3. An unknown operator such as "=~" never matches.
    // Every condition in a list must hold, so 10.3 fails "< 10.0". A condition on the model field
    // still leaves the rate applied.
    const Case cases[] = {
        {{condition("9.0", ">=")}, true},   {{condition("9.0", ">")}, true},     {{condition("10.3", "==")}, true},
        {{condition("10.3", "<=")}, true},  {{condition("10.10", "<")}, true},   {{condition("10.3", "!=")}, false},
        {{condition("10.3", ">")}, false},  {{condition("11", "<=")}, true},     {{condition("10.3", "=~")}, false},
        {{condition("9.0", ">="), condition("10.0", "<")}, false},
        {{dictOf({{Value("fld"), Value("model")}, {Value("val"), Value("x")}, {Value("opc"), Value("==")}})}, true},
    };
    for (const Case& c : cases) {
        std::string title;
        for (const Value& condition : c.conditions) title += condition.description() + " ";
        SCOPED_TRACE(title);
        configure({action("netperf", "data_sampling_rate", Value(0))}, c.conditions);
        EXPECT_EQ(limits()->isSmplingLimit("netperf"), c.sampled);
    }

    struct Operator {
        const char* opc;
        bool ascending, same, descending;
    };
    // The expected match for each operator under each ordering. Descending satisfies ">", as 10.3
    // does against 9.0. The empty operator and "=>" match no ordering.
    const Operator operators[] = {{">", false, false, true}, {">=", false, true, true}, {"==", false, true, false},
                                  {"<=", true, true, false}, {"<", true, false, false}, {"!=", true, false, true},
                                  {"", false, false, false}, {"=>", false, false, false}};
    for (const Operator& o : operators) {
        SCOPED_TRACE(o.opc);
        EXPECT_EQ(ZUDSamplingLimitManager::opcisMatchComparisonResult(NSOrderedAscending, o.opc), o.ascending);
        EXPECT_EQ(ZUDSamplingLimitManager::opcisMatchComparisonResult(NSOrderedSame, o.opc), o.same);
        EXPECT_EQ(ZUDSamplingLimitManager::opcisMatchComparisonResult(NSOrderedDescending, o.opc), o.descending);
    }
}

TEST_F(LogLimitsTest, DiskBudgets) {
    struct Case {
        const char* title;
        std::vector<Value> actions;
        std::vector<std::pair<std::string, std::size_t>> files;
        bool refused;
        std::string logType;  // of the "disk_limit" record
        int64_t recorded;     // its "disk_limit"
    };
    // An action with an empty type sets the global budget, and a refusal above it records log_type
    // "all". The global budget refuses only above its figure (1000 passes, 1001 does not). A
    // type's budget refuses at its figure too (600 plus 400 reaches 1000) and counts only files
    // ending in the type's suffix. Without a global budget, the record carries
    // kNoGlobalDiskBudget.
    const Case cases[] = {
        {"the directory at its global budget", {action("", "disk_bytes", Value(1000))},
         {{"zud_readysent_json_1_1.memperf", 1000}}, false, "", 0},
        {"the directory over its global budget", {action("", "disk_bytes", Value(1000))},
         {{"zud_readysent_json_1_1.memperf", 1001}}, true, "all", 1000},
        {"the type at its budget", {action("netperf", "disk_bytes", Value(1000))},
         {{"zud_readysent_json_1_1.netperf", 600}, {"zud_unsent_json_1_2.netperf", 400}, {"zud_x.memperf", 5000}},
         true, "netperf", ZUDSamplingLimitManager::kNoGlobalDiskBudget},
        {"the type under its budget", {action("netperf", "disk_bytes", Value(1000))},
         {{"zud_readysent_json_1_1.netperf", 999}, {"zud_x.memperf", 5000}}, false, "", 0},
        {"the type's record carries the global budget",
         {action("", "disk_bytes", Value(1000000)), action("netperf", "disk_bytes", Value(10))},
         {{"zud_readysent_json_1_1.netperf", 10}}, true, "netperf", 1000000},
        {"the type's first action is another option",
         {action("netperf", "data_sampling_rate", Value(100)), action("netperf", "disk_bytes", Value(10))},
         {{"zud_readysent_json_1_1.netperf", 100}}, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The directory is emptied for each case, so files of an earlier case are not counted.
        clearLogDirectory();
        for (const auto& [name, bytes] : c.files) fillFile(name, bytes);
        configure(c.actions);
        const std::size_t before = statisticsLines("disk_limit").size();
        EXPECT_EQ(limits()->isUseDiskBytesLimit("netperf", logDirectory()), c.refused);
        const auto lines = statisticsLines("disk_limit");
        // A refusal writes exactly one disk_limit line, and an allowed call writes none.
        ASSERT_EQ(lines.size(), before + (c.refused ? 1 : 0));
        if (!c.refused) continue;
        EXPECT_TRUE(has(lines.back(), "log_type=" + c.logType)) << lines.back();
        EXPECT_TRUE(has(lines.back(), "disk_limit=" + std::to_string(c.recorded))) << lines.back();
        EXPECT_TRUE(has(lines.back(), "cnt=1")) << lines.back();
        // A refused record is not written.
        EXPECT_EQ(record("netperf", 1)->write(), ZUDLogFile::kDropped);
    }
}

TEST_F(LogLimitsTest, DiskWalkCountsLinksAndFoldersNotWhatLinksPointTo) {
    clearLogDirectory();
    const std::string outside = NSSandbox::rootPath() + "/big-outside";
    writeText(outside, std::string(100000, 'x'));
    // The link points at 100000 bytes outside the directory, but only the link's own lstat size
    // may be counted.
    std::filesystem::create_symlink(outside, pathOf("zud_link.netperf"));
    std::filesystem::create_directories(pathOf("sub.netperf"));
    writeText(pathOf("sub.netperf") + "/inner.netperf", std::string(300, 'x'));
    writeText(pathOf("sub.netperf") + "/other", std::string(5000, 'x'));
    struct stat link {}, folder {};
    ASSERT_EQ(::lstat(pathOf("zud_link.netperf").c_str(), &link), 0);
    ASSERT_EQ(::lstat(pathOf("sub.netperf").c_str(), &folder), 0);
    // The budget is exactly the counted total: the link's own size, the folder's own size, and the
    // 300-byte .netperf file inside. The 5000-byte "other" file does not carry the suffix.
    // Reaching the total refuses, and one byte more allows.
    const int64_t counted = link.st_size + folder.st_size + 300;
    configure({action("netperf", "disk_bytes", Value(counted))});
    EXPECT_TRUE(limits()->isUseDiskBytesLimit("netperf", logDirectory()));
    configure({action("netperf", "disk_bytes", Value(counted + 1))});
    EXPECT_FALSE(limits()->isUseDiskBytesLimit("netperf", logDirectory()));
    // A directory that is gone holds nothing.
    configure({action("", "disk_bytes", Value(0))});
    EXPECT_FALSE(limits()->isUseDiskBytesLimit("netperf", logDirectory() + "/absent"));
}

TEST_F(LogLimitsTest, TrafficBudgets) {
    struct Case {
        const char* title;
        std::vector<Value> actions;
        uint64_t netperfBytes, memperfBytes;
        bool refused;
        int64_t recorded;  // the "flow_limit" value: traffic used
    };
    // Global and type budgets refuse only above their figure. Without a numeric global budget, the
    // default of 5242880 bytes applies: a type budget for memperf or a budget given as text leaves
    // it in place. The recorded value is the traffic used, such as 400 plus 700 giving 1100.
    const Case cases[] = {
        {"global at its budget", {action("", "flow_day", Value(1000))}, 600, 400, false, 0},
        {"global over its budget", {action("", "flow_day", Value(1000))}, 600, 401, true, 1001},
        {"the type at its budget", {action("netperf", "flow_day", Value(500))}, 500, 9000000, false, 0},
        {"the type over its budget", {action("netperf", "flow_day", Value(500))}, 501, 0, true, 501},
        {"another type's budget leaves the default", {action("memperf", "flow_day", Value(10))}, 5242881, 0, true,
         5242881},
        {"both, the type over", {action("", "flow_day", Value(1000)), action("netperf", "flow_day", Value(500))}, 600,
         0, true, 600},
        {"both, the whole day over", {action("", "flow_day", Value(1000)), action("netperf", "flow_day", Value(500))},
         400, 700, true, 1100},
        {"default at its budget", {}, 5242880, 0, false, 0},
        {"default over its budget", {}, 5242000, 881, true, 5242881},
        {"a budget that is no number leaves the default", {action("", "flow_day", Value("1000"))}, 2000, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A new manager would load the day's figures from the store file, so the manager is reset
        // and the file removed, and each case starts from zero traffic.
        ZUDSamplingLimitManager::resetSharedForTesting();
        std::filesystem::remove(ZUDSamplingLimitManager::todayUploadFlowInfoStorePath());
        configure(c.actions);
        // Zero means no upload of that type in this case, so nothing is recorded for it.
        if (c.netperfBytes) limits()->recordUploadSize(c.netperfBytes, std::string("netperf"));
        if (c.memperfBytes) limits()->recordUploadSize(c.memperfBytes, std::string("memperf"));
        const std::size_t before = statisticsLines("flow_limit").size();
        EXPECT_EQ(limits()->isUploadFlowLimit("netperf"), c.refused);
        const auto lines = statisticsLines("flow_limit");
        ASSERT_EQ(lines.size(), before + (c.refused ? 1 : 0));
        if (!c.refused) continue;
        EXPECT_TRUE(has(lines.back(), "log_type=netperf")) << lines.back();
        EXPECT_TRUE(has(lines.back(), "flow_limit=" + std::to_string(c.recorded))) << lines.back();
    }
}

// The traffic file as Python's plistlib reads it.
Value pythonPlist(const std::string& path) {
    // The small Python program loads the file with plistlib and prints it as JSON, which is then
    // parsed back into a Value.
    crashsink::TempFile program("import plistlib,json,sys\nprint(json.dumps(plistlib.load(open(sys.argv[1],'rb'))))\n");
    int status = 0;
    // A nonzero exit fails the test, but the output is still parsed and returned.
    const std::string output = crashsink::commandOutput("/usr/bin/python3 " + program.path() + " '" + path + "'", &status);
    EXPECT_EQ(status, 0) << output;
    return NSJSONSerialization::JSONObjectWithData(output);
}

std::string localDate(const NSDate& date) {
    const NSDateComponents parts = NSCalendar::currentCalendar()->components(
        NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay, date);
    // Gives the local year, month and day as four, two and two zero-padded digits joined by
    // dashes, the form expected in "day_date".
    return NSStringWithFormat("%04ld-%02ld-%02ld", static_cast<long>(parts.year()), static_cast<long>(parts.month()),
                              static_cast<long>(parts.day()));
}

// Day of the month in the current calendar, from 1 to 31, the form expected in "day_num".
int64_t dayOfMonth(const NSDate& date) { return NSCalendar::currentCalendar()->component(NSCalendarUnitDay, date); }

TEST_F(LogLimitsTest, TheDaysFiguresAreKept) {
    const std::string path = ZUDSamplingLimitManager::todayUploadFlowInfoStorePath();
    limits()->recordUploadSize(700, std::string("netperf"));
    // An upload without a type adds only to "all": 700 plus 300 gives 1000, while netperf stays at
    // 700.
    limits()->recordUploadSize(300, std::nullopt);
    // The store file is written on the file queue, so it is drained before Python reads it.
    drainFileQueue();
    Value stored = pythonPlist(path);
    EXPECT_EQ(stored.objectForKey(Value("all")), Value(1000));
    EXPECT_EQ(stored.objectForKey(Value("netperf")), Value(700));
    EXPECT_EQ(stored.objectForKey(Value("day_num")), Value(dayOfMonth(NSDate::date())));
    EXPECT_EQ(stored.objectForKey(Value("day_date")), Value(localDate(NSDate::date())));

    // Stored again on the way to the background; a new manager starts from the file.
    std::filesystem::remove(path);
    // Going to the background writes the file again. A fresh manager then starts from it and
    // reports netperf at 700.
    NSNotificationCenter::defaultCenter()->postNotificationName(UIApplicationDidEnterBackgroundNotification, Value());
    EXPECT_EQ(pythonPlist(path).objectForKey(Value("all")), Value(1000));
    ZUDSamplingLimitManager::resetSharedForTesting();
    EXPECT_EQ(limits()->uploadFlowInfos().objectForKey(Value("netperf")), Value(700));
}

TEST_F(LogLimitsTest, FiguresOfAnotherDayOrUnreadableStartFromZero) {
    const std::string path = ZUDSamplingLimitManager::todayUploadFlowInfoStorePath();
    const NSDate now = NSDate::date();
    const NSDate monthAgo = *NSCalendar::currentCalendar()->dateByAddingUnit(NSCalendarUnitMonth, -1, now);
    // Builds a store file. When the date is empty, day_date is left out. The "all" entry is given
    // as raw XML, so a case can make it a string.
    const auto plist = [](int64_t day, const std::string& date, const std::string& all) {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                           "<key>day_num</key><integer>" + std::to_string(day) + "</integer>";
        if (!date.empty()) text += "<key>day_date</key><string>" + date + "</string>";
        return text + "<key>all</key>" + all + "<key>netperf</key><integer>50</integer></dict></plist>";
    };
    struct Case {
        const char* title;
        std::string content;
        int64_t all;
        bool console;
    };
    // Only today's matching date keeps the figures. The same day number with another month's date,
    // or no date at all, starts from zero without a message. A file cut to 90 characters, text
    // that is no property list, or a count that is no number starts from zero and prints the
    // unreadable message.
    const Case cases[] = {
        {"today's", plist(dayOfMonth(now), localDate(now), "<integer>900</integer>"), 900, false},
        {"the same day of an earlier month", plist(dayOfMonth(now), localDate(monthAgo), "<integer>900</integer>"), 0,
         false},
        {"no date: written by an older process", plist(dayOfMonth(now), "", "<integer>900</integer>"), 0, false},
        {"truncated", plist(dayOfMonth(now), localDate(now), "<integer>900</integer>").substr(0, 90), 0, true},
        {"not a property list", "garbage", 0, true},
        {"a count that is no number", plist(dayOfMonth(now), localDate(now), "<string>x</string>"), 0, true},
    };
    // Console logging is switched on so that the unreadable message appears, and it is switched
    // off again after the cases.
    ZUDLog::setLogEnable(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        writeText(path, c.content);
        ZUDSamplingLimitManager::resetSharedForTesting();
        testing::internal::CaptureStdout();
        const Value figures = limits()->uploadFlowInfos();
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(figures.objectForKey(Value("all")), Value(c.all));
        // Whatever was loaded, the figures afterwards carry today's date.
        EXPECT_EQ(figures.objectForKey(Value("day_date")), Value(localDate(now)));
        EXPECT_EQ(console.find("upload traffic file unreadable") != std::string::npos, c.console) << console;
    }
    ZUDLog::setLogEnable(false);
}

TEST_F(LogLimitsTest, ANewDayStartsAtMidnight) {
    // While the scope lives, the manual clock stands in for the real one, so the test can jump
    // past midnight.
    ManualClock::Scope clock;
    configure({action("", "flow_day", Value(1000))});
    limits()->recordUploadSize(5000, std::string("netperf"));
    EXPECT_TRUE(limits()->isUploadFlowLimit("netperf"));
    const NSDate now = NSDate::date();
    const NSDate midnight = NSCalendar::currentCalendar()->startOfDayForDate(
        *NSCalendar::currentCalendar()->dateByAddingUnit(NSCalendarUnitDay, 1, now));
    // Moves one second past the next local midnight. The 5000 bytes recorded earlier then belong
    // to the previous day.
    ManualClock::advance(midnight.timeIntervalSinceDate(now) + 1);
    EXPECT_FALSE(limits()->isUploadFlowLimit("netperf"));
    const Value figures = limits()->uploadFlowInfos();
    EXPECT_EQ(figures.objectForKey(Value("all")), Value(0));
    // The type's entry is removed rather than set to zero.
    EXPECT_TRUE(figures.objectForKey(Value("netperf")).isNull());
    EXPECT_EQ(figures.objectForKey(Value("day_date")), Value(localDate(NSDate::date())));
    // The reset figures reach the file only through the file queue, so it is drained before the
    // file is read.
    drainFileQueue();
    EXPECT_EQ(pythonPlist(ZUDSamplingLimitManager::todayUploadFlowInfoStorePath()).objectForKey(Value("all")), Value(0));
}

}  // namespace
