#include <platform_uikit/UIDevice.h>

#include <platform_uikit/UIViewController.h>

#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/EnvironmentEntryReading.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_runtime/PerThreadObject.h>

std::shared_ptr<UIDevice> UIDevice::currentDevice() {
    static auto* device = new std::shared_ptr<UIDevice>(std::make_shared<UIDevice>());
    return *device;
}

std::string UIDevice::systemVersion() const {
    auto v = NSProcessInfo::processInfo()->operatingSystemVersion();
    std::string text = std::to_string(v.majorVersion) + "." + std::to_string(v.minorVersion);
    if (v.patchVersion) text += "." + std::to_string(v.patchVersion);
    return text;
}

std::string UIDevice::model() const { return userInterfaceIdiom() == UIUserInterfaceIdiomPad ? "iPad" : "iPhone"; }

// Read again only when the variable's entry changed: every trait collection asks for the idiom,
// and getenv's scan of the whole environment block cost more than the rest of that.
UIUserInterfaceIdiom UIDevice::userInterfaceIdiom() const {
    struct Reading {
        EnvironmentEntryReading entry{kIdiomEnvironmentVariable};
        UIUserInterfaceIdiom idiom = UIUserInterfaceIdiomPhone;
    };
    // Per thread without a thread_local destructor: the main thread's first call comes while the
    // transfer library may still be loading, and registering one would wait for that load.
    Reading& reading = PerThreadObject<Reading>::get();
    if (reading.entry.refresh()) {
        const auto& text = reading.entry.value();
        reading.idiom = text && *text == "pad" ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone;
    }
    return reading.idiom;
}

void UIDevice::setOrientation(int64_t orientation) {
    if (orientation < UIDeviceOrientationUnknown || orientation > UIDeviceOrientationFaceDown) return;
    if (orientation_.load() == orientation) return;
    willChangeValueForKey("orientation");
    orientation_.store(orientation);
    didChangeValueForKey("orientation");
    NSNotificationCenter::defaultCenter()->postNotificationName(UIDeviceOrientationDidChangeNotification,
                                                               Value(shared_from_this()));
    // The interface follows the device, as far as the key window's top controller allows, once the
    // observers have heard the change; rotation is main-thread work.
    if (NSThread::isMainThread())
        UIViewController::attemptRotationToDeviceOrientation();
    else
        dispatch_async(dispatch_get_main_queue(), [] { UIViewController::attemptRotationToDeviceOrientation(); });
}

void UIDevice::endGeneratingDeviceOrientationNotifications() {
    for (int n = generating_.load(); n > 0 && !generating_.compare_exchange_weak(n, n - 1);) {
    }
}

bool UIKitIsAvailable(int64_t major) {
    static NSProcessInfo* const info = NSProcessInfo::processInfo().get();  // never destroyed
    return info->isOperatingSystemAtLeastVersion({major, 0, 0});
}
