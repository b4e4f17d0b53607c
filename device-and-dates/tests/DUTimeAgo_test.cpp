/*
 * Checks the relative-time texts that DUDate builds between two instants. Each test sets up a
 * DUDateTestEnvironment that pins the zone, locale, preferred languages and main bundle
 * localisations, then compares the returned strings with expected English, Russian or Ukrainian
 * texts. The fixture fixes "now" at a Wednesday morning and builds spans that end there. The
 * plural tests use their own environments so that each can choose its language. The last tests
 * cover the underscore suffixes that pick plural keys, strings a table lacks, a bundle with no
 * tables, and the default calendar identifier.
 */
#include <device_and_dates/DUDateCalendar.h>
#include <device_and_dates/DUTimeAgo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "DUDateTestEnvironment.h"

namespace {

// The two instants a text is computed between. The boundary test also passes them in reverse
// order.
struct Span {
    NSDate then;
    NSDate now;
};

// One table row. The name goes into SCOPED_TRACE so that a failing row can be told apart.
struct TextCase {
    const char* name;
    Span span;
    DUTimeAgoFormat format;
    const char* expected;
};

class DUTimeAgoTest : public ::testing::Test {
protected:
    DUDateTestEnvironment env;
    // Declared after env because members are initialised in declaration order, and env.at needs
    // the zone and calendar the environment has already set up.
    NSDate now = env.at(2024, 3, 13, 10, 0, 0);  // a Wednesday
    // Fractional seconds are allowed. For example, ago(59.5) starts 59.5 s before now, which tests
    // that counts are truncated and not rounded.
    Span ago(NSTimeInterval seconds) const { return {now.dateByAddingTimeInterval(-seconds), now}; }
};

TEST_F(DUTimeAgoTest, EnglishTextsAtEveryBoundary) {
    // Each threshold is hit from both sides. NumericTimes turns "Just now", "A minute ago" and "An
    // hour ago" into counts. NumericDates turns "Yesterday" and the "Last week/month/year" texts
    // into counts. Neither flag touches the other's units, so "1s numeric dates only" stays "Just
    // now".
    const TextCase cases[] = {
        {"0s word", ago(0), DUTimeAgoFormatLong, "Just now"},
        {"1s word", ago(1), DUTimeAgoFormatLong, "Just now"},
        {"1s numeric times", ago(1), DUTimeAgoFormatLongNumericTimes, "1 second ago"},
        {"1s numeric both", ago(1), DUTimeAgoFormatLongNumericDatesAndTimes, "1 second ago"},
        {"1s numeric dates only", ago(1), DUTimeAgoFormatLongNumericDates, "Just now"},
        {"half a second", ago(0.5), DUTimeAgoFormatLong, "Just now"},
        {"1.9s numeric counts whole seconds", ago(1.9), DUTimeAgoFormatLongNumericTimes, "1 second ago"},
        {"59s", ago(59), DUTimeAgoFormatLong, "59 seconds ago"},
        {"59.5s is not rounded up", ago(59.5), DUTimeAgoFormatLong, "59 seconds ago"},
        {"60.5s", ago(60.5), DUTimeAgoFormatLong, "A minute ago"},
        {"60s", ago(60), DUTimeAgoFormatLong, "A minute ago"},
        {"60s numeric", ago(60), DUTimeAgoFormatLongNumericTimes, "1 minute ago"},
        {"59m59s", ago(3599), DUTimeAgoFormatLong, "59 minutes ago"},
        {"59m59.5s", ago(3599.5), DUTimeAgoFormatLong, "59 minutes ago"},
        {"1h", ago(3600), DUTimeAgoFormatLong, "An hour ago"},
        {"1h numeric", ago(3600), DUTimeAgoFormatLongNumericDatesAndTimes, "1 hour ago"},
        {"1h numeric dates only", ago(3600), DUTimeAgoFormatLongNumericDates, "An hour ago"},
        {"23h59m over midnight", ago(23 * 3600 + 59 * 60), DUTimeAgoFormatLong, "23 hours ago"},
        {"a day less half a second", ago(24 * 3600 - 0.5), DUTimeAgoFormatLong, "23 hours ago"},
        {"24h word", ago(24 * 3600), DUTimeAgoFormatLong, "Yesterday"},
        {"24h numeric dates", ago(24 * 3600), DUTimeAgoFormatLongNumericDates, "1 day ago"},
        {"24h numeric times only", ago(24 * 3600), DUTimeAgoFormatLongNumericTimes, "Yesterday"},
        {"30h over two midnights", {env.at(2024, 3, 11, 20), env.at(2024, 3, 13, 2)}, DUTimeAgoFormatLong,
         "2 days ago"},
        {"6 days", ago(6 * 86400), DUTimeAgoFormatLong, "6 days ago"},
        {"7 days", ago(7 * 86400), DUTimeAgoFormatLong, "Last week"},
        {"7 days numeric", ago(7 * 86400), DUTimeAgoFormatLongNumericDates, "1 week ago"},
        {"20 days", ago(20 * 86400), DUTimeAgoFormatLong, "2 weeks ago"},
        {"1 month 5 days", {env.at(2024, 1, 10, 9), env.at(2024, 2, 15, 9)}, DUTimeAgoFormatLong, "Last month"},
        {"1 month numeric", {env.at(2024, 1, 10, 9), env.at(2024, 2, 15, 9)}, DUTimeAgoFormatLongNumericDates,
         "1 month ago"},
        {"11 months", {env.at(2023, 4, 13, 10), now}, DUTimeAgoFormatLong, "11 months ago"},
        {"1 year", {env.at(2023, 3, 13, 10), now}, DUTimeAgoFormatLong, "Last year"},
        {"1 year numeric", {env.at(2023, 3, 13, 10), now}, DUTimeAgoFormatLongNumericDates, "1 year ago"},
        {"5 years", {env.at(2019, 1, 1, 10), now}, DUTimeAgoFormatLong, "5 years ago"},
        {"short 0s", ago(0), DUTimeAgoFormatShort, "0s"},
        {"short 1h", ago(3600), DUTimeAgoFormatShort, "1h"},
        {"short 45m", ago(45 * 60), DUTimeAgoFormatShort, "45m"},
        {"short 3d", ago(3 * 86400), DUTimeAgoFormatShort, "3d"},
        {"short 2w", ago(14 * 86400), DUTimeAgoFormatShort, "2w"},
        {"short 2M", {env.at(2024, 1, 13, 10), now}, DUTimeAgoFormatShort, "2M"},
        {"short 3y", {env.at(2021, 3, 13, 10), now}, DUTimeAgoFormatShort, "3y"},
        {"week 1 day", ago(86400), DUTimeAgoFormatWeek, "Yesterday"},
        {"week 3 days names the weekday", ago(3 * 86400), DUTimeAgoFormatWeek, "Sun"},
        {"week 6 days", ago(6 * 86400), DUTimeAgoFormatWeek, "Thu"},
        {"week 7 days is a week", ago(7 * 86400), DUTimeAgoFormatWeek, "Last week"},
        {"week hours", ago(5 * 3600), DUTimeAgoFormatWeek, "5 hours ago"},
        // Clocks go forward on 31 March: noon to noon is 23 hours.
        {"over the DST start", {env.at(2024, 3, 30, 12), env.at(2024, 3, 31, 12)}, DUTimeAgoFormatLong,
         "23 hours ago"},
        {"over the DST end", {env.at(2024, 10, 26, 12), env.at(2024, 10, 27, 12)}, DUTimeAgoFormatLong,
         "Yesterday"},
    };
    // Spans under a day stay in hours even across midnight, as in the 23h59m row. Day counts
    // follow calendar days, so 30 hours over two midnights reads "2 days ago". Across the autumn
    // DST change, noon to noon is 25 real hours, which reads "Yesterday".
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DUDate::timeAgoSinceDate(c.span.then, c.span.now, c.format), c.expected);
        // A receiver later than the argument reads the same (the week format names the
        // receiver's weekday, so it is left out).
        if (c.format != DUTimeAgoFormatWeek) {
            // Swapping the arguments gives the same text, so only the size of the gap matters for
            // these formats.
            EXPECT_EQ(DUDate::timeAgoSinceDate(c.span.now, c.span.then, c.format), c.expected);
        }
    }
}

// The one-argument forms measure against the current clock, just as the SinceNow forms do. In the
// boolean overload the third argument acts as NumericDates and the fourth as NumericTimes. For
// example, (hourAgo, true) keeps "An hour ago", while (hourAgo, false, true) gives "1 hour ago".
TEST_F(DUTimeAgoTest, EntryPointsAgainstNowAndFlagsPickTheFormat) {
    // Without the fixed clock, the SinceNow forms would read the real time and the three-hour gap
    // would not be exact.
    env.setNow(now);
    NSDate then = now.dateByAddingTimeInterval(-3 * 3600);
    EXPECT_EQ(DUDate::timeAgoSinceNow(then), "3 hours ago");
    EXPECT_EQ(DUDate::timeAgoSinceDate(then), "3 hours ago");
    EXPECT_EQ(DUDate::shortTimeAgoSinceNow(then), "3h");
    EXPECT_EQ(DUDate::shortTimeAgoSinceDate(then), "3h");
    // Under a day, the week format reads like the long format.
    EXPECT_EQ(DUDate::weekTimeAgoSinceNow(then), "3 hours ago");
    EXPECT_EQ(DUDate::weekTimeAgoSinceDate(then), "3 hours ago");

    NSDate yesterday = now.dateByAddingTimeInterval(-86400);
    NSDate hourAgo = now.dateByAddingTimeInterval(-3600);
    EXPECT_EQ(DUDate::timeAgoSinceDate(yesterday, now, true), "1 day ago");
    EXPECT_EQ(DUDate::timeAgoSinceDate(hourAgo, now, true), "An hour ago");
    EXPECT_EQ(DUDate::timeAgoSinceDate(hourAgo, now, false, true), "1 hour ago");
    EXPECT_EQ(DUDate::timeAgoSinceDate(yesterday, now, false, true), "Yesterday");
    EXPECT_EQ(DUDate::timeAgoSinceDate(yesterday, now, true, true), "1 day ago");
}

TEST_F(DUTimeAgoTest, OneUnitTexts) {
    // The week format names the receiver's weekday for 2 to 7 days, whatever the count.
    EXPECT_EQ(DUDate::localizedStringFor(now, DUTimeAgoFormatWeek, DUTimeAgoUnitDays, 7), "Wed");
    // Eight days is past the weekday range, so the count is spelled out.
    EXPECT_EQ(DUDate::localizedStringFor(now, DUTimeAgoFormatWeek, DUTimeAgoUnitDays, 8), "8 days ago");
    // Counts below two, even zero or negative ones, give the one-unit text. Zero days gives
    // "Yesterday" and -4 hours gives "An hour ago".
    EXPECT_EQ(DUDate::localizedStringFor(now, DUTimeAgoFormatLong, DUTimeAgoUnitDays, 0), "Yesterday");
    EXPECT_EQ(DUDate::localizedStringFor(now, DUTimeAgoFormatLong, DUTimeAgoUnitHours, -4), "An hour ago");
    EXPECT_EQ(DUDate::localizedStringFor(now, DUTimeAgoFormatShort, DUTimeAgoUnitHours, 1), "1h");
    // A unit value that no case handles returns std::nullopt instead of a string.
    EXPECT_EQ(DUDate::localizedStringFor(now, DUTimeAgoFormatLong, static_cast<DUTimeAgoUnit>(7), 3), std::nullopt);
}

// The texts may be asked for on any thread: each call builds its own calendar and weekday
// formatter and reads the shared strings table.
TEST_F(DUTimeAgoTest, TextsFromManyThreadsAtOnce) {
    const TextCase cases[] = {
        {"59s", ago(59), DUTimeAgoFormatLong, "59 seconds ago"},
        {"3h short", ago(3 * 3600), DUTimeAgoFormatShort, "3h"},
        {"3 days week", ago(3 * 86400), DUTimeAgoFormatWeek, "Sun"},
        {"20 days", ago(20 * 86400), DUTimeAgoFormatLong, "2 weeks ago"},
        {"1 year numeric", {env.at(2023, 3, 13, 10), now}, DUTimeAgoFormatLongNumericDates, "1 year ago"},
    };
    // Six threads, sixty rounds each.
    constexpr int kThreads = 6, kRounds = 60;
    // Mismatches are counted in an atomic, and the single check on the counter runs on the test
    // thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                // Adding t staggers the threads, so different rows, and the same row, run at the
                // same moment. For example, thread 2 in round 4 takes row 6 % 5 = 1.
                const TextCase& c = cases[(t + i) % std::size(cases)];
                if (DUDate::timeAgoSinceDate(c.span.then, c.span.now, c.format) != c.expected) ++wrong;
            }
        });
    }
    // Joining first guarantees that every round has finished before the counter is read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

struct PluralCase {
    double value;
    const char* suffix;
};

TEST(DUTimeAgoPlural, RussianAndUkrainianSuffixes) {
    // "__" marks the one form (1, 21, 101), "_" the few form (2, 4, 22), and "" the many form (0,
    // 5, 11 to 14, 20, 111, 112). The value 1.9 reads as 1, so the fraction is dropped. Negative
    // values get no suffix.
    const PluralCase cases[] = {{1, "__"}, {2, "_"},  {4, "_"},   {21, "__"}, {22, "_"}, {101, "__"},
                                {0, ""},   {5, ""},   {11, ""},   {12, ""},   {14, ""},  {20, ""},
                                {111, ""}, {112, ""}, {1.9, "__"}, {-1, ""},  {-2, ""}};
    // Localisations of the main bundle, each chosen by the matching preferred language. Only the
    // exact names "ru-RU" and "uk" take the rule; other spellings of the same languages do not.
    const struct {
        const char* localization;
        bool slavicRule;
    } localizations[] = {{"ru-RU", true}, {"uk", true}, {"ru", false}, {"uk-UA", false}, {"ru-UA", false}};
    for (const auto& l : localizations) {
        // Each iteration builds a fresh environment. The previous one is destroyed at the end of
        // its iteration, which restores the globals before the next language is set.
        DUDateTestEnvironment env("Europe/Moscow", "ru_RU", {l.localization}, {"en", l.localization});
        // Confirms that the bundle picked the intended localisation, so a later failure is about
        // the plural rule and not about which localisation was chosen.
        ASSERT_EQ(NSBundle::mainBundle()->preferredLocalizations().front(), l.localization);
        for (const PluralCase& c : cases) {
            SCOPED_TRACE(std::string(l.localization) + " " + std::to_string(c.value));
            EXPECT_EQ(DUDate::getLocaleFormatUnderscoresWithValue(c.value), l.slavicRule ? c.suffix : "");
        }
    }
    // Under English the suffix is empty even for counts that take one or few in Russian.
    DUDateTestEnvironment english("Europe/Berlin", "en_US", {"en"}, {"en", "ru"});
    EXPECT_EQ(DUDate::getLocaleFormatUnderscoresWithValue(1), "");
    EXPECT_EQ(DUDate::getLocaleFormatUnderscoresWithValue(2), "");
}

TEST(DUTimeAgoPlural, RussianTexts) {
    DUDateTestEnvironment env("Europe/Moscow", "ru_RU", {"ru-RU"}, {"en", "ru-RU"});
    NSDate now = env.at(2024, 3, 13, 10);
    auto minutes = [&](int n) { return DUDate::timeAgoSinceDate(now.dateByAddingTimeInterval(-60.0 * n), now); };
    auto hours = [&](int n) { return DUDate::timeAgoSinceDate(now.dateByAddingTimeInterval(-3600.0 * n), now); };
    // One minute gets the word form with no number. The following lines show 21 taking the one
    // form ("минуту"), 22 the few form, and 5, 11 and 59 the many form.
    EXPECT_EQ(minutes(1), "Минуту назад");
    EXPECT_EQ(minutes(2), "2 минуты назад");
    EXPECT_EQ(minutes(5), "5 минут назад");
    EXPECT_EQ(minutes(11), "11 минут назад");
    EXPECT_EQ(minutes(21), "21 минуту назад");
    EXPECT_EQ(minutes(22), "22 минуты назад");
    EXPECT_EQ(minutes(59), "59 минут назад");
    EXPECT_EQ(hours(3), "3 часа назад");
    EXPECT_EQ(hours(21), "21 час назад");
    // Years follow the same rule: 21 takes the one form, 2 the few form and 12 the many form.
    EXPECT_EQ(DUDate::timeAgoSinceDate(env.at(2003, 3, 13, 10), now), "21 год назад");
    EXPECT_EQ(DUDate::timeAgoSinceDate(env.at(2022, 3, 13, 10), now), "2 года назад");
    EXPECT_EQ(DUDate::timeAgoSinceDate(env.at(2012, 3, 13, 10), now), "12 лет назад");
    EXPECT_EQ(DUDate::timeAgoSinceDate(now.dateByAddingTimeInterval(-86400), now), "Вчера");
    // The short format's unit letter is localised too.
    EXPECT_EQ(DUDate::shortTimeAgoSinceDate(now.dateByAddingTimeInterval(-5 * 3600), now), "5ч");
}

TEST(DUTimeAgoPlural, PlainRussianLocalisationReadsTheKeysWithoutSuffix) {
    // The strings still come from the Russian table, but every count takes the many form.
    DUDateTestEnvironment env("Europe/Moscow", "ru_RU", {"ru"}, {"en", "ru"});
    NSDate now = env.at(2024, 3, 13, 10);
    auto minutes = [&](int n) { return DUDate::timeAgoSinceDate(now.dateByAddingTimeInterval(-60.0 * n), now); };
    EXPECT_EQ(minutes(5), "5 минут назад");
    // Without the suffix the plain key is used, so 21 and 22 read in the many form.
    EXPECT_EQ(minutes(21), "21 минут назад");
    EXPECT_EQ(minutes(22), "22 минут назад");
}

TEST(DUTimeAgoPlural, UkrainianTexts) {
    DUDateTestEnvironment env("Europe/Kyiv", "uk_UA", {"uk"}, {"en", "uk"});
    NSDate now = env.at(2024, 3, 13, 10);
    auto hours = [&](int n) { return DUDate::timeAgoSinceDate(now.dateByAddingTimeInterval(-3600.0 * n), now); };
    // One hour gets the word form. The hour lines after it show 3 taking the few form, 5 the many
    // form and 21 the one form.
    EXPECT_EQ(hours(1), "Годину тому");
    EXPECT_EQ(hours(3), "3 години тому");
    EXPECT_EQ(hours(5), "5 годин тому");
    EXPECT_EQ(hours(21), "21 годину тому");
    // Fourteen days become two weeks, in the few form.
    EXPECT_EQ(DUDate::timeAgoSinceDate(now.dateByAddingTimeInterval(-14 * 86400), now), "2 тижні тому");
}

TEST(DUTimeAgoStrings, MissingTranslationsAndMissingBundle) {
    // No German table: the development language answers.
    DUDateTestEnvironment env("Europe/Berlin", "de_DE", {"de"}, {"en", "de"});
    NSDate now = env.at(2024, 3, 13, 10);
    // German has a localisation directory but no strings table, so the English text is returned.
    EXPECT_EQ(DUDate::timeAgoSinceDate(now.dateByAddingTimeInterval(-7200), now), "2 hours ago");
    // A key the table lacks shows as itself, formatted.
    EXPECT_EQ(DUDate::logicLocalizedStringFromFormat("%%d %@fortnights", 3), "3 fortnights");

    // DUError's bundle is pointed at the temporary main bundle, which holds only empty .lproj
    // directories and no tables.
    NSBundle::registerBundleForClass("DUError", NSBundle::bundleWithPath(env.mainBundlePath()));
    // With no table to read, the time-ago texts come back as std::nullopt instead of raw keys.
    EXPECT_EQ(DUDate::timeAgoSinceDate(now.dateByAddingTimeInterval(-7200), now), std::nullopt);
    // The word forms, such as "Yesterday", are absent in the same way.
    EXPECT_EQ(DUDate::timeAgoSinceDate(now.dateByAddingTimeInterval(-86400), now), std::nullopt);
}

TEST(DUDateCalendarTest, DefaultCalendarIdentifier) {
    DUDateTestEnvironment env;
    // The environment's constructor set this identifier.
    EXPECT_EQ(DUDate::defaultCalendarIdentifier(), NSCalendarIdentifierGregorian);
    DUDate::setDefaultCalendarIdentifier(std::nullopt);
    EXPECT_EQ(DUDate::defaultCalendarIdentifier(), std::nullopt);
    // Clearing the identifier still leaves an implicit calendar, and it is Gregorian.
    ASSERT_NE(DUDate::implicitCalendar(), nullptr);
    EXPECT_EQ(DUDate::implicitCalendar()->calendarIdentifier(), NSCalendarIdentifierGregorian);
    // An identifier without a calendar still leaves a working one.
    DUDate::setDefaultCalendarIdentifier("coptic-unknown");
    EXPECT_EQ(DUDate::defaultCalendarIdentifier(), "coptic-unknown");
    // Only the presence of a calendar is checked here, not its identifier.
    ASSERT_NE(DUDate::implicitCalendar(), nullptr);
}

}  // namespace
