#include <platform_runtime/KeyValueObserving.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include <pthread.h>

#include <platform_runtime/ObjCClass.h>

#include <platform_runtime/ObjCProperty.h>

#include "NSObjectSideTable.h"
#include "RuntimeLock.h"

namespace {

using Observation = NSObjectSideTable::Observation;

std::string firstKey(const std::string& keyPath) {
    return keyPath.substr(0, keyPath.find('.'));
}

std::string_view firstKeyOf(std::string_view keyPath) { return keyPath.substr(0, keyPath.find('.')); }

// The key's bit in a side table's key filter.
uint64_t keyBit(std::string_view key) {
    const std::size_t h = key.empty() ? 0 : key.size() * 7 + static_cast<unsigned char>(key.front()) +
                                                 static_cast<unsigned char>(key.back()) * 3u;
    return uint64_t{1} << (h & 63);
}

// The key's bit among the open records' keys: its length, which tells apart the keys an object
// changes inside one another's changes (a scroll view's bounds inside its offset) in a load.
inline uint64_t openBit(const std::string& key) { return uint64_t{1} << (key.size() & 63); }

// What an observation of observedPath needs of cls: the keys whose change concerns it (the
// path's first key, and the keys the class declares as affecting it, transitively, followed
// 17 steps deep so that a cycle in the declarations ends) and the getter of a one-step path.
std::shared_ptr<const Observation::Resolution> resolve(const ObjCClass& cls, const std::string& observedPath,
                                                       uint64_t generation) {
    auto r = std::make_shared<Observation::Resolution>();
    r->cls = &cls;
    r->generation = generation;
    std::vector<std::string> level{std::string(firstKeyOf(observedPath))};
    for (int depth = 0; !level.empty(); ++depth) {
        std::vector<std::string> next;
        for (auto& key : level) {
            if (std::find(r->concerningKeys.begin(), r->concerningKeys.end(), key) != r->concerningKeys.end()) continue;
            r->concerningKeys.push_back(key);
            if (depth > 16) continue;
            for (const auto& path : cls.keyPathsForValuesAffectingValueForKey(key))
                next.emplace_back(firstKeyOf(path));
        }
        level = std::move(next);
    }
    if (observedPath.find('.') == std::string::npos) r->property = cls.property(observedPath);
    return r;
}

// The counter lives as long as the process: found once as the library loads, so that reading it
// (at every will- and did-change, and for every value read) is a plain load.
std::atomic<uint64_t>* const keyValueGenerationCounter = &objc_detail::keyValueGeneration();

[[gnu::always_inline]] inline uint64_t currentGeneration() {
    // Null only while the library's globals are still being set up.
    if (std::atomic<uint64_t>* counter = keyValueGenerationCounter) [[likely]]
        return counter->load(std::memory_order_acquire);
    return objc_detail::keyValueGeneration().load(std::memory_order_acquire);
}

// Whether the first and the last words of two texts of n bytes (at least a word) agree.
template <class Word>
[[gnu::always_inline]] inline bool sameEnds(const char* x, const char* y, std::size_t n) {
    Word s, t;
    std::memcpy(&s, x, sizeof(Word));
    std::memcpy(&t, y, sizeof(Word));
    if (s != t) return false;
    std::memcpy(&s, x + n - sizeof(Word), sizeof(Word));
    std::memcpy(&t, y + n - sizeof(Word), sizeof(Word));
    return s == t;
}

// Whether two keys are equal. Keys are short words: compared from the two ends of the text
// eight bytes at a time instead of through a library call.
[[gnu::always_inline]] inline bool sameKey(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (n < 8) {
        if (n < 4) {
            for (std::size_t i = 0; i < n; ++i)
                if (x[i] != y[i]) return false;
            return true;
        }
        return sameEnds<uint32_t>(x, y, n);
    }
    if (!sameEnds<uint64_t>(x, y, n)) return false;
    return n <= 16 || std::memcmp(x + 8, y + 8, n - 16) == 0;
}

// The observed value, through the getter worked out for the object's class (cls, as the caller
// found it) while that holds.
[[gnu::always_inline]] inline Value observedValue(const NSObject& object, const ObjCClass& cls, const Observation& o, const NSObjectSideTable::Getter& g) {
    if (g.property && g.cls == &cls && g.generation == currentGeneration()) return g.property->get(object);
    return object.valueForKeyPath(o.keyPath);
}

bool sameObserver(const Observation& o, const NSObject& observer) {
    if (!o.weakHeld) return o.rawObserver == &observer;
    auto held = o.weakObserver.lock();
    return held.get() == &observer;
}

// Observes the rest of a key path on the object at the path's first step and passes its
// notifications on as changes of the whole path of the root object.
class KeyPathForwarder : public NSObject {
public:
    KeyPathForwarder(const Observation& o, NSObject* root)
        : weakObserver_(o.weakObserver),
          rawObserver_(o.rawObserver),
          weakHeld_(o.weakHeld),
          root_(root),
          path_(o.keyPath),
          rest_(o.keyPath.substr(o.keyPath.find('.') + 1)),
          options_(o.options & ~static_cast<unsigned>(NSKeyValueObservingOptionInitial)),
          context_(o.context) {}
    ~KeyPathForwarder() override { unbind(); }

    // Follows the rest of the path on the object at its first step, as read() answers it now. The
    // value is read under the forwarder's lock, so that of two threads rebinding after their
    // changes the later reading wins.
    template <class Read>
    void bind(Read read) {
        std::lock_guard lock(mutex_);
        if (stopped_.load(std::memory_order_relaxed)) return;
        const Value value = read();
        // Still on the same object: its observation stays as it is.
        if (value.isObject())
            if (auto current = target_.lock(); current && current == value.asObject()) return;
        unbindLocked();
        if (!value.isObject()) return;
        target_ = value.asObject();
        value.asObject()->addObserver(*this, rest_, options_);
    }
    // Its observation was removed: it lets go of the path now and passes nothing on, though a
    // change under way may keep it a while longer.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_.store(true, std::memory_order_release);
        unbindLocked();
    }

    void observeValueForKeyPath(const std::string&, NSObject*, const Value& change, void*) override {
        if (stopped_.load(std::memory_order_acquire)) return;
        std::shared_ptr<NSObject> hold;
        NSObject* observer = rawObserver_;
        if (weakHeld_) {
            hold = weakObserver_.lock();
            observer = hold.get();
        }
        if (observer) observer->observeValueForKeyPath(path_, root_, change, context_);
    }

private:
    std::weak_ptr<NSObject> weakObserver_;
    NSObject* rawObserver_;
    bool weakHeld_;
    NSObject* root_;  // owns this forwarder through its observation record
    std::string path_;
    std::string rest_;
    unsigned options_;
    void* context_;

    void unbind() {
        std::lock_guard lock(mutex_);
        unbindLocked();
    }
    void unbindLocked() {
        if (auto target = target_.lock()) target->removeObserver(*this, rest_);
        target_.reset();
    }

    // Taken before the target's observation lock (never the other way round). Recursive: reading
    // the first step may announce a change of it (a getter that fills itself in through its setter).
    std::recursive_mutex mutex_;
    std::weak_ptr<NSObject> target_;  // under mutex_
    std::atomic<bool> stopped_{false};
};

// A setting change's dictionary, built in one go from entries already in key order (observed
// properties change often: inserting entry by entry, or sorting them, cost more than the change).
// The old and new values given are moved into it. Each thread keeps one dictionary of every
// shape for its changes: while a change is told, the next one of the same shape on the thread
// (a nested change) makes its own. The kind and prior entries never change, so a kept
// dictionary has only its old and new values written and let go of; a dictionary an observer
// still holds when the change ends is left to it.
class SettingChange {
public:
    // What a thread keeps between changes.
    struct Spares;

    [[gnu::always_inline]] SettingChange(Spares& spares, Value* old, Value* now, bool prior);
    SettingChange(const SettingChange&) = delete;
    SettingChange& operator=(const SettingChange&) = delete;
    [[gnu::always_inline]] ~SettingChange();

    const Value& value() const { return *change_; }

private:
    enum Slot { Kind, New, Old, Prior };
    static constexpr int kOld = 1, kNew = 2, kPrior = 4;
    // Where a shape's entries sit in the dictionary's key order (-1: not held).
    struct Layout {
        int count = 0;
        int newAt = -1;
        int oldAt = -1;
    };
    static Value keyOf(Slot slot) {
        switch (slot) {
            case Kind: return Value(NSKeyValueChangeKindKey);
            case New: return Value(NSKeyValueChangeNewKey);
            case Old: return Value(NSKeyValueChangeOldKey);
            case Prior: return Value(NSKeyValueChangeNotificationIsPriorKey);
        }
        return Value();
    }
    static std::array<Slot, 4> keyOrder() {
        std::array<Slot, 4> order{Kind, New, Old, Prior};
        std::sort(order.begin(), order.end(), [](Slot a, Slot b) { return std::less<Value>()(keyOf(a), keyOf(b)); });
        return order;
    }
    static bool holds(int shape, Slot slot) {
        return slot == Kind || (slot == New && (shape & kNew)) || (slot == Old && (shape & kOld)) ||
               (slot == Prior && (shape & kPrior));
    }
    // The shape's layout, worked out from the keys' order.
    static Layout layoutOf(int shape) {
        Layout result;
        for (Slot slot : keyOrder())
            if (holds(shape, slot)) {
                if (slot == New) result.newAt = result.count;
                if (slot == Old) result.oldAt = result.count;
                ++result.count;
            }
        return result;
    }
    // A new dictionary of the shape, its old and new entries null.
    static Value make(int shape) {
        std::vector<std::pair<Value, Value>> entries;
        for (Slot slot : keyOrder())
            if (holds(shape, slot))
                entries.emplace_back(keyOf(slot), slot == Kind    ? Value(static_cast<int>(NSKeyValueChangeSetting))
                                                  : slot == Prior ? Value(true)
                                                                  : Value());
        Value change(Value::Dictionary::fromSortedUnique(std::move(entries)));
        change.setMutable(true);  // as a mutable dictionary made empty and filled
        return change;
    }

    // Moves value into entry, which holds null (a null value owns nothing: its storage is
    // reused without a release).
    [[gnu::always_inline]] static void placeInNullEntry(Value& entry, Value& value) {
        if (!entry.isNull()) [[unlikely]]
            entry = Value();
        ::new (&entry) Value(std::move(value));
    }
    // Lets go of what entry holds and leaves it null.
    // A value held in place (null, a flag, a number, a date, a point) owns nothing: it is made
    // null without the release call.
    [[gnu::always_inline]] static void releaseEntry(Value& entry) {
        if (entry.ownsStorage()) entry.~Value();
        ::new (&entry) Value();
    }

public:
    struct Spares {
        struct Spare {
            Value change;
            Value::Dictionary* entries = nullptr;  // change's payload, when there is one
            Layout layout;                         // worked out when the spare is first used
            bool busy = false;                     // a change on this thread is being told with it
        };
        std::array<Spare, 8> byShape;
    };

private:
    Spares::Spare* spare_ = nullptr;  // the thread's dictionary, when this change uses it
    const Value* change_;             // the spare's dictionary or own_
    std::optional<Value> own_;        // the change's own dictionary when the spare is busy
    Value::Dictionary* entries_;
    Layout layout_;
};

inline SettingChange::SettingChange(Spares& spares, Value* old, Value* now, bool prior) {
    const int shape = (old ? kOld : 0) | (now ? kNew : 0) | (prior ? kPrior : 0);
    Spares::Spare& spare = spares.byShape[shape];
    if (!spare.busy) [[likely]] {
        if (!spare.entries) [[unlikely]] {
            spare.change = make(shape);
            spare.entries = spare.change.mutableDictionaryPayload();
            spare.layout = layoutOf(shape);
        }
        spare.busy = true;
        spare_ = &spare;
        change_ = &spare.change;
        entries_ = spare.entries;
        layout_ = spare.layout;
    } else {
        own_.emplace(make(shape));
        change_ = &*own_;
        entries_ = own_->mutableDictionaryPayload();
        layout_ = layoutOf(shape);
    }
    // The payload is this change's alone here (checked when kept), so it is written in place.
    // Its old and new entries are null (as made, or as the last change left them): the values
    // are moved in where they sit, without the general assignment's extra move.
    auto* first = &*entries_->begin();
    if (now) placeInNullEntry(first[layout_.newAt].second, *now);
    if (old) placeInNullEntry(first[layout_.oldAt].second, *old);
}

// The values are let go of now (they may be objects whose lifetime the observers expect to end
// here). A dictionary someone else still holds, or one an observer changed, is not kept.
inline SettingChange::~SettingChange() {
    const bool keep = change_->hasUniquePayload() && entries_->size() == static_cast<std::size_t>(layout_.count);
    if (keep) {
        std::atomic_thread_fence(std::memory_order_acquire);  // pairs with the release of the last other holder
        auto* first = &*entries_->begin();
        // Released where they sit, leaving the entries null.
        if (layout_.newAt >= 0) releaseEntry(first[layout_.newAt].second);
        if (layout_.oldAt >= 0) releaseEntry(first[layout_.oldAt].second);
    }
    if (spare_) {
        spare_->busy = false;
        if (!keep) {
            spare_->change = Value();
            spare_->entries = nullptr;
        }
    }
}

struct KnownPlan;

// One will-change made on this thread awaiting its did-change: the object's side table it was
// made on (with its serial), the observations it concerns and their old values, either as items
// or as a plan with the old values by the plan's observations. A will-change and its
// did-change are made on one thread, so a thread pairs them without the object's lock.
struct OpenChange {
    const NSObjectSideTable* side = nullptr;
    uint64_t serial = 0;
    // The object's class record at the will-change and the class it names (record null: the
    // did-change asks the side table again).
    const ObjCClassRecord* record = nullptr;
    const ObjCClass* cls = nullptr;
    std::string key;
    uint64_t openBit = 0;  // the key's bit in the thread's openBits
    std::vector<NSObjectSideTable::PendingItem> items;
    std::shared_ptr<const NSObjectSideTable::KeyPlan> plan;  // with a plan, items is empty
    // Or the plan as the thread knows it (plan null): held by the thread's entry pinned, which
    // stays while the record is open.
    const NSObjectSideTable::KeyPlan* knownPlan = nullptr;
    KnownPlan* pin = nullptr;
    std::vector<Value> olds;
    // A plan of one observation keeps its old value here instead (olds stays empty).
    Value soleOld;
};

// A plan this thread followed lately, with what it was taken for: the object's side table (and
// its serial), class record and class, the key-value generation and the table's plan count
// read under its lock when the plan was taken. While all of these still hold, the key's next
// change on this thread follows the plan without the table's lock or a count of its own on
// the plan. An entry followed by open records (pins) is not replaced.
struct KnownPlan {
    const NSObjectSideTable* side = nullptr;
    uint64_t serial = 0;
    const ObjCClassRecord* record = nullptr;
    const ObjCClass* cls = nullptr;
    uint64_t generation = 0;
    uint64_t epoch = 0;
    std::shared_ptr<const NSObjectSideTable::KeyPlan> plan;
    unsigned pins = 0;
    uint64_t openBit = 0;  // the plan's key's
    // For a plan of one observation (the usual one): the observation, its getter and whether it
    // asked for the old value, read here instead of through the plan.
    const NSObjectSideTable::Observation* sole = nullptr;
    NSObjectSideTable::Getter soleGetter;
    bool soleOld = false;
};

// What a thread keeps between changes (one lookup of the thread's storage per call): the
// emptied item list of its last change (an object under observation usually changes again),
// its change dictionaries and its open will-changes.
struct ThreadSpares {
    std::vector<NSObjectSideTable::PendingItem> items;
    std::vector<Value> olds;  // a planned change's old values
    SettingChange::Spares changes;
    // The will-changes awaiting their did-change, oldest first: the first openCount records.
    // The records after them were closed and are kept for their storage.
    std::vector<OpenChange> open;
    std::size_t openCount = 0;
    // The open records' keys, a bit for each by the key's length (none set: no change awaits
    // its did-change on this thread).
    uint64_t openBits = 0;
    // The plans followed lately (a dragged scroll view's offset and its pan's state, say), and
    // the entry to be replaced next.
    std::array<KnownPlan, 4> known;
    std::size_t nextKnown = 0;
};

// The thread's spares, reached through a plain pointer: one lookup of the thread's storage (a
// thread_local object with a constructor costs a second one, for its guard). Made on first
// need, freed as the thread ends. The pointer sits in the storage reserved when the program
// starts (this library is loaded with it, never opened later), so reaching it is one load from
// the thread's block instead of a call to find the library's block.
[[gnu::tls_model("initial-exec")]] thread_local ThreadSpares* currentSpares = nullptr;

// The spares are freed by a thread-specific key's destructor, which runs after the thread's
// thread_local objects are gone: the destructor of one of those may still announce a change (a
// thread_local made before the thread's first change is destroyed after anything made later).
// The pointer is cleared before the spares go, so a change announced while they are freed makes
// new ones, freed in the key's next round. (The main thread's spares are left at exit.)
void freeSpares(void* spares) {
    currentSpares = nullptr;
    delete static_cast<ThreadSpares*>(spares);
}

pthread_key_t sparesKey() {
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        // Without a key (the process used every one) the spares of an ending thread are left.
        if (pthread_key_create(&made, freeSpares) != 0) made = static_cast<pthread_key_t>(-1);
        return made;
    }();
    return key;
}

ThreadSpares& threadSpares() {
    if (ThreadSpares* spares = currentSpares) [[likely]]
        return *spares;
    auto made = std::make_unique<ThreadSpares>();
    const pthread_key_t key = sparesKey();
    if (key != static_cast<pthread_key_t>(-1)) pthread_setspecific(key, made.get());
    currentSpares = made.release();
    return *currentSpares;
}

// Publishes the key filter for the lock-free answer to changes of keys nobody observes (under
// kvoMutex): for a class record, or for none (record null).
void publishFilter(NSObjectSideTable& side, const ObjCClassRecord* record, uint64_t mask, uint64_t generation) {
    const uint64_t sequence = side.filterSequence.load(std::memory_order_relaxed);
    side.filterSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    side.filterRecord.store(record, std::memory_order_relaxed);
    side.filterGeneration.store(generation, std::memory_order_relaxed);
    side.filterMask.store(mask, std::memory_order_relaxed);
    side.filterSequence.store(sequence + 2, std::memory_order_release);
}

// Whether a change of key (its bit in the filter given) concerns no observation and pairs with no
// open record, as the published filter answers without the lock (false when it cannot tell).
inline bool unheardWithoutLock(const NSObjectSideTable& side, const ObjCClassRecord* record, uint64_t generation,
                               const std::string& key, uint64_t bit) {
    const uint64_t sequence = side.filterSequence.load(std::memory_order_acquire);
    // A key some observation concerns is told apart first: its changes take the lock anyway.
    if (side.filterMask.load(std::memory_order_relaxed) & bit) return false;
    const bool holds = side.filterRecord.load(std::memory_order_relaxed) == record &&
                       side.filterGeneration.load(std::memory_order_relaxed) == generation;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (!holds || side.filterSequence.load(std::memory_order_relaxed) != sequence || (sequence & 1)) return false;
    const ThreadSpares* spares = currentSpares;
    return !spares || !(spares->openBits & openBit(key));
}

// The bits of the thread's open records' keys, worked out again after a record closed.
void noteOpenKeys(ThreadSpares& spares) {
    uint64_t bits = 0;
    for (std::size_t i = 0; i < spares.openCount; ++i) bits |= spares.open[i].openBit;
    spares.openBits = bits;
}

}  // namespace

void NSObject::addObserver(NSObject& observer, const std::string& keyPath, unsigned options, void* context) {
    NSObjectSideTable& side = sideTable();
    auto o = std::make_shared<Observation>();
    o->weakObserver = observer.weak_from_this();
    o->weakHeld = !o->weakObserver.expired();
    if (!o->weakHeld) o->rawObserver = &observer;
    o->keyPath = keyPath;
    o->options = options;
    o->context = context;
    if (keyPath.find('.') != std::string::npos) {
        auto forwarder = std::make_shared<KeyPathForwarder>(*o, this);
        forwarder->bind([&] { return valueForKey(firstKey(keyPath)); });
        o->forwarder = forwarder;
    }
    {
        std::lock_guard lock(side.kvoMutex);
        o->id = side.nextObservationId++;
        side.observations.push_back(std::move(o));
        side.maskClass = nullptr;  // the new observation's keys are not in the filter yet
        publishFilter(side, nullptr, 0, 0);
        side.plans.clear();
        side.plansChanged();
    }
    observationCount_.fetch_add(1, std::memory_order_acq_rel);
    if (options & NSKeyValueObservingOptionInitial) {
        Value now = (options & NSKeyValueObservingOptionNew) ? valueForKeyPath(keyPath) : Value();
        SettingChange change(threadSpares().changes, nullptr, (options & NSKeyValueObservingOptionNew) ? &now : nullptr,
                             false);
        observer.observeValueForKeyPath(keyPath, this, change.value(), context);
    }
}

namespace {
// A removed observation's key path stops being followed at once (a change under way may still
// hold the record).
void stopFollowing(const std::shared_ptr<Observation>& removed) {
    if (removed && removed->forwarder) static_cast<KeyPathForwarder&>(*removed->forwarder).stop();
}

// Removes the latest registration matching; answers it (null when there was none).
std::shared_ptr<Observation> removeLatest(NSObjectSideTable& side, const NSObject& observer, const std::string& keyPath,
                                          const void* const* context) {
    std::lock_guard lock(side.kvoMutex);
    auto& list = side.observations;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const Observation& o = **it;
        if (o.keyPath == keyPath && (!context || o.context == *context) && sameObserver(o, observer)) {
            std::shared_ptr<Observation> found = std::move(*it);
            found->removed.store(true, std::memory_order_release);
            list.erase(std::next(it).base());
            side.plans.clear();
            side.plansChanged();
            return found;
        }
    }
    return nullptr;
}
}  // namespace

void NSObject::removeObserver(NSObject& observer, const std::string& keyPath) {
    NSObjectSideTable* side = sideTableIfAny();
    if (!side) return;
    // The record (and its forwarder) is released here, outside the lock.
    auto removed = removeLatest(*side, observer, keyPath, nullptr);
    if (removed) observationCount_.fetch_sub(1, std::memory_order_acq_rel);
    stopFollowing(removed);
}

void NSObject::removeObserver(NSObject& observer, const std::string& keyPath, void* context) {
    NSObjectSideTable* side = sideTableIfAny();
    if (!side) return;
    void* const ctx = context;
    auto removed = removeLatest(*side, observer, keyPath, &ctx);
    if (removed) observationCount_.fetch_sub(1, std::memory_order_acq_rel);
    stopFollowing(removed);
}

namespace {
// The plan a record follows (null: it has items).
inline const NSObjectSideTable::KeyPlan* planOf(const OpenChange& record) {
    return record.plan ? record.plan.get() : record.knownPlan;
}

// The key a record was opened for (a planned record's is its plan's).
inline const std::string& keyOfRecord(const OpenChange& record) {
    const NSObjectSideTable::KeyPlan* plan = planOf(record);
    return plan ? plan->key : record.key;
}

// Whether record is an open change of key on the object of side.
inline bool isRecordOf(const OpenChange& record, const NSObjectSideTable& side, const std::string& key) {
    return record.side == &side && record.serial == side.serial && sameKey(keyOfRecord(record), key);
}

// Whether a change of key needs a record though no observation concerns it: only to pair with
// an enclosing change of the same key on this thread (did-changes take the latest record of
// their key).
inline bool pairsWithOpenChange(const NSObjectSideTable& side, const std::string& key) {
    const ThreadSpares* spares = currentSpares;
    if (!spares || !(spares->openBits & openBit(key))) return false;
    for (std::size_t i = 0; i < spares->openCount; ++i)
        if (isRecordOf(spares->open[i], side, key)) return true;
    return false;
}

// Who opens a record: the object's side table and its class, as the will-change found them
// under the side table's lock.
struct ChangeOwner {
    const NSObjectSideTable* side = nullptr;
    const ObjCClassRecord* record = nullptr;  // null when the class is to be asked again at the did-change
    const ObjCClass* cls = nullptr;
};

// The owner of a change of an object whose class record is isa, found under the side table's
// lock right after classOf answered cls (which it remembered unless the record is the root's).
inline ChangeOwner ownerOf(const NSObjectSideTable& side, const ObjCClassRecord* isa, const ObjCClass& cls) {
    return ChangeOwner{&side, side.seenRecord == isa ? isa : nullptr, &cls};
}

[[gnu::noinline]] void addOpenChange(ThreadSpares& spares) { spares.open.emplace_back(); }

// A new open record on this thread for owner's object and a key of the bit given. The records
// closed before are kept with their storage for the next ones.
[[gnu::always_inline]] inline OpenChange& pushOpenChange(const ChangeOwner& owner, uint64_t bit) {
    ThreadSpares& spares = threadSpares();
    if (spares.openCount == spares.open.size()) [[unlikely]]
        addOpenChange(spares);
    OpenChange& record = spares.open[spares.openCount++];
    record.side = owner.side;
    record.serial = owner.side->serial;
    record.record = owner.record;
    record.cls = owner.cls;
    record.openBit = bit;
    spares.openBits |= bit;
    return record;
}

// Opens a record of a change of key with the items given (taken; items is left empty).
void openChange(const ChangeOwner& owner, const std::string& key, std::vector<NSObjectSideTable::PendingItem>& items) {
    OpenChange& record = pushOpenChange(owner, openBit(key));
    record.key.assign(key);
    record.items.swap(items);
}

// Opens a record of a change following plan, with the old values given (taken; olds is left
// with the record's former storage).
void openPlannedChange(const ChangeOwner& owner, std::shared_ptr<const NSObjectSideTable::KeyPlan> plan,
                       std::vector<Value>& olds) {
    OpenChange& record = pushOpenChange(owner, plan->openBit);
    record.plan = std::move(plan);
    record.olds.swap(olds);
}

// Opens a record of a change following a plan of one observation, with its old value (taken).
void openSolePlannedChange(const ChangeOwner& owner, std::shared_ptr<const NSObjectSideTable::KeyPlan> plan,
                           Value& old) {
    OpenChange& record = pushOpenChange(owner, plan->openBit);
    record.plan = std::move(plan);
    // Built in place: the slot is null here (emptied by the record's last did-change, and a null
    // value owns nothing), so this is a move of the value's bytes without a release.
    if (!record.soleOld.isNull()) [[unlikely]]
        record.soleOld = Value();
    ::new (&record.soleOld) Value(std::move(old));
}

// A pin on a thread's plan entry, let go of when it ends unless passed on to a record.
struct PlanPin {
    KnownPlan* known;
    explicit PlanPin(KnownPlan* k) : known(k) {
        if (known) ++known->pins;
    }
    PlanPin(const PlanPin&) = delete;
    PlanPin& operator=(const PlanPin&) = delete;
    ~PlanPin() {
        if (known) --known->pins;
    }
    KnownPlan* release() { return std::exchange(known, nullptr); }
};

// Opens a record of a change following the plan of the thread's entry (its pin passes to the
// record), with the old values given (taken; olds is left with the record's former storage).
void openKnownPlannedChange(const ChangeOwner& owner, PlanPin& pin, std::vector<Value>& olds) {
    OpenChange& record = pushOpenChange(owner, pin.known->plan->openBit);
    record.knownPlan = pin.known->plan.get();
    record.pin = pin.release();
    record.olds.swap(olds);
}

// As above for a plan of one observation, with its old value (taken).
void openSoleKnownPlannedChange(const ChangeOwner& owner, PlanPin& pin, Value& old) {
    OpenChange& record = pushOpenChange(owner, pin.known->plan->openBit);
    record.knownPlan = pin.known->plan.get();
    record.pin = pin.release();
    if (!record.soleOld.isNull()) [[unlikely]]
        record.soleOld = Value();
    ::new (&record.soleOld) Value(std::move(old));
}

// The thread's entry of the plan of key for the object of side (its class record isa) while
// the entry holds: same table, class record, key-value generation and plan count, and every
// observer in it still there. Null when there is none.
[[gnu::always_inline]] inline KnownPlan* knownPlanOf(ThreadSpares& spares, const NSObjectSideTable& side,
                                                     const ObjCClassRecord* isa, uint64_t generation,
                                                     const std::string& key) {
    for (KnownPlan& known : spares.known) {
        if (known.side != &side || known.record != isa) continue;
        const NSObjectSideTable::KeyPlan& plan = *known.plan;
        // Keys of one object told apart by their length first (its other keys change too).
        if (plan.key.size() != key.size() || !sameKey(plan.key, key) || known.serial != side.serial ||
            known.generation != generation || known.epoch != side.planEpoch.load(std::memory_order_acquire))
            continue;
        for (const auto& o : plan.observations)
            if (o->weakHeld && o->weakObserver.expired()) return nullptr;
        return &known;
    }
    return nullptr;
}

// Keeps plan in the thread's entries for owner's object (its class record known), as taken
// under the table's lock at the plan count epoch: in the entry of the same table and key, else
// in the next one no record follows. Null when every entry is followed, and for a plan with a
// key path's observation: its follower observes the object at the path's first step and must
// end with the observed object's records, not live on in a thread's entry. The plan the entry held
// is handed back in former, for the caller to let go of once it pinned the entry (its
// observations' ends may run code that uses the entries), outside the table's lock.
KnownPlan* rememberPlan(ThreadSpares& spares, const ChangeOwner& owner, uint64_t generation, uint64_t epoch,
                        std::shared_ptr<const NSObjectSideTable::KeyPlan> plan,
                        std::shared_ptr<const NSObjectSideTable::KeyPlan>& former) {
    for (const auto& o : plan->observations)
        if (o->forwarder) return nullptr;
    KnownPlan* slot = nullptr;
    for (KnownPlan& known : spares.known)
        if (known.pins == 0 && known.side == owner.side && known.plan && sameKey(known.plan->key, plan->key)) {
            slot = &known;
            break;
        }
    for (std::size_t tries = 0; !slot && tries < spares.known.size(); ++tries) {
        KnownPlan& candidate = spares.known[spares.nextKnown];
        spares.nextKnown = (spares.nextKnown + 1) % spares.known.size();
        if (candidate.pins == 0) slot = &candidate;
    }
    if (!slot) return nullptr;
    const NSObjectSideTable::KeyPlan& taken = *plan;
    slot->openBit = taken.openBit;
    slot->sole = taken.observations.size() == 1 ? taken.observations[0].get() : nullptr;
    slot->soleGetter = slot->sole ? taken.getters[0] : NSObjectSideTable::Getter{};
    slot->soleOld = slot->sole && (slot->sole->options & NSKeyValueObservingOptionOld);
    former = std::exchange(slot->plan, std::move(plan));
    slot->side = owner.side;
    slot->serial = owner.side->serial;
    slot->record = owner.record;
    slot->cls = owner.cls;
    slot->generation = generation;
    slot->epoch = epoch;
    return slot;
}

// The plan of key among the side table's, while every observer in it is still there (one that
// went away is dropped by a change worked out in full). Under kvoMutex, the filter holding.
const std::shared_ptr<const NSObjectSideTable::KeyPlan>* livePlan(const NSObjectSideTable& side, const std::string& key) {
    for (const auto& plan : side.plans) {
        if (!sameKey(plan->key, key)) continue;
        for (const auto& o : plan->observations)
            if (o->weakHeld && o->weakObserver.expired()) return nullptr;
        return &plan;
    }
    return nullptr;
}

// A will-change following the key's plan (the lock taken by the caller, released here): the
// old values asked for are read outside the lock, then the record is opened. The plan is kept
// among the thread's known ones, as of the plan count epoch read under the lock.
void beginPlannedChange(NSObject& object, const ChangeOwner& owner, std::unique_lock<ObservationLock> lock,
                        std::shared_ptr<const NSObjectSideTable::KeyPlan> plan, uint64_t generation, uint64_t epoch);

// A will-change following the plan of the thread's entry (pinned by the caller, the pin passing
// to the record).
void beginKnownPlannedChange(NSObject& object, const ChangeOwner& owner, PlanPin& pin);

// The same for a plan of one observation, through what the entry keeps of it: its old value,
// when asked for, is read and the record opened in place.
[[gnu::always_inline]] inline void beginSoleKnownChange(NSObject& object, ThreadSpares& spares, PlanPin& pin) {
    KnownPlan& known = *pin.known;
    Value old = known.soleOld ? observedValue(object, *known.cls, *known.sole, known.soleGetter) : Value();
    // Taken after the read: a change the getter announces may add records.
    if (spares.openCount == spares.open.size()) [[unlikely]]
        addOpenChange(spares);
    OpenChange& record = spares.open[spares.openCount++];
    record.side = known.side;
    record.serial = known.serial;
    record.record = known.record;
    record.cls = known.cls;
    record.openBit = known.openBit;
    spares.openBits |= known.openBit;
    record.knownPlan = known.plan.get();
    record.pin = pin.release();
    if (!record.soleOld.isNull()) [[unlikely]]
        record.soleOld = Value();
    ::new (&record.soleOld) Value(std::move(old));
}

// The part of a will-change that reads the observations, under the side table's lock
// (taken by the caller, released here): the records, the old values and the prior notifications.
void beginChange(NSObject& object, std::atomic<unsigned>& observationCount, NSObjectSideTable& table,
                 std::unique_lock<ObservationLock> lock, const std::string& key, const ObjCClassRecord* isa,
                 const ObjCClass& objectClass, uint64_t generation, bool maskHolds);
}  // namespace

void NSObject::willChangeValueForKey(const std::string& key) {
    NSObjectSideTable* side = sideTableIfAny();
    if (!side || !hasObservers()) return;
    const uint64_t generation = currentGeneration();
    // A key this thread changed lately follows the plan it took then, while that holds, without
    // the lock (the offset of a dragged scroll view and its pan's state at every step).
    if (ThreadSpares* spares = currentSpares) [[likely]]
        if (KnownPlan* known = knownPlanOf(*spares, *side, isa_, generation, key)) {
            PlanPin pin(known);
            if (known->sole) [[likely]]
                return beginSoleKnownChange(*this, *spares, pin);
            return beginKnownPlannedChange(*this, ChangeOwner{known->side, known->record, known->cls}, pin);
        }
    willChangeUnplannedValueForKey(*side, generation, key);
}

[[gnu::noinline]] void NSObject::willChangeUnplannedValueForKey(NSObjectSideTable& table, uint64_t generation, const std::string& key) {
    NSObjectSideTable* const side = &table;
    // The filter answers most changes of keys nobody observes (a view's frame and bounds
    // while only its offset is observed) without going through the observations, and when
    // no record is open for the key, without the lock.
    const uint64_t bit = keyBit(key);
    if (unheardWithoutLock(*side, isa_, generation, key, bit)) return;
    std::unique_lock lock(side->kvoMutex);
    const ObjCClass& cls = side->classOf(*this);
    const bool maskHolds = side->maskClass == &cls && side->maskGeneration == generation;
    if (maskHolds) {
        if (!(side->keyMask & bit)) {
            const ChangeOwner owner = ownerOf(*side, isa_, cls);
            lock.unlock();
            if (pairsWithOpenChange(*side, key)) {
                std::vector<NSObjectSideTable::PendingItem> none;
                openChange(owner, key, none);
            }
            return;
        }
        if (const auto* plan = livePlan(*side, key))
            return beginPlannedChange(*this, ownerOf(*side, isa_, cls), std::move(lock), *plan, generation,
                                      side->planEpoch.load(std::memory_order_relaxed));
    }
    beginChange(*this, observationCount_, *side, std::move(lock), key, isa_, cls, generation, maskHolds);
}

namespace {
void beginChange(NSObject& object, std::atomic<unsigned>& observationCount, NSObjectSideTable& table,
                 std::unique_lock<ObservationLock> lock, const std::string& key, const ObjCClassRecord* isa,
                 const ObjCClass& objectClass, uint64_t generation, bool maskHolds) {
    NSObjectSideTable* side = &table;
    const ObjCClass* cls = &objectClass;
    std::vector<std::shared_ptr<Observation>> gone;  // released after the lock
    std::vector<NSObjectSideTable::PendingItem> items;  // the observations the change concerns
    bool anyOld = false, anyPrior = false;
    ChangeOwner owner;
    {
        {
            auto& list = side->observations;
            // Observers that went away without removing themselves are dropped here.
            for (auto it = list.begin(); it != list.end();) {
                if ((*it)->weakHeld && (*it)->weakObserver.expired()) {
                    (*it)->removed.store(true, std::memory_order_release);
                    gone.push_back(std::move(*it));
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
            if (!gone.empty()) {
                observationCount.fetch_sub(static_cast<unsigned>(gone.size()), std::memory_order_acq_rel);
                side->plans.clear();
                side->plansChanged();
            }
            uint64_t mask = 0;
            for (auto& o : list) {
                if (!o->resolution || o->resolution->cls != cls || o->resolution->generation != generation)
                    o->resolution = resolve(*cls, o->keyPath, generation);
                const Observation::Resolution& r = *o->resolution;
                if (!maskHolds)
                    for (const auto& k : r.concerningKeys) mask |= keyBit(k);
                if (std::find(r.concerningKeys.begin(), r.concerningKeys.end(), key) == r.concerningKeys.end()) continue;
                if (items.empty()) items.swap(threadSpares().items);
                items.emplace_back(o, NSObjectSideTable::Getter{r.cls, r.generation, r.property});
                anyOld = anyOld || (o->options & NSKeyValueObservingOptionOld);
                anyPrior = anyPrior || (o->options & NSKeyValueObservingOptionPrior);
            }
            if (!maskHolds) {
                side->keyMask = mask;
                side->maskClass = cls;
                side->maskGeneration = generation;
                // For the record cls was found from (none when the object's record is the root's).
                publishFilter(*side, side->seenClass == cls ? side->seenRecord : nullptr, mask, generation);
                side->plans.clear();
                side->plansChanged();
            }
            // The key's next changes follow a plan of these observations (a few keys are kept).
            if (!items.empty() && !anyPrior) {
                auto plan = std::make_shared<NSObjectSideTable::KeyPlan>();
                plan->key = key;
                plan->openBit = openBit(key);
                plan->observations.reserve(items.size());
                plan->getters.reserve(items.size());
                for (const auto& item : items) {
                    plan->observations.push_back(item.observation);
                    plan->getters.push_back(item.getter);
                }
                plan->anyOld = anyOld;
                constexpr std::size_t kKeptPlans = 8;
                if (side->plans.size() == kKeptPlans) side->plans.erase(side->plans.begin());
                side->plans.push_back(std::move(plan));
                side->plansChanged();
            }
        }
        owner = ownerOf(*side, isa, *cls);
        lock.unlock();
        if (items.empty() && !pairsWithOpenChange(*side, key)) return;
        // Nothing to read before the change: the record is kept at once.
        if (!anyOld && !anyPrior) {
            openChange(owner, key, items);
            return;
        }
    }
    if (anyOld)
        for (auto& item : items) {
            const Observation& o = *item.observation;
            if (o.options & NSKeyValueObservingOptionOld) item.old = observedValue(object, *cls, o, item.getter);
        }
    // The prior notifications go out after the change is recorded, from a copy of what they need.
    std::optional<std::vector<NSObjectSideTable::PendingItem>> prior;
    if (anyPrior) {
        prior.emplace();
        for (const auto& item : items)
            if (item.observation->options & NSKeyValueObservingOptionPrior) prior->push_back(item);
    }
    openChange(owner, key, items);
    if (!prior) return;
    ThreadSpares& spares = threadSpares();
    for (auto& item : *prior) {
        const Observation& o = *item.observation;
        std::shared_ptr<NSObject> hold;
        NSObject* observer = o.observer(hold);
        if (!observer) continue;
        SettingChange change(spares.changes, (o.options & NSKeyValueObservingOptionOld) ? &item.old : nullptr, nullptr,
                             true);
        observer->observeValueForKeyPath(o.keyPath, &object, change.value(), o.context);
    }
}
}  // namespace

namespace {
// Reads the old values plan asks for and opens the record with them: open(olds), or for a
// plan of one observation that asked for its old value, openSole(old).
template <class Open, class OpenSole>
[[gnu::always_inline]] inline void readOldsAndOpen(NSObject& object, const ObjCClass& cls,
                                                   const NSObjectSideTable::KeyPlan& plan, Open open,
                                                   OpenSole openSole) {
    if (!plan.anyOld) {
        std::vector<Value> none;
        open(none);
        return;
    }
    const std::size_t n = plan.observations.size();
    if (n == 1) {
        // The usual plan: its one observation asked for the old value (anyOld), kept in the record.
        Value old = observedValue(object, cls, *plan.observations[0], plan.getters[0]);
        openSole(old);
        return;
    }
    ThreadSpares& spares = threadSpares();
    std::vector<Value> olds;
    olds.swap(spares.olds);
    for (std::size_t i = 0; i < n; ++i) {
        const Observation& o = *plan.observations[i];
        if (o.options & NSKeyValueObservingOptionOld) olds.push_back(observedValue(object, cls, o, plan.getters[i]));
        else olds.emplace_back();
    }
    open(olds);
    // olds holds the record's former storage now (empty): kept for the thread's next change.
    if (spares.olds.capacity() < olds.capacity()) spares.olds.swap(olds);
}

void beginKnownPlannedChange(NSObject& object, const ChangeOwner& owner, PlanPin& pin) {
    readOldsAndOpen(
        object, *owner.cls, *pin.known->plan,
        [&](std::vector<Value>& olds) { openKnownPlannedChange(owner, pin, olds); },
        [&](Value& old) { openSoleKnownPlannedChange(owner, pin, old); });
}

void beginPlannedChange(NSObject& object, const ChangeOwner& owner, std::unique_lock<ObservationLock> lock,
                        std::shared_ptr<const NSObjectSideTable::KeyPlan> plan, uint64_t generation, uint64_t epoch) {
    lock.release()->unlock();
    // Kept for the key's next changes on this thread when the object's class record names its
    // class for good (not the root's, looked up each time).
    if (owner.record) {
        std::shared_ptr<const NSObjectSideTable::KeyPlan> former;
        if (KnownPlan* known = rememberPlan(threadSpares(), owner, generation, epoch, plan, former)) {
            PlanPin pin(known);
            plan.reset();
            former.reset();
            return beginKnownPlannedChange(object, owner, pin);
        }
    }
    const NSObjectSideTable::KeyPlan& followed = *plan;
    readOldsAndOpen(
        object, *owner.cls, followed,
        [&](std::vector<Value>& olds) { openPlannedChange(owner, std::move(plan), olds); },
        [&](Value& old) { openSolePlannedChange(owner, std::move(plan), old); });
}

// One observation of a closed change: what it observes, through which getter, and the old value
// read at the will-change (null when it did not ask for one).
struct ClosedChangeEntry {
    const Observation& observation;
    const NSObjectSideTable::Getter& getter;
    Value* old;
};

// The did-change's notifications of a closed change, by its n entries (entryAt(i)): key paths
// are bound to the object now at their first step, then every observation still there is told.
template <class EntryAt>
void tellClosedChange(NSObject& object, const ObjCClass& cls, ThreadSpares& spares, std::size_t n,
                      EntryAt entryAt) {
    // Every path the change concerns may now pass through another object at its first step: the
    // first key itself changed, or a key the first key depends on.
    for (std::size_t i = 0; i < n; ++i) {
        const Observation& o = entryAt(i).observation;
        if (o.forwarder && !o.removed.load(std::memory_order_acquire))
            static_cast<KeyPathForwarder&>(*o.forwarder).bind(
                [&] { return object.valueForKey(std::string(firstKeyOf(o.keyPath))); });
    }
    for (std::size_t i = 0; i < n; ++i) {
        const ClosedChangeEntry entry = entryAt(i);
        const Observation& o = entry.observation;
        // Skip observations removed since the will-change.
        if (o.removed.load(std::memory_order_acquire)) continue;
        std::shared_ptr<NSObject> hold;
        NSObject* observer = o.observer(hold);
        if (!observer) continue;
        Value now = (o.options & NSKeyValueObservingOptionNew) ? observedValue(object, cls, o, entry.getter) : Value();
        SettingChange change(spares.changes, (o.options & NSKeyValueObservingOptionOld) ? entry.old : nullptr,
                             (o.options & NSKeyValueObservingOptionNew) ? &now : nullptr, false);
        observer->observeValueForKeyPath(o.keyPath, &object, change.value(), o.context);
    }
}

// The did-change of a change that followed the sole observation of a thread's plan entry, with
// the old value read at the will-change (null when it did not ask for one).
[[gnu::always_inline]] inline void finishSoleKnownChange(NSObject& object, const ObjCClass& cls, ThreadSpares& spares,
                                                         const KnownPlan& known, Value& soleOld) {
    const Observation& o = *known.sole;
    if (o.forwarder && !o.removed.load(std::memory_order_acquire))
        static_cast<KeyPathForwarder&>(*o.forwarder).bind(
            [&] { return object.valueForKey(std::string(firstKeyOf(o.keyPath))); });
    // Skip an observation removed since the will-change.
    if (o.removed.load(std::memory_order_acquire)) return;
    std::shared_ptr<NSObject> hold;
    NSObject* observer = o.observer(hold);
    if (!observer) return;
    const bool wantsNew = o.options & NSKeyValueObservingOptionNew;
    Value now = wantsNew ? observedValue(object, cls, o, known.soleGetter) : Value();
    SettingChange change(spares.changes, known.soleOld ? &soleOld : nullptr, wantsNew ? &now : nullptr, false);
    observer->observeValueForKeyPath(o.keyPath, &object, change.value(), o.context);
}

// The did-change of a change that followed plan: as for items, by the plan's observations, with
// the old values in olds or, for a plan of one observation, soleOld.
void finishPlannedChange(NSObject& object, const ObjCClass& cls,
                         const NSObjectSideTable::KeyPlan& plan, std::vector<Value>& olds, Value& soleOld) {
    ThreadSpares& spares = threadSpares();
    if (plan.observations.size() == 1) {
        tellClosedChange(object, cls, spares, 1, [&](std::size_t) {
            return ClosedChangeEntry{*plan.observations[0], plan.getters[0], plan.anyOld ? &soleOld : nullptr};
        });
        return;
    }
    // No old values were read when no observation asked for them.
    tellClosedChange(object, cls, spares, plan.observations.size(), [&](std::size_t i) {
        return ClosedChangeEntry{*plan.observations[i], plan.getters[i], olds.empty() ? nullptr : &olds[i]};
    });
    // The emptied list serves this thread's next change.
    olds.clear();
    if (spares.olds.capacity() < olds.capacity()) spares.olds.swap(olds);
}
}  // namespace

namespace {
// Closes the thread's latest open record of key on the object of side, telling no one: the
// work between the will-change that opened it and its did-change threw. (A will-change of a key
// someone observes opens a record, or finds none of the key open on the object.)
void discardOpenChange(const NSObjectSideTable& side, const std::string& key) {
    ThreadSpares* const spares = currentSpares;
    if (!spares || !(spares->openBits & openBit(key))) return;
    auto& open = spares->open;
    const std::size_t count = spares->openCount;
    std::size_t at = count;
    while (at > 0 && !isRecordOf(open[at - 1], side, key)) --at;
    if (at == 0) return;
    --at;
    OpenChange& record = open[at];
    // What the record held is let go of as this returns, once the thread's records are in order
    // (an old value's end may run code that changes keys).
    PlanPin pin(nullptr);
    pin.known = std::exchange(record.pin, nullptr);
    record.knownPlan = nullptr;
    std::shared_ptr<const NSObjectSideTable::KeyPlan> plan = std::move(record.plan);
    std::vector<NSObjectSideTable::PendingItem> items;
    items.swap(record.items);
    std::vector<Value> olds;
    olds.swap(record.olds);
    Value soleOld = std::move(record.soleOld);
    if (at + 1 != count) std::rotate(open.begin() + at, open.begin() + at + 1, open.begin() + count);
    spares->openCount = count - 1;
    noteOpenKeys(*spares);
}
}  // namespace

void NSObject::didChangeValueForKey(const std::string& key) {
    // No open record of the key on this thread: nothing to close (most changes of keys nobody
    // observes).
    ThreadSpares* const spares = currentSpares;
    if (!spares || !(spares->openBits & openBit(key))) return;
    NSObjectSideTable* side = sideTableIfAny();
    if (!side) return;
    // The thread's latest open record of the key on this object is closed (moved past the open
    // ones, kept).
    auto& open = spares->open;
    const std::size_t count = spares->openCount;
    std::size_t at = count;
    while (at > 0 && !isRecordOf(open[at - 1], *side, key)) --at;
    if (at == 0) return;
    --at;
    OpenChange& record = open[at];
    // The class the record was opened under, while the object's class record is the same.
    const ObjCClass* cls = record.record == isa_ ? record.cls : nullptr;
    // Closes the record: its pin and old value move to the caller, and the thread's open changes
    // close up behind it (the record's slot is reused from here on).
    auto closeRecord = [&](PlanPin& pin, Value& soleOld) {
        pin.known = std::exchange(record.pin, nullptr);
        record.knownPlan = nullptr;
        soleOld = std::move(record.soleOld);
        if (at + 1 != count) std::rotate(open.begin() + at, open.begin() + at + 1, open.begin() + count);
        spares->openCount = count - 1;
        noteOpenKeys(*spares);
        if (!cls) [[unlikely]] {
            std::lock_guard lock(side->kvoMutex);
            cls = &side->classOf(*this);
        }
    };
    if (record.pin && record.pin->sole) [[likely]] {
        // A plan of one observation the thread knows: told through what its entry keeps (the
        // entry stays, pinned, until this ends).
        PlanPin pin(nullptr);
        Value soleOld;
        closeRecord(pin, soleOld);
        finishSoleKnownChange(*this, *cls, *spares, *pin.known, soleOld);
        return;
    }
    if (const NSObjectSideTable::KeyPlan* planned = planOf(record)) {
        // The plan stays while the observers are told: held here, or by the thread's entry
        // the record pinned (let go of as this ends).
        std::shared_ptr<const NSObjectSideTable::KeyPlan> plan = std::move(record.plan);
        std::vector<Value> olds;
        olds.swap(record.olds);
        PlanPin pin(nullptr);
        Value soleOld;
        closeRecord(pin, soleOld);
        finishPlannedChange(*this, *cls, *planned, olds, soleOld);
        return;
    }
    std::vector<NSObjectSideTable::PendingItem> items;
    items.swap(record.items);
    if (at + 1 != count) std::rotate(open.begin() + at, open.begin() + at + 1, open.begin() + count);
    spares->openCount = count - 1;
    noteOpenKeys(*spares);
    if (items.empty()) return;
    if (!cls) [[unlikely]] {
        std::lock_guard lock(side->kvoMutex);
        cls = &side->classOf(*this);
    }
    tellClosedChange(*this, *cls, *spares, items.size(), [&](std::size_t i) {
        return ClosedChangeEntry{*items[i].observation, items[i].getter, &items[i].old};
    });
    // The emptied list serves this thread's next change.
    items.clear();
    if (spares->items.capacity() < items.capacity()) spares->items.swap(items);
}

void NSObject::changeObservedValueForKey(const std::string& key, void (*change)(void*), void* body) {
    NSObjectSideTable* side = sideTableIfAny();
    if (!side) return change(body);
    const uint64_t generation = currentGeneration();
    // A key nobody observes, with no record of it open on this thread (a scroll view's bounds
    // while its offset is observed): no will- or did-change would do anything.
    if (unheardWithoutLock(*side, isa_, generation, key, keyBit(key))) return change(body);
    ThreadSpares* const spares = currentSpares;
    KnownPlan* const known = spares ? knownPlanOf(*spares, *side, isa_, generation, key) : nullptr;
    if (known && known->sole) [[likely]] {
        // The sole observation's old value and the plan's entry (pinned) are all the did-change
        // needs: kept here instead of in a record of the thread. A change of the key announced
        // inside change() pairs with its own record, as it would inside an explicit pair.
        PlanPin pin(known);
        Value old = known->soleOld ? observedValue(*this, *known->cls, *known->sole, known->soleGetter) : Value();
        change(body);
        const ObjCClass* cls = known->record == isa_ ? known->cls : nullptr;
        if (!cls) [[unlikely]] {
            std::lock_guard lock(side->kvoMutex);
            cls = &side->classOf(*this);
        }
        finishSoleKnownChange(*this, *cls, *spares, *known, old);
        return;
    }
    // Otherwise as the pair would go, with a record of the thread (out of the way of the path
    // above, which it would crowd).
    [&]() __attribute__((noinline)) {
        if (known) {
            PlanPin pin(known);
            beginKnownPlannedChange(*this, ChangeOwner{known->side, known->record, known->cls}, pin);
        } else {
            willChangeUnplannedValueForKey(*side, generation, key);
        }
        try {
            change(body);
        } catch (...) {
            discardOpenChange(*side, key);
            throw;
        }
        didChangeValueForKey(key);
    }();
}

void NSObject::observeValueForKeyPath(const std::string&, NSObject*, const Value&, void*) {}
