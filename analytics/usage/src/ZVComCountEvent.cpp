/*
 * Count events carry a duration du in milliseconds, which is written to the record and the log
 * only when it is at least 1. updateDu measures from ts to the current UTC time.
 * updateDuWithEndEvent measures to another count event's ts and falls back to the current time.
 */
#include <analytics_usage/ZVComCountEvent.h>

#include <cmath>
#include <limits>

#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>

#include "ZVUsageLog.h"

namespace {

// Whole milliseconds toward zero, held to the 64-bit range.
int64_t wholeMilliseconds(double ms) {
    // NaN gives 0. The bound of 9.2e18 sits just under the int64 maximum of about 9.22e18, so the
    // cast cannot overflow; for example, 1500.9 gives 1500 and -2.7 gives -2.
    if (std::isnan(ms)) return 0;
    constexpr double kLimit = 9.2e18;
    return static_cast<int64_t>(std::fmax(-kLimit, std::fmin(kLimit, std::trunc(ms))));
}

}  // namespace

Value ZVComCountEvent::zvComEventDic() const {
    Value dic = ZVComEvent::zvComEventDic();
    if (du >= 1) dic.setObject(Value(du), Value("du"));
    return dic;
}

void ZVComCountEvent::updateDu() { du = wholeMilliseconds(static_cast<double>(ZVUtils::UTCIntervalMS()) - ts); }

void ZVComCountEvent::updateDuWithEndEvent(const ZVComBaseEvent* end) {
    // An end event that is not a count event, or that has a ts of 0 or less, makes the duration
    // run to the current time instead.
    const auto* other = dynamic_cast<const ZVComCountEvent*>(end);
    if (other && other->ts > 0) {
        du = wholeMilliseconds(other->ts - ts);
    } else {
        updateDu();
    }
}

void ZVComCountEvent::clearForDecoding() {
    ZVComEvent::clearForDecoding();
    du = 0;
    key.clear();
}

void ZVComCountEvent::outputZVLog() const {
    if (!ZVHelper::sharedInstance()->logEnabled()) return;
    // Only "ekv" and "gkv" events produce a log line; other types return early.
    const char* messageKey = type == "ekv" ? "analytics_init_debug9" : type == "gkv" ? "analytics_init_debug10" : nullptr;
    if (!messageKey) return;
    std::string text = "session_id=" + session_id + ", id=" + event_id;
    if (du >= 1) text += ", duration=" + std::to_string(du);
    if (ZVUtils::notEmptyString(Value(key))) text += ",key=" + key;
    if (values.count() > 0) text += ",values=" + values.description();
    ZVLOG_USAGE(ZVLogFlagDebug, messageKey, Value(text));
}
