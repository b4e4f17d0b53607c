#pragma once
// Per-object runtime state made on first need: associated objects and observation records.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <platform_runtime/AssociatedObjects.h>
#include <platform_runtime/NSObject.h>
#include <platform_runtime/ObjCClass.h>

#include "ObservationLock.h"

class ObjCClass;
class ObjCProperty;

struct NSObjectSideTable {
    // One registration. Shared between the list and the changes under way; only `resolution`
    // and `removed` change after registration (under kvoMutex).
    struct Observation {
        uint64_t id = 0;
        std::atomic<bool> removed{false};  // set when it leaves the list (removed, or its observer went away)
        std::weak_ptr<NSObject> weakObserver;
        NSObject* rawObserver = nullptr;  // used only when the observer is not shared-owned
        bool weakHeld = false;
        std::string keyPath;
        unsigned options = 0;
        void* context = nullptr;
        // For a key path of several steps: the helper observing the rest of the path on the
        // object at its first step (rebound when that object changes).
        std::shared_ptr<NSObject> forwarder;
        // What the observation needs of the observed object's class, worked out on first need.
        struct Resolution {
            const ObjCClass* cls = nullptr;
            uint64_t generation = 0;
            // The keys whose change concerns the path: its first key and those it depends on.
            std::vector<std::string> concerningKeys;
            // The getter of a one-step path (nullptr for longer paths or an undefined key).
            const ObjCProperty* property = nullptr;
        };
        std::shared_ptr<const Resolution> resolution;

        // The observer, or nullptr once it has gone. `hold` keeps it alive for the call.
        // Inline where it is asked: at every notification.
        [[gnu::always_inline]] NSObject* observer(std::shared_ptr<NSObject>& hold) const {
            if (!weakHeld) return rawObserver;
            hold = weakObserver.lock();
            return hold.get();
        }
    };
    // How a one-step path was read when a change began: its getter while the object's class
    // and the key-value generation are still these (properties live as long as their class).
    struct Getter {
        const ObjCClass* cls = nullptr;
        uint64_t generation = 0;
        const ObjCProperty* property = nullptr;
    };
    // An observation a change concerns, with what it needs for the did-change: the getter
    // resolved when the change began and the old value.
    struct PendingItem {
        PendingItem(std::shared_ptr<const Observation> o, const Getter& g) : observation(std::move(o)), getter(g) {}
        std::shared_ptr<const Observation> observation;
        Getter getter;
        Value old;
    };
    // The observations a change of one key concerns, with their getters, as worked out for the
    // key filter's class and generation. Kept while the filter holds and no observation came or
    // went, so that the key's next changes take it as it is instead of going through every
    // observation. Only for keys none of whose observers asked for prior notifications.
    // Immutable once made; shared by the changes under way.
    struct KeyPlan {
        std::string key;
        uint64_t openBit = 0;  // the key's bit among a thread's open changes
        std::vector<std::shared_ptr<const Observation>> observations;
        std::vector<Getter> getters;  // by observation
        bool anyOld = false;
    };
    AssociationTable associations;
    ObservationLock kvoMutex;
    std::vector<std::shared_ptr<Observation>> observations;
    // A filter of the keys whose change concerns some observation (bits of a key's length and
    // end letters), worked out for this class and key-value generation; maskClass is cleared
    // when an observation is added. A key whose bit is clear concerns no one.
    uint64_t keyMask = 0;
    const ObjCClass* maskClass = nullptr;
    uint64_t maskGeneration = 0;
    // Plans of the keys changed lately, for maskClass and maskGeneration; cleared when the filter
    // is worked out again and when an observation is added, removed or dropped.
    std::vector<std::shared_ptr<const KeyPlan>> plans;
    // Advanced (under kvoMutex, with release) whenever the plans, the filter or the observations
    // change: a thread that took a plan at one count follows it without the lock while the
    // count holds (read with acquire).
    std::atomic<uint64_t> planEpoch{0};
    void plansChanged() { planEpoch.store(planEpoch.load(std::memory_order_relaxed) + 1, std::memory_order_release); }
    uint64_t nextObservationId = 1;

    // Read without kvoMutex by a change of a key nobody observes, so that it returns after a few
    // loads; written under kvoMutex. The key filter as published, for the class record it was
    // worked out from (null while none holds) and the key-value generation, under a sequence
    // count that is odd while they are rewritten.
    std::atomic<uint64_t> filterSequence{0};
    std::atomic<const ObjCClassRecord*> filterRecord{nullptr};
    std::atomic<uint64_t> filterGeneration{0};
    std::atomic<uint64_t> filterMask{0};
    // Tells this table apart from one made later at the same address: the will-changes a thread
    // keeps open name the table of their object by both.
    const uint64_t serial = nextSerial();

    // The object's class, as objcClass() answers it, remembered for the class record it was
    // found from (a record names one class; the root's record is looked up by name each time).
    // Under kvoMutex.
    const ObjCClass& classOf(const NSObject& object) {
        if (object.isa_ != seenRecord) {
            const ObjCClass& cls = object.objcClass();
            if (object.isa_ == &NSObject::classObject().record()) return cls;
            seenRecord = object.isa_;
            seenClass = &cls;
        }
        return *seenClass;
    }
    const ObjCClassRecord* seenRecord = nullptr;
    const ObjCClass* seenClass = nullptr;

private:
    static uint64_t nextSerial() {
        static std::atomic<uint64_t> next{1};
        return next.fetch_add(1, std::memory_order_relaxed);
    }
};
