// The shared device identifier as two apps over one device root: each app has its own
// sandbox (user defaults), the named pasteboards are shared.

#include <analytics_common/ZVSharedUDID.h>

#include <gtest/gtest.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_foundation/Sandbox.h>
#include <platform_uikit/UIPasteboard.h>

#include "AnalyticsTestSupport.h"

namespace {

int appCounter = 0;

// Switches the process to a fresh app: a new sandbox over the same device root.
void launchNewApp() {
    // Prefix increment makes the first launch "/app1", then "/app2", and so on, so no two launches
    // in this process share user defaults, while the named pasteboards stay shared across them.
    NSSandbox::resetForTesting(zvtest::root() + "/app" + std::to_string(++appCounter));
    // Reset after the sandbox switch, so the standard defaults are those of the new sandbox.
    NSUserDefaults::resetStandardUserDefaults();
    // Without this, the next value call would answer the identifier cached by the previous app.
    ZVSharedUDID::resetCacheForTesting();
}

void clearSlots() {
    // Slots 0 through 99 are removed by name, so records left by an earlier test neither vote nor
    // occupy a slot.
    for (int i = 0; i < 100; ++i) UIPasteboard::removePasteboardWithName("org.SharedUDID.slot." + std::to_string(i));
}

void writeSlot(int index, const std::string& id, const std::string& app) {
    // Passing true creates the pasteboard if it is absent; the record mimics another app's claim:
    // an identifier plus that app's name, archived under type "org.SharedUDID".
    auto pb = UIPasteboard::pasteboardWithName("org.SharedUDID.slot." + std::to_string(index), true);
    pb->setPersistent(true);
    pb->setData(NSKeyedArchiver::archivedDataWithRootObject(
                    Value::dict({{"SharedUDID", id}, {"SharedUDID_appUID", app}}), false),
                "org.SharedUDID");
}

// Tests read "SharedUDID_slot" from this dictionary to learn which pasteboard the current app
// claimed.
Value localRecord() { return NSUserDefaults::standardUserDefaults()->objectForKey("SharedUDID"); }

// Only lowercase digits pass: an identifier of 40 uppercase hex characters fails this check.
bool isHex40(const std::string& s) {
    return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

TEST(SharedUDID, FirstAppMakesAnIdentifierAndClaimsSlotZero) {
    clearSlots();
    launchNewApp();
    NSErrorPtr error;
    const std::string id = ZVSharedUDID::valueWithError(&error);
    EXPECT_TRUE(isHex40(id)) << id;
    // The error is filled in even on success, with code 0.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 0);
    auto slot = UIPasteboard::pasteboardWithName("org.SharedUDID.slot.0", false);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->isPersistent());
    EXPECT_EQ(ZVSharedUDID::_getDictFromPasteboard(Value(slot)).objectForKey("SharedUDID"), Value(id));
    EXPECT_EQ(localRecord().objectForKey("SharedUDID_slot"), Value("org.SharedUDID.slot.0"));
    // A second call answers the cache without touching any pasteboard.
    UIPasteboard::removePasteboardWithName("org.SharedUDID.slot.0");
    EXPECT_EQ(ZVSharedUDID::valueWithError(&error), id);
    EXPECT_EQ(error->code(), 0);
    EXPECT_FALSE(UIPasteboard::pasteboardWithName("org.SharedUDID.slot.0", false));

    // A second app adopts the first app's identifier and claims the next slot.
    clearSlots();
    ZVSharedUDID::resetCacheForTesting();
    // Under the same app this must rewrite slot 0, or the second app below would find every slot
    // empty and make a fresh identifier.
    EXPECT_EQ(ZVSharedUDID::value(), id);  // re-writes slot 0 from its record
    launchNewApp();
    EXPECT_EQ(ZVSharedUDID::value(), id);
    // Slot 0 holds the first app's record, so the second app takes slot 1.
    EXPECT_EQ(localRecord().objectForKey("SharedUDID_slot"), Value("org.SharedUDID.slot.1"));
}

TEST(SharedUDID, MajorityWinsAndTheNextFreeSlotIsClaimed) {
    clearSlots();
    const std::string a(40, 'a'), b(40, 'b');
    writeSlot(0, a, "other-1");
    writeSlot(1, a, "other-2");
    writeSlot(2, b, "other-3");
    launchNewApp();
    // Tally: a has slots 0 and 1, b has slot 2, so a wins 2 to 1.
    EXPECT_EQ(ZVSharedUDID::value(), a);
    // Slots 0 to 2 hold other apps' records, so slot 3 is the first free one.
    EXPECT_EQ(localRecord().objectForKey("SharedUDID_slot"), Value("org.SharedUDID.slot.3"));

    // Equal tallies: the identifier first seen in the later slot wins.
    clearSlots();
    writeSlot(0, a, "x");
    writeSlot(1, b, "y");
    launchNewApp();
    // Tally 1 to 1; b was first seen in slot 1, later than a in slot 0, so b wins.
    EXPECT_EQ(ZVSharedUDID::value(), b);
}

TEST(SharedUDID, StoredIdentifierAgainstTheMajorityIsKeptWithCode2) {
    clearSlots();
    launchNewApp();
    const std::string mine = ZVSharedUDID::value();
    clearSlots();
    const std::string other(40, 'c');
    writeSlot(0, other, "x");
    writeSlot(1, other, "y");
    // Only the cache is cleared, not the sandbox, so the identifier stored in this app's defaults
    // is still there to compete with the two-slot majority for c.
    ZVSharedUDID::resetCacheForTesting();
    NSErrorPtr error;
    EXPECT_EQ(ZVSharedUDID::valueWithError(&error), mine);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    EXPECT_EQ(error->domain(), "org.SharedUDID");
}

TEST(SharedUDID, OptOutAndBack) {
    clearSlots();
    launchNewApp();
    const std::string id = ZVSharedUDID::value();
    ZVSharedUDID::setOptOut(true);
    NSErrorPtr error;
    // Opting out answers forty '0' characters with code 1.
    EXPECT_EQ(ZVSharedUDID::valueWithError(&error), std::string(40, '0'));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    ZVSharedUDID::setOptOut(false);
    // Opting back in answers the identifier made before, not a fresh one.
    EXPECT_EQ(ZVSharedUDID::valueWithError(&error), id);
    EXPECT_EQ(error->code(), 0);
}

TEST(SharedUDID, UnreadableSlotDataCountsAsEmpty) {
    clearSlots();
    auto pb = UIPasteboard::pasteboardWithName("org.SharedUDID.slot.0", true);
    // Three bytes are no keyed archive, so the dictionary read from them is empty.
    pb->setData(Value::Data{1, 2, 3}, "org.SharedUDID");
    EXPECT_EQ(ZVSharedUDID::_getDictFromPasteboard(Value(pb)).count(), 0u);
    launchNewApp();
    EXPECT_TRUE(isHex40(ZVSharedUDID::value()));
    // The unreadable slot is claimed as free and overwritten.
    EXPECT_EQ(localRecord().objectForKey("SharedUDID_slot"), Value("org.SharedUDID.slot.0"));
    EXPECT_TRUE(isHex40(ZVSharedUDID::_generateFreshSharedUDID()));
}

// Records that hold no usable identifier neither vote nor keep their slot from being claimed.
TEST(SharedUDID, SlotsWithoutAnIdentifierAreFree) {
    struct Case {
        const char* name;
        Value record;
    } cases[] = {
        {"empty identifier", Value::dict({{"SharedUDID", ""}, {"SharedUDID_appUID", "other"}})},
        {"identifier not a text", Value::dict({{"SharedUDID", 42}, {"SharedUDID_appUID", "other"}})},
        {"no identifier", Value::dict({{"SharedUDID_appUID", "other"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearSlots();
        auto pb = UIPasteboard::pasteboardWithName("org.SharedUDID.slot.0", true);
        // Each record is archived into slot 0 just as a well-formed one would be; only the
        // identifier entry differs.
        pb->setData(NSKeyedArchiver::archivedDataWithRootObject(c.record, false), "org.SharedUDID");
        launchNewApp();
        const std::string id = ZVSharedUDID::value();
        EXPECT_TRUE(isHex40(id)) << id;
        EXPECT_EQ(localRecord().objectForKey("SharedUDID_slot"), Value("org.SharedUDID.slot.0"));
        // The claimed slot now carries the freshly made identifier in place of the unusable
        // record.
        EXPECT_EQ(ZVSharedUDID::_getDictFromPasteboard(Value(pb)).objectForKey("SharedUDID"), Value(id));
    }
}
