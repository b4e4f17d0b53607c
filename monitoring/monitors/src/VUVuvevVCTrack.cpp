#include <monitoring_monitors/VUVuvevVCTrack.h>

#include <atomic>
#include <mutex>

#include <monitoring_monitors/VUVuvev.h>
#include <monitoring_monitors/VUVuvevUtils.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UINavigationController.h>
#include <platform_uikit/UITabBarController.h>
#include <platform_uikit/UIViewController.h>

namespace {

struct Trail {
    std::mutex mutex;
    Value entries = Value::mutableArray();
};

Trail& trail() {
    static Trail* shared = new Trail();  // reached by hooks until the process ends
    return *shared;
}

std::atomic<bool> trackingOn{true};

constexpr int64_t kPageEvent = 0;
constexpr int64_t kApplicationEvent = 1;

struct AppearanceHook {
    const char* original;
    const char* hook;
    const char* eventName;
    bool copied;
};

constexpr AppearanceHook kAppearanceHooks[] = {
    {"viewWillAppear:", "crashVCTrack_viewWillAppear:", "WillAppear", false},
    {"viewDidAppear:", "crashVCTrack_viewDidAppear:", "DidAppear", true},
    {"viewWillDisappear:", "crashVCTrack_viewWillDisappear:", "WillDisappear", false},
    {"viewDidDisappear:", "crashVCTrack_viewDidDisappear:", "DidDisappear", false},
};

bool checkContainerVC(const NSObject& controller) {
    return dynamic_cast<const UINavigationController*>(&controller) ||
           dynamic_cast<const UITabBarController*>(&controller);
}

Value entry(const std::string& subject, const char* eventName, int64_t kind) {
    return Value::array({Value(VUVuvevVCTrack::UTCIntervalMS()), Value(subject), Value(eventName), Value(kind)});
}

void addApplicationEvent(const char* eventName, bool copied) {
    VUVuvevVCTrack::addTrackArray(entry("UIApplication", eventName, kApplicationEvent), copied);
}

// Puts the entry at the front, dropping the oldest beyond the limit; answers a copy of the
// trail when one is wanted.
Value insertEntry(const Value& item, bool wantCopy) {
    Trail& shared = trail();
    std::lock_guard guard(shared.mutex);
    if (shared.entries.count() >= VUVuvevVCTrack::kTrailLimit)
        shared.entries.removeObjectAtIndex(shared.entries.count() - 1);
    shared.entries.insertObject(item, 0);
    return wantCopy ? shared.entries.copy() : Value();
}

}  // namespace

void VUVuvevVCTrack::setupCrashVCTrack() {
    static std::once_flag once;
    std::call_once(once, [] {
        ObjCClass& controllers = UIViewController::classObject();
        for (const AppearanceHook& h : kAppearanceHooks) {
            const std::string hookSelector = h.hook;
            const char* eventName = h.eventName;
            const bool copied = h.copied;
            controllers.addMethod(hookSelector,
                                  makeInstanceImp<void(bool)>([hookSelector, eventName, copied](NSObject& self, bool animated) {
                                      // After the exchange the hook's own name leads to the replaced method.
                                      invokeMethod<void(bool)>(self, hookSelector, animated);
                                      if (checkContainerVC(self)) return;
                                      addTrackArray(entry(self.className(), eventName, kPageEvent), copied);
                                  }),
                                  "v20@0:8B16");
            swizzleMethod(&controllers, h.original, hookSelector);
        }
        auto center = NSNotificationCenter::defaultCenter();
        const std::pair<const char*, void (*)(const NSNotification&)> observed[] = {
            {UIApplicationWillEnterForegroundNotification, &handleWillEnterForegroundNotification},
            {UIApplicationDidBecomeActiveNotification, &handleDidBecomeActiveNotification},
            {UIApplicationWillResignActiveNotification, &handleWillResignActiveNotification},
            {UIApplicationDidEnterBackgroundNotification, &handleDidEnterBackgroundNotification},
        };
        for (const auto& [name, handler] : observed)
            (void)center->addObserverForName(std::string(name), Value(), nullptr, handler);
    });
}

void VUVuvevVCTrack::enableCrashVCTrack(bool enable) { trackingOn.store(enable); }
bool VUVuvevVCTrack::crashVCTrackEnabled() { return trackingOn.load(); }

void VUVuvevVCTrack::addTrackArray(const Value& item, bool save) {
    if (!trackingOn.load() || !item.isArray()) return;
    const Value copied = insertEntry(item, save);
    if (save) VUVuvev::setCrashUerInfo(Value::dict({{"zv_trackcrash_log", copied}}));
}

void VUVuvevVCTrack::addTrackArray(const Value& item) { (void)insertEntry(item, false); }

Value VUVuvevVCTrack::trackArray() {
    Trail& shared = trail();
    std::lock_guard guard(shared.mutex);
    return shared.entries.copy();
}

uint64_t VUVuvevVCTrack::UTCIntervalMS() { return ZUDUtils::UTCIntervalMS(); }

void VUVuvevVCTrack::swizzleMethod(ObjCClass* cls, const std::string& originalSelector,
                                   const std::string& swizzledSelector) {
    ZUDUtils::swizzleMethod(cls, originalSelector, swizzledSelector);
}

void VUVuvevVCTrack::handleWillEnterForegroundNotification(const NSNotification&) {
    addApplicationEvent("WillEnterForeground", false);
}
void VUVuvevVCTrack::handleDidBecomeActiveNotification(const NSNotification&) {
    addApplicationEvent("DidBecomeActive", false);
}
void VUVuvevVCTrack::handleWillResignActiveNotification(const NSNotification&) {
    addApplicationEvent("WillResignActive", true);
}
void VUVuvevVCTrack::handleDidEnterBackgroundNotification(const NSNotification&) {
    addApplicationEvent("DidEnterBackground", false);
}
