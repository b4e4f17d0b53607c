// The firmware browser in a terminal of 80 by 24 taking keys faster than its screens move, as a
// user types them: Enter and Esc pairs on the device list, and `r` on a device's builds while
// their refresh is under way. A key typed while a screen moves ends the move at once, so a burst
// settles in about the time of as many cursor moves, not in the time its moves would take.

#include "../TmuxTestSupport.h"

#include "../../../../platform/net/tests/LoopbackServer.h"
#include "../../../../platform/net/tests/TestCertificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace hosttest;

namespace {

const std::string kCatalogue = PROJECT_SOURCE_DIR "/resources/catalogue";
// Far below the time the bursts' moves take run out (a third of a second and more each, half a
// minute and more in all), far above the second or so they take ended at once.
constexpr double kSettleSeconds = 15;

class KeyBursts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!appIsLinked(folder_)) GTEST_SKIP() << "the app is not linked into this build";
    }
    std::map<std::string, std::string> env() const {
        return {{"APP_DEVICE_ROOT", folder_.root() + "/device"}, {"APP_SANDBOX_ROOT", folder_.sandbox()},
                {"TERM", "xterm-256color"}};
    }

    HostFolder folder_;
};

}  // namespace

TEST_F(KeyBursts, EnterAndEscPairsSettleAndTheNextKeyActsAtOnce) {
    PtyProcess p({FIRMWARE_BROWSER_PROGRAM}, env(), 80, 24);
    ASSERT_TRUE(p.waitFor("iPhone 1  (iPhone1,1)")) << p.screen.text();
    std::string burst;
    for (int i = 0; i < 50; ++i) burst += "\r\x1b";  // a device's builds pushed, then popped
    p.type(burst + "2");
    ASSERT_TRUE(p.waitFor("• ●", kSettleSeconds)) << "the releases tab\n" << p.screen.text();
    // Typed now, a key acts at once, and the device list is as the last Esc left it.
    p.type("1");
    ASSERT_TRUE(p.waitFor("iPhone 1  (iPhone1,1)")) << p.screen.text();
    EXPECT_FALSE(p.screen.shows("[Back]")) << p.screen.text();
    p.type("q");
    EXPECT_EQ(p.wait(), 0);
}

// The builds' refresh asks the server again; its answer is held until the burst is done, so that
// every `r` of the burst comes while the refresh is under way and starts none of its own.
TEST_F(KeyBursts, RefreshKeysWhileTheBuildsRefreshStartNoOtherRefresh) {
    const auto ca = testcerts::makeCA("Key Bursts CA");
    const auto leaf = testcerts::makeServer(ca);
    const std::string certificate = folder_.root() + "/server.pem", key = folder_.root() + "/server.key",
                      roots = folder_.root() + "/roots.pem";
    std::ofstream(certificate) << leaf.pem();
    std::ofstream(key) << leaf.keyPem();
    std::ofstream(roots) << ca.pem();
    // Counted on the server's threads; declared before the server so that it outlives them.
    std::atomic<int> deviceAsks{0};
    LoopbackServer server(certificate, key);
    server.routes().Get(R"(/.*)", [&](const httplib::Request& request, httplib::Response& response) {
        const bool device = request.path.find("/device/") != std::string::npos;
        // The first load answers at once; a refresh waits for the gate.
        if (device && ++deviceAsks > 1) server.waitAtGate(60);
        const fs::path file = kCatalogue + request.path + (fs::path(request.path).has_extension() ? "" : ".json");
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            response.status = 404;
            return;
        }
        response.set_content(readFile(file), "application/json");
    });
    server.start();

    auto environment = env();
    environment["APP_TRUSTED_ROOTS"] = roots;
    PtyProcess p({FIRMWARE_BROWSER_PROGRAM, "--catalogue-url", server.url(""), "--jailbreak-url", server.url("")},
                 environment, 80, 24);
    ASSERT_TRUE(p.waitFor("iPhone 1  (iPhone1,1)")) << p.screen.text();
    p.type("\r");
    ASSERT_TRUE(p.waitFor("❌")) << "the builds\n" << p.screen.text();
    ASSERT_EQ(deviceAsks.load(), 1);

    // The first `r` starts the refresh; its request reaches the server on the app's own thread.
    p.type("r");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (deviceAsks.load() < 2 && std::chrono::steady_clock::now() < deadline)  // reading the screen meanwhile
        (void)p.waitUntil([&](const TerminalModel&) { return deviceAsks.load() >= 2; }, 0.05);
    ASSERT_EQ(deviceAsks.load(), 2) << "the refresh's request\n" << p.screen.text();
    p.type(std::string(199, 'r') + "*");  // the star after the burst shows it done
    ASSERT_TRUE(p.waitFor("★", kSettleSeconds)) << p.screen.text();
    EXPECT_TRUE(p.screen.shows("Loading")) << "the refresh is under way\n" << p.screen.text();
    EXPECT_EQ(deviceAsks.load(), 2) << "one refresh";

    server.openGate();
    ASSERT_TRUE(p.waitForGone("Loading")) << p.screen.text();
    EXPECT_TRUE(p.screen.shows("❌")) << p.screen.text();
    EXPECT_EQ(deviceAsks.load(), 2);
    p.type("q");
    EXPECT_EQ(p.wait(), 0);
}
