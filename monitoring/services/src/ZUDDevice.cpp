/*
 * Gathers the device and process facts that a monitoring record carries, read fresh from the
 * platform on each call. The exception is the main bundle's localization list, which a
 * function-local cache keeps per bundle object. The memory readers differ in unit and in what they
 * return on failure. usageMemory and availableMemory give whole MiB, and the largest value of
 * their type when the kernel read fails. appUsedMemory and usageComparisonFree give bytes, and 0
 * on failure.
 */
#include <monitoring_services/ZUDDevice.h>

#include <sys/utsname.h>

#include <limits>
#include <mutex>

#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSFoundationVersion.h>
#include <platform_foundation/NSLocale.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/NSTimeZone.h>
#include <platform_foundation/Sandbox.h>
#include <platform_kernel/MemInfo.h>
#include <platform_kernel/Sysctl.h>
#include <platform_kernel/TaskMemory.h>
#include <platform_uikit/UIDevice.h>
#include <sdk_http/ZPKNKNetworkReachabilityManager.h>

namespace {

constexpr uint64_t kBytesPerMiB = 1024 * 1024;

// The main bundle's .lproj folders, listed once per bundle object: a bundle's folder does not
// change while it is in use, and listing it costs more than the rest of a record's facts.
std::vector<std::string> bundleLocalizations(const std::shared_ptr<NSBundle>& bundle) {
    // Holding the bundle as a weak pointer keeps a replaced bundle from staying alive through the
    // cache.
    struct Listed {
        std::mutex mutex;
        std::weak_ptr<NSBundle> bundle;
        std::vector<std::string> names;
    };
    static Listed* listed = new Listed();  // never destroyed: records ask for the language until exit
    std::lock_guard lock(listed->mutex);
    // An expired bundle locks to null, so a bundle that has died or been replaced fails this test
    // and the folder is listed again.
    if (listed->bundle.lock() != bundle) {
        listed->names = bundle->localizations();
        listed->bundle = bundle;
    }
    // A copy is returned, so the caller keeps its list after the mutex is released.
    return listed->names;
}

}  // namespace

std::string ZUDDevice::hardwareModel() { return deviceMachineIdentifier(); }

std::string ZUDDevice::systemLanguage() {
    auto bundle = NSBundle::mainBundle();
    if (!bundle) return {};
    // Matches the bundle's localizations against the user's preferred languages, with the
    // development localization as fallback. The first entry is the best match; an empty result
    // gives an empty string.
    const std::vector<std::string> localizations = NSBundle::preferredLocalizationsFromArray(
        bundleLocalizations(bundle), NSLocale::preferredLanguages(), bundle->developmentLocalization());
    return localizations.empty() ? std::string() : localizations.front();
}

std::string ZUDDevice::systemVersion() { return UIDevice::currentDevice()->systemVersion(); }

std::string ZUDDevice::timeZone() {
    auto zone = NSTimeZone::localTimeZone();
    return zone ? zone->name() : std::string();
}

uint64_t ZUDDevice::totalMemorySize() { return NSProcessInfo::processInfo()->physicalMemory(); }

uint64_t ZUDDevice::usageMemory() {
    kernel::TaskMemory memory;
    if (!kernel::readTaskMemory(&memory)) return std::numeric_limits<uint64_t>::max();
    // Uses the footprint on Foundation versions at or above the iOS 9 constant, and resident size
    // below that. Division truncates: 157,286,400 bytes gives 150 MiB.
    const bool footprint = NSFoundationVersionNumber() >= NSFoundationVersionNumber_iOS_9_0;
    return (footprint ? memory.footprintBytes : memory.residentBytes) / kBytesPerMiB;
}

int64_t ZUDDevice::availableMemory() {
    kernel::MemInfo info;
    if (!kernel::readMemInfo(&info)) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(info.freeBytes / kBytesPerMiB);
}

uint64_t ZUDDevice::appUsedMemory() {
    kernel::TaskMemory memory;
    return kernel::readTaskMemory(&memory) ? memory.footprintBytes : 0;
}

uint64_t ZUDDevice::usageComparisonFree() {
    kernel::MemInfo info;
    if (!kernel::readMemInfo(&info)) return 0;
    // Uses the kernel's own available figure when it reports one, and free plus cached bytes
    // otherwise.
    return info.availableReported ? info.availableBytes : info.freeBytes + info.cachedBytes;
}

uint64_t ZUDDevice::deviceUsedMemory() {
    const uint64_t total = totalMemorySize();
    const uint64_t available = usageComparisonFree();
    // Clamps at 0 when available exceeds total, where an unsigned subtraction would wrap.
    return total > available ? total - available : 0;
}

uint64_t ZUDDevice::freeDiskSpace() {
    // Reads the free size of the file system holding the temporary directory. A missing or
    // non-numeric attribute gives 0.
    const Value attributes = NSFileManager::defaultManager()->attributesOfFileSystemForPath(NSTemporaryDirectory());
    const Value& free = attributes.objectForKey(Value(NSFileSystemFreeSize));
    if (!free.isNumber()) return 0;
    return static_cast<uint64_t>(static_cast<float>(free.unsignedLongLongValue()));
}

std::string ZUDDevice::currentNetworkType() {
    // Any status other than the three named ones maps to "unknown".
    switch (ZPKNKNetworkReachabilityManager::sharedManager()->networkReachabilityStatus()) {
        case NKNetworkReachabilityStatusReachableViaWiFi: return "wifi";
        case NKNetworkReachabilityStatusReachableViaWWAN: return "wwan";
        case NKNetworkReachabilityStatusNotReachable: return "disconnected";
        default: return "unknown";
    }
}

std::string ZUDDevice::cpuArch() {
    struct utsname name {};
    // A failed uname gives an empty string.
    if (::uname(&name) != 0) return {};
    return name.machine;
}
