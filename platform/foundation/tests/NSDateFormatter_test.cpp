/*
 * Checks NSDateFormatter end to end: formatting with explicit patterns and with date and time
 * styles, parsing back to exact instants, strict and lenient parsing, and falling back to the
 * process-wide default locale and time zone. Most tests build a formatter with the formatter
 * helper, run a table of cases through stringFromDate or dateFromString, and compare the result
 * with literal text or with instants built by utc. The fixture leaves the default zone at
 * Asia/Tokyo and the current locale at en_US_POSIX, as UnsetLocaleAndZoneFollowTheDefaults checks,
 * so a case with a null zone resolves against Tokyo. The last test shares one formatter across
 * eight threads and expects every round trip to come out as it would on a single thread.
 */
#include <platform_foundation/NSDateFormatter.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DateTestSupport.h"

namespace {

class NSDateFormatterTest : public PinnedDefaultsTest {};

// Sets the locale, then the zone, then the pattern. A null zoneName leaves the zone unset, so the
// formatter follows the default time zone whenever it runs; the Tokyo case in
// ParsesToKnownInstants depends on this.
std::shared_ptr<NSDateFormatter> formatter(const char* locale, const char* zoneName, const std::string& pattern) {
    auto f = std::make_shared<NSDateFormatter>();
    f->setLocale(NSLocale::localeWithLocaleIdentifier(locale));
    if (zoneName) f->setTimeZone(zone(zoneName));
    f->setDateFormat(pattern);
    return f;
}

TEST_F(NSDateFormatterTest, Patterns) {
    const NSDate when = utc(2021, 3, 14, 8);  // 04:00 EDT, 11:00 in Moscow
    // The 0.123 seconds give the fraction fields something to print: SSS shows .123 and SSSSSS
    // shows .123000.
    const NSDate withMillis = when.dateByAddingTimeInterval(0.123);
    struct Case {
        const char* locale;
        const char* zone;
        const char* pattern;
        NSDate date;
        const char* expected;
    } cases[] = {
        {"en_US_POSIX", "America/New_York", "yyyy-MM-dd'T'HH:mm:ssZ", when, "2021-03-14T04:00:00-0400"},
        {"en_US_POSIX", "America/New_York", "yyyy-MM-dd'T'HH:mm:ssZZZZZ", when, "2021-03-14T04:00:00-04:00"},
        {"en_US_POSIX", "UTC", "yyyy-MM-dd'T'HH:mm:ssZZZZZ", when, "2021-03-14T08:00:00Z"},
        {"en_US_POSIX", "America/New_York", "EEE, dd MMM yyyy HH:mm:ss zzz", when, "Sun, 14 Mar 2021 04:00:00 EDT"},
        {"en_US_POSIX", "Europe/Moscow", "yyyy-MM-dd HH:mm:ss.SSS ZZZ", withMillis, "2021-03-14 11:00:00.123 +0300"},
        {"en_US_POSIX", "UTC", "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'SSSSSS'Z'", withMillis, "2021-03-14T08:00:00.123000Z"},
        {"en_US_POSIX", "Europe/Moscow", "yyyyMMddHHmmss", when, "20210314110000"},
        {"en_US_POSIX", "UTC", "G QQQ 'week' w, 'day' D, h a", when, "AD Q1 week 12, day 73, 8 AM"},
        {"en_US_POSIX", "Asia/Kolkata", "HH:mm xxx", when, "13:30 +05:30"},
        {"ru_RU", "UTC", "d MMMM yyyy, EEEE", when, "14 марта 2021, воскресенье"},
        {"ru_RU", "UTC", "LLLL yyyy", when, "март 2021"},
        {"ru_RU", "UTC", "EEE", when, "вс"},
        {"zh_CN", "Asia/Shanghai", "yyyy/MM/dd HH:mm:ss", when, "2021/03/14 16:00:00"},
        {"en_US_POSIX", "UTC", "", when, ""},
    };
    // Worked values for the cases above: Kolkata is UTC+5:30, so 08:00 UTC prints as 13:30 +05:30.
    // Shanghai is +8, which gives 16:00. Day 73 is 31 days of January plus 28 of February plus 14.
    // An empty pattern produces empty text rather than some default format.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.pattern);
        auto f = formatter(c.locale, c.zone, c.pattern);
        EXPECT_EQ(f->stringFromDate(c.date), c.expected);
        // The pattern reads back exactly as it was set, so setting a pattern does not normalise
        // it.
        EXPECT_EQ(f->dateFormat(), c.pattern);
    }
}

TEST_F(NSDateFormatterTest, Styles) {
    using S = NSDateFormatterStyle;
    // At 15:04:05 the seconds show only in the medium time style, and the 12-hour en_US_POSIX
    // forms print 3 PM. The expected strings use U+202F before PM and before "г.", and a plain
    // space there would not match.
    const NSDate when = utc(2021, 3, 14, 15, 4, 5);
    struct Case {
        const char* locale;
        S date, time;
        const char* expected;
    } cases[] = {
        {"en_US_POSIX", NSDateFormatterNoStyle, NSDateFormatterNoStyle, ""},
        {"en_US_POSIX", NSDateFormatterShortStyle, NSDateFormatterNoStyle, "3/14/21"},
        {"en_US_POSIX", NSDateFormatterMediumStyle, NSDateFormatterNoStyle, "Mar 14, 2021"},
        {"en_US_POSIX", NSDateFormatterLongStyle, NSDateFormatterNoStyle, "March 14, 2021"},
        {"en_US_POSIX", NSDateFormatterFullStyle, NSDateFormatterNoStyle, "Sunday, March 14, 2021"},
        {"en_US_POSIX", NSDateFormatterNoStyle, NSDateFormatterShortStyle, "3:04\u202fPM"},
        {"en_US_POSIX", NSDateFormatterNoStyle, NSDateFormatterMediumStyle, "3:04:05\u202fPM"},
        {"en_US_POSIX", NSDateFormatterShortStyle, NSDateFormatterShortStyle, "3/14/21, 3:04\u202fPM"},
        {"ru_RU", NSDateFormatterShortStyle, NSDateFormatterNoStyle, "14.03.2021"},
        {"ru_RU", NSDateFormatterMediumStyle, NSDateFormatterNoStyle, "14 мар. 2021\u202fг."},
        {"ru_RU", NSDateFormatterLongStyle, NSDateFormatterNoStyle, "14 марта 2021\u202fг."},
        {"ru_RU", NSDateFormatterFullStyle, NSDateFormatterNoStyle, "воскресенье, 14 марта 2021\u202fг."},
        {"ru_RU", NSDateFormatterNoStyle, NSDateFormatterShortStyle, "15:04"},
        {"ru_RU", NSDateFormatterShortStyle, NSDateFormatterMediumStyle, "14.03.2021, 15:04:05"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.date) + "/" + std::to_string(c.time));
        NSDateFormatter f;
        f.setLocale(NSLocale::localeWithLocaleIdentifier(c.locale));
        // A fresh formatter per case is pinned to UTC, so the output does not depend on the Tokyo
        // default.
        f.setTimeZone(zone("UTC"));
        f.setDateStyle(c.date);
        f.setTimeStyle(c.time);
        EXPECT_EQ(f.stringFromDate(when), c.expected);
        // Both styles read back as they were set. NoStyle for date and time together formats to
        // empty text.
        EXPECT_EQ(f.dateStyle(), c.date);
        EXPECT_EQ(f.timeStyle(), c.time);
    }
}

// A date no calendar can place has no text: beyond the range, and a NaN one too (which came out
// as a made-up date with negative hours).
TEST_F(NSDateFormatterTest, DatesNoCalendarCanPlaceHaveNoText) {
    auto f = formatter("en_US_POSIX", "UTC", "yyyy-MM-dd HH:mm:ss.SSS");
    // NaN, both infinities and plus or minus 1e20 seconds, which lie far beyond any calendar's
    // year range. Each of them must format to an empty string.
    const double intervals[] = {std::nan(""), INFINITY, -INFINITY, 1e20, -1e20};
    for (double interval : intervals) {
        SCOPED_TRACE(interval);
        EXPECT_EQ(f->stringFromDate(NSDate(interval)), "");
    }
    // NSDate(0) is the reference date 2001-01-01 00:00:00 UTC. This control shows that the empty
    // results come from the values and not from the formatter.
    EXPECT_EQ(f->stringFromDate(NSDate(0)), "2001-01-01 00:00:00.000");
}

// Setting a date style replaces the pattern with that style's pattern for the locale. No locale is
// set here, so the en_US_POSIX default applies and gives M/d/yy. Setting a pattern afterwards
// takes over again, and the style does not come back.
TEST_F(NSDateFormatterTest, PatternAndStylesReplaceEachOther) {
    NSDateFormatter f;
    f.setTimeZone(zone("UTC"));
    f.setDateFormat("yyyy");
    f.setDateStyle(NSDateFormatterShortStyle);
    EXPECT_EQ(f.dateFormat(), "M/d/yy");
    EXPECT_EQ(f.stringFromDate(utc(2021, 3, 14)), "3/14/21");
    f.setDateFormat("yyyy");
    EXPECT_EQ(f.stringFromDate(utc(2021, 3, 14)), "2021");
}

// Worked offsets: with +0100 the local clock is an hour ahead, so 05:06:07 local is 04:06:07 UTC,
// and -05:00 gives 10:06:07. A literal Z in the offset position reads as UTC. The zone name EDT in
// the text overrides the formatter's UTC zone. Two-digit years 49 and 50 land in 2049 and 1950.
TEST_F(NSDateFormatterTest, ParsesToKnownInstants) {
    struct Case {
        const char* locale;
        const char* zone;  // nullptr: follow the default zone
        const char* pattern;
        const char* text;
        NSDate expected;
    } cases[] = {
        {"en_US_POSIX", nullptr, "yyyy-MM-dd'T'HHmmssZZZ", "2021-03-04T050607+0100", utc(2021, 3, 4, 4, 6, 7)},
        {"en_US_POSIX", nullptr, "yyyy-MM-dd'T'HHmmssZZZ", "2021-03-04T050607Z", utc(2021, 3, 4, 5, 6, 7)},
        {"en_US_POSIX", nullptr, "yyyy-MM-dd'T'HH:mm:ssZZZZZ", "2021-03-04T05:06:07-05:00", utc(2021, 3, 4, 10, 6, 7)},
        {"en_US_POSIX", "GMT", "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'SSSSSS'Z'", "2021-03-04T05:06:07.123456Z",
         utc(2021, 3, 4, 5, 6, 7).dateByAddingTimeInterval(0.123)},
        {"en_US_POSIX", "UTC", "EEE, dd MMM yyyy HH:mm:ss zzz", "Sun, 14 Mar 2021 04:00:00 EDT", utc(2021, 3, 14, 8)},
        {"en_US_POSIX", nullptr, "yyyy-MM-dd HH:mm", "2021-03-14 09:00", utc(2021, 3, 14)},  // Tokyo
        {"en_US_POSIX", "America/New_York", "yyyy-MM-dd HH:mm", "2021-11-07 01:30", utc(2021, 11, 7, 5, 30)},
        {"en_US_POSIX", "UTC", "MM/dd/yyyy", "02/29/2024", utc(2024, 2, 29)},
        {"en_US_POSIX", "UTC", "yy-MM-dd", "49-01-01", utc(2049, 1, 1)},
        {"en_US_POSIX", "UTC", "yy-MM-dd", "50-01-01", utc(1950, 1, 1)},
        {"ru_RU", "UTC", "d MMMM yyyy", "14 марта 2021", utc(2021, 3, 14)},
    };
    // The null-zone case parses in Tokyo (+9), so 09:00 is midnight UTC. In New York, 01:30 on
    // 2021-11-07 occurs twice, and the expected 05:30 UTC is the first reading, in EDT.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " <- " + c.text);
        auto f = formatter(c.locale, c.zone, c.pattern);
        auto got = f->dateFromString(c.text);
        ASSERT_TRUE(got);
        // For the six-digit fraction, .123456 must come back within 1e-6 of .123, so digits past
        // the third are expected to be dropped.
        EXPECT_NEAR(got->timeIntervalSince1970(), c.expected.timeIntervalSince1970(), 1e-6);
    }
}

// Each formatted date must parse back to an NSDate equal to the original under ==, with no
// tolerance.
TEST_F(NSDateFormatterTest, FormatThenParseRoundTrips) {
    struct Case {
        const char* locale;
        const char* zone;
        const char* pattern;
    } cases[] = {
        {"en_US_POSIX", "America/New_York", "yyyy-MM-dd'T'HH:mm:ssZ"},
        {"en_US_POSIX", "Europe/Moscow", "yyyy-MM-dd HH:mm:ss.SSS ZZZ"},
        {"en_US_POSIX", "UTC", "EEE, dd MMM yyyy HH:mm:ss zzz"},
        {"ru_RU", "Europe/Moscow", "d MMMM yyyy 'г.' HH:mm:ss"},
        {"ru_RU", "Europe/Moscow", "EEEE, d MMM y, HH:mm:ss"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.pattern);
        auto f = formatter(c.locale, c.zone, c.pattern);
        // 06:59:59 UTC on 2021-03-14 is 01:59:59 EST, the last second before New York springs
        // forward. 05:30 UTC on 2021-11-07 is 01:30 EDT, inside the hour that repeats when the
        // clocks fall back. The third date crosses a year and century boundary.
        for (NSDate date : {utc(2021, 3, 14, 6, 59, 59), utc(2021, 11, 7, 5, 30), utc(1999, 12, 31, 23, 59, 58)}) {
            std::string text = f->stringFromDate(date);
            auto back = f->dateFromString(text);
            ASSERT_TRUE(back) << text;
            EXPECT_EQ(*back, date) << text;
        }
    }
}

// A date style drives parsing as well as formatting: the medium style accepts its own ru_RU
// output. With no style there is nothing to match, so the same text yields nullopt.
TEST_F(NSDateFormatterTest, StylesParseToo) {
    NSDateFormatter f;
    f.setLocale(NSLocale::localeWithLocaleIdentifier("ru_RU"));
    f.setTimeZone(zone("UTC"));
    f.setDateStyle(NSDateFormatterMediumStyle);
    EXPECT_EQ(f.dateFromString("14 мар. 2021\u202fг."), utc(2021, 3, 14));
    f.setDateStyle(NSDateFormatterNoStyle);
    EXPECT_EQ(f.dateFromString("14 мар. 2021\u202fг."), std::nullopt);
}

TEST_F(NSDateFormatterTest, StrictParsingRejectsWhatDoesNotMatch) {
    struct Case {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyy-MM-dd", "2021-02-30"},
        {"yyyy-MM-dd", "2021-13-01"},
        {"yyyy-MM-dd", "2021-03-14x"},
        {"yyyy-MM-dd", ""},
        {"yyyy-MM-dd", "14/03/2021"},
        {"MM/dd/yyyy", "02/29/2023"},
        {"HH:mm", "12:60"},
        {"yyyy-MM-dd'T'HH:mm:ssZ", "2021-03-14T25:00:00+0000"},
        {"yyyy-MM-dd'T'HH:mm:ssZ", "2021-03-14T10:00:00"},
        {"EEE, dd MMM yyyy", "Xyz, 14 Mar 2021"},
    };
    // Each case breaks one rule. The breaks are an impossible day or month, trailing text, empty
    // input, wrong separators, 29 February in a non-leap year, minute 60, hour 25, a missing
    // offset that the pattern requires, and an unknown weekday name. A new formatter is strict, as
    // the isLenient check confirms.
    for (const auto& c : cases) {
        auto f = formatter("en_US_POSIX", "UTC", c.pattern);
        EXPECT_FALSE(f->isLenient());
        EXPECT_EQ(f->dateFromString(c.text), std::nullopt) << c.pattern << " <- " << c.text;
    }
}

TEST_F(NSDateFormatterTest, LenientParsingCarriesOver) {
    auto f = formatter("en_US_POSIX", "UTC", "yyyy-MM-dd");
    f->setLenient(true);
    // February 2021 has 28 days, so a lenient day 30 carries two days into March and gives 2
    // March. Leniency loosens field ranges but still rejects leftover text.
    EXPECT_EQ(f->dateFromString("2021-02-30"), utc(2021, 3, 2));
    EXPECT_EQ(f->dateFromString("2021-03-14x"), std::nullopt);  // trailing text still fails
}

TEST_F(NSDateFormatterTest, UnsetLocaleAndZoneFollowTheDefaults) {
    NSDateFormatter f;
    f.setDateFormat("HH EEEE");
    EXPECT_EQ(f.timeZone()->name(), "Asia/Tokyo");
    EXPECT_EQ(f.locale()->localeIdentifier(), "en_US_POSIX");
    // Tokyo is UTC+9, so 08:00 UTC prints as hour 17.
    EXPECT_EQ(f.stringFromDate(utc(2021, 3, 14, 8)), "17 Sunday");

    // Changing the defaults after construction changes the output, because an unset zone and
    // locale follow the defaults. Moscow at +3 gives 11, and ru_RU spells out the weekday.
    NSTimeZone::setDefaultTimeZone(zone("Europe/Moscow"));
    NSLocale::setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru_RU"));
    EXPECT_EQ(f.stringFromDate(utc(2021, 3, 14, 8)), "11 воскресенье");

    // Once a zone is set explicitly, later changes to the default zone no longer reach it. The
    // locale is still unset, so it stays ru_RU.
    f.setTimeZone(zone("UTC"));
    NSTimeZone::setDefaultTimeZone(zone("Asia/Tokyo"));
    EXPECT_EQ(f.stringFromDate(utc(2021, 3, 14, 8)), "08 воскресенье");
}

TEST_F(NSDateFormatterTest, CalendarWeekRulesApply) {
    // Y is the week-based year and ww the week within it, both counted under the formatter's
    // calendar.
    auto f = formatter("en_US_POSIX", "UTC", "Y-'W'ww");
    // 1 January 2021 is a Friday. Under the en_US_POSIX week rules, the week that contains 1
    // January is week 1.
    EXPECT_EQ(f->stringFromDate(utc(2021, 1, 1)), "2021-W01");
    auto isoWeeks = gregorianIn("UTC", "ru_RU");  // Monday first, four-day first week
    f->setCalendar(isoWeeks);
    // When weeks start on Monday and need four days in the new year, Monday 28 December to Sunday
    // 3 January has only three days of 2021, so that Friday falls in week 53 of 2020.
    EXPECT_EQ(f->stringFromDate(utc(2021, 1, 1)), "2020-W53");
    EXPECT_EQ(f->calendar(), isoWeeks);
}

TEST_F(NSDateFormatterTest, LocalizedStringUsesCurrentLocaleAndDefaultZone) {
    NSLocale::setCurrentLocale(NSLocale::localeWithLocaleIdentifier("ru_RU"));
    NSTimeZone::setDefaultTimeZone(zone("Europe/Moscow"));
    // The class method takes no locale or zone and uses the current locale and the default zone at
    // call time. Short ru_RU styles in Moscow (+3) turn 08:00 UTC into 11:00.
    EXPECT_EQ(NSDateFormatter::localizedStringFromDate(utc(2021, 3, 14, 8), NSDateFormatterShortStyle,
                                                       NSDateFormatterShortStyle),
              "14.03.2021, 11:00");
    EXPECT_EQ(NSDateFormatter::localizedStringFromDate(utc(2021, 3, 14, 8), NSDateFormatterNoStyle,
                                                       NSDateFormatterNoStyle),
              "");
}

TEST_F(NSDateFormatterTest, OneFormatterServesManyThreads) {
    auto f = formatter("en_US_POSIX", "America/New_York", "yyyy-MM-dd HH:mm:ss.SSS");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // Each of the 8 threads round-trips 300 dates, stepping (t * 1000 + i) times
                // 3607.25 seconds from the start of 2021. Every offset is a multiple of 0.25
                // seconds, which the .SSS field holds exactly, so a correct round trip must return
                // the identical date.
                NSDate date = utc(2021, 1, 1).dateByAddingTimeInterval((t * 1000 + i) * 3607.25);
                auto back = f->dateFromString(f->stringFromDate(date));
                // A failure is counted instead of asserted inside the worker, and the count is
                // checked once all threads have joined.
                if (!back || *back != date) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
