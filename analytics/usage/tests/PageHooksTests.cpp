// Automatic page tracking through real UIKit: a window with a tab controller holding a
// navigation controller, driven by push, pop and tab selection, so that the appearance calls
// come from UIKit itself.

#include <map>

#include <analytics_usage/ZVAOCTools.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UIWindow.h>

#include "FacadeTestSupport.h"

using namespace zvtest;

namespace {

// An app screen that counts how often its own appearance methods ran.
template <class Self>
class CountingScreen : public UIViewController {
public:
    int appeared = 0, disappeared = 0;
    void viewDidAppear(bool animated) override {
        // Calls the base first, then counts. This shows each override ran exactly once even with
        // the hooks installed.
        UIViewController::viewDidAppear(animated);
        ++appeared;
    }
    void viewDidDisappear(bool animated) override {
        UIViewController::viewDidDisappear(animated);
        ++disappeared;
    }
};

class LibraryScreenController : public CountingScreen<LibraryScreenController> {
    NS_CLASS(LibraryScreenController, UIViewController)
};
class ItemScreenController : public CountingScreen<ItemScreenController> {
    NS_CLASS(ItemScreenController, UIViewController)
};
class SettingsScreenController : public CountingScreen<SettingsScreenController> {
    NS_CLASS(SettingsScreenController, UIViewController)
};

// The page names of the trail, oldest first, from `from` on.
std::vector<std::string> trailNames(std::size_t from = 0) {
    std::vector<std::string> names;
    const Value trail = engine()->cPages();
    // Walks the newest-first trail backwards to list the oldest first, and cuts each name at its
    // last '-'.
    for (std::size_t i = trail.count(); i-- > 0;) {
        const std::string entry = trail[i].objectForKey(Value("name")).stringValue();
        names.push_back(entry.substr(0, entry.rfind('-')));
    }
    // A start past the end gives an empty list instead of an out-of-range iterator.
    return from < names.size() ? std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(from), names.end())
                               : std::vector<std::string>{};
}

std::vector<std::string> recordNames(std::size_t from) {
    std::vector<std::string> names;
    const Value records = engine()->vcDic();
    for (std::size_t i = from; i < records.count(); ++i) names.push_back(records[i].objectForKey(Value("page_name")).stringValue());
    return names;
}

using Names = std::vector<std::string>;

// The app's screens in a window: a tab controller with a navigation controller (library)
// and a settings screen.
struct Screens {
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
    std::shared_ptr<LibraryScreenController> library = std::make_shared<LibraryScreenController>();
    std::shared_ptr<ItemScreenController> item = std::make_shared<ItemScreenController>();
    std::shared_ptr<SettingsScreenController> settings = std::make_shared<SettingsScreenController>();
    std::shared_ptr<UINavigationController> navigation = std::make_shared<UINavigationController>();
    std::shared_ptr<UITabBarController> tabs = std::make_shared<UITabBarController>();

    // Gives the navigation controller its root before it becomes a tab, then makes the window key
    // and visible so UIKit sends the appearance calls. settleAll lets the resulting events reach
    // the engine.
    void show() {
        navigation->pushViewController(library, false);
        tabs->setViewControllers({navigation, settings});
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        settleAll();
    }
    // Runs pending main-thread work first, so the page events it posts are queued before the
    // engine's work queue is drained.
    static void settleAll() {
        flushMain();
        drainWorkQueue();
    }
};

class PageHooks : public ::testing::Test {
protected:
    void SetUp() override {
        ensureSession();
        ZuzOzevoApp::sharedInstance()->setAutoPageEnabled(true);
        ZVAOCTools::setupHook();
        // Fewer than ten entries so far keep the trail's start in view.
        trailStart = engine()->cPages().count() == 10 ? 10 : engine()->cPages().count();
        // Later checks read only records added after this index.
        recordStart = engine()->vcDic().count();
    }
    std::size_t trailStart = 0, recordStart = 0;
};

}  // namespace

TEST(PageHookSetup, AServerSwitchInstallsNothing) {
    ObjCClass& controllers = UIViewController::classObject();
    // Looks for the hook method on UIViewController itself, as a sign that setupHook already
    // installed it.
    const bool installedBefore = controllers.ownInstanceMethod("hook_viewDidAppear:") != nullptr;
    // With the server switch set, setup only logs "analytics_init_warn31". The switch is cleared
    // right after, so later setups install the hooks.
    engine()->setIsNothook(1);
    const std::size_t before = logged("analytics_init_warn31");
    ZVAOCTools::setupHook();
    engine()->setIsNothook(0);
    EXPECT_EQ(logged("analytics_init_warn31"), before + 1);
    // Checked only when no earlier test had installed the hook, since then absence can be
    // expected.
    if (!installedBefore) EXPECT_EQ(controllers.ownInstanceMethod("hook_viewDidAppear:"), nullptr);

    const struct {
        const char* name;
        bool excluded;
    } names[] = {
        {"UIViewController", true}, {"UIViewControllerSubclass", true}, {"UIApplicationShell", true},
        {"UIInputView", true}, {"UIAlertController", true}, {"_UIModalItemHost", true},
        {"UITabBarController", true}, {"UINavigationController", true},
        {"_UIAlertShimPresentingViewController", true}, {"ZVPADViewControllerX", true},
        {"LibraryScreenController", false}, {"MyUIViewController", false},
    };
    // Exclusion goes by name prefix: "UIViewControllerSubclass" is excluded, while
    // "MyUIViewController" is not, even though it contains the same name.
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(ZVAOCTools::blackPrefix(n.name).has_value(), !n.excluded);
    }
}

TEST_F(PageHooks, PushPopAndTabSelection) {
    Screens s;
    s.show();
    // The tab and navigation controllers appear too, yet only the library screen enters the trail.
    EXPECT_EQ(trailNames(trailStart), (Names{"LibraryScreenController"}))
        << "the containers make no page events";
    EXPECT_TRUE(engine()->vcDidDic().containsObject(Value("LibraryScreenController")));
    EXPECT_EQ(ZuzOzevoApp::sharedInstance()->vcName(), std::optional<std::string>("LibraryScreenController"));

    s.navigation->pushViewController(s.item, false);
    Screens::settleAll();
    s.navigation->popViewControllerAnimated(false);
    Screens::settleAll();
    s.tabs->setSelectedIndex(1);
    Screens::settleAll();

    // The trail has four entries but only three records, because the settings screen is still
    // showing and has no end yet. Each record has exactly three keys.
    EXPECT_EQ(trailNames(trailStart), (Names{"LibraryScreenController", "ItemScreenController", "LibraryScreenController",
                                             "SettingsScreenController"}));
    EXPECT_EQ(recordNames(recordStart) ,
              (Names{"LibraryScreenController", "ItemScreenController", "LibraryScreenController"}));
    for (const Value& r : engine()->vcDic().asArray()) {
        EXPECT_EQ(r.count(), 3u);
        EXPECT_TRUE(r.objectForKey(Value("duration")).isNumber());
        EXPECT_TRUE(r.objectForKey(Value("ts")).isNumber());
    }
    // Every own appearance method ran once per appearance.
    EXPECT_EQ(s.library->appeared, 2);
    EXPECT_EQ(s.library->disappeared, 2);
    EXPECT_EQ(s.item->appeared, 1);
    EXPECT_EQ(s.item->disappeared, 1);
    EXPECT_EQ(s.settings->appeared, 1);
    // After the tab switch, the navigation controller is no longer appeared, while the tab
    // controller still is.
    EXPECT_TRUE(s.navigation->isAppeared() == false && s.tabs->isAppeared());
}

TEST_F(PageHooks, TrackingOffLeavesOnlyTheTrailAndASecondSetupChangesNothing) {
    // This second setup, on top of the fixture's, must not wrap the methods twice; each screen's
    // counter stays at 1.
    ZVAOCTools::setupHook();
    ZuzOzevoApp::sharedInstance()->setAutoPageEnabled(false);
    Screens s;
    s.show();
    const Value open = engine()->vcDidDic();
    s.navigation->pushViewController(s.item, false);
    Screens::settleAll();
    // Turned back on before the checks, so a failing EXPECT cannot leave tracking off for later
    // tests.
    ZuzOzevoApp::sharedInstance()->setAutoPageEnabled(true);
    EXPECT_EQ(trailNames(trailStart), (Names{"LibraryScreenController", "ItemScreenController"}));
    // With tracking off, the trail still grows, but the open list and the stored records stay
    // unchanged.
    EXPECT_EQ(engine()->vcDidDic(), open);
    EXPECT_EQ(engine()->vcDic().count(), recordStart);
    EXPECT_EQ(s.library->appeared, 1);
    EXPECT_EQ(s.item->appeared, 1);
}

TEST_F(PageHooks, AnotherExchangeOfTheSameSelectorsWrapsTheHooks) {
    // Static because the added implementation outlives this test. The map is cleared after setup,
    // so each run counts only its own calls.
    static std::map<std::string, int> wrapped;
    ObjCClass& controllers = UIViewController::classObject();
    // addMethod succeeds only the first time, so the exchange runs once. After it,
    // "other_viewDidAppear:" names the previous implementation, and the lambda's call forwards to
    // it.
    if (controllers.addMethod("other_viewDidAppear:", makeInstanceImp<void(bool)>([](NSObject& self, bool animated) {
                                  ++wrapped[self.className()];
                                  invokeMethod<void(bool)>(self, "other_viewDidAppear:", animated);
                              }),
                              "v20@0:8B16"))
        ASSERT_TRUE(controllers.exchangeInstanceMethods("viewDidAppear:", "other_viewDidAppear:"));
    wrapped.clear();

    Screens s;
    s.show();
    s.navigation->pushViewController(s.item, false);
    Screens::settleAll();
    EXPECT_EQ(trailNames(trailStart), (Names{"LibraryScreenController", "ItemScreenController"}));
    EXPECT_EQ(wrapped["LibraryScreenController"], 1);
    EXPECT_EQ(wrapped["ItemScreenController"], 1);
    // Containers also pass through the outer wrapper once, yet still add nothing to the trail.
    EXPECT_EQ(wrapped["UINavigationController"], 1) << "the container's own appearance still runs";
    EXPECT_EQ(wrapped["UITabBarController"], 1);
    EXPECT_EQ(s.library->appeared, 1);
    EXPECT_EQ(s.item->appeared, 1);
}
