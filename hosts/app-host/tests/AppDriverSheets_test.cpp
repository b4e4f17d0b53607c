// The host's keys on every kind of screen presented over the app: each is left by the keys
// the key list gives (Esc, Left and Backspace press its Done or Cancel, an alert's only button
// when it has no Cancel; the row keys reach a sheet's buttons as an alert's), and the mail
// composer asks before typed text is thrown away.

#include <app_host/AppDriver.h>

#include <platform_dispatch/ManualClock.h>
#include <platform_uikit/MFMailComposeViewController.h>
#include <platform_uikit/SKStoreProductViewController.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIScreenText.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UIWindow.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace {

// Closes what it is told has finished, as the app's own delegates do.
class ClosingDelegate : public SKStoreProductViewControllerDelegate, public MFMailComposeViewControllerDelegate {
public:
    void productViewControllerDidFinish(SKStoreProductViewController& sheet) override { close(sheet); }
    void mailComposeControllerDidFinish(MFMailComposeViewController& mail, MFMailComposeResult, NSErrorPtr) override {
        close(mail);
    }

private:
    static void close(UIViewController& controller) {
        if (auto presenting = controller.presentingViewController()) presenting->dismissViewControllerAnimated(true);
    }
};

// A window whose root is a tab bar controller with a navigation stack on its first tab, the
// app's shape, and the host's driver of it, on the manual clock.
class PresentedScreens : public ::testing::Test {
public:
    void SetUp() override {
        ::setenv(MFMailComposeViewController::kAccountEnvironmentVariable, "owner@example.org", 1);
        ManualClock::install();
        UIApplication::sharedApplication()->resetForTesting();
        home = std::make_shared<UIViewController>();
        home->navigationItem()->setTitle("Home");
        nav = UINavigationController::withRootViewController(home);
        tabs = std::make_shared<UITabBarController>();
        tabs->setViewControllers({nav});
        window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 812));
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        ManualClock::advance(1);
    }
    void TearDown() override {
        window->setHidden(true);
        UIApplication::sharedApplication()->resetForTesting();
        ManualClock::uninstall();
        ::unsetenv(MFMailComposeViewController::kAccountEnvironmentVariable);
    }
    // Presses the key (a tmux name) and lets what it started end.
    void press(const std::string& name) {
        auto key = hostKeyFromName(name);
        ASSERT_TRUE(key) << name;
        driver.perform(*key);
        ManualClock::advance(1);
        ManualClock::advance(1);
    }
    void present(const UIViewControllerPtr& controller) {
        tabs->presentViewController(controller, false);
        ManualClock::advance(1);
    }

    std::shared_ptr<UIViewController> home;
    std::shared_ptr<UINavigationController> nav;
    std::shared_ptr<UITabBarController> tabs;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<ClosingDelegate> delegate = std::make_shared<ClosingDelegate>();
    AppDriver driver;
};

TEST_F(PresentedScreens, EachIsLeftByTheKeysThatLeaveIt) {
    struct Screen {
        const char* name;
        std::function<UIViewControllerPtr(PresentedScreens&)> show;
        std::vector<const char*> leaving, staying;
    };
    const Screen screens[] = {
        {"the store's product sheet",
         [](PresentedScreens& t) {
             auto sheet = std::make_shared<SKStoreProductViewController>();
             sheet->loadProductWithParameters(Value::dict({{"id", int64_t(7)}}), nullptr);
             sheet->setDelegate(t.delegate);
             t.present(sheet);
             return sheet;
         },
         {"Escape", "Left", "BSpace", "Enter", "1"},
         {"Down", "Up", "2", "Tab", "*", "r"}},
        {"an alert of one button",
         [](PresentedScreens& t) {
             auto alert = UIAlertController::alertControllerWithTitle("Cannot send mail", "No account.",
                                                                      UIAlertControllerStyleAlert);
             alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyleDefault, nullptr));
             t.present(alert);
             return alert;
         },
         {"Escape", "Left", "BSpace", "Enter", "1"},
         {"Down", "2", "Tab"}},
        {"an alert with a Cancel",
         [](PresentedScreens& t) {
             auto alert = UIAlertController::alertControllerWithTitle("Rate?", std::nullopt, UIAlertControllerStyleAlert);
             alert->addAction(UIAlertAction::actionWithTitle("Rate", UIAlertActionStyleDefault, nullptr));
             alert->addAction(UIAlertAction::actionWithTitle("Later", UIAlertActionStyleDefault, nullptr));
             alert->addAction(UIAlertAction::actionWithTitle("No", UIAlertActionStyleCancel, nullptr));
             t.present(alert);
             return alert;
         },
         {"Escape", "Left", "BSpace"},
         {"Tab", "*"}},
        {"the mail composer, nothing typed",
         [](PresentedScreens& t) {
             auto mail = std::make_shared<MFMailComposeViewController>();
             mail->setMailComposeDelegate(t.delegate);
             mail->setMessageBody("device", false);
             t.present(mail);
             return mail;
         },
         {"Escape", "Left"},
         {"BSpace", "Down"}},
        {"a pushed screen",
         [](PresentedScreens& t) {
             auto pushed = std::make_shared<UIViewController>();
             pushed->navigationItem()->setTitle("Pushed");
             t.nav->pushViewController(pushed, false);
             ManualClock::advance(1);
             return pushed;
         },
         {"Escape", "Left", "BSpace"},
         {}},
    };
    for (const Screen& screen : screens) {
        for (bool leaves : {true, false}) {
            for (const char* key : leaves ? screen.leaving : screen.staying) {
                SCOPED_TRACE(std::string(screen.name) + ", " + key);
                auto shown = screen.show(*this);
                ASSERT_EQ(driver.frontController(), shown);
                press(key);
                if (leaves) {
                    EXPECT_EQ(driver.frontController(), home);
                    continue;
                }
                EXPECT_EQ(driver.frontController(), shown);
                // Still left by its first key.
                press(screen.leaving.front());
                EXPECT_EQ(driver.frontController(), home);
            }
        }
    }
}

// The row cursor of a sheet is on its button, as an alert's is on one of its buttons.
TEST_F(PresentedScreens, ASheetsButtonIsUnderTheRowCursor) {
    auto sheet = std::make_shared<SKStoreProductViewController>();
    sheet->setDelegate(delegate);
    present(sheet);
    auto rows = driver.cursorTextRows();
    ASSERT_TRUE(rows);
    const CGRect done = sheet->doneButton()->convertRectToView(sheet->doneButton()->bounds(), nullptr);
    EXPECT_LE(rows->first, static_cast<int>(CGRectGetMidY(done) / kScreenTextRowPoints));
    EXPECT_GE(rows->second, static_cast<int>(CGRectGetMidY(done) / kScreenTextRowPoints));
}

// Esc on a composer with typed text asks first; Esc on the question keeps on editing, its first
// button deletes the draft. Backspace deletes typed characters, not the composer.
TEST_F(PresentedScreens, TheComposerAsksBeforeTypedTextIsThrownAway) {
    auto mail = std::make_shared<MFMailComposeViewController>();
    mail->setMailComposeDelegate(delegate);
    mail->setMessageBody("device", false);
    present(mail);
    for (const char* key : {"H", "i", "Space", "\u00e9", "BSpace"}) press(key);
    EXPECT_EQ(mail->typedText(), "Hi ");
    press("\u00f1");
    for (const char* keep : {"Escape", "Left", "BSpace", "Enter"}) {
        SCOPED_TRACE(keep);
        press("Escape");
        auto question = std::dynamic_pointer_cast<UIAlertController>(driver.frontController());
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question, mail->discardQuestion());
        press(keep);
        EXPECT_EQ(driver.frontController(), mail);
        EXPECT_EQ(mail->typedText(), "Hi \u00f1");
    }
    press("Escape");
    press("1");  // Delete Draft
    EXPECT_EQ(driver.frontController(), home);
}

// The composer's caret is the row to keep in view, wherever its body has scrolled it.
TEST_F(PresentedScreens, TheComposersCaretRowIsKeptInView) {
    auto mail = std::make_shared<MFMailComposeViewController>();
    mail->setMailComposeDelegate(delegate);
    present(mail);
    std::vector<std::string> lines(37);
    lines[30] = "  last line" + std::string(MFMailComposeViewController::kCaret);
    EXPECT_EQ(driver.focusTextRows(lines), std::make_optional(std::make_pair(30, 30)));
}

}  // namespace
