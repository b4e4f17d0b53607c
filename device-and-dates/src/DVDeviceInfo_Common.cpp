/*
 * Holds the process-wide sources of device data behind a mutex, together with OS version parsing,
 * sysctl readers and lock-guarded properties. setSources replaces each source, falling back to the
 * platform default for any source passed empty. sources() returns a copy taken under the lock, so
 * each reader works from one consistent snapshot. The shared device object is built on the first
 * deviceInfo() call from the sources in effect then; setSources calls made after that don't change
 * it.
 */
#include <device_and_dates/DVDeviceInfo.h>

#include "LeadingInteger.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace {

std::mutex gSourcesLock;

// Never destroyed, like the shared instance that is built from it.
DVDeviceSources& currentSources() {
    // Heap-allocated and never deleted, so the object outlives static destruction.
    static auto* sources = new DVDeviceSources(DVDeviceSources::platform());
    return *sources;
}

}  // namespace

// Splits on each dot and reads each piece's leading number: "17.4.1" gives 17, 4, 1; "17" gives
// 17, 0, 0; "17.x" gives a minor of 0; an empty string gives one empty piece, so all three are 0.
// Pieces after the third are ignored.
DVOSVersion DVOSVersionFromString(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        auto dot = text.find('.', start);
        pieces.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    DVOSVersion v;
    v.major = pieces.size() > 0 ? DVLeadingInteger(pieces[0]) : 0;
    v.minor = pieces.size() > 1 ? DVLeadingInteger(pieces[1]) : 0;
    v.patch = pieces.size() > 2 ? DVLeadingInteger(pieces[2]) : 0;
    return v;
}

void DVDeviceInfo_Common::setSources(DVDeviceSources sources) {
    std::lock_guard lock(gSourcesLock);
    auto defaults = DVDeviceSources::platform();
    auto& current = currentSources();
    // A member that tests false as passed falls back to the platform default, so the current
    // sources never end up holding an empty one.
    current.machineIdentifier = sources.machineIdentifier ? sources.machineIdentifier : defaults.machineIdentifier;
    current.sysctl = sources.sysctl ? sources.sysctl : defaults.sysctl;
    current.physicalMemoryBytes = sources.physicalMemoryBytes ? sources.physicalMemoryBytes : defaults.physicalMemoryBytes;
    current.systemVersion = sources.systemVersion ? sources.systemVersion : defaults.systemVersion;
}

DVDeviceSources DVDeviceInfo_Common::sources() {
    std::lock_guard lock(gSourcesLock);
    // A copy of the struct is returned, so callers can use it after the lock is released.
    return currentSources();
}

std::shared_ptr<DVDeviceInfo> DVDeviceInfo_Common::deviceInfo() {
    // Never destroyed: code that runs while the process ends (exit handlers, other static
    // destructors) may still ask for it.
    static const auto* shared = new std::shared_ptr<DVDeviceInfo>(std::make_shared<DVDeviceInfo>());
    return *shared;
}

std::string DVDeviceInfo_Common::_sysctlStringForKey(const std::string& key) {
    // Two calls are made: the first, with no buffer, asks for the size, and the second fills a
    // buffer of that size. Any failure, or a size of 0, yields an empty string.
    auto sysctl = sources().sysctl;
    std::size_t size = 0;
    if (sysctl(key.c_str(), nullptr, &size) != 0 || size == 0) return "";
    std::vector<char> buffer(size);
    if (sysctl(key.c_str(), buffer.data(), &size) != 0) return "";
    // strnlen stops at the first null or at size, so a trailing terminator is dropped and nothing
    // past the buffer is read.
    return std::string(buffer.data(), strnlen(buffer.data(), size));
}

double DVDeviceInfo_Common::_sysctlCGFloatForKey(const std::string& key) {
    auto sysctl = sources().sysctl;
    std::size_t size = 0;
    if (sysctl(key.c_str(), nullptr, &size) != 0 || size == 0) return 0.0;
    // Only 4-byte and 8-byte values are read, as signed integers; a value of any other size, or a
    // failed read, gives 0.
    if (size == 4) {
        int32_t v = 0;
        return sysctl(key.c_str(), &v, &size) == 0 ? double(v) : 0.0;
    }
    if (size == 8) {
        int64_t v = 0;
        return sysctl(key.c_str(), &v, &size) == 0 ? double(v) : 0.0;
    }
    return 0.0;
}

DVCPUInfo DVDeviceInfo_Common::_cpuInfo() {
    DVCPUInfo info;
    // Hertz to gigahertz: 2400000000 becomes 2.4.
    info.frequency = _sysctlCGFloatForKey("hw.cpufrequency") / 1000000000.0;
    // A negative count has no unsigned value (converting it is undefined): no cores known.
    const double cores = _sysctlCGFloatForKey("hw.ncpu");
    info.numberOfCores = cores > 0 ? static_cast<uint64_t>(cores) : 0;
    // Bytes to kibibytes: 262144 becomes 256.
    info.l2CacheSize = _sysctlCGFloatForKey("hw.l2cachesize") * (1.0 / 1024.0);
    return info;
}

double DVDeviceInfo_Common::_physicalMemory() {
    // Bytes divided by 2^30: 4294967296 becomes 4.
    return static_cast<double>(sources().physicalMemoryBytes()) / 1073741824.0;
}

int64_t DVDeviceInfo_Common::_systemByteOrder() {
    // "1234" gives 0; anything else, including the empty string that a failed read returns, gives
    // 1.
    return _sysctlStringForKey("hw.byteorder") == "1234" ? 0 : 1;
}

bool DVDeviceInfo_Common::isOperatingSystemAtLeastOSVersion(DVOSVersion version) const {
    // Always the running device's version, whatever the receiver.
    DVOSVersion current = deviceInfo()->osVersion();
    // Compared field by field, with the first difference deciding: a running 17.4.0 against 17.3.9
    // differs at the minor, 4 > 3, so the result is true; equal versions are true through the
    // final >=.
    if (current.major != version.major) return current.major > version.major;
    if (current.minor != version.minor) return current.minor > version.minor;
    return current.patch >= version.patch;
}

bool DVDeviceInfo_Common::isOperatingSystemAtLeastVersion(const std::string& version) const {
    return isOperatingSystemAtLeastOSVersion(DVOSVersionFromString(version));
}

// Each generated getter returns a copy of the field under propertyLock_, and each setter moves the
// new value in under the same lock.
#define DV_PROPERTY(Class, Type, getter, setter, member)      \
    Type Class::getter() const {                              \
        std::lock_guard lock(propertyLock_);                  \
        return member;                                        \
    }                                                         \
    void Class::setter(Type value) {                          \
        std::lock_guard lock(propertyLock_);                  \
        member = std::move(value);                            \
    }

DV_PROPERTY(DVDeviceInfo_Common, std::string, rawSystemInfoString, setRawSystemInfoString, rawSystemInfoString_)
DV_PROPERTY(DVDeviceInfo_Common, DVDeviceFamily, family, setFamily, family_)
DV_PROPERTY(DVDeviceInfo_Common, double, physicalMemory, setPhysicalMemory, physicalMemory_)
DV_PROPERTY(DVDeviceInfo_Common, DVCPUInfo, cpuInfo, setCpuInfo, cpuInfo_)
DV_PROPERTY(DVDeviceInfo_Common, DVOSVersion, osVersion, setOsVersion, osVersion_)
DV_PROPERTY(DVDeviceInfo, std::string, modelString, setModelString, modelString_)
DV_PROPERTY(DVDeviceInfo, DVDeviceModel, model, setModel, model_)
DV_PROPERTY(DVDeviceInfo, DVDeviceVersion, deviceVersion, setDeviceVersion, deviceVersion_)
DV_PROPERTY(DVDeviceInfo, DVDisplayInfo, displayInfo, setDisplayInfo, displayInfo_)
