#pragma once
// The performance side's console lines, "[ZUDLog] <text>" on standard output. `log` prints
// only while the switch is on (off unless set); `logToUser` always prints (server error
// texts). Any thread; a line is written whole.

#include <string>
#include <string_view>

#include <platform_foundation/NSStringFormat.h>

struct ZUDLog {
    static void setLogEnable(bool enable);
    static bool logEnable();

    static void logText(std::string_view text);
    static void logToUserText(std::string_view text);

    // Formatted with the platform's conversions ("%@" takes a Value).
    template <class... Args>
    static void log(std::string_view format, const Args&... args) {
        if (logEnable()) logText(NSStringWithFormat(format, args...));
    }
    template <class... Args>
    static void logToUser(std::string_view format, const Args&... args) {
        logToUserText(NSStringWithFormat(format, args...));
    }
};
