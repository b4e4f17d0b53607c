// An exit the kits cannot explain: a launch killed (SIGKILL) while in the foreground is taken,
// at the next launch, for an out-of-memory exit, and its record reaches the collector; killed
// in the background, or ended by "q", it is not.

#include "EndToEndSupport.h"

#include <csignal>

using namespace e2e;

namespace {

class OutOfMemoryEndToEnd : public EndToEnd {
protected:
    // One launch ended as `end` says ("kill", "background kill" or "quit"), then the next
    // launch until the kit's statistics of its start arrived (the out-of-memory check runs
    // before them); the out-of-memory records that reached the collector.
    std::vector<const rapidjson::Document*> afterALaunchThatEnded(const std::string& end) {
        {
            auto app = start();
            EXPECT_TRUE(app->waitFor("active · airplane off")) << app->screen.text();
            // The next launch's statistics are what this one recorded: it ends only once it has.
            EXPECT_TRUE(waitWhileRunning(*app, [&] { return statisticsRecorded(folder_.sandbox()); }, 30));
            if (end == "quit") {
                EXPECT_EQ(quit(*app), 0);
            } else {
                if (end == "background kill") {
                    app->type("b");
                    EXPECT_TRUE(app->waitFor("background")) << app->screen.text();
                }
                app->signal(SIGKILL);
                EXPECT_TRUE(app->wait(60).has_value());
            }
        }
        const auto statisticsBefore = statistics(sink_.records());
        {
            auto app = start();
            EXPECT_TRUE(waitWhileRunning(*app, [&](const SinkRecords& r) { return statistics(r) > statisticsBefore; }))
                << describe(sink_.records());
            EXPECT_EQ(quit(*app), 0);
        }
        records_ = sink_.records();
        expectEveryRecordDecodes(records_);
        return reportsOfType(records_, "mem");
    }

    static std::size_t statistics(const SinkRecords& records) {
        return static_cast<std::size_t>(std::count_if(records.records.begin(), records.records.end(),
                                                      [](const auto& r) { return member(*r, "kind") == "stats"; }));
    }

    SinkRecords records_;
};

TEST_F(OutOfMemoryEndToEnd, AForegroundKillIsReportedAsAnOutOfMemoryExit) {
    const auto reports = afterALaunchThatEnded("kill");
    ASSERT_EQ(reports.size(), 1u) << describe(records_);
    const std::string text = member(*reports[0], "text");
    SCOPED_TRACE(text);
    // The exit state the last launch left: still running when it ended.
    EXPECT_NE(text.find("\"exitStatus\" : \"running\""), std::string::npos);
    EXPECT_NE(text.find("\"Model\" : \"iPhone12,3\""), std::string::npos);
}

TEST_F(OutOfMemoryEndToEnd, ABackgroundKillIsNotAnOutOfMemoryExit) {
    EXPECT_TRUE(afterALaunchThatEnded("background kill").empty()) << describe(records_);
}

TEST_F(OutOfMemoryEndToEnd, AQuitIsNotAnOutOfMemoryExit) {
    EXPECT_TRUE(afterALaunchThatEnded("quit").empty()) << describe(records_);
}

}  // namespace
