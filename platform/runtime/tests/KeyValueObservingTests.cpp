#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <platform_runtime/KeyValueObserving.h>

#include "ObjCFixtureClasses.h"

namespace {

struct Notification {
    std::string keyPath;
    NSObject* object;
    Value change;
    void* context;
};

class Recorder : public NSObject {
public:
    std::vector<Notification> seen;
    std::function<void()> onNotify;
    void observeValueForKeyPath(const std::string& keyPath, NSObject* object, const Value& change,
                                void* context) override {
        seen.push_back({keyPath, object, change, context});
        if (onNotify) onNotify();
    }
};

const unsigned kNewOld = NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld;

// Its dependent keys are declared by the test that uses it, once observing has started.
class LateDependencies : public NSObject {
    NS_CLASS(LateDependencies, NSObject)
    NS_PROPERTY(int, celsius, setCelsius, "N")
    NS_PROPERTY(int, reading, setReading, "N")
};

// Its dependent keys are changed by the one test that uses it, while a change is open.
class ShiftingDependencies : public NSObject {
    NS_CLASS(ShiftingDependencies, NSObject)
    NS_PROPERTY(int, celsius, setCelsius, "N")
    NS_PROPERTY(int, reading, setReading, "N")
};

// Observes itself from its constructor through the observer given, and changes a key there:
// that change is worked out for this class, while the object is not yet the subclass it becomes.
class SelfObservingGauge : public NSObject {
    NS_CLASS(SelfObservingGauge, NSObject)
    NS_PROPERTY(int, celsius, setCelsius, "N")
    NS_PROPERTY(int, reading, setReading, "N")

public:
    explicit SelfObservingGauge(NSObject& observer) {
        addObserver(observer, "reading", kNewOld);
        setCelsius(1);  // concerns no one here: this class's reading does not follow it
    }
};

// Its reading follows the celsius value.
class FollowingGauge : public SelfObservingGauge {
    NS_CLASS(FollowingGauge, SelfObservingGauge)
    NS_AFFECTING_KEYS("reading", "celsius")

public:
    using SelfObservingGauge::SelfObservingGauge;
};

// Shows one of two items, as a flag chooses: the item shown follows the flag and both items.
class TwoSidedShelf : public NSObject {
    NS_CLASS(TwoSidedShelf, NSObject)
    NS_PROPERTY(std::shared_ptr<FixtureItem>, front, setFront, "&,N")
    NS_PROPERTY(std::shared_ptr<FixtureItem>, back, setBack, "&,N")
    NS_PROPERTY(bool, flipped, setFlipped, "N")

public:
    std::shared_ptr<FixtureItem> shownItem() const { return flipped() ? back() : front(); }
    NS_READONLY_PROPERTY(std::shared_ptr<FixtureItem>, shown, "R,N,GshownItem", shownItem)
    NS_AFFECTING_KEYS("shown", "flipped", "front", "back")
};

Value entry(const Notification& n, const char* key) {
    return n.change.objectForKey(Value(key));
}
bool has(const Notification& n, const char* key) {
    return n.change.asDictionary().count(Value(key)) != 0;
}

}  // namespace

TEST(KeyValueObserving, GeneratedSettersNotifyWithOldAndNew) {
    auto device = std::make_shared<FixtureDevice>();
    auto recorder = std::make_shared<Recorder>();
    int context = 0;
    device->setName("old");
    device->addObserver(*recorder, "name", kNewOld, &context);
    device->setName("new");
    device->setValue(Value("kvc"), "name");  // through key-value coding too
    device->setCode(5);                      // another key: not observed
    ASSERT_EQ(recorder->seen.size(), 2u);
    const auto& first = recorder->seen[0];
    EXPECT_EQ(first.keyPath, "name");
    EXPECT_EQ(first.object, device.get());
    EXPECT_EQ(first.context, &context);
    EXPECT_EQ(entry(first, NSKeyValueChangeKindKey), Value(1));
    EXPECT_EQ(entry(first, NSKeyValueChangeOldKey), Value("old"));
    EXPECT_EQ(entry(first, NSKeyValueChangeNewKey), Value("new"));
    EXPECT_EQ(entry(recorder->seen[1], NSKeyValueChangeNewKey), Value("kvc"));
}

TEST(KeyValueObserving, OptionsDecideTheChangeEntries) {
    struct Case {
        const char* what;
        unsigned options;
        std::vector<std::vector<std::string>> entries;  // keys present per notification, in order
    } cases[] = {
        {"none", 0, {{"kind"}}},
        {"new", NSKeyValueObservingOptionNew, {{"kind", "new"}}},
        {"old", NSKeyValueObservingOptionOld, {{"kind", "old"}}},
        {"initial+new", NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionNew, {{"kind", "new"}, {"kind", "new"}}},
        {"prior+old", NSKeyValueObservingOptionPrior | NSKeyValueObservingOptionOld,
         {{"kind", "notificationIsPrior", "old"}, {"kind", "old"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = std::make_shared<FixtureItem>();
        auto recorder = std::make_shared<Recorder>();
        item->addObserver(*recorder, "identifier", c.options);
        item->setIdentifier("x");
        ASSERT_EQ(recorder->seen.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(recorder->seen[i].change.count(), c.entries[i].size());
            for (const auto& key : c.entries[i]) EXPECT_TRUE(has(recorder->seen[i], key.c_str())) << key;
        }
    }
}

TEST(KeyValueObserving, PriorNotificationComesBeforeTheChange) {
    auto item = std::make_shared<FixtureItem>();
    auto recorder = std::make_shared<Recorder>();
    item->setIdentifier("a");
    std::vector<std::string> valuesSeen;
    recorder->onNotify = [&] { valuesSeen.push_back(item->identifier()); };
    item->addObserver(*recorder, "identifier", NSKeyValueObservingOptionPrior);
    item->setIdentifier("b");
    EXPECT_EQ(valuesSeen, (std::vector<std::string>{"a", "b"}));
}

TEST(KeyValueObserving, ManualAnnouncementsAndDependentKeys) {
    auto device = std::make_shared<FixtureDevice>();
    auto recorder = std::make_shared<Recorder>();
    device->addObserver(*recorder, "status", kNewOld);
    device->addObserver(*recorder, "reachable", kNewOld);
    device->setStatus(2);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].keyPath, "status");
    EXPECT_EQ(entry(recorder->seen[0], "new"), Value(2));
    EXPECT_EQ(recorder->seen[1].keyPath, "reachable");
    EXPECT_EQ(entry(recorder->seen[1], "old"), Value(false));
    EXPECT_EQ(entry(recorder->seen[1], "new"), Value(true));
    EXPECT_EQ(device->objcClass().keyPathsForValuesAffectingValueForKey("reachable"), std::set<std::string>{"status"});
    EXPECT_TRUE(FixturePhone::classObject().keyPathsForValuesAffectingValueForKey("reachable").count("status"))
        << "inherited";
}

TEST(KeyValueObserving, NestedKeyPathsFollowTheObjectAtEachStep) {
    auto device = std::make_shared<FixtureDevice>();
    auto first = std::make_shared<FixtureItem>();
    auto second = std::make_shared<FixtureItem>();
    first->setIdentifier("one");
    second->setIdentifier("two");
    device->setLatest(first);
    auto recorder = std::make_shared<Recorder>();
    device->addObserver(*recorder, "latest.identifier", kNewOld);

    first->setIdentifier("uno");
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(recorder->seen[0].keyPath, "latest.identifier");
    EXPECT_EQ(recorder->seen[0].object, device.get());
    EXPECT_EQ(entry(recorder->seen[0], "old"), Value("one"));
    EXPECT_EQ(entry(recorder->seen[0], "new"), Value("uno"));

    device->setLatest(second);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(entry(recorder->seen[1], "new"), Value("two"));
    first->setIdentifier("ignored");  // no longer on the path
    second->setIdentifier("dos");
    ASSERT_EQ(recorder->seen.size(), 3u);
    EXPECT_EQ(entry(recorder->seen[2], "new"), Value("dos"));

    device->removeObserver(*recorder, "latest.identifier");
    second->setIdentifier("after");
    EXPECT_EQ(recorder->seen.size(), 3u);
}

TEST(KeyValueObserving, KeyPathsFollowAFirstStepThatChangesThroughTheKeysItDependsOn) {
    struct Case {
        const char* what;
        std::function<void(TwoSidedShelf&, const std::shared_ptr<FixtureItem>&)> swap;  // shows the item given
    } cases[] = {
        {"the flag it depends on", [](TwoSidedShelf& s, const std::shared_ptr<FixtureItem>&) { s.setFlipped(true); }},
        {"the slot it shows", [](TwoSidedShelf& s, const std::shared_ptr<FixtureItem>& i) { s.setFront(i); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shelf = std::make_shared<TwoSidedShelf>();
        auto first = std::make_shared<FixtureItem>();
        auto second = std::make_shared<FixtureItem>();
        first->setIdentifier("one");
        second->setIdentifier("two");
        shelf->setFront(first);
        shelf->setBack(second);
        auto recorder = std::make_shared<Recorder>();
        shelf->addObserver(*recorder, "shown.identifier", kNewOld);
        c.swap(*shelf, second);
        ASSERT_EQ(recorder->seen.size(), 1u);
        EXPECT_EQ(entry(recorder->seen[0], "old"), Value("one"));
        EXPECT_EQ(entry(recorder->seen[0], "new"), Value("two"));
        first->setIdentifier("no longer shown");
        EXPECT_EQ(recorder->seen.size(), 1u);
        second->setIdentifier("dos");
        ASSERT_EQ(recorder->seen.size(), 2u);
        EXPECT_EQ(entry(recorder->seen[1], "old"), Value("two"));
        EXPECT_EQ(entry(recorder->seen[1], "new"), Value("dos"));
        shelf->removeObserver(*recorder, "shown.identifier");
    }
}

TEST(KeyValueObserving, AKeyPathObserverRemovedWhileItsFirstStepIsChangingHearsNothingMore) {
    auto device = std::make_shared<FixtureDevice>();
    auto first = std::make_shared<FixtureItem>();
    auto second = std::make_shared<FixtureItem>();
    device->setLatest(first);
    auto recorder = std::make_shared<Recorder>();
    device->addObserver(*recorder, "latest.identifier", kNewOld);
    device->willChangeValueForKey("latest");  // the open change keeps the observation's record
    device->removeObserver(*recorder, "latest.identifier");
    first->setIdentifier("after removal");
    device->setLatest(second);
    device->didChangeValueForKey("latest");
    second->setIdentifier("after the change");
    first->setIdentifier("again");
    EXPECT_TRUE(recorder->seen.empty());
}

TEST(KeyValueObserving, RemovalToleratesAbsentObserversAndMatchesContext) {
    auto item = std::make_shared<FixtureItem>();
    auto recorder = std::make_shared<Recorder>();
    int a = 0, b = 0;
    item->removeObserver(*recorder, "identifier");  // never added: nothing happens
    item->addObserver(*recorder, "identifier", 0, &a);
    item->addObserver(*recorder, "identifier", 0, &b);
    item->removeObserver(*recorder, "identifier", &a);
    item->setIdentifier("x");
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(recorder->seen[0].context, &b);
    item->removeObserver(*recorder, "identifier");
    item->removeObserver(*recorder, "identifier");  // already gone
    item->setIdentifier("y");
    EXPECT_EQ(recorder->seen.size(), 1u);
}

TEST(KeyValueObserving, ObserverRemovedDuringTheChangeIsNotCalledAfterwards) {
    auto item = std::make_shared<FixtureItem>();
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    item->addObserver(*first, "identifier", NSKeyValueObservingOptionPrior);
    item->addObserver(*second, "identifier", 0);
    first->onNotify = [&] { item->removeObserver(*second, "identifier"); };
    item->setIdentifier("x");
    EXPECT_TRUE(second->seen.empty());
}

TEST(KeyValueObserving, LifetimesOfObserverAndObservedDoNotCrash) {
    auto item = std::make_shared<FixtureItem>();
    {
        auto recorder = std::make_shared<Recorder>();
        item->addObserver(*recorder, "identifier", kNewOld);
    }
    item->setIdentifier("observer gone");  // skipped, not called on a dead object

    auto recorder = std::make_shared<Recorder>();
    {
        auto observed = std::make_shared<FixtureItem>();
        observed->addObserver(*recorder, "identifier", kNewOld);
        auto device = std::make_shared<FixtureDevice>();
        device->setLatest(observed);
        device->addObserver(*recorder, "latest.identifier", kNewOld);
    }  // both observed objects die with observers registered
    EXPECT_TRUE(recorder->seen.empty());

    // The object at a nested step dies while the root lives on.
    auto device = std::make_shared<FixtureDevice>();
    device->setLatest(std::make_shared<FixtureItem>());
    device->addObserver(*recorder, "latest.identifier", kNewOld);
    device->setLatest(nullptr);
    device->removeObserver(*recorder, "latest.identifier");
    EXPECT_EQ(recorder->seen.size(), 1u);
}

TEST(KeyValueObserving, WillAndDidPairsNest) {
    auto device = std::make_shared<FixtureDevice>();
    auto recorder = std::make_shared<Recorder>();
    device->addObserver(*recorder, "status", kNewOld);
    device->willChangeValueForKey("status");
    device->setStatus(1);  // an inner pair completes first
    device->didChangeValueForKey("status");
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(entry(recorder->seen[0], "old"), Value(0));
    EXPECT_EQ(entry(recorder->seen[1], "old"), Value(0));
    EXPECT_EQ(entry(recorder->seen[1], "new"), Value(1));
    device->didChangeValueForKey("status");  // unmatched: nothing
    EXPECT_EQ(recorder->seen.size(), 2u);
}

// Observations work out once which keys concern them and which getter they read; a dependency
// declared later still counts, for observations made before it as well as after.
TEST(KeyValueObserving, DependentKeysDeclaredAfterObservingStartedCount) {
    auto object = std::make_shared<LateDependencies>();
    auto recorder = std::make_shared<Recorder>();
    object->addObserver(*recorder, "reading", kNewOld);
    object->setCelsius(10);
    object->setReading(1);
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(entry(recorder->seen[0], "old"), Value(0));
    EXPECT_EQ(entry(recorder->seen[0], "new"), Value(1));

    LateDependencies::classObject().setKeyPathsForValuesAffectingKey("reading", {"celsius"});
    object->setCelsius(20);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[1].keyPath, "reading");
    EXPECT_EQ(entry(recorder->seen[1], "new"), Value(1));

    auto other = std::make_shared<LateDependencies>();
    other->addObserver(*recorder, "reading", kNewOld);
    other->setCelsius(5);
    EXPECT_EQ(recorder->seen.size(), 3u);
    other->removeObserver(*recorder, "reading");
    object->removeObserver(*recorder, "reading");
    // The declaration is the class's: undone, so that a repeated run starts without it.
    LateDependencies::classObject().setKeyPathsForValuesAffectingKey("reading", {});
}

// Every change reaches every observer concerned, in the order made, each with the old value the
// previous one left, also when observers start and stop between changes and when an observer's
// call makes further changes on other observed objects (whose own notifications complete first).
TEST(KeyValueObserving, EveryChangeArrivesInOrderWithTheValueBefore) {
    auto device = std::make_shared<FixtureDevice>();
    auto other = std::make_shared<FixtureDevice>();
    auto third = std::make_shared<FixtureDevice>();
    auto codes = std::make_shared<Recorder>();
    auto late = std::make_shared<Recorder>();
    auto chained = std::make_shared<Recorder>();
    device->addObserver(*codes, "code", kNewOld);
    other->addObserver(*chained, "code", kNewOld);
    third->addObserver(*chained, "name", kNewOld);
    std::vector<int> chainOrder;
    codes->onNotify = [&] {
        int now = entry(codes->seen.back(), "new").intValue();
        if (now % 10 == 0) other->setCode(now);  // its observer then renames the third object
    };
    chained->onNotify = [&] {
        const auto& n = chained->seen.back();
        chainOrder.push_back(n.keyPath == "code" ? 1 : 2);
        if (n.keyPath == "code") third->setName(std::to_string(entry(n, "new").intValue()));
    };
    for (int i = 1; i <= 100; ++i) {
        if (i == 40) device->addObserver(*late, "code", kNewOld);
        if (i == 71) device->removeObserver(*late, "code");
        device->setCode(i);
    }
    ASSERT_EQ(codes->seen.size(), 100u);
    for (int i = 1; i <= 100; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entry(codes->seen[i - 1], "old"), Value(i - 1));
        EXPECT_EQ(entry(codes->seen[i - 1], "new"), Value(i));
    }
    ASSERT_EQ(late->seen.size(), 31u);  // changes 40 to 70
    EXPECT_EQ(entry(late->seen.front(), "old"), Value(39));
    EXPECT_EQ(entry(late->seen.back(), "new"), Value(70));
    ASSERT_EQ(chained->seen.size(), 20u);
    std::vector<int> expectedOrder;
    for (int i = 0; i < 10; ++i) expectedOrder.insert(expectedOrder.end(), {1, 2});
    EXPECT_EQ(chainOrder, expectedOrder);
    EXPECT_EQ(entry(chained->seen[2], "old"), Value(10));
    EXPECT_EQ(entry(chained->seen[3], "old"), Value("10"));
    EXPECT_EQ(entry(chained->seen[3], "new"), Value("20"));
    device->removeObserver(*codes, "code");
    other->removeObserver(*chained, "code");
    third->removeObserver(*chained, "name");
}

// A did-change completes the latest open change of its key, also when that change concerned no
// one: here the dependency that made the outer change concern the observer is dropped before an
// inner change of the same key, and the notification still comes with the outer did-change.
TEST(KeyValueObserving, AChangeConcerningNoOneStillPairsWithItsDidChange) {
    auto object = std::make_shared<ShiftingDependencies>();
    auto recorder = std::make_shared<Recorder>();
    ShiftingDependencies::classObject().setKeyPathsForValuesAffectingKey("reading", {"celsius"});
    object->addObserver(*recorder, "reading", kNewOld);
    object->willChangeValueForKey("celsius");  // concerns the observer of "reading"
    ShiftingDependencies::classObject().setKeyPathsForValuesAffectingKey("reading", {});
    object->willChangeValueForKey("celsius");  // concerns no one now
    object->didChangeValueForKey("celsius");
    EXPECT_TRUE(recorder->seen.empty());
    object->didChangeValueForKey("celsius");
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(recorder->seen[0].keyPath, "reading");

    // And an observer that starts while a change is open hears only the changes it saw begin.
    object->willChangeValueForKey("reading");
    auto late = std::make_shared<Recorder>();
    object->addObserver(*late, "reading", kNewOld);
    object->setReading(3);
    object->didChangeValueForKey("reading");
    ASSERT_EQ(late->seen.size(), 1u);
    EXPECT_EQ(entry(late->seen[0], "old"), Value(0));
    EXPECT_EQ(entry(late->seen[0], "new"), Value(3));
    EXPECT_EQ(recorder->seen.size(), 3u);  // the inner and the outer change
    object->removeObserver(*late, "reading");
    object->removeObserver(*recorder, "reading");
}

// Changes of keys nobody observes are passed over quickly; a key becomes heard as soon as an
// observation of it (or of a path starting with it) is added, after other keys changed unheard.
TEST(KeyValueObserving, KeysObservedLaterAreHeardAfterUnheardChanges) {
    auto device = std::make_shared<FixtureDevice>();
    auto names = std::make_shared<Recorder>();
    auto later = std::make_shared<Recorder>();
    device->addObserver(*names, "name", kNewOld);
    device->setCode(1);
    device->setRatio(0.5);
    device->addObserver(*later, "code", kNewOld);
    device->setCode(2);
    device->setRatio(0.25);  // still unheard
    auto item = std::make_shared<FixtureItem>();
    item->setIdentifier("first");
    device->addObserver(*later, "latest.identifier", kNewOld);
    device->setLatest(item);
    device->setName("n");
    ASSERT_EQ(later->seen.size(), 2u);
    EXPECT_EQ(later->seen[0].keyPath, "code");
    EXPECT_EQ(entry(later->seen[0], "old"), Value(1));
    EXPECT_EQ(entry(later->seen[0], "new"), Value(2));
    EXPECT_EQ(later->seen[1].keyPath, "latest.identifier");
    EXPECT_EQ(entry(later->seen[1], "new"), Value("first"));
    ASSERT_EQ(names->seen.size(), 1u);
    device->removeObserver(*later, "latest.identifier");
    device->removeObserver(*later, "code");
    device->removeObserver(*names, "name");
}

// Which changes concern an observation is worked out for the object's class: an object that
// changed a key while still being built (as its base class) hears that key once it is whole,
// where its own class makes another key depend on it.
TEST(KeyValueObserving, ChangesOnceBuiltFollowTheObjectsOwnClass) {
    auto recorder = std::make_shared<Recorder>();
    auto gauge = std::make_shared<FollowingGauge>(*recorder);
    EXPECT_TRUE(recorder->seen.empty());
    gauge->setCelsius(2);
    gauge->setCelsius(3);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].keyPath, "reading");
    EXPECT_EQ(recorder->seen[1].keyPath, "reading");
    gauge->removeObserver(*recorder, "reading");
}

// An observer that reads the change and lets it go (the usual observer) sees each change's own
// entries: also after a change it makes from inside the notification, whose entries it reads
// once that inner change is over, and when the same kinds of change follow one another. The
// old value is let go of when the change ends.
TEST(KeyValueObserving, ObserversReadingWithoutKeepingTheChangeSeeItsOwnEntries) {
    struct Seen {
        std::string keyPath;
        Value old, now;
    };
    class Reader : public NSObject {
    public:
        std::vector<Seen> seen;
        std::function<void()> during;  // run before the entries are read
        void observeValueForKeyPath(const std::string& keyPath, NSObject*, const Value& change, void*) override {
            auto run = std::move(during);
            if (run) run();
            Value old = change.objectForKey(Value(NSKeyValueChangeOldKey));
            if (old.isObject()) old = Value("an object");  // not kept: its lifetime is under test
            seen.push_back({keyPath, old, change.objectForKey(Value(NSKeyValueChangeNewKey))});
        }
    };
    auto device = std::make_shared<FixtureDevice>();
    auto reader = std::make_shared<Reader>();
    device->addObserver(*reader, "code", kNewOld);
    device->addObserver(*reader, "status", kNewOld);
    device->addObserver(*reader, "latest", NSKeyValueObservingOptionOld);

    reader->during = [&] { device->setStatus(7); };  // same entries, told while "code" is told
    device->setCode(1);
    device->setCode(2);
    device->setStatus(8);
    auto first = std::make_shared<FixtureItem>();
    std::weak_ptr<FixtureItem> firstGone = first;
    device->setLatest(first);
    first.reset();
    device->setLatest(std::make_shared<FixtureItem>());
    EXPECT_TRUE(firstGone.expired());

    const std::vector<Seen> expected{{"status", Value(0), Value(7)},
                                     {"code", Value(0), Value(1)},
                                     {"code", Value(1), Value(2)},
                                     {"status", Value(7), Value(8)},
                                     {"latest", Value(), Value()},
                                     {"latest", Value("an object"), Value()}};
    ASSERT_EQ(reader->seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader->seen[i].keyPath, expected[i].keyPath);
        EXPECT_EQ(reader->seen[i].old, expected[i].old);
        EXPECT_EQ(reader->seen[i].now, expected[i].now);
    }
    device->removeObserver(*reader, "latest");
    device->removeObserver(*reader, "status");
    device->removeObserver(*reader, "code");
}

// Changes of one object made on two threads while two more keep registering and removing
// observers of the same keys: every change reaches its steady observer once, in order, with the
// value before it, while the passing observers' registrations and removals stay consistent. A
// key nobody observes, changed on a third thread meanwhile, is heard once an observer of it starts.
TEST(KeyValueObserving, ChangesOnSeveralThreadsWhileObserversComeAndGo) {
    auto device = std::make_shared<FixtureDevice>();
    auto codes = std::make_shared<Recorder>();
    auto names = std::make_shared<Recorder>();
    device->addObserver(*codes, "code", kNewOld);
    device->addObserver(*names, "name", kNewOld);
    constexpr int kChanges = 2000;
    std::atomic<bool> done{false};
    auto churn = [&](const char* key) {
        while (!done.load()) {
            auto passing = std::make_shared<Recorder>();
            device->addObserver(*passing, key, kNewOld);
            device->removeObserver(*passing, key);
        }
    };
    std::thread codeChurn(churn, "code"), nameChurn(churn, "name");
    std::thread nameChanges([&] {
        for (int i = 1; i <= kChanges; ++i) device->setName(std::to_string(i));
    });
    // And a key nobody observes changes on a third thread meanwhile.
    std::thread ratioChanges([&] {
        for (int i = 1; i <= kChanges; ++i) device->setRatio(i);
    });
    for (int i = 1; i <= kChanges; ++i) device->setCode(i);
    nameChanges.join();
    ratioChanges.join();
    done.store(true);
    codeChurn.join();
    nameChurn.join();

    ASSERT_EQ(codes->seen.size(), static_cast<std::size_t>(kChanges));
    ASSERT_EQ(names->seen.size(), static_cast<std::size_t>(kChanges));
    for (int i = 1; i <= kChanges; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entry(codes->seen[i - 1], "old"), Value(i - 1));
        EXPECT_EQ(entry(codes->seen[i - 1], "new"), Value(i));
        EXPECT_EQ(entry(names->seen[i - 1], "new"), Value(std::to_string(i)));
    }
    auto ratios = std::make_shared<Recorder>();
    device->addObserver(*ratios, "ratio", kNewOld);
    device->setRatio(-1);
    ASSERT_EQ(ratios->seen.size(), 1u);
    EXPECT_EQ(entry(ratios->seen[0], "old"), Value(static_cast<double>(kChanges)));
    device->removeObserver(*ratios, "ratio");
    device->removeObserver(*codes, "code");
    device->removeObserver(*names, "name");
}

// Its item is read and written under a lock, so any thread may change it.
class LockedShelf : public NSObject {
    NS_CLASS(LockedShelf, NSObject)
public:
    std::shared_ptr<FixtureItem> item() const {
        std::lock_guard lock(mutex_);
        return item_;
    }
    void setItem(std::shared_ptr<FixtureItem> item) {
        willChangeValueForKey("item");
        {
            std::lock_guard lock(mutex_);
            item_ = std::move(item);
        }
        didChangeValueForKey("item");
    }
    NS_PROPERTY_ACCESSORS(std::shared_ptr<FixtureItem>, item, "&,N", item, setItem)

private:
    mutable std::mutex mutex_;
    std::shared_ptr<FixtureItem> item_;
};

TEST(KeyValueObserving, KeyPathObserversComeAndGoWhileTheFirstStepChangesOnAnotherThread) {
    auto shelf = std::make_shared<LockedShelf>();
    std::shared_ptr<FixtureItem> items[] = {std::make_shared<FixtureItem>(), std::make_shared<FixtureItem>()};
    shelf->setItem(items[0]);
    constexpr int kChanges = 2000;
    std::atomic<bool> done{false};
    std::thread changes([&] {
        for (int i = 1; i <= kChanges; ++i) shelf->setItem(items[i % 2]);
        done.store(true);
    });
    while (!done.load()) {
        auto passing = std::make_shared<Recorder>();
        shelf->addObserver(*passing, "item.identifier", kNewOld);
        shelf->removeObserver(*passing, "item.identifier");
    }
    changes.join();
    auto recorder = std::make_shared<Recorder>();
    shelf->addObserver(*recorder, "item.identifier", kNewOld);
    // The last change (an even one) shows items[0].
    items[1]->setIdentifier("not shown");
    items[0]->setIdentifier("shown");
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(entry(recorder->seen[0], "new"), Value("shown"));
    shelf->removeObserver(*recorder, "item.identifier");
}

// Its item is made on first reading, through its own announced setter.
class LazyShelf : public NSObject {
    NS_CLASS(LazyShelf, NSObject)
    NS_PROPERTY(std::shared_ptr<FixtureItem>, madeItem, setMadeItem, "&,N")

public:
    std::shared_ptr<FixtureItem> item() const {
        if (!madeItem()) {
            auto made = std::make_shared<FixtureItem>();
            made->setIdentifier("made");
            const_cast<LazyShelf*>(this)->setItem(made);
        }
        return madeItem();
    }
    void setItem(std::shared_ptr<FixtureItem> item) {
        willChangeValueForKey("item");
        setMadeItem(std::move(item));
        didChangeValueForKey("item");
    }
    NS_PROPERTY_ACCESSORS(std::shared_ptr<FixtureItem>, item, "&,N", item, setItem)
};

TEST(KeyValueObserving, AKeyPathWhoseFirstStepFillsItselfInAsItIsRead) {
    auto shelf = std::make_shared<LazyShelf>();
    auto recorder = std::make_shared<Recorder>();
    // Without old values: reading one at the will-change would fill the item in there.
    shelf->addObserver(*recorder, "item.identifier", NSKeyValueObservingOptionNew);
    EXPECT_TRUE(recorder->seen.empty());   // made as the observation began, before it counted
    shelf->setItem(nullptr);                // the rebinding reads it: made again inside the change
    ASSERT_GE(recorder->seen.size(), 2u);
    auto made = shelf->madeItem();
    ASSERT_NE(made, nullptr);
    const std::size_t before = recorder->seen.size();
    made->setIdentifier("renamed");
    ASSERT_EQ(recorder->seen.size(), before + 1);
    EXPECT_EQ(entry(recorder->seen.back(), "new"), Value("renamed"));
    shelf->removeObserver(*recorder, "item.identifier");
}

// Renames its item as its thread ends.
struct RenamedAtThreadEnd {
    std::shared_ptr<FixtureItem> item;
    ~RenamedAtThreadEnd() {
        if (item) item->setIdentifier("at thread end");
    }
};
thread_local RenamedAtThreadEnd renamedAtThreadEnd;

// The thread's holder is made before its first change, so it is destroyed after what that
// change made for the thread: the last change comes once the thread's own storage is going.
TEST(KeyValueObserving, AChangeAnnouncedAsTheThreadEndsIsHeard) {
    auto item = std::make_shared<FixtureItem>();
    auto recorder = std::make_shared<Recorder>();
    item->addObserver(*recorder, "identifier", kNewOld);
    std::thread thread([&] {
        renamedAtThreadEnd.item = item;
        item->setIdentifier("in the thread");
    });
    thread.join();
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(entry(recorder->seen[1], "old"), Value("in the thread"));
    EXPECT_EQ(entry(recorder->seen[1], "new"), Value("at thread end"));
    item->removeObserver(*recorder, "identifier");
}

// Its level can be written without announcing it, so a test decides what each will-change reads.
class QuietLevel : public NSObject {
    NS_CLASS(QuietLevel, NSObject)
public:
    int level() const { return level_.load(); }
    void setLevel(int level) {
        willChangeValueForKey("level");
        level_.store(level);
        didChangeValueForKey("level");
    }
    void setLevelQuietly(int level) { level_.store(level); }
    NS_PROPERTY_ACCESSORS(int, level, "N", level, setLevel)

private:
    std::atomic<int> level_{0};
};

// A will-change and its did-change are made on one thread: two threads changing the same key of
// one object at once each get a notification with the value their own will-change read, also
// when the other thread's will-change came later and its did-change comes after.
TEST(KeyValueObserving, ChangesOfOneKeyOnTwoThreadsPairOnTheirOwnThread) {
    struct Case {
        const char* name;
        int changesBefore;  // after one change, the key's next changes follow its plan
    };
    for (const Case& c : {Case{"worked out in full", 0}, Case{"following the key's plan", 2}}) {
        SCOPED_TRACE(c.name);
        auto object = std::make_shared<QuietLevel>();
        auto recorder = std::make_shared<Recorder>();
        object->addObserver(*recorder, "level", kNewOld);
        for (int i = 0; i < c.changesBefore; ++i) object->setLevel(i % 2);
        recorder->seen.clear();
        object->setLevelQuietly(1);

        // Each thread opens its change, then waits to close it.
        struct Side {
            std::promise<void> opened, close;
            std::thread thread;
        };
        auto start = [&](Side& side) {
            side.thread = std::thread([&object, &side] {
                object->willChangeValueForKey("level");
                side.opened.set_value();
                side.close.get_future().wait();
                object->didChangeValueForKey("level");
            });
            side.opened.get_future().wait();
        };
        Side first, second;
        start(first);  // reads 1
        object->setLevelQuietly(2);
        start(second);  // reads 2
        object->setLevelQuietly(3);
        first.close.set_value();
        first.thread.join();
        second.close.set_value();
        second.thread.join();

        ASSERT_EQ(recorder->seen.size(), 2u);
        EXPECT_EQ(entry(recorder->seen[0], "old"), Value(1));
        EXPECT_EQ(entry(recorder->seen[0], "new"), Value(3));
        EXPECT_EQ(entry(recorder->seen[1], "old"), Value(2));
        EXPECT_EQ(entry(recorder->seen[1], "new"), Value(3));
        // Neither thread left a change open: the next one is told once.
        object->setLevel(4);
        ASSERT_EQ(recorder->seen.size(), 3u);
        EXPECT_EQ(entry(recorder->seen[2], "old"), Value(3));
        object->removeObserver(*recorder, "level");
    }
}

// A key changed again and again is told to the observers registered at the time of each change:
// observers added, removed, registered again with other options or gone between the changes of
// a key already changed several times count from the next change on.
TEST(KeyValueObserving, ObserversComingAndGoingBetweenRepeatedChangesCountFromTheNextChange) {
    struct Case {
        const char* name;
        std::function<void(FixtureDevice&, std::shared_ptr<Recorder>&, Recorder& b, Recorder& c)> between;
        std::size_t a, b, c;  // notifications of the last change
        bool aHasNew;
    };
    const Case cases[] = {
        {"nothing", [](FixtureDevice&, std::shared_ptr<Recorder>&, Recorder&, Recorder&) {}, 1, 1, 0, true},
        {"another observer of the key",
         [](FixtureDevice& d, std::shared_ptr<Recorder>&, Recorder&, Recorder& c) { d.addObserver(c, "code", kNewOld); },
         1, 1, 1, true},
        {"an observer removed",
         [](FixtureDevice& d, std::shared_ptr<Recorder>& a, Recorder&, Recorder&) { d.removeObserver(*a, "code"); }, 0,
         1, 0, true},
        {"an observer registered again with other options",
         [](FixtureDevice& d, std::shared_ptr<Recorder>& a, Recorder&, Recorder&) {
             d.removeObserver(*a, "code");
             d.addObserver(*a, "code", NSKeyValueObservingOptionOld);
         },
         1, 1, 0, false},
        {"an observer gone without removing itself",
         [](FixtureDevice&, std::shared_ptr<Recorder>& a, Recorder&, Recorder&) { a.reset(); }, 0, 1, 0, true},
        {"an observer asking for prior notifications",
         [](FixtureDevice& d, std::shared_ptr<Recorder>&, Recorder&, Recorder& c) {
             d.addObserver(c, "code", NSKeyValueObservingOptionPrior);
         },
         1, 1, 2, true},
        {"an observer of another key",
         [](FixtureDevice& d, std::shared_ptr<Recorder>&, Recorder&, Recorder& c) { d.addObserver(c, "name", kNewOld); },
         1, 1, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto device = std::make_shared<FixtureDevice>();
        auto a = std::make_shared<Recorder>();
        auto b = std::make_shared<Recorder>();
        auto c = std::make_shared<Recorder>();
        device->addObserver(*a, "code", kNewOld);
        device->addObserver(*b, "code", NSKeyValueObservingOptionNew);
        for (int code = 1; code <= 3; ++code) device->setCode(code);
        std::weak_ptr<Recorder> aWeak = a;
        const std::size_t aBefore = a->seen.size(), bBefore = b->seen.size();
        ASSERT_EQ(aBefore, 3u);
        k.between(*device, a, *b, *c);
        device->setCode(10);
        if (a) {
            ASSERT_EQ(a->seen.size() - aBefore, k.a);
            if (k.a) {
                EXPECT_EQ(entry(a->seen.back(), "old"), Value(3));
                EXPECT_EQ(has(a->seen.back(), "new"), k.aHasNew);
                if (k.aHasNew) {
                    EXPECT_EQ(entry(a->seen.back(), "new"), Value(10));
                }
            }
        } else {
            EXPECT_TRUE(aWeak.expired());
        }
        ASSERT_EQ(b->seen.size() - bBefore, k.b);
        EXPECT_EQ(entry(b->seen.back(), "new"), Value(10));
        EXPECT_FALSE(has(b->seen.back(), "old"));
        EXPECT_EQ(c->seen.size(), k.c);
        // Once more: the registrations as they are now still hold.
        device->setCode(11);
        EXPECT_EQ(c->seen.size(), 2 * k.c);
        EXPECT_EQ(b->seen.size() - bBefore, 2 * k.b);
        device->removeObserver(*b, "code");
        device->removeObserver(*c, "code");
        device->removeObserver(*c, "name");
        if (a) device->removeObserver(*a, "code");
    }
}

// A key with one observer, changed often (the offset of a dragged scroll view), is told to it
// from a plan the changing thread keeps: whatever happens to the registrations between two
// changes counts from the next change, as it does for a key with several observers.
TEST(KeyValueObserving, ASoleObserverBetweenRepeatedChangesCountsFromTheNextChange) {
    struct Case {
        const char* name;
        std::function<void(FixtureDevice&, std::shared_ptr<Recorder>&, Recorder& other)> between;
        std::size_t sole, other;  // notifications of the next change
        bool soleHasOld;
    };
    const Case cases[] = {
        {"nothing", [](FixtureDevice&, std::shared_ptr<Recorder>&, Recorder&) {}, 1, 0, true},
        {"removed", [](FixtureDevice& d, std::shared_ptr<Recorder>& a, Recorder&) { d.removeObserver(*a, "code"); },
         0, 0, true},
        {"registered again asking for the new value only",
         [](FixtureDevice& d, std::shared_ptr<Recorder>& a, Recorder&) {
             d.removeObserver(*a, "code");
             d.addObserver(*a, "code", NSKeyValueObservingOptionNew);
         },
         1, 0, false},
        {"gone without removing itself", [](FixtureDevice&, std::shared_ptr<Recorder>& a, Recorder&) { a.reset(); }, 0,
         0, true},
        {"joined by a second observer",
         [](FixtureDevice& d, std::shared_ptr<Recorder>&, Recorder& other) { d.addObserver(other, "code", kNewOld); }, 1,
         1, true},
        {"joined by an observer of another key",
         [](FixtureDevice& d, std::shared_ptr<Recorder>&, Recorder& other) { d.addObserver(other, "name", kNewOld); }, 1,
         0, true},
        {"the object's other key changed", [](FixtureDevice& d, std::shared_ptr<Recorder>&, Recorder&) { d.setName("x"); },
         1, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto device = std::make_shared<FixtureDevice>();
        auto sole = std::make_shared<Recorder>();
        auto other = std::make_shared<Recorder>();
        device->addObserver(*sole, "code", kNewOld);
        for (int code = 1; code <= 3; ++code) device->setCode(code);
        ASSERT_EQ(sole->seen.size(), 3u);
        std::weak_ptr<Recorder> soleWeak = sole;
        k.between(*device, sole, *other);
        for (int code = 10; code <= 11; ++code) {
            SCOPED_TRACE(code);
            const std::size_t before = sole ? sole->seen.size() : 0, otherBefore = other->seen.size();
            device->setCode(code);
            if (sole) {
                ASSERT_EQ(sole->seen.size() - before, k.sole);
                if (k.sole) {
                    EXPECT_EQ(entry(sole->seen.back(), "new"), Value(code));
                    EXPECT_EQ(has(sole->seen.back(), "old"), k.soleHasOld);
                    if (k.soleHasOld) {
                        EXPECT_EQ(entry(sole->seen.back(), "old"), Value(code == 10 ? 3 : 10));
                    }
                }
            } else {
                EXPECT_TRUE(soleWeak.expired());
            }
            EXPECT_EQ(other->seen.size() - otherBefore, k.other);
        }
        if (sole) device->removeObserver(*sole, "code");
        device->removeObserver(*other, "code");
        device->removeObserver(*other, "name");
    }
}

// A key path's observation of an object that dies without removing it ends with the object,
// however often the path's first step changed before: the object then at that step changing
// later tells no one.
TEST(KeyValueObserving, AKeyPathOfAnObjectGoneAfterRepeatedChangesOfItsFirstStepTellsNoOne) {
    auto recorder = std::make_shared<Recorder>();
    auto last = std::make_shared<FixtureItem>();
    {
        auto device = std::make_shared<FixtureDevice>();
        device->addObserver(*recorder, "latest.identifier", kNewOld);
        for (int i = 0; i < 3; ++i) device->setLatest(std::make_shared<FixtureItem>());
        device->setLatest(last);
        ASSERT_EQ(recorder->seen.size(), 4u);
    }
    last->setIdentifier("after the observed object went");
    EXPECT_EQ(recorder->seen.size(), 4u);
}

// Two objects changed in turn at every step (a scroll view's offset and its pan's state), each
// with its own observer, and a third joining later: each observer hears its own object only.
TEST(KeyValueObserving, ObjectsChangedInTurnTellTheirOwnObservers) {
    std::vector<std::shared_ptr<FixtureDevice>> devices;
    std::vector<std::shared_ptr<Recorder>> recorders;
    for (int i = 0; i < 6; ++i) {
        devices.push_back(std::make_shared<FixtureDevice>());
        recorders.push_back(std::make_shared<Recorder>());
        devices.back()->addObserver(*recorders.back(), "code", kNewOld);
    }
    // More objects than a thread keeps plans for, changed round after round.
    for (int round = 1; round <= 4; ++round)
        for (std::size_t i = 0; i < devices.size(); ++i) devices[i]->setCode(round * 100 + static_cast<int>(i));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(recorders[i]->seen.size(), 4u);
        for (int round = 1; round <= 4; ++round) {
            const Notification& n = recorders[i]->seen[round - 1];
            EXPECT_EQ(n.object, devices[i].get());
            EXPECT_EQ(entry(n, "new"), Value(round * 100 + static_cast<int>(i)));
            EXPECT_EQ(entry(n, "old"), Value(round == 1 ? 0 : (round - 1) * 100 + static_cast<int>(i)));
        }
    }
    for (std::size_t i = 0; i < devices.size(); ++i) devices[i]->removeObserver(*recorders[i], "code");
}

// Its level is changed through changeValueForKey with work of the test's inside the change.
class SteppedLevel : public NSObject {
    NS_CLASS(SteppedLevel, NSObject)
public:
    int level() const { return level_; }
    void setLevel(int level) {
        changeLevel(level, [](SteppedLevel&) {});
    }
    void changeLevel(int level, const std::function<void(SteppedLevel&)>& during) {
        static const std::string key("level");
        changeValueForKey(key, [&] {
            level_ = level;
            during(*this);
        });
    }
    void storeLevel(int level) { level_ = level; }
    NS_PROPERTY_ACCESSORS(int, level, "N", level, setLevel)

private:
    int level_ = 0;
};

// A change told in one call tells what the will/did pair around its work would: the observers
// there as it began, with the value before it, and nobody when the work throws; a pair of the
// same key inside it is told first. Both as the object's first change and after changes that
// left the thread a plan of the key; the next change is heard as usual either way.
TEST(KeyValueObserving, AChangeToldInOneCallTellsWhatItsPairWould) {
    struct Case {
        const char* name;
        std::function<void(SteppedLevel&, Recorder& main, Recorder& other)> during;
        std::vector<std::pair<int, int>> heard;  // (old, new) by the main observer
        bool mainStays, otherJoins;              // who observes the next change
        int next;                                // the old value the next change is heard with
    };
    const Case cases[] = {
        {"nothing", [](SteppedLevel&, Recorder&, Recorder&) {}, {{5, 7}}, true, false, 7},
        {"the work throws", [](SteppedLevel&, Recorder&, Recorder&) { throw std::runtime_error("x"); }, {}, true,
         false, 7},
        {"the observer removed", [](SteppedLevel& s, Recorder& main, Recorder&) { s.removeObserver(main, "level"); },
         {}, false, false, 7},
        {"another observer added",
         [](SteppedLevel& s, Recorder&, Recorder& other) { s.addObserver(other, "level", kNewOld); }, {{5, 7}}, true,
         true, 7},
        {"a pair of the same key inside",
         [](SteppedLevel& s, Recorder&, Recorder&) {
             s.willChangeValueForKey("level");
             s.storeLevel(8);
             s.didChangeValueForKey("level");
         },
         {{7, 8}, {5, 8}}, true, false, 8},
        {"a change of the same key told in one call inside",
         [](SteppedLevel& s, Recorder&, Recorder&) { s.changeLevel(9, [](SteppedLevel&) {}); }, {{7, 9}, {5, 9}},
         true, false, 9},
    };
    for (const bool planned : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (planned ? ", planned" : ", first change"));
            auto level = std::make_shared<SteppedLevel>();
            auto main = std::make_shared<Recorder>();
            auto other = std::make_shared<Recorder>();
            level->storeLevel(5);
            level->addObserver(*main, "level", kNewOld);
            if (planned) {
                for (int i = 1; i <= 3; ++i) level->setLevel(i);
                level->storeLevel(5);
                main->seen.clear();
            }
            try {
                level->changeLevel(7, [&](SteppedLevel& s) { k.during(s, *main, *other); });
            } catch (const std::runtime_error&) {
            }
            ASSERT_EQ(main->seen.size(), k.heard.size());
            for (std::size_t i = 0; i < k.heard.size(); ++i) {
                EXPECT_EQ(entry(main->seen[i], "old"), Value(k.heard[i].first));
                EXPECT_EQ(entry(main->seen[i], "new"), Value(k.heard[i].second));
            }
            EXPECT_TRUE(other->seen.empty());
            main->seen.clear();
            level->setLevel(20);
            for (auto [r, observing] : {std::pair{main.get(), k.mainStays}, std::pair{other.get(), k.otherJoins}}) {
                ASSERT_EQ(r->seen.size(), observing ? 1u : 0u);
                if (!observing) continue;
                EXPECT_EQ(entry(r->seen[0], "old"), Value(k.next));
                EXPECT_EQ(entry(r->seen[0], "new"), Value(20));
            }
            // Nothing of the change is left open on the thread: a lone did-change tells no one.
            level->didChangeValueForKey("level");
            EXPECT_EQ(main->seen.size(), k.mainStays ? 1u : 0u);
            level->removeObserver(*main, "level");
            level->removeObserver(*other, "level");
        }
    }
}
