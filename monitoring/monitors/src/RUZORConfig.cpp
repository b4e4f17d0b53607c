#include <monitoring_monitors/RUZORConfig.h>

#include <limits>

#include <monitoring_monitors/VUVuvev.h>
#include <monitoring_monitors/VUVuvevUtils.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_net/NSURL.h>
#include <platform_net/NSURLComponents.h>
#include <platform_runtime/NSStringNumbers.h>

namespace {

constexpr int64_t kMillisecondsPerHour = 3'600'000;
constexpr int64_t kLongestDebugWindow = 6 * kMillisecondsPerHour;

// hours × 1 h in milliseconds, saturated at the 64-bit bounds.
int64_t hoursInMilliseconds(int64_t hours) {
    int64_t product = 0;
    if (!__builtin_mul_overflow(hours, kMillisecondsPerHour, &product)) return product;
    return hours < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

const std::shared_ptr<RUZORConfig>& RUZORConfig::_defaultConfig() {
    static const std::shared_ptr<RUZORConfig> shared = std::make_shared<RUZORConfig>();
    return shared;
}

std::shared_ptr<RUZORConfig> RUZORConfig::defaultConfig() { return _defaultConfig()->copy(); }

std::shared_ptr<RUZORConfig> RUZORConfig::copy() const {
    auto copied = std::make_shared<RUZORConfig>();
    copied->crashAndBlockMonitorEnable = crashAndBlockMonitorEnable;
    copied->launchMonitorEnable = launchMonitorEnable;
    copied->memMonitorEnable = memMonitorEnable;
    copied->oomMonitorEnable = oomMonitorEnable;
    copied->networkEnable = networkEnable;
    return copied;
}

bool RUZORConfig::handleUrl(const std::shared_ptr<NSURL>& url) {
    if (!url) return false;
    const std::string& text = url->absoluteString();
    if (text.find("apm_debugkey") == std::string::npos || text.find("apm_sendaging") == std::string::npos)
        return false;
    Value debugKey, hours;
    if (auto components = NSURLComponents::componentsWithURL(url, false)) {
        for (const NSURLQueryItem& item : components->queryItems().value_or(std::vector<NSURLQueryItem>{})) {
            const Value value = item.value ? Value(*item.value) : Value();
            if (!VUVuvevUtils::notEmptyString(value)) continue;
            if (item.name == "apm_debugkey") debugKey = value;
            if (item.name == "apm_sendaging") hours = value;
        }
    }
    if (!VUVuvevUtils::notEmptyString(debugKey) || !VUVuvevUtils::notEmptyString(hours)) return true;
    const int64_t milliseconds = hoursInMilliseconds(NSStringLongLongValue(hours.asString()));
    if (milliseconds < 0) {
        VUVuvevUtils::removeObjectForKey(Value("zvAPMJCKey"));
        return true;
    }
    const int64_t endStamp =
        static_cast<int64_t>(VUVuvevUtils::UTCIntervalMS()) + std::min(milliseconds, kLongestDebugWindow);
    VUVuvevUtils::setObject(Value::dict({{"dk", debugKey}, {"endStamp", endStamp}}), Value("zvAPMJCKey"));
    addAPMPublicParams(Value::dict({{"zv_dk", debugKey}}));
    return true;
}

void RUZORConfig::addAPMPublicParams(const Value& params) {
    if (!params.isDictionary() || params.count() == 0) return;
    VUVuvev::setCrashUerInfo(params);
    Value info = ZUDUtils::platformInfo().mutableCopy();
    if (info.count() == 0) return;
    for (const auto& [key, value] : params.asDictionary())
        info.setObject(value, key);
    ZUDUtils::setPlatformInfo(info);
}
