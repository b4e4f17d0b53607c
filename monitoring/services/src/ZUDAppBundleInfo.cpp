#include <monitoring_services/ZUDAppBundleInfo.h>

#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSProcessInfo.h>

namespace {

std::string infoText(const char* key) {
    auto bundle = NSBundle::mainBundle();
    if (!bundle) return {};
    const Value& value = bundle->infoDictionary().objectForKey(Value(key));
    return value.isString() ? value.asStdString() : std::string();
}

}  // namespace

Value ZUDAppBundleInfo::infoDictionary() {
    auto bundle = NSBundle::mainBundle();
    return bundle ? bundle->infoDictionary() : Value();
}

std::string ZUDAppBundleInfo::bundleID() { return infoText("CFBundleIdentifier"); }
std::string ZUDAppBundleInfo::shortVersion() { return infoText("CFBundleShortVersionString"); }
std::string ZUDAppBundleInfo::buildVersion() { return infoText("CFBundleVersion"); }
std::string ZUDAppBundleInfo::processName() { return NSProcessInfo::processInfo()->processName(); }
int ZUDAppBundleInfo::pid() { return NSProcessInfo::processInfo()->processIdentifier(); }
