/*
 * Keeps an ordered list of shared time periods and recomputes the group's start and end bounds
 * after each add, insert or removal. The bounds become the earliest set start and the latest set
 * end among the members, or unset when the list is empty. Sorting reorders the list in place with
 * a stable sort keyed on start, end or duration; the bounds stay as they are because the members
 * don't change. Queries build a new collection from the members that pass a test against a date or
 * a period, holding the same period pointers as the source. Equality checks count and bounds
 * first, then compares members either position by position or as a multiset.
 */
#include <device_and_dates/DUTimePeriodCollection.h>

#include <algorithm>

#include <device_and_dates/DUError.h>

// Every query result and every copy starts from a fresh collection made here.
DUTimePeriodCollectionPtr DUTimePeriodCollection::collection() { return std::make_shared<DUTimePeriodCollection>(); }

void DUTimePeriodCollection::addTimePeriod(const NSObjectPtr& object) {
    // The cast, not a class test, decides here, so a null pointer or an object of another class
    // raises the bad-type error, while any type derived from DUTimePeriod is accepted.
    auto period = std::dynamic_pointer_cast<DUTimePeriod>(object);
    if (!period) {
        DUError::throwBadTypeException(object.get(), DUTimePeriod::staticClassName());
        return;
    }
    periods_.push_back(std::move(period));
    // Bounds are recomputed over the whole list on each add, so filling a collection one period at
    // a time is quadratic in its size.
    updateVariables();
}

void DUTimePeriodCollection::insertTimePeriod(const NSObjectPtr& object, int64_t index) {
    if (!object || !object->isMemberOfClass(&DUTimePeriod::classObject())) {
        DUError::throwBadTypeException(object.get(), DUTimePeriod::staticClassName());
        return;
    }
    // The index must name an existing slot and the new period goes before the one there: with 3
    // members, 0 to 2 are accepted and 3 is rejected, so an empty collection rejects every index
    // and appending needs addTimePeriod.
    if (index < 0 || index >= count()) {
        DUError::throwInsertOutOfBoundsException(index, &periods_);
        return;
    }
    // The class check above means this cast yields a non-null pointer.
    periods_.insert(periods_.begin() + index, std::dynamic_pointer_cast<DUTimePeriod>(object));
    updateVariables();
}

void DUTimePeriodCollection::removeTimePeriodAtIndex(int64_t index) {
    if (index < 0 || index >= count()) {
        DUError::throwRemoveOutOfBoundsException(index, &periods_);
        return;
    }
    periods_.erase(periods_.begin() + index);
    // Removing the last member clears both bounds directly; updateVariables would reach the same
    // state through its own empty check.
    if (periods_.empty()) setVariablesNil();
    else updateVariables();
}

namespace {

// The key pulls one value from each period and the comparer orders those values; stable_sort keeps
// tied periods in their current relative order.
template <class Key, class Less>
void sortBy(std::vector<DUTimePeriodPtr>& periods, Key key, Less less) {
    std::stable_sort(periods.begin(), periods.end(),
                     [&](const DUTimePeriodPtr& a, const DUTimePeriodPtr& b) { return less(key(*a), key(*b)); });
}

// Start and end are std::optional, and optional comparison ranks an unset value below any set one,
// so ascending order puts periods without that date first and descending order puts them last.
const std::optional<NSDate>& start(const DUTimePeriod& p) { return p.StartDate(); }
const std::optional<NSDate>& end(const DUTimePeriod& p) { return p.EndDate(); }
double duration(const DUTimePeriod& p) { return p.durationInSeconds(); }

}  // namespace

void DUTimePeriodCollection::sortByStartAscending() { sortBy(periods_, start, std::less<>()); }
void DUTimePeriodCollection::sortByStartDescending() { sortBy(periods_, start, std::greater<>()); }
void DUTimePeriodCollection::sortByEndAscending() { sortBy(periods_, end, std::less<>()); }
void DUTimePeriodCollection::sortByEndDescending() { sortBy(periods_, end, std::greater<>()); }
void DUTimePeriodCollection::sortByDurationAscending() { sortBy(periods_, duration, std::less<>()); }
void DUTimePeriodCollection::sortByDurationDescending() { sortBy(periods_, duration, std::greater<>()); }

namespace {

// Matches go in through addTimePeriod, so the result's bounds span only the matching periods, and
// its members are the same shared objects as the source's.
template <class Match>
DUTimePeriodCollectionPtr select(const std::vector<DUTimePeriodPtr>& periods, Match match) {
    DUTimePeriodCollectionPtr result = DUTimePeriodCollection::collection();
    for (const DUTimePeriodPtr& p : periods)
        if (match(*p)) result->addTimePeriod(p);
    return result;
}

// A null period raises the bad-type error with no object; if that call returns, the caller hands
// back an empty collection.
bool checkPeriod(const DUTimePeriodPtr& period) {
    if (period) return true;
    DUError::throwBadTypeException(nullptr, DUTimePeriod::staticClassName());
    return false;
}

}  // namespace

DUTimePeriodCollectionPtr DUTimePeriodCollection::periodsInside(const DUTimePeriodPtr& period) const {
    if (!checkPeriod(period)) return collection();
    return select(periods_, [&](const DUTimePeriod& p) { return p.isInside(*period); });
}

DUTimePeriodCollectionPtr DUTimePeriodCollection::periodsIntersectedByDate(const NSDate& date) const {
    return select(periods_, [&](const DUTimePeriod& p) { return p.containsDate(date, DUPeriodIntervalClosed); });
}

DUTimePeriodCollectionPtr DUTimePeriodCollection::periodsIntersectedByPeriod(const DUTimePeriodPtr& period) const {
    if (!checkPeriod(period)) return collection();
    return select(periods_, [&](const DUTimePeriod& p) { return p.intersects(*period); });
}

DUTimePeriodCollectionPtr DUTimePeriodCollection::periodsOverlappedByPeriod(const DUTimePeriodPtr& period) const {
    if (!checkPeriod(period)) return collection();
    return select(periods_, [&](const DUTimePeriod& p) { return p.overlapsWith(*period); });
}

// Only an object whose class passes isMemberOfClass is compared; anything else raises the bad-type
// error.
bool DUTimePeriodCollection::isEqualToCollection(const NSObjectPtr& object, bool considerOrder) const {
    if (!object || !object->isMemberOfClass(&DUTimePeriodCollection::classObject())) {
        DUError::throwBadTypeException(object.get(), DUTimePeriodCollection::staticClassName());
        return false;
    }
    const auto& other = static_cast<const DUTimePeriodCollection&>(*object);
    // Count and both bounds must match first; once they do, indexing the other list below stays
    // within its size.
    if (!hasSameCharacteristicsAs(other)) return false;
    if (considerOrder) {
        for (size_t i = 0; i < periods_.size(); ++i)
            if (!other.periods_[i]->isEqualToPeriod(*periods_[i])) return false;
        return true;
    }
    // Each of the other's periods may match only once.
    DUTimePeriodCollectionPtr remaining = other.copy();
    for (const DUTimePeriodPtr& mine : periods_) {
        const auto& candidates = remaining->periods();
        auto found = std::find_if(candidates.begin(), candidates.end(),
                                  [&](const DUTimePeriodPtr& p) { return p->isEqualToPeriod(*mine); });
        if (found == candidates.end()) return false;
        // The offset is taken before the removal, which invalidates iterators into the remaining
        // list; candidates is read again on the next pass.
        remaining->removeTimePeriodAtIndex(found - candidates.begin());
    }
    return true;
}

// The new collection is filled through addTimePeriod with each member's copy(), so its bounds are
// recomputed as it grows.
DUTimePeriodCollectionPtr DUTimePeriodCollection::copy() const {
    DUTimePeriodCollectionPtr result = collection();
    for (const DUTimePeriodPtr& p : periods_) result->addTimePeriod(p->copy());
    return result;
}

void DUTimePeriodCollection::updateVariables() {
    // No members, no bounds: the running start and end below would be left at the distant
    // future and the distant past, a reversed span that no other empty group has.
    if (periods_.empty()) {
        setVariablesNil();
        return;
    }
    // Starting at the far extremes lets any set date replace them; a period missing a start or an
    // end is skipped for that side. Members 10:00–12:00 and 09:00–11:00 give bounds 09:00–12:00.
    NSDate earliest = NSDate::distantFuture();
    NSDate latest = NSDate::distantPast();
    for (const DUTimePeriodPtr& p : periods_) {
        if (p->StartDate() && *p->StartDate() < earliest) earliest = *p->StartDate();
        if (p->EndDate() && *p->EndDate() > latest) latest = *p->EndDate();
    }
    startDate_ = earliest;
    endDate_ = latest;
}
