#pragma once
// The public configuration object of the performance side: the international host switch,
// the device id and serial (forwarded to the configuration manager) and the public
// parameters of the records. One shared instance. Thread-safety: every member may be called
// from any thread; the fields live under the object's lock and readers get copies.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <platform_runtime/ObjCDeclare.h>

class ZUDConfig : public NSObject {
    NS_CLASS(ZUDConfig, NSObject)

public:
    using Ptr = std::shared_ptr<ZUDConfig>;
    using OptString = std::optional<std::string>;

    static Ptr sharedInstance();
    static Ptr defalutConfig() { return sharedInstance(); }
    // The configuration manager's merged actions and conditions tables.
    static Value appConfigs();

    ZUDConfig();

    bool intlDomain() const;
    void setIntlDomain(bool intl);
    OptString udid() const;
    void setUdid(OptString udid);
    OptString sn() const;
    void setSn(OptString sn);
    // A copy of the public parameters.
    Value userInfo() const;
    // Null removes the key.
    void setPulicParamValue(const Value& value, const std::string& key);
    Value getPublicParams() const { return userInfo(); }

private:
    mutable std::mutex mutex_;
    bool intlDomain_ = false;
    OptString udid_, sn_;
    Value userInfo_;
};
