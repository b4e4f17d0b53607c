/*
 * Fills in a device description once, at construction, from the process-wide sources. The machine
 * identifier yields the family, through its prefix, and the major and minor numbers; these select
 * a row of the model table for the model, name, display and pixel density. The OS version string,
 * the memory size and the CPU figures come from further sources. Each helper reads the sources
 * again rather than using fields already set.
 */
#include <device_and_dates/DVDeviceInfo.h>
#include <device_and_dates/DVDeviceModelTable.h>
#include <platform_runtime/NSException.h>

#include "LeadingInteger.h"

#include <cstdio>

DVDeviceInfo::DVDeviceInfo() {
    setRawSystemInfoString(_rawSystemInfoString());
    setDeviceVersion(_deviceVersion());
    auto nuances = _modelNuances();
    setFamily(nuances.family);
    setModel(nuances.model);
    setModelString(nuances.name);
    setDisplayInfo({nuances.display, nuances.pixelsPerInch});
    setOsVersion(_osVersion());
    setPhysicalMemory(_physicalMemory());
    setCpuInfo(_cpuInfo());
}

std::string DVDeviceInfo::_rawSystemInfoString() {
    return sources().machineIdentifier();
}

DVDeviceVersion DVDeviceInfo::_deviceVersion() {
    // An identifier such as "iPad8,1" gives major 8 and minor 1; one without a comma gives 0 and
    // 0.
    const auto [major, minor] = DVIdentifierNumbers(_rawSystemInfoString());
    return {major, minor};
}

DVDeviceInfo::ModelNuances DVDeviceInfo::_modelNuances() {
    auto version = _deviceVersion();
    auto family = DVDeviceModelTable::familyForIdentifier(_rawSystemInfoString());
    // The family found from the prefix is kept even when no row matches, so "iPhone99,9" reports
    // the iPhone family with an unknown model, name and display.
    ModelNuances unknown{family, DVDeviceModelUnknown, "Unknown Device", DVDeviceDisplayUnknown, 0.0};
    if (family == DVDeviceFamilyUnknown) return unknown;
    auto row = DVDeviceModelTable::lookup(family, version.major, version.minor);
    if (!row) return unknown;
    return {family, row->model, row->name, row->display, static_cast<double>(row->pixelsPerInch)};
}

DVOSVersion DVDeviceInfo::_osVersion() {
    return DVOSVersionFromString(sources().systemVersion());
}

bool DVDeviceInfo::isJailbroken() const {
    NSException::raise(NSInternalInconsistencyException,
                       "Jailbreak detection is not part of this build, so this property cannot be read.");
}

std::string DVDeviceInfo::description() const {
    auto display = displayInfo();
    auto version = deviceVersion();
    auto os = osVersion();
    auto cpu = cpuInfo();
    const std::string raw = rawSystemInfoString();
    // Sized by a first pass: the machine identifier can be set from outside and has no length limit.
    std::string text;
    auto format = [&](char* buffer, std::size_t size) {
        return std::snprintf(buffer, size,
                  "\nrawSystemInfoString: %s\nmodel: %ld\nfamily: %ld\ndisplay: %ld\nppi: %ld\n"
                  "deviceVersion.major: %ld\ndeviceVersion.minor: %ld\nosVersion.major: %ld\n"
                  "osVersion.minor: %ld\nosVersion.patch: %ld\ncpuInfo.frequency: %.3f\n"
                  "cpuInfo.numberOfCores: %ld\ncpuInfo.l2CacheSize: %.3f\npysicalMemory: %.3f",
                  raw.c_str(), long(model()), long(family()), long(display.display),
                  long(static_cast<uint64_t>(display.pixelsPerInch)), long(version.major), long(version.minor),
                  long(os.major), long(os.minor), long(os.patch), cpu.frequency, long(cpu.numberOfCores),
                  cpu.l2CacheSize, physicalMemory());
    };
    // A first call with no buffer and size 0 returns the length the text needs, without its
    // terminator.
    int length = format(nullptr, 0);
    if (length > 0) {
        // One extra byte holds the terminating null that snprintf writes; the final resize drops
        // it. A negative or zero length leaves the text empty.
        text.resize(static_cast<std::size_t>(length) + 1);
        format(text.data(), text.size());
        text.resize(static_cast<std::size_t>(length));
    }
    return NSObject::description() + text;
}
