/*
 * Runs the app's launch: it configures the rating prompt, asks for notification permission, sets
 * the background fetch interval and starts analytics. It then builds three navigation controllers
 * and installs a tab bar controller holding them as the window's root. The device list and release
 * history are made by class name; settings comes from the "Main" storyboard. Each navigation bar
 * is styled by styleNavigationBar, which uses bar appearances from 15.0 and plain bar colours
 * before it. The tab bar's titles, images and title colours are set globally through appearance
 * proxies.
 */
#include <app/AppDelegate.h>

#include <app/AppConfiguration.h>
#include <app/screens/CommUtils.h>

#include <analytics_common/ZVConfigure.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSLocalizedString.h>
#include <platform_foundation/NSStringCompare.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/NSAttributedString.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UINavigationBar.h>
#include <platform_uikit/UINavigationBarAppearance.h>
#include <platform_uikit/UIStoryboard.h>
#include <platform_uikit/UITabBar.h>
#include <platform_uikit/UITabBarItem.h>
#include <ui_tab_bar_and_layout/TBTabBarController.h>
#include <ui_widgets/RatePrompt.h>

namespace {

// A screen of another part of the app, made by class name with its plain initialiser as the
// platform would; a plain controller when the class is not there.
UIViewControllerPtr controllerNamed(const char* className) {
    // NSClassFromString gives null for an unknown name, and an instance that is not a
    // UIViewController also falls through, so a tab never gets a null controller.
    if (ObjCClass* cls = NSClassFromString(className)) {
        if (auto controller = std::dynamic_pointer_cast<UIViewController>(cls->createInstance())) return controller;
    }
    return std::make_shared<UIViewController>();
}

UIViewControllerPtr settingsController() {
    auto storyboard = UIStoryboard::storyboardWithName("Main", NSBundle::mainBundle());
    return storyboard->instantiateViewControllerWithIdentifier("aboutviewcontroller");
}

Value::Dictionary whiteText() {
    return {{Value(NSForegroundColorAttributeName), Value(UIColor::whiteColor())}};
}

std::shared_ptr<UINavigationController> navigationControllerWithRoot(const UIViewControllerPtr& root) {
    auto navigation = UINavigationController::withRootViewController(root);
    // Styled before it goes into the tab bar, so every tab's bar starts with the same colours.
    AppDelegate::styleNavigationBar(*navigation->navigationBar());
    return navigation;
}

}  // namespace

void AppDelegate::styleNavigationBar(UINavigationBar& bar) {
    bar.setTintColor(UIColor::whiteColor());
    if (AppDelegate::systemVersionAtLeast("15.0")) {
        auto appearance = std::make_shared<UINavigationBarAppearance>();
        appearance->configureWithOpaqueBackground();
        appearance->setBackgroundColor(CommUtils::getDarkModeNavColor());
        appearance->setTitleTextAttributes(whiteText());
        // Standard and scroll-edge get the same appearance, so the bar looks the same whether or
        // not content is scrolled under it.
        bar.setScrollEdgeAppearance(appearance);
        bar.setStandardAppearance(appearance);
        bar.setTranslucent(true);
    } else {
        bar.setBarTintColor(CommUtils::getDarkModeNavColor());
        bar.setTitleTextAttributes(whiteText());
    }
}

bool AppDelegate::systemVersionAtLeast(const std::string& version) {
    // NSNumericSearch compares the numbers in the strings as numbers: "9.3" against "10.0" is
    // ascending, giving false, where a plain character comparison would rank "9.3" higher.
    return NSString::compare(UIDevice::currentDevice()->systemVersion(), version, NSNumericSearch) != NSOrderedAscending;
}

bool AppDelegate::applicationDidFinishLaunching(UIApplication&, const Value& launchOptions) {
    // The rating prompt and notification setup run before analytics starts and before any screen
    // is built.
    setInitRatesUI();
    setInitNoti(launchOptions);
    ZVConfigure::initWithAppkey(Value(AppConfiguration::kAnalyticsAppKey), Value(AppConfiguration::kAnalyticsChannel));

    auto deviceList = navigationControllerWithRoot(controllerNamed("ViewController"));
    auto releaseHistory = navigationControllerWithRoot(controllerNamed("ReleaseHistoryController"));
    auto settings = navigationControllerWithRoot(settingsController());
    // Passed as (device list, settings, release history); setupViewControllers puts the third
    // before the second, so the tabs read device list, release history, settings.
    auto tabBarController = setupViewControllers(deviceList, settings, releaseHistory);
    // Without a window the controllers are built but shown nowhere; launch still answers true.
    if (window_) window_->setRootViewController(tabBarController);
    return true;
}

void AppDelegate::applicationWillEnterForeground(UIApplication&) { RatePrompt::appEnteredForeground(true); }

void AppDelegate::setInitRatesUI() {
    RatePrompt::setAppId(AppConfiguration::kStoreIdentifier);
    RatePrompt::setDaysUntilPrompt(1.0);
    RatePrompt::setUsesUntilPrompt(0);
    RatePrompt::setSignificantEventsUntilPrompt(-1);
    RatePrompt::setTimeBeforeReminding(2.0);
    RatePrompt::setDebug(false);
    RatePrompt::appLaunched(true);
}

void AppDelegate::setInitNoti(const Value&) {
    auto application = UIApplication::sharedApplication();
    // Both the version and the class must be present; either missing falls back to the legacy
    // settings registration.
    if (systemVersionAtLeast("10.0") && NSClassFromString("UNUserNotificationCenter")) {
        auto center = UNUserNotificationCenter::currentNotificationCenter();
        center->requestAuthorizationWithOptions(
            UNAuthorizationOptionBadge | UNAuthorizationOptionSound | UNAuthorizationOptionAlert,
            [](bool, NSErrorPtr) {});
        // The centre takes the delegate as a shared pointer, so this relies on the delegate
        // already being owned by one.
        center->setDelegate(std::dynamic_pointer_cast<AppDelegate>(shared_from_this()));
    } else {
        application->registerUserNotificationSettings(UIUserNotificationSettings::settingsForTypes(
            UIUserNotificationTypeBadge | UIUserNotificationTypeSound | UIUserNotificationTypeAlert));
    }
    application->setMinimumBackgroundFetchInterval(UIApplicationBackgroundFetchIntervalMinimum);
    application->cancelAllLocalNotifications();
}

std::shared_ptr<TBTabBarController> AppDelegate::setupViewControllers(const UIViewControllerPtr& first,
                                                                      const UIViewControllerPtr& second,
                                                                      const UIViewControllerPtr& third) {
    auto controller = std::make_shared<TBTabBarController>();
    customizeTabBarForController(*controller);
    controller->setViewControllers(std::vector<UIViewControllerPtr>{first, third, second});
    return controller;
}

void AppDelegate::customizeTabBarForController(TBTabBarController& controller) {
    auto tab = [](const char* titleKey, const char* image, const char* selectedImage) {
        return Value(Value::Dictionary{{Value(TBTabBarItemTitle), Value(NSLocalizedString(titleKey))},
                                       {Value(TBTabBarItemImage), Value(image)},
                                       {Value(TBTabBarItemSelectedImage), Value(selectedImage)}});
    };
    // The three entries follow the tab order set in setupViewControllers: main, release history,
    // settings.
    controller.setTabBarItemsAttributes(Value::Array{
        tab("TabbarMain", "ECTabbarWholeIconNor", "ECTabbarWholeIconSel"),
        tab("TabbarRH", "ECTabbarJBIconNor", "ECTabbarJBIconSel"),
        tab("TabbarSettings", "ECTabbarSettingIconNor", "ECTabbarSettingIconSel"),
    });

    auto item = UITabBarItem::appearance();
    item->setTitleTextAttributes(whiteText(), UIControlStateNormal);
    // Selected titles take a gold (225, 176, 48 out of 255, opaque); unselected ones stay white.
    item->setTitleTextAttributes(
        {{Value(NSForegroundColorAttributeName), Value(UIColor::colorWithRed(225 / 255.0, 176 / 255.0, 48 / 255.0, 1.0))}},
        UIControlStateSelected);
    auto bar = UITabBar::appearance();
    bar->setBackgroundImage(std::make_shared<UIImage>());
    bar->setBackgroundColor(CommUtils::getDarkModeNavColor());
    // The unselected item tint is only set from 10.0, the same version bound as the notification
    // centre.
    if (systemVersionAtLeast("10.0")) bar->setUnselectedItemTintColor(UIColor::whiteColor());
}

int AppMain(int argc, char** argv) {
    // No principal class name, so the default application class is used; the delegate class is
    // given by name.
    return UIApplicationMain(argc, argv, nullptr, AppDelegate::staticClassName());
}
