#pragma once
// A count that moves whenever the answer to "does this class's instance respond to that selector"
// may change for some class: a method entry or declared selector added, a class made, a selector's
// availability predicate registered. Lookups that keep such answers (per thread) compare it.

#include <atomic>
#include <cstdint>
#include <string_view>

#include <platform_runtime/ObjCAvailability.h>

class ObjCClass;

namespace objc_detail {
std::atomic<uint64_t>& methodSetGeneration();
inline void noteMethodSetChange() { methodSetGeneration().fetch_add(1, std::memory_order_acq_rel); }
// The nearest availability predicate registered for the selector on the class or a superclass,
// or null. A predicate, once registered, lives until the process ends (a later registration for
// the same pair replaces it in the table but does not destroy it), so the pointer may be kept and
// called from any thread without a lock.
const ObjCAvailability* selectorAvailability(const ObjCClass* cls, std::string_view selector);
}  // namespace objc_detail
