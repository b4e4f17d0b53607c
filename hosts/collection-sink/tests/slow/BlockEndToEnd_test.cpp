// A blocked main thread: in the host's test program with every kit started, a row that holds
// the main thread for 12 s while the block checker beats at its default pace (a beat every
// 2 s, a block after 3 missed checks). A "block" report with the main thread's stack reaches
// the collector by the next delivery pass, and the app recovers and keeps working.

#include "EndToEndSupport.h"

using namespace e2e;

namespace {

class BlockEndToEnd : public EndToEnd {
protected:
    std::map<std::string, std::string> kits() const {
        return {{"HOST_TEST_KITS", "on"}, {"APP_BUNDLE_PATH", bundle_}};
    }
    std::string bundle_ = folder_.makeBundle();
};

TEST_F(BlockEndToEnd, ABlockedMainThreadIsReportedWithItsStackAndTheAppRecovers) {
    {
        auto app = start(HOST_TEST_PROGRAM, kits());
        ASSERT_TRUE(app->waitFor("active · airplane off")) << app->screen.text();
        // The block checker starts some seconds after the performance side's configuration has
        // been applied; by the uploader's first pass (10 s after the start) it beats. From then
        // on, a 12 s hold covers three missed checks whatever the phase of the beats.
        ASSERT_TRUE(waitWhileRunning(*app, [](const SinkRecords& r) {
            return std::any_of(r.records.begin(), r.records.end(),
                               [](const auto& record) { return member(*record, "kind") == "logs"; });
        })) << describe(sink_.records());
        app->type("3");
        ASSERT_TRUE(app->waitFor("Block 12 s")) << app->screen.text();
        app->type("\r");
        ASSERT_TRUE(app->waitFor("blocked 1", 60)) << app->screen.text();
        // It keeps working: the other tabs answer.
        app->type("1");
        ASSERT_TRUE(app->waitFor("Row 1")) << app->screen.text();
        EXPECT_EQ(quit(*app), 0);
    }
    // Delivered in this launch or stored for the next one.
    auto delivered = [this](const SinkRecords& r) {
        return !reportsOfType(r, "block").empty() && storedReports(folder_.sandbox()) == 0;
    };
    if (!delivered(sink_.records())) {
        auto app = start(HOST_TEST_PROGRAM, kits());
        ASSERT_TRUE(waitWhileRunning(*app, delivered))
            << describe(sink_.records()) << storedReports(folder_.sandbox()) << " stored\n"
            << sinktest::readWhole(folder_.system() + "/console.log").substr(0, 4000);
        EXPECT_EQ(quit(*app), 0);
    }

    const auto records = sink_.records();
    expectEveryRecordDecodes(records);
    const auto blocks = reportsOfType(records, "block");
    ASSERT_FALSE(blocks.empty());
    const std::string text = member(*blocks[0], "text");
    SCOPED_TRACE(text.substr(0, 3000));
    EXPECT_NE(text.find("*** uncaught exception 'block', reason: 'block'"), std::string::npos);
    // The main thread (the report's thread 0) was inside the row's tap when the block was seen.
    EXPECT_NE(threadFrameNames(text, "Thread 0:", HOST_TEST_PROGRAM).find("HostTestBlock::tableViewDidSelectRowAtIndexPath"),
              std::string::npos);
    // A copy that came again (its first upload's answer cut off by the launch's end) is the
    // same report.
    const std::string incident = text.substr(0, text.find('\n'));
    for (const auto* block : blocks) EXPECT_EQ(member(*block, "text").substr(0, incident.size()), incident);
}

}  // namespace
