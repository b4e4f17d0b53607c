/*
 * Settings table screen: it fills its labels from localized strings and the app version from
 * Info.plist, and in section 0 row 0 opens the rating prompt while row 1 sends feedback mail
 * through ECEmailFeedback.
 */
#include <app/screens/ECSettingViewController.h>

#include <app/AppConfiguration.h>
#include <app/screens/CommUtils.h>
#include <app/screens/ECEmailFeedback.h>

#include <platform_foundation/NSLocalizedString.h>
#include <platform_uikit/UIBarButtonItem.h>
#include <ui_widgets/RatePrompt.h>

namespace {
// Gives an empty string when the key is missing or its value is not a string.
std::string infoString(const char* key) {
    Value v = NSBundle::mainBundle()->infoDictionary().objectForKey(Value(key));
    return v.isString() ? v.asStdString() : std::string();
}
}  // namespace

void ECSettingViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    view()->setBackgroundColor(CommUtils::getDarModeBackgroundColor());
    navigationItem()->setTitle(NSLocalizedString("TabbarSettings"));
    navigationItem()->setBackBarButtonItem(UIBarButtonItem::withTitle(
        NSLocalizedString("MainControllerBack"), UIBarButtonItemStylePlain, nullptr, "", nullptr));
    if (versionLabel()) versionLabel()->setText(appVersion());
    // A null outlet is skipped; the right-hand content labels keep their own colour and only the
    // titles get the dark-mode text colour.
    auto label = [](const std::shared_ptr<UILabel>& l, const char* key, bool textColour) {
        if (!l) return;
        l->setText(NSLocalizedString(key));
        if (textColour) l->setTextColor(CommUtils::getDarkModeTextColor());
    };
    label(aboutTitleLabel(), "SettingsVersion", true);
    label(rateLeftTitleLabel(), "SettingsRate", true);
    label(rateRightTitleLabel(), "SettingsRateContent", false);
    label(feedbackLeftTitleLabel(), "SettingsFeedback", true);
    label(feedbackRightTitleLabel(), "SettingsFeedbackContent", false);
}

void ECSettingViewController::tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    // Only rows 0 and 1 of section 0 act; every other row is only deselected.
    if (indexPath.section != 0) return;
    if (indexPath.row == 0) RatePrompt::rateApp();
    else if (indexPath.row == 1) sendMail();
}

void ECSettingViewController::sendMail() {
    // Only this local holds the wrapper until showOnViewController stores its own self reference;
    // the completion does nothing.
    auto mail = std::make_shared<ECEmailFeedback>();
    mail->setToRecipients({AppConfiguration::kFeedbackAddress});
    mail->setSubject("Feedback");
    mail->showOnViewController(std::static_pointer_cast<UIViewController>(shared_from_this()),
                               [](MFMailComposeResult, NSErrorPtr) {});
}

std::string ECSettingViewController::appVersion() { return infoString("CFBundleShortVersionString"); }

std::string ECSettingViewController::appName() {
    // An empty display name is still the display name; only a missing one falls back.
    const bool hasDisplayName =
        !NSBundle::mainBundle()->infoDictionary().objectForKey(Value("CFBundleDisplayName")).isNull();
    // A display name that is present but not a string gives an empty result through infoString,
    // not CFBundleName.
    return infoString(hasDisplayName ? "CFBundleDisplayName" : "CFBundleName");
}
