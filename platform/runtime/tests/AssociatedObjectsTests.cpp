/*
 * Checks that values attached to an object by key can be read back, replaced, removed, and are
 * released with the object. Keys given by address (the two static chars) and keys given by string
 * name are looked up separately, and each object, including each class object, has its own set.
 * Tracked's live count shows when a retained value has been released. ReachesBack checks that a
 * value released during its owner's teardown can still call into the owner's associations and
 * finds them already emptied.
 */
#include <gtest/gtest.h>

#include <platform_runtime/AssociatedObjects.h>

#include "ObjCFixtureClasses.h"

namespace {
// Only the addresses of these chars are used, so the two variables give two distinct keys whatever
// they hold.
char kAddressKey;
char kOtherAddressKey;

// Counts its live instances, to see when associations release their values.
class Tracked : public NSObject {
    NS_CLASS(Tracked, NSObject)
public:
    Tracked() { ++live; }
    ~Tracked() override { --live; }
    // Shared by every test here, so each test that reads it must release everything it created and
    // leave it at zero.
    static inline int live = 0;
};
// Held by an object's association, it reaches back to that object as it is released: it reads
// the object's association and attaches another value.
class ReachesBack : public NSObject {
    NS_CLASS(ReachesBack, NSObject)
public:
    explicit ReachesBack(const NSObject* owner) : owner_(owner) {}
    // Runs while the owner is releasing its associations: the get must come back null, and the
    // Tracked attached here must still be released, which the last test checks through live.
    ~ReachesBack() override {
        seenAtRelease = objc_getAssociatedObject(*owner_, "reaches back");
        objc_setAssociatedObject(*owner_, "attached late", Value(std::make_shared<Tracked>()), OBJC_ASSOCIATION_RETAIN);
    }
    static inline Value seenAtRelease;

private:
    // Not owning; it is dereferenced in the destructor while the owner is being destroyed.
    const NSObject* owner_;
};
}  // namespace

TEST(AssociatedObjects, KeysByAddressAndByNameAreSeparate) {
    FixtureItem item;
    objc_setAssociatedObject(item, &kAddressKey, Value(1), OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    objc_setAssociatedObject(item, "lc_key", Value("named"), OBJC_ASSOCIATION_RETAIN);
    EXPECT_EQ(objc_getAssociatedObject(item, &kAddressKey), Value(1));
    EXPECT_EQ(objc_getAssociatedObject(item, "lc_key"), Value("named"));
    EXPECT_TRUE(objc_getAssociatedObject(item, &kOtherAddressKey).isNull());
    EXPECT_TRUE(objc_getAssociatedObject(item, "other").isNull());
    // Null removes.
    objc_setAssociatedObject(item, "lc_key", Value(), OBJC_ASSOCIATION_RETAIN);
    EXPECT_TRUE(objc_getAssociatedObject(item, "lc_key").isNull());
    objc_removeAssociatedObjects(item);
    EXPECT_TRUE(objc_getAssociatedObject(item, &kAddressKey).isNull());
    FixtureItem other;
    EXPECT_TRUE(objc_getAssociatedObject(other, &kAddressKey).isNull()) << "per object";
}

TEST(AssociatedObjects, Policies) {
    FixtureItem item;
    Value list = Value::mutableArray();
    list.addObject(Value(1));
    // The copy policy stores an immutable copy while retain stores the same mutable array, so the
    // two reads differ in isMutable.
    objc_setAssociatedObject(item, "copied", list, OBJC_ASSOCIATION_COPY_NONATOMIC);
    objc_setAssociatedObject(item, "retained", list, OBJC_ASSOCIATION_RETAIN_NONATOMIC);
    EXPECT_FALSE(objc_getAssociatedObject(item, "copied").isMutable());
    EXPECT_TRUE(objc_getAssociatedObject(item, "retained").isMutable());

    auto tracked = std::make_shared<Tracked>();
    // Assign holds the object without keeping it alive, so resetting tracked below drops live to 1
    // and the read turns null.
    objc_setAssociatedObject(item, "assigned", Value(tracked), OBJC_ASSOCIATION_ASSIGN);
    objc_setAssociatedObject(item, "strong", Value(std::make_shared<Tracked>()), OBJC_ASSOCIATION_RETAIN);
    EXPECT_EQ(Tracked::live, 2) << "retain keeps the object alive";
    EXPECT_EQ(objc_getAssociatedObject(item, "assigned").asObject(), tracked);
    tracked.reset();
    EXPECT_EQ(Tracked::live, 1) << "assign does not retain";
    EXPECT_TRUE(objc_getAssociatedObject(item, "assigned").isNull()) << "a gone object reads as null";
    // Setting a null value removes the entry and releases the last Tracked, bringing live to 0.
    objc_setAssociatedObject(item, "strong", Value(), OBJC_ASSOCIATION_RETAIN);
    EXPECT_EQ(Tracked::live, 0);
}

TEST(AssociatedObjects, ReleasedWithTheirObject) {
    {
        FixtureItem item;
        objc_setAssociatedObject(item, &kAddressKey, Value(std::make_shared<Tracked>()), OBJC_ASSOCIATION_RETAIN);
        EXPECT_EQ(Tracked::live, 1);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(AssociatedObjects, OnClassObjects) {
    objc_setAssociatedObject(FixtureDevice::classObject(), "flag", Value(true), OBJC_ASSOCIATION_RETAIN);
    EXPECT_EQ(objc_getAssociatedObject(FixtureDevice::classObject(), "flag"), Value(true));
    EXPECT_TRUE(objc_getAssociatedObject(FixturePhone::classObject(), "flag").isNull()) << "not inherited";
    FixtureDevice device;
    EXPECT_TRUE(objc_getAssociatedObject(device, "flag").isNull()) << "instances have their own";
}

TEST(AssociatedObjects, AValueReleasedWithItsObjectMayReachBackToIt) {
    {
        FixtureItem item;
        objc_setAssociatedObject(item, &kAddressKey, Value(std::make_shared<Tracked>()), OBJC_ASSOCIATION_RETAIN);
        objc_setAssociatedObject(item, "reaches back", Value(std::make_shared<ReachesBack>(&item)),
                                 OBJC_ASSOCIATION_RETAIN);
        // Set to non-null so that a null seen after the scope proves the destructor ran and
        // overwrote it.
        ReachesBack::seenAtRelease = Value(1);
    }
    EXPECT_TRUE(ReachesBack::seenAtRelease.isNull()) << "the object's associations are gone as they are released";
    EXPECT_EQ(Tracked::live, 0) << "what it attached late is released too";
}
