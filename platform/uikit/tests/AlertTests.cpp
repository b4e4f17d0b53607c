/*
 * Tests alerts: a UIAlertController presented from a logging root controller in the key window,
 * the UIAlertView that shows in a window of its own and waits behind others, and the review
 * prompt. The fixture installs a manual clock and sets the system version, so each test moves time
 * by hand to run presentation and dismissal animations and reads the shared log. Helpers tap
 * buttons and walk view trees depth first to collect buttons, effect panels and labels, and layout
 * cases compare against that order. The narrow-area cases also capture the screen's text rendering
 * and check its rows, brackets and readability.
 */
#include "ControllerLogging.h"
#include "ScreenTextContrast.h"

#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIAlertView.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIButton.h>
#include <platform_uikit/UILabel.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIScreenText.h>
#include <platform_uikit/UITraitCollection.h>
#include <platform_uikit/UIVisualEffectView.h>
#include <platform_uikit/UIWindow.h>

#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SystemRecords.h>
#include <platform_system/SKStoreReviewController.h>
#include <platform_runtime/NSException.h>

#include <functional>
#include <sstream>

#include "../../foundation/tests/TestTempFolder.h"

using namespace controller_test;

namespace {

// Each test gets a fresh root controller "A" in a key window; all events land in `log`, which the
// tests compare whole.
class AlertTest : public ::testing::Test {
protected:
    // The clock is installed first, so anything the window starts while showing runs on manual
    // time. The log is cleared last, so tests see only their own events and not what the root
    // logged while appearing.
    void SetUp() override {
        ManualClock::install();
        NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{13, 0, 0});
        app->resetForTesting();
        root = make("A", log);
        window = std::make_shared<UIWindow>();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        log.clear();
    }
    // The window is hidden and the shared application reset while the manual clock is still
    // installed. The system version is restored before the clock goes.
    void TearDown() override {
        ManualClock::advance(1);  // anything still animating ends
        window->setHidden(true);
        app->resetForTesting();
        NSProcessInfo::setOperatingSystemVersionForTesting(std::nullopt);
        ManualClock::uninstall();
    }
    // A failed ASSERT here returns only from tap, not from the calling test, which goes on and
    // reports the failure.
    static void tap(const std::shared_ptr<UIButton>& button) {
        ASSERT_TRUE(button);
        button->sendActionsForControlEvents(UIControlEventTouchUpInside);
    }
    // Views of a kind under `view`, depth first.
    template <class T>
    static std::vector<std::shared_ptr<T>> find(const UIViewPtr& view) {
        std::vector<std::shared_ptr<T>> out;
        // Held in a std::function so the lambda can call itself. Parents come before their
        // subviews, and subviews keep their order, which gives the order the layout cases expect.
        std::function<void(const UIViewPtr&)> walk = [&](const UIViewPtr& v) {
            if (auto t = std::dynamic_pointer_cast<T>(v)) out.push_back(t);
            for (auto& sub : v->subviews()) walk(sub);
        };
        walk(view);
        return out;
    }
    static std::vector<std::string> titles(const UIViewPtr& view) {
        std::vector<std::string> out;
        // A button without a normal-state title adds "", so positions still line up with the
        // expected list.
        for (auto& button : find<UIButton>(view)) out.push_back(button->titleForState(UIControlStateNormal).value_or(""));
        return out;
    }

    // The same application object is used by every test, so SetUp and TearDown reset it.
    std::shared_ptr<UIApplication> app = UIApplication::sharedApplication();
    Log log;
    std::shared_ptr<LoggingController> root;
    UIWindowPtr window;
};

// The handler waits for the dismissal to finish. Presentation completes between 0.19 and 0.21 s,
// and so does the dismissal after a tap.
TEST_F(AlertTest, AnActionsHandlerRunsAfterTheDismissalAndThePresenterIsLeftAlone) {
    auto alert = UIAlertController::alertControllerWithTitle("Title", "Message", UIAlertControllerStyleAlert);
    bool dismissedWhenHandled = false;
    auto ok = UIAlertAction::actionWithTitle("OK", UIAlertActionStyleDefault, [&](UIAlertAction& action) {
        log.push_back("handler " + action.title().value_or(""));
        // Read at handler time: true only if the root no longer presents, the alert has no
        // presentation controller and its view is out of any window.
        dismissedWhenHandled = !root->presentedViewController() && !alert->presentationController() &&
                               !alert->viewIfLoaded()->window();
    });
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel, nullptr));
    alert->addAction(ok);
    root->presentViewController(alert, true, [&] { log.push_back("presented"); });
    // Over full screen leaves the root's view in place beneath the alert.
    EXPECT_EQ(alert->presentationController()->presentationStyle(), UIModalPresentationOverFullScreen);
    ManualClock::advance(0.19);
    EXPECT_EQ(log, Log{});
    ManualClock::advance(0.02);
    EXPECT_EQ(log, Log{"presented"});
    log.clear();

    tap(alert->buttonForAction(ok));
    tap(alert->buttonForAction(ok));  // a second tap while it goes changes nothing
    ManualClock::advance(0.19);
    EXPECT_EQ(log, Log{});
    ManualClock::advance(0.02);
    EXPECT_EQ(log, Log{"handler OK"});
    EXPECT_TRUE(dismissedWhenHandled);
    // A further second brings no second handler entry, so the double tap ran the handler once.
    ManualClock::advance(1);
    EXPECT_EQ(log, Log{"handler OK"});
}

TEST_F(AlertTest, AlertPanelsLayOutTheirButtonsAsThePlatformDoes) {
    struct Case {
        const char* name;
        UIAlertControllerStyle style;
        std::vector<std::pair<const char*, UIAlertActionStyle>> actions;
        std::vector<std::string> order;  // buttons, depth first
        std::size_t panels;
    };
    // Cases where the given order differs from the shown one. In the first, cancel is added last
    // but shows first. In the second, cancel is added first but shows last. The sheet puts cancel
    // in a second panel.
    const Case cases[] = {
        {"two actions side by side, cancel on the left", UIAlertControllerStyleAlert,
         {{"Delete", UIAlertActionStyleDestructive}, {"Keep", UIAlertActionStyleCancel}}, {"Keep", "Delete"}, 1},
        {"three actions stacked, cancel last", UIAlertControllerStyleAlert,
         {{"Keep", UIAlertActionStyleCancel}, {"One", UIAlertActionStyleDefault}, {"Two", UIAlertActionStyleDefault}},
         {"One", "Two", "Keep"}, 1},
        {"an action sheet keeps cancel apart", UIAlertControllerStyleActionSheet,
         {{"Keep", UIAlertActionStyleCancel}, {"One", UIAlertActionStyleDefault}}, {"One", "Keep"}, 2},
    };
    const CGRect screen = UIScreen::mainScreen()->bounds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto alert = UIAlertController::alertControllerWithTitle("Title", "A message", c.style);
        for (auto& [title, style] : c.actions) alert->addAction(UIAlertAction::actionWithTitle(title, style, nullptr));
        // Presented without animation, so the view is checked without moving the clock.
        root->presentViewController(alert, false);
        const UIViewPtr& view = alert->view();
        EXPECT_EQ(titles(view), c.order);
        auto panels = find<UIVisualEffectView>(view);
        ASSERT_EQ(panels.size(), c.panels);
        // Every panel, a sheet's cancel panel too, has 13-point corners.
        for (auto& panel : panels) EXPECT_EQ(panel->layer()->cornerRadius(), 13);
        std::vector<std::string> texts;
        // Labels of the first panel, depth first: the title comes before the message.
        for (auto& label : find<UILabel>(panels.front())) texts.push_back(label->text());
        EXPECT_EQ(texts[0], "Title");
        EXPECT_EQ(texts[1], "A message");
        const CGRect frame = panels.front()->frame();
        if (c.style == UIAlertControllerStyleAlert) {
            EXPECT_EQ(frame.size.width, UIAlertController::kAlertWidth);
            EXPECT_NEAR(CGRectGetMidX(frame), CGRectGetMidX(screen), 0.5);
            EXPECT_NEAR(CGRectGetMidY(frame), CGRectGetMidY(screen), 0.5);
        } else {
            // A sheet panel is 16 points narrower than the screen.
            EXPECT_EQ(frame.size.width, screen.size.width - 16);
            const CGRect cancel = panels.back()->frame();
            // The cancel panel's bottom rests on the bottom safe-area inset, and the main panel
            // ends 8 points above it.
            EXPECT_EQ(CGRectGetMaxY(cancel), screen.size.height - UIScreen::mainScreen()->safeAreaInsets().bottom);
            EXPECT_EQ(CGRectGetMaxY(frame) + 8, CGRectGetMinY(cancel));
        }
        // Dismissed without animation so the root is free to present the next case at once.
        root->dismissViewControllerAnimated(false);
    }
}

// In a window area narrower than the screen (a narrow pane's) an alert and an action sheet are
// laid out at its width, whether it narrows before they show or while they do: the panel's box
// whole inside it, the message wrapped in it, and each button's title between its brackets, in
// both appearances. Where the area is the screen's, the alert keeps its own width.
TEST_F(AlertTest, AlertsAndSheetsFitAWindowAreaNarrowerThanTheScreen) {
    struct Case {
        const char* name;
        UIAlertControllerStyle style;
        std::optional<std::string> title, message;
        std::vector<std::pair<const char*, UIAlertActionStyle>> actions;
    };
    const Case cases[] = {
        {"an alert of one button", UIAlertControllerStyleAlert, "Cannot send mail",
         "No mail account is set up on this device.", {{"OK", UIAlertActionStyleDefault}}},
        {"two buttons side by side", UIAlertControllerStyleAlert, "Rate the app",
         "If you enjoy using it, would you mind taking a moment to rate it?",
         {{"Not Now", UIAlertActionStyleCancel}, {"Rate", UIAlertActionStyleDefault}}},
        {"stacked buttons", UIAlertControllerStyleAlert, "Rate the app", "It won't take more than a minute.",
         {{"Rate", UIAlertActionStyleDefault}, {"Remind me later", UIAlertActionStyleDefault},
          {"No, Thanks", UIAlertActionStyleCancel}}},
        {"an action sheet", UIAlertControllerStyleActionSheet, std::nullopt, std::nullopt,
         {{"Delete Draft", UIAlertActionStyleDestructive}, {"Keep Editing", UIAlertActionStyleCancel}}},
    };
    const CGSize screen = UIScreen::mainScreen()->bounds().size;
    // The screen's width in text columns, rounded up. For example, 395 points at 10 points a
    // column is 39.5, giving 40.
    const int screenColumns = static_cast<int>(std::ceil(screen.width / kScreenTextColumnPoints));
    // The cells a row shows, a wide character two.
    auto cellsOf = [](const std::string& row) {
        // Masking with 0xC0 leaves 0x80 only for UTF-8 continuation bytes. Those are skipped, so
        // each lead byte counts once: a two-byte character counts 1.
        return std::count_if(row.begin(), row.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    };
    for (const auto& c : cases) {
        for (const int columns : {40, 50, screenColumns}) {
            // The area is resized either before presenting or while the alert is on screen.
            for (const bool whileShown : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(columns) + " columns" +
                             (whileShown ? ", narrowed while shown" : ""));
                const double width = columns == screenColumns ? screen.width : columns * kScreenTextColumnPoints;
                auto alert = UIAlertController::alertControllerWithTitle(c.title, c.message, c.style);
                for (auto& [title, style] : c.actions) alert->addAction(UIAlertAction::actionWithTitle(title, style, nullptr));
                if (!whileShown) app->resizeWindowArea(CGSizeMake(width, screen.height));
                root->presentViewController(alert, false);
                if (whileShown) app->resizeWindowArea(CGSizeMake(width, screen.height));
                // A second passes so relayout after the resize, and any animation it starts, ends
                // before capture.
                ManualClock::advance(1);
                for (const auto style : {UIUserInterfaceStyleLight, UIUserInterfaceStyleDark}) {
                    SCOPED_TRACE(style == UIUserInterfaceStyleLight ? "light" : "dark");
                    window->setOverrideUserInterfaceStyle(style);
                    const UIScreenText text = UIScreenTextCapture();
                    const std::string all = text.text();
                    // No captured row may take more cells than the area has columns.
                    for (const auto& row : text.lines) EXPECT_LE(cellsOf(row), columns) << row << "\n" << all;
                    for (const auto& panel : find<UIVisualEffectView>(alert->view())) {
                        // A null target view converts to window coordinates, so the panel is
                        // checked against the area's width.
                        const CGRect frame = panel->convertRectToView(panel->bounds(), nullptr);
                        EXPECT_GE(CGRectGetMinX(frame), 0) << all;
                        EXPECT_LE(CGRectGetMaxX(frame), width) << all;
                        if (c.style == UIAlertControllerStyleAlert && columns == screenColumns) {
                            EXPECT_EQ(frame.size.width, UIAlertController::kAlertWidth);
                        }
                    }
                    // A box's four corners at least (a sheet's two boxes may share a row).
                    EXPECT_GE(std::count(all.begin(), all.end(), '+'), 4) << all;
                    // Checked word by word because wrapping can split the message across rows. The
                    // istringstream splits on whitespace.
                    if (c.message) {
                        std::istringstream words(*c.message);
                        for (std::string word; words >> word;) EXPECT_NE(all.find(word), std::string::npos) << word << "\n" << all;
                    }
                    for (auto& [title, style] : c.actions) {
                        const UIScreenElement* button = text.elementWithText(title);
                        ASSERT_NE(button, nullptr) << title << "\n" << all;
                        // The row of its title, among those the button touches: a bracket there has its
                        // mate (the panel's box may take a button's edge columns).
                        for (int r = 0; r < static_cast<int>(button->cells.size.height); ++r)
                            if (const auto& row = text.lines[static_cast<std::size_t>(button->cells.origin.y) + r];
                                row.find(title) != std::string::npos) {
                                EXPECT_EQ(std::count(row.begin(), row.end(), '['), std::count(row.begin(), row.end(), ']'))
                                    << row;
                            }
                    }
                    // Both appearances must leave no text that the capture rates unreadable.
                    EXPECT_EQ(screentext::unreadableText(text), std::vector<std::string>{}) << all;
                }
                // Style, presentation and area are restored before the next round, so each round
                // starts at full screen width with no alert up.
                window->setOverrideUserInterfaceStyle(UIUserInterfaceStyleUnspecified);
                root->dismissViewControllerAnimated(false);
                app->resizeWindowArea(screen);
            }
        }
    }
}

// A second cancel action throws and is not added. A disabled action's button ignores taps and the
// alert stays up. After re-enabling, the same button runs the handler once.
TEST_F(AlertTest, DisabledActionsAndASecondCancelAreRefused) {
    auto alert = UIAlertController::alertControllerWithTitle(std::nullopt, "Message", UIAlertControllerStyleAlert);
    int handled = 0;
    auto action = UIAlertAction::actionWithTitle("Go", UIAlertActionStyleDefault, [&](UIAlertAction&) { ++handled; });
    action->setEnabled(false);
    alert->addAction(action);
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyleCancel, nullptr));
    EXPECT_THROW(alert->addAction(UIAlertAction::actionWithTitle("Again", UIAlertActionStyleCancel, nullptr)),
                 NSException);
    EXPECT_EQ(alert->actions().size(), 2u);
    root->presentViewController(alert, false);
    // The button mirrors the action's enabled flag.
    EXPECT_FALSE(alert->buttonForAction(action)->isEnabled());
    tap(alert->buttonForAction(action));
    ManualClock::advance(1);
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(root->presentedViewController(), alert);
    // Enabling after presentation takes effect on the button already shown, as the next tap
    // proves.
    action->setEnabled(true);
    tap(alert->buttonForAction(action));
    ManualClock::advance(1);
    EXPECT_EQ(handled, 1);
}

// Writes to a Log it does not own; the fixture's log outlives every delegate made in these tests.
class RecordingAlertDelegate : public UIAlertViewDelegate {
public:
    explicit RecordingAlertDelegate(Log* log) : log(log) {}
    Log* log;
    void alertViewClickedButtonAtIndex(UIAlertView&, int64_t i) override { log->push_back("clicked " + std::to_string(i)); }
    void willPresentAlertView(UIAlertView&) override { log->push_back("willPresent"); }
    void didPresentAlertView(UIAlertView&) override { log->push_back("didPresent"); }
    void alertViewWillDismissWithButtonIndex(UIAlertView&, int64_t i) override {
        log->push_back("willDismiss " + std::to_string(i));
    }
    void alertViewDidDismissWithButtonIndex(UIAlertView& alert, int64_t i) override {
        // " visible" would show the alert still counted as visible when did-dismiss runs; the
        // tests expect it gone.
        log->push_back("didDismiss " + std::to_string(i) + (alert.isVisible() ? " visible" : ""));
    }
};

// The cancel button is index 0 and other titles follow from 1. addButtonWithTitle returns the new
// index, and an index past the end has no title.
TEST_F(AlertTest, AnAlertViewShowsInItsOwnWindowAndTellsItsDelegateInOrder) {
    auto delegate = std::make_shared<RecordingAlertDelegate>(&log);
    auto alert = std::make_shared<UIAlertView>("Title", "Message", delegate, "Cancel", std::vector<std::string>{"One"});
    EXPECT_EQ(alert->addButtonWithTitle("Two"), 2);
    EXPECT_EQ(alert->numberOfButtons(), 3);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(2), "Two");
    EXPECT_EQ(alert->buttonTitleAtIndex(3), std::nullopt);

    alert->show();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(log, Log{"willPresent"});
    ManualClock::advance(0.21);
    EXPECT_EQ(log, (Log{"willPresent", "didPresent"}));
    log.clear();
    // The platform's internal names, which page tracking leaves out.
    const UIWindowPtr& alertWindow = alert->alertWindow();
    ASSERT_TRUE(alertWindow);
    EXPECT_EQ(alertWindow->windowLevel(), UIWindowLevelAlert);
    EXPECT_TRUE(alertWindow->isKeyWindow());
    EXPECT_EQ(alertWindow->rootViewController()->className(), "_UIAlertShimPresentingViewController");
    EXPECT_EQ(alertWindow->rootViewController()->presentedViewController()->className(), "UIAlertController");
    // On screen, cancel comes last though its index is 0.
    EXPECT_EQ(titles(alert->alertController()->view()), (std::vector<std::string>{"One", "Two", "Cancel"}));
    EXPECT_TRUE(root->isAppeared());  // the app's own screen is left alone

    auto controller = alert->alertController();
    // The controller's action index equals the alert view's button index: tapping actions()[1]
    // reports button 1, "One".
    tap(controller->buttonForAction(controller->actions()[1]));
    EXPECT_EQ(log, (Log{"clicked 1", "willDismiss 1"}));
    ManualClock::advance(0.21);
    EXPECT_EQ(log, (Log{"clicked 1", "willDismiss 1", "didDismiss 1"}));
    EXPECT_FALSE(alert->isVisible());
    // After dismissal the fixture's window is key again, and the alert's window is gone from the
    // application's list.
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(app->windows(), std::vector<UIWindowPtr>{window});
}

// Alert views queue. The second waits unseen while the first shows, and the first stays alive
// though nothing outside holds it. When the first is dismissed it is released and the second
// presents. A dismissal in code skips the click callback, and repeating it after the alert is gone
// does nothing.
TEST_F(AlertTest, AlertViewsWaitForEachOtherAndCanBeDismissedInCode) {
    // As the settings screen shows one: no delegate, no cancel button, one other button.
    auto first = std::make_shared<UIAlertView>("Failed", "Could not send", nullptr, std::nullopt,
                                               std::vector<std::string>{"OK"});
    EXPECT_EQ(first->cancelButtonIndex(), -1);
    EXPECT_EQ(first->firstOtherButtonIndex(), 0);
    auto delegate = std::make_shared<RecordingAlertDelegate>(&log);
    auto second = std::make_shared<UIAlertView>("Second", std::nullopt, delegate, "Close", std::vector<std::string>{});
    std::weak_ptr<UIAlertView> weakFirst = first;
    first->show();
    second->show();
    first.reset();  // kept alive while shown
    ASSERT_FALSE(weakFirst.expired());
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(log, Log{});
    ManualClock::advance(0.3);

    auto controller = weakFirst.lock()->alertController();
    tap(controller->buttonForAction(controller->actions()[0]));
    ManualClock::advance(0.21);
    // No strong reference is left anywhere once the first is gone.
    EXPECT_EQ(weakFirst.use_count(), 0);
    EXPECT_TRUE(weakFirst.expired());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(log, Log{"willPresent"});
    ManualClock::advance(0.21);
    log.clear();

    second->dismissWithClickedButtonIndex(0, true);
    EXPECT_EQ(log, Log{"willDismiss 0"});
    ManualClock::advance(0.21);
    EXPECT_EQ(log, (Log{"willDismiss 0", "didDismiss 0"}));
    EXPECT_TRUE(window->isKeyWindow());
    second->dismissWithClickedButtonIndex(0, true);  // gone: nothing
    EXPECT_EQ(log.size(), 2u);
}

// An alert view's controller taken away by other code (one that dismisses whatever is presented
// on the key window) is gone as if cancelled: its window no longer stays on top as the key
// window, and the alert waiting behind it shows.
TEST_F(AlertTest, AnAlertViewTakenAwayByOtherCodeIsGoneAsIfCancelled) {
    auto delegate = std::make_shared<RecordingAlertDelegate>(&log);
    auto first = std::make_shared<UIAlertView>("First", std::nullopt, delegate, "Cancel", std::vector<std::string>{"OK"});
    auto second = std::make_shared<UIAlertView>("Second", std::nullopt, nullptr, "Close", std::vector<std::string>{});
    first->show();
    second->show();
    ManualClock::advance(0.3);
    log.clear();
    struct Case {
        const char* name;
        bool animated;
    };
    const Case cases[] = {{"at once", false}, {"animated", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round takes whatever the key window shows: the first alert's controller, then the
        // second's once the first is gone.
        auto top = app->keyWindow()->rootViewController()->presentedViewController();
        ASSERT_TRUE(top);
        EXPECT_EQ(top->className(), "UIAlertController");
        // Dismissed on the controller itself, bypassing the alert view.
        top->dismissViewControllerAnimated(c.animated);
        ManualClock::advance(0.3);
    }
    // Only the first has a delegate. It hears index 0, its cancel index, with no click, so the
    // removal counts as a cancel.
    EXPECT_EQ(log, (Log{"willDismiss 0", "didDismiss 0"}));
    EXPECT_FALSE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(app->windows(), std::vector<UIWindowPtr>{window});
}

// A review request shows the platform's prompt over the front screen: the app's name, five
// stars and Not Now; the request and the pick are recorded, and a second request while the
// prompt is up shows no second one.
TEST_F(AlertTest, AReviewRequestShowsThePromptAndRecordsThePick) {
    // Records go to a temporary sandbox, which is reset to default at the end.
    TestTempFolder sandbox("uikit-review");
    NSSandbox::resetForTesting(sandbox.path());
    SKStoreReviewController::requestReview();
    SKStoreReviewController::requestReview();
    ManualClock::advance(1);
    // A null cast means something other than an alert controller was presented, which the next
    // line catches.
    auto alert = std::dynamic_pointer_cast<UIAlertController>(root->presentedViewController());
    ASSERT_TRUE(alert);
    // The second request did not present a prompt over the first.
    EXPECT_FALSE(alert->presentedViewController());
    EXPECT_NE(alert->title().value_or("").find("Enjoying"), std::string::npos);
    ASSERT_EQ(alert->actions().size(), 6u);
    EXPECT_EQ(alert->actions()[0]->title(), "1 \u2605\u2606\u2606\u2606\u2606");
    EXPECT_EQ(alert->actions()[4]->title(), "5 \u2605\u2605\u2605\u2605\u2605");
    EXPECT_EQ(alert->actions()[5]->title(), "Not Now");
    EXPECT_EQ(alert->actions()[5]->style(), UIAlertActionStyleCancel);
    // actions()[3] is the fourth star choice, which the record reports as 4 stars.
    tap(alert->buttonForAction(alert->actions()[3]));
    ManualClock::advance(1);
    EXPECT_FALSE(root->presentedViewController());
    const auto records = SystemRecords::read(SKStoreReviewController::kRecordsFile);
    // The first record marks the prompt shown with a positive request time; the third holds the
    // outcome and the stars picked.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_TRUE(records[0].objectForKey(Value("shown")).boolValue());
    EXPECT_GT(records[0].objectForKey(Value("asked")).doubleValue(), 0);
    EXPECT_EQ(records[2].objectForKey(Value("outcome")).stringValue(), "rated");
    EXPECT_EQ(records[2].objectForKey(Value("stars")).integerValue(), 4);
    NSSandbox::resetForTesting();
}

}  // namespace
