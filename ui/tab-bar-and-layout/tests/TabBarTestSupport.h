/*
 * Gives each tab bar test a known world and returns it to a neutral state afterwards. SetUp points
 * the main bundle at the generated image folder, fixes the screen, and resets the registry and the
 * shared application. It then installs a delegate and a log sink. TearDown reverses these and also
 * clears any system version override a test set. A test builds the app's controller with appTabs,
 * or with freshAppTabs after changing the version or screen, and hands it to show; the fixture's
 * members keep the window, controller and children alive until TearDown.
 */
#pragma once
// Shared set-up of the tab bar tests: a main bundle with small tab images,
// an application delegate that keeps the window, a 375 × 812 screen, a fresh
// tab registry, and the log lines captured.

#include <ui_tab_bar_and_layout/TBTabBarController.h>
#include <ui_tab_bar_and_layout/TBSystemColors.h>
#include <ui_tab_bar_and_layout/TBTabRegistry.h>

#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIGraphics.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIWindow.h>

#include <gtest/gtest.h>

#include "../../../platform/foundation/tests/TestTempFolder.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tab_test {

// show stores the test window here, so code that asks the application delegate for its window
// finds the one on screen.
struct AppDelegate : UIApplicationDelegate {
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UIWindow> window() const override { return window_; }
    void setWindow(std::shared_ptr<UIWindow> w) override { window_ = std::move(w); }
};

// A bundle folder with `name@2x.png` images of the given point sizes, made once per process and
// removed at its normal exit.
inline std::string imageBundle() {
    // The initialiser runs once per process; later calls return the same path without writing any
    // images.
    static std::string dir = [] {
        // The folder is a static of its own because `d` only refers to its path, which must
        // outlive this lambda.
        static const TestTempFolder bundle("tab-bar-test");
        const std::string& d = bundle.path();
        for (auto [name, side] : {std::pair{"home", 30.0}, std::pair{"home_selected", 30.0}, std::pair{"list", 25.0},
                                  std::pair{"list_selected", 25.0}, std::pair{"gear", 25.0},
                                  std::pair{"gear_selected", 25.0}}) {
            UIGraphicsImageRendererFormat format;
            // Pixels are twice the points, so "home" at 30 points becomes a 60 × 60 image,
            // matching its `@2x` name.
            format.scale = 2;
            auto png = UIGraphicsImageRenderer(CGSizeMake(side, side), format).PNGDataWithActions(
                [&](UIGraphicsImageRendererContext& c) {
                    c.cgContext().setFillColor(UIColor::blueColor());
                    c.fillRect(CGRectMake(0, 0, side, side));
                });
            // The temporary stream closes at the end of this statement, so each file is complete
            // before the next one is rendered.
            std::ofstream(d + "/" + name + "@2x.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        }
        return d;
    }();
    return dir;
}

// A 10 × 10 red image that never touches the bundle folder.
inline UIImagePtr tb_test_image() { return tb_imageWithColor(UIColor::redColor(), CGSizeMake(10, 10)); }

class TabBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        NSBundle::setMainBundlePathForTesting(imageBundle());
        UIScreen::setMainScreenSpecForTesting("375x812@3");
        TBResetRegistryForTesting();
        UIApplication::sharedApplication()->resetForTesting();
        delegate = std::make_shared<AppDelegate>();
        UIApplication::sharedApplication()->setDelegate(delegate);
        // The sink captures `this`, so TearDown must clear it before the fixture goes away.
        NSLogSetSinkForTesting([this](const std::string& line) { logged.push_back(line); });
    }
    void TearDown() override {
        // A window exists only if the test called show.
        if (window) window->setHidden(true);
        NSLogSetSinkForTesting({});
        UIApplication::sharedApplication()->resetForTesting();
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        UIScreen::setMainScreenSpecForTesting(std::nullopt);
        TBResetRegistryForTesting();
    }

    // A null argument leaves its key out, so tests can build items that lack a title or an image.
    static Value::Dictionary attributes(const char* title, const char* image, const char* selected) {
        Value::Dictionary d;
        if (title) d[Value(TBTabBarItemTitle)] = Value(title);
        if (image) d[Value(TBTabBarItemImage)] = Value(image);
        if (selected) d[Value(TBTabBarItemSelectedImage)] = Value(selected);
        return d;
    }

    // The app's road: plain initialiser, three dictionaries, three navigation children, window root.
    std::shared_ptr<TBTabBarController> appTabs() {
        // Each call replaces `tabs` but appends three more children to `roots` and `navigations`;
        // freshAppTabs clears those first.
        tabs = std::make_shared<TBTabBarController>();
        tabs->setTabBarItemsAttributes(Value::Array{Value(attributes("Devices", "home", "home_selected")),
                                                    Value(attributes("History", "list", "list_selected")),
                                                    Value(attributes("Settings", "gear", "gear_selected"))});
        for (int i = 0; i < 3; ++i) {
            roots.push_back(std::make_shared<UIViewController>());
            navigations.push_back(UINavigationController::withRootViewController(roots.back()));
        }
        // The copy turns the navigation pointers into plain view controller pointers; the fixture
        // still holds the typed ones.
        tabs->setViewControllers(std::vector<UIViewControllerPtr>(navigations.begin(), navigations.end()));
        return tabs;
    }

    // Drops the shown tabs and builds the app's tabs again, for a case that changed the system
    // version or the screen.
    std::shared_ptr<TBTabBarController> freshAppTabs() {
        if (window) window->setHidden(true);
        // The registry is cleared before the rebuild, so the new controller does not meet entries
        // left by the old one.
        TBResetRegistryForTesting();
        roots.clear();
        navigations.clear();
        return appTabs();
    }

    void show(const UIViewControllerPtr& root) {
        // The window takes the screen bounds at call time, so a screen spec set earlier in the
        // test applies here.
        window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
        delegate->window_ = window;
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Running layout here means the tab bar's frames are already computed when the test reads
        // them.
        window->layoutIfNeeded();
    }

    std::shared_ptr<AppDelegate> delegate;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<TBTabBarController> tabs;
    std::vector<UIViewControllerPtr> roots;
    std::vector<std::shared_ptr<UINavigationController>> navigations;
    // Every line sent to the log during the test, in arrival order.
    std::vector<std::string> logged;
};

}  // namespace tab_test
