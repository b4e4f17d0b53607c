/*
 * Adds tab-bar and navigation behaviour to view controllers by keeping per-controller settings as
 * associated objects and applying them from the appearance hooks. The will/did appear and
 * disappear hooks read those flags to hide or restore the navigation bar, drop its separator, and
 * pass the interactive pop gesture's delegate back and forth, so they rely on being called in the
 * platform's appearance order. Tab lookup unwraps navigation controllers to their root before
 * comparing with the tab controller's children, and caches the found index on the controller. Tab
 * switching, push-or-pop decisions and badge calls all build on that lookup, and badge calls are
 * forwarded to the tab item that owns the visible tab button.
 */
#include <ui_tab_bar_and_layout/TBViewControllerExtension.h>

#include <ui_tab_bar_and_layout/TBControlExtension.h>
#include <ui_tab_bar_and_layout/TBControllerLookup.h>
#include <ui_tab_bar_and_layout/TBItemBadges.h>
#include <ui_tab_bar_and_layout/TBTabBarController.h>

#include <platform_dispatch/Dispatch.h>
#include <platform_foundation/NSLog.h>
#include <platform_runtime/AssociatedObjects.h>
#include <platform_runtime/NSException.h>
#include <platform_uikit/UIGestureRecognizer.h>
#include <platform_uikit/UINavigationBar.h>
#include <platform_uikit/UIPresentationController.h>

namespace {

// Association keys. A getter and its setter share one key, so renaming one of these strings
// orphans any value already stored under the old key.
constexpr char kDisablePop[] = "tb_disablePopGestureRecognizer";
constexpr char kHideSeparator[] = "tb_hideNavigationBarSeparator";
constexpr char kBarHidden[] = "tb_navigationBarHidden";
constexpr char kContext[] = "tb_context";
constexpr char kEverAdded[] = "tb_plusViewControllerEverAdded";
constexpr char kTabIndex[] = "tb_tabIndex";
constexpr char kPopDelegate[] = "tb_popGestureDelegate";

Value get(const UIViewController& c, std::string_view key) { return objc_getAssociatedObject(c, key); }
// Stored with retain, non-atomic semantics: the controller keeps the value alive until it is
// replaced, and no locking is done around the write.
void put(const UIViewController& c, std::string_view key, const Value& v) {
    objc_setAssociatedObject(c, key, v, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
}

// What a controller answers when it becomes its navigation controller's pop-gesture delegate.
class TBPopGestureDelegate : public NSObject, public UIGestureRecognizerDelegate {
    NS_CLASS(TBPopGestureDelegate, NSObject)
};

// Passed to TBLogIndexError and written into the log text as its line field; nothing else reads
// it.
constexpr int kValidityLogLine = 343;

// Builds a message framed by a 60-dash ruler above and below, naming the validity check and both
// pop-select entry points, and hands it to TBLogIndexError. It does not throw, so callers carry on
// after logging.
void logInvalidIndex() {
    const std::string method = "-[UIViewController(TBTabBarControllerExtention) checkTabBarChildControllerValidityAtIndex:]";
    const std::string ruler(60, '-');
    const std::string text =
        "\n\n------ BEGIN NSException Log " + ruler + "\nclass name: " + method + "\n------line: " +
        std::to_string(kValidityLogLine) +
        "\n----reason: The Class Type or the index or its NavigationController you pass in method "
        "`-tb_popSelectTabBarChildViewControllerAtIndex` or `-tb_popSelectTabBarChildViewControllerForClassType` is not "
        "the item of TBTabBarViewController\n------ END " +
        ruler + "\n\n";
    TBLogIndexError(method, kValidityLogLine, text);
}

// Short alias used throughout this file: a navigation controller stands for its root (first)
// controller, and any other controller stands for itself.
UIViewControllerPtr content(const UIViewControllerPtr& controller) {
    return tb_getViewControllerInsteadOfNavigationController(controller);
}

}  // namespace

bool tb_disablePopGestureRecognizer(const UIViewController& c) { return get(c, kDisablePop).boolValue(); }
void tb_setDisablePopGestureRecognizer(const UIViewController& c, bool on) { put(c, kDisablePop, Value(on)); }
bool tb_hideNavigationBarSeparator(const UIViewController& c) { return get(c, kHideSeparator).boolValue(); }
void tb_setHideNavigationBarSeparator(const UIViewController& c, bool on) { put(c, kHideSeparator, Value(on)); }
bool tb_navigationBarHidden(const UIViewController& c) { return get(c, kBarHidden).boolValue(); }
void tb_setNavigationBarHidden(const UIViewController& c, bool on) { put(c, kBarHidden, Value(on)); }
// Only a stored string counts; an unset key or a value of another type reads as nullopt.
std::optional<std::string> tb_context(const UIViewController& c) {
    Value v = get(c, kContext);
    if (!v.isString()) return std::nullopt;
    return v.asStdString();
}
// Passing nullopt stores an empty Value in place of any earlier string, so the getter reports
// nullopt again.
void tb_setContext(const UIViewController& c, std::optional<std::string> context) {
    put(c, kContext, context ? Value(*context) : Value());
}
bool tb_plusViewControllerEverAdded(const UIViewController& c) { return get(c, kEverAdded).boolValue(); }
void tb_setPlusViewControllerEverAdded(const UIViewController& c, bool on) { put(c, kEverAdded, Value(on)); }

// --- appearance hooks ---

void tb_viewWillAppearNavigationSetting(UIViewController& c, bool animated) {
    // The separator is handled first, then the bar; each step acts only when its own flag is set
    // on this controller.
    tb_hideNavigationBarSeparatorIfNeeded(c);
    tb_setNavigationBarHiddenIfNeeded(c, animated);
}
// After appearing, whether the pop gesture is enabled depends on stack depth and the disable flag
// (see tb_resetInteractivePopGestureRecognizer).
void tb_viewDidAppearNavigationSetting(UIViewController& c, bool) { tb_resetInteractivePopGestureRecognizer(c); }
void tb_viewWillDisappearNavigationSetting(UIViewController& c, bool animated) {
    // Before leaving, the gesture's delegate is cleared. The bar is shown again only if the
    // controller uncovered next wants it visible.
    tb_disableInteractivePopGestureRecognizer(c);
    tb_setNavigationBarVisibleIfNeeded(c, animated);
}
// Once the controller is gone, its stored delegate object is installed and the gesture is enabled.
// Dealloc clears the delegate the same way willDisappear does.
void tb_viewDidDisappearNavigationSetting(UIViewController& c, bool) { tb_enableInteractivePopGestureRecognizer(c); }
void tb_deallocNavigationSetting(UIViewController& c) { tb_disableInteractivePopGestureRecognizer(c); }

void tb_hideNavigationBarSeparatorIfNeeded(UIViewController& c) {
    if (!tb_hideNavigationBarSeparator(c)) return;
    if (auto navigation = c.navigationController()) {
        // An empty shadow image plus an opaque bar removes the separator. Nothing in this file
        // undoes it, so the change stays on the shared navigation bar for later controllers.
        navigation->navigationBar()->setShadowImage(std::make_shared<UIImage>());
        navigation->navigationBar()->setTranslucent(false);
    }
}

void tb_setNavigationBarHiddenIfNeeded(UIViewController& c, bool animated) {
    if (!tb_navigationBarHidden(c)) return;
    if (auto navigation = c.navigationController()) navigation->setNavigationBarHidden(true, animated);
}

void tb_setNavigationBarVisibleIfNeeded(UIViewController& c, bool animated) {
    // Runs on disappear. Only a controller that hid the bar restores it, and only when
    // tb_shouldNavigationBarVisible finds that the neighbouring controller's flag differs.
    if (!tb_navigationBarHidden(c) || !tb_shouldNavigationBarVisible(c)) return;
    if (auto navigation = c.navigationController()) navigation->setNavigationBarHidden(false, animated);
}

bool tb_shouldNavigationBarVisible(UIViewController& c) {
    auto navigation = c.navigationController();
    // Decides by comparing hidden flags with the controller above this one. No navigation
    // controller, an empty stack, or being the top controller all answer true.
    if (!navigation || navigation->viewControllers().empty() || navigation->topViewController().get() == &c) return true;
    const auto& stack = navigation->viewControllers();
    auto it = std::find_if(stack.begin(), stack.end(), [&](const UIViewControllerPtr& v) { return v.get() == &c; });
    // Uses the controller right after this one, or the last one when this controller is not found
    // or is last. Example: stack [A, B], where A hides the bar and B does not. Above is B, the
    // flags differ, so the answer is true and A's disappearance shows the bar. If B also hides it,
    // the answer is false and the bar stays hidden.
    UIViewControllerPtr above = it != stack.end() && std::next(it) != stack.end() ? *std::next(it) : stack.back();
    return tb_navigationBarHidden(*above) != tb_navigationBarHidden(c);
}

void tb_disableInteractivePopGestureRecognizer(UIViewController& c) {
    auto navigation = c.navigationController();
    if (!navigation || !navigation->interactivePopGestureRecognizer()) return;
    // Clears the recognizer's delegate with an empty value and leaves its enabled state as it was.
    navigation->interactivePopGestureRecognizer()->setDelegate({});
}

void tb_enableInteractivePopGestureRecognizer(UIViewController& c) {
    auto navigation = c.navigationController();
    if (!navigation || !navigation->interactivePopGestureRecognizer()) return;
    // The delegate object is created once per controller and kept under kPopDelegate. Later calls
    // reuse the same instance, and the retaining association keeps it alive while the recognizer
    // refers to it.
    auto delegate = get(c, kPopDelegate).objectAs<TBPopGestureDelegate>();
    if (!delegate) {
        delegate = std::make_shared<TBPopGestureDelegate>();
        put(c, kPopDelegate, Value(delegate));
    }
    navigation->interactivePopGestureRecognizer()->setDelegate(delegate);
    navigation->interactivePopGestureRecognizer()->setEnabled(true);
}

void tb_resetInteractivePopGestureRecognizer(UIViewController& c) {
    auto navigation = c.navigationController();
    if (!navigation || !navigation->interactivePopGestureRecognizer()) return;
    // A stack holding exactly one controller never gets a pop gesture. Otherwise the gesture is on
    // unless this controller set its disable flag.
    navigation->interactivePopGestureRecognizer()->setEnabled(navigation->viewControllers().size() != 1 &&
                                                               !tb_disablePopGestureRecognizer(c));
}

// --- tab lookup ---

UIViewControllerPtr tb_getViewControllerInsteadOfNavigationController(const UIViewControllerPtr& controller) {
    // Only the first (root) child counts. An empty navigation controller is returned as itself.
    if (auto navigation = std::dynamic_pointer_cast<UINavigationController>(controller))
        if (!navigation->viewControllers().empty()) return navigation->viewControllers().front();
    return controller;
}

bool tb_isPlusChildViewController(const UIViewController& c) {
    // Compares identity with the registry's plus child; the answer is false when none is
    // registered.
    const auto& child = TBRegistry().plusChildController;
    return child && child.get() == &c;
}

// Besides answering, this records the controller's position among the tab controller's children
// under kTabIndex. tb_tabIndex reads that cached value, so it must call this first. Both sides are
// unwrapped with content(), so a root controller matches the navigation controller that holds it
// in the tabs. The plus child never counts.
bool tb_isEmbedInTabBarController(const UIViewControllerPtr& controller) {
    if (!controller) return false;
    auto owner = tb_tabBarController(*controller);
    if (!owner || tb_isPlusChildViewController(*controller)) return false;
    auto mine = content(controller);
    const auto& children = owner->viewControllers();
    for (std::size_t i = 0; i < children.size(); ++i)
        if (content(children[i]) == mine) {
            put(*controller, kTabIndex, Value(static_cast<int64_t>(i)));
            return true;
        }
    return false;
}

int64_t tb_tabIndex(const UIViewControllerPtr& controller) {
    // Returns TBNotFound unless the lookup succeeds and refreshes the stored index it then reads.
    if (!tb_isEmbedInTabBarController(controller)) return TBNotFound;
    return get(*controller, kTabIndex).integerValue();
}

std::shared_ptr<UIControl> tb_tabButton(const UIViewControllerPtr& controller) {
    if (!tb_isEmbedInTabBarController(controller)) return nullptr;
    auto owner = tb_tabBarController(*controller);
    const int64_t index = tb_tabIndex(controller);
    const auto& items = owner->tabBar()->items();
    // The children and the bar's items are separate lists, so the index is checked against the
    // items; out of range gives null.
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return nullptr;
    return tb_tabButton(*items[static_cast<std::size_t>(index)]);
}

int64_t tb_indexForClassType(const ObjCClass& cls, const std::vector<UIViewControllerPtr>& controllers) {
    // The first child whose unwrapped controller is of cls or a subclass wins. No match, or an
    // empty list, gives TBNotFound.
    for (std::size_t i = 0; i < controllers.size(); ++i)
        if (auto c = content(controllers[i]); c && c->isKindOfClass(&cls)) return static_cast<int64_t>(i);
    return TBNotFound;
}

// --- tab navigation ---

void checkTabBarChildControllerValidityAtIndex(const UIViewControllerPtr& controller, int64_t index) {
    // A missing tab controller counts as having no children, so any index then goes to the log.
    auto owner = tb_tabBarController(*content(controller));
    const auto& children = owner ? owner->viewControllers() : std::vector<UIViewControllerPtr>{};
    if (index < 0 || static_cast<std::size_t>(index) >= children.size()) {
        logInvalidIndex();
        return;
    }
    // For a valid index, the plus button is deselected when a plus child is registered and the
    // target is neither the plus child nor at the plus button's index.
    auto& registry = TBRegistry();
    // The index is known to be non-negative here, so the unsigned comparison with plusButtonIndex
    // keeps its value.
    if (registry.plusChildController && children[static_cast<std::size_t>(index)] != registry.plusChildController &&
        static_cast<uint64_t>(index) != registry.plusButtonIndex && registry.plusButton)
        registry.plusButton->setSelected(false);
}

UIViewControllerPtr tb_popSelectTabBarChildViewControllerAtIndex(const UIViewControllerPtr& controller, int64_t index,
                                                                  bool animated) {
    // Selects the tab, then pops this controller's own stack to its root, so the stack that is
    // popped is the one of the tab being left. Returns the newly selected tab's unwrapped
    // controller, or null without a tab controller.
    auto mine = content(controller);
    checkTabBarChildControllerValidityAtIndex(mine, index);
    auto owner = tb_tabBarController(*mine);
    if (owner) owner->setSelectedIndex(index);
    if (auto navigation = mine->navigationController()) navigation->popToRootViewControllerAnimated(animated);
    return owner ? content(owner->selectedViewController()) : nullptr;
}

void tb_popSelectTabBarChildViewControllerAtIndex(const UIViewControllerPtr& controller, int64_t index,
                                                  std::function<void(UIViewControllerPtr)> completion) {
    // The selection runs at once without animation. Only the completion is deferred to a later
    // turn of the main queue, and a null completion is skipped.
    auto selected = tb_popSelectTabBarChildViewControllerAtIndex(controller, index, false);
    dispatch_async(dispatch_get_main_queue(), [completion = std::move(completion), selected] {
        if (completion) completion(selected);
    });
}

UIViewControllerPtr tb_popSelectTabBarChildViewControllerForClassType(const UIViewControllerPtr& controller,
                                                                      const ObjCClass& cls) {
    auto owner = tb_tabBarController(*content(controller));
    // The index is found among the owner's children by class. Whatever it comes to, including
    // TBNotFound, it goes through the same validity check in the index-based call.
    const int64_t index = tb_indexForClassType(cls, owner ? owner->viewControllers() : std::vector<UIViewControllerPtr>{});
    return tb_popSelectTabBarChildViewControllerAtIndex(controller, index, false);
}

void tb_popSelectTabBarChildViewControllerForClassType(const UIViewControllerPtr& controller, const ObjCClass& cls,
                                                       std::function<void(UIViewControllerPtr)> completion) {
    auto selected = tb_popSelectTabBarChildViewControllerForClassType(controller, cls);
    dispatch_async(dispatch_get_main_queue(), [completion = std::move(completion), selected] {
        if (completion) completion(selected);
    });
}

// Returns nullopt, not an empty list, when self has no navigation controller, its stack holds
// fewer than two controllers, or controller is null. Otherwise it returns every stacked controller
// other than self that is of controller's class or a subclass, in stack order.
std::optional<std::vector<UIViewControllerPtr>> tb_getOtherSameClassTypeViewControllersInCurrentNavigationControllerStack(
    const UIViewControllerPtr& self, const UIViewControllerPtr& controller) {
    auto navigation = self ? self->navigationController() : nullptr;
    if (!navigation || navigation->viewControllers().size() < 2 || !controller) return std::nullopt;
    std::vector<UIViewControllerPtr> same;
    for (const auto& c : navigation->viewControllers())
        if (c != self && c->isKindOfClass(&controller->objcClass())) same.push_back(c);
    return same;
}

void tb_pushOrPopToViewController(const UIViewControllerPtr& self, const UIViewControllerPtr& controller,
                                  bool animated, TBPushOrPopCallback callback) {
    // Without a callback this is a plain push. With one, the callback gets the same-class list and
    // a decision function, and calling that function schedules the chosen action on the main
    // queue.
    if (!callback) {
        if (auto navigation = self->navigationController()) navigation->pushViewController(controller, animated);
        return;
    }
    auto same = tb_getOtherSameClassTypeViewControllersInCurrentNavigationControllerStack(self, controller);
    const bool counts = same && !same->empty();
    TBPushOrPopDecision decide = [self, controller, animated, counts](bool pop, UIViewControllerPtr to,
                                                                      bool popAndSelect, int64_t index) {
        // A requested pop is honoured only when the stack held another controller of the class;
        // otherwise control falls through. Precedence is pop, then tab switch, then push.
        const bool popNow = pop && counts;
        dispatch_async(dispatch_get_main_queue(), [=] {
            auto navigation = self->navigationController();
            if (popNow) {
                if (navigation) navigation->popToViewController(to, animated);
            } else if (popAndSelect) {
                // After the tab switch, the controller is pushed onto the selected tab's
                // navigation stack when the completion runs. A selected controller without one
                // gets no push.
                tb_popSelectTabBarChildViewControllerAtIndex(self, index, [controller, animated](UIViewControllerPtr s) {
                    if (s)
                        if (auto nav = s->navigationController()) nav->pushViewController(controller, animated);
                });
            } else if (navigation) {
                navigation->pushViewController(controller, animated);
            }
        });
    };
    callback(same, decide);
}

void tb_pushViewController(const UIViewControllerPtr& self, const UIViewControllerPtr& controller, bool animated) {
    // For a navigation controller passed as self, content() yields its root, whose navigation
    // controller is self again.
    auto navigation = content(self)->navigationController();
    if (!navigation || !controller) return;
    auto top = navigation->topViewController();
    // Skips the push when the top is already of controller's class or a subclass, so the same kind
    // of screen is not stacked on itself.
    if (top && top->isKindOfClass(&controller->objcClass())) return;
    navigation->pushViewController(controller, animated);
}

void tb_handleNavigationBackAction(const UIViewControllerPtr& self) { tb_handleNavigationBackActionWithAnimated(self, true); }

void tb_handleNavigationBackActionWithAnimated(const UIViewControllerPtr& self, bool animated) {
    auto navigation = self->navigationController();
    // A presented controller that stands alone (no navigation controller, or fewer than two in its
    // stack) is dismissed; anything else pops one level.
    if (self->presentationController() && (!navigation || navigation->viewControllers().size() < 2)) {
        self->dismissViewControllerAnimated(animated);
        return;
    }
    if (navigation) navigation->popViewControllerAnimated(animated);
}

// --- tab badge point ---

void tb_showTabBadgePoint(const UIViewControllerPtr& c) {
    // Each red-point call does nothing for the plus child; otherwise it works on the item chosen
    // by tb_getActualBadgeSuperView.
    if (tb_isPlusChildViewController(*c)) return;
    if (auto item = tb_getActualBadgeSuperView(c)) tb_showBadge(*item);
}
void tb_removeTabBadgePoint(const UIViewControllerPtr& c) {
    if (tb_isPlusChildViewController(*c)) return;
    if (auto item = tb_getActualBadgeSuperView(c)) tb_clearBadge(*item);
}
bool tb_isShowTabBadgePoint(const UIViewControllerPtr& c) {
    if (tb_isPlusChildViewController(*c)) return false;
    auto item = tb_getActualBadgeSuperView(c);
    return item && tb_isShowBadge(*item);
}
void tb_setTabBadgePointView(const UIViewControllerPtr& c, const UIViewPtr& view) {
    if (tb_isPlusChildViewController(*c)) return;
    // The point view and its offset live on the tab button rather than the item, so these calls
    // need the controller to be embedded in the tabs.
    if (auto button = tb_tabButton(c)) tb_setTabBadgePointView(*button, view);
}
UIViewPtr tb_tabBadgePointView(const UIViewControllerPtr& c) {
    if (tb_isPlusChildViewController(*c)) return nullptr;
    auto button = tb_tabButton(c);
    return button ? tb_tabBadgePointView(*button) : nullptr;
}
void tb_setTabBadgePointViewOffset(const UIViewControllerPtr& c, UIOffset offset) {
    if (tb_isPlusChildViewController(*c)) return;
    if (auto button = tb_tabButton(c)) tb_setTabBadgePointViewOffset(*button, offset);
}
UIOffset tb_tabBadgePointViewOffset(const UIViewControllerPtr& c) {
    if (tb_isPlusChildViewController(*c)) return UIOffset{};
    auto button = tb_tabButton(c);
    return button ? tb_tabBadgePointViewOffset(*button) : UIOffset{};
}

UITabBarItemPtr tb_getActualBadgeSuperView(const UIViewControllerPtr& controller) {
    auto mine = content(controller);
    if (!mine) return nullptr;
    const auto& item = mine->tabBarItem();
    // Prefers the unwrapped controller's own tab item when it maps to a tab button; otherwise it
    // takes the navigation controller's item, which is the one a wrapped tab shows.
    if (item && tb_tabButton(*item)) return item;
    auto navigation = mine->navigationController();
    // Without a navigation controller, the controller's own item is returned even when it has no
    // button, and it may be null.
    return navigation ? navigation->tabBarItem() : item;
}

bool tb_isShowBadge(const UIViewControllerPtr& c) {
    // Every badge call from here on forwards to that item. With no item, a call does nothing or
    // returns a zero value of its type: a null pointer, an empty rect or point, or 0.
    auto item = tb_getActualBadgeSuperView(c);
    return item && tb_isShowBadge(*item);
}
void tb_showBadge(const UIViewControllerPtr& c) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_showBadge(*item);
}
void tb_showBadgeValue(const UIViewControllerPtr& c, const std::optional<std::string>& value, uint64_t type) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_showBadgeValue(*item, value, type);
}
void tb_clearBadge(const UIViewControllerPtr& c) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_clearBadge(*item);
}
void tb_resumeBadge(const UIViewControllerPtr& c) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_resumeBadge(*item);
}
bool tb_isPauseBadge(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item && tb_isPauseBadge(*item);
}
std::shared_ptr<UILabel> tb_badge(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badge(*item) : std::shared_ptr<UILabel>{};
}
void tb_setBadge(const UIViewControllerPtr& c, std::shared_ptr<UILabel> label) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadge(*item, std::move(label));
}
UIFontPtr tb_badgeFont(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeFont(*item) : UIFontPtr{};
}
void tb_setBadgeFont(const UIViewControllerPtr& c, UIFontPtr font) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeFont(*item, std::move(font));
}
UIColorPtr tb_badgeBackgroundColor(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeBackgroundColor(*item) : UIColorPtr{};
}
void tb_setBadgeBackgroundColor(const UIViewControllerPtr& c, UIColorPtr color) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeBackgroundColor(*item, std::move(color));
}
UIColorPtr tb_badgeTextColor(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeTextColor(*item) : UIColorPtr{};
}
void tb_setBadgeTextColor(const UIViewControllerPtr& c, UIColorPtr color) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeTextColor(*item, std::move(color));
}
CGRect tb_badgeFrame(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeFrame(*item) : CGRect{};
}
void tb_setBadgeFrame(const UIViewControllerPtr& c, CGRect frame) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeFrame(*item, std::move(frame));
}
CGPoint tb_badgeCenterOffset(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeCenterOffset(*item) : CGPoint{};
}
void tb_setBadgeCenterOffset(const UIViewControllerPtr& c, CGPoint offset) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeCenterOffset(*item, std::move(offset));
}
uint64_t tb_badgeAnimationType(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeAnimationType(*item) : uint64_t{};
}
void tb_setBadgeAnimationType(const UIViewControllerPtr& c, uint64_t type) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeAnimationType(*item, std::move(type));
}
int64_t tb_badgeMaximumBadgeNumber(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeMaximumBadgeNumber(*item) : int64_t{};
}
void tb_setBadgeMaximumBadgeNumber(const UIViewControllerPtr& c, int64_t maximum) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeMaximumBadgeNumber(*item, std::move(maximum));
}
double tb_badgeRadius(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeRadius(*item) : double{};
}
void tb_setBadgeRadius(const UIViewControllerPtr& c, double radius) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeRadius(*item, std::move(radius));
}
double tb_badgeMargin(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeMargin(*item) : double{};
}
void tb_setBadgeMargin(const UIViewControllerPtr& c, double margin) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeMargin(*item, std::move(margin));
}
double tb_badgeCornerRadius(const UIViewControllerPtr& c) {
    auto item = tb_getActualBadgeSuperView(c);
    return item ? tb_badgeCornerRadius(*item) : double{};
}
void tb_setBadgeCornerRadius(const UIViewControllerPtr& c, double radius) {
    if (auto item = tb_getActualBadgeSuperView(c)) tb_setBadgeCornerRadius(*item, std::move(radius));
}
