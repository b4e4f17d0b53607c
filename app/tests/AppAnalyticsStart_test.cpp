// A launch starts the analytics kit with the app's key and channel: its first envelope reaches
// a loopback collection sink, which reads it with its own decoder.

#include <gtest/gtest.h>

#include <app/AppConfiguration.h>
#include <app/AppDelegate.h>

#include <analytics_common/ZVCollectionHosts.h>
#include <analytics_common/ZVUtils.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_foundation/Sandbox.h>

#include "CatalogueTestServer.h"
#include "CollectionSink.h"

namespace {

// Answers "" when the value is not an object, lacks the key, or holds a non-string. A missing
// appkey then fails the comparison below instead of crashing.
std::string member(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject() || !object.HasMember(key) || !object[key].IsString()) return "";
    return object[key].GetString();
}

TEST(AppAnalyticsStart, ALaunchSendsTheKitsFirstEnvelopeWithTheAppsKey) {
    // Before anything reads the collection hosts or makes a TLS request.
    zvsink::trustTestCA();
    zvsink::CollectionSink primary("ulog.zavez.localhost"), secondary("ulog2.zavez.localhost");
    ::setenv(ZVCollectionHosts::kEnvironmentVariable, (primary.hostPort() + "," + secondary.hostPort()).c_str(), 1);
    apptest::TempFolder sandbox("appanalytics");
    // A fresh sandbox and fresh defaults, so that stored identifiers or a cached configuration
    // from an earlier run play no part.
    NSSandbox::resetForTesting(sandbox.path());
    NSUserDefaults::resetStandardUserDefaults();
    NSBundle::setMainBundlePathForTesting(std::string(PROJECT_SOURCE_DIR) + "/resources");

    auto app = UIApplication::sharedApplication();
    app->resetForTesting();
    auto delegate = std::make_shared<AppDelegate>();
    delegate->setWindow(std::make_shared<UIWindow>());
    app->setDelegate(delegate);
    app->finishLaunching();

    // Waits up to 60 seconds for the primary sink to receive a request on /zcfg.
    ASSERT_TRUE(spinMainRunLoopUntil(
        [&] {
            for (const auto& r : primary.requests())
                if (r.path == "/zcfg") return true;
            return false;
        },
        60));
    zvsink::Request first;
    // If several such requests arrived, the loop keeps the last one.
    for (const auto& r : primary.requests())
        if (r.path == "/zcfg") first = r;
    // The decoding key is the identifier-for-vendor joined to the shared UDID string.
    const auto envelope = zvsink::decodeEnvelope(first.body, ZVUtils::idfv() + ZVUtils::sharedUDIDString());
    ASSERT_TRUE(envelope.ok()) << envelope.problems.front();
    const auto json = zvsink::parseJSON(envelope.json);
    ASSERT_TRUE(json.IsObject() && json.HasMember("header"));
    EXPECT_EQ(member(json["header"], "appkey"), AppConfiguration::kAnalyticsAppKey);

    (void)apptest::settleBackgroundWork();
    // Undoes the overrides so that later tests see the real application, bundle and sandbox.
    app->resetForTesting();
    NSBundle::setMainBundlePathForTesting(std::nullopt);
    NSSandbox::resetForTesting();
}

}  // namespace
