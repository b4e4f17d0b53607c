// A session as a user has it: launch, open three devices, star one, switch tabs, go to the
// background and back, quit; then launch again. What reaches the collector: the configuration
// and imprint exchange first, then each session's start and (its launch's report, or the next
// launch's) its end; every record decodes and nothing comes twice.

#include "EndToEndSupport.h"

#include <openssl/evp.h>

#include <set>

using namespace e2e;

namespace {

std::string base64Decoded(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

class SessionEndToEnd : public EndToEnd {};

TEST_F(SessionEndToEnd, ASessionReachesTheCollectorInOrderAndOnce) {
    const auto first = launch("Enter Esc Down Enter * Esc Down Enter Esc 2 3 1 b b q");
    ASSERT_EQ(first.code, 0) << first.err;
    // The first launch's two sessions: the one the background ended, and the one the return
    // to the foreground began (its end is stored at "q" for the next launch's report).
    ASSERT_TRUE(sink_.waitFor([](const SinkRecords& r) {
        const auto marks = sessionMarks(r);
        return std::count_if(marks.begin(), marks.end(), [](const SessionMark& m) { return m.start; }) >= 2 &&
               std::count_if(marks.begin(), marks.end(), [](const SessionMark& m) { return !m.start; }) >= 1;
    }));
    const auto afterFirst = sessionMarks(sink_.records());
    std::vector<SessionMark> starts;
    for (const auto& m : afterFirst)
        if (m.start) starts.push_back(m);
    ASSERT_EQ(starts.size(), 2u);
    const std::string firstSession = starts[0].id, secondSession = starts[1].id;
    EXPECT_EQ(count(afterFirst, firstSession, false), 1u) << "the background ended the first session";
    EXPECT_EQ(count(afterFirst, secondSession, false), 0u) << "the session \"q\" ended is reported next launch";
    EXPECT_LT(starts[0].startTime, starts[1].startTime);

    // The stored end leaves with the next report; a launch that quits at once may not build one
    // before its end (the report would then wait for the launch after), so this one goes to
    // the background first, which builds one.
    const auto second = launch("b q");
    ASSERT_EQ(second.code, 0) << second.err;
    ASSERT_TRUE(sink_.waitFor([&](const SinkRecords& r) { return count(sessionMarks(r), secondSession, false) == 1; }))
        << describe(sink_.records()) << second.err;

    const SinkRecords records = sink_.records();
    expectEveryRecordDecodes(records);
    expectNothingSentTwice(records);
    const auto all = envelopes(records);
    ASSERT_FALSE(all.empty());
    // The configuration exchange comes first; its imprint (with the ZVID the collector granted)
    // rides in the header of the reports built after its answer.
    EXPECT_EQ(member(*all.front(), "path"), "/zcfg");
    std::set<int64_t> serials;
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& r = *all[i];
        if (i) {
            EXPECT_EQ(member(r, "path"), "/unify_logs");
        }
        // Each envelope is numbered once (an envelope parked while offline or behind the zero
        // key leaves after younger ones, so their build times need not come in order).
        EXPECT_TRUE(serials.insert(r["serial"].GetInt64()).second) << r["serial"].GetInt64();
    }
    EXPECT_NE(base64Decoded(member((*all.back())["report"]["header"], "imprint")).find("zvid-collection-sink"),
              std::string::npos);
    // A session's end never comes before its start; the starts come in the order they began.
    const auto marks = sessionMarks(records);
    int64_t lastStart = 0;
    for (const auto& m : marks) {
        if (m.start) {
            EXPECT_GT(m.startTime, lastStart) << m.id;
            lastStart = m.startTime;
            continue;
        }
        const auto start = std::find_if(marks.begin(), marks.end(),
                                        [&](const SessionMark& s) { return s.start && s.id == m.id; });
        ASSERT_NE(start, marks.end()) << m.id;
        EXPECT_LE(start->seq, m.seq) << m.id;
        EXPECT_EQ(m.startTime, start->startTime) << m.id;
        EXPECT_GE(m.endTime, m.startTime) << m.id;
    }
}

}  // namespace

namespace {

// The performance records of a launch, in the log files the uploader sent (every 10 s).
std::vector<const rapidjson::Value*> logRecords(const SinkRecords& records, const std::string& type) {
    std::vector<const rapidjson::Value*> out;
    for (const auto& r : records.records) {
        if (member(*r, "kind") != "logs") continue;
        for (const auto& file : (*r)["files"].GetArray())
            for (const auto& record : file["records"].GetArray())
                if (member(record, "type") == type) out.push_back(&record);
    }
    return out;
}

// The first launch's launch time is measured up to the first screen's appearance and reaches
// the collector in the uploader's next pass, once.
TEST_F(SessionEndToEnd, TheLaunchTimeOfTheFirstStartReachesTheCollector) {
    auto app = start();
    ASSERT_TRUE(app->waitFor("iPhone 1  (iPhone1,1)")) << app->screen.text();
    ASSERT_TRUE(waitWhileRunning(*app, [](const SinkRecords& r) { return !logRecords(r, "startperf").empty(); }))
        << describe(sink_.records());
    EXPECT_EQ(quit(*app), 0);

    const auto records = sink_.records();
    expectEveryRecordDecodes(records);
    const auto launches = logRecords(records, "startperf");
    ASSERT_EQ(launches.size(), 1u);
    const auto& launch = *launches[0];
    EXPECT_EQ(member(launch, "w_url"), "ViewController") << "the first screen";
    EXPECT_EQ(member(launch, "pkg"), "com.velkor.quorin");
    EXPECT_EQ(number(launch, "w_type"), 0) << "a cold start";
    // The process began before its first screen was built.
    EXPECT_GT(number(launch, "wd_exec"), 0);
    EXPECT_LE(number(launch, "wd_exec"), number(launch, "wd_build"));
}

}  // namespace
