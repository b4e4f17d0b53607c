/*
 * Turns Unix timestamps, given in seconds or in microseconds, into UTC text such as
 * 1970-01-01T00:00:00Z using only integer calendar arithmetic. split floors the value into a day
 * count and a second of the day, and civil maps the day count to a year, month and day. The two
 * exported functions then format those parts into the caller's buffer.
 */
#include <crash_core/CRReportFixup.h>

#include <cstdio>

namespace {

// Civil date of a day count since 1970-01-01 (no locale, no time-zone files: safe
// anywhere).
void civil(int64_t days, int64_t* year, int* month, int* day) {
    // Traced for day 0: era 4, doe 135080, yoe 369, doy 306, mp 10, so m is 1 and the year 1969 +
    // 1 gives 1970-01-01. Years here count from March, which is why January and February add one.
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t doe = days - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = y + (m <= 2);
    *month = int(m);
    *day = int(d);
}

void split(int64_t seconds, int64_t* y, int* mo, int* d, int* h, int* mi, int* s) {
    // Floored division that holds for the whole range of stored values.
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // For -1 second, days 0 and rest -1 become day -1 and 86399, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    civil(days, y, mo, d);
    *h = int(rest / 3600);
    *mi = int(rest % 3600 / 60);
    *s = int(rest % 60);
}

}  // namespace

extern "C" {

void crdate_utcStringFromTimestamp(time_t timestamp, char* buffer) {
    int64_t y;
    int mo, d, h, mi, s;
    split(int64_t(timestamp), &y, &mo, &d, &h, &mi, &s);
    // The buffer must hold 21 bytes: 20 characters and the terminator.
    std::snprintf(buffer, 21, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(y), mo, d, h, mi, s);
}

void crdate_utcStringFromMicroseconds(int64_t microseconds, char* buffer) {
    int64_t seconds = microseconds / 1000000;
    long fraction = long(microseconds % 1000000);
    // At -1 microsecond this gives second -1 and fraction 999999, so the text ends
    // 23:59:59.999999Z. This buffer needs 28 bytes.
    if (fraction < 0) {
        fraction += 1000000;
        seconds -= 1;
    }
    int64_t y;
    int mo, d, h, mi, s;
    split(seconds, &y, &mo, &d, &h, &mi, &s);
    std::snprintf(buffer, 28, "%04lld-%02d-%02dT%02d:%02d:%02d.%06ldZ", static_cast<long long>(y), mo, d, h, mi, s,
                  fraction);
}

}  // extern "C"
