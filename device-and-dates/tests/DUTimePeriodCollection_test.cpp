/*
 * Tests for a collection of time periods: the collection's start and end bounds must follow its
 * members through add, insert, remove and shift; sorts reorder members without moving the bounds;
 * queries return the member objects themselves; and equality is checked both with and without
 * regard to order. The fixture fills a fresh collection with four overlapping spans in list order
 * a, c, d, b, so order-sensitive results can be traced back to that order. Refused operations do
 * not throw; each refusal adds one entry to loggedErrors, which the tests count and search.
 */
#include <device_and_dates/DUTimePeriodChain.h>
#include <device_and_dates/DUTimePeriodCollection.h>

#include <gtest/gtest.h>

#include "DUGroupTestSupport.h"

namespace {

class DUTimePeriodCollectionTest : public DUGroupTest {
protected:
    // Overlapping periods: a 9-12, b 10-11, c 11-14, d 15-16 (list order a, c, d, b).
    DUTimePeriodCollectionTest() {
        // Each test therefore begins with four members in the order a, c, d, b, and never in start
        // order.
        for (auto& p : {a, c, d, b}) collection->addTimePeriod(p);
    }
    // This returns the member pointers, so EXPECT_EQ against a Periods list compares object
    // identity element by element, not period values.
    std::vector<DUTimePeriodPtr> members(const DUTimePeriodCollection& col) const { return col.periods(); }

    // Member initializers run before the constructor body, so the add loop sees these spans and an
    // empty collection.
    DUTimePeriodPtr a = span(9, 12), b = span(10, 11), c = span(11, 14), d = span(15, 16);
    DUTimePeriodCollectionPtr collection = DUTimePeriodCollection::collection();
};

using Periods = std::vector<DUTimePeriodPtr>;

TEST_F(DUTimePeriodCollectionTest, BoundsFollowTheMembers) {
    EXPECT_EQ(collection->count(), 4);
    EXPECT_EQ(collection->StartDate(), h(9));
    EXPECT_EQ(collection->EndDate(), h(16));
    // Seven hours is the span of the bounds, 9 to 16, not the sum of the members, which would be 3
    // + 1 + 3 + 1 = 8.
    EXPECT_DOUBLE_EQ(collection->durationInHours(), 7);
    // Index 2 in the list a, c, d, b is d, so the latest end falls back to c's end at 14.
    collection->removeTimePeriodAtIndex(2);  // d
    EXPECT_EQ(collection->EndDate(), h(14));
    // Every remaining member moves by two hours, so the bounds 9-14 become 11-16.
    collection->shiftLaterWithSize(DUPeriodSizeHour, 2);
    EXPECT_EQ(collection->StartDate(), h(11));
    EXPECT_EQ(collection->EndDate(), h(16));
    // Removing index 0 three times empties the collection, and an empty collection has neither
    // bound set.
    for (int i = 0; i < 3; ++i) collection->removeTimePeriodAtIndex(0);
    EXPECT_FALSE(collection->StartDate() || collection->EndDate());
    EXPECT_TRUE(loggedErrors().empty());

    DUTimePeriodCollectionPtr fresh = DUTimePeriodCollection::collection();
    EXPECT_FALSE(fresh->StartDate());
    EXPECT_DOUBLE_EQ(fresh->durationInDays(), 0);
}

// Shifting moves every member and recomputes the bounds; with no member there are no bounds,
// so an empty collection stays equal to any other empty one, its own copy included.
TEST_F(DUTimePeriodCollectionTest, ShiftingAnEmptyCollectionLeavesItWithoutBounds) {
    // This collection once had a member, so the loop checks that a collection emptied by removal
    // behaves like one that never had a member.
    DUTimePeriodCollectionPtr emptied = DUTimePeriodCollection::collection();
    emptied->addTimePeriod(span(1, 2));
    emptied->removeTimePeriodAtIndex(0);
    struct Case {
        const char* name;
        DUTimePeriodCollectionPtr group;
    };
    const Case cases[] = {{"fresh", DUTimePeriodCollection::collection()}, {"emptied", emptied}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.group->shiftLaterWithSize(DUPeriodSizeHour, 2);
        c.group->shiftEarlierWithSize(DUPeriodSizeDay);
        EXPECT_FALSE(c.group->StartDate());
        EXPECT_FALSE(c.group->EndDate());
        EXPECT_TRUE(c.group->hasSameCharacteristicsAs(*DUTimePeriodCollection::collection()));
        EXPECT_TRUE(c.group->isEqualToCollection(DUTimePeriodCollection::collection(), true));
        // An empty collection equals its own copy without regard to order.
        EXPECT_TRUE(c.group->isEqualToCollection(c.group->copy(), false));
        EXPECT_TRUE(DUTimePeriodCollection::collection()->isEqualToCollection(c.group, false));
    }
    EXPECT_TRUE(loggedErrors().empty());
}

TEST_F(DUTimePeriodCollectionTest, AddingAndInsertingCheckTypesAndIndexes) {
    auto sub = subclassSpan(0, 1);
    // Adding accepts the subclass object, appends it at the end, and recomputes the start to its
    // hour 0.
    collection->addTimePeriod(sub);  // a subclass is a period
    EXPECT_EQ(collection->count(), 5);
    EXPECT_EQ(collection->StartDate(), h(0));
    EXPECT_EQ(collection->periods().back(), sub);

    // Insertion rejects the subclass even though adding accepted it, giving errors[0].
    collection->insertTimePeriod(subclassSpan(0, 1), 0);  // but only plain periods are inserted
    // With five members, index 5 is refused (errors[1]); the logged range [0...5] names the count,
    // and only indexes below it are accepted.
    collection->insertTimePeriod(span(1, 2), 5);           // at count: refused
    // The negative index gives errors[2], whose text these checks leave alone.
    collection->insertTimePeriod(span(1, 2), -1);
    collection->addTimePeriod(DUTimePeriodChain::chain());
    // Removal at index 5 is also refused while the count is 5, so the count stays at 5 after all
    // four refusals above.
    collection->removeTimePeriodAtIndex(5);
    EXPECT_EQ(collection->count(), 5);
    auto errors = loggedErrors();
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_NE(errors[0].find("class DUTimePeriodSubclass when expecting"), std::string::npos);
    EXPECT_NE(errors[1].find("at index 5 but the group is of size [0...5]"), std::string::npos);
    EXPECT_NE(errors[3].find("class DUTimePeriodChain when expecting object of class DUTimePeriod."), std::string::npos);
    EXPECT_NE(errors[4].find("remove DUTimePeriod at index 5"), std::string::npos);

    DUTimePeriodPtr early = span(-5, -4);
    // A valid insertion shifts the later members up one place and recomputes the start to -5.
    collection->insertTimePeriod(early, 1);
    EXPECT_EQ(collection->periods()[1], early);
    EXPECT_EQ(collection->StartDate(), h(-5));

    // An empty collection refuses every insertion.
    DUTimePeriodCollectionPtr empty = DUTimePeriodCollection::collection();
    // An empty collection has count 0, so index 0 is not below the count and is refused.
    empty->insertTimePeriod(span(1, 2), 0);
    EXPECT_EQ(empty->count(), 0);
}

// Every sort starts from a new collection filled in the order a, c, d, b, so ties show whether
// list order survives.
TEST_F(DUTimePeriodCollectionTest, Sorting) {
    struct Case {
        const char* name;
        // A pointer to a member function lets one loop run every sort on the same data.
        void (DUTimePeriodCollection::*sort)();
        Periods expected;
    };
    const Case cases[] = {
        {"start ascending", &DUTimePeriodCollection::sortByStartAscending, {a, b, c, d}},
        {"start descending", &DUTimePeriodCollection::sortByStartDescending, {d, c, b, a}},
        {"end ascending", &DUTimePeriodCollection::sortByEndAscending, {b, a, c, d}},
        {"end descending", &DUTimePeriodCollection::sortByEndDescending, {d, c, a, b}},
        // b and d last an hour each: equal keys keep their list order.
        {"duration ascending", &DUTimePeriodCollection::sortByDurationAscending, {d, b, a, c}},
        {"duration descending", &DUTimePeriodCollection::sortByDurationDescending, {a, c, d, b}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        DUTimePeriodCollectionPtr col = DUTimePeriodCollection::collection();
        for (auto& p : {a, c, d, b}) col->addTimePeriod(p);
        (col.get()->*cs.sort)();
        EXPECT_EQ(members(*col), cs.expected);
        // Sorting only reorders the members, so the bounds stay 9 and 16 for every order.
        EXPECT_EQ(col->StartDate(), h(9));
        EXPECT_EQ(col->EndDate(), h(16));
    }
    DUTimePeriodCollectionPtr col = DUTimePeriodCollection::collection();
    // The second span lasts one minute, so sorting by duration must tell apart lengths below a
    // whole hour and put it first, although it was added second.
    DUTimePeriodPtr hour = span(0, 1), minute = span(5, 5 + 1.0 / 60);
    col->addTimePeriod(hour);
    col->addTimePeriod(minute);
    col->sortByDurationAscending();
    EXPECT_EQ(members(*col), (Periods{minute, hour}));
}

// Results keep the collection's list order. For "inside 9-14", a, c and b qualify and d (15-16)
// does not, which gives a, c, b.
TEST_F(DUTimePeriodCollectionTest, Queries) {
    struct Case {
        const char* name;
        DUTimePeriodCollectionPtr result;
        Periods expected;
    };
    const Case cases[] = {
        {"inside 9-14", collection->periodsInside(span(9, 14)), {a, c, b}},
        {"inside 10-11", collection->periodsInside(span(10, 11)), {b}},
        {"date 11:00, end points included", collection->periodsIntersectedByDate(h(11)), {a, c, b}},
        {"date 14:30", collection->periodsIntersectedByDate(h(14.5)), {}},
        {"intersected by 12-15", collection->periodsIntersectedByPeriod(span(12, 15)), {a, c, d}},
        // Touching is not overlapping: a ends at 12, d starts at 15.
        {"overlapped by 12-15", collection->periodsOverlappedByPeriod(span(12, 15)), {c}},
        {"overlapped by 0-24", collection->periodsOverlappedByPeriod(span(0, 24)), {a, c, d, b}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(members(*cs.result), cs.expected);  // the members themselves, not copies
        EXPECT_EQ(cs.result->count(), static_cast<int64_t>(cs.expected.size()));
    }
    EXPECT_TRUE(loggedErrors().empty());
    // A null argument gives an empty result and logs one error per call, so the log holds exactly
    // three entries.
    EXPECT_EQ(collection->periodsInside(nullptr)->count(), 0);
    EXPECT_EQ(collection->periodsIntersectedByPeriod(nullptr)->count(), 0);
    EXPECT_EQ(collection->periodsOverlappedByPeriod(nullptr)->count(), 0);
    EXPECT_EQ(loggedErrors().size(), 3u);
}

TEST_F(DUTimePeriodCollectionTest, EqualityWithAndWithoutOrder) {
    DUTimePeriodCollectionPtr reordered = DUTimePeriodCollection::collection();
    // The copies hold equal values but are different objects, so the unordered check below
    // compares period values, not pointers.
    for (auto& p : {b, d, c, a}) reordered->addTimePeriod(p->copy());
    EXPECT_TRUE(collection->isEqualToCollection(reordered, false));
    EXPECT_FALSE(collection->isEqualToCollection(reordered, true));
    // A copy keeps the member order, so it passes the ordered comparison.
    EXPECT_TRUE(collection->isEqualToCollection(collection->copy(), true));

    // One period twice against that period once plus another within the same bounds.
    DUTimePeriodCollectionPtr twice = DUTimePeriodCollection::collection();
    twice->addTimePeriod(span(0, 10));
    twice->addTimePeriod(span(0, 10));
    DUTimePeriodCollectionPtr onceAndOther = DUTimePeriodCollection::collection();
    onceAndOther->addTimePeriod(span(0, 10));
    onceAndOther->addTimePeriod(span(2, 3));
    // Both collections have two members and bounds 0-10. The unordered comparisons below reject
    // them in both directions, so matching count and bounds is not enough.
    EXPECT_TRUE(twice->hasSameCharacteristicsAs(*onceAndOther));
    EXPECT_FALSE(twice->isEqualToCollection(onceAndOther, false));
    EXPECT_FALSE(onceAndOther->isEqualToCollection(twice, false));
    // The argument is left as it was.
    EXPECT_EQ(onceAndOther->count(), 2);

    EXPECT_TRUE(DUTimePeriodCollection::collection()->isEqualToCollection(DUTimePeriodCollection::collection(), true));
    // Four members against none: the unordered check fails.
    EXPECT_FALSE(collection->isEqualToCollection(DUTimePeriodCollection::collection(), false));

    // The log is cleared so that the next check counts only the error from the chain argument.
    log.clear();
    EXPECT_FALSE(collection->isEqualToCollection(DUTimePeriodChain::chain(), false));
    ASSERT_EQ(loggedErrors().size(), 1u);
    EXPECT_NE(loggedErrors()[0].find("expecting object of class DUTimePeriodCollection"), std::string::npos);
}

TEST_F(DUTimePeriodCollectionTest, CopyHoldsCopies) {
    auto sub = subclassSpan(1, 2);
    collection->addTimePeriod(sub);
    DUTimePeriodCollectionPtr copy = collection->copy();
    ASSERT_EQ(copy->count(), 5);
    for (int64_t i = 0; i < 5; ++i) {
        // Each copied member is a distinct object that still equals its source period.
        EXPECT_NE(copy->periods()[i], collection->periods()[i]);
        EXPECT_TRUE(copy->periods()[i]->isEqualToPeriod(*collection->periods()[i]));
    }
    // The subclass member at index 4 is copied as a plain DUTimePeriod.
    EXPECT_EQ(copy->periods()[4]->className(), "DUTimePeriod");
    copy->shiftLaterWithSize(DUPeriodSizeYear);
    EXPECT_EQ(a->StartDate(), h(9));
    // The original collection's start is hour 1 because the added subclass span 1-2 starts before
    // a's hour 9. Shifting the copy by a year moves none of the originals.
    EXPECT_EQ(collection->StartDate(), h(1));
}

TEST_F(DUTimePeriodCollectionTest, IndexedSetChecksTypeAndLeavesTheBounds) {
    const std::optional<NSDate> start = collection->StartDate(), end = collection->EndDate();
    // Replacing a member by index stores the new period but does not recompute the bounds, which
    // stay at their earlier values.
    collection->setObject(span(-2, 30), 1);
    EXPECT_TRUE(collection->periods()[1]->isEqualToPeriod(*span(-2, 30)));
    EXPECT_EQ(collection->StartDate(), start);
    EXPECT_EQ(collection->EndDate(), end);
    // A shift of zero hours moves nothing but recomputes the bounds from the members, now -2 to
    // 30.
    collection->shiftLaterWithSize(DUPeriodSizeHour, 0);  // a change that recomputes them
    EXPECT_EQ(collection->StartDate(), h(-2));
    EXPECT_EQ(collection->EndDate(), h(30));
    // A collection is not a period, so it is refused: a stays at index 0 and exactly one error is
    // logged.
    collection->setObject(DUTimePeriodCollection::collection(), 0);
    EXPECT_EQ(collection->periods()[0], a);
    EXPECT_EQ(loggedErrors().size(), 1u);
}

}  // namespace
