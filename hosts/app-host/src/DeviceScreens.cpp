/*
 * Maps a device model identifier to the screen spec of its size, written as width x height in
 * points and @scale. kScreens groups identifiers under each spec, and screenSpecForDevice scans
 * the rows in order, comparing each identifier exactly, and returns the spec of the first row that
 * lists it.
 */
#include <app_host/DeviceScreens.h>

#include <string_view>

namespace {

// One table row: a spec and every identifier that shares that screen.
struct Screen {
    // Read as width x height @ scale, so "375x667@2" is 375 by 667 points at scale 2.
    const char* spec;
    std::initializer_list<std::string_view> devices;
};

// Points and scale of each screen size, with the devices that have it.
const Screen kScreens[] = {
    {"320x480@1", {"iPhone1,1", "iPhone1,2", "iPhone2,1", "iPod1,1", "iPod2,1", "iPod3,1"}},
    {"320x480@2", {"iPhone3,1", "iPhone3,2", "iPhone3,3", "iPhone4,1", "iPod4,1"}},
    {"320x568@2", {"iPhone5,1", "iPhone5,2", "iPhone5,3", "iPhone5,4", "iPhone6,1", "iPhone6,2", "iPhone8,4",
                   "iPod5,1", "iPod7,1", "iPod9,1"}},
    {"375x667@2", {"iPhone7,2", "iPhone8,1", "iPhone9,1", "iPhone9,3", "iPhone10,1", "iPhone10,4", "iPhone12,8"}},
    {"414x736@3", {"iPhone7,1", "iPhone8,2", "iPhone9,2", "iPhone9,4", "iPhone10,2", "iPhone10,5"}},
    {"375x812@3", {"iPhone10,3", "iPhone10,6", "iPhone11,2", "iPhone12,3"}},
    {"360x780@3", {"iPhone13,1", "iPhone14,4"}},
    {"414x896@2", {"iPhone11,8", "iPhone12,1"}},
    {"414x896@3", {"iPhone11,4", "iPhone11,6", "iPhone12,5"}},
    {"390x844@3", {"iPhone13,2", "iPhone13,3", "iPhone14,2", "iPhone14,5"}},
    {"428x926@3", {"iPhone13,4", "iPhone14,3"}},
    {"768x1024@1", {"iPad1,1", "iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4", "iPad2,5", "iPad2,6", "iPad2,7"}},
    {"768x1024@2", {"iPad3,1", "iPad3,2", "iPad3,3", "iPad3,4", "iPad3,5", "iPad3,6", "iPad4,1", "iPad4,2", "iPad4,3",
                    "iPad4,4", "iPad4,5", "iPad4,6", "iPad4,7", "iPad4,8", "iPad4,9", "iPad5,1", "iPad5,2", "iPad5,3",
                    "iPad5,4", "iPad6,3", "iPad6,4", "iPad6,11", "iPad6,12", "iPad7,5", "iPad7,6", "iPad11,1",
                    "iPad11,2"}},
    {"744x1133@2", {"iPad14,1", "iPad14,2"}},
    {"810x1080@2", {"iPad7,11", "iPad7,12", "iPad11,6", "iPad11,7", "iPad12,1", "iPad12,2"}},
    {"820x1180@2", {"iPad13,1", "iPad13,2"}},
    {"834x1112@2", {"iPad7,3", "iPad7,4", "iPad11,3", "iPad11,4"}},
    {"834x1194@2", {"iPad8,1", "iPad8,2", "iPad8,3", "iPad8,4", "iPad8,9", "iPad8,10", "iPad13,4", "iPad13,5",
                    "iPad13,6", "iPad13,7"}},
    {"1024x1366@2", {"iPad6,7", "iPad6,8", "iPad7,1", "iPad7,2", "iPad8,5", "iPad8,6", "iPad8,7", "iPad8,8",
                     "iPad8,11", "iPad8,12", "iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11"}},
};

}  // namespace

// The match is exact and case-sensitive; for example "iPhone9,1" gives "375x667@2", but
// "iphone9,1" or a padded "iPhone9,1 " is not found.
std::optional<std::string> screenSpecForDevice(const std::string& identifier) {
    // A linear scan in table order, so if an identifier were listed twice, the earlier row would
    // win.
    for (const auto& screen : kScreens)
        for (std::string_view device : screen.devices)
            if (device == identifier) return std::string(screen.spec);
    // Reached for any identifier no row lists, the empty string included.
    return std::nullopt;
}
