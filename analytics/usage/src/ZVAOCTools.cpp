/*
 * Hooks view controller appearance so that page events are posted when a page appears or
 * disappears. At class load, two wrapper methods are added to ZVAOCTools. setupHook then copies
 * each wrapper onto UIViewController and exchanges it with viewDidAppear: or viewDidDisappear:.
 * After the exchange, a call to either method runs the wrapper first; the wrapper posts its events
 * through ZVWorkDispatch and then calls the controller's own implementation through the hook
 * selector. Controllers whose class name starts with an excluded prefix post nothing. setupHook
 * does nothing when isNothook() is 1, and a static mutex serializes its runs.
 */
#include <analytics_usage/ZVAOCTools.h>

#include <mutex>

#include <analytics_common/ZVWorkDispatch.h>
#include <analytics_usage/ZuzOzevoApp.h>
#include <analytics_usage/ZuzOzevoInternal.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/UIViewController.h>

#include "ZVUsageLog.h"

namespace {

// Matched with starts_with, so each entry also excludes every longer class name that begins with
// it; for example, "UINavigationControllerFoo" is excluded by "UINavigationController".
constexpr const char* kExcludedPrefixes[] = {
    "UIView",  // also UIViewController itself
    "UIApplication", "UIInput", "UIAlert", "_UIModalItem", "UITabBarController", "UINavigationController",
    "_UIAlertShimPresentingViewController", "ZVPADViewController",
};
constexpr char kAppearHook[] = "hook_viewDidAppear:";
constexpr char kDisappearHook[] = "hook_viewDidDisappear:";
// Type encoding given to both wrappers when they are added, at load and again in swizzleSelector;
// both wrappers share it because they have the same signature, one bool argument and no result.
constexpr char kAppearanceTypes[] = "v20@0:8B16";

// Every page event goes through the work dispatch with ZuzOzevoInternal's shared instance as the
// receiver.
void post(const std::string& name, int32_t type) {
    ZVWorkDispatch::sendEvent(Value(name), type, ZuzOzevoInternal::sharedInstance());
}

// Runs as the controller's "viewDidAppear:".
void appeared(NSObject& controller, bool animated) {
    // A name comes back only for classes that are not excluded. An empty name skips the trail
    // event but still posts the auto-page begin event when auto page is enabled.
    const auto name = ZVAOCTools::blackPrefix(controller.className());
    if (name && !name->empty()) post(*name, E_ZV_A_PAGE_TRAIL);
    if (name && ZuzOzevoApp::sharedInstance()->autoPageEnabled()) post(*name, E_ZV_A_AUTO_PAGE_BEGIN);
    // After the exchange the hook's selector names the controller's own implementation (or
    // the next wrapper's).
    invokeMethod<void(bool)>(controller, kAppearHook, animated);
}

// Runs as the controller's "viewDidDisappear:".
void disappeared(NSObject& controller, bool animated) {
    // On disappearance only the auto-page end event is posted; no trail event is posted.
    if (ZuzOzevoApp::sharedInstance()->autoPageEnabled())
        if (const auto name = ZVAOCTools::blackPrefix(controller.className())) post(*name, E_ZV_A_AUTO_PAGE_END);
    invokeMethod<void(bool)>(controller, kDisappearHook, animated);
}

}  // namespace

// Call after the class load has added the two hook methods, because swizzleSelector looks them up
// on ZVAOCTools; otherwise both exchanges fail quietly.
void ZVAOCTools::setupHook() {
    if (ZuzOzevoInternal::sharedInstance()->isNothook() == 1) {
        ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn31");
        return;
    }
    // The static mutex keeps two threads from exchanging the same pair of methods on
    // UIViewController at the same time.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    (void)swizzleSelector("viewDidAppear:", kAppearHook);
    (void)swizzleSelector("viewDidDisappear:", kDisappearHook);
}

// Takes the hook's implementation and type encoding from ZVAOCTools, adds them to UIViewController
// under altSelector, and then swaps the two selectors. Afterwards selector runs the hook and
// altSelector runs the original. Returns false, with nothing exchanged, if the hook is missing or
// the add fails.
bool ZVAOCTools::swizzleSelector(const std::string& selector, const std::string& altSelector) {
    const ObjCMethod* hook = classObject().ownInstanceMethod(altSelector);
    if (!hook) return false;
    ObjCClass& controllers = UIViewController::classObject();
    if (!controllers.addMethod(altSelector, hook->implementation(), hook->typeEncoding())) return false;
    return controllers.exchangeInstanceMethods(selector, altSelector);
}

// Returns std::nullopt for excluded classes and the name itself otherwise; for example,
// "UIAlertController" gives nullopt and "CheckoutPage" gives "CheckoutPage".
std::optional<std::string> ZVAOCTools::blackPrefix(const std::string& className) {
    for (const char* prefix : kExcludedPrefixes)
        if (className.starts_with(prefix)) return std::nullopt;
    return className;
}

NS_CLASS_LOAD(ZVAOCTools) {
    cls.addMethod(kAppearHook, makeInstanceImp<void(bool)>(appeared), kAppearanceTypes);
    cls.addMethod(kDisappearHook, makeInstanceImp<void(bool)>(disappeared), kAppearanceTypes);
    // Exposes setupHook as a class operation that ignores its arguments and returns an empty
    // Value.
    cls.addClassOperation("setupHook", [](ObjCClass&, const Value::Array&) {
        ZVAOCTools::setupHook();
        return Value();
    });
}
