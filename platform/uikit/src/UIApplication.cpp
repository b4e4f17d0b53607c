/*
 * Simulates the application lifecycle: launch, activation, resigning, background, foreground and
 * termination. Each step posts scene notifications when UIKitIsAvailable(13), calls the delegate,
 * then posts the application notification. The single shared instance also tracks visible windows
 * by window level, the key window and an optional resized window area. It keeps a mutex-guarded
 * record of URL scheme checks and opened URLs, and a run-loop timer turns memory pressure events
 * into main-thread memory warnings. UIApplicationMain builds the delegate from a class name,
 * launches with the main interface and pumps the main run loop until termination.
 */
#include <platform_uikit/UIApplication.h>

#include <platform_foundation/NSStringCase.h>

#include <platform_uikit/MemoryPressureMonitor.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIScreen.h>
#include <platform_uikit/UIStoryboard.h>
#include <platform_uikit/UIViewController.h>
#include <platform_uikit/UIWindow.h>
#include <platform_uikit/UIWindowScene.h>

#include "DelegateOptional.h"

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_net/NSURL.h>
#include <platform_runtime/ObjCRuntime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

std::shared_ptr<UIApplication> UIApplication::sharedApplication() {
    // The pointer is made with new and never deleted, so the instance outlives static destruction.
    // The language initializes the local static once, even under concurrent first calls, so every
    // caller gets the same object.
    static auto* app = new std::shared_ptr<UIApplication>(std::make_shared<UIApplication>());
    return *app;
}

void UIApplication::post(const char* name) {
    // The application itself is the notification object, so observers can tell which instance
    // posted.
    NSNotificationCenter::defaultCenter()->postNotificationName(name, Value(shared_from_this()));
}

void UIApplication::postScene(const char* name) {
    // Before version 13 no scene exists and scene notifications are skipped. Otherwise the lazily
    // made scene is the notification object.
    if (!UIKitIsAvailable(13)) return;
    NSNotificationCenter::defaultCenter()->postNotificationName(name, Value(std::shared_ptr<NSObject>(scene())));
}

std::shared_ptr<UIWindowScene> UIApplication::scene() {
    // Made on first use and kept for the instance's life; resetForTesting only disconnects it.
    if (!scene_) scene_ = std::make_shared<UIWindowScene>();
    return scene_;
}

std::vector<std::shared_ptr<UIWindowScene>> UIApplication::connectedScenes() {
    // Empty until runLaunch marks the scene connected. There is never more than one scene.
    if (!UIKitIsAvailable(13) || !scene()->connected_) return {};
    return {scene()};
}

namespace {
UIViewControllerPtr initialControllerOfStoryboard(const std::string& name) {
    return UIStoryboard::storyboardWithName(name, nullptr)->instantiateInitialViewController();
}

UIApplication::MainStoryboardLoader& storyboardLoader() {
    // Heap-held for the same reason as the shared application. By default it instantiates the
    // initial controller of the storyboard with the given name.
    static auto* loader = new UIApplication::MainStoryboardLoader(initialControllerOfStoryboard);
    return *loader;
}
}  // namespace

void UIApplication::setMainStoryboardLoader(MainStoryboardLoader loader) {
    // An empty loader restores the default instead of storing an empty std::function, which would
    // throw when runLaunch called it.
    storyboardLoader() = loader ? std::move(loader) : initialControllerOfStoryboard;
}

void UIApplication::finishLaunching(const Value& launchOptions) { runLaunch(launchOptions, false); }

void UIApplication::launchWithMainInterface(const Value& launchOptions) { runLaunch(launchOptions, true); }

// A terminated app ignores launch. The order is: state Inactive, scene connect, willFinish, the
// optional main window with its storyboard root handed to the delegate, didFinish, the
// notification, key window, then becomeActive.
void UIApplication::runLaunch(const Value& launchOptions, bool mainInterface) {
    if (terminated_) return;
    state_ = UIApplicationStateInactive;
    installNotificationPresenter();
    if (UIKitIsAvailable(13)) {
        scene()->connected_ = true;
        postScene(UISceneWillConnectNotification);
    }
    // The copy keeps the delegate alive for the whole launch, even if a callback replaces
    // delegate_.
    auto delegate = delegate_;
    if (delegate) delegate->applicationWillFinishLaunching(*this, launchOptions);
    if (mainInterface) {
        auto window = std::make_shared<UIWindow>();
        Value storyboard = NSBundle::mainBundle()->objectForInfoDictionaryKey(UIMainStoryboardFileKey);
        // A missing or empty main storyboard key leaves the window without a root view controller.
        if (storyboard.isString() && !storyboard.asString().empty())
            window->setRootViewController(storyboardLoader()(storyboard.asStdString()));
        mainWindow_ = window;
        if (delegate) delegate->setWindow(window);
    }
    if (delegate) delegate->applicationDidFinishLaunching(*this, launchOptions);
    post(UIApplicationDidFinishLaunchingNotification);
    if (mainInterface) {
        // Prefers the window the delegate reports after didFinish, since it may have set its own,
        // and falls back to the one built here. makeKeyAndVisible runs only if the window is
        // hidden or not key.
        auto window = delegate && delegate->window() ? delegate->window() : mainWindow_;
        if (window && (window->isHidden() || !window->isKeyWindow())) window->makeKeyAndVisible();
    }
    becomeActive();
}

void UIApplication::becomeActive() {
    state_ = UIApplicationStateActive;
    postScene(UISceneDidActivateNotification);
    if (auto delegate = delegate_) delegate->applicationDidBecomeActive(*this);
    post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::simulateResignActive() {
    // Only an Active app resigns. Defaults are written before the state drops, so observers of the
    // notification still read Active.
    if (terminated_ || state_ != UIApplicationStateActive) return;
    postScene(UISceneWillDeactivateNotification);
    if (auto delegate = delegate_) delegate->applicationWillResignActive(*this);
    post(UIApplicationWillResignActiveNotification);
    NSUserDefaults::writePendingChanges();
    state_ = UIApplicationStateInactive;
}

void UIApplication::simulateEnterBackground() {
    // From Active this resigns first, posting those notifications too. From Inactive the resign
    // returns early and the app goes straight to background.
    if (terminated_ || state_ == UIApplicationStateBackground) return;
    simulateResignActive();
    state_ = UIApplicationStateBackground;
    postScene(UISceneDidEnterBackgroundNotification);
    if (auto delegate = delegate_) delegate->applicationDidEnterBackground(*this);
    post(UIApplicationDidEnterBackgroundNotification);
    NSUserDefaults::writePendingChanges();
}

void UIApplication::simulateEnterForeground() {
    // Only from Background. The final becomeActive means a full return runs willEnterForeground,
    // Inactive, didActivate, then didBecomeActive.
    if (terminated_ || state_ != UIApplicationStateBackground) return;
    postScene(UISceneWillEnterForegroundNotification);
    if (auto delegate = delegate_) delegate->applicationWillEnterForeground(*this);
    post(UIApplicationWillEnterForegroundNotification);
    state_ = UIApplicationStateInactive;
    becomeActive();
}

void UIApplication::simulateTerminate() {
    // Passes through background first, which is a no-op if the app is already there. Setting
    // terminated_ makes every later lifecycle call return early. Waking the run loop lets
    // UIApplicationMain see isTerminated without waiting out its hour-long run.
    if (terminated_) return;
    simulateEnterBackground();
    if (auto delegate = delegate_) delegate->applicationWillTerminate(*this);
    post(UIApplicationWillTerminateNotification);
    NSUserDefaults::writePendingChanges();
    terminated_ = true;
    stopMemoryPressureMonitoring();
    NSRunLoop::mainRunLoop()->wakeUp();
}

std::vector<std::shared_ptr<UIWindow>> UIApplication::windows() const {
    std::vector<std::shared_ptr<UIWindow>> out;
    // Expired entries are skipped. stable_sort puts the lowest level first and keeps windows of
    // equal level in the order they became visible.
    for (auto& weak : windows_)
        if (auto w = weak.lock()) out.push_back(std::move(w));
    std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->windowLevel() < b->windowLevel(); });
    return out;
}

std::shared_ptr<UIWindow> UIApplication::keyWindow() const { return keyWindow_.lock(); }

void UIApplication::windowDidBecomeVisible(const std::shared_ptr<UIWindow>& window) {
    // A window shown again moves to the end, the front of its level, rather than appearing twice.
    // Expired entries are pruned in the same pass.
    std::erase_if(windows_, [&](auto& w) { return w.expired() || w.lock() == window; });
    windows_.push_back(window);
    // A window made to fill the screen fills the resized area instead.
    if (windowArea_ && window->frame() == UIScreen::mainScreen()->bounds())
        window->setFrame(CGRect{CGPointZero, *windowArea_});
}

CGSize UIApplication::windowAreaSize() const {
    // With no resize active, the area is the screen's bounds size.
    return windowArea_ ? *windowArea_ : UIScreen::mainScreen()->bounds().size;
}

void UIApplication::resizeWindowArea(CGSize size) {
    // Only windows that exactly cover the old area follow the new size. On a 320x480 screen
    // resized to 320x400, a {0,0,320,480} window becomes {0,0,320,400} and a {0,0,100,100} window
    // stays. Returning to the screen size clears windowArea_, so new full-screen windows are left
    // alone.
    const CGRect before{CGPointZero, windowAreaSize()};
    const CGRect screen = UIScreen::mainScreen()->bounds();
    if (size == before.size) return;
    windowArea_ = size == screen.size ? std::nullopt : std::optional<CGSize>(size);
    for (const auto& window : windows())
        if (window->frame() == before) window->setFrame(CGRect{CGPointZero, size});
}

void UIApplication::windowDidBecomeHidden(const UIWindow* window) {
    // Matches by address, so a raw pointer is enough. If this window was key, there is no key
    // window afterwards.
    std::erase_if(windows_, [&](auto& w) { return w.expired() || w.lock().get() == window; });
    if (keyWindow_.lock().get() == window) keyWindow_.reset();
}

void UIApplication::windowDidBecomeKey(const std::shared_ptr<UIWindow>& window) { keyWindow_ = window; }

CGRect UIApplication::statusBarFrame() const {
    // Zero rect when hidden; otherwise the full screen width at the screen's status bar height.
    if (statusBarHidden_) return CGRectZero;
    auto screen = UIScreen::mainScreen();
    return CGRectMake(0, 0, screen->bounds().size.width, screen->statusBarHeight());
}

void UIApplication::setNetworkActivityIndicatorVisible(bool visible) {
    // Key-value change notifications fire only when the value actually changes.
    if (indicatorVisible_.load() == visible) return;
    willChangeValueForKey("networkActivityIndicatorVisible");
    indicatorVisible_.store(visible);
    didChangeValueForKey("networkActivityIndicatorVisible");
}

void UIApplication::setOpenableURLSchemes(std::set<std::string> schemes) {
    std::lock_guard lock(urlMutex_);
    openableSchemes_ = std::move(schemes);
}

bool UIApplication::canOpenURL(const std::string& url) {
    // Every query is logged, even unparseable ones. A failed parse or an empty scheme is never
    // openable. Since only the scheme is lowercased, registered schemes match only when they are
    // lowercase.
    auto parsed = NSURL::URLWithString(url);
    // In ASCII: a locale's rules (Turkish, say, where 'I' does not lower to 'i') would miss "MAILTO".
    const std::string scheme = parsed ? NSString::lowercaseASCII(parsed->scheme()) : std::string();
    std::lock_guard lock(urlMutex_);
    canOpenQueries_.push_back(url);
    return !scheme.empty() && openableSchemes_.count(scheme);
}

void UIApplication::openURL(const std::string& url, const Value& /*options*/, std::function<void(bool)> completion) {
    // Options are ignored. The URL is recorded as opened whether or not it can be opened. The
    // completion gets the canOpenURL result later on the main queue, never inline.
    bool can = canOpenURL(url);
    {
        std::lock_guard lock(urlMutex_);
        canOpenQueries_.pop_back();  // the check above was ours, not the caller's
        openedURLs_.push_back(url);
    }
    if (completion) dispatch_async(dispatch_get_main_queue(), [completion, can] { completion(can); });
}

std::vector<std::string> UIApplication::openedURLs() const {
    // Returns a copy taken under the lock, not a live view.
    std::lock_guard lock(urlMutex_);
    return openedURLs_;
}

std::vector<std::string> UIApplication::canOpenURLQueries() const {
    std::lock_guard lock(urlMutex_);
    return canOpenQueries_;
}

void UIApplication::simulateMemoryWarning() {
    // The lambda holds a strong reference, so a queued warning still runs if every other owner
    // lets go. It runs inline on the main thread and is queued there otherwise. The delegate, the
    // notification and each window's root controller are notified in that order, lowest window
    // level first.
    auto self = std::static_pointer_cast<UIApplication>(shared_from_this());
    auto warn = [self] {
        if (auto delegate = self->delegate_) delegate->applicationDidReceiveMemoryWarning(*self);
        self->post(UIApplicationDidReceiveMemoryWarningNotification);
        for (const auto& window : self->windows())
            if (auto root = window->rootViewController()) root->propagateMemoryWarning();
    };
    if (NSThread::isMainThread())
        warn();
    else
        dispatch_async(dispatch_get_main_queue(), warn);
}

void UIApplication::startMemoryPressureMonitoring(std::shared_ptr<MemoryPressureMonitor> monitor) {
    // A second start while a timer exists is ignored, even with another monitor. Without a monitor
    // a default one is made.
    if (pressureTimer_) return;
    if (!monitor) monitor = std::make_shared<MemoryPressureMonitor>();
    monitor->poll();  // the baseline of the event counts
    std::weak_ptr<UIApplication> weak = std::static_pointer_cast<UIApplication>(shared_from_this());
    // The timer holds the app weakly, so polling does not keep it alive. Only a poll that returns
    // true raises a warning.
    auto timer = NSTimer::timerWithTimeInterval(MemoryPressureMonitor::kPollInterval, true, [monitor, weak](auto&) {
        if (monitor->poll())
            if (auto app = weak.lock()) app->simulateMemoryWarning();
    });
    // Common modes keep polling in any common run-loop mode, not just the default one.
    NSRunLoop::mainRunLoop()->addTimer(timer, NSRunLoopCommonModes);
    pressureTimer_ = timer;
}

void UIApplication::stopMemoryPressureMonitoring() {
    // With no timer this only resets the empty field, so termination and reset can both call it.
    if (auto timer = std::static_pointer_cast<NSTimer>(pressureTimer_)) timer->invalidate();
    pressureTimer_.reset();
}

std::shared_ptr<UIResponder> UIApplication::nextResponder() const {
    // The delegate continues the responder chain only if it is a UIResponder; otherwise the chain
    // ends at the application.
    return std::dynamic_pointer_cast<UIResponder>(delegate_);
}

bool UIApplication::sendAction(const std::string& action, const std::shared_ptr<NSObject>& target,
                               const std::shared_ptr<NSObject>& sender, UIEvent*) {
    // The sender is the single argument, or a null Value when there is none.
    const Value::Array arguments{sender ? Value(sender) : Value()};
    // With a target, only that target is tried, and success means performSelector produced a
    // value.
    if (target) return performSelector(target.get(), action, arguments).has_value();
    // Without a target, the search starts at the current first responder, or at the sender if it
    // is a responder. It walks nextResponder until some object performs the action.
    std::shared_ptr<UIResponder> responder = UIResponder::currentFirstResponder();
    if (!responder) responder = std::dynamic_pointer_cast<UIResponder>(sender);
    // Bounded: a chain whose objects name each other as next would never end.
    constexpr int kLongestChain = 10000;
    for (int depth = 0; responder && depth < kLongestChain; responder = responder->nextResponder(), ++depth)
        if (performSelector(responder.get(), action, arguments)) return true;
    return false;
}

void UIApplication::resetForTesting() {
    // Returns state to launch defaults: no delegate, Inactive, no windows, the five default
    // openable schemes, and not terminated. The scene object stays but is disconnected. Bumping
    // fetchGeneration_ makes any outstanding fetch's result miss the app's last-result fields.
    stopMemoryPressureMonitoring();
    delegate_.reset();
    state_ = UIApplicationStateInactive;
    windows_.clear();
    keyWindow_.reset();
    windowArea_.reset();
    statusBarHidden_ = false;
    statusBarStyle_ = UIStatusBarStyleDefault;
    indicatorVisible_ = false;
    std::lock_guard lock(urlMutex_);
    openableSchemes_ = {"http", "https", "mailto", "tel", "sms"};
    openedURLs_.clear();
    canOpenQueries_.clear();
    terminated_ = false;
    fetchInterval_ = UIApplicationBackgroundFetchIntervalNever;
    refreshStatus_ = backgroundRefreshStatusFromEnvironment();
    lastFetchResult_.reset();
    lastFetchOutcome_.clear();
    ++fetchGeneration_;
    orientation_ = UIInterfaceOrientationPortrait;
    if (scene_) scene_->connected_ = false;
    mainWindow_.reset();
    notificationSettings_.reset();
    banner_ = nullptr;
}

int UIApplicationMain(int /*argc*/, char** /*argv*/, const char* principalClassName, const char* delegateClassName) {
    // argc and argv are unused. Returns 1 without launching when a principal class other than
    // UIApplication is named. It also returns 1 when the delegate class is unknown or is not a
    // UIApplicationDelegate.
    if (principalClassName && std::string(principalClassName) != UIApplication::classObject().name()) {
        std::fprintf(stderr, "UIApplicationMain: the principal class %s is not UIApplication\n", principalClassName);
        return 1;
    }
    auto app = UIApplication::sharedApplication();
    if (delegateClassName) {
        auto* cls = NSClassFromString(delegateClassName);
        auto delegate = cls ? std::dynamic_pointer_cast<UIApplicationDelegate>(cls->createInstance()) : nullptr;
        if (!delegate) {
            std::fprintf(stderr, "UIApplicationMain: no application delegate class named %s\n", delegateClassName);
            return 1;
        }
        app->setDelegate(std::move(delegate));
    }
    app->launchWithMainInterface();
    app->startMemoryPressureMonitoring();
    auto loop = NSRunLoop::mainRunLoop();
    while (!app->isTerminated()) loop->runModeUntil(NSDefaultRunLoopMode, std::chrono::steady_clock::now() + std::chrono::hours(1));
    return 0;
}
