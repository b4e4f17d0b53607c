/*
 * Finds the tab bar controller, window and view controllers currently on screen, and drives forced
 * orientation changes. A tab bar controller can be attached to any object without being retained.
 * Lookup then falls back through a view controller's parents and finally to the root of a fallback
 * window. A per-delegate landscape flag lives in a process-wide map. The topmost and dismiss-all
 * walks follow presented controllers first, then a navigation controller's top and a tab bar
 * controller's selection.
 */
#include <ui_tab_bar_and_layout/TBControllerLookup.h>

#include <ui_tab_bar_and_layout/TBTabBarController.h>
#include <ui_tab_bar_and_layout/TBViewControllerExtension.h>

#include <platform_runtime/AssociatedObjects.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIWindow.h>
#include <platform_uikit/UIWindowScene.h>

#include <map>

namespace {

constexpr char kTabBarController[] = "tb_tabBarController";

// Keyed by the delegate's ownership, not its address: an entry of a delegate that is gone
// never answers for a new one.
using ForceLandscapeFlags =
    std::map<std::weak_ptr<UIApplicationDelegate>, bool, std::owner_less<std::weak_ptr<UIApplicationDelegate>>>;

ForceLandscapeFlags& forceLandscapeFlags() {
    static ForceLandscapeFlags flags;
    return flags;
}

std::shared_ptr<UIWindow> fallbackWindow() {
    auto app = UIApplication::sharedApplication();
    // The app delegate's window comes first; only when UIKitIsAvailable(13) holds are the
    // connected scenes searched, taking the first window of the first foreground-active scene that
    // has one.
    if (auto delegate = app->delegate())
        if (auto window = delegate->window()) return window;
    if (!UIKitIsAvailable(13)) return nullptr;
    for (const auto& scene : app->connectedScenes())
        if (scene->activationState() == UISceneActivationStateForegroundActive && !scene->windows().empty())
            return scene->windows().front();
    return nullptr;
}

}  // namespace

void tb_setTabBarController(const NSObject& object, const std::shared_ptr<TBTabBarController>& controller) {
    // Assign policy: the object does not keep the controller alive.
    objc_setAssociatedObject(object, kTabBarController, Value(controller), OBJC_ASSOCIATION_ASSIGN);
}

std::shared_ptr<TBTabBarController> tb_tabBarController(const NSObject& object) {
    if (auto stored = objc_getAssociatedObject(object, kTabBarController).objectAs<TBTabBarController>()) return stored;
    // Without a stored reference, a view controller asks its parent chain; a level that finds
    // nothing there also tries the window root, so an object outside any tab bar controller can
    // still get the root one.
    if (auto* controller = dynamic_cast<const UIViewController*>(&object))
        if (auto parent = controller->parentViewController())
            if (auto found = tb_tabBarController(*parent)) return found;
    if (auto window = fallbackWindow())
        if (auto root = window->rootViewController())
            return std::dynamic_pointer_cast<TBTabBarController>(tb_getViewControllerInsteadOfNavigationController(root));
    return nullptr;
}

bool tb_isForceLandscape(const std::shared_ptr<UIApplicationDelegate>& delegate) {
    if (!delegate) return false;
    auto it = forceLandscapeFlags().find(delegate);
    return it != forceLandscapeFlags().end() && it->second;
}

void tb_setIsForceLandscape(const std::shared_ptr<UIApplicationDelegate>& delegate, bool on) {
    if (!delegate) return;
    auto& flags = forceLandscapeFlags();
    // Entries of delegates that are gone are dropped on every write, so the map holds only live
    // delegates plus this one.
    std::erase_if(flags, [](const auto& entry) { return entry.first.expired(); });
    flags[delegate] = on;
}

std::shared_ptr<UIApplicationDelegate> tb_sharedAppDelegate() { return UIApplication::sharedApplication()->delegate(); }

void tb_forceUpdateInterfaceOrientation(int64_t orientation) {
    auto app = UIApplication::sharedApplication();
    if (auto delegate = app->delegate()) {
        // Only the two landscape orientations set the flag; any other value clears it.
        tb_setIsForceLandscape(delegate, orientation == UIDeviceOrientationLandscapeRight ||
                                              orientation == UIDeviceOrientationLandscapeLeft);
        // The delegate's supported-orientations query is called with the key window and its answer
        // discarded; only the call is made.
        auto key = app->keyWindow();
        (void)delegate->applicationSupportedInterfaceOrientationsForWindow(*app, key.get());
    }
    auto device = UIDevice::currentDevice();
    if (!device->respondsToSelector("setOrientation:")) return;
    // The device passes through portrait, with a rotation attempt, before the requested value is
    // set.
    device->setOrientation(UIDeviceOrientationPortrait);
    UIViewController::attemptRotationToDeviceOrientation();
    device->setOrientation(orientation);
}

// A navigation controller without children, or a tab bar controller without a
// selection, is itself the top-most controller: it is what the window shows.
UIViewControllerPtr tb_topmostViewController() {
    auto key = UIApplication::sharedApplication()->keyWindow();
    UIViewControllerPtr current = key ? key->rootViewController() : nullptr;
    while (current) {
        // A presented controller is followed before any container's child; a controller listed as
        // presenting itself is not followed.
        if (auto presented = current->presentedViewController(); presented && presented != current) {
            current = presented;
        } else if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(current)) {
            auto top = navigation->topViewController();
            if (!top) break;
            current = top;
        } else if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(current)) {
            auto selected = tabs->selectedViewController();
            if (!selected) break;
            current = selected;
        } else {
            break;
        }
    }
    return current;
}

std::shared_ptr<UINavigationController> tb_currentNavigationController() {
    auto top = tb_topmostViewController();
    return top ? top->navigationController() : nullptr;
}

void tb_dismissAll(std::function<void()> completion) {
    auto key = UIApplication::sharedApplication()->keyWindow();
    UIViewControllerPtr current = key ? key->rootViewController() : nullptr;
    if (!current) {
        if (completion) completion();
        return;
    }
    std::vector<UIViewControllerPtr> presented;
    while (current) {
        // Skipping a controller already collected keeps a repeating presentation from looping
        // forever.
        if (auto next = current->presentedViewController(); next && next != current &&
                                                            std::find(presented.begin(), presented.end(), next) == presented.end()) {
            presented.push_back(next);
            current = next;
        } else if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(current)) {
            current = navigation->topViewController();
        } else if (auto tabs = std::dynamic_pointer_cast<UITabBarController>(current)) {
            current = tabs->selectedViewController();
        } else {
            break;
        }
    }
    // With no root or nothing presented, the completion runs at once.
    if (presented.empty()) {
        if (completion) completion();
        return;
    }
    // Dismissed deepest first without animation, each navigation controller first popped to its
    // root; only the last dismissal, of the controller presented nearest the root, carries the
    // completion.
    for (auto it = presented.rbegin(); it != presented.rend(); ++it) {
        if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(*it))
            navigation->popToRootViewControllerAnimated(false);
        const bool first = std::next(it) == presented.rend();
        (*it)->dismissViewControllerAnimated(false, first ? completion : nullptr);
    }
}
