/*
 * Tests for a single time period: its relation to another period, overlap, intersection,
 * containment and the gap between two periods, plus whether a date is contained under open or
 * closed intervals. They also cover calendar-aware durations, creation from a size and an amount,
 * shifting, lengthening and shortening around an anchor, and copying. The fixture builds every
 * period from hour offsets on one fixed day in the test environment's zone. Missing dates,
 * reversed periods, moments and unknown enum values are checked alongside the ordinary cases.
 */
#include <device_and_dates/DUTimePeriod.h>

#include <gtest/gtest.h>

#include "DUDateTestEnvironment.h"

namespace {

class DUTimePeriodTest : public ::testing::Test {
protected:
    DUDateTestEnvironment env;  // Europe/Berlin
    // Hours are added as plain seconds (hours * 3600), so h(36) is exactly 129600 seconds after
    // the day's midnight, with no calendar adjustment.
    NSDate h(double hours) const { return env.at(2024, 3, 13).dateByAddingTimeInterval(hours * 3600); }
    DUTimePeriodPtr span(double from, double to) const { return DUTimePeriod::timePeriodWithStartDate(h(from), h(to)); }
};

// Each row relates the receiver s (10-12) to p, so {7, 9} yields After because s comes after p,
// and {9, 13} yields Inside because s lies inside p.
TEST_F(DUTimePeriodTest, RelationTableAgainstTenToNoon) {
    DUTimePeriodPtr s = span(10, 12);
    struct Case {
        double from, to;
        DUPeriodRelation relation;
        bool overlaps, intersects, inside, contains;
        // The gap is in seconds: 7-9 ends one hour before 10, giving 3600, and 13.5 starts 1.5
        // hours after 12, giving 5400. It is the same in both directions.
        double gap;
    };
    const Case cases[] = {
        {7, 9, DUPeriodRelationAfter, false, false, false, false, 3600},
        {8, 10, DUPeriodRelationStartTouching, false, true, false, false, 0},
        {9, 11, DUPeriodRelationStartInside, true, true, false, false, 0},
        {10, 13, DUPeriodRelationInsideStartTouching, true, true, true, false, 0},
        {10, 11, DUPeriodRelationEnclosingStartTouching, true, true, false, true, 0},
        {10.5, 11.5, DUPeriodRelationEnclosing, true, true, false, true, 0},
        {11, 12, DUPeriodRelationEnclosingEndTouching, true, true, false, true, 0},
        {10, 12, DUPeriodRelationExactMatch, true, true, true, true, 0},
        {9, 13, DUPeriodRelationInside, true, true, true, false, 0},
        {9, 12, DUPeriodRelationInsideEndTouching, true, true, true, false, 0},
        {11, 13, DUPeriodRelationEndInside, true, true, false, false, 0},
        {12, 14, DUPeriodRelationEndTouching, false, true, false, false, 0},
        {13.5, 14, DUPeriodRelationBefore, false, false, false, false, 5400},
        {11, 11, DUPeriodRelationNone, true, true, false, true, 0},  // a moment
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
        DUTimePeriodPtr p = span(c.from, c.to);
        EXPECT_EQ(s->relationToPeriod(*p), c.relation);
        EXPECT_EQ(s->overlapsWith(*p), c.overlaps);
        EXPECT_EQ(s->intersects(*p), c.intersects);
        EXPECT_EQ(s->isInside(*p), c.inside);
        EXPECT_EQ(s->contains(*p), c.contains);
        EXPECT_DOUBLE_EQ(s->gapBetween(*p), c.gap);
        EXPECT_DOUBLE_EQ(p->gapBetween(*s), c.gap);
    }
    // A moment relates as None either way; so do a reversed period and one with an unset date.
    EXPECT_EQ(s->relationToPeriod(*span(11, 9)), DUPeriodRelationNone);
    EXPECT_EQ(span(12, 10)->relationToPeriod(*span(7, 8)), DUPeriodRelationNone);
    EXPECT_EQ(span(11, 11)->relationToPeriod(*s), DUPeriodRelationNone);
    // An unset end makes every relation None, makes the overlap, intersection and containment
    // tests false, and gives a gap of 0.
    DUTimePeriodPtr open = DUTimePeriod::timePeriodWithStartDate(h(9), std::nullopt);
    EXPECT_EQ(s->relationToPeriod(*open), DUPeriodRelationNone);
    EXPECT_EQ(open->relationToPeriod(*s), DUPeriodRelationNone);
    EXPECT_FALSE(s->overlapsWith(*open));
    EXPECT_FALSE(open->intersects(*s));
    EXPECT_FALSE(s->contains(*open));
    EXPECT_DOUBLE_EQ(s->gapBetween(*open), 0);
}

TEST_F(DUTimePeriodTest, EqualityAndSelfRelations) {
    DUTimePeriodPtr s = span(10, 12);
    EXPECT_TRUE(s->isInside(*s));
    EXPECT_TRUE(s->contains(*s));
    EXPECT_TRUE(s->isEqualToPeriod(*span(10, 12)));
    // A difference of 0.001 hours, 3.6 seconds, at the end is enough to break equality.
    EXPECT_FALSE(s->isEqualToPeriod(*span(10, 12.001)));
    // The all-time period contains s, and s is inside it.
    EXPECT_TRUE(DUTimePeriod::timePeriodWithAllTime()->contains(*s));
    EXPECT_TRUE(s->isInside(*DUTimePeriod::timePeriodWithAllTime()));
    EXPECT_TRUE(span(3, 3)->isMoment());
    EXPECT_FALSE(s->isMoment());
    // A default-constructed period has no dates and is not a moment, so being a moment needs both
    // dates set.
    EXPECT_FALSE(DUTimePeriod().isMoment());
    EXPECT_FALSE(DUTimePeriod().hasStartDate());
    EXPECT_TRUE(s->hasStartDate() && s->hasEndDate());
}

TEST_F(DUTimePeriodTest, ContainsDate) {
    DUTimePeriodPtr s = span(10, 12);
    // A closed interval includes both end points; an open one excludes them but still holds
    // interior dates such as 11:00.
    EXPECT_TRUE(s->containsDate(h(10), DUPeriodIntervalClosed));
    EXPECT_FALSE(s->containsDate(h(10), DUPeriodIntervalOpen));
    EXPECT_TRUE(s->containsDate(h(12), DUPeriodIntervalClosed));
    EXPECT_FALSE(s->containsDate(h(12), DUPeriodIntervalOpen));
    EXPECT_TRUE(s->containsDate(h(11), DUPeriodIntervalOpen));
    EXPECT_FALSE(s->containsDate(h(12.5), DUPeriodIntervalClosed));
    // An interval value outside the two named ones gives false even for an interior date.
    EXPECT_FALSE(s->containsDate(h(11), static_cast<DUPeriodInterval>(2)));
}

TEST_F(DUTimePeriodTest, Durations) {
    DUTimePeriodPtr p = span(0, 36);
    // Durations count whole units: 36 hours is 1 day and 0 weeks, while 15 days is 2 weeks.
    EXPECT_DOUBLE_EQ(p->durationInDays(), 1);
    EXPECT_DOUBLE_EQ(p->durationInHours(), 36);
    EXPECT_DOUBLE_EQ(p->durationInMinutes(), 36 * 60);
    EXPECT_DOUBLE_EQ(p->durationInSeconds(), 36 * 3600);
    EXPECT_DOUBLE_EQ(p->durationInWeeks(), 0);
    EXPECT_DOUBLE_EQ(span(0, 24 * 15)->durationInWeeks(), 2);
    // One day short of four calendar years counts as 3 whole years.
    EXPECT_DOUBLE_EQ(DUTimePeriod::timePeriodWithStartDate(env.at(2020, 2, 29), env.at(2024, 2, 28))->durationInYears(), 3);
    DUTimePeriodPtr reversed = span(36, 0);
    // A reversed period and a period with an unset start both report zero in every unit.
    EXPECT_DOUBLE_EQ(reversed->durationInDays(), 0);
    EXPECT_DOUBLE_EQ(reversed->durationInSeconds(), 0);
    EXPECT_DOUBLE_EQ(DUTimePeriod::timePeriodWithStartDate(std::nullopt, h(3))->durationInHours(), 0);
    // A calendar day over the DST start is 23 hours long.
    DUTimePeriodPtr day = DUTimePeriod::timePeriodWithSize(DUPeriodSizeDay, env.at(2024, 3, 30, 12));
    // Days are counted on the calendar, so this 23-hour day still counts as one day.
    EXPECT_DOUBLE_EQ(day->durationInHours(), 23);
    EXPECT_DOUBLE_EQ(day->durationInDays(), 1);
}

TEST_F(DUTimePeriodTest, CreationBySize) {
    NSDate jan31 = env.at(2024, 1, 31, 9);
    struct Case {
        DUPeriodSize size;
        int64_t amount;
        NSDate end;
    };
    // Day, week, month and year sizes use calendar arithmetic. A month from the last day of
    // January clamps to the last day of February in a leap year, and the unknown size 7 leaves the
    // end at the start.
    const Case cases[] = {
        {DUPeriodSizeSecond, 90, jan31.dateByAddingTimeInterval(90)},
        {DUPeriodSizeMinute, 90, jan31.dateByAddingTimeInterval(90 * 60)},
        {DUPeriodSizeHour, 5, jan31.dateByAddingTimeInterval(5 * 3600)},
        {DUPeriodSizeDay, 2, env.at(2024, 2, 2, 9)},
        {DUPeriodSizeWeek, 1, env.at(2024, 2, 7, 9)},
        {DUPeriodSizeMonth, 1, env.at(2024, 2, 29, 9)},
        {DUPeriodSizeYear, 1, env.at(2025, 1, 31, 9)},
        {static_cast<DUPeriodSize>(7), 4, jan31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.size));
        DUTimePeriodPtr p = DUTimePeriod::timePeriodWithSize(c.size, c.amount, jan31);
        EXPECT_EQ(p->StartDate(), jan31);
        EXPECT_EQ(p->EndDate(), c.end);
        DUTimePeriodPtr q = DUTimePeriod::timePeriodWithSizeEndingAt(c.size, c.amount, c.end);
        EXPECT_EQ(q->EndDate(), c.end);
        // Month arithmetic clamps to the shorter month, so going back one month from the clamped
        // end does not return to the start. The other sizes go back exactly to it.
        EXPECT_EQ(DUTimePeriod::dateWithSubtractedTime(c.size, c.amount, c.end),
                  c.size == DUPeriodSizeMonth ? env.at(2024, 1, 29, 9) : jan31);
    }
    // An unknown size gives a moment, and the amount defaults to 1 when it is left out.
    EXPECT_TRUE(DUTimePeriod::timePeriodWithSize(static_cast<DUPeriodSize>(9), jan31)->isMoment());
    EXPECT_EQ(DUTimePeriod::timePeriodWithSize(DUPeriodSizeDay, jan31)->EndDate(), env.at(2024, 2, 1, 9));
    EXPECT_EQ(DUTimePeriod::timePeriodWithSizeEndingAt(DUPeriodSizeDay, jan31)->StartDate(), env.at(2024, 1, 30, 9));
    DUTimePeriodPtr all = DUTimePeriod::timePeriodWithAllTime();
    EXPECT_EQ(all->StartDate(), NSDate::distantPast());
    EXPECT_EQ(all->EndDate(), NSDate::distantFuture());
}

TEST_F(DUTimePeriodTest, ShiftLengthenShorten) {
    using Change = void (*)(DUTimePeriod&);
    struct Case {
        const char* name;
        Change change;
        double from, to;  // hours after midnight, from a 10:00-12:00 period
    };
    // Lengthening at the start anchor keeps the start and moves the end, while the end anchor does
    // the reverse; shortening works the same way in the opposite direction.
    const Case cases[] = {
        {"shift later", [](DUTimePeriod& p) { p.shiftLaterWithSize(DUPeriodSizeHour, 3); }, 13, 15},
        {"shift earlier", [](DUTimePeriod& p) { p.shiftEarlierWithSize(DUPeriodSizeMinute, 90); }, 8.5, 10.5},
        {"shift later by one", [](DUTimePeriod& p) { p.shiftLaterWithSize(DUPeriodSizeHour); }, 11, 13},
        {"shift earlier by one", [](DUTimePeriod& p) { p.shiftEarlierWithSize(DUPeriodSizeHour); }, 9, 11},
        {"lengthen at start", [](DUTimePeriod& p) { p.lengthenWithAnchorDate(DUPeriodAnchorStart, DUPeriodSizeHour, 2); }, 10, 14},
        {"lengthen at end", [](DUTimePeriod& p) { p.lengthenWithAnchorDate(DUPeriodAnchorEnd, DUPeriodSizeHour, 2); }, 8, 12},
        {"lengthen at centre, even", [](DUTimePeriod& p) { p.lengthenWithAnchorDate(DUPeriodAnchorCenter, DUPeriodSizeHour, 2); }, 9, 13},
        // Each end moves by half the amount, cut toward zero: an odd amount loses its last unit.
        {"lengthen at centre by 1", [](DUTimePeriod& p) { p.lengthenWithAnchorDate(DUPeriodAnchorCenter, DUPeriodSizeHour); }, 10, 12},
        {"lengthen at centre by 3", [](DUTimePeriod& p) { p.lengthenWithAnchorDate(DUPeriodAnchorCenter, DUPeriodSizeHour, 3); }, 9, 13},
        {"lengthen at centre by -3", [](DUTimePeriod& p) { p.lengthenWithAnchorDate(DUPeriodAnchorCenter, DUPeriodSizeHour, -3); }, 11, 11},
        {"shorten at centre by 1", [](DUTimePeriod& p) { p.shortenWithAnchorDate(DUPeriodAnchorCenter, DUPeriodSizeMinute, 1); }, 10, 12},
        {"shorten at centre by 3", [](DUTimePeriod& p) { p.shortenWithAnchorDate(DUPeriodAnchorCenter, DUPeriodSizeMinute, 3); }, 10 + 1.0 / 60, 12 - 1.0 / 60},
        {"shorten at centre by 5 hours", [](DUTimePeriod& p) { p.shortenWithAnchorDate(DUPeriodAnchorCenter, DUPeriodSizeHour, 5); }, 12, 10},
        {"shorten at start", [](DUTimePeriod& p) { p.shortenWithAnchorDate(DUPeriodAnchorStart, DUPeriodSizeMinute, 30); }, 10, 11.5},
        {"shorten at end", [](DUTimePeriod& p) { p.shortenWithAnchorDate(DUPeriodAnchorEnd, DUPeriodSizeMinute, 30); }, 10.5, 12},
        {"shorten past the end", [](DUTimePeriod& p) { p.shortenWithAnchorDate(DUPeriodAnchorEnd, DUPeriodSizeHour, 3); }, 13, 12},
        {"unknown anchor", [](DUTimePeriod& p) { p.lengthenWithAnchorDate(static_cast<DUPeriodAnchor>(3), DUPeriodSizeHour, 3); }, 10, 12},
        {"unknown anchor shortening", [](DUTimePeriod& p) { p.shortenWithAnchorDate(static_cast<DUPeriodAnchor>(3), DUPeriodSizeHour); }, 10, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DUTimePeriodPtr p = span(10, 12);
        c.change(*p);
        // Both dates must be set before they are dereferenced below, so a missing date stops this
        // case.
        ASSERT_TRUE(p->StartDate() && p->EndDate());
        // The tolerance is one microsecond, enough for the fractional-minute cases.
        EXPECT_NEAR(p->StartDate()->timeIntervalSinceDate(h(0)), c.from * 3600, 1e-6);
        EXPECT_NEAR(p->EndDate()->timeIntervalSinceDate(h(0)), c.to * 3600, 1e-6);
    }
    // Calendar sizes: a month later from the end of January lands on the end of February.
    DUTimePeriodPtr jan = DUTimePeriod::timePeriodWithStartDate(env.at(2024, 1, 31), env.at(2024, 1, 31, 12));
    jan->shiftLaterWithSize(DUPeriodSizeMonth);
    EXPECT_EQ(jan->StartDate(), env.at(2024, 2, 29));
    // Unset dates stay unset.
    DUTimePeriod half(h(1), std::nullopt);
    // With the end unset, neither the shift nor the lengthening moves the start.
    half.shiftLaterWithSize(DUPeriodSizeHour);
    half.lengthenWithAnchorDate(DUPeriodAnchorCenter, DUPeriodSizeHour, 2);
    EXPECT_EQ(half.StartDate(), h(1));
    EXPECT_FALSE(half.hasEndDate());
}

// This subclass only gives the copy test a class name that differs from DUTimePeriod.
class DUPeriodSubclassOfTest : public DUTimePeriod {
    NS_CLASS(DUPeriodSubclassOfTest, DUTimePeriod)
};

TEST_F(DUTimePeriodTest, CopyIsIndependentAndKeepsUnsetDates) {
    DUTimePeriodPtr original = span(10, 12);
    DUTimePeriodPtr copy = original->copy();
    EXPECT_NE(copy, original);
    EXPECT_TRUE(copy->isEqualToPeriod(*original));
    copy->shiftLaterWithSize(DUPeriodSizeHour);
    EXPECT_EQ(original->StartDate(), h(10));

    // Copying keeps an unset start unset and keeps the end that is set.
    DUTimePeriod unset(std::nullopt, h(5));
    DUTimePeriodPtr unsetCopy = unset.copy();
    EXPECT_FALSE(unsetCopy->hasStartDate());
    EXPECT_EQ(unsetCopy->EndDate(), h(5));

    auto sub = std::make_shared<DUPeriodSubclassOfTest>();
    sub->setStartDate(h(1));
    // Copying a subclass object yields a plain DUTimePeriod, while the source keeps its own class
    // name.
    EXPECT_EQ(sub->copy()->className(), "DUTimePeriod");
    EXPECT_EQ(sub->className(), "DUPeriodSubclassOfTest");
}

}  // namespace
