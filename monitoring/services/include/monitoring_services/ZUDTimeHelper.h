#pragma once
// The performance side's clocks: the server-corrected current time (the device clock minus
// the configuration's server time difference) and a fixed text form of the device time.
// Made once, on first use; any thread.

#include <memory>
#include <mutex>
#include <string>

class NSDateFormatter;

class ZUDTimeHelper {
public:
    static ZUDTimeHelper& sharedInstance();

    // Seconds since 1970 on the server's clock.
    static double currentTimeStamp();

    // The device time as "yyyy/MM/dd HH:mm:ss" in the "zh_CN" locale.
    std::string ctime() const;
    const std::shared_ptr<NSDateFormatter>& ctimeDateFormatter() const { return formatter_; }

private:
    ZUDTimeHelper();
    std::shared_ptr<NSDateFormatter> formatter_;
    mutable std::mutex formatterMutex_;  // a formatter formats one date at a time
};
