// Offline: a launch in airplane mode reaches no collector, whatever it records; the next
// launch with the network delivers all of it once, the oldest first.

#include "EndToEndSupport.h"

using namespace e2e;

namespace {

class OfflineEndToEnd : public EndToEnd {};

TEST_F(OfflineEndToEnd, WhatWasRecordedOfflineIsDeliveredOnceOldestFirst) {
    // Three sessions: the launch's, and one for each return to the foreground.
    const auto offline = launch("Enter Esc b b Down Enter Esc b b q", {"--offline"});
    ASSERT_EQ(offline.code, 0) << offline.err;
    EXPECT_EQ(sink_.records().size(), 0u) << "nothing leaves a device in airplane mode";

    // In the background before it quits: the online launch builds a report before it ends.
    const auto online = launch("b q");
    ASSERT_EQ(online.code, 0) << online.err;
    // The offline launch's three sessions (the last ended at its "q") and the online one.
    ASSERT_TRUE(sink_.waitFor([](const SinkRecords& r) {
        const auto marks = sessionMarks(r);
        return std::count_if(marks.begin(), marks.end(), [](const SessionMark& m) { return m.start; }) >= 4 &&
               std::count_if(marks.begin(), marks.end(), [](const SessionMark& m) { return !m.start; }) >= 4;
    })) << describe(sink_.records());
    const SinkRecords records = sink_.records();
    expectEveryRecordDecodes(records);
    expectNothingSentTwice(records);
    ASSERT_FALSE(envelopes(records).empty());
    EXPECT_EQ(member(*envelopes(records).front(), "path"), "/zcfg");

    const auto marks = sessionMarks(records);
    std::vector<SessionMark> starts, ends;
    for (const auto& m : marks) (m.start ? starts : ends).push_back(m);
    ASSERT_EQ(starts.size(), 4u);
    ASSERT_EQ(ends.size(), 4u);
    // Oldest first: the starts arrive in the order the sessions began, and so do the ends.
    for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_LT(starts[i - 1].startTime, starts[i].startTime) << i;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ends[i].id, starts[i].id);
        if (i) {
            EXPECT_LE(ends[i - 1].seq, ends[i].seq);
        }
    }
}

}  // namespace
