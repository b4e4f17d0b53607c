// The background check through the platform's background fetch: which stored state reaches
// the catalogue, what is stored afterwards, the notification it leaves pending (or presents at
// once before OS 10) and the result the platform hears, for good, changed and damaged answers.

#include <gtest/gtest.h>

#include <app/AppConfiguration.h>
#include <app/AppDelegate.h>
#include <app/store/ECUserDefaultsUtil.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SystemRecords.h>
#include <platform_system/UNUserNotificationCenter.h>

#include "CatalogueTestServer.h"

#include <atomic>
#include <filesystem>
#include <optional>

namespace {

// Registered during static initialisation, so the sandbox environment applies to every test in
// this binary.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new apptest::SandboxEnvironment(true));

// A version 3 document for iPhone10,3 with `signedCount` of four builds signed.
std::string deviceDocument(int signedCount, const std::string& name = "iPhone X") {
    // Four builds, 11.4 down to 11.1, with build ids 15E200 to 15E203 and sizes 3000 to 3003. The
    // first signedCount of them are signed, so deviceDocument(3) leaves only 11.1 unsigned.
    std::string firmwares;
    for (int i = 0; i < 4; ++i) {
        if (i) firmwares += ",";
        firmwares += R"({"version":"11.)" + std::to_string(4 - i) + R"(","buildid":"15E)" + std::to_string(200 + i) +
                     R"(","filename":"f.ipsw","sha1sum":"a","md5sum":"b","size":)" + std::to_string(3000 + i) +
                     R"(,"url":"https://x.invalid/f","releasedate":null,"uploaddate":"2018-01-01T00:00:00Z","signed":)" +
                     (i < signedCount ? "true" : "false") + "}";
    }
    // Wraps the builds under the key "iPhone10,3", with the given name.
    return R"({"iPhone10,3":{"name":")" + name +
           R"(","BoardConfig":"D22AP","platform":"t8015","cpid":"0x8015","bdid":"0x06","firmwares":[)" + firmwares +
           "]}}";
}

struct Answer {
    // Defaults to a 200 JSON answer, so rows name only what differs.
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class BackgroundCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = UIApplication::sharedApplication();
        app->resetForTesting();
        center = UNUserNotificationCenter::currentNotificationCenter();
        center->resetForTesting();
        delegate = std::make_shared<AppDelegate>();
        app->setDelegate(delegate);
        // The delegate is never launched here, so the fetch interval is set directly to let
        // background fetches run.
        app->setMinimumBackgroundFetchInterval(UIApplicationBackgroundFetchIntervalMinimum);
        EXPECT_TRUE(ECUserDefaultsUtil::removeFavModel());
        EXPECT_TRUE(ECUserDefaultsUtil::removeValidCount());
        // Matches any device identifier under v3. It counts every request and serves the current
        // answer under the mutex, because the server thread reads it while the test changes it.
        server.routes().Get(R"(/api/ios/v3/device/(.+))", [this](const httplib::Request&, httplib::Response& res) {
            hits++;
            std::lock_guard lock(answerMutex);
            res.status = answer.status;
            res.set_content(answer.body, answer.contentType.c_str());
        });
        server.start();
        ::setenv(AppConfiguration::kCatalogueBaseURLVariable, server.base().c_str(), 1);
        // The platform ignores, and logs, a completion handler called once more after the first.
        NSLogSetSinkForTesting([this](const std::string& line) {
            if (line.find("completion handler was called after the fetch ended") != std::string::npos) ++lateCompletions;
        });
    }
    void TearDown() override {
        NSLogSetSinkForTesting(nullptr);
        ::unsetenv(AppConfiguration::kCatalogueBaseURLVariable);
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        app->resetForTesting();
        center->resetForTesting();
    }
    // nullopt leaves the key absent, since SetUp and each case clear it first. An empty string is
    // stored as "".
    void store(std::optional<std::string> count, std::optional<std::string> favourite) {
        if (count) {
            EXPECT_TRUE(ECUserDefaultsUtil::setValidCount(*count));
        }
        if (favourite) {
            EXPECT_TRUE(ECUserDefaultsUtil::setFavModel(*favourite));
        }
    }
    void answerWith(Answer a) {
        std::lock_guard lock(answerMutex);
        answer = std::move(a);
    }
    // One background fetch; the result the platform heard.
    std::optional<UIBackgroundFetchResult> fetch() {
        // The records file grows by one entry per finished fetch. Waiting for it to grow, for up
        // to 20 seconds, means the result read below belongs to this fetch.
        const std::size_t before = SystemRecords::read(UIApplication::kBackgroundFetchRecordsFile).size();
        EXPECT_TRUE(app->simulateBackgroundFetch());
        EXPECT_TRUE(spinMainRunLoopUntil(
            [&] { return SystemRecords::read(UIApplication::kBackgroundFetchRecordsFile).size() > before; }, 20));
        return app->lastBackgroundFetchResult();
    }
    std::vector<std::string> pendingIdentifiers() {
        std::vector<std::string> ids;
        for (const auto& r : center->pendingNotificationRequests()) ids.push_back(r->identifier());
        return ids;
    }

    std::shared_ptr<UIApplication> app;
    std::shared_ptr<UNUserNotificationCenter> center;
    std::shared_ptr<AppDelegate> delegate;
    apptest::CatalogueServer server;
    // Atomic because the server thread and the log sink update these counters while the test
    // thread reads them.
    std::atomic<int> hits{0};
    std::atomic<int> lateCompletions{0};
    std::mutex answerMutex;
    Answer answer;
};

TEST_F(BackgroundCheckTest, OnlyAFavouriteReachesTheCatalogueAndOnlyAChangedCountIsNews) {
    using S = std::optional<std::string>;
    // In every row the stored count changes only when a usable JSON answer arrives, and news needs
    // a changed, non-empty old count. With no favourite or an empty one, no request is made.
    // Content type must be JSON, and a charset parameter is accepted.
    const struct {
        const char* name;
        S count, favourite;
        Answer answer;
        int requests;
        S countAfter;
        bool notified;
        UIBackgroundFetchResult result;
    } cases[] = {
        {"two signed become three", "2", "iPhone10,3", {200, deviceDocument(3)}, 1, "3", true, UIBackgroundFetchResultNewData},
        {"three signed become two", "3", "iPhone10,3", {200, deviceDocument(2)}, 1, "2", true, UIBackgroundFetchResultNewData},
        {"zero is a count too", "1", "iPhone10,3", {200, deviceDocument(0)}, 1, "0", true, UIBackgroundFetchResultNewData},
        {"the same count", "2", "iPhone10,3", {200, deviceDocument(2)}, 1, "2", false, UIBackgroundFetchResultNoData},
        // A favourite without a known count (starred while its builds could not load): its first
        // count is recorded, and nothing is told.
        {"no stored count", std::nullopt, "iPhone10,3", {200, deviceDocument(3)}, 1, "3", false, UIBackgroundFetchResultNoData},
        {"an empty stored count", "", "iPhone10,3", {200, deviceDocument(3)}, 1, "3", false, UIBackgroundFetchResultNoData},
        {"an empty stored count and no answer", "", "iPhone10,3", {500, ""}, 1, "", false, UIBackgroundFetchResultNoData},
        {"no favourite", "2", std::nullopt, {200, deviceDocument(3)}, 0, "2", false, UIBackgroundFetchResultNoData},
        {"an empty favourite", "2", "", {200, deviceDocument(3)}, 0, "2", false, UIBackgroundFetchResultNoData},
        {"no member for the device", "2", "iPhone10,3", {200, R"({"iPhone10,6":{}})"}, 1, "2", false, UIBackgroundFetchResultNoData},
        {"a member that is no dictionary", "2", "iPhone10,3", {200, R"({"iPhone10,3":[1,2]})"}, 1, "2", false, UIBackgroundFetchResultNoData},
        {"a document that is an array", "2", "iPhone10,3", {200, "[1,2]"}, 1, "2", false, UIBackgroundFetchResultNoData},
        {"a member missing a key", "2", "iPhone10,3", {200, R"({"iPhone10,3":{"name":"iPhone X"}})"}, 1, "2", false, UIBackgroundFetchResultNoData},
        {"an empty answer", "2", "iPhone10,3", {200, ""}, 1, "2", false, UIBackgroundFetchResultNoData},
        {"truncated JSON", "2", "iPhone10,3", {200, deviceDocument(3).substr(0, 100)}, 1, "2", false, UIBackgroundFetchResultNoData},
        {"an HTML error page", "2", "iPhone10,3", {502, "<html><body>Bad gateway</body></html>", "text/html"}, 1, "2", false, UIBackgroundFetchResultNoData},
        {"a server error with JSON", "2", "iPhone10,3", {500, deviceDocument(3)}, 1, "2", false, UIBackgroundFetchResultNoData},
        {"JSON sent as plain text", "2", "iPhone10,3", {200, deviceDocument(3), "text/plain"}, 1, "2", false, UIBackgroundFetchResultNoData},
        {"JSON with a charset", "2", "iPhone10,3", {200, deviceDocument(3), "application/json; charset=utf-8"}, 1, "3", true, UIBackgroundFetchResultNewData},
    };
    // Each row starts from cleared stored values, pending requests and counters, so rows do not
    // affect one another.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ECUserDefaultsUtil::removeFavModel());
        EXPECT_TRUE(ECUserDefaultsUtil::removeValidCount());
        center->removeAllPendingNotificationRequests();
        hits = 0;
        lateCompletions = 0;
        store(c.count, c.favourite);
        answerWith(c.answer);
        EXPECT_EQ(fetch(), c.result);
        EXPECT_EQ(lateCompletions.load(), 0);  // every path reports exactly once
        EXPECT_EQ(hits.load(), c.requests);
        EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), c.countAfter);
        // News leaves exactly one pending request, under the identifier "ECLocalNotification".
        EXPECT_EQ(pendingIdentifiers(), c.notified ? std::vector<std::string>{"ECLocalNotification"} : std::vector<std::string>{});
    }
}

TEST_F(BackgroundCheckTest, TheNotificationNamesTheDeviceAfterOneSecond) {
    store("2", "iPhone10,3");
    answerWith({200, deviceDocument(3)});
    ASSERT_EQ(fetch(), UIBackgroundFetchResultNewData);
    // The stored name begins with a space, which is why the body below has two spaces before
    // "iPhone X".
    EXPECT_EQ(delegate->favDeviceName(), " iPhone X");
    const auto pending = center->pendingNotificationRequests();
    ASSERT_EQ(pending.size(), 1u);
    const auto& request = pending[0];
    EXPECT_EQ(request->identifier(), "ECLocalNotification");
    ASSERT_TRUE(request->trigger());
    // A one-second trigger that does not repeat.
    EXPECT_EQ(request->trigger()->timeInterval(), 1.0);
    EXPECT_FALSE(request->trigger()->repeats());
    auto bundle = NSBundle::mainBundle();
    const std::string first = bundle->localizedStringForKey("favfirmwareChanged1", "");
    const std::string second = bundle->localizedStringForKey("favfirmwareChanged2", "");
    // Proves the localised text was found, rather than the key being echoed back.
    EXPECT_NE(first, "favfirmwareChanged1");
    EXPECT_EQ(request->content()->body, first + "  iPhone X " + second);
    EXPECT_TRUE(request->content()->title.empty());
    EXPECT_TRUE(request->content()->sound);
    EXPECT_FALSE(request->content()->badge);

    // A second change replaces the pending request rather than adding one.
    answerWith({200, deviceDocument(1)});
    ASSERT_EQ(fetch(), UIBackgroundFetchResultNewData);
    EXPECT_EQ(center->pendingNotificationRequests().size(), 1u);
}

TEST_F(BackgroundCheckTest, BeforeOS10TheNotificationIsPresentedAtOnce) {
    // On 9.3.5 the permission is requested through setInitNoti. The change is then delivered at
    // once, and nothing stays pending.
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{9, 3, 5});
    delegate->setInitNoti(Value());  // the launch's permission request
    store("2", "iPhone10,3");
    answerWith({200, deviceDocument(3)});
    ASSERT_EQ(fetch(), UIBackgroundFetchResultNewData);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !center->deliveredNotifications().empty(); }, 5));
    EXPECT_TRUE(center->pendingNotificationRequests().empty());
    const auto delivered = center->deliveredNotifications();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_NE(delivered[0]->request()->content()->body.find("  iPhone X "), std::string::npos);
}

TEST_F(BackgroundCheckTest, NotificationsSwitchedOffStillStoreTheCountAndReportNewData) {
    // Permission is refused. The count is still stored and the request still added, and a second
    // fetch answering 3 again is NoData.
    center->setNotificationsAllowed(false);
    delegate->setInitNoti(Value());  // the launch's permission request, refused
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return center->authorizationStatus() == UNAuthorizationStatusDenied; }, 5));
    store("2", "iPhone10,3");
    answerWith({200, deviceDocument(3)});
    EXPECT_EQ(fetch(), UIBackgroundFetchResultNewData);
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), std::optional<std::string>("3"));
    EXPECT_EQ(pendingIdentifiers(), std::vector<std::string>{"ECLocalNotification"});  // asked for all the same
    // The next check with the same count is quiet again.
    EXPECT_EQ(fetch(), UIBackgroundFetchResultNoData);
}

TEST_F(BackgroundCheckTest, NoConnectionMeansNoData) {
    store("2", "iPhone10,3");
    // With the server stopped, no answer arrives. The stored count stays "2" and nothing is
    // notified.
    server.stop();
    EXPECT_EQ(fetch(), UIBackgroundFetchResultNoData);
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), std::optional<std::string>("2"));
    EXPECT_TRUE(center->pendingNotificationRequests().empty());
}

// The favourite's identifier is stored where other members of the app group write too, so it
// may hold text that no URL can carry; the check then ends quietly like any failed request.
TEST_F(BackgroundCheckTest, AnIdentifierNoURLCanCarryMeansNoData) {
    // Each identifier holds a space, bytes outside ASCII, a percent sign or a trailing newline.
    // None of them leads to a request, a stored change or a notification.
    for (const char* identifier : {"iPhone 10,3", "iPh\xC3\xB6ne10,3", "iPhone10%3", "iPhone10,3\n"}) {
        SCOPED_TRACE(identifier);
        center->removeAllPendingNotificationRequests();
        hits = 0;
        store("2", identifier);
        answerWith({200, deviceDocument(3)});
        EXPECT_EQ(fetch(), UIBackgroundFetchResultNoData);
        EXPECT_EQ(hits.load(), 0);
        EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), std::optional<std::string>("2"));
        EXPECT_TRUE(center->pendingNotificationRequests().empty());
    }
}

TEST_F(BackgroundCheckTest, AFiveMegabyteDocumentIsCountedLikeAnyOther) {
    // Stored "0" against two signed builds, so the result must be NewData with a count of "2".
    store("0", "iPhone10,3");
    std::string big = deviceDocument(2);
    // Padding inside the member: keys no model property names are ignored.
    big.insert(big.size() - 2, ",\"padding\":\"" + std::string(5 * 1024 * 1024, 'x') + "\"");
    answerWith({200, big});
    EXPECT_EQ(fetch(), UIBackgroundFetchResultNewData);
    EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), std::optional<std::string>("2"));
}

// The bundled catalogue as the background check meets it: a favourite starred on its builds
// screen (which counts the version 4 document) and fetched unchanged in the background (which
// counts the version 3 one) is no news for any device.
TEST_F(BackgroundCheckTest, AnUnchangedBundledCatalogueIsNoNewsForAnyDevice) {
    const std::filesystem::path catalogue = std::string(PROJECT_SOURCE_DIR) + "/resources/catalogue/api/ios";
    std::size_t devices = 0;
    // Counts the signed builds in each v4 document, stores that count with the file's stem as the
    // favourite, and serves the matching v3 file.
    for (const auto& entry : std::filesystem::directory_iterator(catalogue / "v4/device")) {
        const std::string identifier = entry.path().stem().string();
        SCOPED_TRACE(identifier);
        Value v4 = NSJSONSerialization::JSONObjectWithData(std::string_view(apptest::readFile(entry.path().string())));
        std::size_t signedBuilds = 0;
        for (const auto& f : v4.objectForKey(Value("firmwares")).asArray())
            signedBuilds += f.objectForKey(Value("signed")).boolValue() ? 1 : 0;
        center->removeAllPendingNotificationRequests();
        store(std::to_string(signedBuilds), identifier);
        answerWith({200, apptest::readFile((catalogue / "v3/device" / entry.path().filename()).string())});
        EXPECT_EQ(fetch(), UIBackgroundFetchResultNoData);
        EXPECT_EQ(ECUserDefaultsUtil::lastValidCount(), std::optional<std::string>(std::to_string(signedBuilds)));
        EXPECT_TRUE(pendingIdentifiers().empty());
        ++devices;
    }
    // The device count is checked so that an empty or missing directory cannot pass the loop
    // without testing anything.
    EXPECT_EQ(devices, 127u);
}

}  // namespace
