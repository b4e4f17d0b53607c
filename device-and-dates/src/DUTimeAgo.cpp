/*
 * Turns the distance between two dates into localised "time ago" text. timeAgoSinceDate picks the
 * largest unit whose count is at least one. localizedStringFor then chooses a text form from
 * kUnits and the format. logicLocalizedStringFromFormat builds a strings-table key from a pattern,
 * looks it up and fills in the count. For the "ru-RU" and "uk" localisations the key gains an
 * underscore suffix chosen by the count's plural class, so one pattern reaches three table
 * entries.
 */
#include <device_and_dates/DUTimeAgo.h>

#include <cmath>
#include <limits>

#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSCalendar.h>
#include <platform_foundation/NSDateFormatter.h>
#include <platform_foundation/NSStringFormat.h>

#include "DUStringsTable.h"

namespace {

// The patterns pass through two formats: the first puts the plural suffix at %@ and turns %%d into
// %d, giving the table key; the second fills in the count. The word and numeric keys are used as
// they stand.
struct UnitTexts {
    const char* shortPattern;
    const char* longPattern;
    const char* wordKey;
    const char* numericKey;
    bool dateUnit;  // follows the numeric-dates flag, else the numeric-times flag
};

// Indexed by the DUTimeAgoUnit value, so the rows must keep that enum's order, from years down to
// seconds, the last unit localizedStringFor accepts.
constexpr UnitTexts kUnits[] = {
    {"%%d%@y", "%%d %@years ago", "Last year", "1 year ago", true},
    {"%%d%@M", "%%d %@months ago", "Last month", "1 month ago", true},
    {"%%d%@w", "%%d %@weeks ago", "Last week", "1 week ago", true},
    {"%%d%@d", "%%d %@days ago", "Yesterday", "1 day ago", true},
    {"%%d%@h", "%%d %@hours ago", "An hour ago", "1 hour ago", false},
    {"%%d%@m", "%%d %@minutes ago", "A minute ago", "1 minute ago", false},
    {"%%d%@s", "%%d %@seconds ago", "Just now", "1 second ago", false},
};

bool numericDates(DUTimeAgoFormat f) {
    return f == DUTimeAgoFormatLongNumericDatesAndTimes || f == DUTimeAgoFormatLongNumericDates;
}
bool numericTimes(DUTimeAgoFormat f) {
    return f == DUTimeAgoFormatLongNumericDatesAndTimes || f == DUTimeAgoFormatLongNumericTimes;
}

// The plural tables are keyed for the "ru-RU" and "uk" localisations, matched exactly: a
// main bundle localised as plain "ru" (or "uk-UA") reads the keys without a suffix.
bool usesSlavicPluralRule(const std::string& localization) { return localization == "ru-RU" || localization == "uk"; }

}  // namespace

namespace DUDate {

std::optional<std::string> timeAgoSinceDate(const NSDate& date) { return timeAgoSinceDate(date, NSDate::date()); }
std::optional<std::string> shortTimeAgoSinceDate(const NSDate& date) {
    return shortTimeAgoSinceDate(date, NSDate::date());
}
std::optional<std::string> weekTimeAgoSinceDate(const NSDate& date) {
    return weekTimeAgoSinceDate(date, NSDate::date());
}

std::optional<std::string> timeAgoSinceNow(const NSDate& self) { return timeAgoSinceDate(self, NSDate::date()); }
std::optional<std::string> shortTimeAgoSinceNow(const NSDate& self) {
    return shortTimeAgoSinceDate(self, NSDate::date());
}
std::optional<std::string> weekTimeAgoSinceNow(const NSDate& self) {
    return weekTimeAgoSinceDate(self, NSDate::date());
}

std::optional<std::string> timeAgoSinceDate(const NSDate& self, const NSDate& date, bool numericDates,
                                            bool numericTimes) {
    DUTimeAgoFormat format = DUTimeAgoFormatLong;
    if (numericDates && numericTimes) format = DUTimeAgoFormatLongNumericDatesAndTimes;
    else if (numericDates) format = DUTimeAgoFormatLongNumericDates;
    else if (numericTimes) format = DUTimeAgoFormatLongNumericTimes;
    return timeAgoSinceDate(self, date, format);
}

std::optional<std::string> shortTimeAgoSinceDate(const NSDate& self, const NSDate& date) {
    return timeAgoSinceDate(self, date, DUTimeAgoFormatShort);
}

std::optional<std::string> weekTimeAgoSinceDate(const NSDate& self, const NSDate& date) {
    return timeAgoSinceDate(self, date, DUTimeAgoFormatWeek);
}

std::optional<std::string> timeAgoSinceDate(const NSDate& self, const NSDate& date, DUTimeAgoFormat format) {
    NSCalendarPtr calendar = NSCalendar::currentCalendar();
    NSDate earliest = self.earlierDate(date);
    NSDate latest = earliest == self ? date : self;

    // Asking only for hours, minutes and seconds makes hour the total hour count, so 30 hours
    // reads as hour 30 and goes to the day branch; ordering the dates first makes the count the
    // same whichever comes first.
    NSDateComponents diff =
        calendar->components(NSCalendarUnitHour | NSCalendarUnitMinute | NSCalendarUnitSecond, earliest, latest);
    if (diff.hour() <= 23) {
        if (diff.hour() >= 1) return localizedStringFor(self, format, DUTimeAgoUnitHours, diff.hour());
        if (diff.minute() >= 1) return localizedStringFor(self, format, DUTimeAgoUnitMinutes, diff.minute());
        return localizedStringFor(self, format, DUTimeAgoUnitSeconds, diff.second());
    }

    // A day or more: count calendar days between the starts of both days, so that any
    // midnight crossed counts as a whole day.
    NSDate earliestDay = calendar->startOfDayForDate(earliest);
    NSDate latestDay = calendar->startOfDayForDate(latest);
    // Example: 23:30 Monday to 00:10 Wednesday is 24 h 40 min, so this branch runs, and the two
    // day starts give 2 days.
    diff = calendar->components(
        NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitWeekOfYear | NSCalendarUnitDay, earliestDay, latestDay);
    // The first unit with a count of one or more wins, so 40 days reads as 1 month, not 5 weeks.
    if (diff.year() >= 1) return localizedStringFor(self, format, DUTimeAgoUnitYears, diff.year());
    if (diff.month() >= 1) return localizedStringFor(self, format, DUTimeAgoUnitMonths, diff.month());
    if (diff.weekOfYear() >= 1) return localizedStringFor(self, format, DUTimeAgoUnitWeeks, diff.weekOfYear());
    return localizedStringFor(self, format, DUTimeAgoUnitDays, diff.day());
}

std::optional<std::string> localizedStringFor(const NSDate& self, DUTimeAgoFormat format, DUTimeAgoUnit unit,
                                              int64_t value) {
    if (unit > DUTimeAgoUnitSeconds) return std::nullopt;
    const UnitTexts& texts = kUnits[unit];
    // The short form always shows the number, even for 0 or 1.
    if (format == DUTimeAgoFormatShort) return logicLocalizedStringFromFormat(texts.shortPattern, value);
    // Counts of 0 and 1 share one fixed text, for seconds "Just now" in word form or "1 second
    // ago" in numeric form; years to days follow the dates flag, hours to seconds the times flag.
    if (value < 2) {
        bool numeric = texts.dateUnit ? numericDates(format) : numericTimes(format);
        return du_detail::dateUtilsLocalizedString(numeric ? texts.numericKey : texts.wordKey);
    }
    // The week format names self's abbreviated weekday, itself looked up in the table, for 2 to 7
    // days.
    if (unit == DUTimeAgoUnitDays && format == DUTimeAgoFormatWeek && value <= 7) {
        NSDateFormatter weekday;
        weekday.setDateFormat("EEE");
        return du_detail::dateUtilsLocalizedString(weekday.stringFromDate(self));
    }
    return logicLocalizedStringFromFormat(texts.longPattern, value);
}

std::optional<std::string> logicLocalizedStringFromFormat(const std::string& pattern, int64_t value) {
    // Example: pattern "%%d %@days ago" with no suffix gives the key "%d days ago", whose found
    // text is then formatted with the count; a key absent from the table gives nothing.
    std::string key = NSStringWithFormat(pattern, getLocaleFormatUnderscoresWithValue(static_cast<double>(value)));
    std::optional<std::string> text = du_detail::dateUtilsLocalizedString(key);
    if (!text) return std::nullopt;
    return NSStringWithFormat(*text, value);
}

std::string getLocaleFormatUnderscoresWithValue(double value) {
    NSBundlePtr main = NSBundle::mainBundle();
    std::vector<std::string> localizations = main ? main->preferredLocalizations() : std::vector<std::string>{};
    // Any other localisation, or no main bundle, gets no suffix, so its keys match the patterns
    // directly.
    if (localizations.empty() || !usesSlavicPluralRule(localizations.front())) return "";
    // Values beyond 32 bits are clamped rather than converted with undefined behaviour.
    double floored = std::floor(value);
    if (!(floored >= std::numeric_limits<int32_t>::min())) floored = std::numeric_limits<int32_t>::min();
    if (floored > std::numeric_limits<int32_t>::max()) floored = std::numeric_limits<int32_t>::max();
    int32_t n = static_cast<int32_t>(floored);
    // Plural class from the last two digits: 3 gives "_", 21 gives "__", while 5, 11 and 12 give
    // none because the 11 to 14 range is caught first.
    int32_t xy = n % 100;
    int32_t y = n % 10;
    if (y == 0 || y > 4 || (xy >= 11 && xy <= 14)) return "";
    if (y >= 2 && y <= 4 && !(xy >= 10 && xy <= 20)) return "_";
    if (y == 1 && xy != 11) return "__";
    return "";
}

}  // namespace DUDate
