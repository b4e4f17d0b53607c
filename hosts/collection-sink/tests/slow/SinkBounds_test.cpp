// The bounds of the collection sink's reading: JSON nested past what a reader that recurses can
// follow, and uploads that are, or inflate to, more than any upload of the kits.

#include "../SinkUploads.h"

#include <filesystem>

using namespace sinktest;
namespace fs = std::filesystem;

namespace {

class SinkBounds : public SinkProgramTest {};

// JSON nested deeper than any report of the kits: a few hundred bytes of "[" would take a
// reader that recurses off its stack. The sink keeps such a value as text, says so, and serves
// on.
TEST_F(SinkBounds, DeeplyNestedJSONIsKeptAsTextWithAProblem) {
    const std::string deep(150000, '[');
    expectEachRecordedWithProblem(
        {
            {"a performance log line", "/apm_logs",
             multipart("zz", "file", "zud_readysent_startperf_1.json", gzip(deep)), "multipart/form-data; boundary=zz"},
            {"an analytics report", "/unify_logs", envelopeOf(deep, static_cast<int32_t>(deep.size())),
             "envelope/json"},
            {"a statistics line", "/api/crashsdk/logcollect", statisticsBodyOf(deep + "\n"), "application/octet-stream"},
        },
        200, "nested deeper");
}

// An upload beyond the bound, or a small one that inflates to far more than any upload of the
// kits: refused with 413 and recorded with its problem, at no cost of memory in the sink or of
// its file.
TEST_F(SinkBounds, UploadsBeyondTheBoundAreRefused) {
    const std::string bomb = gzip(std::string(20u << 20, 'a'));
    expectEachRecordedWithProblem(
        {
            {"a performance log", "/apm_logs", multipart("zz", "file", "zud_readysent_startperf_1.json", bomb),
             "multipart/form-data; boundary=zz"},
            {"a crash report", "/upload", multipart("zz", "file", "a_1_2_3_4_0_0.crash.gz", bomb),
             "multipart/form-data; boundary=zz"},
            {"a statistics body", "/api/crashsdk/logcollect", statisticsBodyOf(std::string(20u << 20, 'a')),
             "application/octet-stream"},
            {"a body larger than the bound itself", "/apm_logs", std::string(20u << 20, 'a'),
             "application/octet-stream"},
        },
        413, "16 MiB");
    EXPECT_LT(fs::file_size(sink_.outPath()), 1u << 20);
    EXPECT_LT(peakResidentKiB(sink_.process().pid()), 200L * 1024);
}

// Chunked bodies far past the bound are refused as a long one is, their bytes read and dropped:
// the sink holds no more of them than the bound. (A client that stops sending is cut off at the
// listener's deadline between reads and answered 408, its refusal recorded all the same: it is
// never taken.)
TEST_F(SinkBounds, LongChunkedBodiesAreRefusedWithoutBeingKept) {
    const struct {
        std::size_t mib;
        bool put;  // a method no service takes: refused all the same
    } cases[] = {{64, false}, {256, false}, {256, true}};
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mib) + " MiB" + (c.put ? " put" : ""));
        const auto answer = postChunked(sink_, "/apm_logs", c.mib << 20, "application/octet-stream", c.put);
        if (answer) EXPECT_EQ(answer->status, 413);
        const auto r = record(++n);
        EXPECT_FALSE((*r)["ok"].GetBool());
        EXPECT_TRUE(hasProblemWith(*r, "16 MiB"));
    }
    EXPECT_LT(peakResidentKiB(sink_.process().pid()), 200L * 1024);
}

// A sink that may map no more than 1.5 GB, sent the upload of 24 parts inflating to 15 MiB each
// that took it past 1.7 GB: it answers, refuses the upload, and serves on.
TEST(SinkMemory, ACappedSinkSurvivesAnUploadThatInflatesFarPastTheBound) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's runtime maps far more than the cap for its shadow memory";
#endif
    SinkProgram sink({.extra = {}, .roomOnDisk = std::nullopt, .addressSpace = std::size_t{1536} << 20});
    ASSERT_TRUE(sink.started()) << sink.process().err;
    const auto refused = post(sink, "/apm_logs", gzipForm("zz", 24, 15u << 20), "multipart/form-data; boundary=zz");
    ASSERT_TRUE(refused) << sink.process().err;
    EXPECT_EQ(refused->status, 413);
    const auto next = post(sink, "/upload", multipart("b", "file", "a_1_2_3_4_0_0.crash.gz", gzip("report")),
                           "multipart/form-data; boundary=b");
    ASSERT_TRUE(next) << sink.process().err;
    EXPECT_EQ(next->status, 200);
    EXPECT_FALSE(sink.process().wait(0)) << "the sink ended: " << sink.process().err;
}

}  // namespace
