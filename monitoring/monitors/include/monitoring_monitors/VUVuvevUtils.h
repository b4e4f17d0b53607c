#pragma once
// The facade's small services: the blank-text test, the standard user defaults, the time,
// the debug window of "zvAPMJCKey", and calls into the analytics kit by class and method
// name, which answer nil (Null) or "" when that kit is not in the program.
//
// Class operations only, no state of their own; any thread. User-defaults writes are
// synchronised at once.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <platform_runtime/Value.h>

class NSObject;

struct VUVuvevUtils {
    // YES for a string holding something besides white space and newlines; NO for Null, a
    // non-string or a blank string.
    static bool notEmptyString(const Value& value);

    // A non-null object under a non-blank key / removal of a non-blank key, synchronised.
    static void setObject(const Value& object, const Value& key);
    static void removeObjectForKey(const Value& key);
    static Value objectWithKey(const std::string& key);

    // "zvidString" of "ZVConfigure", Null without that class.
    static Value getZVid();
    // The "ZVUtils" operation of the same name when its answer is non-blank, else "".
    static std::string carrierString();
    static std::string accessString();
    static std::string accessSubType();
    // "deviceJailBreakString" of "ZVUtils", Null without that class.
    static Value getDeviceJailBreakString();

    // Milliseconds since 1970 on the device clock, fraction dropped.
    static uint64_t UTCIntervalMS();

    // Calls `method` of the class named `className` by name: on `target` when given and it
    // answers the method, else on the class when it does; Null when neither does or the class
    // is absent. The arguments are passed in order (a Null one stays unset, i.e. Null); the
    // answer comes back as the operation gave it.
    static Value perform(const std::shared_ptr<NSObject>& target, std::string_view className,
                         std::string_view method, const Value& objects);

    // An analytics module tag of the module "apm" (number 1), when both are strings and
    // "ZVUtils" answers "setModuleTag:key:value:".
    static void setCommonKey(const Value& key, const Value& value);

    // YES while the debug window's "endStamp" lies ahead; a window that has ended is removed.
    static bool isJC();
    // The debug window's "dk", Null when there is none.
    static Value getJCDebugKey();

    // The first `limit` UTF-16 units of the text, cut before a surrogate pair that would
    // straddle the limit.
    static std::string prefixOfUTF16Units(std::string_view text, std::size_t limit);
};
