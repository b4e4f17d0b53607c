/*
 * Finds a device's family from the prefix of its machine identifier, then scans the table rows for
 * that family with the same major and minor numbers. rowForIdentifier combines both steps and
 * returns nothing when the family is unknown or no row matches.
 */
#include <device_and_dates/DVDeviceModelTable.h>

#include "LeadingInteger.h"

DVDeviceFamily DVDeviceModelTable::familyForIdentifier(const std::string& machineIdentifier) {
    static const struct {
        const char* prefix;
        DVDeviceFamily family;
    } kPrefixes[] = {{"iPhone", DVDeviceFamilyiPhone}, {"iPad", DVDeviceFamilyiPad}, {"iPod", DVDeviceFamilyiPod}};
    for (const auto& p : kPrefixes) {
        // rfind from position 0 matches only at the start, so this is a prefix test, and the first
        // prefix that matches decides: "iPad13,1" gives iPad.
        if (machineIdentifier.rfind(p.prefix, 0) == 0) return p.family;
    }
    return DVDeviceFamilyUnknown;
}

std::optional<DVDeviceModelRow> DVDeviceModelTable::lookup(DVDeviceFamily family, uint64_t major, uint64_t minor) {
    // A linear scan that returns the first matching row.
    for (const auto& row : rows()) {
        // Keys are signed, identifier numbers unsigned: compare by value.
        if (row.family == family && static_cast<uint64_t>(row.major) == major &&
            static_cast<uint64_t>(row.minor) == minor)
            return row;
    }
    return std::nullopt;
}

std::optional<DVDeviceModelRow> DVDeviceModelTable::rowForIdentifier(const std::string& machineIdentifier) {
    const DVDeviceFamily family = familyForIdentifier(machineIdentifier);
    if (family == DVDeviceFamilyUnknown) return std::nullopt;
    const auto [major, minor] = DVIdentifierNumbers(machineIdentifier);
    return lookup(family, major, minor);
}
