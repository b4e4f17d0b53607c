/*
 * Tells whether the app is still busy. The checks are blocks on the main queue, running dispatch
 * blocks, URL loads, pending local notifications, and, in shown windows, controller transitions,
 * one-shot layer animations and moving scroll views. busy gives a yes or no and stops at the first
 * hit; stillRunning and stillMoving report the same conditions as counted descriptions. The
 * platform's dispatch and URL-loading quiet hooks are installed on first use of either setter.
 * They call quietOffMain, which wakes the main run loop when asked and calls the observer set for
 * quiet elsewhere.
 */
#include <app_host/IdleMonitor.h>

#include <platform_dispatch/DispatchActivity.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_net/URLLoadActivity.h>
#include <platform_system/UNUserNotificationCenter.h>
#include <platform_uikit/CAAnimation.h>
#include <platform_uikit/CALayer.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UIScrollView.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UIView.h>
#include <platform_uikit/UIViewAnimationActivity.h>
#include <platform_uikit/UIViewController.h>
#include <platform_uikit/UIWindow.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>

namespace {

// The seen set keeps a controller reached twice, as a child and as presented or from two windows,
// from being reported twice or walked in a loop. Children are walked before the presented chain,
// and each transition found adds one description.
void visitControllers(const UIViewControllerPtr& controller, std::set<const UIViewController*>& seen,
                      std::vector<std::string>& out) {
    if (!controller || !seen.insert(controller.get()).second) return;
    if (auto nav = std::dynamic_pointer_cast<UINavigationController>(controller); nav && nav->isTransitioning())
        out.push_back("a navigation transition of " + controller->className());
    if (controller->isBeingPresented()) out.push_back("the presentation of " + controller->className());
    if (controller->isBeingDismissed()) out.push_back("the dismissal of " + controller->className());
    for (const auto& child : controller->childViewControllers()) visitControllers(child, seen, out);
    visitControllers(controller->presentedViewController(), seen, out);
}

// One-shot animations only: an endless one (a spinner) or one kept after its
// end never settles, and a settled screen may show either.
bool oneShot(const CAAnimation& animation) {
    // Both removedOnCompletion and a finite active duration are needed; an endless animation has
    // an infinite active duration.
    return animation.removedOnCompletion && std::isfinite(animation.activeDuration());
}

// Counts each one-shot animation under any key on this layer, then on its shown sublayers. A
// hidden sublayer is skipped together with its whole subtree.
std::size_t runningAnimations(const CALayer& layer) {
    std::size_t n = 0;
    for (const auto& key : layer.animationKeys()) {
        auto animation = layer.animationForKey(key);
        if (animation && oneShot(*animation)) ++n;
    }
    for (const auto& sub : layer.sublayers())
        if (sub && !sub->isHidden()) n += runningAnimations(*sub);
    return n;
}

// Scroll views still bouncing back or slowing down after a finger let go.
std::size_t movingScrollViews(const UIView& view) {
    std::size_t n = 0;
    // Dragging counts as well, so a finger still down keeps the view moving.
    if (auto* scroll = dynamic_cast<const UIScrollView*>(&view); scroll && (scroll->isDecelerating() || scroll->isDragging()))
        ++n;
    for (const auto& sub : view.subviews())
        if (sub && !sub->isHidden()) n += movingScrollViews(*sub);
    return n;
}

// The descriptions are built only to test whether any exist. seen comes from the caller and is
// shared across windows.
bool anyControllerInTransition(const UIViewControllerPtr& controller, std::set<const UIViewController*>& seen) {
    std::vector<std::string> found;
    visitControllers(controller, seen, found);
    return !found.empty();
}

bool anyRunningAnimation(const CALayer& layer) {
    for (const auto& key : layer.animationKeys()) {
        auto animation = layer.animationForKey(key);
        if (animation && oneShot(*animation)) return true;
    }
    for (const auto& sub : layer.sublayers())
        if (sub && !sub->isHidden() && anyRunningAnimation(*sub)) return true;
    return false;
}

// Whether busy(true) counts the animation: one-shot, on a layer shown in a shown window.
bool countsAsMoving(const CALayer& layer, const CAAnimation& animation) {
    if (!oneShot(animation)) return false;
    const CALayer* top = &layer;
    for (auto super = top->superlayer(); super; super = super->superlayer()) {
        if (top->isHidden()) return false;
        top = super.get();
    }
    for (const auto& window : UIApplication::sharedApplication()->windows())
        if (window && !window->isHidden() && window->layer().get() == top) return true;
    return false;
}

bool anyMovingScrollView(const UIView& view) {
    if (auto* scroll = dynamic_cast<const UIScrollView*>(&view); scroll && (scroll->isDecelerating() || scroll->isDragging()))
        return true;
    for (const auto& sub : view.subviews())
        if (sub && !sub->isHidden() && anyMovingScrollView(*sub)) return true;
    return false;
}

// Set by wakeMainWhenQuiet and read by the hook on whatever thread calls it. Relaxed order is
// enough because it only chooses whether to wake.
std::atomic<bool> wakeWhenQuiet{false};
// The release store in the setter pairs with the acquire load in quietOffMain, so the hook sees a
// fully published function pointer.
std::atomic<void (*)()> quietElsewhere{nullptr};

void quietOffMain() {
    // Wakes the main run loop only while wakeMainWhenQuiet(true) is in force.
    if (wakeWhenQuiet.load(std::memory_order_relaxed)) NSRunLoop::mainRunLoop()->wakeUp();
    if (auto observer = quietElsewhere.load(std::memory_order_acquire)) observer();
}

// The platform's quiet hooks, one each per process, are this monitor's.
void installQuietHooks() {
    // call_once lets both setters install the hooks from any thread, and the two hooks are set
    // only once.
    static std::once_flag installed;
    std::call_once(installed, [] {
        dispatch_set_quiet_hook(&quietOffMain);
        URLLoadSetQuietHook(&quietOffMain);
    });
}

}  // namespace

void IdleMonitor::wakeMainWhenQuiet(bool on) {
    installQuietHooks();
    wakeWhenQuiet.store(on);
}

void IdleMonitor::setQuietElsewhereObserver(void (*observer)()) {
    installQuietHooks();
    quietElsewhere.store(observer, std::memory_order_release);
}

// movingOnly skips the main queue, dispatch blocks, URL loads and notifications, leaving only what
// moves on screen. The seen set is shared across windows, so a controller in two windows is walked
// once.
bool IdleMonitor::busy(bool movingOnly) {
    if (!movingOnly) {
        if (dispatch_main_queue_has_work() || dispatch_active_block_count() || URLLoadingTaskCount()) return true;
        if (!UNUserNotificationCenter::currentNotificationCenter()->pendingNotificationRequests().empty()) return true;
    }
    // Timed view-animation completions count even when nothing visible changes.
    if (UIViewAnimationTimedCompletionCount()) return true;
    std::set<const UIViewController*> seen;
    for (const auto& window : UIApplication::sharedApplication()->windows()) {
        if (!window || window->isHidden()) continue;
        if (anyControllerInTransition(window->rootViewController(), seen) || anyRunningAnimation(*window->layer()) ||
            anyMovingScrollView(*window))
            return true;
    }
    return false;
}

bool IdleMonitor::endFirstMove() {
    // The scroll motion is tried only when the animation call returns false, so at most one of the
    // two is ended per call.
    return UIViewAnimationEndFirst(&countsAsMoving) || UIScrollView::endFirstMotionNow();
}

// The same conditions busy(false) tests, as descriptions such as "2 dispatch block(s)", with the
// moving parts taken from stillMoving.
std::vector<std::string> IdleMonitor::stillRunning() {
    std::vector<std::string> out;
    if (dispatch_main_queue_has_work()) out.push_back("blocks on the main queue");
    if (std::size_t n = dispatch_active_block_count()) out.push_back(std::to_string(n) + " dispatch block(s)");
    if (std::size_t n = URLLoadingTaskCount()) out.push_back(std::to_string(n) + " URL load(s)");
    auto moving = stillMoving();
    out.insert(out.end(), moving.begin(), moving.end());
    auto pending = UNUserNotificationCenter::currentNotificationCenter()->pendingNotificationRequests();
    if (!pending.empty()) out.push_back(std::to_string(pending.size()) + " pending local notification(s)");
    return out;
}

// Controller transitions are described one by one; animations and scrolling views are summed over
// all shown windows into one line each.
std::vector<std::string> IdleMonitor::stillMoving() {
    std::vector<std::string> out;
    auto app = UIApplication::sharedApplication();
    std::set<const UIViewController*> seen;
    std::size_t animations = 0, scrolling = 0;
    for (const auto& window : app->windows()) {
        if (!window || window->isHidden()) continue;
        visitControllers(window->rootViewController(), seen, out);
        animations += runningAnimations(*window->layer());
        scrolling += movingScrollViews(*window);
    }
    // A view animation that changed nothing animatable still holds its completion for its time.
    animations += UIViewAnimationTimedCompletionCount();
    if (animations) out.push_back(std::to_string(animations) + " animation(s)");
    if (scrolling) out.push_back(std::to_string(scrolling) + " scrolling view(s)");
    return out;
}
