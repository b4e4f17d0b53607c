// 3,000 events of about 1 KB and a few sessions leave in successive envelopes, each within
// the budget (the first, cut down, says the full size in "eof"), every event exactly once.

#include <algorithm>
#include <map>

#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>

#include "../EngineTestSupport.h"
#include "../SinkSupport.h"

using namespace zvtest;

// Fills the event table with 3,000 events of about 1,000 characters each and records three
// finished sessions. It then dispatches the build-report command round after round until the table
// is empty. Each round waits for a new request, an idle builder and no envelope files. Every
// received report that carries event ids must stay within the builder's data budget plus 4096
// bytes. The first such report must give an "eof" above the budget and hold all three sessions,
// and across at least two reports every id must appear exactly once.
TEST(ReportEnvelopes, ThreeThousandEventsLeaveInSuccessiveEnvelopesEachExactlyOnce) {
    sinks();
    sinks().primary.setDefaultAnswer(accepted());
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    ZVConfigureCache::sharedInstance()->setENetStatus(1);
    beginSession();

    constexpr int kEvents = 3000;
    std::vector<std::shared_ptr<ZVComEvent>> batch;
    for (int i = 0; i < kEvents; ++i) {
        auto e = countEvent("event-" + std::to_string(i));
        // The letter cycles through a–z by index, so event 27 gets 1,000 'b's; the "eof" check
        // below relies on the total exceeding one envelope's budget.
        e->values.setObject(Value(std::string(1000, 'a' + i % 26)), Value("payload"));
        batch.push_back(e);
    }
    ZVComEvent::addEvent(batch);
    for (int i = 0; i < 3; ++i) {
        const std::string sid = "finished-" + std::to_string(i);
        ZVANTerminate::insertSessionTable(sid, "1700000000000");
        ZVANTerminate::insertSessionEndTable(sid, "1700000060000");
    }
    ASSERT_EQ(rows(ZVUaDB::kEventTable), kEvents);

    auto builder = ZVEnvelopeBuild::sharedInstance();
    const int64_t budget = builder->maxDataSpace();
    // At most ten rounds, so a builder that stops draining makes the zero-rows expectation fail
    // instead of the loop running forever.
    for (int round = 0; round < 10 && rows(ZVUaDB::kEventTable) > 0; ++round) {
        const std::size_t before = sinks().primary.requests().size();
        ZVWorkDispatch::sendEvent(Value(), E_ZV_C_BUILD_REPORT, engine());
        ASSERT_TRUE(settle(
            [&] {
                // All three must hold before the next round: a request beyond those already
                // counted, the build job stopped, and no envelope files left on disk.
                return sinks().primary.requests().size() > before && !builder->jobRunning() &&
                       ZVFileUtility::envelopeFiles().count() == 0;
            },
            120));
        // Moves the clock past the current millisecond before the next build is dispatched.
        waitForNextMillisecond();
    }
    EXPECT_EQ(rows(ZVUaDB::kEventTable), 0);

    std::map<std::string, int> times;
    int reports = 0;
    for (const auto& text : receivedReports()) {
        const auto json = zvsink::parseJSON(text);
        const auto ids = eventIdsOf(json);
        // Reports without event ids are skipped, so they neither count as reports nor face the
        // first-report checks.
        if (ids.empty()) continue;
        SCOPED_TRACE(reports);
        EXPECT_LE(static_cast<int64_t>(text.size()), budget + 4096) << "within the budget (plus the base header)";
        if (reports == 0) {
            ASSERT_TRUE(json["header"].HasMember("eof"));
            EXPECT_GT(json["header"]["eof"].GetInt64(), budget);
            EXPECT_EQ(json["analytics"]["sessions"].Size(), 3u) << "the sessions go first";
        }
        for (const auto& id : ids) ++times[id];
        ++reports;
    }
    EXPECT_GE(reports, 2);
    EXPECT_EQ(times.size(), static_cast<std::size_t>(kEvents));
    // With the size check above, each of the 3,000 ids was delivered once: none dropped and none
    // sent twice.
    for (const auto& [id, n] : times) EXPECT_EQ(n, 1) << id;
}
