#pragma once
// Test helper for the trust tests: an HTTPS loopback server that serves "/secret" with a
// certificate the test made and counts the requests that reach it (none may while the
// trust is undecided or refused), and one load of a URL with the default trust handling.
//
// Main thread (the load spins the main run loop). The server lives until its owner drops it;
// the counter must outlive the server.

#include <platform_dispatch/RunLoopSpin.h>
#include <platform_net/NSURLSession.h>

#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "TestCertificates.h"

#include <atomic>
#include <memory>
#include <string>

namespace secrettls {

// Writes the certificate's PEM files into `dir` and starts the server on them.
inline std::unique_ptr<LoopbackServer> serve(const testcerts::Certificate& certificate, const std::string& dir,
                                             std::atomic<int>& hits) {
    auto [cert, key] = certificate.writePEM(dir, "server");
    auto server = std::make_unique<LoopbackServer>(cert, key);
    server->routes().Get("/secret", [&hits](const httplib::Request&, httplib::Response& res) {
        hits++;
        res.set_content("secret", "text/plain");
    });
    server->start();
    return server;
}

// Loads `url` once through a completion handler on a session without a delegate, so the
// server's trust gets the default handling. The error of the load; nullptr when it loaded.
inline NSErrorPtr loadWithDefaultTrust(const std::string& url) {
    struct Outcome {
        std::atomic<bool> done{false};
        NSErrorPtr error;
    };
    // Shared with the handler: a load that outlives the wait must not write into this frame.
    auto outcome = std::make_shared<Outcome>();
    auto session = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration());
    session
        ->dataTaskWithURL(NSURL::URLWithString(url),
                          [outcome](std::optional<std::vector<uint8_t>>, NSURLResponsePtr, NSErrorPtr e) {
                              outcome->error = e;
                              outcome->done = true;
                          })
        ->resume();
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return outcome->done.load(); }, 10));
    session->finishTasksAndInvalidate();
    return outcome->done ? outcome->error : nullptr;
}

}  // namespace secrettls
