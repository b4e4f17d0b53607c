/*
 * A period between an optional start and an optional end date, with factories, measurements,
 * comparisons and moves in place. New dates come from dateWithAddedTime and
 * dateWithSubtractedTime, which map a DUPeriodSize onto the DUDate calendar arithmetic. Every
 * query first asks isSet, so a period missing either date is no moment, measures 0, relates to
 * nothing and contains nothing. Shift, lengthen and shorten move whichever dates are present and
 * leave a missing one missing.
 */
#include <device_and_dates/DUTimePeriod.h>

#include <cmath>

#include <device_and_dates/DUDateArithmetic.h>

namespace {

// Both ends present; the queries below check this before dereferencing either date.
bool isSet(const DUTimePeriod& p) { return p.StartDate() && p.EndDate(); }

}  // namespace

DUTimePeriod::DUTimePeriod(std::optional<NSDate> startDate, std::optional<NSDate> endDate)
    : startDate_(startDate), endDate_(endDate) {}

DUTimePeriodPtr DUTimePeriod::timePeriodWithStartDate(std::optional<NSDate> startDate, std::optional<NSDate> endDate) {
    return std::make_shared<DUTimePeriod>(startDate, endDate);
}

// The end comes from calendar arithmetic on the start, so a month-sized period varies in seconds
// with the month it starts in.
DUTimePeriodPtr DUTimePeriod::timePeriodWithSize(DUPeriodSize size, int64_t amount, const NSDate& startingAt) {
    return timePeriodWithStartDate(startingAt, dateWithAddedTime(size, amount, startingAt));
}

DUTimePeriodPtr DUTimePeriod::timePeriodWithSize(DUPeriodSize size, const NSDate& startingAt) {
    return timePeriodWithSize(size, 1, startingAt);
}

DUTimePeriodPtr DUTimePeriod::timePeriodWithSizeEndingAt(DUPeriodSize size, int64_t amount, const NSDate& endingAt) {
    return timePeriodWithStartDate(dateWithSubtractedTime(size, amount, endingAt), endingAt);
}

DUTimePeriodPtr DUTimePeriod::timePeriodWithSizeEndingAt(DUPeriodSize size, const NSDate& endingAt) {
    return timePeriodWithSizeEndingAt(size, 1, endingAt);
}

DUTimePeriodPtr DUTimePeriod::timePeriodWithAllTime() {
    return timePeriodWithStartDate(NSDate::distantPast(), NSDate::distantFuture());
}

NSDate DUTimePeriod::dateWithAddedTime(DUPeriodSize size, int64_t amount, const NSDate& baseDate) {
    switch (size) {
    case DUPeriodSizeSecond: return DUDate::dateByAddingSeconds(baseDate, amount);
    case DUPeriodSizeMinute: return DUDate::dateByAddingMinutes(baseDate, amount);
    case DUPeriodSizeHour: return DUDate::dateByAddingHours(baseDate, amount);
    case DUPeriodSizeDay: return DUDate::dateByAddingDays(baseDate, amount);
    case DUPeriodSizeWeek: return DUDate::dateByAddingWeeks(baseDate, amount);
    case DUPeriodSizeMonth: return DUDate::dateByAddingMonths(baseDate, amount);
    case DUPeriodSizeYear: return DUDate::dateByAddingYears(baseDate, amount);
    }
    // Reached only for a size outside the enum's cases: the base date comes back unmoved.
    return baseDate;
}

NSDate DUTimePeriod::dateWithSubtractedTime(DUPeriodSize size, int64_t amount, const NSDate& baseDate) {
    switch (size) {
    case DUPeriodSizeSecond: return DUDate::dateBySubtractingSeconds(baseDate, amount);
    case DUPeriodSizeMinute: return DUDate::dateBySubtractingMinutes(baseDate, amount);
    case DUPeriodSizeHour: return DUDate::dateBySubtractingHours(baseDate, amount);
    case DUPeriodSizeDay: return DUDate::dateBySubtractingDays(baseDate, amount);
    case DUPeriodSizeWeek: return DUDate::dateBySubtractingWeeks(baseDate, amount);
    case DUPeriodSizeMonth: return DUDate::dateBySubtractingMonths(baseDate, amount);
    case DUPeriodSizeYear: return DUDate::dateBySubtractingYears(baseDate, amount);
    }
    return baseDate;
}

bool DUTimePeriod::isMoment() const { return isSet(*this) && *startDate_ == *endDate_; }

// Whole calendar units from start to end, 0 when the end lies before the start; the hour, minute
// and second forms keep fractions, so 10:00 to 11:30 measures 1.5 hours but 0 days.
double DUTimePeriod::durationInYears() const {
    return isSet(*this) ? static_cast<double>(DUDate::yearsEarlierThan(*startDate_, *endDate_)) : 0;
}
double DUTimePeriod::durationInWeeks() const {
    return isSet(*this) ? static_cast<double>(DUDate::weeksEarlierThan(*startDate_, *endDate_)) : 0;
}
double DUTimePeriod::durationInDays() const {
    return isSet(*this) ? static_cast<double>(DUDate::daysEarlierThan(*startDate_, *endDate_)) : 0;
}
double DUTimePeriod::durationInHours() const {
    return isSet(*this) ? DUDate::hoursEarlierThan(*startDate_, *endDate_) : 0;
}
double DUTimePeriod::durationInMinutes() const {
    return isSet(*this) ? DUDate::minutesEarlierThan(*startDate_, *endDate_) : 0;
}
double DUTimePeriod::durationInSeconds() const {
    return isSet(*this) ? DUDate::secondsEarlierThan(*startDate_, *endDate_) : 0;
}

// Compares the optionals, so two dateless periods are equal and a missing date never equals a
// present one.
bool DUTimePeriod::isEqualToPeriod(const DUTimePeriod& p) const {
    return startDate_ == p.startDate_ && endDate_ == p.endDate_;
}

// Inclusive at both ends, so a period equal to p is inside it; contains is the same test with the
// roles swapped.
bool DUTimePeriod::isInside(const DUTimePeriod& p) const {
    if (!isSet(*this) || !isSet(p)) return false;
    return *p.startDate_ <= *startDate_ && *p.endDate_ >= *endDate_;
}

bool DUTimePeriod::contains(const DUTimePeriod& p) const {
    if (!isSet(*this) || !isSet(p)) return false;
    return *startDate_ <= *p.startDate_ && *endDate_ >= *p.endDate_;
}

bool DUTimePeriod::overlapsWith(const DUTimePeriod& p) const {
    if (!isSet(*this) || !isSet(p)) return false;
    const NSDate &ss = *startDate_, &se = *endDate_, &ps = *p.startDate_, &pe = *p.endDate_;
    // Strict at the touching points: p ending exactly where self starts does not overlap, though
    // intersects counts it.
    return (ps < ss && pe > ss) || (ps >= ss && pe <= se) || (ps < se && pe > se);
}

bool DUTimePeriod::intersects(const DUTimePeriod& p) const {
    if (!isSet(*this) || !isSet(p)) return false;
    const NSDate &ss = *startDate_, &se = *endDate_, &ps = *p.startDate_, &pe = *p.endDate_;
    // For self from 10:00 to 11:00, p from 9:00 to 10:00 intersects through pe >= ss, and p from
    // 11:00 to 12:00 through ps <= se.
    return (ps < ss && pe >= ss) || (ps >= ss && pe <= se) || (ps <= se && pe > se);
}

// Describes self relative to p; each check relies on the earlier ones failing. For self 10 to 20
// and p 5 to 15, p neither ends before nor at 10, so the third check gives StartInside.
DUPeriodRelation DUTimePeriod::relationToPeriod(const DUTimePeriod& p) const {
    if (!isSet(*this) || !isSet(p)) return DUPeriodRelationNone;
    const NSDate &ss = *startDate_, &se = *endDate_, &ps = *p.startDate_, &pe = *p.endDate_;
    // A moment or reversed period relates to nothing.
    if (!(ss < se) || !(ps < pe)) return DUPeriodRelationNone;
    if (pe < ss) return DUPeriodRelationAfter;
    if (pe == ss) return DUPeriodRelationStartTouching;
    if (ps < ss && pe < se) return DUPeriodRelationStartInside;
    if (ps == ss && pe > se) return DUPeriodRelationInsideStartTouching;
    if (ps == ss && pe < se) return DUPeriodRelationEnclosingStartTouching;
    if (ps > ss && pe < se) return DUPeriodRelationEnclosing;
    if (ps > ss && pe == se) return DUPeriodRelationEnclosingEndTouching;
    if (ps == ss && pe == se) return DUPeriodRelationExactMatch;
    if (ps < ss && pe > se) return DUPeriodRelationInside;
    if (ps < ss && pe == se) return DUPeriodRelationInsideEndTouching;
    if (ps < se && pe > se) return DUPeriodRelationEndInside;
    if (ps == se && pe > se) return DUPeriodRelationEndTouching;
    if (ps > se) return DUPeriodRelationBefore;
    return DUPeriodRelationNone;
}

double DUTimePeriod::gapBetween(const DUTimePeriod& p) const {
    if (!isSet(*this) || !isSet(p)) return 0;
    // Seconds between the nearer ends when the periods are apart: self ending 12:00 and p starting
    // 12:30 gives 1800; touching or overlapping periods give 0.
    if (*endDate_ < *p.startDate_) return std::fabs(p.startDate_->timeIntervalSinceDate(*endDate_));
    if (*p.endDate_ < *startDate_) return std::fabs(startDate_->timeIntervalSinceDate(*p.endDate_));
    return 0;
}

bool DUTimePeriod::containsDate(const NSDate& date, DUPeriodInterval interval) const {
    if (!isSet(*this)) return false;
    if (interval == DUPeriodIntervalClosed) return *startDate_ <= date && *endDate_ >= date;
    if (interval == DUPeriodIntervalOpen) return *startDate_ < date && *endDate_ > date;
    // Any other interval value contains no date.
    return false;
}

// Each end takes its own calendar step, so 1 Jan to 1 Feb shifted one month later runs 1 Feb to 1
// Mar and loses days.
void DUTimePeriod::shiftEarlierWithSize(DUPeriodSize size, int64_t amount) {
    if (startDate_) startDate_ = dateWithSubtractedTime(size, amount, *startDate_);
    if (endDate_) endDate_ = dateWithSubtractedTime(size, amount, *endDate_);
}

void DUTimePeriod::shiftLaterWithSize(DUPeriodSize size, int64_t amount) {
    if (startDate_) startDate_ = dateWithAddedTime(size, amount, *startDate_);
    if (endDate_) endDate_ = dateWithAddedTime(size, amount, *endDate_);
}

void DUTimePeriod::lengthenWithAnchorDate(DUPeriodAnchor anchor, DUPeriodSize size, int64_t amount) {
    switch (anchor) {
    case DUPeriodAnchorStart:
        if (endDate_) endDate_ = dateWithAddedTime(size, amount, *endDate_);
        break;
    case DUPeriodAnchorCenter: {
        // Integer halving: amount 5 moves each end by 2, growing the period by 4 units, and amount
        // 1 moves nothing.
        int64_t half = amount / 2;
        if (startDate_) startDate_ = dateWithSubtractedTime(size, half, *startDate_);
        if (endDate_) endDate_ = dateWithAddedTime(size, half, *endDate_);
        break;
    }
    case DUPeriodAnchorEnd:
        if (startDate_) startDate_ = dateWithSubtractedTime(size, amount, *startDate_);
        break;
    }
}

void DUTimePeriod::shortenWithAnchorDate(DUPeriodAnchor anchor, DUPeriodSize size, int64_t amount) {
    switch (anchor) {
    case DUPeriodAnchorStart:
        if (endDate_) endDate_ = dateWithSubtractedTime(size, amount, *endDate_);
        break;
    case DUPeriodAnchorCenter: {
        // Same halving as lengthening, with each end moving inward.
        int64_t half = amount / 2;
        if (startDate_) startDate_ = dateWithAddedTime(size, half, *startDate_);
        if (endDate_) endDate_ = dateWithSubtractedTime(size, half, *endDate_);
        break;
    }
    case DUPeriodAnchorEnd:
        if (startDate_) startDate_ = dateWithAddedTime(size, amount, *startDate_);
        break;
    }
}

// A separate object with the same dates, so later moves on either leave the other alone.
DUTimePeriodPtr DUTimePeriod::copy() const { return std::make_shared<DUTimePeriod>(startDate_, endDate_); }

