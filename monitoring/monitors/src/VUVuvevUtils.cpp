#include <monitoring_monitors/VUVuvevUtils.h>

#include <monitoring_services/ZUDUtils.h>
#include <platform_foundation/NSCharacterSet.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_runtime/UTF16.h>

namespace {

constexpr char kDebugWindowKey[] = "zvAPMJCKey";

// The analytics text operation's answer when it is a non-blank string, else "".
std::string analyticsText(std::string_view method) {
    const Value answer = VUVuvevUtils::perform(nullptr, "ZVUtils", method, Value());
    return VUVuvevUtils::notEmptyString(answer) ? answer.asStdString() : std::string();
}

}  // namespace

bool VUVuvevUtils::notEmptyString(const Value& value) {
    if (!value.isString()) return false;
    static const NSCharacterSet blanks = NSCharacterSet::whitespaceAndNewlineCharacterSet();
    return !NSString::stringByTrimmingCharactersInSet(value.asString(), blanks).empty();
}

void VUVuvevUtils::setObject(const Value& object, const Value& key) {
    if (object.isNull() || !notEmptyString(key)) return;
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(object, key.asStdString());
    defaults->synchronize();
}

void VUVuvevUtils::removeObjectForKey(const Value& key) {
    if (!notEmptyString(key)) return;
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->removeObjectForKey(key.asStdString());
    defaults->synchronize();
}

Value VUVuvevUtils::objectWithKey(const std::string& key) {
    return NSUserDefaults::standardUserDefaults()->objectForKey(key);
}

Value VUVuvevUtils::getZVid() { return perform(nullptr, "ZVConfigure", "zvidString", Value()); }

std::string VUVuvevUtils::carrierString() { return analyticsText("carrierString"); }
std::string VUVuvevUtils::accessString() { return analyticsText("accessString"); }
std::string VUVuvevUtils::accessSubType() { return analyticsText("accessSubType"); }

Value VUVuvevUtils::getDeviceJailBreakString() {
    return perform(nullptr, "ZVUtils", "deviceJailBreakString", Value());
}

uint64_t VUVuvevUtils::UTCIntervalMS() {
    return ZUDUtils::UTCIntervalMS();
}

Value VUVuvevUtils::perform(const std::shared_ptr<NSObject>& target, std::string_view className,
                            std::string_view method, const Value& objects) {
    ObjCClass* cls = NSClassFromString(className);
    if (!cls) return Value();
    const Value::Array arguments = objects.isArray() ? objects.asArray() : Value::Array();
    std::optional<Value> answer;
    if (target) answer = performSelector(target.get(), method, arguments);
    if (!answer) answer = performClassSelector(cls, method, arguments);
    return answer ? std::move(*answer) : Value();
}

void VUVuvevUtils::setCommonKey(const Value& key, const Value& value) {
    if (!key.isString() || !value.isString()) return;
    ObjCClass* utils = NSClassFromString("ZVUtils");
    if (!utils || !utils->respondsToSelector("setModuleTag:key:value:")) return;
    (void)performClassSelector(utils, "setModuleTag:key:value:", {Value(int64_t(1)), key, value});
}

bool VUVuvevUtils::isJC() {
    const Value window = objectWithKey(kDebugWindowKey);
    if (!window.isDictionary()) return false;
    const Value& end = window.objectForKey(Value("endStamp"));
    if (end.isNumber() && static_cast<int64_t>(UTCIntervalMS()) < end.longLongValue()) return true;
    removeObjectForKey(Value(kDebugWindowKey));
    return false;
}

Value VUVuvevUtils::getJCDebugKey() {
    const Value window = objectWithKey(kDebugWindowKey);
    return window.isDictionary() ? window.objectForKey(Value("dk")) : Value();
}

std::string VUVuvevUtils::prefixOfUTF16Units(std::string_view text, std::size_t limit) {
    std::size_t units = 0, pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t c = decodeUtf8(text, next);
        const std::size_t width = c > 0xFFFF ? 2 : 1;
        if (units + width > limit) break;
        units += width;
        pos = next;
    }
    return std::string(text.substr(0, pos));
}
