// The facade's start in child apps against the TLS collection sink: the notice, the crash
// reporter and its user info, the configuration request, the flags right after start, a
// second start, the start through the analytics kit, and the crash reports the page trail,
// script exceptions and the crash callback leave behind (read with Python's json and the crash
// core's report reader).

#include "FacadeChildRun.h"

#include <crash_core/CRReportStore.h>

using namespace installationtest;
using namespace facadetest;

namespace {

TEST_F(FacadeStartTest, AFreshStart) {
    const Launch launch = run({"start", "await-config", "facts", "flags", "exit"});

    const std::vector<std::string> notice = noticeLines(launch);
    ASSERT_EQ(notice.size(), 14u) << launch.output;
    for (int i : {0, 3}) {
        SCOPED_TRACE(notice[i]);
        EXPECT_EQ(notice[i].front(), '=');
        EXPECT_EQ(notice[i].back(), '=');
    }
    EXPECT_EQ(notice[4], "    [NSURLProtocol registerClass:[ZVURLProtocol class]];");
    EXPECT_EQ(notice[5], "");
    EXPECT_EQ(notice[6], "    RUZORConfig* config = [RUZORConfig defaultConfig];");
    EXPECT_EQ(notice[7], "    config.networkEnable = YES;");
    EXPECT_EQ(notice[8], "    [VUVuvevConfigure setAPMConfig:config];");
    EXPECT_EQ(notice[9], "    [ZVConfigure initWithAppkey:ZVAPPKEY channel:ZVChannel];");
    EXPECT_EQ(notice[10], "");
    EXPECT_EQ(notice[13], std::string(61, '='));

    EXPECT_EQ(launch.value("installed"), "YES");
    const Value userInfo = parsed(launch.value("user-info"));
    EXPECT_EQ(userInfo.objectForKey(Value("zv_app_key")), Value(kAppKey));
    EXPECT_EQ(userInfo.objectForKey(Value("zv_app_channel")), Value("App Store"));
    EXPECT_EQ(userInfo.objectForKey(Value("zv_crash_sdk_version")), Value("1.5.6"));
    EXPECT_EQ(userInfo.objectForKey(Value("zv_sdk_type")), Value("iOS"));
    EXPECT_EQ(userInfo.objectForKey(Value("zv_ver")), Value("2.4"));
    EXPECT_EQ(userInfo.objectForKey(Value("zv_vcode")), Value("240"));
    EXPECT_TRUE(userInfo.objectForKey(Value("zv_app_start_time")).isNumber());
    // The platform information is the same dictionary.
    const Value platform = parsed(launch.value("platform-info"));
    for (const auto& [key, value] : platform.asDictionary()) {
        SCOPED_TRACE(key.stringValue());
        EXPECT_EQ(userInfo.objectForKey(key), value);
    }

    EXPECT_EQ(launch.value("config-answered"), "YES");
    // SetUp gave /apm_cc a default answer with an empty action list, and the first request the
    // child sent must be a GET.
    const auto requests = config.requests("/apm_cc");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].method, "GET");

    // Without setAPMConfig: no module switch, no "oom" flag, no network monitoring.
    EXPECT_EQ(parsed(launch.value("flags")), kStartFlags);
    EXPECT_EQ(launch.value("stored-config"), "NO");
    EXPECT_EQ(launch.value("network-hooks"), "NO");
    EXPECT_EQ(launch.value("block-checker"), "NO");
}

// Run without the analytics kit: a start through a reflective call must leave the same flags as a
// direct start.
TEST_F(FacadeStartTest, TheFlagsRightAfterStartByName) {
    const Launch launch = run({"start-by-name", "flags", "exit"}, false);
    EXPECT_EQ(launch.value("answered"), "YES");
    EXPECT_EQ(parsed(launch.value("flags")), kStartFlags);
}

// A second start prints the already-started line and no second notice; the registerClass line is
// counted once. The flags stay as after one start.
TEST_F(FacadeStartTest, ASecondStartPrintsALineAndDoesNothing) {
    const Launch launch = run({"start", "start", "flags", "exit"});
    EXPECT_EQ(countLines(launch, "    [NSURLProtocol registerClass:[ZVURLProtocol class]];"), 1u) << launch.output;
    EXPECT_NE(launch.output.find("log initVUVuvev: the monitoring kit has already started"), std::string::npos)
        << launch.output;
    EXPECT_EQ(parsed(launch.value("flags")), kStartFlags);
}

// crash-enable=0 sets crash, crashNative and crashOcNativeUser to 0 and reports active and
// tracking as NO, and =1 sets them back to 1. la stays 1 both times, and keys print in sorted
// order.
TEST_F(FacadeStartTest, SwitchingCrashCaptureOffAndOnAgain) {
    const Launch launch = run({"start", "crash-enable=0", "crash-enable=1", "exit"}, false);
    EXPECT_EQ(launch.value("crash-enable-0"),
              R"({"anr":0,"crash":0,"crashNative":0,"crashOcNativeUser":0,"la":1,"net":0,"pa":0,"version":0})"
              " active=NO tracking=NO");
    EXPECT_EQ(launch.value("crash-enable-1"),
              R"({"anr":0,"crash":1,"crashNative":1,"crashOcNativeUser":1,"la":1,"net":0,"pa":0,"version":0})"
              " active=YES tracking=YES");
}

// With the kit present, zv_root carries its jailbreak answer, YES or NO, instead of being null.
TEST_F(FacadeStartTest, TheAppsStartThroughTheAnalyticsKit) {
    const Launch launch = run({"analytics-start", "facts", "flags", "exit"});
    EXPECT_EQ(noticeLines(launch).size(), 14u) << launch.output;
    EXPECT_EQ(launch.value("installed"), "YES");
    const Value platform = parsed(launch.value("platform-info"));
    EXPECT_EQ(platform.objectForKey(Value("zv_app_key")), Value(kAppKey));
    // The analytics kit is there: its jailbreak answer is sent.
    const Value root = platform.objectForKey(Value("zv_root"));
    EXPECT_TRUE(root == Value("YES") || root == Value("NO")) << launch.value("platform-info");
    EXPECT_EQ(parsed(launch.value("flags")), kStartFlags);
}

// Runs Python's json over a report file; answers what the expression printed.
std::string pythonOverReport(const std::filesystem::path& report, const std::string& expression) {
    // The expression sits inside double quotes and the path inside single quotes, so neither may
    // contain its own quote. A failed command answers "(python failed)", which makes any
    // comparison fail with visible text.
    auto out = crashsink::runCommand("/usr/bin/python3 -c \"import json,sys; r=json.load(open(sys.argv[1])); " +
                                     expression + "\" '" + report.string() + "'");
    return out.value_or("(python failed)");
}

TEST_F(FacadeStartTest, ACrashAfterNavigatingCarriesThePageTrail) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    AppSandbox app("facade-trail");
    // The sandbox is passed in, so its report files stay readable after the launch. "navigate"
    // pushes the detail page before the crash.
    const Launch launch = run({"start", "navigate", "segv"}, true, &app);
    EXPECT_EQ(launch.exitSignal, SIGSEGV) << launch.output;
    const auto reports = app.filesNamed("-report-");
    ASSERT_EQ(reports.size(), 1u) << launch.output;
    // The newest entry of the trail in the report's user section is the pushed page's arrival.
    EXPECT_EQ(pythonOverReport(reports[0], "u=r['user']['CustomUserInfo']; t=u['zv_trackcrash_log']; "
                                           "print(t[0][1], t[0][2], t[0][3], 'zv_action_log' in u, u['zv_app_key'])"),
              "FacadeChildDetailPage DidAppear 0 False demo-app-key\n");

    // The crash core's own reader finds the same trail.
    const std::string name = reports[0].filename().string();
    // The store name is the report file's name up to "-report-", and its directory is the report's
    // folder. One ID is read back, and the text is released with free through the unique_ptr.
    ASSERT_TRUE(crcrs_initialize(name.substr(0, name.find("-report-")).c_str(), reports[0].parent_path().c_str()));
    int64_t id = 0;
    ASSERT_EQ(crcrs_getReportIDs(&id, 1), 1);
    std::unique_ptr<char, decltype(&std::free)> text(crcrs_readReport(id), &std::free);
    ASSERT_TRUE(text);
    const Value trail = parsed(text.get()).valueForKeyPath("user.CustomUserInfo.zv_trackcrash_log");
    ASSERT_TRUE(trail.isArray());
    EXPECT_EQ(trail[0][1], Value("FacadeChildDetailPage"));
    EXPECT_EQ(trail[0][2], Value("DidAppear"));
}

// Three 60,000-character lines of a, b and c go in. The report keeps the first two and not the
// third, and the 256-character reason appears quoted with no 257th r.
TEST_F(FacadeStartTest, AScriptExceptionKeepsTwoLinesOf60000) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    AppSandbox app("facade-script");
    const Launch launch = run({"start", "script-exception", "exit"}, false, &app);
    ASSERT_EQ(launch.value("reports"), "1") << launch.output;
    const auto reports = app.filesNamed("-report-");
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = readFile(reports[0]);
    EXPECT_NE(report.find(std::string(60'000, 'a')), std::string::npos);
    EXPECT_NE(report.find(std::string(60'000, 'b')), std::string::npos);
    EXPECT_EQ(report.find(std::string(60'000, 'c')), std::string::npos);
    // The reason is cut to 256 characters.
    EXPECT_NE(report.find("\"" + std::string(256, 'r') + "\""), std::string::npos);
    EXPECT_EQ(report.find(std::string(257, 'r')), std::string::npos);
}

// 128 emoji are 256 UTF-16 units. The side file must hold exactly these, so the cut falls between
// pairs, never inside one.
TEST_F(FacadeStartTest, TheCrashCallbacksTextIsCutAt256UnitsBetweenPairs) {
    SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER();
    AppSandbox app("facade-callback");
    const Launch launch = run({"start", "crash-callback", "segv"}, false, &app);
    EXPECT_EQ(launch.exitSignal, SIGSEGV) << launch.output;
    const auto sideFiles = app.filesNamed("-ext-");
    ASSERT_EQ(sideFiles.size(), 1u) << launch.output;
    std::string expected;
    for (int k = 0; k < 128; ++k) expected += "\U0001F600";
    EXPECT_EQ(readFile(sideFiles[0]), expected);
}

}  // namespace
