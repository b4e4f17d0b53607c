// Launch records and memory samples at the collection sink: a launch record parked before
// the core and the ZVID, and a memory sample taken with both, leave in the uploader's batch
// as "startperf" and "memperf" lines stamped with the ZVID and the platform info.

#include <monitoring_monitors/DADuviva.h>
#include <monitoring_monitors/DADuvivaFile.h>
#include <monitoring_monitors/ZVMemory.h>

#include <sstream>

#include "../../services/tests/LogTestSupport.h"
#include "ZVIDTestSupport.h"

using namespace monitoring_test;

namespace {

class RecordsAtTheSinkTest : public LogTest {
protected:
    // Path on the collector config whose recorded requests hold the log uploads; both the
    // before-count and the read-back below use it.
    static constexpr char kLogs[] = "/apm_logs";

    void SetUp() override {
        LogTest::SetUp();
        (void)DADuviva::shareInstance();
        // Platform info is set before any record is made, so both tests can expect "zv_os" on
        // their lines; only the memory test also checks "zv_root".
        ZUDUtils::setPlatformInfo(dictOf({{Value("zv_os"), Value("linux")}, {Value("zv_root"), Value("NO")}}));
    }

    // Every open log file made ready, one upload pass, and the lines the sink received.
    std::vector<Value> uploadedLines() {
        // Runs on the common serial queue, so the status change cannot interleave with writes
        // queued there. Each open file is marked ready-sent so that the following upload pass
        // includes it.
        dispatch_sync(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), [] {
            auto writer = ZUDLogFileWriter::sharedInstance();
            const auto open = writer->writerArrays();
            for (const auto& element : open) (void)writer->changeFileStatusToReadySent(element);
        });
        // Counted before the upload so that the wait needs a new request, not one from an earlier
        // pass.
        const std::size_t before = config.requestCount(kLogs);
        ZUDFileUploaderManager::sharedInstance()->scanAndUploadFiles();
        EXPECT_TRUE(waitFor([&] { return config.requestCount(kLogs) > before; }, 30));
        std::vector<Value> lines;
        // Reads every request to the path, not just the newest one, so lines from any earlier
        // upload are also returned.
        for (const auto& request : config.requests(kLogs)) {
            const auto form = crashsink::decodeFormParts(request);
            EXPECT_TRUE(form.problem.empty()) << form.problem;
            for (const auto& part : form.parts) {
                // Parts with no gunzipped body are skipped; only the compressed log text carries
                // records.
                if (!part.gunzipped) continue;
                std::istringstream text(*part.gunzipped);
                // Each line of the decompressed text is parsed as one JSON record.
                for (std::string line; std::getline(text, line);) lines.push_back(NSJSONSerialization::JSONObjectWithData(line));
            }
        }
        return lines;
    }

    // Keeps the lines whose "type" equals the given string exactly, in their original order.
    static std::vector<Value> ofType(const std::vector<Value>& lines, const char* type) {
        std::vector<Value> picked;
        for (const Value& line : lines)
            if (line.objectForKey(Value("type")) == Value(type)) picked.push_back(line);
        return picked;
    }
};

TEST_F(RecordsAtTheSinkTest, ALaunchRecordParkedBeforeTheCoreArrivesWithTheZVID) {
    Value record = Value::mutableDictionary();
    record.setObject(Value("startperf"), Value("type"));
    record.setObject(Value(int64_t(0)), Value("w_type"));
    record.setObject(Value("LaunchRootPage"), Value("w_url"));
    // The record has no "zv_zvid" and is sent before the core starts. Draining the main queue lets
    // it be parked before the core comes up.
    DADuvivaFile::sendLaunch(record);
    drainMainQueue();
    startCoreOnline(config);
    // startCoreOnline can fail fatally inside a helper, so the test body returns here instead of
    // carrying on without a core.
    if (HasFatalFailure()) return;
    // Posting the ZVID releases the parked record, stamped with this value, into a log file.
    postZvid("Z-SINK");

    const std::vector<Value> launches = ofType(uploadedLines(), "startperf");
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].objectForKey(Value("w_url")), Value("LaunchRootPage"));
    EXPECT_EQ(launches[0].objectForKey(Value("zv_zvid")), Value("Z-SINK"));
    EXPECT_EQ(launches[0].objectForKey(Value("zv_os")), Value("linux"));
}

TEST_F(RecordsAtTheSinkTest, AMemorySampleArrivesWithThePlatformInfoAndTheZVID) {
    startCoreOnline(config);
    if (HasFatalFailure()) return;
    postZvid("Z-SINK");  // the platform info takes the ZVID
    auto memory = std::make_shared<ZVMemory>();
    // Rate 100, interval 1 and period 1: one recordCurrentMemory call covers the whole period, so
    // exactly one sample is expected.
    memory->checkAPMConfig(dictOf({{Value("actions"),
                                    Value::array({action("", "apm_memperf_sampling_rate", Value(int64_t(100))),
                                                  action("", "apm_memperf_collect_interval", Value(int64_t(1))),
                                                  action("", "apm_memperf_collect_max_period_sec", Value(int64_t(1)))})}}));
    memory->recordCurrentMemory();
    // Main queue first, then the file queue, so the sample is written to a log file before
    // uploadedLines marks files ready.
    drainMainQueue();
    drainFileQueue();

    const std::vector<Value> samples = ofType(uploadedLines(), "memperf");
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].objectForKey(Value("zv_zvid")), Value("Z-SINK"));
    EXPECT_EQ(samples[0].objectForKey(Value("zv_os")), Value("linux"));
    EXPECT_EQ(samples[0].objectForKey(Value("zv_root")), Value("NO"));
    EXPECT_GT(samples[0].objectForKey(Value("amem")).longLongValue(), 0);
    EXPECT_GT(samples[0].objectForKey(Value("wl_app_umem")).longLongValue(), 0);
    // Stops the sampler so that no timer outlives the test.
    memory->end();
}

}  // namespace
