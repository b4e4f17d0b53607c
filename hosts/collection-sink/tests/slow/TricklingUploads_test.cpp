// Clients that hold the sink's connections without uploading in earnest: as many as it has
// threads trickling their uploads' bodies and connecting again whenever it lets them go, or
// many more connecting and sending nothing. An honest upload is taken meanwhile, within
// seconds; a trickling client is let go with a 408 and nothing recorded.

#include "../SinkUploads.h"

#include "../../../catalogue-server/tests/PacedTLSClient.h"
#include "../../../catalogue-server/tests/SilentConnections.h"
#include "../../../catalogue-server/tests/TricklingClients.h"

#include <catalogue_server/CatalogueListener.h>
#include <collection_sink/CollectionSinkServer.h>

using namespace sinktest;
using namespace std::chrono_literals;

namespace {

class TricklingUploads : public SinkProgramTest {
protected:
    // A small crash report's upload.
    static std::string honestUpload() {
        return multipart("zz", "file", "a_1_2_3_4_0_0.crash.gz", gzip("honest"));
    }
    // The honest upload is the first record: the trickled ones left none.
    void expectOnlyTheHonestUploadRecorded() {
        const auto r = record(1);
        EXPECT_TRUE(member(*r, "text") == "honest") << "the first record is not the honest upload";
    }
};

TEST_F(TricklingUploads, AnHonestUploadIsTakenWhileEveryThreadIsTrickledAt) {
    constexpr auto kAnsweredWithin = 15s;
    TricklingClients trickling(sink_.port(), CollectionSinkServer::kMaxConnections, formPostHeader("/upload", 1 << 20),
                               1s);
    ASSERT_TRUE(trickling.waitUntilEachHeld(60s));

    auto c = client(sink_);
    c->set_connection_timeout(kAnsweredWithin);
    c->set_read_timeout(kAnsweredWithin);
    c->set_write_timeout(kAnsweredWithin);
    const auto before = std::chrono::steady_clock::now();
    const auto answer = c->Post("/upload", honestUpload(), "multipart/form-data; boundary=zz");
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(answer) << httplib::to_string(answer.error()) << sink_.process().err;
    EXPECT_EQ(answer->status, 200);
    EXPECT_LT(took, kAnsweredWithin);
    // A thread was free only once a trickling client lost its own, answered 408 (which that
    // client sees at its next beat).
    EXPECT_TRUE(trickling.waitUntilEnded(kAnsweredWithin));
    EXPECT_EQ(trickling.endedOtherwise(), 0u);
    expectOnlyTheHonestUploadRecorded();
}

// Far more connections that send nothing than the sink has threads: they hold none of them,
// and the upload is taken up at once, not once their header deadlines passed.
TEST_F(TricklingUploads, ConnectionsThatSendNothingDelayNoUpload) {
    constexpr std::size_t kSilent = 400;
    const SilentConnections silent(sink_.port(), kSilent);
    ASSERT_EQ(silent.opened(), kSilent);
    const auto before = std::chrono::steady_clock::now();
    PacedTLSClient client(sink_.port());
    // The handshake is the sink's taking the connection up; the answer waits for its disk too.
    // Held behind the silent ones it would wait out their header deadlines, a round for each
    // of the sink's threads: far longer than a loaded machine takes to shake hands.
    constexpr auto kTakenUpWithin = std::chrono::seconds(3 * CatalogueListener::kHeaderSeconds);
    static_assert(std::chrono::seconds(kSilent / CollectionSinkServer::kMaxConnections *
                                       CatalogueListener::kHeaderSeconds) > kTakenUpWithin);
    const auto takenUp = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(client.connected());
    EXPECT_LT(takenUp, kTakenUpWithin);
    const std::string body = honestUpload();
    ASSERT_TRUE(client.send(formPostHeader("/upload", body.size()) + body));
    const auto answer = client.answer(30);
    EXPECT_EQ(PacedTLSClient::status(answer), 200) << answer.value_or("(still open)");
    expectOnlyTheHonestUploadRecorded();
}

}  // namespace
