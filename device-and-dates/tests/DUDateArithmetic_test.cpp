/*
 * GoogleTest cases for date arithmetic, each run inside a fixture whose environment fixes the zone
 * and the current time. Most tests loop over a table of cases and label each one with
 * SCOPED_TRACE, so a failure names its case. The tests cover calendar units that clamp to the
 * month's end and keep the wall-clock time over daylight-saving changes, fixed units that don't,
 * amounts too large to apply, whole-unit distances in either direction and in another zone,
 * elapsed time against a fixed now, and ordering.
 */
#include <device_and_dates/DUDateArithmetic.h>
#include <device_and_dates/DUDateCalendar.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "DUDateTestEnvironment.h"

namespace {

// The environment builds dates with at(year, month, day, hour, minute, second) in its zone and
// fixes the current time through setNow.
class DUDateArithmeticTest : public ::testing::Test {
protected:
    DUDateTestEnvironment env;  // Europe/Berlin: DST from 31 March 2024 02:00 to 27 October 2024 03:00
};

TEST_F(DUDateArithmeticTest, AddingAndSubtractingUnits) {
    using Op = std::function<NSDate(const NSDate&)>;
    struct Case {
        const char* name;
        NSDate from;
        Op op;
        NSDate expected;
    };
    // Month and year steps clamp to the last valid day: 31 January plus a month is 29 February in
    // 2024 and 28 February in 2023, and 29 February plus one year is 28 February 2025, while plus
    // four years is 29 February 2028.
    const Case cases[] = {
        {"month from 31 Jan, leap year", env.at(2024, 1, 31, 9), [](auto& d) { return DUDate::dateByAddingMonths(d, 1); },
         env.at(2024, 2, 29, 9)},
        {"month from 31 Jan", env.at(2023, 1, 31, 9), [](auto& d) { return DUDate::dateByAddingMonths(d, 1); },
         env.at(2023, 2, 28, 9)},
        {"month back from 31 Mar", env.at(2024, 3, 31, 9), [](auto& d) { return DUDate::dateBySubtractingMonths(d, 1); },
         env.at(2024, 2, 29, 9)},
        {"year from 29 Feb", env.at(2024, 2, 29), [](auto& d) { return DUDate::dateByAddingYears(d, 1); },
         env.at(2025, 2, 28)},
        {"four years from 29 Feb", env.at(2024, 2, 29), [](auto& d) { return DUDate::dateByAddingYears(d, 4); },
         env.at(2028, 2, 29)},
        {"years back", env.at(2024, 5, 5), [](auto& d) { return DUDate::dateBySubtractingYears(d, 24); },
         env.at(2000, 5, 5)},
        {"day over the year end", env.at(2023, 12, 31, 18), [](auto& d) { return DUDate::dateByAddingDays(d, 1); },
         env.at(2024, 1, 1, 18)},
        {"day over 28 Feb, leap", env.at(2024, 2, 28, 7), [](auto& d) { return DUDate::dateByAddingDays(d, 2); },
         env.at(2024, 3, 1, 7)},
        {"days back over a month end", env.at(2024, 3, 1, 7), [](auto& d) { return DUDate::dateBySubtractingDays(d, 1); },
         env.at(2024, 2, 29, 7)},
        {"weeks", env.at(2024, 12, 20), [](auto& d) { return DUDate::dateByAddingWeeks(d, 2); }, env.at(2025, 1, 3)},
        {"weeks back", env.at(2025, 1, 3), [](auto& d) { return DUDate::dateBySubtractingWeeks(d, 2); },
         env.at(2024, 12, 20)},
        // A day keeps the wall-clock time over a DST change; hours do not.
        {"day over DST start", env.at(2024, 3, 30, 12), [](auto& d) { return DUDate::dateByAddingDays(d, 1); },
         env.at(2024, 3, 31, 12)},
        {"24 hours over DST start", env.at(2024, 3, 30, 12), [](auto& d) { return DUDate::dateByAddingHours(d, 24); },
         env.at(2024, 3, 31, 13)},
        {"day over DST end", env.at(2024, 10, 26, 12), [](auto& d) { return DUDate::dateByAddingDays(d, 1); },
         env.at(2024, 10, 27, 12)},
        {"day back over DST end", env.at(2024, 10, 27, 12), [](auto& d) { return DUDate::dateBySubtractingDays(d, 1); },
         env.at(2024, 10, 26, 12)},
        {"hours back", env.at(2024, 3, 31, 13), [](auto& d) { return DUDate::dateBySubtractingHours(d, 24); },
         env.at(2024, 3, 30, 12)},
        {"minutes", env.at(2024, 3, 13, 23, 50), [](auto& d) { return DUDate::dateByAddingMinutes(d, 15); },
         env.at(2024, 3, 14, 0, 5)},
        {"minutes back", env.at(2024, 3, 14, 0, 5), [](auto& d) { return DUDate::dateBySubtractingMinutes(d, 15); },
         env.at(2024, 3, 13, 23, 50)},
        {"seconds", env.at(2024, 3, 13, 23, 59, 59), [](auto& d) { return DUDate::dateByAddingSeconds(d, 2); },
         env.at(2024, 3, 14, 0, 0, 1)},
        {"seconds back", env.at(2024, 3, 14, 0, 0, 1), [](auto& d) { return DUDate::dateBySubtractingSeconds(d, 2); },
         env.at(2024, 3, 13, 23, 59, 59)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dates are compared for exact equality, so any stray hour from a daylight-saving change
        // fails the case.
        EXPECT_EQ(c.op(c.from), c.expected);
    }
    // 30 March to 31 March at noon is only 23 hours, because the clocks jump an hour that night;
    // this is why adding a day gives noon but adding 24 hours gives 13:00.
    EXPECT_EQ(env.at(2024, 3, 31, 12).timeIntervalSinceDate(env.at(2024, 3, 30, 12)), 23 * 3600);
}

// Amounts at the ends of the 64-bit range move a date past anything the calendar can give, so
// the date stays as it was, whichever way and in whichever unit; the most negative amount to
// subtract must not overflow on its way to being added.
TEST_F(DUDateArithmeticTest, AmountsBeyondTheCalendarLeaveTheDate) {
    using Op = NSDate (*)(const NSDate&, int64_t);
    const struct {
        const char* name;
        Op op;
    } ops[] = {
        {"add years", DUDate::dateByAddingYears},          {"subtract years", DUDate::dateBySubtractingYears},
        {"add months", DUDate::dateByAddingMonths},        {"subtract months", DUDate::dateBySubtractingMonths},
        {"add weeks", DUDate::dateByAddingWeeks},          {"subtract weeks", DUDate::dateBySubtractingWeeks},
        {"add days", DUDate::dateByAddingDays},            {"subtract days", DUDate::dateBySubtractingDays},
        {"add hours", DUDate::dateByAddingHours},          {"subtract hours", DUDate::dateBySubtractingHours},
        {"add minutes", DUDate::dateByAddingMinutes},      {"subtract minutes", DUDate::dateBySubtractingMinutes},
        {"add seconds", DUDate::dateByAddingSeconds},      {"subtract seconds", DUDate::dateBySubtractingSeconds},
    };
    const NSDate from = env.at(2024, 3, 13, 10);
    for (const auto& o : ops) {
        // 14 operations times the two extreme amounts make 28 checks, each expecting the starting
        // date back exactly.
        for (int64_t amount : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
            SCOPED_TRACE(std::string(o.name) + " " + std::to_string(amount));
            EXPECT_EQ(o.op(from, amount), from);
        }
    }
}

// Seconds and minutes are fixed lengths of time: a count too large for one 32-bit calendar
// field (70 years of seconds, 4000 years of minutes) still moves the date by exactly that much.
TEST_F(DUDateArithmeticTest, LongCountsOfSecondsAndMinutesMoveTheDateExactly) {
    using Op = NSDate (*)(const NSDate&, int64_t);
    // seconds is the expected offset, applied as a plain time interval; 2147483647 is the largest
    // 32-bit count, so the next case is the first beyond it.
    const struct {
        const char* name;
        Op op;
        int64_t amount;
        double seconds;
    } cases[] = {
        {"add the largest 32-bit count of seconds", DUDate::dateByAddingSeconds, 2147483647, 2147483647.0},
        {"add one second more", DUDate::dateByAddingSeconds, 2147483648, 2147483648.0},
        {"add 70 years of seconds", DUDate::dateByAddingSeconds, 2209032000, 2209032000.0},
        {"add a negative count below 32 bits", DUDate::dateByAddingSeconds, -2147483649, -2147483649.0},
        {"subtract 70 years of seconds", DUDate::dateBySubtractingSeconds, 2209032000, -2209032000.0},
        {"subtract an uneven count", DUDate::dateBySubtractingSeconds, 3000000001, -3000000001.0},
        {"add 4000 years of minutes, within 32 bits", DUDate::dateByAddingMinutes, 2103840001, 2103840001.0 * 60},
        {"add minutes beyond 32 bits", DUDate::dateByAddingMinutes, 2200000003, 2200000003.0 * 60},
        {"subtract minutes beyond 32 bits", DUDate::dateBySubtractingMinutes, 2200000003, -2200000003.0 * 60},
    };
    // Berlin: the results lie on both sides of many daylight-saving changes.
    const NSDate from = env.at(2000, 1, 1, 10, 30, 15);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected date is a fixed number of seconds later, so a result one hour off across a
        // daylight-saving change fails.
        EXPECT_EQ(c.op(from, c.amount), from.dateByAddingTimeInterval(c.seconds));
    }
}

// Distances count whole units completed. 10 January to 15 February 2024 is 1 month and 36 days, so
// 5 whole weeks; 10 January 2024 to 10 April 2025 is 456 days, so 65 weeks; a year less one second
// from 10 January 2024 is 365 whole days, 52 weeks, 11 months and 0 years.
TEST_F(DUDateArithmeticTest, CalendarDistances) {
    struct Case {
        const char* name;
        NSDate later, earlier;
        int64_t years, months, weeks, days;
    };
    const Case cases[] = {
        {"1 month 5 days", env.at(2024, 2, 15), env.at(2024, 1, 10), 0, 1, 5, 36},
        {"26 days", env.at(2024, 2, 5), env.at(2024, 1, 10), 0, 0, 3, 26},
        {"15 months", env.at(2025, 4, 10), env.at(2024, 1, 10), 1, 15, 65, 456},
        {"a year less a second", env.at(2025, 1, 10), env.at(2024, 1, 10, 0, 0, 1), 0, 11, 52, 365},
        {"a leap day", env.at(2024, 3, 1), env.at(2024, 2, 28), 0, 0, 0, 2},
        {"a day over DST start", env.at(2024, 3, 31, 12), env.at(2024, 3, 30, 12), 0, 0, 0, 1},
        {"same instant", env.at(2024, 3, 31, 12), env.at(2024, 3, 31, 12), 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DUDate::yearsFrom(c.later, c.earlier), c.years);
        EXPECT_EQ(DUDate::monthsFrom(c.later, c.earlier), c.months);
        EXPECT_EQ(DUDate::weeksFrom(c.later, c.earlier), c.weeks);
        EXPECT_EQ(DUDate::daysFrom(c.later, c.earlier), c.days);
        // Swapping the arguments negates each count.
        EXPECT_EQ(DUDate::yearsFrom(c.earlier, c.later), -c.years);
        EXPECT_EQ(DUDate::monthsFrom(c.earlier, c.later), -c.months);
        EXPECT_EQ(DUDate::weeksFrom(c.earlier, c.later), -c.weeks);
        EXPECT_EQ(DUDate::daysFrom(c.earlier, c.later), -c.days);
        // The LaterThan and EarlierThan forms give the distance only when the first date lies on
        // the named side of the second, and 0 otherwise.
        EXPECT_EQ(DUDate::monthsLaterThan(c.later, c.earlier), c.months);
        EXPECT_EQ(DUDate::monthsEarlierThan(c.later, c.earlier), 0);
        EXPECT_EQ(DUDate::daysEarlierThan(c.earlier, c.later), c.days);
        EXPECT_EQ(DUDate::daysLaterThan(c.earlier, c.later), 0);
        EXPECT_EQ(DUDate::yearsEarlierThan(c.earlier, c.later), c.years);
        EXPECT_EQ(DUDate::weeksLaterThan(c.later, c.earlier), c.weeks);
    }
    // In another calendar's zone the same instants can be a different number of units apart:
    // over the DST start these are a month in Berlin and an hour short of one in Tokyo.
    NSCalendarPtr tokyo = NSCalendar::calendarWithIdentifier(NSCalendarIdentifierGregorian);
    tokyo->setTimeZone(NSTimeZone::timeZoneWithName("Asia/Tokyo"));
    NSDate march = env.at(2024, 3, 1, 1), april = env.at(2024, 4, 1, 1);
    // Without a calendar argument the distance is counted in the environment's zone, here one
    // month.
    EXPECT_EQ(DUDate::monthsFrom(april, march), 1);
    // In Tokyo the two instants fall at 09:00 on 1 March and 08:00 on 1 April, because Berlin's
    // offset grew by an hour in between: 31 days less an hour, so 0 months, 30 days and 4 weeks.
    EXPECT_EQ(DUDate::monthsFrom(april, march, tokyo), 0);
    EXPECT_EQ(DUDate::daysFrom(april, march, tokyo), 30);
    EXPECT_EQ(DUDate::weeksFrom(april, march, tokyo), 4);
    // 1 March 2025 at 01:00 in Berlin is back at 09:00 in Tokyo, so a full year has passed.
    EXPECT_EQ(DUDate::yearsFrom(env.at(2025, 3, 1, 1), march, tokyo), 1);
}

TEST_F(DUDateArithmeticTest, ElapsedTimeAgainstNow) {
    NSDate now = env.at(2024, 3, 13, 10);
    // Fixing now makes every Ago and Until result below depend only on the dates given.
    env.setNow(now);
    NSDate past = now.dateByAddingTimeInterval(-90 * 60);
    // 90 minutes before now is 1.5 hours or 5400 seconds ago; Until of a past date is 0, while
    // hoursFrom keeps the sign, giving -1.5.
    EXPECT_DOUBLE_EQ(DUDate::hoursAgo(past), 1.5);
    EXPECT_DOUBLE_EQ(DUDate::minutesAgo(past), 90);
    EXPECT_DOUBLE_EQ(DUDate::secondsAgo(past), 5400);
    EXPECT_DOUBLE_EQ(DUDate::hoursUntil(past), 0);
    EXPECT_DOUBLE_EQ(DUDate::hoursFrom(past, now), -1.5);
    EXPECT_DOUBLE_EQ(DUDate::minutesFrom(now, past), 90);
    EXPECT_DOUBLE_EQ(DUDate::secondsFrom(now, past), 5400);
    EXPECT_DOUBLE_EQ(DUDate::hoursEarlierThan(past, now), 1.5);
    EXPECT_DOUBLE_EQ(DUDate::minutesLaterThan(past, now), 0);
    EXPECT_DOUBLE_EQ(DUDate::secondsLaterThan(now, past), 5400);
    EXPECT_DOUBLE_EQ(DUDate::secondsEarlierThan(now, past), 0);

    // Three days and one hour ahead: 3 whole days until, 73 hours, and 0 days ago.
    NSDate future = now.dateByAddingTimeInterval(3 * 86400 + 3600);
    EXPECT_EQ(DUDate::daysAgo(future), 0);
    EXPECT_EQ(DUDate::daysUntil(future), 3);
    EXPECT_DOUBLE_EQ(DUDate::hoursUntil(future), 73);
    EXPECT_DOUBLE_EQ(DUDate::minutesUntil(future), 73 * 60);
    EXPECT_DOUBLE_EQ(DUDate::secondsUntil(future), 73 * 3600);
    // 13 to 27 March is 14 days, so 2 weeks; 13 March 2026 at 09:00 is an hour short of two years,
    // so yearsUntil gives 1.
    EXPECT_EQ(DUDate::weeksUntil(env.at(2024, 3, 27, 10)), 2);
    EXPECT_EQ(DUDate::monthsUntil(env.at(2024, 6, 13, 10)), 3);
    EXPECT_EQ(DUDate::yearsUntil(env.at(2026, 3, 13, 9)), 1);

    // 1 January 2021 to 13 March 2024 is 3 whole years and 38 whole months, and yearsUntil of that
    // past date is 0.
    NSDate longAgo = env.at(2021, 1, 1);
    EXPECT_EQ(DUDate::yearsAgo(longAgo), 3);
    EXPECT_EQ(DUDate::monthsAgo(longAgo), 38);
    EXPECT_EQ(DUDate::weeksAgo(env.at(2024, 3, 6, 10)), 1);
    EXPECT_EQ(DUDate::daysAgo(env.at(2024, 3, 6, 10)), 7);
    EXPECT_EQ(DUDate::yearsUntil(longAgo), 0);
}

TEST_F(DUDateArithmeticTest, Comparisons) {
    // Half a second apart is enough to order the two dates, and only equal dates pass both
    // or-equal checks.
    NSDate a = env.at(2024, 3, 13, 10), b = a.dateByAddingTimeInterval(0.5);
    struct Case {
        NSDate x, y;
        bool earlier, later, earlierOrEqual, laterOrEqual;
    };
    const Case cases[] = {{a, b, true, false, true, false}, {b, a, false, true, false, true}, {a, a, false, false, true, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(DUDate::isEarlierThan(c.x, c.y), c.earlier);
        EXPECT_EQ(DUDate::isLaterThan(c.x, c.y), c.later);
        EXPECT_EQ(DUDate::isEarlierThanOrEqualTo(c.x, c.y), c.earlierOrEqual);
        EXPECT_EQ(DUDate::isLaterThanOrEqualTo(c.x, c.y), c.laterOrEqual);
    }
}

}  // namespace
