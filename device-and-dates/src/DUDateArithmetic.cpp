/*
 * Calendar arithmetic on NSDate through the DUDate free functions: adding or subtracting a count
 * of one unit, counting whole units between two dates, and ordering two dates. Every add and
 * subtract goes through adding, which hands a single component to the implicit calendar. Counts of
 * years, months, weeks and days go through unitsFrom. Hours, minutes and seconds come from the raw
 * time interval and keep their fraction. The Earlier, Later, Ago and Until forms are clamped views
 * of those signed counts, each built on the layer before it.
 */
#include <device_and_dates/DUDateArithmetic.h>
#include <device_and_dates/DUDateCalendar.h>

#include <cstdint>
#include <limits>

namespace {

// Adds a signed count of one unit through the implicit calendar; when the calendar yields no date
// the input date comes back unchanged, so a failed step reads as no change.
NSDate adding(const NSDate& date, NSCalendarUnit unit, int64_t amount) {
    NSDateComponents c;
    // The calendar takes at most a 32-bit count per unit: 68 years of seconds or 4085 years of
    // minutes. Both are fixed lengths of time, so a longer count goes in as whole hours plus the
    // rest, the same instant one step would give.
    const bool beyond32Bits =
        amount < std::numeric_limits<int32_t>::min() || amount > std::numeric_limits<int32_t>::max();
    if (beyond32Bits && (unit == NSCalendarUnitSecond || unit == NSCalendarUnitMinute)) {
        const int64_t perHour = unit == NSCalendarUnitSecond ? 3600 : 60;
        // Example: 3,000,000,000 seconds becomes 833,333 hours plus 1,200 seconds; a negative
        // count splits the same way with both parts negative, since / and % truncate toward zero.
        c.setHour(amount / perHour);
        c.setValue(amount % perHour, unit);
    } else {
        c.setValue(amount, unit);
    }
    return DUDate::implicitCalendar()->dateByAddingComponents(c, date).value_or(date);
}

// Whole units between the two dates, counted from the earlier one, signed by the receiver's side.
int64_t unitsFrom(const NSDate& self, const NSDate& date, const NSCalendarPtr& calendar, NSCalendarUnit unit) {
    // A null calendar falls back to the implicit one, so callers may pass none.
    NSCalendarPtr cal = calendar ? calendar : DUDate::implicitCalendar();
    NSDate earliest = self.earlierDate(date);
    NSDate latest = earliest == self ? date : self;
    int64_t difference = 0;
    // Months are read together with years and folded in, so a gap of 1 year and 3 months counts as
    // 15.
    if (unit == NSCalendarUnitMonth) {
        NSDateComponents c = cal->components(NSCalendarUnitYear | NSCalendarUnitMonth, earliest, latest);
        difference = c.month() + 12 * c.year();
    } else {
        difference = cal->components(unit, earliest, latest).valueForComponent(unit);
    }
    // Signed by order: with self on 1 Jan and date on 15 Mar the count is 2 months, returned as -2
    // because self is the earlier; equal dates give 0 either way.
    return earliest == self ? -difference : difference;
}

// The amount to add when subtracting n: -n, except that the most negative amount (whose
// negation does not fit) becomes the most positive one; either lies far beyond any date.
int64_t negated(int64_t n) { return n == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -n; }

// Turns a negative count into 0, which keeps only the distance in one direction.
template <class T>
T positive(T value) { return value > 0 ? value : T(0); }

}  // namespace

namespace DUDate {

NSDate dateByAddingYears(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitYear, n); }
NSDate dateByAddingMonths(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitMonth, n); }
NSDate dateByAddingWeeks(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitWeekOfYear, n); }
NSDate dateByAddingDays(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitDay, n); }
NSDate dateByAddingHours(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitHour, n); }
NSDate dateByAddingMinutes(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitMinute, n); }
NSDate dateByAddingSeconds(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitSecond, n); }
// Subtraction is addition of the negated count, so it shares adding's 32-bit split and its
// fallback to the unchanged date.
NSDate dateBySubtractingYears(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitYear, negated(n)); }
NSDate dateBySubtractingMonths(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitMonth, negated(n)); }
NSDate dateBySubtractingWeeks(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitWeekOfYear, negated(n)); }
NSDate dateBySubtractingDays(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitDay, negated(n)); }
NSDate dateBySubtractingHours(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitHour, negated(n)); }
NSDate dateBySubtractingMinutes(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitMinute, negated(n)); }
NSDate dateBySubtractingSeconds(const NSDate& self, int64_t n) { return adding(self, NSCalendarUnitSecond, negated(n)); }

int64_t yearsFrom(const NSDate& self, const NSDate& date, const NSCalendarPtr& calendar) {
    return unitsFrom(self, date, calendar, NSCalendarUnitYear);
}
int64_t monthsFrom(const NSDate& self, const NSDate& date, const NSCalendarPtr& calendar) {
    return unitsFrom(self, date, calendar, NSCalendarUnitMonth);
}
int64_t weeksFrom(const NSDate& self, const NSDate& date, const NSCalendarPtr& calendar) {
    return unitsFrom(self, date, calendar, NSCalendarUnitWeekOfYear);
}
int64_t daysFrom(const NSDate& self, const NSDate& date, const NSCalendarPtr& calendar) {
    return unitsFrom(self, date, calendar, NSCalendarUnitDay);
}
// Unlike the calendar counts, these divide the raw interval and keep the fraction: self 90 minutes
// after date gives 1.5 hours, and the sign is positive when self is the later date.
double hoursFrom(const NSDate& self, const NSDate& date) { return self.timeIntervalSinceDate(date) / 3600; }
double minutesFrom(const NSDate& self, const NSDate& date) { return self.timeIntervalSinceDate(date) / 60; }
double secondsFrom(const NSDate& self, const NSDate& date) { return self.timeIntervalSinceDate(date); }

// How far self lies before date: self three days before date has daysFrom -3 and returns 3, while
// a self after date returns 0.
int64_t yearsEarlierThan(const NSDate& self, const NSDate& date) { return positive(-yearsFrom(self, date)); }
int64_t monthsEarlierThan(const NSDate& self, const NSDate& date) { return positive(-monthsFrom(self, date)); }
int64_t weeksEarlierThan(const NSDate& self, const NSDate& date) { return positive(-weeksFrom(self, date)); }
int64_t daysEarlierThan(const NSDate& self, const NSDate& date) { return positive(-daysFrom(self, date)); }
double hoursEarlierThan(const NSDate& self, const NSDate& date) { return positive(-hoursFrom(self, date)); }
double minutesEarlierThan(const NSDate& self, const NSDate& date) { return positive(-minutesFrom(self, date)); }
double secondsEarlierThan(const NSDate& self, const NSDate& date) { return positive(-secondsFrom(self, date)); }

// How far self lies after date, 0 when self is earlier or equal.
int64_t yearsLaterThan(const NSDate& self, const NSDate& date) { return positive(yearsFrom(self, date)); }
int64_t monthsLaterThan(const NSDate& self, const NSDate& date) { return positive(monthsFrom(self, date)); }
int64_t weeksLaterThan(const NSDate& self, const NSDate& date) { return positive(weeksFrom(self, date)); }
int64_t daysLaterThan(const NSDate& self, const NSDate& date) { return positive(daysFrom(self, date)); }
double hoursLaterThan(const NSDate& self, const NSDate& date) { return positive(hoursFrom(self, date)); }
double minutesLaterThan(const NSDate& self, const NSDate& date) { return positive(minutesFrom(self, date)); }
double secondsLaterThan(const NSDate& self, const NSDate& date) { return positive(secondsFrom(self, date)); }

// Distance from self back to the current moment, 0 for a future date; NSDate::date() is read anew
// on each call.
int64_t yearsAgo(const NSDate& self) { return yearsEarlierThan(self, NSDate::date()); }
int64_t monthsAgo(const NSDate& self) { return monthsEarlierThan(self, NSDate::date()); }
int64_t weeksAgo(const NSDate& self) { return weeksEarlierThan(self, NSDate::date()); }
int64_t daysAgo(const NSDate& self) { return daysEarlierThan(self, NSDate::date()); }
double hoursAgo(const NSDate& self) { return hoursEarlierThan(self, NSDate::date()); }
double minutesAgo(const NSDate& self) { return minutesEarlierThan(self, NSDate::date()); }
double secondsAgo(const NSDate& self) { return secondsEarlierThan(self, NSDate::date()); }

// Distance from now forward to self, 0 for a past date.
int64_t yearsUntil(const NSDate& self) { return yearsLaterThan(self, NSDate::date()); }
int64_t monthsUntil(const NSDate& self) { return monthsLaterThan(self, NSDate::date()); }
int64_t weeksUntil(const NSDate& self) { return weeksLaterThan(self, NSDate::date()); }
int64_t daysUntil(const NSDate& self) { return daysLaterThan(self, NSDate::date()); }
double hoursUntil(const NSDate& self) { return hoursLaterThan(self, NSDate::date()); }
double minutesUntil(const NSDate& self) { return minutesLaterThan(self, NSDate::date()); }
double secondsUntil(const NSDate& self) { return secondsLaterThan(self, NSDate::date()); }

// Compares seconds since 1970 directly, with no calendar, so equal instants are neither earlier
// nor later.
bool isEarlierThan(const NSDate& self, const NSDate& date) { return self.timeIntervalSince1970() < date.timeIntervalSince1970(); }
bool isLaterThan(const NSDate& self, const NSDate& date) { return self.timeIntervalSince1970() > date.timeIntervalSince1970(); }
bool isEarlierThanOrEqualTo(const NSDate& self, const NSDate& date) {
    return self.timeIntervalSince1970() <= date.timeIntervalSince1970();
}
bool isLaterThanOrEqualTo(const NSDate& self, const NSDate& date) {
    return self.timeIntervalSince1970() >= date.timeIntervalSince1970();
}

}  // namespace DUDate
