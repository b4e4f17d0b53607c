/*
 * Extends the base event with the counter ct. The counter goes into the record under "__ct__" when
 * it is non-empty and is cleared before decoding. When logging is enabled, the debug line lists
 * session, event, label, ct and values.
 */
#include <analytics_usage/ZVComCalculationEvent.h>

#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVUtils.h>

#include "ZVUsageLog.h"

Value ZVComCalculationEvent::zvComEventDic() const {
    Value dic = ZVComEvent::zvComEventDic();
    // setObject takes the value first and the key second.
    if (ZVUtils::notEmptyString(Value(ct))) dic.setObject(Value(ct), Value("__ct__"));
    return dic;
}

void ZVComCalculationEvent::clearForDecoding() {
    ZVComEvent::clearForDecoding();
    ct.clear();
}

void ZVComCalculationEvent::outputZVLog() const {
    if (!ZVHelper::sharedInstance()->logEnabled()) return;
    std::string text = "session_id=" + session_id + ", event=" + event_id;
    if (ZVUtils::notEmptyString(Value(label))) text += ", label=" + label;
    if (!ct.empty()) text += ", ct=" + ct;
    if (values.count() > 0) text += ",values=" + values.description();
    ZVLOG_USAGE(ZVLogFlagDebug, "analytics_init_debug7", Value(text));
}
