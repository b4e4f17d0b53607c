// The settings tab from the storyboard in a window: its texts, the rating and feedback rows,
// the feedback mail's body (exact, and with values that need escaping), the alert on a
// device without mail, and the mail wrapper's life.

#include "ScreenTestSupport.h"

#include <app/AppConfiguration.h>
#include <app/screens/CommUtils.h>
#include <app/screens/ECEmailFeedback.h>
#include <app/screens/ECSettingViewController.h>

#include <device_and_dates/DVDeviceInfo.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIStoryboard.h>
#include <platform_uikit/UITraitCollection.h>
#include <ui_widgets/RatePrompt.h>

#include <fstream>

namespace {

using screentest::Screen;
using screentest::ScreenTest;

// AddGlobalTestEnvironment takes ownership of the new environment and calls its SetUp before the
// first test and its TearDown after the last. The returned pointer is kept only so that the call
// runs during static initialisation.
const auto* const kRunningDevice = ::testing::AddGlobalTestEnvironment(new screentest::RunningDevice);

// This run of breaks comes before the device info in every expected feedback body. The extra
// "<br>" that follows it in the expectations belongs to the body's own text.
const std::string kBreaks = "<br><br><br><br><br><br><br><br><br><br><br>";

class SettingsTest : public ScreenTest {
protected:
    // The base fixture is set up first. The mail account variable is set next, so that the
    // composer can open, and only then is the screen built.
    // NoMailAccountShowsTheAlertAfterTheCallReturns unsets the variable again to get the alert
    // path.
    void SetUp() override {
        ScreenTest::SetUp();
        ::setenv(MFMailComposeViewController::kAccountEnvironmentVariable, "owner@example.org", 1);
        // dynamic_pointer_cast gives null if the "aboutviewcontroller" scene is not an
        // ECSettingViewController. The fatal ASSERT then ends SetUp, and googletest does not run
        // the test body.
        auto made = UIStoryboard::storyboardWithName("Main", nullptr)->instantiateViewControllerWithIdentifier(
            "aboutviewcontroller");
        settings = std::dynamic_pointer_cast<ECSettingViewController>(made);
        ASSERT_NE(settings, nullptr);
        screen = std::make_unique<Screen>(settings);
    }
    // Teardown runs in the reverse order of SetUp. The Screen is released while the account
    // variable and the base fixture still exist.
    void TearDown() override {
        screen.reset();
        ::unsetenv(MFMailComposeViewController::kAccountEnvironmentVariable);
        ScreenTest::TearDown();
    }
    // This goes through the Screen's tap on the real cell in section 0, so the table's own
    // selection handling runs. RatingRowAndOtherRows instead calls the delegate directly for rows
    // the table cannot show.
    void tapRow(int64_t row) {
        screen->tap(settings->tableView()->cellForRowAtIndexPath(NSIndexPath::indexPathForRow(row, 0)));
    }
    // Gives null both when nothing is presented and when the presented controller is something
    // other than a mail composer.
    std::shared_ptr<MFMailComposeViewController> composer() const {
        return std::dynamic_pointer_cast<MFMailComposeViewController>(settings->presentedViewController());
    }

    // Kept as the concrete type so that tests can reach its labels, table and static helpers.
    std::shared_ptr<ECSettingViewController> settings;
    // Wraps settings for taps, settling and text snapshots. It is reset first in TearDown.
    std::unique_ptr<Screen> screen;
};

// Any label that cannot be read in the light or the dark appearance shows up in this vector, so
// the expected value is the empty list.
TEST_F(SettingsTest, RowsReadInBothAppearances) {
    EXPECT_EQ(screentest::unreadableInEitherAppearance(*screen), std::vector<std::string>{});
}

TEST_F(SettingsTest, TextsFromTheStringsTableAndTheBundle) {
    EXPECT_EQ(settings->navigationItem()->title(), NSLocalizedString("TabbarSettings"));
    EXPECT_EQ(settings->tableView()->numberOfSections(), 1);
    EXPECT_EQ(settings->tableView()->numberOfRowsInSection(0), 3);
    // The version comes from the main bundle's Info.plist. The emptiness check stops an empty
    // version from passing as equal to an empty label.
    const std::string version =
        NSBundle::mainBundle()->infoDictionary().objectForKey(Value("CFBundleShortVersionString")).stringValue();
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(settings->versionLabel()->text(), version);
    EXPECT_EQ(ECSettingViewController::appVersion(), version);
    EXPECT_FALSE(ECSettingViewController::appName().empty());
    EXPECT_EQ(settings->rateLeftTitleLabel()->text(), NSLocalizedString("SettingsRate"));
    EXPECT_EQ(settings->rateRightTitleLabel()->text(), NSLocalizedString("SettingsRateContent"));
    EXPECT_EQ(settings->feedbackLeftTitleLabel()->text(), NSLocalizedString("SettingsFeedback"));
    EXPECT_EQ(settings->feedbackRightTitleLabel()->text(), NSLocalizedString("SettingsFeedbackContent"));
    EXPECT_EQ(settings->aboutTitleLabel()->text(), NSLocalizedString("SettingsVersion"));
    EXPECT_EQ(settings->navigationItem()->backBarButtonItem()->title(), NSLocalizedString("MainControllerBack"));
    // The three titles on the left take the app's text colour; the texts on the right keep the
    // storyboard's grey.
    const auto textColour = CommUtils::getDarkModeTextColor();
    // Both colours are resolved under each style. A dynamic colour that matches the app colour in
    // only one appearance therefore still fails.
    for (const auto& left : {settings->rateLeftTitleLabel(), settings->feedbackLeftTitleLabel(), settings->aboutTitleLabel()}) {
        for (auto style : {UIUserInterfaceStyleLight, UIUserInterfaceStyleDark}) {
            auto traits = UITraitCollection::traitCollectionWithUserInterfaceStyle(style);
            EXPECT_TRUE(left->textColor()->resolvedColorWithTraitCollection(*traits)->isEqual(
                *textColour->resolvedColorWithTraitCollection(*traits)))
                << left->text() << " " << style;
        }
    }
    // These are compared without resolving, so a dynamic colour that merely resolves to grey would
    // not count as equal.
    for (const auto& right : {settings->rateRightTitleLabel(), settings->feedbackRightTitleLabel()})
        EXPECT_TRUE(right->textColor()->isEqual(*UIColor::grayColor())) << right->text();
    // The screen's background follows the appearance: white in the light one, black otherwise.
    for (auto [style, expected] : {std::pair{UIUserInterfaceStyleLight, UIColor::whiteColor()},
                                   std::pair{UIUserInterfaceStyleDark, UIColor::blackColor()}}) {
        SCOPED_TRACE(style);
        auto traits = UITraitCollection::traitCollectionWithUserInterfaceStyle(style);
        // This must hold before the colour is dereferenced on the next line.
        ASSERT_TRUE(settings->view()->backgroundColor());
        EXPECT_TRUE(settings->view()->backgroundColor()->resolvedColorWithTraitCollection(*traits)->isEqual(*expected));
    }
    // The snapshot is the rendered text of the screen, so this checks that the feedback text is
    // really drawn, not just set on the label.
    const std::string text = textSnapshot();
    EXPECT_NE(text.find(NSLocalizedString("SettingsFeedbackContent")), std::string::npos) << text;
}

// An empty display name is still present, so it is returned as "" rather than replaced by
// CFBundleName. Only the "no display name" case falls back.
TEST_F(SettingsTest, AppNameFallsBackOnlyWhenTheDisplayNameIsMissing) {
    const struct {
        const char* name;
        const char* entries;
        const char* appName;
    } cases[] = {
        {"display name", "<key>CFBundleDisplayName</key><string>Shown</string><key>CFBundleName</key><string>Name</string>", "Shown"},
        {"empty display name", "<key>CFBundleDisplayName</key><string></string><key>CFBundleName</key><string>Name</string>", ""},
        {"no display name", "<key>CFBundleName</key><string>Name</string>", "Name"},
        {"neither", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder. The temporary ofstream is destroyed, and so flushed and
        // closed, at the end of the full expression, before the bundle path is pointed at it.
        TestTempFolder bundle("app-info");
        std::ofstream(bundle.path() + "/Info.plist")
            << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" << c.entries << "</dict></plist>";
        NSBundle::setMainBundlePathForTesting(bundle.path());
        EXPECT_EQ(ECSettingViewController::appName(), c.appName);
        // The bundle is restored after every case. Because EXPECT_EQ does not abort on failure,
        // later cases and tests read the project's real Info.plist.
        NSBundle::setMainBundlePathForTesting(std::string(PROJECT_SOURCE_DIR) + "/resources");
    }
}

// Arguments are model, OS version, short version and build. Each value is escaped: for example
// "1.0&" becomes "1.0&amp;" and "\"7\"" becomes "&quot;7&quot;", while the markup around them
// stays raw.
TEST_F(SettingsTest, MessageBodyExactAndEscaped) {
    EXPECT_EQ(ECEmailFeedback::messageBody("iPhone 12", "15.2", "1.0", "7"),
              kBreaks + "<br><hr>Device info:<br>iPhone 12<br>iOS 15.2<br>App Version 1.0 (7)<br><hr>");
    EXPECT_EQ(ECEmailFeedback::messageBody("<b>\"A&B\"</b>", "15.2<", "1.0&", "\"7\""),
              kBreaks +
                  "<br><hr>Device info:<br>&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;<br>iOS 15.2&lt;<br>"
                  "App Version 1.0&amp; (&quot;7&quot;)<br><hr>");
}

TEST_F(SettingsTest, FeedbackRowOpensTheComposer) {
    // The OS version is pinned so the expected body can use the literal "15.2". The model and the
    // bundle versions are still read from the live sources.
    NSProcessInfo::setOperatingSystemVersionForTesting(NSOperatingSystemVersion{15, 2, 0});
    tapRow(1);
    auto mail = composer();
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->toRecipients(), std::vector<std::string>{AppConfiguration::kFeedbackAddress});
    EXPECT_EQ(mail->subject(), "Feedback");
    EXPECT_TRUE(mail->isHTML());
    const Value& info = NSBundle::mainBundle()->infoDictionary();
    EXPECT_EQ(mail->messageBody(),
              ECEmailFeedback::messageBody(DVDeviceInfo::deviceInfo()->modelString(), "15.2",
                                           info.objectForKey(Value("CFBundleShortVersionString")).stringValue(),
                                           info.objectForKey(Value("CFBundleVersion")).stringValue()));
    // The tapped feedback row does not stay selected once the composer is up.
    EXPECT_FALSE(settings->tableView()->indexPathForSelectedRow());
    // Cancel closes it again.
    mail->cancel();
    // Settling lets the dismissal that the cancel started finish before presentedViewController is
    // checked.
    screen->settle();
    EXPECT_EQ(settings->presentedViewController(), nullptr);
}

TEST_F(SettingsTest, RatingRowAndOtherRows) {
    // Row 2 presents nothing and does not mark the current version as rated.
    tapRow(2);
    EXPECT_EQ(settings->presentedViewController(), nullptr);
    EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->boolForKey(kRatePromptRatedCurrentVersion));
    // Rows 0 and 1 of any other section only deselect too.
    for (int64_t row : {0, 1}) {
        SCOPED_TRACE(row);
        // The table has a single section, so section 1 can only be reached by calling the delegate
        // directly.
        settings->tableViewDidSelectRowAtIndexPath(*settings->tableView(), NSIndexPath::indexPathForRow(row, 1));
        screen->settle();
        EXPECT_EQ(settings->presentedViewController(), nullptr);
        EXPECT_FALSE(NSUserDefaults::standardUserDefaults()->boolForKey(kRatePromptRatedCurrentVersion));
    }
    tapRow(0);
    // Only row 0 sets the rated flag.
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->boolForKey(kRatePromptRatedCurrentVersion));
    EXPECT_FALSE(settings->tableView()->indexPathForSelectedRow());
}

TEST_F(SettingsTest, NoMailAccountShowsTheAlertAfterTheCallReturns) {
    ::unsetenv(MFMailComposeViewController::kAccountEnvironmentVariable);
    settings->sendMail();
    // Right after sendMail returns, the alert is not yet on screen. It appears only once the
    // screen settles.
    EXPECT_EQ(screentest::countOnScreen(NSLocalizedString("SendFaildTitle")), 0);  // not yet
    screen->settle();
    // The message wraps inside the alert's box: compare with the box edges and line breaks
    // taken out and blanks collapsed.
    const std::string text = textSnapshot();
    std::string flat;
    bool blank = false;
    // A '|' from the alert's box edges and any whitespace both count as a blank. Runs of blanks
    // collapse to one space, and leading and trailing blanks are dropped. For example, "| Send\n|
    // failed |" becomes "Send failed".
    for (char c : text) {
        if (c == '|' || std::isspace(static_cast<unsigned char>(c))) {
            blank = true;
            continue;
        }
        if (blank && !flat.empty()) flat += ' ';
        blank = false;
        flat += c;
    }
    for (const char* key : {"SendFaildTitle", "SendFaildContent", "SendFaildOk"})
        EXPECT_NE(flat.find(NSLocalizedString(key)), std::string::npos) << key << "\n" << text;
    // The alert is on screen, but it is not presented by the settings controller.
    EXPECT_EQ(settings->presentedViewController(), nullptr);
    // Its one button closes it.
    UIScreenText alert = UIScreenTextCapture();
    auto button = alert.elementWithText(NSLocalizedString("SendFaildOk"));
    ASSERT_NE(button, nullptr);
    // The tap is injected at the button's centre, so the alert's own action closes it.
    UITouchInjection::tap(button->center());
    screen->settle();
    EXPECT_EQ(screentest::countOnScreen(NSLocalizedString("SendFaildTitle")), 0);

    // Nothing is kept for a device without mail: the wrapper goes with its caller's reference
    // and its callback is never called.
    int calls = 0;
    // The weak pointer watches the wrapper's lifetime without keeping it alive.
    std::weak_ptr<ECEmailFeedback> weak;
    {
        auto mail = std::make_shared<ECEmailFeedback>();
        weak = mail;
        mail->showOnViewController(settings, [&](MFMailComposeResult, NSErrorPtr) { ++calls; });
        // With no account the wrapper keeps no reference to itself, to the screen or to the
        // callback.
        EXPECT_EQ(mail->strongSelf(), nullptr);
        EXPECT_EQ(mail->viewController(), nullptr);
        EXPECT_FALSE(mail->completion());
    }
    // Only the scope's shared_ptr owned the wrapper, so it is gone here, before the alert it
    // raised is dismissed.
    EXPECT_TRUE(weak.expired());
    screen->settle();
    EXPECT_EQ(calls, 0);
    UIScreenText second = UIScreenTextCapture();
    auto again = second.elementWithText(NSLocalizedString("SendFaildOk"));
    ASSERT_NE(again, nullptr);
    UITouchInjection::tap(again->center());
    screen->settle();
    // Dismissing the second alert still does not reach the callback that was dropped.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(screentest::countOnScreen(NSLocalizedString("SendFaildTitle")), 0);
}

TEST_F(SettingsTest, TheComposersBarTakesTheWrappersTintWhenOneIsSet) {
    // The bar tint of an untouched composer, against which the no-tint case is checked.
    const auto platformDefault = std::make_shared<MFMailComposeViewController>()->navigationBar()->tintColor();
    // A null tint and a real colour are both passed to setTintColor.
    for (UIColorPtr tint : {UIColorPtr(), UIColor::colorWithRed(0.2, 0.4, 0.6, 1.0)}) {
        SCOPED_TRACE(tint ? "a tint" : "no tint");
        auto mail = std::make_shared<ECEmailFeedback>();
        mail->setTintColor(tint);
        mail->showOnViewController(settings, [](MFMailComposeResult, NSErrorPtr) {});
        screen->settle();
        auto shown = composer();
        ASSERT_NE(shown, nullptr);
        const auto barTint = shown->navigationBar()->tintColor();
        const auto expected = tint ? tint : platformDefault;
        // The nullness of the two tints must agree before barTint is dereferenced below.
        ASSERT_EQ(!barTint, !expected);
        if (expected) {
            EXPECT_TRUE(barTint->isEqual(*expected));
        }
        // The composer is cancelled and allowed to settle, so that the next iteration's composer()
        // finds its own composer and not this one.
        shown->cancel();
        screen->settle();
    }
}

// Without a screen to present on, the wrapper shows nothing and keeps nothing; its callback is
// never called.
TEST_F(SettingsTest, WithoutAPresentingScreenNothingOpens) {
    int calls = 0;
    std::weak_ptr<ECEmailFeedback> weak;
    {
        auto mail = std::make_shared<ECEmailFeedback>();
        weak = mail;
        // A null view controller gives neither a composer nor the no-mail alert. The wrapper keeps
        // no state, as the checks below show.
        mail->showOnViewController(nullptr, [&](MFMailComposeResult, NSErrorPtr) { ++calls; });
        EXPECT_EQ(mail->strongSelf(), nullptr);
        EXPECT_FALSE(mail->completion());
    }
    EXPECT_TRUE(weak.expired());
    screen->settle();
    EXPECT_EQ(calls, 0);
    // Nothing is presented on the settings screen afterwards.
    EXPECT_EQ(composer(), nullptr);
}

TEST_F(SettingsTest, WrapperLivesUntilTheComposerAnswersAndCompletesOnce) {
    int calls = 0;
    MFMailComposeResult seen = MFMailComposeResultFailed;
    std::weak_ptr<ECEmailFeedback> weak;
    {
        auto mail = std::make_shared<ECEmailFeedback>();
        weak = mail;
        mail->setToRecipients({"a@example.org"});
        mail->showOnViewController(settings, [&](MFMailComposeResult result, NSErrorPtr) {
            ++calls;
            seen = result;
        });
    }
    screen->settle();
    // After the scope ends, only the wrapper's strongSelf can own it.
    ASSERT_FALSE(weak.expired());  // held by itself while the composer is open
    auto held = weak.lock();
    EXPECT_EQ(held->strongSelf(), held);
    EXPECT_EQ(held->viewController(), settings);
    // The lock is released so that strongSelf is the last owner. Otherwise weak.expired() below
    // could not become true.
    held.reset();
    auto mail = composer();
    ASSERT_NE(mail, nullptr);
    // Sending answers the wrapper with MFMailComposeResultSent. The wrapper calls the callback,
    // drops strongSelf and dismisses the composer.
    mail->send();
    screen->settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, MFMailComposeResultSent);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(settings->presentedViewController(), nullptr);

    // A second answer to a wrapper someone still holds calls nothing again.
    auto kept = std::make_shared<ECEmailFeedback>();
    int keptCalls = 0;
    kept->showOnViewController(settings, [&](MFMailComposeResult, NSErrorPtr) { ++keptCalls; });
    screen->settle();
    auto second = composer();
    ASSERT_NE(second, nullptr);
    // The delegate is called twice by hand. The first answer runs the callback and clears it, so
    // the second finds nothing to call and keptCalls stays at 1.
    kept->mailComposeControllerDidFinish(*second, MFMailComposeResultCancelled, nullptr);
    kept->mailComposeControllerDidFinish(*second, MFMailComposeResultCancelled, nullptr);
    screen->settle();
    EXPECT_EQ(keptCalls, 1);
    EXPECT_EQ(kept->strongSelf(), nullptr);
    EXPECT_EQ(kept->viewController(), nullptr);
    // After an answer the callback, viewController and strongSelf are all cleared.
    EXPECT_FALSE(kept->completion());
}

}  // namespace
