/*
 * Keeps one identifier per device that cooperating apps share through up to 100 named persistent
 * pasteboards, each holding an archived record, plus this app's copy in user defaults.
 * valueWithError reads the local record and scans every slot to tally the identifiers found. It
 * settles on the stored identifier, else the most frequent one, else a fresh one, and may claim a
 * free slot for this app. The answer is cached under a mutex until setOptOut or
 * resetCacheForTesting clears it.
 */
#include <analytics_common/ZVSharedUDID.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_foundation/NSUUID.h>
#include <platform_foundation/NSUserDefaults.h>
#include <platform_foundation/Random.h>
#include <platform_runtime/NSDate.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_system/CommonDigest.h>
#include <platform_uikit/UIPasteboard.h>

namespace {

constexpr const char* kKey = "SharedUDID";
constexpr const char* kAppUID = "SharedUDID_appUID";
constexpr const char* kCreated = "SharedUDID_createdTS";
constexpr const char* kSlot = "SharedUDID_slot";
constexpr const char* kOptOut = "SharedUDID_optOutTS";
constexpr const char* kType = "org.SharedUDID";
constexpr const char* kSlotPrefix = "org.SharedUDID.slot.";
constexpr int kSlots = 100;

std::mutex mutex;
std::string cache;

Value pasteboard(const std::string& name, bool create) { return Value(UIPasteboard::pasteboardWithName(name, create)); }

NSErrorPtr makeError(int code, const std::string& message) {
    return NSError::errorWithDomain(kType, code, Value::Dictionary{{Value("description"), Value(message)}});
}

std::shared_ptr<NSUserDefaults> defaults() { return NSUserDefaults::standardUserDefaults(); }

}  // namespace

// 32 lowercase hex digits of the MD5 of a new UUID string, then 8 hex digits of a random 32-bit
// value: 40 characters, the length of the opted-out answer.
std::string ZVSharedUDID::_generateFreshSharedUDID() {
    const std::string uuid = NSUUID::UUID()->UUIDString();
    const auto digest = CCMD5Data(uuid);
    char tail[16];
    std::snprintf(tail, sizeof tail, "%08lx", static_cast<unsigned long>(arc4random()));
    return CCHexString(digest.data(), digest.size(), HexCase::Lower) + tail;
}

// Returns a mutable dictionary in every case: empty when the board is missing, has no data of
// kType, or holds something that does not unarchive to a dictionary.
Value ZVSharedUDID::_getDictFromPasteboard(const Value& pb) {
    Value out = Value::mutableDictionary();
    auto board = pb.objectAs<UIPasteboard>();
    auto data = board ? board->dataForPasteboardType(kType) : std::nullopt;
    if (!data) return out;
    NSErrorPtr error;
    const Value dict = NSKeyedUnarchiver::unarchiveObjectWithData(*data, &error);
    if (error || !dict.isDictionary()) return out;
    return dict.mutableCopy();
}

void ZVSharedUDID::_setDict(const Value& dict, const Value& pb) {
    const Value::Data archive = NSKeyedArchiver::archivedDataWithRootObject(dict, false);
    auto board = pb.objectAs<UIPasteboard>();
    // An empty archive is not written.
    if (board && !archive.empty()) board->setData(archive, kType);
}

std::string ZVSharedUDID::value() { return valueWithError(nullptr); }

std::string ZVSharedUDID::valueWithError(NSErrorPtr* error) {
    std::lock_guard lock(mutex);
    // A cached answer is returned with code 0, so later calls get the first result, an opted-out
    // one included.
    if (!cache.empty()) {
        if (error) *error = makeError(0, "SharedUDID in cache from first call");
        return cache;
    }
    auto d = defaults();
    const Value storedApp = d->objectForKey(kAppUID);
    // Without a stored app UID a fresh UUID is used; it is kept only when a new local record is
    // made below.
    const std::string appUID = storedApp.isString() ? std::string(storedApp.asString()) : NSUUID::UUID()->UUIDString();

    Value local;
    if (Value r = d->objectForKey(kKey); r.isDictionary()) local = r.mutableCopy();
    std::string stored = local.objectForKey(kKey).isString() ? std::string(local.objectForKey(kKey).asString()) : "";
    Value optOutDate = local.objectForKey(kOptOut);
    // The local opt-out is provisional: a slot owned by this app may override it.
    bool optedOut = !optOutDate.isNull();

    std::optional<std::string> freeSlot, ownSlot;
    std::vector<std::string> firstSeen;  // identifiers in the order their slots were met
    std::map<std::string, int> tally;
    for (int n = 0; n < kSlots; ++n) {
        const std::string name = kSlotPrefix + std::to_string(n);
        const Value pb = pasteboard(name, false);
        Value record = pb.isNull() ? Value::mutableDictionary() : _getDictFromPasteboard(pb);
        const Value& id = record.objectForKey(kKey);
        // An empty text is no identifier: adopting it would leave the device without one.
        const bool holdsId = id.isString() && !id.asString().empty();
        // The first slot that does not exist or holds no identifier becomes the candidate free
        // slot.
        if (pb.isNull() || !holdsId) {
            if (!freeSlot) freeSlot = name;
        }
        if (!pb.isNull() && holdsId) {
            const std::string s(id.asString());
            if (!tally.count(s)) firstSeen.push_back(s);
            ++tally[s];
        }
        // When several slots carry this app's UID, the last one met wins.
        if (!pb.isNull() && record.objectForKey(kAppUID) == Value(appUID)) {
            ownSlot = name;
            // While still opted out, the own slot's opt-out date replaces the local one; a slot
            // without one lifts the opt-out.
            if (optedOut) {
                optOutDate = record.objectForKey(kOptOut);
                optedOut = !optOutDate.isNull();
            }
        }
    }
    // Ascending tally, stable over first-seen order: the last is the most reliable.
    std::stable_sort(firstSeen.begin(), firstSeen.end(),
                     [&](const std::string& a, const std::string& b) { return tally[a] < tally[b]; });
    // Slots holding A, B, A give tallies 2 and 1, sort to [B, A] and pick A; with A and B once
    // each the order stays [A, B] and B, the one met later, is picked.
    const std::optional<std::string> reliable =
        firstSeen.empty() ? std::nullopt : std::optional<std::string>(firstSeen.back());

    bool save = false, discrepancy = false;
    std::string answer;
    // With no stored identifier the reliable one is adopted, or a fresh one when no slot holds
    // any; a new local record is made only when defaults held none.
    if (stored.empty()) {
        answer = reliable.value_or(_generateFreshSharedUDID());
        if (local.isNull()) {
            local = Value::mutableDictionary();
            local.setObject(Value(answer), kKey);
            local.setObject(Value(appUID), kAppUID);
            local.setObject(Value(NSDate::date()), kCreated);
            save = true;
        }
    } else {
        answer = stored;
        // A stored identifier is kept; a different majority in the slots is only reported, as code
        // 2.
        discrepancy = reliable && *reliable != stored;
    }
    // A slot is claimed only when this app owns none or its own slot is the first free one, so an
    // app that owns some other slot does not take a second.
    if (freeSlot && (!ownSlot || *freeSlot == *ownSlot)) {
        const Value pb = pasteboard(*freeSlot, true);
        if (!pb.isNull()) {
            pb.objectAs<UIPasteboard>()->setPersistent(true);
            if (!local.isNull()) {
                local.setObject(Value(*freeSlot), kSlot);
                // The record, now naming its slot, goes to the pasteboard only for a non-empty
                // answer; defaults are saved once the slot exists.
                if (!answer.empty()) _setDict(local, pb);
                save = true;
            }
        }
    }
    if (save && !local.isNull()) d->setObject(local, kKey);

    if (optedOut) {
        if (error)
            *error = makeError(1, "Application with unique id " + appUID + " is opted-out from SharedUDID as of " +
                                      optOutDate.description());
        // When opted out every caller gets forty '0' characters, and that value is cached.
        answer = std::string(40, '0');
    } else if (error) {
        *error = discrepancy ? makeError(2,
                                         "Found a discrepancy between stored SharedUDID (reliable) and redundant "
                                         "copies; one of the apps on the device is most likely corrupting the "
                                         "SharedUDID protocol")
                             : makeError(0, "SharedUDID succesfully retrieved");
    }
    cache = answer;
    return answer;
}

void ZVSharedUDID::setOptOut(bool optOut) {
    (void)value();
    std::lock_guard lock(mutex);
    auto d = defaults();
    Value record = d->objectForKey(kKey);
    record = record.isDictionary() ? record.mutableCopy() : Value::mutableDictionary();
    // Only the local record in defaults changes here; clearing the cache makes the next value()
    // read the new state.
    if (optOut) record.setObject(Value(NSDate::date()), kOptOut);
    else record.removeObjectForKey(kOptOut);
    d->setObject(record, kKey);
    cache.clear();
}

void ZVSharedUDID::resetCacheForTesting() {
    std::lock_guard lock(mutex);
    cache.clear();
}
