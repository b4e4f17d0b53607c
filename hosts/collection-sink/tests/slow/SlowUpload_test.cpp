// Uploads over a slow link, at the sink's real deadlines: a crash report whose body arrives at
// 50 KiB/s, far longer than a request's header may take, is taken; a client that stops sending
// halfway is answered 408 once it sent nothing for the pause allowed between reads, and its
// upload is not recorded.

#include "../SinkUploads.h"

#include "../../../catalogue-server/tests/PacedTLSClient.h"

#include <catalogue_server/CatalogueListener.h>

using namespace sinktest;
using namespace std::chrono_literals;

namespace {

using SlowUpload = SinkProgramTest;

// A crash report whose upload is about 200 KiB: hex digits gzip shrinks by half only.
std::string largeReport() {
    return "Incident Identifier: slow\n" + crashsink::hex(incompressible(200u << 10)) + "\n";
}

TEST_F(SlowUpload, AnUploadArrivingAt50KiBASecondIsTaken) {
    const std::string report = largeReport();
    const std::string body = multipart("zz", "file", "a_1_2_3_4_0_0.crash.gz", gzip(report));
    ASSERT_GT(body.size(), 200u << 10);
    PacedTLSClient client(sink_.port());
    ASSERT_TRUE(client.connected());
    const auto start = PacedTLSClient::Clock::now();
    ASSERT_TRUE(client.send(formPostHeader("/upload", body.size())));
    // 5 KiB every 100 ms.
    EXPECT_TRUE(client.sendPaced(body, 5u << 10, 100ms)) << "answered before the body was sent";
    const auto answer = client.answer(30);
    EXPECT_GT(std::chrono::duration<double>(client.lastSent() - start).count(), CatalogueListener::kHeaderSeconds);
    ASSERT_EQ(PacedTLSClient::status(answer), 200) << answer.value_or("(still open)");
    const auto r = record(1);
    EXPECT_TRUE((*r)["ok"].GetBool());
    EXPECT_TRUE(member(*r, "text") == report) << "the recorded text is not the report";
}

TEST_F(SlowUpload, AClientThatStopsHalfwayIsAnswered408AndNothingIsRecorded) {
    const std::string body = multipart("zz", "file", "a_1_2_3_4_0_0.crash.gz", gzip(largeReport()));
    PacedTLSClient client(sink_.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(formPostHeader("/upload", body.size()) + body.substr(0, body.size() / 2)));
    const auto answer = client.answer(CatalogueListener::kBodyIdleSeconds + 10);
    const auto stopped = client.silence();
    EXPECT_EQ(PacedTLSClient::status(answer), 408) << answer.value_or("(still open)");
    EXPECT_GE(stopped.sinceSendBegan, CatalogueListener::kBodyIdleSeconds);
    EXPECT_LT(stopped.sinceSendReturned, CatalogueListener::kBodyIdleSeconds + 3);
    // The answer is written once the handler is done with the upload: nothing came of it.
    EXPECT_EQ(sink_.records().size(), 0u);
    // The sink serves on.
    const auto next = post("/upload", multipart("b", "file", "a_1_2_3_4_0_0.crash.gz", gzip("report")),
                           "multipart/form-data; boundary=b");
    ASSERT_TRUE(next) << sink_.process().err;
    EXPECT_EQ(next->status, 200);
}

}  // namespace
