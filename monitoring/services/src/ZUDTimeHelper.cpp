/*
 * Gives the current time shifted by the server offset from the config manager, and the local time
 * as "yyyy/MM/dd HH:mm:ss" text. Both come through one never-destroyed helper whose single
 * formatter is used under a mutex.
 */
#include <monitoring_services/ZUDTimeHelper.h>

#include <monitoring_services/ZUDConfigManager.h>
#include <platform_foundation/NSDateFormatter.h>
#include <platform_foundation/NSLocale.h>

ZUDTimeHelper::ZUDTimeHelper() : formatter_(std::make_shared<NSDateFormatter>()) {
    formatter_->setLocale(NSLocale::localeWithLocaleIdentifier("zh_CN"));
    formatter_->setDateFormat("yyyy/MM/dd HH:mm:ss");
}

ZUDTimeHelper& ZUDTimeHelper::sharedInstance() {
    static ZUDTimeHelper* shared = new ZUDTimeHelper();
    return *shared;
}

double ZUDTimeHelper::currentTimeStamp() {
    // The offset is subtracted, so a server clock one hour behind the device gives an offset of
    // 3600 and a result one hour earlier than the device clock.
    return NSDate::date().timeIntervalSince1970() - ZUDConfigManager::sharedInstance()->serverTimeDiff();
}

std::string ZUDTimeHelper::ctime() const {
    std::lock_guard lock(formatterMutex_);
    return formatter_->stringFromDate(NSDate::date());
}
