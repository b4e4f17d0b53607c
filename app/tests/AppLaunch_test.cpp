// The launch sequence per system version: the order of its steps, notification permission
// (legacy settings or the centre with the delegate), background fetch, cancelled
// notifications, the analytics start, navigation bar styles, the three tabs with their titles,
// the window reachable by key, and the foreground hook of the rating prompt.

#include <gtest/gtest.h>

#include <app/AppConfiguration.h>
#include <app/AppDelegate.h>
#include <app/screens/CommUtils.h>

#include <analytics_common/ZVConfigureCache.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_foundation/Sandbox.h>
#include <platform_runtime/KeyValueCoding.h>
#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/UINavigationBar.h>
#include <platform_uikit/UINavigationBarAppearance.h>
#include <platform_uikit/UITabBar.h>
#include <platform_uikit/UITabBarItem.h>
#include <platform_uikit/UITraitCollection.h>
#include <ui_tab_bar_and_layout/TBTabBarController.h>
#include <ui_widgets/RatePrompt.h>

#include "CatalogueTestServer.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Global because the overrides below append to it. It is cleared before each launch, and the whole
// vector is compared, so both the order and the count of steps count.
std::vector<std::string> gSteps;

// The same colour in the light and the dark appearance.
bool sameColour(const UIColorPtr& a, const UIColorPtr& b) {
    // A missing colour on either side fails the comparison.
    if (!a || !b) return false;
    // Resolving the colour in both styles catches a dynamic colour that matches in one appearance
    // only.
    for (auto style : {UIUserInterfaceStyleLight, UIUserInterfaceStyleDark}) {
        auto traits = UITraitCollection::traitCollectionWithUserInterfaceStyle(style);
        if (!a->resolvedColorWithTraitCollection(*traits)->isEqual(*b->resolvedColorWithTraitCollection(*traits)))
            return false;
    }
    return true;
}

// Notes each step of the sequence, then runs it.
class RecordingAppDelegate : public AppDelegate {
public:
    // Each override records its name before calling the base, so the list follows the order in
    // which the steps are entered.
    void setInitRatesUI() override {
        gSteps.push_back("rates");
        AppDelegate::setInitRatesUI();
    }
    void setInitNoti(const Value& options) override {
        gSteps.push_back("notifications");
        AppDelegate::setInitNoti(options);
    }
    std::shared_ptr<TBTabBarController> setupViewControllers(const UIViewControllerPtr& a, const UIViewControllerPtr& b,
                                                             const UIViewControllerPtr& c) override {
        gSteps.push_back("tabs");
        return AppDelegate::setupViewControllers(a, b, c);
    }
    void customizeTabBarForController(TBTabBarController& controller) override {
        gSteps.push_back("customize");
        AppDelegate::customizeTabBarForController(controller);
    }
};

class AppLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A memory-only URL cache, so responses do not carry over between tests through the disk.
        apptest::useMemoryOnlyURLCache();
        NSSandbox::resetForTesting(sandbox.path());
        NSUserDefaults::resetStandardUserDefaults();
        NSBundle::setMainBundlePathForTesting(std::string(PROJECT_SOURCE_DIR) + "/resources");
        app = UIApplication::sharedApplication();
        // The shared application and notification centre live across tests, so they are reset
        // before each one.
        app->resetForTesting();
        center = UNUserNotificationCenter::currentNotificationCenter();
        center->resetForTesting();
        gSteps.clear();
    }
    void TearDown() override {
        (void)apptest::settleBackgroundWork();
        app->resetForTesting();
        center->resetForTesting();
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        NSBundle::setMainBundlePathForTesting(std::nullopt);
        NSUserDefaults::resetStandardUserDefaults();
        NSSandbox::resetForTesting();
    }
    // Launches a new delegate on the given system version with a window of its own.
    std::shared_ptr<RecordingAppDelegate> launch(const NSOperatingSystemVersion& version) {
        // Set before finishLaunching, because the launch chooses its branches by system version.
        NSProcessInfo::setOperatingSystemVersionForTesting(version);
        auto delegate = std::make_shared<RecordingAppDelegate>();
        delegate->setWindow(std::make_shared<UIWindow>());
        app->setDelegate(delegate);
        app->finishLaunching();
        return delegate;
    }
    static std::shared_ptr<TBTabBarController> tabs(const AppDelegate& delegate) {
        // Null when the root is not a TBTabBarController. Callers assert on the result.
        return std::dynamic_pointer_cast<TBTabBarController>(delegate.window()->rootViewController());
    }

    // A member initialiser, so the folder exists before SetUp uses its path.
    apptest::TempFolder sandbox{"applaunch"};
    std::shared_ptr<UIApplication> app;
    std::shared_ptr<UNUserNotificationCenter> center;
};

TEST_F(AppLaunchTest, TheSequencePerSystemVersion) {
    // centre expects the notification-centre path, with the delegate installed. appearanceObjects
    // expects the bar to be styled through appearance objects; only 15 does this.
    const struct {
        const char* name;
        NSOperatingSystemVersion version;
        bool centre;
        bool appearanceObjects;
    } cases[] = {
        {"9.3.5", {9, 3, 5}, false, false},
        {"10.0", {10, 0, 0}, true, false},
        {"10.3.1", {10, 3, 1}, true, false},
        {"14", {14, 0, 0}, true, false},
        {"15", {15, 0, 0}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case, so each system version launches against a clean application and centre.
        app->resetForTesting();
        center->resetForTesting();
        gSteps.clear();
        // A change notification still pending from an earlier run.
        center->addNotificationRequest(UNNotificationRequest::requestWithIdentifier(
            AppDelegate::kNotificationIdentifier, std::make_shared<UNMutableNotificationContent>(),
            UNTimeIntervalNotificationTrigger::triggerWithTimeInterval(60, false)));
        // Adding a request is asynchronous, so the test waits until it is listed.
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return center->pendingNotificationRequests().size() == 1; }, 5));

        auto delegate = launch(c.version);
        EXPECT_EQ(gSteps, (std::vector<std::string>{"rates", "notifications", "tabs", "customize"}));
        EXPECT_EQ(RatePrompt::appId(), std::optional<std::string>(AppConfiguration::kStoreIdentifier));
        if (c.centre) {
            EXPECT_EQ(center->delegate(), delegate);
            // The permission answer arrives asynchronously, so the test waits for any decided
            // status.
            EXPECT_TRUE(spinMainRunLoopUntil([&] { return center->authorizationStatus() != UNAuthorizationStatusNotDetermined; }, 5));
        } else {
            // Before 10 the centre gets no delegate, and permission goes through legacy
            // notification settings instead.
            EXPECT_FALSE(center->delegate());
            ASSERT_TRUE(app->currentUserNotificationSettings());
            EXPECT_EQ(app->currentUserNotificationSettings()->types(), 7u);
        }
        // Every version asks for the minimum background fetch interval.
        EXPECT_EQ(app->minimumBackgroundFetchInterval(), UIApplicationBackgroundFetchIntervalMinimum);
        EXPECT_TRUE(center->pendingNotificationRequests().empty());
        EXPECT_EQ(ZVConfigureCache::sharedInstance()->appkey(), std::optional<std::string>(AppConfiguration::kAnalyticsAppKey));
        EXPECT_EQ(ZVConfigureCache::sharedInstance()->channel(), "App Store");

        auto controller = tabs(*delegate);
        ASSERT_TRUE(controller);
        ASSERT_EQ(controller->viewControllers().size(), 3u);
        for (const auto& child : controller->viewControllers()) {
            auto navigation = std::dynamic_pointer_cast<UINavigationController>(child);
            ASSERT_TRUE(navigation);
            auto bar = navigation->navigationBar();
            const auto white = Value(UIColor::whiteColor());
            // On 15 the scroll-edge appearance is the same object as the standard one. Earlier
            // versions use barTintColor and the bar's own title attributes, and leave the
            // scroll-edge appearance unset.
            if (c.appearanceObjects) {
                ASSERT_TRUE(bar->standardAppearance());
                EXPECT_EQ(bar->scrollEdgeAppearance(), bar->standardAppearance());
                EXPECT_FALSE(bar->standardAppearance()->isTranslucent());  // opaque, not the default blur
                EXPECT_TRUE(sameColour(bar->standardAppearance()->backgroundColor(), CommUtils::getDarkModeNavColor()));
                EXPECT_EQ(bar->standardAppearance()->titleTextAttributes().at(Value(NSForegroundColorAttributeName)), white);
            } else {
                EXPECT_FALSE(bar->scrollEdgeAppearance());
                EXPECT_TRUE(sameColour(bar->barTintColor(), CommUtils::getDarkModeNavColor()));
                EXPECT_EQ(bar->titleTextAttributes().at(Value(NSForegroundColorAttributeName)), white);
            }
        }
    }
}

TEST_F(AppLaunchTest, ThreeTabsWithTheirScreensTitlesAndImages) {
    auto delegate = launch({15, 0, 0});
    auto controller = tabs(*delegate);
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->viewControllers().size(), 3u);
    // Rows follow the tab order, and each row gives the root class and the tab item's title and
    // image names.
    const struct {
        const char* rootClass;
        const char* title;
        const char* image;
        const char* selectedImage;
    } expected[] = {{"ViewController", "Devices", "ECTabbarWholeIconNor", "ECTabbarWholeIconSel"},
                    {"ReleaseHistoryController", "Releases", "ECTabbarJBIconNor", "ECTabbarJBIconSel"},
                    {"ECSettingViewController", "Settings", "ECTabbarSettingIconNor", "ECTabbarSettingIconSel"}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].title);
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller->viewControllers()[i]);
        ASSERT_TRUE(navigation);
        ASSERT_FALSE(navigation->viewControllers().empty());
        // The first controller on each navigation stack is the tab's root, checked by class name.
        EXPECT_EQ(navigation->viewControllers().front()->className(), expected[i].rootClass);
        EXPECT_EQ(navigation->tabBarItem()->title(), std::optional<std::string>(expected[i].title));
        ASSERT_TRUE(navigation->tabBarItem()->image());
        ASSERT_TRUE(navigation->tabBarItem()->selectedImage());
        EXPECT_EQ(navigation->tabBarItem()->image()->name(), expected[i].image);
        EXPECT_EQ(navigation->tabBarItem()->selectedImage()->name(), expected[i].selectedImage);
    }
    // Kits find the root through the delegate's window, by key.
    Value window = valueForKey(Value(std::static_pointer_cast<NSObject>(delegate)), "window");
    ASSERT_EQ(window.objectAs<UIWindow>(), delegate->window());
    EXPECT_EQ(window.objectAs<UIWindow>()->rootViewController(), controller);
}

// The tab bar as shown: the navigation colour behind, white titles and the selected one in the
// app's gold, on every system version.
TEST_F(AppLaunchTest, TabBarColours) {
    const auto white = UIColor::whiteColor();
    // Gold from the components 225, 176 and 48 out of 255, for example 225 / 255 ≈ 0.882 for red.
    const auto gold = UIColor::colorWithRed(225 / 255.0, 176 / 255.0, 48 / 255.0, 1.0);
    for (const NSOperatingSystemVersion& version : {NSOperatingSystemVersion{9, 3, 5}, NSOperatingSystemVersion{15, 0, 0}}) {
        SCOPED_TRACE(version.majorVersion);
        // Proxy values from an earlier launch would otherwise remain. Without this, a white tint
        // set on 15 would make the pre-10 check, which expects no tint, fail.
        UIAppearanceCustomizable::removeAllProxiesForTesting();
        auto delegate = launch(version);
        auto window = delegate->window();
        // The window is shown and laid out, so the bar is checked as it is displayed.
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        auto controller = tabs(*delegate);
        ASSERT_TRUE(controller);
        auto bar = controller->tabBar();
        ASSERT_TRUE(bar);
        EXPECT_TRUE(sameColour(bar->backgroundColor(), CommUtils::getDarkModeNavColor()));
        EXPECT_TRUE(bar->backgroundImage());
        // Unselected items are white from 10 on (the images keep their own colours).
        const auto unselected = UITabBar::appearance()->unselectedItemTintColor();
        // From 10 on, unselected items are tinted white through the appearance proxy. Before 10,
        // no tint is set at all.
        if (version.majorVersion >= 10) {
            EXPECT_TRUE(sameColour(unselected, white));
        } else {
            EXPECT_FALSE(unselected);
        }
        for (const auto& child : controller->viewControllers()) {
            auto item = child->tabBarItem();
            ASSERT_TRUE(item);
            // Answers a null colour when the state has no foreground colour, which makes
            // sameColour fail.
            auto colourFor = [&](UIControlState state) {
                auto attributes = item->titleTextAttributesForState(state);
                auto found = attributes.find(Value(NSForegroundColorAttributeName));
                return found == attributes.end() ? UIColorPtr() : found->second.objectAs<UIColor>();
            };
            EXPECT_TRUE(sameColour(colourFor(UIControlStateNormal), white));
            EXPECT_TRUE(sameColour(colourFor(UIControlStateSelected), gold));
        }
        // Hides this launch's window before the next iteration makes its own window key.
        window->setHidden(true);
    }
    UIAppearanceCustomizable::removeAllProxiesForTesting();
}

// Only the first tab's screen is built at launch; the others load (and fetch) when first shown.
TEST_F(AppLaunchTest, TabsLoadTheirScreensWhenFirstShown) {
    apptest::CatalogueServer server;
    std::atomic<int> releaseRequests{0};
    // Counts requests for the releases list, which the second tab fetches, and answers an empty
    // array.
    server.routes().Get("/api/ios/v4/releases", [&](const httplib::Request&, httplib::Response& res) {
        ++releaseRequests;
        res.set_content("[]", "application/json");
    });
    server.start();
    ::setenv(AppConfiguration::kCatalogueBaseURLVariable, server.base().c_str(), 1);

    auto delegate = launch({15, 0, 0});
    auto window = delegate->window();
    window->makeKeyAndVisible();
    window->layoutIfNeeded();
    auto controller = tabs(*delegate);
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->viewControllers().size(), 3u);
    auto root = [&](std::size_t tab) {
        auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller->viewControllers()[tab]);
        return navigation ? navigation->viewControllers().front() : nullptr;
    };
    ASSERT_TRUE(root(0) && root(1) && root(2));
    // Only the first tab's root has its view loaded after launch.
    EXPECT_TRUE(root(0)->isViewLoaded());
    EXPECT_FALSE(root(1)->isViewLoaded());
    EXPECT_FALSE(root(2)->isViewLoaded());
    // Expects the wait to time out: no releases request may arrive within 0.3 seconds of launch.
    EXPECT_FALSE(spinMainRunLoopUntil([&] { return releaseRequests.load() > 0; }, 0.3));

    // Selecting the second tab and laying out loads its root. The third tab stays unloaded, and
    // exactly one releases request follows.
    controller->setSelectedIndex(1);
    window->layoutIfNeeded();
    EXPECT_TRUE(root(1)->isViewLoaded());
    EXPECT_FALSE(root(2)->isViewLoaded());
    EXPECT_TRUE(spinMainRunLoopUntil([&] { return releaseRequests.load() == 1; }, 10));

    window->setHidden(true);
    ::unsetenv(AppConfiguration::kCatalogueBaseURLVariable);
}

TEST_F(AppLaunchTest, AnUntranslatedTitleShowsItsKey) {
    // A copy of the bundle whose strings lack "TabbarRH".
    apptest::TempFolder bundle("appbundle");
    // Copies the resources recursively into a temporary folder, then rewrites the strings file,
    // keeping every line that does not contain "TabbarRH".
    fs::copy(std::string(PROJECT_SOURCE_DIR) + "/resources", bundle.path(), fs::copy_options::recursive);
    const std::string strings = bundle.path() + "/en.lproj/Localizable.strings";
    std::string text = apptest::readFile(strings), kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"TabbarRH\"") == std::string::npos) kept += line + "\n";
    std::ofstream(strings, std::ios::trunc) << kept;
    NSBundle::setMainBundlePathForTesting(bundle.path());

    auto controller = tabs(*launch({15, 0, 0}));
    ASSERT_TRUE(controller);
    ASSERT_EQ(controller->viewControllers().size(), 3u);
    // The second tab's title falls back to its key. The first tab's title, still present in the
    // file, stays translated.
    EXPECT_EQ(controller->viewControllers()[1]->tabBarItem()->title(), std::optional<std::string>("TabbarRH"));
    EXPECT_EQ(controller->viewControllers()[0]->tabBarItem()->title(), std::optional<std::string>("Devices"));
}

TEST_F(AppLaunchTest, ReturningToTheForegroundCountsAUseOfTheRatingPrompt) {
    launch({15, 0, 0});
    // Launch counts a use in background work, so the test waits for it before reading the stored
    // count.
    RatePrompt::waitForLaunchWorkForTesting();
    auto defaults = NSUserDefaults::standardUserDefaults();
    const int64_t afterLaunch = defaults->integerForKey(kRatePromptUseCount);
    EXPECT_GE(afterLaunch, 1);
    // Going to the background and back counts exactly one more use, once the prompt's event queue
    // has drained.
    app->simulateEnterBackground();
    app->simulateEnterForeground();
    RatePrompt::sharedInstance()->eventQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(defaults->integerForKey(kRatePromptUseCount), afterLaunch + 1);
}

// The rating prompt's conditions as the launch sets them: due a day after the first use, from no
// counted use on, with significant events not counted, and two days after "remind me later".
TEST_F(AppLaunchTest, TheRatingPromptIsDueADayAfterTheFirstUseAndTwoDaysAfterAReminder) {
    launch({15, 0, 0});
    RatePrompt::waitForLaunchWorkForTesting();
    auto defaults = NSUserDefaults::standardUserDefaults();
    // Seconds per day, so a first use 1.1 days ago is set 95040 seconds before now.
    constexpr double kDay = 86400;
    // Rows: half a day is too soon even with 3 uses. 1.1 days is due with 0 uses. A reminder 1 day
    // ago holds the prompt back, and one 2.1 days ago does not.
    const struct {
        const char* name;
        double firstUseDaysAgo;
        int64_t uses;
        std::optional<double> remindedDaysAgo;
        bool due;
    } cases[] = {
        {"half a day after the first use", 0.5, 3, std::nullopt, false},
        {"a day after the first use, no use counted", 1.1, 0, std::nullopt, true},
        {"reminded a day ago", 5, 3, 1.0, false},
        {"reminded two days ago", 5, 3, 2.1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double now = NSDate::date().timeIntervalSince1970();
        defaults->setDouble(now - c.firstUseDaysAgo * kDay, kRatePromptFirstUseDate);
        defaults->setInteger(c.uses, kRatePromptUseCount);
        // Significant events are zeroed in every case, so only the dates and the use count decide.
        defaults->setInteger(0, kRatePromptSignificantEventCount);
        // The reminder date is removed when the case has none, so a date from an earlier row does
        // not carry over.
        if (c.remindedDaysAgo)
            defaults->setDouble(now - *c.remindedDaysAgo * kDay, kRatePromptReminderRequestDate);
        else
            defaults->removeObjectForKey(kRatePromptReminderRequestDate);
        EXPECT_EQ(RatePrompt::sharedInstance()->ratingConditionsHaveBeenMet(), c.due);
    }
}

// A refused permission and a launch from a tapped notification both run the whole sequence and
// answer YES; the notification in the options is not read.
TEST_F(AppLaunchTest, RefusedPermissionOrANotificationLaunchRunTheSameSequence) {
    // false means permission is refused and the launch has no options. true means permission is
    // allowed and the launch carries a local-notification option.
    for (bool fromNotification : {false, true}) {
        SCOPED_TRACE(fromNotification ? "from a notification" : "permission refused");
        app->resetForTesting();
        center->resetForTesting();
        // Permission is allowed only in the notification case, so the two iterations also differ
        // in the authorisation status they end with.
        center->setNotificationsAllowed(fromNotification);
        gSteps.clear();
        NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{15, 0, 0});
        auto delegate = std::make_shared<RecordingAppDelegate>();
        delegate->setWindow(std::make_shared<UIWindow>());
        app->setDelegate(delegate);
        const Value options = fromNotification
                                  ? Value::dict({{"UIApplicationLaunchOptionsLocalNotificationKey",
                                                  Value::dict({{"alertBody", Value("changed")}})}})
                                  : Value();
        // applicationDidFinishLaunching is called directly rather than through finishLaunching, so
        // these options reach the delegate.
        EXPECT_TRUE(delegate->applicationDidFinishLaunching(*app, options));
        EXPECT_EQ(gSteps, (std::vector<std::string>{"rates", "notifications", "tabs", "customize"}));
        EXPECT_EQ(center->delegate(), delegate);
        EXPECT_EQ(app->minimumBackgroundFetchInterval(), UIApplicationBackgroundFetchIntervalMinimum);
        auto controller = tabs(*delegate);
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->viewControllers().size(), 3u);
        EXPECT_TRUE(spinMainRunLoopUntil(
            [&] { return center->authorizationStatus() != UNAuthorizationStatusNotDetermined; }, 5));
        // The status follows the permission set above: authorised when launched from a
        // notification, denied otherwise.
        EXPECT_EQ(center->authorizationStatus(),
                  fromNotification ? UNAuthorizationStatusAuthorized : UNAuthorizationStatusDenied);
    }
}

}  // namespace
