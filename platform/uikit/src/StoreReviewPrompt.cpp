// The review prompt a store review request shows: an alert over the front screen with the
// app's name, five stars to pick from (the digits 1 to 5) and "Not Now". The pick is recorded
// beside the request. Installed into the system layer's review controller at load.

#include <platform_system/SKStoreReviewController.h>

#include <platform_foundation/NSBundle.h>
#include <platform_runtime/NSDate.h>
#include <platform_foundation/SystemRecords.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIWindow.h>

#include <platform_runtime/ObjCDeclare.h>

namespace {

constexpr int kStars = 5;

// The one prompt shown, so a second request while it is up shows no second one.
std::weak_ptr<UIAlertController> gShown;

std::string appName() {
    auto bundle = NSBundle::mainBundle();
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        Value name = bundle ? bundle->objectForInfoDictionaryKey(key) : Value();
        if (name.isString() && !name.stringValue().empty()) return name.stringValue();
    }
    return "this app";
}

void record(const char* outcome, int stars) {
    Value line = Value::mutableDictionary();
    line.setObject(NSDate::date().timeIntervalSince1970(), "answered");
    line.setObject(outcome, "outcome");
    if (stars) line.setObject(static_cast<int64_t>(stars), "stars");
    (void)SystemRecords::append(SKStoreReviewController::kRecordsFile, line);
}

void showPrompt() {
    if (gShown.lock()) return;
    auto window = UIApplication::sharedApplication()->keyWindow();
    UIViewControllerPtr front = window ? window->rootViewController() : nullptr;
    if (!front) return;
    while (auto presented = front->presentedViewController()) front = presented;
    auto alert = UIAlertController::alertControllerWithTitle("Enjoying " + appName() + "?",
                                                             "Tap a star to rate it.", UIAlertControllerStyleAlert);
    for (int stars = 1; stars <= kStars; ++stars) {
        std::string title = std::to_string(stars) + " ";
        for (int i = 0; i < kStars; ++i) title += i < stars ? "\u2605" : "\u2606";
        alert->addAction(UIAlertAction::actionWithTitle(title, UIAlertActionStyleDefault,
                                                        [stars](UIAlertAction&) { record("rated", stars); }));
    }
    alert->addAction(UIAlertAction::actionWithTitle("Not Now", UIAlertActionStyleCancel,
                                                    [](UIAlertAction&) { record("not now", 0); }));
    gShown = alert;
    front->presentViewController(alert, true);
}

}  // namespace

NS_CLASS_LOAD(UIAlertController) { SKStoreReviewController::setPromptPresenter(showPrompt); }
