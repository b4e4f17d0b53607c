/*
 * Wraps one ICU Gregorian calendar per NSCalendar to split instants into date fields, build
 * instants from fields, add amounts, and measure units and their ranges. Impl owns the ICU
 * calendar with its time zone, locale and week settings, and rebuild recreates it when the locale
 * changes or a copy is made. Every method that touches the ICU calendar holds the object's mutex,
 * since setTime and set change it. Instants are split into whole milliseconds for ICU plus a
 * sub-millisecond residual added back afterwards, and range checks refuse instants and amounts
 * beyond what ICU holds.
 */
#include <platform_foundation/NSCalendar.h>

#include <climits>
#include <cmath>

#include <unicode/gregocal.h>

#include "DateICU.h"

// firstWeekday and minimumDays are set only when chosen explicitly, so a rebuild for a new locale
// keeps them; left unset, the locale's own values apply.
struct NSCalendar::Impl {
    NSTimeZonePtr zone;
    NSLocalePtr locale;
    std::optional<NSUInteger> firstWeekday;
    std::optional<NSUInteger> minimumDays;
    std::unique_ptr<icu::Calendar> cal;

    void rebuild() {
        UErrorCode status = U_ZERO_ERROR;
        cal = std::make_unique<icu::GregorianCalendar>(dateicu::zoneOf(*zone), dateicu::localeOf(*locale), status);
        // With a locale that ICU rejects, the calendar falls back to ICU's default locale. zone
        // and locale must both be non-null here.
        if (U_FAILURE(status)) cal = std::make_unique<icu::GregorianCalendar>(dateicu::zoneOf(*zone), status);
        // A wall time that a DST change repeats names its first occurrence.
        cal->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
        if (firstWeekday) cal->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(*firstWeekday));
        if (minimumDays) cal->setMinimalDaysInFirstWeek(static_cast<uint8_t>(*minimumDays));
    }
};

namespace {

std::mutex& currentCalendarMutex() {
    static std::mutex m;
    return m;
}
// The shared calendar handed out by currentCalendar once set; read and written only under
// currentCalendarMutex.
NSCalendarPtr& currentCalendarSlot() {
    static NSCalendarPtr calendar;
    return calendar;
}

// The ICU field behind a unit that is one plain field; nullopt for the others.
std::optional<UCalendarDateFields> fieldOf(NSCalendarUnit unit) {
    // Quarter, nanosecond, calendar and time zone have no entry, so callers handle quarter and
    // nanosecond separately.
    switch (unit) {
        case NSCalendarUnitEra: return UCAL_ERA;
        case NSCalendarUnitYear: return UCAL_YEAR;
        case NSCalendarUnitMonth: return UCAL_MONTH;
        case NSCalendarUnitDay: return UCAL_DATE;
        case NSCalendarUnitHour: return UCAL_HOUR_OF_DAY;
        case NSCalendarUnitMinute: return UCAL_MINUTE;
        case NSCalendarUnitSecond: return UCAL_SECOND;
        case NSCalendarUnitWeekday: return UCAL_DAY_OF_WEEK;
        case NSCalendarUnitWeekdayOrdinal: return UCAL_DAY_OF_WEEK_IN_MONTH;
        case NSCalendarUnitWeekOfMonth: return UCAL_WEEK_OF_MONTH;
        case NSCalendarUnitWeekOfYear: return UCAL_WEEK_OF_YEAR;
        case NSCalendarUnitYearForWeekOfYear: return UCAL_YEAR_WOY;
        default: return std::nullopt;
    }
}

// Guards every narrowing to ICU's int32_t fields and amounts.
bool fitsInt32(NSInteger v) { return v >= INT32_MIN && v <= INT32_MAX; }
bool isSet(NSInteger v) { return v != NSDateComponentUndefined; }

// ICU's calendar holds instants within about 5.8 million years of 1970 and counts their days in
// 32 bits: an instant beyond is taken at the nearest end, and fields beyond wrap the day count
// (year 6,000,000 came back as a date 5.7 million years before Christ). Arithmetic that may
// reach that far, or starts from an instant outside, has no answer.
constexpr double kMinMillis = -184303902528000000.0;
constexpr double kMaxMillis = 183882168921600000.0;
constexpr double kMillisPerDay = 86400000.0;
// Days from 1970 that fields and amounts may reach: well inside the 32-bit day count.
constexpr double kMaxReachDays = 2.0e9;

bool placeable(double millis) { return millis >= kMinMillis && millis <= kMaxMillis; }  // false for NaN

// Days as far as a count of the unit may go at most (a month is at most 31 days ...).
double reachInDays(NSInteger amount, double daysPerUnit) {
    // Example: 14 months reach 14 × 31 = 434 days; an unset amount reaches nothing.
    return isSet(amount) ? std::fabs(static_cast<double>(amount)) * daysPerUnit : 0;
}

// The farthest the components may reach from 1970, as fields of a date or as amounts added.
double reachOf(const NSDateComponents& c) {
    // Sums every set component whatever its sign, so it bounds the reach from above; it only
    // decides whether ICU is asked at all.
    return reachInDays(c.year(), 366) + reachInDays(c.yearForWeekOfYear(), 366) + reachInDays(c.quarter(), 92) +
           reachInDays(c.month(), 31) + reachInDays(c.weekOfYear(), 7) + reachInDays(c.weekOfMonth(), 7) +
           reachInDays(c.weekdayOrdinal(), 7) + reachInDays(c.weekday(), 1) + reachInDays(c.day(), 1) +
           reachInDays(c.hour(), 1.0 / 24) + reachInDays(c.minute(), 1.0 / 1440) +
           reachInDays(c.second(), 1.0 / 86400) + reachInDays(c.nanosecond(), 1.0 / 86400e9);
}

// A span in whole nanoseconds. Beyond about 292 years the count does not fit: it stops at the
// largest one either way (the most positive being the "undefined" marker, both stop one short).
NSInteger nanosecondsIn(double seconds) {
    constexpr NSInteger kLargest = NSDateComponentUndefined - 1;
    // Rounded, not truncated: 0.0000000015 s gives 2 ns.
    const double nanos = std::round(seconds * 1e9);
    if (std::isnan(nanos)) return 0;
    if (nanos >= static_cast<double>(kLargest)) return kLargest;
    if (nanos <= -static_cast<double>(kLargest)) return -kLargest;
    return static_cast<NSInteger>(nanos);
}
bool has(NSCalendarUnit set, NSCalendarUnit unit) { return (set & unit) != 0; }

int32_t get(const icu::Calendar& cal, UCalendarDateFields field) {
    UErrorCode status = U_ZERO_ERROR;
    return cal.get(field, status);
}

// Seconds since 1970 split into whole milliseconds (what ICU computes with) and the rest.
struct SplitTime {
    UDate millis;
    double residual;  // seconds below a millisecond
};
// The residual is what toWholeMillis left out of the seconds, so join can add it back to a result
// computed in milliseconds.
SplitTime split(const NSDate& date) {
    UDate ms = dateicu::toWholeMillis(date);
    return {ms, date.timeIntervalSince1970() - ms / 1000.0};
}
NSDate join(UDate millis, double residual) { return dateicu::fromUDate(millis).dateByAddingTimeInterval(residual); }

// The first instant of the given day; a skipped midnight resolves to the first valid time after it.
UDate startOfDay(icu::Calendar& cal, int32_t era, int32_t year, int32_t month0, int32_t day) {
    // Clearing drops any leftover hour, minute or second, so the fields resolve to midnight of
    // that day.
    cal.clear();
    // Set only for this lookup and put back at the end, so the shared calendar resolves skipped
    // wall times as before for the other methods.
    cal.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    cal.set(UCAL_ERA, era);
    cal.set(UCAL_YEAR, year);
    cal.set(UCAL_MONTH, month0);
    cal.set(UCAL_DATE, day);
    UErrorCode status = U_ZERO_ERROR;
    UDate t = cal.getTime(status);
    cal.setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    return t;
}

}  // namespace

// Starts from the default time zone and current locale, with week settings taken from the locale.
NSCalendar::NSCalendar() : impl_(std::make_unique<Impl>()) {
    impl_->zone = NSTimeZone::defaultTimeZone();
    impl_->locale = NSLocale::currentLocale();
    impl_->rebuild();
}

NSCalendar::~NSCalendar() = default;

NSCalendarPtr NSCalendar::calendarWithIdentifier(const std::string& identifier) {
    // Only the Gregorian identifier is supported; any other gives null.
    if (identifier != NSCalendarIdentifierGregorian) return nullptr;
    return std::make_shared<NSCalendar>();
}

// Returns the calendar stored by setCurrentCalendar when there is one; otherwise a new calendar on
// each call, so changes made to it reach no later caller.
NSCalendarPtr NSCalendar::currentCalendar() {
    {
        std::lock_guard lock(currentCalendarMutex());
        if (auto calendar = currentCalendarSlot()) return calendar;
    }
    return std::make_shared<NSCalendar>();
}

void NSCalendar::setCurrentCalendar(NSCalendarPtr calendar) {
    std::lock_guard lock(currentCalendarMutex());
    currentCalendarSlot() = std::move(calendar);
}

NSTimeZonePtr NSCalendar::timeZone() const {
    std::lock_guard lock(mutex_);
    return impl_->zone;
}

// Null means the default time zone. The ICU calendar is retargeted in place, keeping its locale
// and week settings.
void NSCalendar::setTimeZone(NSTimeZonePtr zone) {
    if (!zone) zone = NSTimeZone::defaultTimeZone();
    std::lock_guard lock(mutex_);
    impl_->zone = std::move(zone);
    impl_->cal->setTimeZone(dateicu::zoneOf(*impl_->zone));
}

NSLocalePtr NSCalendar::locale() const {
    std::lock_guard lock(mutex_);
    return impl_->locale;
}

// Null means the current locale. The ICU calendar is rebuilt, so week settings revert to the new
// locale's unless they were set explicitly.
void NSCalendar::setLocale(NSLocalePtr locale) {
    if (!locale) locale = NSLocale::currentLocale();
    std::lock_guard lock(mutex_);
    impl_->locale = std::move(locale);
    impl_->rebuild();
}

NSUInteger NSCalendar::firstWeekday() const {
    std::lock_guard lock(mutex_);
    return static_cast<NSUInteger>(impl_->cal->getFirstDayOfWeek());
}

// A value outside 1 to 7 is ignored; 1 is Sunday, as in ICU's UCalendarDaysOfWeek.
void NSCalendar::setFirstWeekday(NSUInteger weekday) {
    if (weekday < 1 || weekday > 7) return;
    std::lock_guard lock(mutex_);
    impl_->firstWeekday = weekday;
    impl_->cal->setFirstDayOfWeek(static_cast<UCalendarDaysOfWeek>(weekday));
}

NSUInteger NSCalendar::minimumDaysInFirstWeek() const {
    std::lock_guard lock(mutex_);
    return impl_->cal->getMinimalDaysInFirstWeek();
}

void NSCalendar::setMinimumDaysInFirstWeek(NSUInteger days) {
    // A value outside 1 to 7 is ignored.
    if (days < 1 || days > 7) return;
    std::lock_guard lock(mutex_);
    impl_->minimumDays = days;
    impl_->cal->setMinimalDaysInFirstWeek(static_cast<uint8_t>(days));
}

// Carries only the explicit settings and rebuilds instead of cloning the ICU calendar. The new
// calendar is built before the lock is taken, since its constructor reads the defaults.
NSCalendarPtr NSCalendar::copy() const {
    auto other = std::make_shared<NSCalendar>();
    std::lock_guard lock(mutex_);
    other->impl_->zone = impl_->zone;
    other->impl_->locale = impl_->locale;
    other->impl_->firstWeekday = impl_->firstWeekday;
    other->impl_->minimumDays = impl_->minimumDays;
    other->impl_->rebuild();
    return other;
}

// Reads each requested field from the ICU calendar set to the instant; units not requested stay
// undefined. Quarter comes from the 0-based month: August, month 7, is quarter 7 / 3 + 1 = 3.
NSDateComponents NSCalendar::components(NSCalendarUnit units, const NSDate& date) const {
    NSDateComponents out;
    SplitTime t = split(date);
    // An instant the calendar cannot place (NaN, infinite, beyond its range) has no fields: all
    // stay undefined.
    if (!placeable(t.millis)) return out;
    std::lock_guard lock(mutex_);
    icu::Calendar& cal = *impl_->cal;
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(t.millis, status);
    if (U_FAILURE(status)) return out;
    for (NSCalendarUnit unit : {NSCalendarUnitEra, NSCalendarUnitYear, NSCalendarUnitMonth, NSCalendarUnitDay,
                                NSCalendarUnitHour, NSCalendarUnitMinute, NSCalendarUnitSecond, NSCalendarUnitWeekday,
                                NSCalendarUnitWeekdayOrdinal, NSCalendarUnitWeekOfMonth, NSCalendarUnitWeekOfYear,
                                NSCalendarUnitYearForWeekOfYear}) {
        if (!has(units, unit)) continue;
        NSInteger value = get(cal, *fieldOf(unit));
        // ICU months count from 0.
        if (unit == NSCalendarUnitMonth) value += 1;
        out.setValue(value, unit);
    }
    if (has(units, NSCalendarUnitQuarter)) out.setQuarter(get(cal, UCAL_MONTH) / 3 + 1);
    if (has(units, NSCalendarUnitNanosecond)) {
        // Milliseconds from ICU plus the rounded residual; clamped because rounding can push the
        // sum just past 999,999,999 or below 0.
        NSInteger nanos = static_cast<NSInteger>(get(cal, UCAL_MILLISECOND)) * 1000000 +
                          static_cast<NSInteger>(std::llround(t.residual * 1e9));
        out.setNanosecond(std::clamp<NSInteger>(nanos, 0, 999999999));
    }
    // A calendar not owned by a shared_ptr gets an empty lock here, so the calendar component
    // stays null.
    if (has(units, NSCalendarUnitCalendar))
        out.setCalendar(std::const_pointer_cast<NSCalendar>(
            std::static_pointer_cast<const NSCalendar>(weak_from_this().lock())));
    if (has(units, NSCalendarUnitTimeZone)) out.setTimeZone(impl_->zone);
    return out;
}

NSInteger NSCalendar::component(NSCalendarUnit unit, const NSDate& date) const {
    return components(unit, date).valueForComponent(unit);
}

// Counts from from to to greedily: each requested unit takes as many whole units as fit, and
// fieldDifference advances the calendar past them, so smaller units count only the remainder.
// January 1 to March 15 with month and day gives 2 months and 14 days. Counts are negative when to
// precedes from, and options are ignored.
NSDateComponents NSCalendar::components(NSCalendarUnit units, const NSDate& from, const NSDate& to,
                                        NSCalendarOptions) const {
    NSDateComponents out;
    SplitTime a = split(from), b = split(to);
    // No count of units reaches an instant the calendar cannot place, nor starts from one.
    if (!placeable(a.millis) || !placeable(b.millis)) return out;
    std::lock_guard lock(mutex_);
    icu::Calendar& cal = *impl_->cal;
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(a.millis, status);
    // Greedy: whole units of the largest unit first, the calendar advancing as it goes.
    auto diff = [&](UCalendarDateFields field) -> NSInteger {
        UErrorCode st = U_ZERO_ERROR;
        const UDate from = cal.getTime(st);
        int32_t n = cal.fieldDifference(b.millis, field, st);
        if (U_SUCCESS(st)) return n;
        // ICU counts in 32 bits: seconds over about 68 years did not fit (and answered 0). Hours,
        // minutes and seconds are fixed lengths of time (ICU adds them so too): counted here.
        const double unitMillis = field == UCAL_HOUR_OF_DAY ? 3600000.0
                                  : field == UCAL_MINUTE    ? 60000.0
                                  : field == UCAL_SECOND    ? 1000.0
                                                            : 0.0;
        // Only fixed-length units are counted by hand; a failed count of any other unit gives 0
        // and leaves the calendar where it was.
        if (unitMillis == 0 || !placeable(from) || !placeable(b.millis)) return 0;
        const double whole = std::trunc((b.millis - from) / unitMillis);
        st = U_ZERO_ERROR;
        // Advances as fieldDifference would, so the smaller units count only what remains.
        cal.setTime(from + whole * unitMillis, st);
        return static_cast<NSInteger>(whole);
    };
    if (has(units, NSCalendarUnitEra)) out.setEra(diff(UCAL_ERA));
    if (has(units, NSCalendarUnitYear)) out.setYear(diff(UCAL_YEAR));
    if (has(units, NSCalendarUnitYearForWeekOfYear)) out.setYearForWeekOfYear(diff(UCAL_YEAR_WOY));
    if (has(units, NSCalendarUnitQuarter)) {
        // ICU has no quarter field. Months are counted on a clone so a partial quarter is not
        // consumed, then only the whole quarters are added: 7 months give 2 quarters and move the
        // calendar 6 months.
        std::unique_ptr<icu::Calendar> probe(cal.clone());
        UErrorCode st = U_ZERO_ERROR;
        int32_t quarters = probe->fieldDifference(b.millis, UCAL_MONTH, st) / 3;
        out.setQuarter(U_FAILURE(st) ? 0 : quarters);
        if (U_SUCCESS(st)) cal.add(UCAL_MONTH, quarters * 3, status);
    }
    if (has(units, NSCalendarUnitMonth)) out.setMonth(diff(UCAL_MONTH));
    if (has(units, NSCalendarUnitWeekOfYear | NSCalendarUnitWeekOfMonth)) {
        // Week of year and week of month are counted once, as whole weeks, and both get that same
        // number.
        NSInteger weeks = diff(UCAL_WEEK_OF_YEAR);
        if (has(units, NSCalendarUnitWeekOfYear)) out.setWeekOfYear(weeks);
        if (has(units, NSCalendarUnitWeekOfMonth)) out.setWeekOfMonth(weeks);
    }
    // Weekday and weekday-ordinal count days and weeks here, as they do when added.
    if (has(units, NSCalendarUnitWeekdayOrdinal)) out.setWeekdayOrdinal(diff(UCAL_WEEK_OF_YEAR));
    if (has(units, NSCalendarUnitDay)) out.setDay(diff(UCAL_DATE));
    // When day is also requested, the days are already consumed and weekday counts 0.
    if (has(units, NSCalendarUnitWeekday)) out.setWeekday(diff(UCAL_DATE));
    if (has(units, NSCalendarUnitHour)) out.setHour(diff(UCAL_HOUR_OF_DAY));
    if (has(units, NSCalendarUnitMinute)) out.setMinute(diff(UCAL_MINUTE));
    if (has(units, NSCalendarUnitSecond)) out.setSecond(diff(UCAL_SECOND));
    if (has(units, NSCalendarUnitNanosecond)) {
        UErrorCode st = U_ZERO_ERROR;
        // The time left after whole seconds, plus the difference of the two sub-millisecond
        // residuals.
        double rest = (b.millis - cal.getTime(st)) / 1000.0 + (b.residual - a.residual);
        out.setNanosecond(nanosecondsIn(rest));
    }
    if (has(units, NSCalendarUnitCalendar))
        out.setCalendar(std::const_pointer_cast<NSCalendar>(
            std::static_pointer_cast<const NSCalendar>(weak_from_this().lock())));
    if (has(units, NSCalendarUnitTimeZone)) out.setTimeZone(impl_->zone);
    return out;
}

// Builds an instant from the set components; unset ones take the cleared calendar's values of
// January 1 at midnight. Returns nullopt when the components may reach beyond ICU's range, a field
// does not fit in 32 bits, or ICU fails.
std::optional<NSDate> NSCalendar::dateFromComponents(const NSDateComponents& c) const {
    // Years count from 1 (BC years backwards from it): 1970 years more at most.
    if (reachOf(c) + 1970 * 366 > kMaxReachDays) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::unique_ptr<icu::Calendar> scratch;
    icu::Calendar* cal = impl_->cal.get();
    // A different time zone in the components is applied to a clone, so the shared calendar keeps
    // its own zone.
    if (c.timeZone() && !c.timeZone()->isEqualToTimeZone(*impl_->zone)) {
        scratch.reset(cal->clone());
        scratch->setTimeZone(dateicu::zoneOf(*c.timeZone()));
        cal = scratch.get();
    }
    cal->clear();
    // With no year of either kind the date falls in year 1 rather than ICU's cleared default.
    if (!isSet(c.year()) && !isSet(c.yearForWeekOfYear())) cal->set(UCAL_YEAR, 1);
    // ICU resolves the day from the fields set last, so the week-based fields go first and an
    // explicit day of month wins over them.
    struct Entry {
        NSInteger value;
        UCalendarDateFields field;
        int32_t offset;
    };
    // offset turns the 1-based month into ICU's 0-based one.
    const Entry order[] = {
        {c.era(), UCAL_ERA, 0},
        {c.yearForWeekOfYear(), UCAL_YEAR_WOY, 0},
        {c.year(), UCAL_YEAR, 0},
        {c.weekOfYear(), UCAL_WEEK_OF_YEAR, 0},
        {c.weekOfMonth(), UCAL_WEEK_OF_MONTH, 0},
        {c.weekdayOrdinal(), UCAL_DAY_OF_WEEK_IN_MONTH, 0},
        {c.weekday(), UCAL_DAY_OF_WEEK, 0},
        {c.month(), UCAL_MONTH, -1},
        {c.day(), UCAL_DATE, 0},
        {c.hour(), UCAL_HOUR_OF_DAY, 0},
        {c.minute(), UCAL_MINUTE, 0},
        {c.second(), UCAL_SECOND, 0},
    };
    for (const Entry& e : order) {
        if (!isSet(e.value)) continue;
        // Both the value and the value shifted by its offset must fit, so a month of INT32_MIN is
        // refused instead of wrapping.
        if (!fitsInt32(e.value) || !fitsInt32(e.value + e.offset)) return std::nullopt;
        cal->set(e.field, static_cast<int32_t>(e.value + e.offset));
    }
    UErrorCode status = U_ZERO_ERROR;
    UDate ms = cal->getTime(status);
    if (U_FAILURE(status) || !placeable(ms)) return std::nullopt;
    NSDate date = dateicu::fromUDate(ms);
    // Nanoseconds are added after ICU, which works in milliseconds: 1500000 adds 0.0015 s.
    if (isSet(c.nanosecond())) date = date.dateByAddingTimeInterval(c.nanosecond() / 1e9);
    return date;
}

// Applies each set, nonzero amount in turn, either adding with carry or, with
// NSCalendarWrapComponents, rolling within the next larger unit. The start's sub-millisecond
// residual is carried through unchanged. Returns nullopt for an unplaceable start, a reach too
// large, an amount beyond 32 bits or any ICU failure.
std::optional<NSDate> NSCalendar::dateByAddingComponents(const NSDateComponents& c, const NSDate& date,
                                                         NSCalendarOptions options) const {
    SplitTime t = split(date);
    const bool wrap = (options & NSCalendarWrapComponents) != 0;
    // Rolling stays inside the larger unit; carrying may go as far as the amounts reach.
    if (!placeable(t.millis) || (!wrap && std::fabs(t.millis) / kMillisPerDay + reachOf(c) > kMaxReachDays))
        return std::nullopt;
    std::lock_guard lock(mutex_);
    icu::Calendar& cal = *impl_->cal;
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(t.millis, status);
    // Largest unit first, so January 31 plus a month and a day is March 1 (via February 28).
    auto step = [&](NSInteger amount, UCalendarDateFields field, int32_t factor = 1) {
        // Once a step fails, the remaining steps are skipped and the whole call returns nullopt.
        if (!isSet(amount) || amount == 0 || U_FAILURE(status)) return;
        if (!fitsInt32(amount) || !fitsInt32(amount * factor)) {  // the first keeps the product exact
            status = U_ILLEGAL_ARGUMENT_ERROR;
            return;
        }
        int32_t n = static_cast<int32_t>(amount * factor);
        if (wrap)
            cal.roll(field, n, status);
        else
            cal.add(field, n, status);
    };
    step(c.era(), UCAL_ERA);
    step(c.year(), UCAL_YEAR);
    step(c.yearForWeekOfYear(), UCAL_YEAR_WOY);
    // Quarters are three months each: 5 quarters add 15 months.
    step(c.quarter(), UCAL_MONTH, 3);
    step(c.month(), UCAL_MONTH);
    step(c.weekOfYear(), UCAL_WEEK_OF_YEAR);
    step(c.weekOfMonth(), UCAL_WEEK_OF_MONTH);
    step(c.weekdayOrdinal(), UCAL_DAY_OF_WEEK_IN_MONTH);
    step(c.weekday(), UCAL_DAY_OF_WEEK);
    step(c.day(), UCAL_DATE);
    step(c.hour(), UCAL_HOUR_OF_DAY);
    step(c.minute(), UCAL_MINUTE);
    step(c.second(), UCAL_SECOND);
    if (U_FAILURE(status)) return std::nullopt;
    UDate ms = cal.getTime(status);
    if (U_FAILURE(status) || !placeable(ms)) return std::nullopt;
    NSDate result = join(ms, t.residual);
    if (isSet(c.nanosecond())) result = result.dateByAddingTimeInterval(c.nanosecond() / 1e9);
    return result;
}

// A zero amount returns the date unchanged, since zero steps are skipped.
std::optional<NSDate> NSCalendar::dateByAddingUnit(NSCalendarUnit unit, NSInteger value, const NSDate& date,
                                                   NSCalendarOptions options) const {
    NSDateComponents c;
    c.setValue(value, unit);
    if (c.valueForComponent(unit) != value) return std::nullopt;  // not a single unit
    return dateByAddingComponents(c, date, options);
}

// Finds the date's day in the calendar's time zone, then that day's first instant; the
// sub-millisecond residual is dropped.
NSDate NSCalendar::startOfDayForDate(const NSDate& date) const {
    SplitTime t = split(date);
    if (!placeable(t.millis)) return date;  // no day holds it: the instant itself
    std::lock_guard lock(mutex_);
    icu::Calendar& cal = *impl_->cal;
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(t.millis, status);
    int32_t era = get(cal, UCAL_ERA), year = get(cal, UCAL_YEAR), month = get(cal, UCAL_MONTH),
            day = get(cal, UCAL_DATE);
    return dateicu::fromUDate(startOfDay(cal, era, year, month, day));
}

// Position, counting from 1, of the smaller unit holding date within the larger one; NSNotFound
// for an unplaceable date or an unsupported pair. dayInWeek counts from the first weekday: a
// Wednesday (4) with Monday (2) first gives (4 + 7 - 2) % 7 + 1 = 3.
NSUInteger NSCalendar::ordinalityOfUnit(NSCalendarUnit smaller, NSCalendarUnit larger, const NSDate& date) const {
    SplitTime t = split(date);
    if (!placeable(t.millis)) return static_cast<NSUInteger>(NSNotFound);
    std::lock_guard lock(mutex_);
    icu::Calendar& cal = *impl_->cal;
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(t.millis, status);
    auto f = [&](UCalendarDateFields field) -> NSUInteger { return static_cast<NSUInteger>(get(cal, field)); };
    const NSUInteger dayInWeek = (f(UCAL_DAY_OF_WEEK) + 7 - cal.getFirstDayOfWeek()) % 7 + 1;
    const bool largerIsWeek = larger == NSCalendarUnitWeekOfMonth || larger == NSCalendarUnitWeekOfYear;
    switch (smaller) {
        case NSCalendarUnitDay:
        case NSCalendarUnitWeekday:
            if (largerIsWeek) return dayInWeek;
            // Weekday within month is which occurrence of that weekday it is: the second Tuesday
            // gives 2.
            if (smaller == NSCalendarUnitWeekday && larger == NSCalendarUnitMonth) return f(UCAL_DAY_OF_WEEK_IN_MONTH);
            if (larger == NSCalendarUnitMonth) return f(UCAL_DATE);
            if (larger == NSCalendarUnitYear) return f(UCAL_DAY_OF_YEAR);
            break;
        case NSCalendarUnitWeekdayOrdinal:
            if (larger == NSCalendarUnitMonth) return f(UCAL_DAY_OF_WEEK_IN_MONTH);
            break;
        case NSCalendarUnitWeekOfMonth:
        case NSCalendarUnitWeekOfYear:
            if (larger == NSCalendarUnitMonth) return f(UCAL_WEEK_OF_MONTH);
            if (larger == NSCalendarUnitYear || larger == NSCalendarUnitYearForWeekOfYear) return f(UCAL_WEEK_OF_YEAR);
            break;
        case NSCalendarUnitMonth:
            if (larger == NSCalendarUnitYear) return f(UCAL_MONTH) + 1;
            // Month within quarter: May, month 4, gives 4 % 3 + 1 = 2.
            if (larger == NSCalendarUnitQuarter) return f(UCAL_MONTH) % 3 + 1;
            break;
        case NSCalendarUnitQuarter:
            if (larger == NSCalendarUnitYear) return f(UCAL_MONTH) / 3 + 1;
            break;
        case NSCalendarUnitYear:
            if (larger == NSCalendarUnitEra) return f(UCAL_YEAR);
            break;
        case NSCalendarUnitHour:
            if (larger == NSCalendarUnitDay) return f(UCAL_HOUR_OF_DAY) + 1;
            break;
        case NSCalendarUnitMinute:
            if (larger == NSCalendarUnitHour) return f(UCAL_MINUTE) + 1;
            // Minute of the day counting from 1: 01:30 gives 60 + 30 + 1 = 91.
            if (larger == NSCalendarUnitDay) return f(UCAL_HOUR_OF_DAY) * 60 + f(UCAL_MINUTE) + 1;
            break;
        case NSCalendarUnitSecond:
            if (larger == NSCalendarUnitMinute) return f(UCAL_SECOND) + 1;
            if (larger == NSCalendarUnitHour) return f(UCAL_MINUTE) * 60 + f(UCAL_SECOND) + 1;
            if (larger == NSCalendarUnitDay)
                return (f(UCAL_HOUR_OF_DAY) * 60 + f(UCAL_MINUTE)) * 60 + f(UCAL_SECOND) + 1;
            break;
        default:
            break;
    }
    return static_cast<NSUInteger>(NSNotFound);
}

// Values the smaller unit takes within the larger one holding date, as location and length;
// NSNotFound in both for an unsupported pair or an unplaceable date. Most pairs use ICU's actual
// minimum and maximum for the date's own period.
NSRange NSCalendar::rangeOfUnit(NSCalendarUnit smaller, NSCalendarUnit larger, const NSDate& date) const {
    const NSRange none{static_cast<NSUInteger>(NSNotFound), static_cast<NSUInteger>(NSNotFound)};
    SplitTime t = split(date);
    if (!placeable(t.millis)) return none;
    std::lock_guard lock(mutex_);
    icu::Calendar& cal = *impl_->cal;
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(t.millis, status);
    if (U_FAILURE(status)) return none;
    auto actual = [&](UCalendarDateFields field) -> NSRange {
        UErrorCode st = U_ZERO_ERROR;
        int32_t lo = cal.getActualMinimum(field, st), hi = cal.getActualMaximum(field, st);
        return NSMakeRange(static_cast<NSUInteger>(lo), static_cast<NSUInteger>(hi - lo + 1));
    };
    const bool largerIsWeek = larger == NSCalendarUnitWeekOfMonth || larger == NSCalendarUnitWeekOfYear;
    switch (smaller) {
        case NSCalendarUnitDay:
            if (larger == NSCalendarUnitMonth) return actual(UCAL_DATE);
            if (larger == NSCalendarUnitYear) return actual(UCAL_DAY_OF_YEAR);
            if (largerIsWeek) {
                // The days of the date's week that fall in its month.
                int64_t day = get(cal, UCAL_DATE);
                // Thursday the 3rd with Sunday first: back is (5 + 7 - 1) % 7 = 4, so the week
                // starts on day -1, which is cut to 1. It ends on day 5, giving location 1 and
                // length 5.
                int64_t back = (get(cal, UCAL_DAY_OF_WEEK) + 7 - cal.getFirstDayOfWeek()) % 7;
                int64_t first = std::max<int64_t>(1, day - back);
                int64_t last = std::min<int64_t>(cal.getActualMaximum(UCAL_DATE, status), day - back + 6);
                return NSMakeRange(static_cast<NSUInteger>(first), static_cast<NSUInteger>(last - first + 1));
            }
            break;
        case NSCalendarUnitWeekday:
            if (largerIsWeek) return NSMakeRange(1, 7);
            break;
        case NSCalendarUnitWeekOfMonth:
            if (larger == NSCalendarUnitMonth) return actual(UCAL_WEEK_OF_MONTH);
            break;
        case NSCalendarUnitWeekOfYear:
            if (larger == NSCalendarUnitYear) return actual(UCAL_WEEK_OF_YEAR);
            if (larger == NSCalendarUnitMonth) {
                NSRange weeks = actual(UCAL_WEEK_OF_MONTH);
                // Moves the calendar to the first of the month to read that day's week of year;
                // the range starts there and spans the month's weeks.
                cal.set(UCAL_DATE, 1);
                return NSMakeRange(static_cast<NSUInteger>(get(cal, UCAL_WEEK_OF_YEAR)), weeks.length);
            }
            break;
        case NSCalendarUnitMonth:
            if (larger == NSCalendarUnitYear) return NSMakeRange(1, 12);
            if (larger == NSCalendarUnitQuarter)
                return NSMakeRange(static_cast<NSUInteger>(get(cal, UCAL_MONTH) / 3 * 3 + 1), 3);
            break;
        case NSCalendarUnitQuarter:
            if (larger == NSCalendarUnitYear) return NSMakeRange(1, 4);
            break;
        case NSCalendarUnitYear:
            if (larger == NSCalendarUnitEra) return actual(UCAL_YEAR);
            break;
        case NSCalendarUnitHour:
            if (larger == NSCalendarUnitDay) return NSMakeRange(0, 24);
            break;
        case NSCalendarUnitMinute:
            if (larger == NSCalendarUnitHour) return NSMakeRange(0, 60);
            break;
        case NSCalendarUnitSecond:
            if (larger == NSCalendarUnitMinute) return NSMakeRange(0, 60);
            break;
        default:
            break;
    }
    return none;
}

// Gives the start and length in seconds of the unit holding date; either output may be null.
// Returns false for an unplaceable date or an unsupported unit, leaving the outputs untouched.
bool NSCalendar::rangeOfUnit(NSCalendarUnit unit, NSDate* startDate, NSTimeInterval* interval,
                             const NSDate& date) const {
    SplitTime t = split(date);
    if (!placeable(t.millis)) return false;
    std::lock_guard lock(mutex_);
    icu::Calendar& cal = *impl_->cal;
    UErrorCode status = U_ZERO_ERROR;
    cal.setTime(t.millis, status);
    if (U_FAILURE(status)) return false;
    // Floored, so an instant before 1970 falls in the second that contains it: -0.5 s gives a
    // start of -1.
    const double wholeSeconds = std::floor(t.millis / 1000.0);
    double start = 0, end = 0;  // seconds since 1970
    // Hours, minutes and seconds count back in absolute time, so the repeated hour of a DST
    // change stays the hour it is.
    switch (unit) {
        case NSCalendarUnitSecond:
            start = wholeSeconds, end = start + 1;
            break;
        case NSCalendarUnitMinute:
            start = wholeSeconds - get(cal, UCAL_SECOND), end = start + 60;
            break;
        case NSCalendarUnitHour:
            start = wholeSeconds - get(cal, UCAL_MINUTE) * 60 - get(cal, UCAL_SECOND), end = start + 3600;
            break;
        default: {
            int32_t era = get(cal, UCAL_ERA), year = get(cal, UCAL_YEAR), month = get(cal, UCAL_MONTH),
                    day = get(cal, UCAL_DATE);
            // Days back to the week's first day, as in ordinalityOfUnit.
            int32_t back = (get(cal, UCAL_DAY_OF_WEEK) + 7 - cal.getFirstDayOfWeek()) % 7;
            struct Span {
                int32_t month, day, months, days, years;
            };
            Span s;
            switch (unit) {
                case NSCalendarUnitDay:
                case NSCalendarUnitWeekday:
                case NSCalendarUnitWeekdayOrdinal:
                    s = {month, day, 0, 1, 0};
                    break;
                case NSCalendarUnitWeekOfMonth:
                case NSCalendarUnitWeekOfYear:
                    // day - back may be zero or negative; ICU's lenient resolution carries it into
                    // the previous month.
                    s = {month, day - back, 0, 7, 0};
                    break;
                case NSCalendarUnitMonth:
                    s = {month, 1, 1, 0, 0};
                    break;
                case NSCalendarUnitQuarter:
                    // A quarter's first month: August (7) gives 6, which is July.
                    s = {month / 3 * 3, 1, 3, 0, 0};
                    break;
                case NSCalendarUnitYear:
                    s = {0, 1, 0, 0, 1};
                    break;
                default:
                    return false;
            }
            // Start and end are both midnights found by startOfDay, so a day holding a DST change
            // lasts 23 or 25 hours.
            start = startOfDay(cal, era, year, s.month, s.day) / 1000.0;
            // Counted on the first day itself so a short month cannot pin the end.
            end = startOfDay(cal, era, year + s.years, s.month + s.months, s.day + s.days) / 1000.0;
        }
    }
    if (startDate) *startDate = NSDate::dateWithTimeIntervalSince1970(start);
    if (interval) *interval = end - start;
    return true;
}

// The widest range the unit can take, from ICU's overall minimum and maximum, with month shifted
// to count from 1. Quarter and nanosecond are fixed here, and units without a plain field give
// NSNotFound.
NSRange NSCalendar::maximumRangeOfUnit(NSCalendarUnit unit) const {
    if (unit == NSCalendarUnitQuarter) return NSMakeRange(1, 4);
    if (unit == NSCalendarUnitNanosecond) return NSMakeRange(0, 1000000000);
    auto field = fieldOf(unit);
    if (!field) return NSMakeRange(static_cast<NSUInteger>(NSNotFound), static_cast<NSUInteger>(NSNotFound));
    std::lock_guard lock(mutex_);
    int32_t lo = impl_->cal->getMinimum(*field), hi = impl_->cal->getMaximum(*field);
    int32_t shift = unit == NSCalendarUnitMonth ? 1 : 0;
    return NSMakeRange(static_cast<NSUInteger>(lo + shift), static_cast<NSUInteger>(hi - lo + 1));
}

// The narrowest range, from the greatest minimum to the least maximum: for day, 1 through 28.
NSRange NSCalendar::minimumRangeOfUnit(NSCalendarUnit unit) const {
    if (unit == NSCalendarUnitQuarter) return NSMakeRange(1, 4);
    if (unit == NSCalendarUnitNanosecond) return NSMakeRange(0, 1000000000);
    auto field = fieldOf(unit);
    if (!field) return NSMakeRange(static_cast<NSUInteger>(NSNotFound), static_cast<NSUInteger>(NSNotFound));
    std::lock_guard lock(mutex_);
    int32_t lo = impl_->cal->getGreatestMinimum(*field), hi = impl_->cal->getLeastMaximum(*field);
    int32_t shift = unit == NSCalendarUnitMonth ? 1 : 0;
    return NSMakeRange(static_cast<NSUInteger>(lo + shift), static_cast<NSUInteger>(hi - lo + 1));
}

std::string NSCalendar::description() const {
    std::lock_guard lock(mutex_);
    return "<NSCalendar: " + NSCalendarIdentifierGregorian + ", " + impl_->zone->name() + ", " +
           impl_->locale->localeIdentifier() + ">";
}

// Equal when time zone, locale and both week settings match. The identity check avoids locking one
// mutex twice, and scoped_lock takes both mutexes without deadlock whichever order two threads
// compare in.
bool NSCalendar::isEqual(const NSObject& other) const {
    auto* cal = dynamic_cast<const NSCalendar*>(&other);
    if (!cal) return false;
    if (cal == this) return true;
    std::scoped_lock lock(mutex_, cal->mutex_);
    return impl_->zone->isEqualToTimeZone(*cal->impl_->zone) && impl_->locale->isEqual(*cal->impl_->locale) &&
           impl_->cal->getFirstDayOfWeek() == cal->impl_->cal->getFirstDayOfWeek() &&
           impl_->cal->getMinimalDaysInFirstWeek() == cal->impl_->cal->getMinimalDaysInFirstWeek();
}

// Every calendar hashes the same, which stays consistent with isEqual because only the Gregorian
// identifier exists.
std::size_t NSCalendar::hash() const { return std::hash<std::string>()(NSCalendarIdentifierGregorian); }
