#include <monitoring_services/ZUDConfig.h>

#include <monitoring_services/ZUDConfigManager.h>
#include <platform_dispatch/DispatchOnce.h>

ZUDConfig::Ptr ZUDConfig::sharedInstance() {
    static dispatch_once_t once;
    static Ptr shared;
    dispatch_once(&once, [] { shared = std::make_shared<ZUDConfig>(); });
    return shared;
}

Value ZUDConfig::appConfigs() { return ZUDConfigManager::sharedInstance()->appConfigs(); }

ZUDConfig::ZUDConfig() : userInfo_(Value::mutableDictionary()) {}

bool ZUDConfig::intlDomain() const {
    std::lock_guard lock(mutex_);
    return intlDomain_;
}

void ZUDConfig::setIntlDomain(bool intl) {
    {
        std::lock_guard lock(mutex_);
        intlDomain_ = intl;
    }
    ZUDConfigManager::sharedInstance()->setIntlDomain(intl);
}

ZUDConfig::OptString ZUDConfig::udid() const {
    std::lock_guard lock(mutex_);
    return udid_;
}

void ZUDConfig::setUdid(OptString udid) {
    {
        std::lock_guard lock(mutex_);
        udid_ = udid;
    }
    ZUDConfigManager::sharedInstance()->setExternalUdid(std::move(udid));
}

ZUDConfig::OptString ZUDConfig::sn() const {
    std::lock_guard lock(mutex_);
    return sn_;
}

void ZUDConfig::setSn(OptString sn) {
    {
        std::lock_guard lock(mutex_);
        sn_ = sn;
    }
    ZUDConfigManager::sharedInstance()->setExternalSN(std::move(sn));
}

Value ZUDConfig::userInfo() const {
    std::lock_guard lock(mutex_);
    return userInfo_.copy();
}

void ZUDConfig::setPulicParamValue(const Value& value, const std::string& key) {
    std::lock_guard lock(mutex_);
    if (value.isNull()) {
        userInfo_.removeObjectForKey(Value(key));
    } else {
        userInfo_.setObject(value, Value(key));
    }
}
