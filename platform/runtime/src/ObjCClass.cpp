/*
 * Holds the runtime's class objects: a process-wide registry by name, and per class its method
 * tables, declared selectors, protocols, properties, ivars and key-path dependencies. All of these
 * are guarded by runtimeLock, shared for reads and exclusive for writes. Each class keeps a
 * C-layout record whose property and ivar arrays are rebuilt after every addition. Changes to the
 * method set move methodSetGeneration, and changes to properties or key dependencies move
 * keyValueGeneration, so kept answers such as the per-thread cache behind
 * instancesRespondToSelector can tell they are stale. Lookups walk the superclass chain, and the
 * nearest class wins.
 */
#include <platform_runtime/ObjCClass.h>

#include <platform_runtime/ObjCAvailability.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cxxabi.h>
#include <mutex>
#include <unordered_map>

#include <platform_runtime/NSObject.h>

#include "MethodSetGeneration.h"
#include "RuntimeLock.h"

namespace objc_detail {

std::shared_mutex& runtimeLock() {
    static std::shared_mutex lock;
    return lock;
}

std::atomic<bool> deallocSlotChanged{false};

// Starts at 1 and is bumped by addProperty and setKeyPathsForValuesAffectingKey.
std::atomic<uint64_t>& keyValueGeneration() {
    static std::atomic<uint64_t> generation{1};
    return generation;
}

// Starts at 1, so an unused RespondsAnswer slot, whose generation is 0, cannot match.
std::atomic<uint64_t>& methodSetGeneration() {
    static std::atomic<uint64_t> generation{1};
    return generation;
}

namespace {
// byName serves lookups by name, and ordered keeps registration order for allClasses.
struct Registry {
    std::unordered_map<std::string, ObjCClass*> byName;
    std::vector<ObjCClass*> ordered;
};
// Classes register during static initialisation of any library, so the registry is built on
// first use rather than being a namespace-scope object.
Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: classes outlive every object
    return *r;
}
}  // namespace
}  // namespace objc_detail

using objc_detail::runtimeLock;

// The record points back at this object, at the superclass's record and into name_, so a class
// must stay at its address once built. registerClass allocates each class on the heap. Only a
// class without a superclass gets the root flag.
ObjCClass::ObjCClass(const char* name, ObjCClass* superclass, uint32_t instanceSize, Factory factory)
    : name_(name), superclass_(superclass), factory_(std::move(factory)) {
    record_.magic = OBJC_CLASS_RECORD_MAGIC;
    record_.superclass = superclass ? &superclass->record_ : nullptr;
    record_.name = name_.c_str();
    record_.flags = superclass ? 0u : OBJC_CLASS_FLAG_ROOT;
    record_.instanceSize = instanceSize;
    record_.runtimeClass = this;
    // A class made where another once was must not inherit that one's kept answers.
    objc_detail::noteMethodSetChange();
}

namespace {

// "ns::Type (subclass of Super)" for the fatal message on a taken name.
std::string describeRegistration(const char* implementation, const ObjCClass* superclass) {
    std::string text = "<no C++ type>";
    if (implementation) {
        int status = 0;
        // __cxa_demangle returns a malloc'ed buffer, which std::free releases. On failure, status
        // is nonzero and the mangled text is shown as is.
        char* readable = abi::__cxa_demangle(implementation, nullptr, nullptr, &status);
        text = status == 0 && readable ? readable : implementation;
        std::free(readable);
    }
    return text + " (subclass of " + (superclass ? superclass->name() : std::string("nothing")) + ")";
}

// A null name matches only another null. Otherwise equal pointers or equal text count as the same
// type.
bool sameImplementation(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return a == b || std::strcmp(a, b) == 0;
}

}  // namespace

// Under the exclusive lock, a taken name returns the existing class when superclass and
// implementation agree; the new size and factory are ignored. Any other clash prints both sides
// and aborts. The map key is the class's own name_ copy, so the caller's name pointer need not
// outlive the call.
ObjCClass& ObjCClass::registerClass(const char* name, ObjCClass* superclass, uint32_t instanceSize, Factory factory,
                                    const char* implementation) {
    std::unique_lock lock(runtimeLock());
    auto& reg = objc_detail::registry();
    auto it = reg.byName.find(name);
    if (it != reg.byName.end()) {
        ObjCClass& first = *it->second;
        // The same class reached again (its registrar copied into another library) is fine.
        if (first.superclass_ == superclass && sameImplementation(first.implementation_, implementation)) return first;
        // Two classes of one name: whichever kept the name, code of the other would be wrong.
        std::fprintf(stderr, "objc: fatal: two classes are registered under the name %s: %s and %s\n", name,
                     describeRegistration(first.implementation_, first.superclass_).c_str(),
                     describeRegistration(implementation, superclass).c_str());
        std::abort();
    }
    auto* cls = new ObjCClass(name, superclass, instanceSize, std::move(factory));
    cls->implementation_ = implementation;
    reg.byName.emplace(cls->name_, cls);
    reg.ordered.push_back(cls);
    return *cls;
}

ObjCClass* ObjCClass::named(std::string_view name) {
    std::shared_lock lock(runtimeLock());
    auto& reg = objc_detail::registry();
    auto it = reg.byName.find(std::string(name));
    return it == reg.byName.end() ? nullptr : it->second;
}

ObjCClass* ObjCClass::fromRecord(const ObjCClassRecord* record) {
    return record ? static_cast<ObjCClass*>(record->runtimeClass) : nullptr;
}

// A copy is returned, so the caller can iterate while other threads register classes.
std::vector<ObjCClass*> ObjCClass::allClasses() {
    std::shared_lock lock(runtimeLock());
    return objc_detail::registry().ordered;
}

bool ObjCClass::isSubclassOfClass(const ObjCClass* other) const {
    for (const ObjCClass* c = this; c; c = c->superclass_)
        if (c == other) return true;
    return false;
}

std::shared_ptr<NSObject> ObjCClass::createInstance() const {
    return factory_ ? factory_() : nullptr;
}

void ObjCClass::addProtocol(std::string protocol) {
    std::unique_lock lock(runtimeLock());
    protocols_.insert(std::move(protocol));
}

bool ObjCClass::conformsToProtocol(std::string_view protocol) const {
    std::shared_lock lock(runtimeLock());
    for (const ObjCClass* c = this; c; c = c->superclass_)
        if (c->protocols_.count(protocol)) return true;
    return false;
}

std::vector<std::string> ObjCClass::ownProtocols() const {
    std::shared_lock lock(runtimeLock());
    return {protocols_.begin(), protocols_.end()};
}

std::vector<const ObjCProperty*> ObjCClass::ownProperties() const {
    std::shared_lock lock(runtimeLock());
    std::vector<const ObjCProperty*> out;
    out.reserve(properties_.size());
    for (const auto& p : properties_) out.push_back(p.get());
    return out;
}

const ObjCProperty* ObjCClass::property(std::string_view name) const {
    std::shared_lock lock(runtimeLock());
    for (const ObjCClass* c = this; c; c = c->superclass_)
        for (const auto& p : c->properties_)
            if (p->name() == name) return p.get();
    return nullptr;
}

// A name already on this class is ignored, so the first definition stays. Properties are held
// through unique_ptr, so the c_str pointers in the records stay valid as properties_ grows.
void ObjCClass::addProperty(ObjCProperty property) {
    std::unique_lock lock(runtimeLock());
    for (const auto& p : properties_)
        if (p->name() == property.name()) return;
    properties_.push_back(std::make_unique<ObjCProperty>(std::move(property)));
    rebuildPropertyRecords();
    objc_detail::keyValueGeneration().fetch_add(1, std::memory_order_acq_rel);
}

// The C view of the property list, for readers of the class record.
void ObjCClass::rebuildPropertyRecords() {
    // The vector may reallocate on each rebuild, so record_.properties is reset every time.
    // Callers hold the exclusive lock.
    propertyRecords_.clear();
    for (const auto& p : properties_) propertyRecords_.push_back({p->name().c_str(), p->attributes().c_str()});
    record_.properties = propertyRecords_.data();
    record_.propertyCount = static_cast<uint32_t>(propertyRecords_.size());
}

// As with properties, a name already present keeps its first ivar. No generation moves here.
void ObjCClass::addIvar(std::string name, std::string typeCode, uint32_t offset, uint32_t size) {
    std::unique_lock lock(runtimeLock());
    for (const auto& v : ivars_)
        if (v->name == name) return;
    ivars_.push_back(std::make_unique<Ivar>(Ivar{std::move(name), std::move(typeCode), offset, size}));
    rebuildIvarRecords();
}

void ObjCClass::rebuildIvarRecords() {
    ivarRecords_.clear();
    for (const auto& v : ivars_) ivarRecords_.push_back({v->name.c_str(), v->typeCode.c_str(), v->offset, v->size});
    record_.ivars = ivarRecords_.data();
    record_.ivarCount = static_cast<uint32_t>(ivarRecords_.size());
}

// Searches one table only. The transparent comparator lets a string_view search without building a
// string. Callers hold runtimeLock.
ObjCMethod* ObjCClass::findOwn(const std::map<std::string, std::unique_ptr<ObjCMethod>, std::less<>>& table,
                               std::string_view selector) const {
    auto it = table.find(selector);
    return it == table.end() ? nullptr : it->second.get();
}

ObjCMethod* ObjCClass::ownInstanceMethod(std::string_view selector) const {
    std::shared_lock lock(runtimeLock());
    return findOwn(instanceMethods_, selector);
}

ObjCMethod* ObjCClass::instanceMethod(std::string_view selector) const {
    std::shared_lock lock(runtimeLock());
    for (const ObjCClass* c = this; c; c = c->superclass_)
        if (auto* m = findOwn(c->instanceMethods_, selector)) return m;
    return nullptr;
}

ObjCMethod* ObjCClass::ownClassMethod(std::string_view selector) const {
    std::shared_lock lock(runtimeLock());
    return findOwn(classMethods_, selector);
}

ObjCMethod* ObjCClass::classMethod(std::string_view selector) const {
    std::shared_lock lock(runtimeLock());
    for (const ObjCClass* c = this; c; c = c->superclass_)
        if (auto* m = findOwn(c->classMethods_, selector)) return m;
    return nullptr;
}

// Only this class's own table is checked, so an inherited method can be overridden here. An
// existing own entry makes the add fail.
bool ObjCClass::add(bool classSide, std::string_view selector, IMP imp, std::string_view types) {
    std::unique_lock lock(runtimeLock());
    auto& table = classSide ? classMethods_ : instanceMethods_;
    if (table.find(selector) != table.end()) return false;
    if (!classSide && selector == "dealloc") objc_detail::noteDeallocSlotChange();
    table.emplace(std::string(selector), std::make_unique<ObjCMethod>(std::string(selector), std::string(types), std::move(imp)));
    objc_detail::noteMethodSetChange();
    return true;
}

// For a selector new to this class, the method is added and null is returned. For an existing one,
// only the IMP is swapped and the old one returned. The method set is then unchanged, so no
// generation moves.
IMP ObjCClass::replace(bool classSide, std::string_view selector, IMP imp, std::string_view types) {
    std::unique_lock lock(runtimeLock());
    auto& table = classSide ? classMethods_ : instanceMethods_;
    if (!classSide && selector == "dealloc") objc_detail::noteDeallocSlotChange();
    auto it = table.find(selector);
    if (it == table.end()) {
        table.emplace(std::string(selector),
                      std::make_unique<ObjCMethod>(std::string(selector), std::string(types), std::move(imp)));
        objc_detail::noteMethodSetChange();
        return nullptr;
    }
    std::swap(it->second->imp_, imp);
    return imp;
}

// Both selectors are found through the hierarchy. If original is inherited, this class first gains
// original running alt's code, and swizzled then gets original's code, so the superclass keeps its
// method. For example, with foo inherited from A and bar own on B, B gains a foo running bar, and
// B's bar runs A's foo. If original is already own, the two methods swap implementations in place.
bool ObjCClass::exchange(bool classSide, std::string_view original, std::string_view swizzled) {
    ObjCMethod* orig = classSide ? classMethod(original) : instanceMethod(original);
    ObjCMethod* alt = classSide ? classMethod(swizzled) : instanceMethod(swizzled);
    if (!orig || !alt) return false;
    IMP origImp = orig->implementation();
    IMP altImp = alt->implementation();
    if (add(classSide, original, altImp, alt->typeEncoding())) {
        replace(classSide, swizzled, origImp, orig->typeEncoding());
    } else {
        method_exchangeImplementations(orig, alt);
    }
    return true;
}

bool ObjCClass::addMethod(std::string_view selector, IMP imp, std::string_view typeEncoding) {
    return add(false, selector, std::move(imp), typeEncoding);
}
IMP ObjCClass::replaceMethod(std::string_view selector, IMP imp, std::string_view typeEncoding) {
    return replace(false, selector, std::move(imp), typeEncoding);
}
bool ObjCClass::exchangeInstanceMethods(std::string_view original, std::string_view swizzled) {
    return exchange(false, original, swizzled);
}
bool ObjCClass::addClassMethod(std::string_view selector, IMP imp, std::string_view typeEncoding) {
    return add(true, selector, std::move(imp), typeEncoding);
}
IMP ObjCClass::replaceClassMethod(std::string_view selector, IMP imp, std::string_view typeEncoding) {
    return replace(true, selector, std::move(imp), typeEncoding);
}
bool ObjCClass::exchangeClassMethods(std::string_view original, std::string_view swizzled) {
    return exchange(true, original, swizzled);
}

// "@@:@" encodes an object result, the receiver, the selector and one object argument.
bool ObjCClass::addClassOperation(std::string_view selector, Operation operation) {
    return addClassMethod(selector, makeClassImp<Value(const Value::Array&)>(std::move(operation)), "@@:@");
}

bool ObjCClass::addInstanceOperation(std::string_view selector, InstanceOperation operation) {
    return addMethod(selector, makeInstanceImp<Value(const Value::Array&)>(std::move(operation)), "@@:@");
}

// Declared selectors count as implemented for instancesRespondToSelector even without a method.
void ObjCClass::addInstanceSelectors(std::vector<std::string> selectors) {
    std::unique_lock lock(runtimeLock());
    for (auto& s : selectors) instanceSelectors_.insert(std::move(s));
    objc_detail::noteMethodSetChange();
}

namespace {

// What instancesRespondToSelector found for one class and selector, kept per thread until the
// method-set generation moves: whether the hierarchy implements it and which availability
// predicate decides (asked at every call, since its answer follows the thread's system version).
// Plain data, so the thread's table needs no destructor at thread exit.
struct RespondsAnswer {
    // length is a uint8_t, which holds any length up to this limit. Each answer then fills about
    // 128 bytes.
    static constexpr std::size_t kSelectorMax = 95;  // longer selectors are looked up every time
    const ObjCClass* cls = nullptr;
    uint64_t generation = 0;
    const ObjCAvailability* available = nullptr;
    uint8_t length = 0;
    bool implemented = false;
    char selector[kSelectorMax];

    // A slot matches only for the same class pointer, the same generation and the same selector
    // bytes. The length check comes first, so memcmp stays inside the stored text.
    bool holds(const ObjCClass* c, uint64_t g, std::string_view s) const {
        return cls == c && generation == g && length == s.size() && std::memcmp(selector, s.data(), s.size()) == 0;
    }
};
// 32 answers (about 4 KiB a thread): a delegate's few optional methods across a few classes.
constexpr std::size_t kRespondsSlots = 32;  // respondsSlotIndex takes 5 bits
thread_local RespondsAnswer respondsAnswers[kRespondsSlots];

// Delegate selectors share long prefixes ("URLSession:task:..."), so the slot comes from the
// class, the length and the last eight bytes; a full hash of the text would cost more than the
// rest of a kept answer's lookup.
std::size_t respondsSlotIndex(const ObjCClass* cls, std::string_view selector) {
    // Up to the last eight bytes are copied into tail, and the rest stays zero for short
    // selectors. The class pointer is shifted past its alignment bits and mixed with the length.
    // The product carries the mix into the top bits, and the top 5 bits pick one of the 32 slots.
    uint64_t tail = 0;
    const std::size_t n = std::min<std::size_t>(selector.size(), sizeof tail);
    if (n) std::memcpy(&tail, selector.data() + selector.size() - n, n);
    uint64_t h = (tail ^ (reinterpret_cast<std::uintptr_t>(cls) >> 4) ^ selector.size()) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 59);  // top 5 bits: 32 slots
}

}  // namespace

// The per-thread slot is tried first. On a miss, the predicate is found, the hierarchy is searched
// for a declared selector or own method, and the slot is overwritten. The predicate itself is
// asked at every call. A class built at a reused address moves the generation, so it cannot pick
// up an answer kept for the old one.
bool ObjCClass::instancesRespondToSelector(std::string_view selector) const {
    // Read before looking: a change made while we look moves it again, so the answer is not kept
    // past that change.
    const uint64_t generation = objc_detail::methodSetGeneration().load(std::memory_order_acquire);
    RespondsAnswer* slot = nullptr;
    // Selectors longer than the slot's buffer are never kept, so slot stays null for them.
    if (selector.size() <= RespondsAnswer::kSelectorMax) {
        slot = &respondsAnswers[respondsSlotIndex(this, selector)];
        if (slot->holds(this, generation, selector)) {
            const ObjCAvailability* available = slot->available;
            return slot->implemented && (!available || !*available || (*available)());
        }
    }
    // Looked up before runtimeLock is taken, so the availability table's lock and runtimeLock are
    // not held together here.
    const ObjCAvailability* available = objc_detail::selectorAvailability(this, selector);
    bool implemented = false;
    {
        std::shared_lock lock(runtimeLock());
        for (const ObjCClass* c = this; c && !implemented; c = c->superclass_)
            implemented = c->instanceSelectors_.count(selector) || findOwn(c->instanceMethods_, selector);
    }
    if (slot) {
        slot->cls = this, slot->generation = generation, slot->available = available, slot->implemented = implemented;
        slot->length = static_cast<uint8_t>(selector.size());
        std::memcpy(slot->selector, selector.data(), selector.size());
    }
    return implemented && (!available || !*available || (*available)());
}

// Class side: checks availability, then looks for a class method through the hierarchy. Nothing is
// kept per thread.
bool ObjCClass::respondsToSelector(std::string_view selector) const {
    return objc_isSelectorAvailable(this, selector) && classMethod(selector) != nullptr;
}

// Replaces any earlier set for the key on this class.
void ObjCClass::setKeyPathsForValuesAffectingKey(std::string key, std::set<std::string> affectingKeyPaths) {
    std::unique_lock lock(runtimeLock());
    affectingKeys_[std::move(key)] = std::move(affectingKeyPaths);
    objc_detail::keyValueGeneration().fetch_add(1, std::memory_order_acq_rel);
}

// The nearest class with an entry wins, even if its set is empty. With no entry, an empty set is
// returned.
std::set<std::string> ObjCClass::keyPathsForValuesAffectingValueForKey(std::string_view key) const {
    std::shared_lock lock(runtimeLock());
    for (const ObjCClass* c = this; c; c = c->superclass_) {
        auto it = c->affectingKeys_.find(key);
        if (it != c->affectingKeys_.end()) return it->second;
    }
    return {};
}
