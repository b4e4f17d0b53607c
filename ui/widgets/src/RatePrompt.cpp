/*
 * Decides when to ask the user to rate the app, and then asks. It counts uses and significant
 * events for each app version in user defaults, and resets every counter when the stored version
 * differs from the bundle's. Thresholds, flags and test hooks live in one mutex-guarded Settings
 * record, reached only through read, write and logLine. Launch counts run on a background global
 * queue, while foreground and event counts run one at a time on the instance's operation queue.
 * When the conditions pass, the count hops to the main queue to show the system review request or
 * an alert, whose choice is written back to defaults. The shared instance also hides a visible
 * alert when the app resigns active.
 */
#include <ui_widgets/RatePrompt.h>

#include <platform_dispatch/Dispatch.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_net/NSURLRequest.h>
#include <platform_net/NSURLSession.h>
#include <platform_net/NSURLSessionConfiguration.h>
#include <platform_net/SCNetworkReachability.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_system/SKStoreReviewController.h>
#include <platform_uikit/UIAlertController.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIWindow.h>

#include <netinet/in.h>

#include <cstdlib>
#include <mutex>

namespace {

// Process-wide tunables and test hooks, kept behind one mutex so any thread can read or change
// them.
struct Settings {
    std::mutex mutex;
    std::optional<std::string> appId;
    // In days; ratingConditionsHaveBeenMet multiplies by 86400, so the default 30 means 2,592,000
    // seconds since the first use.
    double daysUntilPrompt = 30.0;
    int64_t usesUntilPrompt = 20;
    // Every stored count, including 0, is at least -1, so with this default the significant-event
    // check always passes until a threshold is set.
    int64_t significantEventsUntilPrompt = -1;
    // Days to wait after a "remind me later" before the alert may show again.
    double timeBeforeReminding = 1.0;
    bool debug = false;
    bool usesAnimation = true;
    bool alwaysUseMainBundle = false;
    bool modalOpen = false;
    // When set, it replaces the system reachability query in connectedToNetwork.
    std::function<std::optional<uint32_t>()> flagsReader;
    // Every line passed to logLine, kept so loggedLines can return them.
    std::vector<std::string> logged;
};

// A function-local static is built once, on first use, even when several threads call at the same
// time.
Settings& settings() {
    static Settings s;
    return s;
}

// Returns a copy taken under the lock, so no caller ever holds a reference into the shared record;
// for example, read(&Settings::debug) yields a plain bool.
template <class T>
T read(T Settings::*field) {
    std::lock_guard lock(settings().mutex);
    return settings().*field;
}

// Replaces the field under the lock, moving the value in.
template <class T>
void write(T Settings::*field, T value) {
    std::lock_guard lock(settings().mutex);
    settings().*field = std::move(value);
}

// The inner scope releases the settings mutex before NSLog, so slow logging never blocks readers
// of the settings.
void logLine(const std::string& line) {
    {
        std::lock_guard lock(settings().mutex);
        settings().logged.push_back(line);
    }
    NSLog("%@", line);
}

// Seconds since 1970, the unit of every date this file stores in defaults.
double now1970() { return NSDate::date().timeIntervalSince1970(); }

// The build version from the main bundle's info dictionary; countUse compares it against the
// stored version to detect an update.
std::string currentVersion() {
    return NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleVersion").stringValue();
}

// An unset or empty variable both give the fallback.
std::string envOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

namespace {
// The prompt's alert: tells the prompt when its view enters and leaves the window, so that
// other threads can ask whether it is visible without touching it.
class RatePromptAlertController : public UIAlertController {
public:
    void viewWillAppear(bool animated) override {
        UIAlertController::viewWillAppear(animated);
        RatePrompt::sharedInstance()->setAlertVisibleForTesting(true);
    }
    // The flag is cleared only once the view is fully gone, so the prompt still reports visible
    // while a dismissal animates.
    void viewDidDisappear(bool animated) override {
        UIAlertController::viewDidDisappear(animated);
        RatePrompt::sharedInstance()->setAlertVisibleForTesting(false);
    }
};
}  // namespace

// --- settings ---

void RatePrompt::setAppId(std::string appId) { write(&Settings::appId, std::optional<std::string>(std::move(appId))); }
std::optional<std::string> RatePrompt::appId() { return read(&Settings::appId); }
// Days, not seconds.
void RatePrompt::setDaysUntilPrompt(double days) { write(&Settings::daysUntilPrompt, days); }
void RatePrompt::setUsesUntilPrompt(int64_t uses) { write(&Settings::usesUntilPrompt, uses); }
void RatePrompt::setSignificantEventsUntilPrompt(int64_t events) { write(&Settings::significantEventsUntilPrompt, events); }
void RatePrompt::setTimeBeforeReminding(double days) { write(&Settings::timeBeforeReminding, days); }
void RatePrompt::setDebug(bool debug) { write(&Settings::debug, debug); }
void RatePrompt::setUsesAnimation(bool animated) { write(&Settings::usesAnimation, animated); }
void RatePrompt::setAlwaysUseMainBundle(bool on) { write(&Settings::alwaysUseMainBundle, on); }
// Also set by the store sheet's presentation completion in rateApp, and cleared by closeModal.
void RatePrompt::setModalOpen(bool open) { write(&Settings::modalOpen, open); }
// Unlike the Settings-backed setters above, this setter and the ones below write fields of the
// shared instance and do not take the settings mutex.
void RatePrompt::setDelegate(std::weak_ptr<RatePromptDelegate> delegate) { sharedInstance()->delegate_ = std::move(delegate); }
void RatePrompt::setOpenInAppStore(bool on) { sharedInstance()->openInAppStore_ = on; }
void RatePrompt::setCustomAlertTitle(std::optional<std::string> t) { sharedInstance()->title_ = std::move(t); }
void RatePrompt::setCustomAlertMessage(std::optional<std::string> t) { sharedInstance()->message_ = std::move(t); }
void RatePrompt::setCustomAlertCancelButtonTitle(std::optional<std::string> t) { sharedInstance()->cancel_ = std::move(t); }
void RatePrompt::setCustomAlertRateButtonTitle(std::optional<std::string> t) { sharedInstance()->rate_ = std::move(t); }
void RatePrompt::setCustomAlertRateLaterButtonTitle(std::optional<std::string> t) { sharedInstance()->rateLater_ = std::move(t); }

// A reader that returns nullopt makes connectedToNetwork log an error and report no connection.
void RatePrompt::setReachabilityFlagsReaderForTesting(std::function<std::optional<uint32_t>()> reader) {
    write(&Settings::flagsReader, std::move(reader));
}
// A copy, so the caller can keep it while other threads keep logging.
std::vector<std::string> RatePrompt::loggedLines() { return read(&Settings::logged); }
void RatePrompt::clearLoggedLines() { write(&Settings::logged, std::vector<std::string>{}); }

// --- the shared instance ---

RatePrompt::RatePrompt() {
    // The OS version is folded into one number as major + minor / 10 and compared with 7.0: 8.0
    // gives true and 6.1 gives false. When true, rateApp skips the in-app product sheet.
    auto version = NSProcessInfo::processInfo()->operatingSystemVersion();
    openInAppStore_ = double(version.majorVersion) + double(version.minorVersion) / 10 >= 7.0;
    eventQueue_ = NSOperationQueue::create();
    // With one operation at a time, foreground and event counts run in the order they were queued.
    eventQueue_->setMaxConcurrentOperationCount(1);
}

// The observer token is stored on the instance the static holds, so the resign-active observer
// stays registered for the life of the process.
std::shared_ptr<RatePrompt> RatePrompt::sharedInstance() {
    static const std::shared_ptr<RatePrompt> shared = [] {
        auto prompt = std::make_shared<RatePrompt>();
        prompt->resignObserver_ = NSNotificationCenter::defaultCenter()->addObserverForName(
            UIApplicationWillResignActiveNotification, Value(), nullptr,
            [](const NSNotification&) { RatePrompt::appWillResignActive(); });
        return prompt;
    }();
    return shared;
}

// --- texts ---

std::shared_ptr<NSBundle> RatePrompt::bundle() {
    // The flag skips the search for a separate resource bundle.
    if (read(&Settings::alwaysUseMainBundle)) return NSBundle::mainBundle();
    auto main = NSBundle::mainBundle();
    // A RatePrompt.bundle inside the main bundle is preferred; if it is missing or fails to load,
    // the main bundle is used.
    if (auto path = main->pathForResource("RatePrompt", "bundle"))
        if (auto found = NSBundle::bundleWithPath(*path)) return found;
    return main;
}

std::string RatePrompt::appName() const {
    auto main = NSBundle::mainBundle();
    Value name = main->objectForInfoDictionaryKey("CFBundleDisplayName");
    // An absent or empty display name falls back to CFBundleName from the raw info dictionary.
    if (name.isNull() || name.stringValue().empty()) name = main->infoDictionary().objectForKey(Value("CFBundleName"));
    return name.stringValue();
}

// A custom text is returned verbatim, with no %@ substitution. Otherwise the key is looked up in
// the RatePromptLocalizable table, and each "%@" becomes the app name: "Rate %@" for an app named
// Notes gives "Rate Notes". A '%' not followed by '@' is copied as it is.
std::string RatePrompt::text(const std::optional<std::string>& custom, const char* key, bool withAppName) {
    if (custom) return *custom;
    std::string found = bundle()->localizedStringForKey(key, "", "RatePromptLocalizable");
    if (!withAppName) return found;
    std::string name = appName();
    std::string out;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // At the last character, compare takes a one-character substring, which never equals "%@",
        // so the scan never reads past the end.
        if (found.compare(i, 2, "%@") == 0) {
            out += name;
            // Skips the '@' of the pair just replaced.
            ++i;
        } else {
            out += found[i];
        }
    }
    return out;
}

// The title and the rate button share one key, so without custom texts they read the same.
std::string RatePrompt::alertTitle() { return text(title_, "Rate %@", true); }
std::string RatePrompt::alertMessage() {
    return text(message_,
                "If you enjoy using %@, would you mind taking a moment to rate it? It won't take more than a minute. "
                "Thanks for your support!",
                true);
}
std::string RatePrompt::alertCancelTitle() { return text(cancel_, "No, Thanks", false); }
std::string RatePrompt::alertRateTitle() { return text(rate_, "Rate %@", true); }
std::string RatePrompt::alertRateLaterTitle() { return text(rateLater_, "Remind me later", false); }

// --- counting ---

void RatePrompt::countUse(bool significantEvent) {
    // Launch counting (a concurrent global queue) and the event queue may count at the same time;
    // each count reads and writes several keys, so one at a time, or a count is lost.
    static std::mutex counting;
    std::lock_guard lock(counting);
    auto defaults = NSUserDefaults::standardUserDefaults();
    std::string version = currentVersion();
    // The first count ever stores the current version, so it takes the same-version branch below
    // instead of resetting.
    auto stored = defaults->stringForKey(kRatePromptCurrentVersion);
    if (!stored) {
        defaults->setObject(Value(version), kRatePromptCurrentVersion);
        stored = version;
    }
    const bool debug = read(&Settings::debug);
    if (debug) logLine("RATEPROMPT Tracking version: " + *stored);
    const char* counter = significantEvent ? kRatePromptSignificantEventCount : kRatePromptUseCount;
    if (*stored == version) {
        // A stored start date of 0.0 means none has been set, so the first count of a version (of
        // either kind) starts the day clock.
        if (defaults->doubleForKey(kRatePromptFirstUseDate) == 0.0) defaults->setDouble(now1970(), kRatePromptFirstUseDate);
        // For example, a stored count of 19 becomes 20, which meets the default usesUntilPrompt of
        // 20.
        int64_t count = defaults->integerForKey(counter) + 1;
        defaults->setInteger(count, counter);
        if (debug)
            logLine(std::string(significantEvent ? "RATEPROMPT Significant event count: " : "RATEPROMPT Use count: ") +
                    std::to_string(count));
    } else {
        // A new version restarts everything, and the count that found it becomes the first of its
        // kind. A use sets the use count to 1 and the start date to now. An event sets the event
        // count to 1 and leaves the start date at 0, which the next use then fills in. The rated,
        // declined and reminder values are cleared, so the new version can be prompted again.
        defaults->setObject(Value(version), kRatePromptCurrentVersion);
        defaults->setDouble(significantEvent ? 0.0 : now1970(), kRatePromptFirstUseDate);
        defaults->setInteger(significantEvent ? 0 : 1, kRatePromptUseCount);
        defaults->setInteger(significantEvent ? 1 : 0, kRatePromptSignificantEventCount);
        defaults->setBool(false, kRatePromptRatedCurrentVersion);
        defaults->setBool(false, kRatePromptDeclinedToRate);
        defaults->setDouble(0.0, kRatePromptReminderRequestDate);
    }
    (void)defaults->synchronize();
}

void RatePrompt::incrementUseCount() { countUse(false); }
void RatePrompt::incrementSignificantEventCount() { countUse(true); }

// Every check must pass, and debug passes them all. A stored start date of 0 (a version whose only
// counts so far are events) or a reminder date of 0 (never asked) makes now − 0 huge, so those day
// checks pass.
bool RatePrompt::ratingConditionsHaveBeenMet() {
    if (read(&Settings::debug)) return true;
    auto defaults = NSUserDefaults::standardUserDefaults();
    double now = now1970();
    if (now - defaults->doubleForKey(kRatePromptFirstUseDate) < read(&Settings::daysUntilPrompt) * 86400) return false;
    if (defaults->integerForKey(kRatePromptUseCount) < read(&Settings::usesUntilPrompt)) return false;
    if (defaults->integerForKey(kRatePromptSignificantEventCount) < read(&Settings::significantEventsUntilPrompt))
        return false;
    if (now - defaults->doubleForKey(kRatePromptReminderRequestDate) < read(&Settings::timeBeforeReminding) * 86400)
        return false;
    return true;
}

bool RatePrompt::userHasDeclinedToRate() { return NSUserDefaults::standardUserDefaults()->boolForKey(kRatePromptDeclinedToRate); }
bool RatePrompt::userHasRatedCurrentVersion() {
    return NSUserDefaults::standardUserDefaults()->boolForKey(kRatePromptRatedCurrentVersion);
}

bool RatePrompt::ratingAlertIsAppropriate() {
    // Evaluated left to right, so the network check and its probe request run before the stored
    // flags are consulted.
    return connectedToNetwork() && !userHasDeclinedToRate() && !isRatingAlertVisible() && !userHasRatedCurrentVersion();
}

bool RatePrompt::connectedToNetwork() {
    std::optional<uint32_t> flags;
    if (auto reader = read(&Settings::flagsReader)) {
        flags = reader();
    } else {
        // Reachability of the all-zero IPv4 address stands for the default route, that is, whether
        // any network path exists.
        sockaddr_in zero{};
        zero.sin_family = AF_INET;
        auto target = SCNetworkReachabilityCreateWithAddress(reinterpret_cast<const sockaddr*>(&zero));
        SCNetworkReachabilityFlags read = 0;
        // A failed target or flag query leaves flags empty, which is treated as no network.
        if (target && SCNetworkReachabilityGetFlags(target, &read)) flags = read;
    }
    if (!flags) {
        logLine("Error. Could not recover network reachability flags");
        return false;
    }
    bool reachable = (*flags & kSCNetworkReachabilityFlagsReachable) != 0;
    bool needsConnection = (*flags & kSCNetworkReachabilityFlagsConnectionRequired) != 0;
    bool transient = (*flags & kSCNetworkReachabilityFlagsTransientConnection) != 0;
    // call_once builds exactly one ephemeral session even if several threads reach here first at
    // the same time.
    std::call_once(probeSessionOnce_, [this] {
        probeSession_ = NSURLSession::sessionWithConfiguration(NSURLSessionConfiguration::ephemeralSessionConfiguration());
    });
    // The probe URL can be overridden through an environment variable; the request bypasses local
    // cache data and times out after 20 seconds.
    auto request = NSURLRequest::requestWithURL(NSURL::URLWithString(envOr(kProbeURLVariable, kDefaultProbeURL)),
                                                NSURLRequestReloadIgnoringLocalCacheData, 20.0);
    auto task = probeSession_->dataTaskWithRequest(request);
    task->resume();
    {
        std::lock_guard lock(probeMutex_);
        lastProbeTask_ = task;  // its result is never read
    }
    // Read right after resume, so it reflects only whether the task left the suspended state, not
    // whether it finished.
    bool taskRunning = task->state() != NSURLSessionTaskStateSuspended;
    // For example, flags with Reachable and ConnectionRequired set but not Transient give false,
    // whatever the probe does.
    return ((reachable && !needsConnection) || transient) && taskRunning;
}

void RatePrompt::incrementAndRate(bool canPromptForRating) {
    // The use is counted before any check, so it counts even when no prompt follows.
    incrementUseCount();
    if (canPromptForRating && ratingConditionsHaveBeenMet() && ratingAlertIsAppropriate())
        dispatch_async(dispatch_get_main_queue(), [] { sharedInstance()->showRatingAlert(true); });
}

void RatePrompt::incrementSignificantEventAndRate(bool canPromptForRating) {
    incrementSignificantEventCount();
    if (canPromptForRating && ratingConditionsHaveBeenMet() && ratingAlertIsAppropriate())
        dispatch_async(dispatch_get_main_queue(), [] { sharedInstance()->showRatingAlert(true); });
}

// --- entry points ---

namespace {
// One group shared by every launch task, so waitForLaunchWorkForTesting can wait for all of them
// at once.
dispatch_group_t launchWork() {
    static dispatch_group_t group = dispatch_group_create();
    return group;
}
}  // namespace

void RatePrompt::waitForLaunchWorkForTesting() { dispatch_group_wait(launchWork(), DISPATCH_TIME_FOREVER); }

void RatePrompt::appLaunched(bool canPromptForRating) {
    auto prompt = sharedInstance();
    // Captures the shared pointer so the instance is held for the whole background task.
    dispatch_group_async(launchWork(), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_BACKGROUND, 0), [prompt, canPromptForRating] {
        // Debug mode skips counting and shows the alert at once, on the main queue.
        if (read(&Settings::debug)) {
            dispatch_async(dispatch_get_main_queue(), [prompt] { prompt->showRatingAlert(true); });
            return;
        }
        prompt->incrementAndRate(canPromptForRating);
    });
}

void RatePrompt::appEnteredForeground(bool canPromptForRating) {
    auto prompt = sharedInstance();
    // Queued on the one-at-a-time event queue rather than run on the caller's thread.
    prompt->eventQueue_->addOperationWithBlock([prompt, canPromptForRating] { prompt->incrementAndRate(canPromptForRating); });
}

void RatePrompt::userDidSignificantEvent(bool canPromptForRating) {
    auto prompt = sharedInstance();
    prompt->eventQueue_->addOperationWithBlock(
        [prompt, canPromptForRating] { prompt->incrementSignificantEventAndRate(canPromptForRating); });
}

// Checks only appropriateness (network, declined, visible, rated), not the counts and days;
// forceShowPrompt skips even those.
void RatePrompt::tryToShowPrompt() { sharedInstance()->showPromptWithChecks(true, true); }
void RatePrompt::forceShowPrompt(bool displayRateLaterButton) {
    sharedInstance()->showPromptWithChecks(false, displayRateLaterButton);
}

void RatePrompt::showPromptWithChecks(bool withChecks, bool displayRateLaterButton) {
    if (withChecks && !ratingAlertIsAppropriate()) return;
    showRatingAlert(displayRateLaterButton);
}

// Order is rate, optional later, then cancel; showRatingAlert gives the last entry the cancel
// style.
std::vector<std::string> RatePrompt::alertChoices(bool displayRateLaterButton) {
    std::vector<std::string> choices{alertRateTitle()};
    if (displayRateLaterButton) choices.push_back(alertRateLaterTitle());
    choices.push_back(alertCancelTitle());
    return choices;
}

// Buttons map back by title, not position, with 0 for cancel, 1 for rate and 2 for later. Cancel
// is tested first, so if two custom titles are equal the earlier test wins. An unknown title gives
// -1, which alertViewDidDismissWithButtonIndex only uses to clear the alert.
int64_t RatePrompt::choiceForTitle(const std::string& title) {
    if (title == alertCancelTitle()) return 0;
    if (title == alertRateTitle()) return 1;
    if (title == alertRateLaterTitle()) return 2;
    return -1;
}

void RatePrompt::showRatingAlert(bool displayRateLaterButton) {
    auto delegate = delegate_.lock();
    // A delegate can veto the alert; with no delegate, it always shows.
    if (delegate && !delegate->ratePromptShouldDisplayAlert(*this)) return;
    // When the system review controller class exists, no custom alert is built; rateApp requests
    // the system review and marks the version rated.
    if (NSClassFromString("SKStoreReviewController")) {
        rateApp();
    } else {
        auto alert = std::make_shared<RatePromptAlertController>();
        alert->setTitle(alertTitle());
        alert->setMessage(alertMessage());
        auto choices = alertChoices(displayRateLaterButton);
        for (std::size_t i = 0; i < choices.size(); ++i) {
            std::string title = choices[i];
            auto style = i + 1 == choices.size() ? UIAlertActionStyleCancel : UIAlertActionStyleDefault;
            // Each action keeps its own copy of the title, used to find its choice when tapped.
            alert->addAction(UIAlertAction::actionWithTitle(title, style, [title](UIAlertAction&) {
                auto prompt = RatePrompt::sharedInstance();
                prompt->alertViewDidDismissWithButtonIndex(prompt->choiceForTitle(title));
            }));
        }
        // Without a window at the normal level holding a controller, it is kept but not shown.
        if (auto root = getRootViewController()) root->presentViewController(alert, true);
        ratingAlert_ = alert;
    }
    // The delegate hears of a display on both paths, including the system review request.
    if (delegate) delegate->ratePromptDidDisplayAlert(*this);
}

void RatePrompt::alertViewDidDismissWithButtonIndex(int64_t index) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    auto delegate = delegate_.lock();
    if (index == 0) {
        defaults->setBool(true, kRatePromptDeclinedToRate);
        (void)defaults->synchronize();
        if (delegate) delegate->ratePromptDidDeclineToRate(*this);
    } else if (index == 1) {
        rateApp();
        if (delegate) delegate->ratePromptDidOptToRate(*this);
    } else if (index == 2) {
        // Setting the reminder date to now restarts the timeBeforeReminding wait in
        // ratingConditionsHaveBeenMet.
        defaults->setDouble(now1970(), kRatePromptReminderRequestDate);
        (void)defaults->synchronize();
        if (delegate) delegate->ratePromptDidOptToRemindLater(*this);
    }
    ratingAlert_.reset();
}

void RatePrompt::rateApp() {
    auto defaults = NSUserDefaults::standardUserDefaults();
    // Marked rated before any store path runs, so ratingAlertIsAppropriate refuses further prompts
    // for this version whichever path follows.
    defaults->setBool(true, kRatePromptRatedCurrentVersion);
    (void)defaults->synchronize();
    if (NSClassFromString("SKStoreReviewController")) {
        SKStoreReviewController::requestReview();
        return;
    }
    auto prompt = sharedInstance();
    // The in-app product sheet is used only when openInAppStore_ is false and that class exists.
    if (!prompt->openInAppStore_ && NSClassFromString("SKStoreProductViewController")) {
        auto sheet = std::make_shared<SKStoreProductViewController>();
        Value::Dictionary parameters;
        parameters[Value(SKStoreProductParameterITunesItemIdentifier)] =
            Value(int64_t(std::strtoll(appId().value_or("0").c_str(), nullptr, 10)));
        sheet->loadProductWithParameters(Value(std::move(parameters)), nullptr);
        // An aliasing shared_ptr: it points at the prompt's delegate base but shares ownership
        // with the prompt.
        sheet->setDelegate(std::shared_ptr<SKStoreProductViewControllerDelegate>(
            prompt, static_cast<SKStoreProductViewControllerDelegate*>(prompt.get())));
        const bool animated = read(&Settings::usesAnimation);
        if (auto delegate = prompt->delegate()) delegate->ratePromptWillPresentModalView(*prompt, animated);
        if (auto root = getRootViewController())
            root->presentViewController(sheet, animated, [] { setModalOpen(true); });
        return;
    }
    std::string url = std::string("itms-apps://") + envOr(kStoreHostVariable, kDefaultStoreHost) + kReviewPath;
    std::string id = appId().value_or("");
    // Every "APP_ID" is replaced; the search resumes after the inserted id, so an id that itself
    // contains "APP_ID" is not rescanned. A missing app id removes the marker.
    for (std::size_t at = url.find("APP_ID"); at != std::string::npos; at = url.find("APP_ID", at + id.size()))
        url.replace(at, 6, id);
    UIApplication::sharedApplication()->openURL(url);
}

bool RatePrompt::modalOpen() { return read(&Settings::modalOpen); }

// The flag is cleared before the dismissal, so even when no controller is found it ends false,
// although the delegate is then not told.
void RatePrompt::closeModal() {
    if (!read(&Settings::modalOpen)) return;
    const bool animated = read(&Settings::usesAnimation);
    write(&Settings::modalOpen, false);
    auto key = UIApplication::sharedApplication()->keyWindow();
    auto top = topMostViewController(key ? key->rootViewController() : nullptr);
    if (!top) return;
    top->dismissViewControllerAnimated(animated, [animated] {
        auto prompt = sharedInstance();
        if (auto delegate = prompt->delegate()) delegate->ratePromptDidDismissModalView(*prompt, animated);
    });
}

// Follows the presented-controller chain to its end; a controller that reports itself as presented
// stops the walk instead of looping.
UIViewControllerPtr RatePrompt::topMostViewController(UIViewControllerPtr controller) {
    while (controller) {
        auto presented = controller->presentedViewController();
        if (!presented || presented == controller) break;
        controller = presented;
    }
    return controller;
}

// Depth-first: the first subview whose next responder is a controller (that controller's own view)
// wins, and its topmost presented controller is returned.
UIViewControllerPtr RatePrompt::iterateSubViewsForViewController(const UIView& view) {
    for (auto& subview : view.subviews()) {
        if (auto controller = std::dynamic_pointer_cast<UIViewController>(subview->nextResponder()))
            return topMostViewController(controller);
        if (auto found = iterateSubViewsForViewController(*subview)) return found;
    }
    return nullptr;
}

UIViewControllerPtr RatePrompt::getRootViewController() {
    auto app = UIApplication::sharedApplication();
    auto window = app->keyWindow();
    // The key window is used only at the normal level; otherwise the first normal-level window in
    // the app's window list is used, and with none the result is null.
    if (!window || window->windowLevel() != UIWindowLevelNormal) {
        window = nullptr;
        for (auto& candidate : app->windows())
            if (candidate->windowLevel() == UIWindowLevelNormal) {
                window = candidate;
                break;
            }
    }
    return window ? iterateSubViewsForViewController(*window) : nullptr;
}

void RatePrompt::hideRatingAlert() {
    if (!isRatingAlertVisible()) return;
    if (read(&Settings::debug)) logLine("RATEPROMPT Hiding Alert");
    // No choice is recorded; the hidden alert stays the prompt's alert.
    if (ratingAlert_) ratingAlert_->dismissViewControllerAnimated(false);
    // Cleared here at once, instead of waiting for the alert's viewDidDisappear.
    alertVisible_.store(false);
}

void RatePrompt::appWillResignActive() {
    if (read(&Settings::debug)) logLine("RATEPROMPT appWillResignActive");
    // Static so the notification observer can call it without holding the instance.
    sharedInstance()->hideRatingAlert();
}
