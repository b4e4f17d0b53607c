/*
 * Checks the Gregorian NSCalendar against fixed instants: the fields of a date, adding single
 * units and sets of components, building dates from components, differences in whole units, day
 * starts, ranges and ordinality, and the calendar's settings. The fixture pins the default zone
 * and locale, so results do not depend on the machine. Each test builds calendars with gregorianIn
 * for the zone it needs and instants with utc. Daylight-saving cases use New York, where 2021
 * switched forward on Mar 14 and back on Nov 7. Later tests probe instants the calendar cannot
 * place, huge counts, and one calendar used from several threads.
 */
#include <platform_foundation/NSCalendar.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "DateTestSupport.h"

namespace {

// Every field unit except nanosecond, calendar and time zone, so components taken with it leave
// those three unset.
constexpr NSCalendarUnit kAllFields = NSCalendarUnitEra | NSCalendarUnitYear | NSCalendarUnitMonth |
                                      NSCalendarUnitDay | NSCalendarUnitHour | NSCalendarUnitMinute |
                                      NSCalendarUnitSecond | NSCalendarUnitWeekday | NSCalendarUnitWeekdayOrdinal |
                                      NSCalendarUnitQuarter | NSCalendarUnitWeekOfMonth | NSCalendarUnitWeekOfYear |
                                      NSCalendarUnitYearForWeekOfYear;

class NSCalendarTest : public PinnedDefaultsTest {};

// ---------------------------------------------------------------------------------------------
// Components of a date

struct ComponentsCase {
    // One expected value per field; weekday counts from 1 for Sunday.
    const char* what;
    const char* zone;
    const char* locale;
    NSDate date;
    NSInteger year, month, day, hour, minute, weekday, weekdayOrdinal, quarter, weekOfMonth, weekOfYear,
        yearForWeekOfYear;
};

TEST_F(NSCalendarTest, ComponentsOfFixedDates) {
    // Worked case: 08:00 UTC on Mar 14 2021 is 04:00 EDT, a Sunday (weekday 1), the second Sunday
    // of March, and in the third Sunday-first week of a month that began on Monday Mar 1. The
    // ru_RU case counts Monday-first weeks that need four days in week one: Jan 1 2021 is a Friday
    // in a three-day week, so it falls in week 53 of 2020 and week 0 of its month.
    const ComponentsCase cases[] = {
        {"New York, first day of DST", "America/New_York", "en_US", utc(2021, 3, 14, 8), 2021, 3, 14, 4, 0, 1, 2, 1,
         3, 12, 2021},
        {"last days of a year belong to week 1 of the next", "UTC", "en_US", utc(2021, 12, 31, 12), 2021, 12, 31, 12,
         0, 6, 5, 4, 5, 1, 2022},
        {"Monday-first weeks of four days: Jan 1 is in week 53", "UTC", "ru_RU", utc(2021, 1, 1, 12), 2021, 1, 1, 12,
         0, 6, 1, 1, 0, 53, 2020},
        {"Moscow is already on the next day", "Europe/Moscow", "en_US", utc(2021, 3, 14, 21, 30), 2021, 3, 15, 0, 30,
         2, 3, 1, 3, 12, 2021},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh calendar per case, so one case's zone and locale cannot carry into the next.
        auto cal = gregorianIn(c.zone, c.locale);
        NSDateComponents got = cal->components(kAllFields, c.date);
        EXPECT_EQ(got.era(), 1);
        EXPECT_EQ(got.year(), c.year);
        EXPECT_EQ(got.month(), c.month);
        EXPECT_EQ(got.day(), c.day);
        EXPECT_EQ(got.hour(), c.hour);
        EXPECT_EQ(got.minute(), c.minute);
        EXPECT_EQ(got.second(), 0);
        EXPECT_EQ(got.weekday(), c.weekday);
        EXPECT_EQ(got.weekdayOrdinal(), c.weekdayOrdinal);
        EXPECT_EQ(got.quarter(), c.quarter);
        EXPECT_EQ(got.weekOfMonth(), c.weekOfMonth);
        EXPECT_EQ(got.weekOfYear(), c.weekOfYear);
        EXPECT_EQ(got.yearForWeekOfYear(), c.yearForWeekOfYear);
        // Nanosecond is not in kAllFields, so it stays undefined.
        EXPECT_EQ(got.nanosecond(), NSDateComponentUndefined);
    }
}

TEST_F(NSCalendarTest, OnlyRequestedComponentsAreSet) {
    auto cal = gregorianIn("UTC");
    NSDateComponents got = cal->components(NSCalendarUnitYear | NSCalendarUnitSecond, utc(2021, 5, 6, 7, 8, 9));
    EXPECT_EQ(got.year(), 2021);
    EXPECT_EQ(got.second(), 9);
    // Unrequested fields read as the undefined marker rather than zero.
    EXPECT_EQ(got.month(), NSDateComponentUndefined);
    EXPECT_EQ(got.day(), NSDateComponentUndefined);
    EXPECT_EQ(got.valueForComponent(NSCalendarUnitWeekday), NSDateComponentUndefined);
    // Calendar and time zone are set only when their units are requested.
    EXPECT_EQ(got.calendar(), nullptr);
    EXPECT_EQ(got.timeZone(), nullptr);
    // The undefined marker is INT64_MAX, so every real value compares below it.
    EXPECT_EQ(NSDateComponentUndefined, INT64_MAX);
}

TEST_F(NSCalendarTest, NanosecondCalendarAndTimeZoneUnits) {
    auto cal = gregorianIn("Europe/Moscow");
    // 0.25 s after 07:08:09 UTC; Moscow is UTC+3, so the hour is 10.
    NSDate date = utc(2021, 5, 6, 7, 8, 9).dateByAddingTimeInterval(0.25);
    NSDateComponents got = cal->components(
        NSCalendarUnitSecond | NSCalendarUnitNanosecond | NSCalendarUnitCalendar | NSCalendarUnitTimeZone, date);
    EXPECT_EQ(got.second(), 9);
    EXPECT_EQ(got.nanosecond(), 250000000);
    EXPECT_EQ(got.calendar(), cal);
    ASSERT_TRUE(got.timeZone());
    EXPECT_EQ(got.timeZone()->name(), "Europe/Moscow");
    EXPECT_EQ(cal->component(NSCalendarUnitHour, date), 10);
    // component takes exactly one unit; a combination of units answers undefined.
    EXPECT_EQ(cal->component(NSCalendarUnitHour | NSCalendarUnitDay, date), NSDateComponentUndefined);
}

TEST_F(NSCalendarTest, OldUnitNamesAreTheSameUnits) {
    auto cal = gregorianIn("UTC");
    NSDate date = utc(2021, 3, 17, 12);
    EXPECT_EQ(cal->components(NSYearCalendarUnit | NSMonthCalendarUnit | NSDayCalendarUnit | NSWeekdayCalendarUnit,
                              date),
              cal->components(NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay | NSCalendarUnitWeekday,
                              date));
    // NSWeekCalendarUnit answers the same as week of year.
    EXPECT_EQ(cal->component(NSWeekCalendarUnit, date), cal->component(NSCalendarUnitWeekOfYear, date));
}

// ---------------------------------------------------------------------------------------------
// Adding

struct AddCase {
    const char* what;
    NSDate from;
    NSCalendarUnit unit;
    NSInteger value;
    NSDate expected;
};

// Most cases start at noon local time written in UTC: 17:00 UTC is 12:00 EST and 16:00 UTC is
// 12:00 EDT. A day added across a switch moves the UTC hour while the wall time stays at noon.
// Twenty-four hours added keeps the UTC hour and so lands at 13:00 or 11:00 local. Month and year
// additions pin the day to the end of a shorter month instead of overflowing into the next one.
TEST_F(NSCalendarTest, AddingOneUnitInNewYork) {
    // New York: EST is UTC-5, EDT (from 2021-03-14 02:00 to 2021-11-07 02:00) UTC-4.
    const AddCase cases[] = {
        {"Jan 31 + 1 month pins to Feb 28", utc(2021, 1, 31, 17), NSCalendarUnitMonth, 1, utc(2021, 2, 28, 17)},
        {"Jan 31 + 1 month in a leap year", utc(2024, 1, 31, 17), NSCalendarUnitMonth, 1, utc(2024, 2, 29, 17)},
        {"Mar 31 - 1 month", utc(2021, 3, 31, 16), NSCalendarUnitMonth, -1, utc(2021, 2, 28, 17)},
        {"Feb 29 + 1 year pins to Feb 28", utc(2024, 2, 29, 17), NSCalendarUnitYear, 1, utc(2025, 2, 28, 17)},
        {"Feb 29 + 4 years", utc(2024, 2, 29, 17), NSCalendarUnitYear, 4, utc(2028, 2, 29, 17)},
        {"Dec 31 + 1 day", utc(2021, 12, 31, 17), NSCalendarUnitDay, 1, utc(2022, 1, 1, 17)},
        {"a day across spring-forward keeps noon", utc(2021, 3, 13, 17), NSCalendarUnitDay, 1, utc(2021, 3, 14, 16)},
        {"24 hours across spring-forward", utc(2021, 3, 13, 17), NSCalendarUnitHour, 24, utc(2021, 3, 14, 17)},
        {"a day across fall-back keeps noon", utc(2021, 11, 6, 16), NSCalendarUnitDay, 1, utc(2021, 11, 7, 17)},
        {"24 hours across fall-back", utc(2021, 11, 6, 16), NSCalendarUnitHour, 24, utc(2021, 11, 7, 16)},
        {"a day back across spring-forward", utc(2021, 3, 14, 16), NSCalendarUnitDay, -1, utc(2021, 3, 13, 17)},
        {"a week of the year is seven calendar days", utc(2021, 3, 10, 17), NSCalendarUnitWeekOfYear, 1,
         utc(2021, 3, 17, 16)},
        {"a quarter is three months", utc(2021, 1, 31, 17), NSCalendarUnitQuarter, 1, utc(2021, 4, 30, 16)},
        {"minus one second crosses the year", utc(2022, 1, 1, 5), NSCalendarUnitSecond, -1,
         utc(2022, 1, 1, 4, 59, 59)},
        {"90 minutes", utc(2021, 6, 1, 12), NSCalendarUnitMinute, 90, utc(2021, 6, 1, 13, 30)},
        {"zero changes nothing", utc(2021, 6, 1, 12), NSCalendarUnitMonth, 0, utc(2021, 6, 1, 12)},
    };
    auto cal = gregorianIn("America/New_York");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // dateByAddingUnit returns an optional; the cases below show it empty for unsupported or
        // out-of-range additions.
        auto got = cal->dateByAddingUnit(c.unit, c.value, c.from);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->timeIntervalSince1970(), c.expected.timeIntervalSince1970());
    }
}

TEST_F(NSCalendarTest, AddingSeveralComponentsGoesFromLargestToSmallest) {
    auto cal = gregorianIn("America/New_York");
    NSDateComponents monthAndDay;
    monthAndDay.setMonth(1);
    monthAndDay.setDay(1);
    // Jan 31 -> Feb 28 -> Mar 1, not Jan 31 -> Feb 1 -> Mar 1 by luck.
    EXPECT_EQ(cal->dateByAddingComponents(monthAndDay, utc(2021, 1, 31, 17)), utc(2021, 3, 1, 17));

    // Year first: Feb 29 2020 12:00 EST plus a year pins to Feb 28 2021. Two hours back then gives
    // 10:00 EST (15:00 UTC). Half a second is added to the 0.25 already there, giving 0.75.
    NSDateComponents mixed;
    mixed.setYear(1);
    mixed.setHour(-2);
    mixed.setNanosecond(500000000);
    NSDate from = utc(2020, 2, 29, 17).dateByAddingTimeInterval(0.25);
    EXPECT_EQ(cal->dateByAddingComponents(mixed, from), utc(2021, 2, 28, 15).dateByAddingTimeInterval(0.75));
}

// NSCalendarWrapComponents changes the unit within its own range and leaves larger units alone.
TEST_F(NSCalendarTest, WrapOptionRollsWithoutCarrying) {
    auto cal = gregorianIn("America/New_York");
    NSDate lateJan31 = utc(2021, 2, 1, 4);  // Jan 31 23:00 EST
    // 23:00 plus two hours wraps to 01:00 of the same day instead of carrying into Feb 1.
    EXPECT_EQ(cal->dateByAddingUnit(NSCalendarUnitHour, 2, lateJan31, NSCalendarWrapComponents),
              utc(2021, 1, 31, 6));  // Jan 31 01:00 EST
    EXPECT_EQ(cal->dateByAddingUnit(NSCalendarUnitHour, 2, lateJan31), utc(2021, 2, 1, 6));
    // Month 3 plus 11 wraps round twelve months to 2, February of the same year.
    EXPECT_EQ(cal->dateByAddingUnit(NSCalendarUnitMonth, 11, utc(2021, 3, 1, 17), NSCalendarWrapComponents),
              utc(2021, 2, 1, 17));
}

TEST_F(NSCalendarTest, AddingSomethingThatIsNotOneUnitGivesNothing) {
    auto cal = gregorianIn("UTC");
    // Only a single unit can be added; two units combined, or a unit that is not a span of time,
    // give no date.
    EXPECT_FALSE(cal->dateByAddingUnit(NSCalendarUnitYear | NSCalendarUnitMonth, 1, utc(2021, 1, 1)));
    EXPECT_FALSE(cal->dateByAddingUnit(NSCalendarUnitTimeZone, 1, utc(2021, 1, 1)));
    NSDateComponents huge;
    // INT32_MAX quarters is billions of months, far past the calendar's reach, so the sum gives no
    // date.
    huge.setQuarter(INT32_MAX);
    EXPECT_FALSE(cal->dateByAddingComponents(huge, utc(2021, 1, 1)));
    // Three times this count wraps to 5 in 64 bits: it added fifteen months.
    EXPECT_FALSE(cal->dateByAddingUnit(NSCalendarUnitQuarter, NSInteger{6148914691236517207}, utc(2021, 1, 1)));
}

// The calendar holds instants within about 5.8 million years of 1970 and counts their days in
// 32 bits. Arithmetic reaching beyond came back clamped to the last instant it holds or wrapped
// round to the other side (a day added to a far date gave an earlier one), and an instant it
// cannot place (NaN, infinite, beyond) answered made-up ranges.
TEST_F(NSCalendarTest, ArithmeticBeyondWhatTheCalendarHoldsGivesNothing) {
    auto cal = gregorianIn("UTC");
    const NSDate distantFuture = NSDate::distantFuture();
    const NSDate lastInstant = NSDate::dateWithTimeIntervalSince1970(183882168921600.0);  // the calendar's last
    // Instants the calendar cannot place: NaN, both infinities, and 1e20 s on either side. Each
    // must fail every operation. Adding a day gives no date, with or without wrapping; rangeOfUnit
    // returns false; ordinality and the range of a smaller unit answer NSNotFound.
    const NSDate unplaceable[] = {NSDate(std::numeric_limits<double>::quiet_NaN()),
                                  NSDate(std::numeric_limits<double>::infinity()),
                                  NSDate(-std::numeric_limits<double>::infinity()), NSDate(1e20), NSDate(-1e20)};
    for (const NSDate& date : unplaceable) {
        SCOPED_TRACE(date.timeIntervalSinceReferenceDate());
        EXPECT_FALSE(cal->dateByAddingUnit(NSCalendarUnitDay, 1, date));
        EXPECT_FALSE(cal->dateByAddingUnit(NSCalendarUnitDay, 1, date, NSCalendarWrapComponents));
        NSDate start;
        NSTimeInterval length = 0;
        EXPECT_FALSE(cal->rangeOfUnit(NSCalendarUnitDay, &start, &length, date));
        EXPECT_EQ(cal->ordinalityOfUnit(NSCalendarUnitDay, NSCalendarUnitMonth, date), static_cast<NSUInteger>(NSNotFound));
        EXPECT_EQ(cal->rangeOfUnit(NSCalendarUnitDay, NSCalendarUnitMonth, date).location,
                  static_cast<NSUInteger>(NSNotFound));
    }

    struct Addition {
        const char* what;
        NSCalendarUnit unit;
        NSInteger amount;
        NSDate date;
    };
    // Each addition starts from a placeable instant but would end beyond the range; the seconds
    // case starts 1000 s before the last instant and adds two billion.
    const Addition beyond[] = {
        {"two billion years after the distant future", NSCalendarUnitYear, 2000000000, distantFuture},
        {"two billion years before the distant past", NSCalendarUnitYear, -2000000000, NSDate::distantPast()},
        {"seconds past the last instant", NSCalendarUnitSecond, 2000000000, lastInstant.dateByAddingTimeInterval(-1000)},
        {"two billion weeks", NSCalendarUnitWeekOfYear, 2000000000, utc(2021, 1, 1)},
    };
    for (const auto& c : beyond) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(cal->dateByAddingUnit(c.unit, c.amount, c.date));
    }
    // Far, but within reach.
    auto later = cal->dateByAddingUnit(NSCalendarUnitYear, 5000000, utc(2021, 3, 1));
    ASSERT_TRUE(later);
    EXPECT_EQ(cal->component(NSCalendarUnitYear, *later), 5002021);
    EXPECT_EQ(cal->component(NSCalendarUnitDay, *later), 1);

    // 6 million years and beyond are out of reach, while 5 million is accepted further down;
    // together these bracket the limit.
    for (NSInteger year : {NSInteger{6000000}, NSInteger{300000000}, NSInteger{INT32_MAX}, NSInteger{-INT32_MAX}}) {
        SCOPED_TRACE(year);
        NSDateComponents c;
        c.setYear(year);
        c.setMonth(1);
        c.setDay(1);
        EXPECT_FALSE(cal->dateFromComponents(c));
    }
    // Day counts carry over into years, as far as the calendar goes.
    NSDateComponents manyDays;
    manyDays.setYear(2021);
    manyDays.setDay(1000000000);
    auto farDay = cal->dateFromComponents(manyDays);
    ASSERT_TRUE(farDay);
    // With no month given, day 1 is Jan 1, so day 1000000000 is 999999999 days later; the
    // one-second tolerance allows for rounding in the double.
    EXPECT_NEAR(farDay->timeIntervalSinceDate(utc(2021, 1, 1)), 999999999.0 * 86400, 1);
    manyDays.setDay(INT32_MAX);
    // INT32_MAX days runs past what the calendar holds, so no date.
    EXPECT_FALSE(cal->dateFromComponents(manyDays));
    NSDateComponents farYear;
    farYear.setYear(5000000);
    farYear.setMonth(6);
    farYear.setDay(15);
    auto far = cal->dateFromComponents(farYear);
    ASSERT_TRUE(far);
    EXPECT_EQ(cal->component(NSCalendarUnitYear, *far), 5000000);
}

// Fields of an instant the calendar cannot place were worked out from whatever the calendar made of
// it (a NaN instant is no number of days at all; a far one was taken at the calendar's end and
// gave a year it is not in): they are undefined, and so is every count of units to or from it.
TEST_F(NSCalendarTest, FieldsOfAnInstantTheCalendarCannotPlaceAreUndefined) {
    auto cal = gregorianIn("UTC");
    const struct {
        const char* what;
        NSDate date;
    } cases[] = {
        {"NaN", NSDate(std::numeric_limits<double>::quiet_NaN())},
        {"infinite", NSDate(std::numeric_limits<double>::infinity())},
        {"minus infinite", NSDate(-std::numeric_limits<double>::infinity())},
        {"beyond the last instant", NSDate::dateWithTimeIntervalSince1970(183882168921600.0 + 86400 * 365.0)},
        {"far past", NSDate(-1e20)},
    };
    const NSDate known = utc(2021, 6, 1, 12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Nanosecond is requested as well; every field of an unplaceable instant must come back
        // undefined.
        NSDateComponents got = cal->components(kAllFields | NSCalendarUnitNanosecond, c.date);
        for (NSCalendarUnit unit : {NSCalendarUnitEra, NSCalendarUnitYear, NSCalendarUnitMonth, NSCalendarUnitDay,
                                    NSCalendarUnitHour, NSCalendarUnitSecond, NSCalendarUnitWeekday,
                                    NSCalendarUnitQuarter, NSCalendarUnitWeekOfYear, NSCalendarUnitNanosecond}) {
            EXPECT_EQ(got.valueForComponent(unit), NSDateComponentUndefined) << unit;
            EXPECT_EQ(cal->component(unit, c.date), NSDateComponentUndefined) << unit;
        }
        // Spans are checked in both directions, with a placeable instant on the other side.
        for (const auto& [from, to] : {std::pair{known, c.date}, std::pair{c.date, known}}) {
            NSDateComponents span = cal->components(NSCalendarUnitYear | NSCalendarUnitDay | NSCalendarUnitSecond |
                                                        NSCalendarUnitNanosecond,
                                                    from, to);
            EXPECT_EQ(span.year(), NSDateComponentUndefined);
            EXPECT_EQ(span.day(), NSDateComponentUndefined);
            EXPECT_EQ(span.second(), NSDateComponentUndefined);
            EXPECT_EQ(span.nanosecond(), NSDateComponentUndefined);
        }
        // startOfDayForDate returns an unplaceable instant unchanged; NaN never equals itself, so
        // that case is matched by isnan on both sides.
        const double start = cal->startOfDayForDate(c.date).timeIntervalSinceReferenceDate();
        const double given = c.date.timeIntervalSinceReferenceDate();
        EXPECT_TRUE(start == given || (std::isnan(start) && std::isnan(given))) << start;
    }
    // The last instant the calendar holds still has its fields.
    EXPECT_NE(cal->component(NSCalendarUnitYear, NSDate::dateWithTimeIntervalSince1970(183882168921600.0 - 1000)),
              NSDateComponentUndefined);
}

// ---------------------------------------------------------------------------------------------
// Dates from components

NSDateComponents ymd(NSInteger y, NSInteger m, NSInteger d, NSInteger hour = NSDateComponentUndefined,
                     NSInteger minute = NSDateComponentUndefined) {
    // Builds year, month and day with an optional hour and minute; leaving these undefined gives
    // midnight in the cases below.
    NSDateComponents c;
    c.setYear(y);
    c.setMonth(m);
    c.setDay(d);
    c.setHour(hour);
    c.setMinute(minute);
    return c;
}

TEST_F(NSCalendarTest, DateFromComponentsInNewYork) {
    auto cal = gregorianIn("America/New_York");
    struct Case {
        const char* what;
        NSDateComponents components;
        NSDate expected;
    };
    // The components' zone overrides the calendar's New York zone: midnight of Mar 14 in Moscow is
    // 21:00 UTC on Mar 13.
    NSDateComponents moscowDay = ymd(2021, 3, 14);
    moscowDay.setTimeZone(zone("Europe/Moscow"));
    NSDateComponents dayAndWeek = ymd(2021, 3, 14);
    dayAndWeek.setWeekOfYear(40);
    NSDateComponents thanksgiving;
    thanksgiving.setYear(2021);
    thanksgiving.setMonth(11);
    // Weekday 5 is Thursday; with ordinal 4 and no day, the date is the fourth Thursday, Nov 25
    // 2021.
    thanksgiving.setWeekday(5);
    thanksgiving.setWeekdayOrdinal(4);
    NSDateComponents withNanos = ymd(2021, 6, 1, 12);
    withNanos.setNanosecond(500000000);
    // Worked gap case: 02:30 on Mar 14 does not exist in New York, and the result 07:30 UTC is
    // 03:30 EDT, an hour later. 01:30 on Nov 7 occurs twice, and 05:30 UTC is the EDT pass. Month
    // 13 and day 0 roll into neighbouring months rather than being rejected.
    const Case cases[] = {
        {"midnight of a day", ymd(2021, 3, 14), utc(2021, 3, 14, 5)},
        {"a skipped wall time moves past the gap", ymd(2021, 3, 14, 2, 30), utc(2021, 3, 14, 7, 30)},
        {"a repeated wall time takes the first one", ymd(2021, 11, 7, 1, 30), utc(2021, 11, 7, 5, 30)},
        {"month 13 is January of the next year", ymd(2021, 13, 1), utc(2022, 1, 1, 5)},
        {"day 0 is the last day of the month before", ymd(2024, 3, 0), utc(2024, 2, 29, 5)},
        {"the components' zone wins over the calendar's", moscowDay, utc(2021, 3, 13, 21)},
        {"a day of month wins over a week of year", dayAndWeek, utc(2021, 3, 14, 5)},
        {"fourth Thursday of November", thanksgiving, utc(2021, 11, 25, 5)},
        {"nanoseconds are kept", withNanos, utc(2021, 6, 1, 16).dateByAddingTimeInterval(0.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = cal->dateFromComponents(c.components);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->timeIntervalSince1970(), c.expected.timeIntervalSince1970());
    }
    // The smallest month has no month before it to stand for (it wrapped to the largest).
    EXPECT_FALSE(cal->dateFromComponents(ymd(2021, INT32_MIN, 1)));
}

TEST_F(NSCalendarTest, WeekBasedDateFromComponents) {
    auto cal = gregorianIn("UTC");
    // Monday-first weeks that need four days: weekday 6 (Friday) of week 53 of 2020 is Jan 1 2021,
    // the same date the ru_RU case placed in that week.
    cal->setFirstWeekday(2);
    cal->setMinimumDaysInFirstWeek(4);
    NSDateComponents c;
    c.setYearForWeekOfYear(2020);
    c.setWeekOfYear(53);
    c.setWeekday(6);
    EXPECT_EQ(cal->dateFromComponents(c), utc(2021, 1, 1));
}

TEST_F(NSCalendarTest, ComponentsRebuildTheSameDate) {
    auto cal = gregorianIn("America/New_York");
    // (The second pass of a repeated hour cannot come back: its components name the first pass.)
    for (NSDate date : {utc(2021, 3, 14, 6, 59, 59), utc(2021, 3, 14, 7), utc(2021, 11, 7, 5, 30),
                        utc(2021, 11, 7, 7), utc(2024, 2, 29, 23, 59, 59), utc(1999, 12, 31, 12)}) {
        SCOPED_TRACE(date.description());
        // The time zone is requested so that the components carry the zone they were taken in.
        NSDateComponents c = cal->components(kAllFields | NSCalendarUnitTimeZone, date);
        EXPECT_EQ(cal->dateFromComponents(c), date);
        // c.date() needs the calendar set on the components; without one there is no date, as the
        // next test shows.
        c.setCalendar(cal);
        EXPECT_EQ(c.date(), date);
    }
}

TEST_F(NSCalendarTest, ComponentsWithoutCalendarHaveNoDate) {
    EXPECT_FALSE(ymd(2021, 1, 1).date());
}

// ---------------------------------------------------------------------------------------------
// Differences

struct DifferenceCase {
    const char* what;
    const char* zone;
    NSDate from, to;
    NSCalendarUnit units;
    // Expected count for each unit, with U where the unit is not requested.
    NSInteger year, month, week, day, hour, minute, second;
};

TEST_F(NSCalendarTest, DifferencesInWholeUnits) {
    constexpr NSInteger U = NSDateComponentUndefined;
    // Seconds from 1950-01-01 to 2021-01-01 00:00:01: 25933 days times 86400 is 2240611200, plus 1
    // gives 2240611201, above INT32_MAX. With minutes and seconds both requested, 126227980800 -
    // 61 seconds splits into 2103799678 minutes and 59 seconds. Jan 31 to Feb 28 is a whole month
    // with 0 days left, because adding a month to Jan 31 lands there.
    const DifferenceCase cases[] = {
        {"a month and five days", "UTC", utc(2021, 1, 10), utc(2021, 2, 15), NSCalendarUnitMonth | NSCalendarUnitDay,
         U, 1, U, 5, U, U, U},
        {"backwards is negative", "UTC", utc(2021, 2, 15), utc(2021, 1, 10), NSCalendarUnitMonth | NSCalendarUnitDay,
         U, -1, U, -5, U, U, U},
        {"less than a month", "UTC", utc(2021, 1, 10), utc(2021, 2, 5), NSCalendarUnitMonth, U, 0, U, U, U, U, U},
        {"fifteen months", "UTC", utc(2021, 1, 10), utc(2022, 4, 10), NSCalendarUnitMonth, U, 15, U, U, U, U, U},
        {"a year and three months", "UTC", utc(2021, 1, 10), utc(2022, 4, 10), NSCalendarUnitYear | NSCalendarUnitMonth,
         1, 3, U, U, U, U, U},
        {"a year less a second", "UTC", utc(2020, 6, 1), utc(2021, 5, 31, 23, 59, 59), NSCalendarUnitYear, 0, U, U, U,
         U, U, U},
        {"Jan 31 to Feb 28 is the month that adding gives", "UTC", utc(2021, 1, 31), utc(2021, 2, 28),
         NSCalendarUnitMonth | NSCalendarUnitDay, U, 1, U, 0, U, U, U},
        {"two weeks and a day", "UTC", utc(2021, 3, 1), utc(2021, 3, 16), NSCalendarUnitWeekOfYear | NSCalendarUnitDay,
         U, U, 2, 1, U, U, U},
        {"under a day across midnight", "UTC", utc(2021, 1, 1, 12), utc(2021, 1, 2, 11, 59),
         NSCalendarUnitHour | NSCalendarUnitMinute | NSCalendarUnitSecond, U, U, U, U, 23, 59, 0},
        {"noon to noon over spring-forward is one day", "America/New_York", utc(2021, 3, 13, 17), utc(2021, 3, 14, 16),
         NSCalendarUnitDay | NSCalendarUnitHour, U, U, U, 1, 0, U, U},
        {"which is 23 hours", "America/New_York", utc(2021, 3, 13, 17), utc(2021, 3, 14, 16), NSCalendarUnitHour, U,
         U, U, U, 23, U, U},
        {"noon to noon over fall-back is 25 hours", "America/New_York", utc(2021, 11, 6, 16), utc(2021, 11, 7, 17),
         NSCalendarUnitHour, U, U, U, U, 25, U, U},
        // Over about 68 years the seconds pass 32 bits, which the calendar counted 0.
        {"seconds over 71 years", "UTC", utc(1950, 1, 1), utc(2021, 1, 1, 0, 0, 1), NSCalendarUnitSecond, U, U, U, U, U,
         U, 2240611201},
        {"seconds over 71 years backwards", "America/New_York", utc(2021, 1, 1, 0, 0, 1), utc(1950, 1, 1),
         NSCalendarUnitSecond, U, U, U, U, U, U, -2240611201},
        {"seconds from the distant past to the distant future", "UTC", NSDate::distantPast(), NSDate::distantFuture(),
         NSCalendarUnitSecond, U, U, U, U, U, U, 126227980800},
        {"minutes and seconds over 5,000 years", "UTC", NSDate::distantPast(), NSDate::distantFuture().dateByAddingTimeInterval(-61),
         NSCalendarUnitMinute | NSCalendarUnitSecond, U, U, U, U, U, 2103799678, 59},
        {"a day and the seconds left", "UTC", utc(1950, 1, 1), utc(2021, 1, 1, 0, 0, 1),
         NSCalendarUnitDay | NSCalendarUnitSecond, U, U, U, 25933, U, U, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the requested units get values; the rest stay undefined.
        NSDateComponents got = gregorianIn(c.zone)->components(c.units, c.from, c.to);
        EXPECT_EQ(got.year(), c.year);
        EXPECT_EQ(got.month(), c.month);
        EXPECT_EQ(got.weekOfYear(), c.week);
        EXPECT_EQ(got.day(), c.day);
        EXPECT_EQ(got.hour(), c.hour);
        EXPECT_EQ(got.minute(), c.minute);
        EXPECT_EQ(got.second(), c.second);
    }
}

TEST_F(NSCalendarTest, DifferenceKeepsFractionsInNanoseconds) {
    auto cal = gregorianIn("UTC");
    NSDate base = utc(2021, 1, 1);
    // From 0.25 s to 1.75 s is 1.5 s: one whole second, with the half left over in nanoseconds.
    NSDateComponents got = cal->components(NSCalendarUnitSecond | NSCalendarUnitNanosecond,
                                           base.dateByAddingTimeInterval(0.25), base.dateByAddingTimeInterval(1.75));
    EXPECT_EQ(got.second(), 1);
    EXPECT_EQ(got.nanosecond(), 500000000);
}

// Beyond about 292 years the nanoseconds do not fit in 64 bits: the count came back as the most
// negative one whichever way the span went.
TEST_F(NSCalendarTest, NanosecondsOfVeryLongSpansStopAtTheLargestCount) {
    auto cal = gregorianIn("UTC");
    // INT64_MAX - 1, one below the undefined marker and distinct from it.
    constexpr NSInteger kLargest = NSDateComponentUndefined - 1;
    struct Case {
        const char* what;
        NSDate from, to;
        NSInteger nanoseconds;
    } cases[] = {
        {"a thousand years on", utc(2021, 1, 1), utc(3021, 1, 1), kLargest},
        {"a thousand years back", utc(3021, 1, 1), utc(2021, 1, 1), -kLargest},
        {"a hundred years on", utc(2001, 1, 1), utc(2101, 1, 1), NSInteger{36524} * 86400 * 1000000000},
    };
    // From 2001 to 2101 is 36524 days (2100 is not a leap year), about 3.16e18 ns, which still
    // fits in 64 bits. A thousand years does not fit and stops at kLargest, negated for the
    // backward span.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cal->components(NSCalendarUnitNanosecond, c.from, c.to).nanosecond(), c.nanoseconds);
    }
}

TEST_F(NSCalendarTest, DifferenceThenAddingGetsBack) {
    auto cal = gregorianIn("America/New_York");
    NSCalendarUnit units = NSCalendarUnitYear | NSCalendarUnitMonth | NSCalendarUnitDay | NSCalendarUnitHour |
                           NSCalendarUnitMinute | NSCalendarUnitSecond;
    NSDate from = utc(2019, 10, 31, 15, 10, 5);
    for (NSDate to : {utc(2021, 3, 14, 8), utc(2021, 11, 7, 6, 30), utc(2017, 2, 28, 23, 59, 59)}) {
        // Differences in every unit from year to second, added back from the largest unit down,
        // must land exactly on the target, across DST forward and backwards to Feb 28 2017.
        NSDateComponents diff = cal->components(units, from, to);
        EXPECT_EQ(cal->dateByAddingComponents(diff, from), to) << to.description();
    }
}

// ---------------------------------------------------------------------------------------------
// Start of day, ranges and ordinality

TEST_F(NSCalendarTest, StartOfDay) {
    // The start of a day is local midnight written in UTC: 05:00 under EST, 04:00 under EDT. In
    // Sao Paulo on Nov 4 2018 the clock jumped from midnight to 01:00, so the day began at that
    // 01:00, which is 03:00 UTC.
    struct Case {
        const char* what;
        const char* zone;
        NSDate date, expected;
    } cases[] = {
        {"after spring-forward", "America/New_York", utc(2021, 3, 14, 19), utc(2021, 3, 14, 5)},
        {"after fall-back", "America/New_York", utc(2021, 11, 7, 20), utc(2021, 11, 7, 4)},
        {"a second before midnight", "America/New_York", utc(2021, 1, 1, 4, 59, 59), utc(2020, 12, 31, 5)},
        {"midnight itself", "America/New_York", utc(2021, 1, 1, 5), utc(2021, 1, 1, 5)},
        {"a zone that skips midnight starts the day at 01:00", "America/Sao_Paulo", utc(2018, 11, 4, 12),
         utc(2018, 11, 4, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gregorianIn(c.zone)->startOfDayForDate(c.date), c.expected);
    }
}

TEST_F(NSCalendarTest, RangeOfUnitGivesStartAndLength) {
    struct Case {
        const char* what;
        const char* zone;
        NSUInteger firstWeekday;
        NSCalendarUnit unit;
        NSDate date, start;
        // The length is the real span in seconds, so a day across a switch is 23 or 25 hours; the
        // third quarter runs July to September, 31+31+30 = 92 days.
        NSTimeInterval length;
    } cases[] = {
        {"spring-forward day is 23 hours", "America/New_York", 1, NSCalendarUnitDay, utc(2021, 3, 14, 19),
         utc(2021, 3, 14, 5), 23 * 3600},
        {"fall-back day is 25 hours", "America/New_York", 1, NSCalendarUnitDay, utc(2021, 11, 7, 20),
         utc(2021, 11, 7, 4), 25 * 3600},
        {"day without midnight", "America/Sao_Paulo", 1, NSCalendarUnitDay, utc(2018, 11, 4, 12), utc(2018, 11, 4, 3),
         23 * 3600},
        {"week from Sunday", "UTC", 1, NSCalendarUnitWeekOfYear, utc(2021, 3, 17, 12), utc(2021, 3, 14), 7 * 86400},
        {"week from Monday", "UTC", 2, NSCalendarUnitWeekOfMonth, utc(2021, 3, 17, 12), utc(2021, 3, 15), 7 * 86400},
        {"leap February", "UTC", 1, NSCalendarUnitMonth, utc(2024, 2, 10, 12), utc(2024, 2, 1), 29 * 86400},
        {"third quarter", "UTC", 1, NSCalendarUnitQuarter, utc(2021, 8, 15), utc(2021, 7, 1), 92 * 86400},
        {"leap year", "UTC", 1, NSCalendarUnitYear, utc(2024, 7, 1), utc(2024, 1, 1), 366 * 86400},
        {"repeated hour, first pass", "America/New_York", 1, NSCalendarUnitHour, utc(2021, 11, 7, 5, 30),
         utc(2021, 11, 7, 5), 3600},
        {"repeated hour, second pass", "America/New_York", 1, NSCalendarUnitHour, utc(2021, 11, 7, 6, 30),
         utc(2021, 11, 7, 6), 3600},
        {"minute", "UTC", 1, NSCalendarUnitMinute, utc(2021, 1, 1, 10, 20, 30), utc(2021, 1, 1, 10, 20), 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cal = gregorianIn(c.zone);
        // firstWeekday decides where week ranges start: for Wed Mar 17, Sunday-first gives Mar 14
        // and Monday-first gives Mar 15.
        cal->setFirstWeekday(c.firstWeekday);
        NSDate start;
        NSTimeInterval length = 0;
        ASSERT_TRUE(cal->rangeOfUnit(c.unit, &start, &length, c.date));
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(length, c.length);
    }
}

TEST_F(NSCalendarTest, RangeOfSecondDropsTheFraction) {
    NSDate start;
    NSTimeInterval length = 0;
    NSDate date = utc(2021, 1, 1, 10, 20, 30).dateByAddingTimeInterval(0.5);
    // The start is cut to the whole second and the length is 1 s.
    ASSERT_TRUE(gregorianIn("UTC")->rangeOfUnit(NSCalendarUnitSecond, &start, &length, date));
    EXPECT_EQ(start, utc(2021, 1, 1, 10, 20, 30));
    EXPECT_EQ(length, 1);
    // Era has no such range and returns false.
    EXPECT_FALSE(gregorianIn("UTC")->rangeOfUnit(NSCalendarUnitEra, &start, &length, date));
}

TEST_F(NSCalendarTest, Ordinality) {
    const NSUInteger notFound = static_cast<NSUInteger>(NSNotFound);
    // Ordinals count from 1: 00:59 is in the first hour of the day and 23:00 in the 24th; a
    // Wednesday is day 4 of a Sunday-first week and day 3 of a Monday-first one. A larger unit
    // that is in fact smaller (year in day) gives NSNotFound.
    struct Case {
        NSCalendarUnit smaller, larger;
        NSUInteger firstWeekday;
        NSDate date;
        NSUInteger expected;
    } cases[] = {
        {NSCalendarUnitDay, NSCalendarUnitMonth, 1, utc(2024, 2, 29, 12), 29},
        {NSCalendarUnitDay, NSCalendarUnitYear, 1, utc(2021, 1, 1), 1},
        {NSCalendarUnitDay, NSCalendarUnitYear, 1, utc(2024, 12, 31, 23), 366},
        {NSCalendarUnitDay, NSCalendarUnitWeekOfYear, 1, utc(2021, 3, 17), 4},  // Wednesday, weeks from Sunday
        {NSCalendarUnitDay, NSCalendarUnitWeekOfYear, 2, utc(2021, 3, 17), 3},  // weeks from Monday
        {NSCalendarUnitWeekday, NSCalendarUnitMonth, 1, utc(2021, 3, 17), 3},  // third Wednesday
        {NSCalendarUnitMonth, NSCalendarUnitYear, 1, utc(2021, 8, 15), 8},
        {NSCalendarUnitMonth, NSCalendarUnitQuarter, 1, utc(2021, 8, 15), 2},
        {NSCalendarUnitQuarter, NSCalendarUnitYear, 1, utc(2021, 8, 15), 3},
        {NSCalendarUnitWeekOfYear, NSCalendarUnitYear, 1, utc(2021, 3, 14), 12},
        {NSCalendarUnitWeekOfMonth, NSCalendarUnitMonth, 1, utc(2021, 3, 14), 3},
        {NSCalendarUnitHour, NSCalendarUnitDay, 1, utc(2021, 3, 14, 0, 59), 1},
        {NSCalendarUnitHour, NSCalendarUnitDay, 1, utc(2021, 3, 14, 23), 24},
        {NSCalendarUnitMinute, NSCalendarUnitHour, 1, utc(2021, 3, 14, 23), 1},
        {NSCalendarUnitYear, NSCalendarUnitDay, 1, utc(2021, 3, 14), notFound},
    };
    for (const auto& c : cases) {
        // A fresh calendar per case, because firstWeekday changes from case to case.
        auto cal = gregorianIn("UTC");
        cal->setFirstWeekday(c.firstWeekday);
        EXPECT_EQ(cal->ordinalityOfUnit(c.smaller, c.larger, c.date), c.expected)
            << c.smaller << " in " << c.larger << " at " << c.date.description();
    }
}

TEST_F(NSCalendarTest, RangeOfSmallerUnitInLarger) {
    const NSRange none{static_cast<NSUInteger>(NSNotFound), static_cast<NSUInteger>(NSNotFound)};
    // Hours in a day run 0 to 23 even on Mar 14, the 23-hour spring-forward day, so these are
    // ranges of field values, not counts of elapsed hours. The days of the last week of March stop
    // at the month's end. A larger unit that is smaller gives NSNotFound for both members.
    struct Case {
        NSCalendarUnit smaller, larger;
        NSDate date;
        NSRange expected;
    } cases[] = {
        {NSCalendarUnitDay, NSCalendarUnitMonth, utc(2024, 2, 10), NSMakeRange(1, 29)},
        {NSCalendarUnitDay, NSCalendarUnitMonth, utc(2023, 2, 10), NSMakeRange(1, 28)},
        {NSCalendarUnitDay, NSCalendarUnitMonth, utc(2021, 4, 10), NSMakeRange(1, 30)},
        {NSCalendarUnitDay, NSCalendarUnitYear, utc(2024, 5, 1), NSMakeRange(1, 366)},
        {NSCalendarUnitDay, NSCalendarUnitYear, utc(2023, 5, 1), NSMakeRange(1, 365)},
        {NSCalendarUnitMonth, NSCalendarUnitYear, utc(2023, 5, 1), NSMakeRange(1, 12)},
        {NSCalendarUnitHour, NSCalendarUnitDay, utc(2021, 3, 14, 12), NSMakeRange(0, 24)},
        {NSCalendarUnitWeekOfMonth, NSCalendarUnitMonth, utc(2021, 3, 14), NSMakeRange(1, 5)},
        {NSCalendarUnitWeekday, NSCalendarUnitWeekOfYear, utc(2021, 3, 14), NSMakeRange(1, 7)},
        {NSCalendarUnitDay, NSCalendarUnitWeekOfMonth, utc(2021, 3, 31), NSMakeRange(28, 4)},  // Sun 28 .. Wed 31
        {NSCalendarUnitDay, NSCalendarUnitHour, utc(2021, 3, 14), none},
    };
    auto cal = gregorianIn("America/New_York");
    for (const auto& c : cases) {
        // Shifting by 12 hours puts each UTC midnight on the named day in New York rather than on
        // the evening before.
        NSRange got = cal->rangeOfUnit(c.smaller, c.larger, c.date.dateByAddingTimeInterval(12 * 3600));
        EXPECT_EQ(got, c.expected) << c.smaller << " in " << c.larger << " at " << c.date.description() << ": {"
                                   << got.location << ", " << got.length << "}";
    }
}

TEST_F(NSCalendarTest, MaximumAndMinimumRanges) {
    auto cal = gregorianIn("UTC");
    // Maximum and minimum ranges hold for any date: days reach 31 at most and 28 at least, and
    // hours run 0 to 23; a unit with no range has location NSNotFound.
    EXPECT_EQ(cal->maximumRangeOfUnit(NSCalendarUnitWeekday), NSMakeRange(1, 7));
    EXPECT_EQ(cal->maximumRangeOfUnit(NSCalendarUnitDay), NSMakeRange(1, 31));
    EXPECT_EQ(cal->minimumRangeOfUnit(NSCalendarUnitDay), NSMakeRange(1, 28));
    EXPECT_EQ(cal->maximumRangeOfUnit(NSCalendarUnitMonth), NSMakeRange(1, 12));
    EXPECT_EQ(cal->maximumRangeOfUnit(NSCalendarUnitHour), NSMakeRange(0, 24));
    EXPECT_EQ(cal->maximumRangeOfUnit(NSCalendarUnitQuarter), NSMakeRange(1, 4));
    EXPECT_EQ(cal->maximumRangeOfUnit(NSCalendarUnitTimeZone).location, static_cast<NSUInteger>(NSNotFound));
}

// ---------------------------------------------------------------------------------------------
// Settings and shared calendars

TEST_F(NSCalendarTest, NewCalendarsFollowTheDefaults) {
    // A new calendar takes the fixture's pinned zone and locale; an unknown identifier gives
    // nullptr.
    auto cal = NSCalendar::calendarWithIdentifier(NSCalendarIdentifierGregorian);
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->calendarIdentifier(), "gregorian");
    EXPECT_EQ(cal->timeZone()->name(), "Asia/Tokyo");
    EXPECT_EQ(cal->locale()->localeIdentifier(), "en_US_POSIX");
    EXPECT_EQ(NSCalendar::calendarWithIdentifier("hebrew"), nullptr);

    cal->setTimeZone(zone("UTC"));
    // Setting nullptr restores the default zone instead of leaving none.
    cal->setTimeZone(nullptr);
    EXPECT_EQ(cal->timeZone()->name(), "Asia/Tokyo");
}

TEST_F(NSCalendarTest, CurrentCalendarCanBeSet) {
    auto fresh = NSCalendar::currentCalendar();
    EXPECT_EQ(fresh->timeZone()->name(), "Asia/Tokyo");
    EXPECT_NE(NSCalendar::currentCalendar(), fresh);  // a new one each time by default

    auto fixed = gregorianIn("Europe/Moscow");
    // setCurrentCalendar makes currentCalendar return that very object; nullptr goes back to fresh
    // calendars.
    NSCalendar::setCurrentCalendar(fixed);
    EXPECT_EQ(NSCalendar::currentCalendar(), fixed);
    NSCalendar::setCurrentCalendar(nullptr);
    EXPECT_NE(NSCalendar::currentCalendar(), fixed);
}

TEST_F(NSCalendarTest, FirstWeekdayFollowsLocaleUntilSet) {
    auto cal = gregorianIn("UTC", "en_US");
    // en_US starts weeks on Sunday (1) with one day needed in week one; ru_RU starts on Monday
    // (2).
    EXPECT_EQ(cal->firstWeekday(), 1u);
    EXPECT_EQ(cal->minimumDaysInFirstWeek(), 1u);
    cal->setLocale(NSLocale::localeWithLocaleIdentifier("ru_RU"));
    EXPECT_EQ(cal->firstWeekday(), 2u);
    // Only 1 to 7 are accepted, and once set explicitly the value survives a later change of
    // locale.
    cal->setFirstWeekday(7);
    cal->setFirstWeekday(0);  // ignored
    cal->setFirstWeekday(8);  // ignored
    EXPECT_EQ(cal->firstWeekday(), 7u);
    cal->setLocale(NSLocale::localeWithLocaleIdentifier("en_US"));
    EXPECT_EQ(cal->firstWeekday(), 7u);
}

TEST_F(NSCalendarTest, CopyIsEqualAndIndependent) {
    auto cal = gregorianIn("Europe/Moscow", "ru_RU");
    cal->setFirstWeekday(4);
    // The copy compares equal, explicit first weekday included, and changing its zone leaves the
    // original untouched.
    auto copy = cal->copy();
    EXPECT_TRUE(copy->isEqual(*cal));
    EXPECT_EQ(copy->firstWeekday(), 4u);
    copy->setTimeZone(zone("UTC"));
    EXPECT_FALSE(copy->isEqual(*cal));
    EXPECT_EQ(cal->timeZone()->name(), "Europe/Moscow");
}

TEST_F(NSCalendarTest, OneCalendarServesManyThreads) {
    auto cal = gregorianIn("America/New_York");
    // Four threads share one calendar for 500 rounds each; wrong is atomic, so counts from all
    // threads add up.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                int day = (i + t * 7) % 365;
                // 17:00 UTC on Jan 1 is noon EST; whole days of 86400 s move it to 13:00 EDT in
                // summer, but the ordinal day is still day + 1.
                NSDate date = utc(2021, 1, 1, 17).dateByAddingTimeInterval(day * 86400.0);
                if (cal->ordinalityOfUnit(NSCalendarUnitDay, NSCalendarUnitYear, date) != NSUInteger(day + 1)) ++wrong;
                auto next = cal->dateByAddingUnit(NSCalendarUnitDay, 1, date);
                // Adding a calendar day keeps the wall hour, even on the days DST switches, so any
                // mismatch of hours counts as wrong.
                if (!next || cal->component(NSCalendarUnitHour, *next) != cal->component(NSCalendarUnitHour, date))
                    ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
