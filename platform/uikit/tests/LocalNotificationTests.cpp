// The legacy notification calls of the application object: they share the
// notification centre's store, outcome rules and records.

#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UILocalNotification.h>
#include <platform_uikit/UIResponder.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SystemRecords.h>
#include <platform_system/UNUserNotificationCenter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <unistd.h>

#include "../../foundation/tests/TestTempFolder.h"

namespace {

class PlainAppDelegate : public UIResponder, public UIApplicationDelegate {
    NS_CLASS(PlainAppDelegate, UIResponder)
};

class LocalNotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own temporary folder as sandbox root and a manual clock, and only
        // then resets the shared application and centre, registers a delegate and launches.
        folder_.emplace("uikit-local-notes");
        root_ = folder_->path();
        NSSandbox::resetForTesting(root_.string());
        ManualClock::install();
        app->resetForTesting();
        center->resetForTesting();
        app->setDelegate(std::make_shared<PlainAppDelegate>());
        app->finishLaunching();
        // Banners are recorded as "title|body"; a note with only a body, as from note(), gives
        // "|body".
        app->setNotificationBanner([this](const std::string& title, const std::string& body) {
            banners.push_back(title + "|" + body);
        });
    }
    void TearDown() override {
        center->resetForTesting();
        app->resetForTesting();
        ManualClock::uninstall();
        NSSandbox::resetForTesting();
        folder_.reset();
    }
    // Returns the "outcome" field of every record in the centre's records file, in file order, so
    // an absent file or no records gives an empty list.
    std::vector<std::string> outcomes() {
        std::vector<std::string> out;
        for (const auto& r : SystemRecords::read(UNUserNotificationCenter::kRecordsFile))
            out.push_back(r.objectForKey("outcome").stringValue());
        return out;
    }
    // Sets only the body, so the banner title stays empty.
    static std::shared_ptr<UILocalNotification> note(const std::string& body) {
        auto n = std::make_shared<UILocalNotification>();
        n->alertBody = body;
        return n;
    }

    std::optional<TestTempFolder> folder_;
    std::filesystem::path root_;
    // Both are process-wide singletons, which is why SetUp and TearDown reset them around every
    // test.
    std::shared_ptr<UIApplication> app = UIApplication::sharedApplication();
    std::shared_ptr<UNUserNotificationCenter> center = UNUserNotificationCenter::currentNotificationCenter();
    std::vector<std::string> banners;
};

TEST_F(LocalNotificationTest, PresentNowFollowsTheSettingAndTheAppState) {
    struct Case {
        bool allow, active;
        const char* outcome;
        bool banner;
    };
    // Allowed in the foreground records a skip without a banner, allowed in the background records
    // and shows one, and denied records "not shown".
    const Case cases[] = {
        {true, true, "not presented (app in front)", false},
        {true, false, "presented", true},
        {false, false, "not shown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.allow ? "allow" : "deny") + (c.active ? " active" : " background"));
        // Deleting the records file lets each case compare against its own single outcome rather
        // than an accumulated list.
        std::filesystem::remove(SystemRecords::path(UNUserNotificationCenter::kRecordsFile));
        banners.clear();
        center->setNotificationsAllowed(c.allow);
        app->registerUserNotificationSettings(
            UIUserNotificationSettings::settingsForTypes(UIUserNotificationTypeAlert | UIUserNotificationTypeSound));
        // The registered settings come back as the centre's permission allows: when denied, the
        // requested alert and sound types become None.
        EXPECT_EQ(app->currentUserNotificationSettings()->types(),
                  c.allow ? UIUserNotificationTypeAlert | UIUserNotificationTypeSound : UIUserNotificationTypeNone);
        if (c.active) app->simulateEnterForeground(); else app->simulateEnterBackground();
        app->presentLocalNotificationNow(note("Firmware 2.1 is out"));
        // Presentation is queued, so advancing by zero runs it before the outcome and banner are
        // checked.
        ManualClock::advance(0);
        EXPECT_EQ(outcomes(), std::vector<std::string>{c.outcome});
        EXPECT_EQ(banners, c.banner ? std::vector<std::string>{"|Firmware 2.1 is out"} : std::vector<std::string>{});
    }
}

// The legacy cancel call reaches requests added through the centre's own interface.
TEST_F(LocalNotificationTest, CancelAllEmptiesTheNewInterfacesPendingListToo) {
    app->registerUserNotificationSettings(UIUserNotificationSettings::settingsForTypes(UIUserNotificationTypeAlert));
    auto content = std::make_shared<UNMutableNotificationContent>();
    content->body = "later";
    center->addNotificationRequest(UNNotificationRequest::requestWithIdentifier(
        "later", content, UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(10, false)));
    ASSERT_EQ(center->pendingNotificationRequests().size(), 1u);
    app->cancelAllLocalNotifications();
    EXPECT_TRUE(center->pendingNotificationRequests().empty());
    // Stepping past the 10-second trigger and finding no record shows the request was removed, not
    // merely dropped from the list.
    ManualClock::advance(11);
    EXPECT_TRUE(outcomes().empty());
}

}  // namespace
