// End to end: with monitoring on, an app request to a loopback server becomes a "netperf"
// line, stamped with the ZVID, inside a log file the uploader sends to the collection sink
// (read back gunzipped); the kit's own configuration request rides along in the same batch,
// marked as an own-host record.

#include <monitoring_monitors/NSURLSessionZUDNetwork.h>
#include <monitoring_monitors/ZUDNetwork.h>
#include <monitoring_monitors/ZVNetwork.h>
#include <monitoring_services/ZUDReachabilityManager.h>
#include <sstream>
#include <platform_net/SCNetworkReachability.h>

#include "../../services/tests/LogTestSupport.h"
#include "ZVIDTestSupport.h"
#include "../../../platform/net/tests/LoopbackServer.h"
#include "../../../platform/net/tests/URLSessionRecorder.h"

using namespace monitoring_test;

namespace {

constexpr char kLogs[] = "/apm_logs";

class NetworkEndToEndTest : public LogTest {};

TEST_F(NetworkEndToEndTest, AnAppRequestReachesTheSinkAsANetperfLine) {
    ZUDTimings timings = ZUDTimings::current();
    timings.networkBatchDelay = 0.05;
    ZUDTimings::setForTesting(timings);
    (void)ZVNetwork::shareInstance();
    ZUDNetwork::enableNetwork(true);
    auto uploader = ZUDFileUploaderManager::sharedInstance();
    startCoreOnline(config);
    if (HasFatalFailure()) return;
    postZvid("zvid-e2e");

    LoopbackServer app;
    app.routes().Get("/catalogue", [](const httplib::Request&, httplib::Response& res) { res.set_content("[]", "application/json"); });
    app.start();
    auto caller = std::make_shared<URLSessionRecorder>();
    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration(), caller, nullptr);
    session->dataTaskWithURL(NSURL::URLWithString(app.url("/catalogue")))->resume();
    ASSERT_TRUE(caller->waitForCompletion(30));
    session->finishTasksAndInvalidate();

    // The batch's last record asks for the upload: its file becomes ready-sent.
    ASSERT_TRUE(waitFor([&] { return !namesWithPrefix(ZUDLogFileNames::kReadySentPrefix).empty(); }, 30));
    uploader->scanAndUploadFiles();
    ASSERT_TRUE(waitFor([&] { return config.requestCount(kLogs) >= 1; }, 30));
    const auto form = crashsink::decodeFormParts(config.requests(kLogs)[0]);
    ASSERT_TRUE(form.problem.empty()) << form.problem;
    ASSERT_EQ(form.parts.size(), 1u);
    ASSERT_TRUE(form.parts[0].gunzipped.has_value());
    const std::string text = *form.parts[0].gunzipped;
    bool appLine = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const Value record = NSJSONSerialization::JSONObjectWithData(line);
        ASSERT_TRUE(record.isDictionary()) << line;
        EXPECT_EQ(record.objectForKey(Value("type")), Value("netperf"));
        EXPECT_EQ(record.objectForKey(Value("zv_zvid")), Value("zvid-e2e"));
        const std::string res = record.objectForKey(Value("wk_res")).asStdString();
        if (res == app.url("/catalogue")) {
            appLine = true;
            EXPECT_EQ(record.objectForKey(Value("wk_rc")), Value("200"));
            EXPECT_TRUE(record.objectForKey(Value("isValidUrl")).isNull());
        } else {
            EXPECT_NE(res.find("127.0.0.2"), std::string::npos) << res;
            EXPECT_EQ(record.objectForKey(Value("isValidUrl")), Value(false));
        }
    }
    EXPECT_TRUE(appLine) << text;
    drainFileQueue();
}

}  // namespace
