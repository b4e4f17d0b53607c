/*
 * Tests key-value coding on fixture classes: reading and writing properties by string key,
 * following dotted key paths through objects, arrays and dictionaries, both on objects and on
 * free-standing Value trees, and the exceptions raised for keys or values that cannot be handled.
 * Each test builds its own fixtures, so no test depends on another. The raised helper turns a
 * thrown NSException into a return value, so that cases can compare its name, reason and userInfo.
 */
#include <gtest/gtest.h>

#include <platform_runtime/KeyValueCoding.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

#include "ObjCFixtureClasses.h"

namespace {
// Lists its items read-only: they are changed through themselves.
class ItemShelf : public NSObject {
    NS_CLASS(ItemShelf, NSObject)
public:
    std::vector<std::shared_ptr<FixtureItem>> items() const { return items_; }
    // The getter returns a copy of the vector, but the copy holds the same shared pointers as
    // items_. Writing a path such as "items.identifier" therefore reaches the shelf's own items,
    // even though nothing can be assigned back to the property.
    NS_READONLY_PROPERTY(std::vector<std::shared_ptr<FixtureItem>>, items, "R,N", items)

    std::vector<std::shared_ptr<FixtureItem>> items_{std::make_shared<FixtureItem>(), std::make_shared<FixtureItem>()};
};

// Runs f and returns the NSException it throws. If f returns normally, it records a non-fatal
// gtest failure and returns an exception named "none", so the test goes on and its later checks
// fail on that name. Exceptions of other types pass straight through.
template <class F>
NSException raised(F&& f) {
    try {
        f();
    } catch (const NSException& e) {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return NSException("none", "none");
}
}  // namespace

TEST(KeyValueCoding, ReadsAndWritesPropertiesByName) {
    auto device = std::make_shared<FixtureDevice>();
    device->setValue(Value("iPhone"), "name");
    device->setValue(Value(42), "code");
    device->setValue(Value("7"), "ratio");  // numeric text into a double
    device->setValue(Value(2), "status");   // through the class's own setter
    EXPECT_EQ(device->name(), "iPhone");
    EXPECT_EQ(device->code(), 42);
    EXPECT_DOUBLE_EQ(device->ratio(), 7.0);
    EXPECT_EQ(device->status(), 2);

    EXPECT_EQ(device->valueForKey("name"), Value("iPhone"));
    EXPECT_TRUE(device->valueForKey("code").isNumber());
    EXPECT_EQ(device->valueForKey("code").asInt(), 42);
    EXPECT_TRUE(device->valueForKey("reachable").isBool());
    EXPECT_TRUE(device->valueForKey("reachable").asBool());

    auto item = std::make_shared<FixtureItem>();
    item->setValue(Value(true), "isSigned");
    EXPECT_TRUE(item->valueForKey("isSigned").isBool());
    EXPECT_TRUE(item->isSigned());
    // An optional reads back as null until set, and null clears it again.
    EXPECT_TRUE(item->valueForKey("releasedate").isNull());
    item->setValue(Value("2021-01-01"), "releasedate");
    EXPECT_EQ(item->releasedate(), std::optional<std::string>("2021-01-01"));
    item->setValue(Value(), "releasedate");
    EXPECT_FALSE(item->releasedate().has_value());
}

TEST(KeyValueCoding, ObjectsAndArraysOfObjects) {
    auto device = std::make_shared<FixtureDevice>();
    auto a = std::make_shared<FixtureItem>();
    auto b = std::make_shared<FixtureItem>();
    a->setIdentifier("a");
    b->setIdentifier("b");
    device->setValue(Value::array({Value(a), Value(b)}), "firmwares");
    ASSERT_EQ(device->firmwares().size(), 2u);
    EXPECT_EQ(device->firmwares()[1], b);
    // A path step through an array applies the rest of the path to each element and collects the
    // results in element order: firmwares [a, b] with "identifier" gives ["a", "b"].
    EXPECT_EQ(device->valueForKeyPath("firmwares.identifier"), Value::array({"a", "b"}));
    device->setValue(Value(a), "latest");
    EXPECT_EQ(device->valueForKeyPath("latest.identifier"), Value("a"));
    // Every step but the last is read and the last key is set on the object reached, so the write
    // lands on a itself.
    device->setValueForKeyPath(Value("renamed"), "latest.identifier");
    EXPECT_EQ(a->identifier(), "renamed");

    // An element of the wrong class is refused, not dropped.
    auto wrong = raised([&] { device->setValue(Value::array({Value(a), Value(device)}), "firmwares"); });
    EXPECT_EQ(wrong.name(), NSInvalidArgumentException);
    // The refused array leaves the earlier two-element value in place: the element check happens
    // before anything is stored.
    EXPECT_EQ(device->firmwares().size(), 2u);
}

TEST(KeyValueCoding, KeyPathsThroughDictionaries) {
    auto device = std::make_shared<FixtureDevice>();
    device->setInfo({{Value("outer"), Value::dict({{"inner", 5}})}});
    EXPECT_EQ(device->valueForKeyPath("info.outer.inner"), Value(5));
    // A missing dictionary key yields null, and a null step makes the rest of the path null
    // instead of raising.
    EXPECT_TRUE(device->valueForKeyPath("info.missing.inner").isNull());
    device->setValueForKeyPath(Value(6), "info.outer.inner");
    EXPECT_EQ(device->info().at(Value("outer")).objectForKey(Value("inner")), Value(6));
    device->setValueForKeyPath(Value(), "info.outer.inner");  // null removes the key
    EXPECT_EQ(device->info().at(Value("outer")).count(), 0u);

    Value json = Value::dict({{"a", Value::dict({{"b", "c"}})}, {"list", Value::array({Value::dict({{"k", 1}}),
                                                                                       Value::dict({{"k", 2}})})}});
    EXPECT_EQ(valueForKeyPath(json, "a.b"), Value("c"));
    EXPECT_EQ(valueForKeyPath(json, "list.k"), Value::array({1, 2}));
    // A null root gives null for any path.
    EXPECT_TRUE(valueForKeyPath(Value(), "a.b").isNull());
    setValueForKeyPath(json, Value("d"), "a.b");
    EXPECT_EQ(valueForKeyPath(json, "a.b"), Value("d"));
    // Setting a key the dictionary lacks adds it beside the existing ones.
    setValueForKeyPath(json, Value("e"), "a.new");
    EXPECT_EQ(valueForKeyPath(json, "a.new"), Value("e"));
}

TEST(KeyValueCoding, PathsThroughAnArraySetEachElementsOwnValue) {
    auto first = std::make_shared<FixtureDevice>();
    auto second = std::make_shared<FixtureDevice>();
    first->setLatest(std::make_shared<FixtureItem>());
    second->setLatest(std::make_shared<FixtureItem>());
    struct Case {
        const char* what;
        Value target;
        const char* keyPath;
        Value expected;  // the target afterwards (null: not compared)
    } cases[] = {
        {"dictionaries", Value::array({Value::dict({{"a", Value::dict({{"b", 1}})}}), Value::dict({{"a", Value::dict({{"b", 2}})}})}),
         "a.b", Value::array({Value::dict({{"a", Value::dict({{"b", "x"}})}}), Value::dict({{"a", Value::dict({{"b", "x"}})}})})},
        {"three steps", Value::array({Value::dict({{"a", Value::dict({{"b", Value::dict({{"c", 1}})}})}})}), "a.b.c",
         Value::array({Value::dict({{"a", Value::dict({{"b", Value::dict({{"c", "x"}})}})}})})},
        {"a null element", Value::array({Value(), Value::dict({{"a", Value::dict({{"b", 1}})}})}), "a.b",
         Value::array({Value(), Value::dict({{"a", Value::dict({{"b", "x"}})}})})},
        {"objects", Value::array({Value(first), Value(second)}), "latest.identifier", Value()},
    };
    // The value-level setter changes c.target in place, which is why the target is compared after
    // the call.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        setValueForKeyPath(c.target, Value("x"), c.keyPath);
        // The objects case expects null because its target holds shared pointers; the objects they
        // point to are checked after the loop instead.
        if (!c.expected.isNull()) EXPECT_EQ(c.target, c.expected) << c.target.description();
    }
    EXPECT_EQ(first->latest()->identifier(), "x");
    EXPECT_EQ(second->latest()->identifier(), "x");

    // A read-only list of objects on an object: set through its objects, nothing written back.
    auto shelf = std::make_shared<ItemShelf>();
    shelf->setValueForKeyPath(Value("y"), "items.identifier");
    // The items are read through items_ directly, bypassing the copying getter.
    for (const auto& item : shelf->items_) EXPECT_EQ(item->identifier(), "y");
}

TEST(KeyValueCoding, UnknownKeysRaiseTheUnknownKeyException) {
    auto device = std::make_shared<FixtureDevice>();
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* reasonPart;
    } cases[] = {
        {"get", [&] { device->valueForKey("nope"); }, "valueForUndefinedKey:]: this class is not key value coding-compliant for the key nope."},
        {"set", [&] { device->setValue(Value(1), "nope"); }, "setValue:forUndefinedKey:]: this class is not key value coding-compliant for the key nope."},
        {"read-only computed", [&] { device->setValue(Value(true), "reachable"); }, "forUndefinedKey:"},
        {"path step into a string", [&] { device->valueForKeyPath("name.length"); }, "<NSString"},
        {"value-level string", [&] { valueForKeyPath(Value::dict({{"a", "text"}}), "a.b"); }, "for the key b."},
    };
    // A non-empty name gives "name.length" a string to step into, and the reason then names that
    // string's class.
    device->setName("x");
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        NSException e = raised(c.call);
        // Every case raises under the same name, including the computed key that has no setter and
        // the step into a plain string.
        EXPECT_EQ(e.name(), "NSUnknownKeyException");
        EXPECT_NE(e.reason().find(c.reasonPart), std::string::npos) << e.reason();
    }
    NSException e = raised([&] { device->valueForKey("nope"); });
    // The offending key is also carried in userInfo under NSUnknownUserInfoKey, apart from the
    // reason text.
    EXPECT_EQ(e.userInfo().at(Value(NSUnknownUserInfoKey)), Value("nope"));
    // The reason starts with the object's class name followed by its address.
    EXPECT_NE(e.reason().find("[<FixtureDevice 0x"), std::string::npos);
}

TEST(KeyValueCoding, NullIntoAScalarGoesToSetNilValueForKey) {
    auto device = std::make_shared<FixtureDevice>();
    device->setCode(3);
    NSException e = raised([&] { device->setValue(Value(), "code"); });
    EXPECT_EQ(e.name(), NSInvalidArgumentException);
    EXPECT_NE(e.reason().find("could not set nil as the value for the key code."), std::string::npos);
    // The refused null leaves code at its earlier value of 3.
    EXPECT_EQ(device->code(), 3);

    class Zeroing : public FixtureDevice {
    public:
        // Overriding setNilValueForKey replaces the default that raises. This override turns null
        // into 0 for code only and silently ignores any other key.
        void setNilValueForKey(const std::string& key) override {
            if (key == "code") setCode(0);
        }
    } zeroing;
    zeroing.setCode(9);
    zeroing.setValue(Value(), "code");
    EXPECT_EQ(zeroing.code(), 0);
    // Object properties take null.
    device->setValue(Value(), "name");
    // A string property given null ends up empty rather than raising.
    EXPECT_EQ(device->name(), "");
}

TEST(KeyValueCoding, BlocksAndUntypedValues) {
    auto device = std::make_shared<FixtureDevice>();
    device->setHandler([] {});
    // A block-typed property reads back as null through key-value coding even while it is set.
    // Writing null to it still clears the block.
    EXPECT_TRUE(device->valueForKey("handler").isNull());
    device->setValue(Value(), "handler");
    EXPECT_FALSE(static_cast<bool>(device->handler()));
    // An untyped property stores any Value as given, so a mixed array comes back equal to the one
    // written.
    device->setValue(Value::array({1, "two"}), "extra");
    EXPECT_EQ(device->valueForKey("extra"), Value::array({1, "two"}));
}
