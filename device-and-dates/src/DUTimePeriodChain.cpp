/*
 * An ordered chain of back-to-back periods, each starting where the one before ends. After the
 * first period, adding and inserting store new links of the given period's length rather than the
 * period itself. Inserting or removing shifts the later links by that length so no gap opens.
 * Every change ends in updateVariables, or setVariablesNil once empty, refreshing the cached first
 * and last links and the bounds.
 */
#include <device_and_dates/DUTimePeriodChain.h>

#include <device_and_dates/DUError.h>

#include "DUWholeSeconds.h"

namespace {

// Only plain periods go into a chain: the chain rebuilds them and would lose a subclass's state.
DUTimePeriodPtr plainPeriod(const NSObjectPtr& object) {
    // After DUError reports a null or wrong object, null comes back so the caller stops without
    // changing the chain.
    if (!object || !object->isMemberOfClass(&DUTimePeriod::classObject())) {
        DUError::throwBadTypeException(object.get(), DUTimePeriod::staticClassName());
        return nullptr;
    }
    return std::dynamic_pointer_cast<DUTimePeriod>(object);
}

// A new link of the given whole-second length that starts (or ends) at the date. A link next
// to one without that date has no dates either: there is no instant to lay it against.
DUTimePeriodPtr linkStartingAt(const std::optional<NSDate>& start, int64_t seconds) {
    if (!start) return DUTimePeriod::timePeriodWithStartDate(std::nullopt, std::nullopt);
    return DUTimePeriod::timePeriodWithSize(DUPeriodSizeSecond, seconds, *start);
}

DUTimePeriodPtr linkEndingAt(const std::optional<NSDate>& end, int64_t seconds) {
    if (!end) return DUTimePeriod::timePeriodWithStartDate(std::nullopt, std::nullopt);
    return DUTimePeriod::timePeriodWithSizeEndingAt(DUPeriodSizeSecond, seconds, *end);
}

}  // namespace

DUTimePeriodChainPtr DUTimePeriodChain::chain() { return std::make_shared<DUTimePeriodChain>(); }

void DUTimePeriodChain::addTimePeriod(const NSObjectPtr& object) {
    DUTimePeriodPtr period = plainPeriod(object);
    if (!period) return;
    if (periods_.empty()) {
        periods_.push_back(period);
    } else {
        // Example: a chain ending at 12:00 given a 90-minute period gains a link from 12:00 to
        // 13:30; the object passed in is not kept.
        periods_.push_back(linkStartingAt(periods_.back()->EndDate(), du_detail::wholeSeconds(*period)));
    }
    updateVariables();
}

void DUTimePeriodChain::insertTimePeriod(const NSObjectPtr& object, int64_t index) {
    DUTimePeriodPtr period = plainPeriod(object);
    if (!period) return;
    // Only existing positions are valid, so an empty chain rejects every index and appending goes
    // through addTimePeriod.
    if (index < 0 || index >= count()) {
        DUError::throwInsertOutOfBoundsException(index, &periods_);
        return;
    }
    int64_t seconds = du_detail::wholeSeconds(*period);
    if (index == 0) {
        // Nothing shifts at the front: the new link ends where the first began, so the chain
        // starts earlier.
        periods_.insert(periods_.begin(), linkEndingAt(periods_.front()->StartDate(), seconds));
    } else {
        auto at = periods_.begin() + index;
        // Example: with links 9 to 10 and 10 to 11, inserting 30 minutes at 1 moves the second to
        // 10:30 to 11:30, then the new link fills 10:00 to 10:30.
        for (auto it = at; it != periods_.end(); ++it) (*it)->shiftLaterWithSize(DUPeriodSizeSecond, seconds);
        DUTimePeriodPtr link = linkStartingAt(periods_[static_cast<size_t>(index - 1)]->EndDate(), seconds);
        periods_.insert(at, std::move(link));
    }
    updateVariables();
}

void DUTimePeriodChain::removeTimePeriodAtIndex(int64_t index) {
    if (index < 0 || index >= count()) {
        DUError::throwRemoveOutOfBoundsException(index, &periods_);
        return;
    }
    auto at = periods_.begin() + index;
    int64_t seconds = du_detail::wholeSeconds(**at);
    // Later links move back by the removed length before the erase, closing the gap.
    for (auto it = at + 1; it != periods_.end(); ++it) (*it)->shiftEarlierWithSize(DUPeriodSizeSecond, seconds);
    periods_.erase(at);
    if (periods_.empty()) setVariablesNil();
    else updateVariables();
}

void DUTimePeriodChain::removeLatestTimePeriod() {
    if (periods_.empty()) return;
    periods_.pop_back();
    if (periods_.empty()) setVariablesNil();
    else updateVariables();
}

void DUTimePeriodChain::removeEarliestTimePeriod() {
    if (periods_.empty()) return;
    int64_t seconds = du_detail::wholeSeconds(*periods_.front());
    // Shifting every link, the first included, keeps the chain's start: 9 to 10 and 10 to 12
    // become 9 to 11.
    for (const DUTimePeriodPtr& p : periods_) p->shiftEarlierWithSize(DUPeriodSizeSecond, seconds);
    periods_.erase(periods_.begin());
    if (periods_.empty()) setVariablesNil();
    else updateVariables();
}

bool DUTimePeriodChain::isEqualToChain(const NSObjectPtr& object) const {
    if (!object || !object->isMemberOfClass(&DUTimePeriodChain::classObject())) {
        DUError::throwBadTypeException(object.get(), DUTimePeriodChain::staticClassName());
        return false;
    }
    const auto& other = static_cast<const DUTimePeriodChain&>(*object);
    // Equal characteristics include equal counts, which keeps other.periods_[i] in range.
    if (!hasSameCharacteristicsAs(other)) return false;
    for (size_t i = 0; i < periods_.size(); ++i)
        if (!other.periods_[i]->isEqualToPeriod(*periods_[i])) return false;
    return true;
}

void DUTimePeriodChain::updateVariables() {
    if (periods_.empty()) {
        setVariablesNil();
        return;
    }
    first_ = periods_.front();
    last_ = periods_.back();
    startDate_ = first_->StartDate();
    endDate_ = last_->EndDate();
}

void DUTimePeriodChain::setVariablesNil() {
    DUTimePeriodGroup::setVariablesNil();
    first_.reset();
    last_.reset();
}
