// Request bodies that arrive slowly at the catalogue server, at its real deadlines: one that
// keeps coming is read whole and answered as the method deserves, one whose client stops
// sending is answered 408 once nothing came for the pause allowed between reads.

#include <catalogue_server/CatalogueListener.h>
#include <catalogue_server/CatalogueServer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "../BundledServer.h"
#include "../PacedTLSClient.h"

namespace {

using namespace std::chrono_literals;
using Clock = PacedTLSClient::Clock;

std::string slowPostHeader(std::size_t length) {
    return "POST /jailbreaks.json HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
           "Content-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

TEST(CatalogueServerSlowBodies, ABodyArrivingAt50KiBASecondIsReadWhole) {
    auto server = bundledcatalogue::startBundledServer();
    ASSERT_TRUE(server);
    const std::string body(200u << 10, 'b');
    PacedTLSClient client(server->port());
    ASSERT_TRUE(client.connected());
    const auto start = Clock::now();
    ASSERT_TRUE(client.send(slowPostHeader(body.size())));
    EXPECT_TRUE(client.sendPaced(body, 5u << 10, 100ms)) << "answered before the body was sent";
    const auto answer = client.answer(30);
    EXPECT_GT(std::chrono::duration<double>(client.lastSent() - start).count(), CatalogueListener::kHeaderSeconds);
    EXPECT_EQ(PacedTLSClient::status(answer), 405) << answer.value_or("(still open)");
}

TEST(CatalogueServerSlowBodies, AClientThatStopsHalfwayIsAnswered408) {
    auto server = bundledcatalogue::startBundledServer();
    ASSERT_TRUE(server);
    PacedTLSClient client(server->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(slowPostHeader(200u << 10) + std::string(100u << 10, 'b')));
    const auto answer = client.answer(CatalogueListener::kBodyIdleSeconds + 10);
    const auto stopped = client.silence();
    EXPECT_EQ(PacedTLSClient::status(answer), 408) << answer.value_or("(still open)");
    EXPECT_GE(stopped.sinceSendBegan, CatalogueListener::kBodyIdleSeconds);
    EXPECT_LT(stopped.sinceSendReturned, CatalogueListener::kBodyIdleSeconds + 3);
}

}  // namespace
