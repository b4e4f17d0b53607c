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

}  // namespace
