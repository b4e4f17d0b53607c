// The first-launch events: the app's own ids (at most five) and the imprint's list.
#include <analytics_usage/ZVAAttribute.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVUtils.h>
#include <analytics_usage/ZuzOzevoInternal.h>

#include "ZVUsageLog.h"

namespace {

// Configure-cache key under which the id list is saved after every change.
constexpr char kFirstEventSetting[] = "zplusFirstEvent";

}  // namespace

void ZVAAttribute::setFirstLaunchEvent(const Value& eventIDs) {
    if (!eventIDs.isArray()) {
        ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error30");
        return;
    }
    if (eventIDs.count() == 0) {
        ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn10");
        return;
    }
    // The list is changed only inside changeTrack_list's callback; each path that changes it also
    // saves it to the cache, and the early returns leave both untouched.
    ZuzOzevoInternal::sharedInstance()->changeTrack_list([&](Value& list) {
        // Once the list holds kMaxFirstLaunchEvents ids, every later call is refused as a whole.
        if (list.count() >= kMaxFirstLaunchEvents) {
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error31");
            return;
        }
        std::vector<Value> kept;
        for (const Value& id : eventIDs.asArray()) {
            if (!ZVUtils::notEmptyString(id)) {
                ZVLOG_USAGE(ZVLogFlagWarning, "analytics_init_warn12", id);
            } else if (id.asString().size() > kMaxKeyBytes) {
                ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error69", Value(kMaxKeyBytes));
            } else if (!list.containsObject(id) && std::find(kept.begin(), kept.end(), id) == kept.end()) {
                kept.push_back(id);
            }
        }
        if (kept.empty()) {
            ZVLOG_USAGE(ZVLogFlagError, "analytics_init_error41");
            return;
        }
        // Only as many new ids as there is room for are added, in the given order, each starting
        // at 0: with a limit of 5, a list of 3 and 4 kept ids, the first 2 go in and the other 2
        // are dropped without a log.
        const std::size_t room = kMaxFirstLaunchEvents - list.count();
        for (std::size_t i = 0; i < kept.size() && i < room; ++i) list.setObject(Value(0), kept[i]);
        ZVConfigureCache::setObject(list, kFirstEventSetting);
    });
}

void ZVAAttribute::megerImpintAndLocalForFirstLaunch() {
    static std::mutex mutex;
    static std::string lastHandled;
    const auto imprint = ZVEnvelopeBuild::imprintProperty("track_list");
    if (!imprint || ZVUtils::isEmptyString(Value(*imprint))) return;
    {
        std::lock_guard lock(mutex);
        // The same imprint string is handled once; a different one replaces lastHandled, so going
        // back to an earlier string merges again.
        if (*imprint == lastHandled) return;
        lastHandled = *imprint;
    }
    std::vector<std::string> ids;
    // Splits on '!' into at most kMaxImprintFirstLaunch parts; the `<=` lets a trailing '!' give a
    // final empty part. "a!!b" gives "a", "", "b", and the empty part is skipped in the merge.
    for (std::size_t start = 0; ids.size() < kMaxImprintFirstLaunch && start <= imprint->size();) {
        const std::size_t end = std::min(imprint->find('!', start), imprint->size());
        ids.push_back(imprint->substr(start, end - start));
        start = end + 1;
    }
    // The list becomes exactly the imprint's ids: an id already present keeps its numeric value, a
    // new one starts at 0, and ids missing from the imprint are dropped.
    ZuzOzevoInternal::sharedInstance()->changeTrack_list([&](Value& list) {
        Value merged = Value::mutableDictionary();
        for (const std::string& id : ids) {
            if (ZVUtils::isEmptyString(Value(id))) continue;
            const Value old = list.objectForKey(Value(id));
            merged.setObject(old.isNumber() ? old : Value(0), Value(id));
        }
        list = merged;
        ZVConfigureCache::setObject(list, kFirstEventSetting);
    });
}
