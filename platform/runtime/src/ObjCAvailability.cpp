/*
 * Keeps availability predicates for classes, and for selectors per class, behind one reader-writer
 * lock, and answers whether a class or selector is available now. Each query copies or points to a
 * predicate under the shared lock and calls it after the lock is released. Selector predicates
 * live in a deque that is never shrunk, so the pointers held in the per-class maps stay valid.
 * anySelectors lets lookups skip the walk until the first selector is registered.
 */
#include <platform_runtime/ObjCAvailability.h>

#include <platform_runtime/ObjCClass.h>

#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "MethodSetGeneration.h"

namespace {

struct Table {
    std::shared_mutex m;
    std::map<const ObjCClass*, ObjCAvailability> classes;
    std::map<const ObjCClass*, std::map<std::string, const ObjCAvailability*, std::less<>>> selectors;
    // Every selector predicate ever registered, never removed (see selectorAvailability).
    std::deque<ObjCAvailability> selectorPredicates;
    bool anySelectors = false;
};

Table& table() {
    static auto* t = new Table();  // never destroyed: lookups may come at exit
    return *t;
}

}  // namespace

void objc_setClassAvailability(const ObjCClass& cls, ObjCAvailability available) {
    auto& t = table();
    std::unique_lock lock(t.m);
    t.classes[&cls] = std::move(available);
}

// Registering a selector again only repoints its map entry; the earlier predicate stays in the
// deque. The method-set generation moves, so kept instancesRespondToSelector answers are not
// reused.
void objc_setSelectorAvailability(const ObjCClass& cls, std::string selector, ObjCAvailability available) {
    auto& t = table();
    std::unique_lock lock(t.m);
    t.selectorPredicates.push_back(std::move(available));
    t.selectors[&cls][std::move(selector)] = &t.selectorPredicates.back();
    t.anySelectors = true;
    objc_detail::noteMethodSetChange();
}

bool objc_isClassAvailable(const ObjCClass* cls) {
    if (!cls) return true;
    ObjCAvailability available;
    {
        auto& t = table();
        std::shared_lock lock(t.m);
        auto it = t.classes.find(cls);
        if (it == t.classes.end()) return true;
        available = it->second;
    }
    // Asked outside the lock: the predicate may look things up itself.
    return !available || available();
}

// The nearest class in the superclass chain that has an entry decides. Null means nothing is
// registered, which callers read as available.
const ObjCAvailability* objc_detail::selectorAvailability(const ObjCClass* cls, std::string_view selector) {
    auto& t = table();
    std::shared_lock lock(t.m);
    if (!t.anySelectors) return nullptr;
    for (const ObjCClass* c = cls; c; c = c->superclass()) {
        auto per = t.selectors.find(c);
        if (per == t.selectors.end()) continue;
        auto it = per->second.find(selector);
        if (it != per->second.end()) return it->second;
    }
    return nullptr;
}

bool objc_isSelectorAvailable(const ObjCClass* cls, std::string_view selector) {
    // Asked outside the lock: the predicate may look things up itself.
    const ObjCAvailability* available = objc_detail::selectorAvailability(cls, selector);
    return !available || !*available || (*available)();
}
