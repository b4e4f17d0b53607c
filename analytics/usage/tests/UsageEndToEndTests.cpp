// Usage analytics started by the analytics entry against the TLS collection sinks: a
// scripted launch's events and sessions reach the sink and leave the store.

#include <algorithm>

#include <analytics_common/ZVConfigure.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <platform_uikit/UIApplication.h>

#include "EngineTestSupport.h"
#include "SinkSupport.h"

using namespace zvtest;

TEST(UsageEndToEnd, AScriptedLaunchReachesTheSinkAndLeavesTheStore) {
    sinks();
    sinks().primary.setAnswerForPath("/zcfg", accepted(1, {{"cfgfd", "1"}, {"zvid", "zvid-usage"}}));
    sinks().primary.setAnswerForPath("/unify_logs", accepted());
    ZVConfigureCache::sharedInstance()->setENetStatus(1);

    ZVConfigure::initWithAppkey(Value(kAppKey), Value("App Store"));
    auto app = UIApplication::sharedApplication();
    app->finishLaunching();
    ASSERT_TRUE(settle([] { return ZVConfigureCache::objectWithKey("zvZeroKey") == Value("YES"); }, 60));
    ASSERT_EQ(watcher()->sessionStatus(), 1);
    const std::string sid = engine()->sessionID();

    // Three count events are queued through the work dispatcher with the engine as target, so they
    // take the same path as the app's own events.
    for (const char* id : {"open_list", "tap_item", "share"})
        ZVWorkDispatch::sendEvent(Value(countEvent(id)), E_ZV_A_EVENT, engine());
    // Entering the background ends the session, which gives it the duration that the sink check
    // below requires.
    app->simulateEnterBackground();

    auto builder = ZVEnvelopeBuild::sharedInstance();
    std::vector<std::string> seen;
    bool sessionSeen = false;
    // The check polls for up to 120 and rebuilds its tally from every received report each time.
    ASSERT_TRUE(settle(
        [&] {
            // Clearing first keeps ids from earlier polls from being counted twice, since each
            // poll rereads all reports.
            seen.clear();
            sessionSeen = false;
            for (const auto& text : receivedReports()) {
                const auto json = zvsink::parseJSON(text);
                for (const auto& id : eventIdsOf(json)) seen.push_back(id);
                // Only a session with an id and a duration, and whose id is this launch's, counts.
                if (json.IsObject() && json.HasMember("analytics") && json["analytics"].HasMember("sessions"))
                    for (const auto& s : json["analytics"]["sessions"].GetArray())
                        sessionSeen = sessionSeen || (s.HasMember("id") && s.HasMember("duration") &&
                                                      std::string(s["id"].GetString()) == sid);
            }
            // Three ids alone are not enough: no build job may be running and no envelope file may
            // remain, so nothing is still waiting to be sent.
            return seen.size() >= 3 && sessionSeen && !builder->jobRunning() &&
                   ZVFileUtility::envelopeFiles().count() == 0;
        },
        120))
        << "events seen: " << seen.size();
    std::sort(seen.begin(), seen.end());
    // Sorting makes arrival order irrelevant, and the exact match also fails on a repeat, such as
    // a resent "share" giving four ids.
    EXPECT_EQ(seen, (std::vector<std::string>{"open_list", "share", "tap_item"}));
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 0);
    EXPECT_TRUE(ZVUaDB::sharedInstance()->loadSdTable("").empty()) << "the finished session left the store";
}
