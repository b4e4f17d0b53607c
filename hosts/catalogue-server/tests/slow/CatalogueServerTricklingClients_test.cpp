// Clients that trickle their requests' bodies, as many as the catalogue server has threads and
// connecting again whenever it lets them go: each is let go within seconds, answered 408, and
// an honest request is answered meanwhile.

#include <catalogue_server/CatalogueServer.h>

#include <gtest/gtest.h>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <chrono>
#include <string>

#include "../BundledServer.h"
#include "../TricklingClients.h"

namespace {

using namespace std::chrono_literals;

TEST(CatalogueServerTricklingClients, AnHonestRequestIsAnsweredWhileEveryThreadIsTrickledAt) {
    constexpr auto kAnsweredWithin = 15s;
    auto server = bundledcatalogue::startBundledServer();
    ASSERT_TRUE(server);
    TricklingClients trickling(server->port(), static_cast<std::size_t>(CatalogueServer::Options{}.maxConnections),
                               "POST /jailbreaks.json HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: application/octet-stream\r\nContent-Length: 1048576\r\n\r\n",
                               1s);
    ASSERT_TRUE(trickling.waitUntilEachHeld(60s));

    httplib::SSLClient client("127.0.0.1", server->port());
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(kAnsweredWithin);
    client.set_read_timeout(kAnsweredWithin);
    client.set_write_timeout(kAnsweredWithin);
    const auto before = std::chrono::steady_clock::now();
    const auto res = client.Get("/jailbreaks.json");
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(took, kAnsweredWithin);
    // A thread was free only once a trickling client lost its own, answered 408 (which that
    // client sees at its next beat).
    EXPECT_TRUE(trickling.waitUntilEnded(kAnsweredWithin));
    EXPECT_EQ(trickling.endedOtherwise(), 0u);
}

}  // namespace
