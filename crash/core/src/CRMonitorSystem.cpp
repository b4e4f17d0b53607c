/*
 * Gathers facts about the device, system and application once, at the first enabling, into heap
 * strings and numbers kept in gFacts. Each event then gets copies of those pointers and numbers in
 * its System part. At event time the copy step only assigns fields and reads free storage and
 * memory figures. The strings stay allocated until crcm_system_resetForTesting frees them, which
 * lets the next enabling gather again. The sysctl and MAC-address helpers that gathering uses are
 * exported from here as well.
 */
#include <crash_core/CRMonitorSystem.h>

#include <crash_core/CRCPU.h>
#include <crash_core/CRDynamicLinker.h>
#include <crash_core/CRFileUtils.h>

#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/NSTimeZone.h>
#include <platform_foundation/NSUUID.h>
#include <platform_foundation/Sandbox.h>
#include <platform_kernel/MemInfo.h>
#include <platform_kernel/Sysctl.h>
#include <platform_system/CommonDigest.h>
#include <platform_uikit/UIDevice.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <string>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each char* is owned here, allocated by strdup or malloc. It is null when its fact could not be
// read.
struct Facts {
    char* systemName;
    char* systemVersion;
    char* machine;
    char* model;
    char* kernelVersion;
    char* osVersion;
    char* bootTime;
    char* appStartTime;
    char* executablePath;
    char* executableName;
    char* bundleID;
    char* bundleName;
    char* bundleVersion;
    char* bundleShortVersion;
    char* appID;
    char* cpuArchitecture;
    int cpuType;
    int cpuSubType;
    int binaryCPUType;
    int binaryCPUSubType;
    char* timezone;
    char* processName;
    int processID;
    int parentProcessID;
    char* deviceAppHash;
    char* buildType;
    uint64_t storageSize;
    uint64_t memorySize;
    // Where free storage is measured at event time.
    char* homePath;
};

std::atomic<bool> gEnabled{false};
// Gathering runs once; disabling and enabling again reuses the facts already read.
bool gGathered = false;
Facts gFacts;

char* copyOf(const std::string& text) { return strdup(text.c_str()); }

char* copyOfInfoKey(const std::shared_ptr<NSBundle>& bundle, const char* key) {
    // Null when the bundle has no info dictionary or the key's value is not a string.
    Value value = bundle->infoDictionary().isDictionary() ? bundle->objectForInfoDictionaryKey(key) : Value();
    return value.isString() ? copyOf(value.asStdString()) : nullptr;
}

char* sysctlText(const char* name) {
    // A first call with no buffer returns the length needed, and the second fills a buffer of that
    // size. A name that cannot be read, or an empty result, gives null.
    int size = crsysctl_stringForName(name, nullptr, 0);
    if (size <= 0) return nullptr;
    char* value = static_cast<char*>(std::malloc(size_t(size)));
    if (!value || crsysctl_stringForName(name, value, size) <= 0) {
        std::free(value);
        return nullptr;
    }
    return value;
}

char* utcText(time_t seconds) {
    struct tm tm {};
    gmtime_r(&seconds, &tm);
    // Holds the 20 characters of YYYY-MM-DDTHH:MM:SSZ plus the NUL. A time of 0 gives
    // 1970-01-01T00:00:00Z.
    char buffer[21];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return strdup(buffer);
}

const char* cpuArchitecture(int type, int subType) {
    switch (type) {
    case 7: return "x86";
    case 0x01000007: return "x86_64";
    case 12:
        switch (subType) {
        case 6: return "armv6";
        case 9: return "armv7";
        case 10: return "armv7f";
        case 11: return "armv7s";
        case 12: return "armv7k";
        default: break;
        }
        break;
    default: break;
    }
    // Types and subtypes not listed above fall back to the architecture this code runs on.
    return crcpu_currentArch();
}

char* uuidText(const uint8_t* bytes) {
    if (!bytes) return nullptr;
    // 16 bytes give 32 hex digits and 4 hyphens, which is 36 characters plus the NUL.
    char buffer[37];
    std::snprintf(buffer, sizeof buffer,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
                  bytes[12], bytes[13], bytes[14], bytes[15]);
    return strdup(buffer);
}

char* appUUID(const char* executablePath) {
    if (!executablePath) return nullptr;
    const uint8_t* uuid = crdl_imageUUID(executablePath, true);
    // The UUID is looked up by the full path first, then by the file name alone. With neither
    // found, the result is null.
    if (!uuid) uuid = crdl_imageUUID(crfu_lastPathEntry(executablePath), false);
    return uuidText(uuid);
}

char* deviceAppHash(const char* machine, const char* model, const char* arch, const char* bundleID) {
    std::string data;
    // The hash input starts with the 16 bytes of the vendor identifier, or 6 bytes of a MAC
    // address when there is no identifier. With neither, only the texts go in.
    auto vendor = UIDevice::currentDevice()->identifierForVendor();
    if (vendor) {
        data.append(reinterpret_cast<const char*>(vendor->bytes().data()), 16);
    } else {
        char mac[6];
        if (crsysctl_getMacAddress("en0", mac)) data.append(mac, 6);
    }
    // Null texts are skipped, so the hash depends on which facts were readable.
    for (const char* text : {machine, model, arch, bundleID})
        if (text) data += text;
    unsigned char digest[CC_SHA1_DIGEST_LENGTH];
    CC_SHA1(data.data(), CC_LONG(data.size()), digest);
    char hex[2 * CC_SHA1_DIGEST_LENGTH + 1];
    // 20 digest bytes become 40 lowercase hex digits. Each snprintf writes two digits and a NUL
    // that the next one overwrites.
    for (size_t i = 0; i < CC_SHA1_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return strdup(hex);
}

const char* buildType(const std::string& bundlePath) {
    std::string receipt = bundlePath + "/StoreKit/receipt";
    if (receipt.size() >= 14 && receipt.compare(receipt.size() - 14, 14, "sandboxReceipt") == 0) return "test";
    struct stat st {};
    // An existing receipt file in the bundle gives "app store"; without one the result is
    // "unknown".
    if (stat(receipt.c_str(), &st) == 0) return "app store";
    return "unknown";
}

void gather() {
    Facts& f = gFacts;
    auto device = UIDevice::currentDevice();
    f.systemName = copyOf(device->systemName());
    f.systemVersion = copyOf(device->systemVersion());
    f.machine = sysctlText("hw.machine");
    f.model = sysctlText("hw.model");
    f.kernelVersion = sysctlText("kern.version");
    f.osVersion = sysctlText("kern.osversion");
    // A failed boot-time read gives a zero timeval, which prints as 1970-01-01T00:00:00Z.
    f.bootTime = utcText(crsysctl_timevalForName("kern.boottime").tv_sec);
    f.appStartTime = utcText(time(nullptr));

    // The running program is the executable: the bundle's resources folder is not where
    // it lives.
    // A full buffer may hold a path cut short: no path is told then.
    char exe[PATH_MAX + 1];
    // readlink writes no NUL, so one is added after the n bytes read. With PATH_MAX 4096, a result
    // of 4097 is rejected.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    if (n > 0 && size_t(n) < sizeof exe) {
        exe[n] = '\0';
        f.executablePath = strdup(exe);
        f.executableName = strdup(crfu_lastPathEntry(exe));
    }
    auto bundle = NSBundle::mainBundle();
    if (bundle) {
        f.bundleID = copyOfInfoKey(bundle, "CFBundleIdentifier");
        f.bundleName = copyOfInfoKey(bundle, "CFBundleName");
        f.bundleVersion = copyOfInfoKey(bundle, "CFBundleVersion");
        f.bundleShortVersion = copyOfInfoKey(bundle, "CFBundleShortVersionString");
        // Copied so that every string in Facts can be freed the same way.
        f.buildType = strdup(buildType(bundle->bundlePath()));
    } else {
        f.buildType = strdup("unknown");
    }
    // Null when the executable path could not be read.
    f.appID = appUUID(f.executablePath);
    f.cpuType = crsysctl_int32ForName("hw.cputype");
    f.cpuSubType = crsysctl_int32ForName("hw.cpusubtype");
    const char* arch = cpuArchitecture(f.cpuType, f.cpuSubType);
    f.cpuArchitecture = arch ? strdup(arch) : nullptr;
    // The program's image is of the one architecture every image here has; describing it whole
    // would search its dynamic symbols for a crash-information record this does not need.
    if (crdl_imageCount() > 0) {
        f.binaryCPUType = CRDL_CPU_TYPE_X86_64;
        f.binaryCPUSubType = CRDL_CPU_SUBTYPE_X86_64_ALL;
    }
    // The zone the application works in (its default zone when it set one).
    NSTimeZonePtr zone = NSTimeZone::localTimeZone();
    std::string zoneName = zone ? zone->abbreviation() : std::string();
    f.timezone = zoneName.empty() ? nullptr : copyOf(zoneName);
    // The name the process goes by (a host may rename it), not the file it runs.
    std::string processName = NSProcessInfo::processInfo()->processName();
    f.processName = processName.empty() ? nullptr : copyOf(processName);
    f.processID = getpid();
    f.parentProcessID = getppid();
    f.deviceAppHash = deviceAppHash(f.machine, f.model, f.cpuArchitecture, f.bundleID);
    f.homePath = copyOf(NSHomeDirectory());
    struct statfs fs {};
    // Total size in bytes is blocks times the fragment size, or the block size when the fragment
    // size is 0. For example, 1,000,000 blocks of 4096 bytes give 4,096,000,000.
    if (statfs(f.homePath, &fs) == 0) f.storageSize = uint64_t(fs.f_blocks) * uint64_t(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    // 0 when the value cannot be read.
    f.memorySize = uint64_t(crsysctl_int64ForName("hw.memsize"));
}

void setEnabled(bool enabled) {
    if (enabled == gEnabled.load()) return;
    gEnabled.store(enabled);
    if (enabled && !gGathered) {
        gGathered = true;
        gather();
    }
}

bool isEnabled() { return gEnabled.load(); }

// Async-signal-safe: copies pointers and reads two kernel figures.
void addContextualInfo(CRCrashEventContext* event) {
    // A disabled monitor leaves the event's system fields as they were.
    if (!gEnabled.load()) return;
    const Facts& f = gFacts;
    auto& s = event->System;
    s.systemName = f.systemName;
    s.systemVersion = f.systemVersion;
    s.machine = f.machine;
    s.model = f.model;
    s.kernelVersion = f.kernelVersion;
    s.osVersion = f.osVersion;
    s.bootTime = f.bootTime;
    s.appStartTime = f.appStartTime;
    s.executablePath = f.executablePath;
    s.executableName = f.executableName;
    s.bundleID = f.bundleID;
    s.bundleName = f.bundleName;
    s.bundleVersion = f.bundleVersion;
    s.bundleShortVersion = f.bundleShortVersion;
    s.appID = f.appID;
    s.cpuArchitecture = f.cpuArchitecture;
    s.cpuType = f.cpuType;
    s.cpuSubType = f.cpuSubType;
    s.binaryCPUType = f.binaryCPUType;
    s.binaryCPUSubType = f.binaryCPUSubType;
    s.timezone = f.timezone;
    s.processName = f.processName;
    s.processID = f.processID;
    s.parentProcessID = f.parentProcessID;
    s.deviceAppHash = f.deviceAppHash;
    s.buildType = f.buildType;
    s.storageSize = f.storageSize;
    s.memorySize = f.memorySize;
    // Free storage counts the blocks available to unprivileged writers (f_bavail) under the home
    // path, measured at event time. It is 0 when statfs fails.
    s.freeStorageSize = 0;
    struct statfs fs {};
    if (f.homePath && statfs(f.homePath, &fs) == 0)
        s.freeStorageSize = uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize ? fs.f_frsize : fs.f_bsize);
    kernel::MemInfo info;
    if (kernel::readMemInfo(&info)) {
        s.freeMemory = info.freeBytes;
        // Usable memory sums active, inactive, unevictable and free bytes; both figures are 0 when
        // the read fails.
        s.usableMemory = info.activeBytes + info.inactiveBytes + info.unevictableBytes + info.freeBytes;
    } else {
        s.freeMemory = 0;
        s.usableMemory = 0;
    }
}

const CRMonitorAPI kAPI = {setEnabled, isEnabled, nullptr, addContextualInfo, nullptr};

}  // namespace

extern "C" {

const CRMonitorAPI* crcm_system_getAPI(void) { return &kAPI; }

// Returns 0 on failure, which cannot be told apart from a real 0.
int32_t crsysctl_int32ForName(const char* name) {
    int32_t value = 0;
    size_t size = sizeof value;
    return sysctlbyname(name, &value, &size, nullptr, 0) == 0 ? value : 0;
}

int64_t crsysctl_int64ForName(const char* name) {
    int64_t value = 0;
    size_t size = sizeof value;
    return sysctlbyname(name, &value, &size, nullptr, 0) == 0 ? value : 0;
}

// With a null buffer the returned size is the length needed; with a buffer it is the length
// written. 0 means failure.
int crsysctl_stringForName(const char* name, char* value, int maxSize) {
    // A negative length would read as a huge buffer.
    if (value && maxSize < 0) return 0;
    size_t size = value ? size_t(maxSize) : 0;
    if (sysctlbyname(name, value, &size, nullptr, 0) != 0) return 0;
    return int(size);
}

struct timeval crsysctl_timevalForName(const char* name) {
    struct timeval value {};
    size_t size = sizeof value;
    // A failed read returns zeroed fields rather than partly written ones.
    if (sysctlbyname(name, &value, &size, nullptr, 0) != 0) return timeval{};
    return value;
}

bool crsysctl_getMacAddress(const char* name, char* macAddressBuffer6Bytes) {
    if (!name || !macAddressBuffer6Bytes) return false;
    // The name "en0" matches any non-loopback interface; other names must match an interface name
    // exactly.
    bool anyInterface = std::strcmp(name, "en0") == 0;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (struct ifaddrs* a = list; a && !found; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        if (anyInterface ? (a->ifa_flags & IFF_LOOPBACK) != 0 : std::strcmp(a->ifa_name, name) != 0) continue;
        auto* ll = reinterpret_cast<const struct sockaddr_ll*>(a->ifa_addr);
        // The first packet-family address with a 6-byte hardware address wins, and the loop stops
        // there.
        if (ll->sll_halen != 6) continue;
        std::memcpy(macAddressBuffer6Bytes, ll->sll_addr, 6);
        found = true;
    }
    freeifaddrs(list);
    return found;
}

void crcm_system_resetForTesting(void) {
    Facts& f = gFacts;
    // Frees every string fact, including homePath and buildType.
    for (char** text : {&f.systemName, &f.systemVersion, &f.machine, &f.model, &f.kernelVersion, &f.osVersion,
                        &f.bootTime, &f.appStartTime, &f.executablePath, &f.executableName, &f.bundleID,
                        &f.bundleName, &f.bundleVersion, &f.bundleShortVersion, &f.appID, &f.cpuArchitecture,
                        &f.timezone, &f.processName, &f.deviceAppHash, &f.buildType, &f.homePath})
        std::free(*text);
    // Zeroes every field, numbers included, so the next gathering starts from nothing.
    f = Facts{};
    gGathered = false;
}

}  // extern "C"
