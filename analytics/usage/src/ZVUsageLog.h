#pragma once
// Usage-analytics log line from this source unit (component 2 of the log bridge); the format
// is a message key of the "ZVCommonLog" table.

#include <analytics_common/ZVCommonLog.h>

#define ZVLOG_USAGE(flag, format, ...)                                                       \
    ZVCommonLogWrite(ZVCommonLogComponentAnalytics, flag, __FILE__, __func__, __LINE__, format, \
                     Value::Array{__VA_ARGS__})
