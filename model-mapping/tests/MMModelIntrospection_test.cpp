// Property records read from the declarations: markers, hooks, read-only and block
// properties, redeclarations, custom accessors and record descriptions.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "TestModels.h"

namespace {

// Walks the model's property records in order and returns the first whose name matches, or nullptr
// when none does. The tests treat nullptr as "this property was dropped from introspection". The
// pointer refers into the records held by m.properties().
const MMModelClassProperty* record(const MMModel& m, const std::string& name) {
    for (const auto& p : m.properties())
        if (p->name == name) return p.get();
    return nullptr;
}

// Each declaration exercises one marker or type: Index, Optional, Ignore, a property dropped by
// hook, a block, a mutable array value, a struct and a read-only property. The tests expect
// secret, hidden, callback and computed to have no record.
class MMTMarkers : public MMModel {
    NS_CLASS(MMTMarkers, MMModel)
    NS_PROPERTY(std::string, name, setName, "&,N")
    NS_PROPERTY(int64_t, count, setCount, "N")
    NS_PROPERTY(std::string, code, setCode, "&,N", Index)
    NS_PROPERTY(std::vector<std::shared_ptr<MMTTag>>, tags, setTags, "&,N", Optional)
    NS_PROPERTY(std::string, secret, setSecret, "&,N", Ignore)
    NS_PROPERTY(std::string, hidden, setHidden, "&,N")
    NS_PROPERTY(Value, anything, setAnything, "&,N", Optional)
    NS_PROPERTY(Value::Array, viaHook, setViaHook, "&,N")
    NS_PROPERTY(std::function<void()>, callback, setCallback, "&,N")
    NS_PROPERTY(NSMutableArrayValue, list, setList, "&,N")
    NS_PROPERTY(CGRect, frame, setFrame, "N")
public:
    std::string computed() const { return "c"; }
    // Declared with the read-only attribute "R,N", so the tests expect no record for it, no import
    // into it and no export from it.
    NS_READONLY_PROPERTY(std::string, computed, "R,N", computed)
};

// Redeclares the inherited name as an optional string; the subclass's declaration is expected to
// replace the inherited record.
class MMTSubMarkers : public MMTMarkers {
    NS_CLASS(MMTSubMarkers, MMTMarkers)
    NS_PROPERTY(std::optional<std::string>, name, setName, "&,N", Optional)
};

// Has no properties at all, so import of any dictionary must still succeed and export must give an
// empty dictionary.
class MMTEmpty : public MMModel {
    NS_CLASS(MMTEmpty, MMModel)
};

// Hooks run when the class loads. The ignore hook drops "hidden" although it carries no Ignore
// marker. The array hook gives viaHook the MMTTag protocol without declaring one. The added
// JSONObjectForCount operation shows up as count's custom getter in its description.
NS_CLASS_LOAD(MMTMarkers) {
    MMModel::setPropertyIsIgnoredHook(cls, [](const std::string& n) { return n == "hidden"; });
    MMModel::setProtocolForArrayPropertyHook(cls, [](const std::string& n) {
        return n == "viaHook" ? std::optional<std::string>("MMTTag") : std::nullopt;
    });
    cls.addInstanceOperation("JSONObjectForCount", [](NSObject&, const Value::Array&) { return Value(); });
}

// Table-driven: each case states whether a record must exist and, if so, checks its flags and
// description.
TEST(ModelIntrospection, RecordsFollowTheDeclarations) {
    MMTMarkers m;
    struct Case {
        const char* name;
        bool present;
        std::function<void(const MMModelClassProperty&)> check;
    };
    const Case cases[] = {
        {"name", true, [](const MMModelClassProperty& p) {
             EXPECT_TRUE(p.isStandardJSONType);
             EXPECT_FALSE(p.isOptional);
             EXPECT_EQ(p.description(), "@property NSString* name (Standard JSON type, Setters = [])");
         }},
        {"count", true, [](const MMModelClassProperty& p) {
             // count is primitive, so it has no class type, and its primitive name is "long long"
             // for the declared int64_t.
             EXPECT_FALSE(p.type);
             EXPECT_EQ(p.primitiveName, "long long");
             EXPECT_EQ(p.description(), "@property primitive count (Getter = JSONObjectForCount, Setters = [])");
         }},
        {"code", true, [](const MMModelClassProperty& p) { EXPECT_TRUE(p.isIndex); }},
        {"tags", true, [](const MMModelClassProperty& p) {
             EXPECT_TRUE(p.isOptional);
             EXPECT_EQ(p.protocol, "MMTTag");
             EXPECT_EQ(p.description(), "@property NSArray*<MMTTag> tags (Optional, Standard JSON type, Setters = [])");
         }},
        {"secret", false, nullptr},
        {"hidden", false, nullptr},
        {"callback", false, nullptr},
        {"computed", false, nullptr},
        {"anything", true, [](const MMModelClassProperty& p) {
             // A Value property has neither a class type nor a primitive name.
             EXPECT_FALSE(p.type);
             EXPECT_TRUE(p.isOptional);
             EXPECT_TRUE(p.primitiveName.empty());
         }},
        {"viaHook", true, [](const MMModelClassProperty& p) { EXPECT_EQ(p.protocol, "MMTTag"); }},
        {"list", true, [](const MMModelClassProperty& p) {
             EXPECT_TRUE(p.isMutable);
             EXPECT_TRUE(p.isStandardJSONType);
         }},
        {"frame", true, [](const MMModelClassProperty& p) {
             EXPECT_EQ(p.structName, "CGRect");
             EXPECT_FALSE(p.isStandardJSONType);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MMModelClassProperty* p = record(m, c.name);
        // ASSERT stops at the first mismatch in presence, so check never runs against a record
        // that should not be there.
        ASSERT_EQ(p != nullptr, c.present);
        if (p && c.check) c.check(*p);
    }
    EXPECT_EQ(m.indexPropertyName(), "code");
    // Required names are the kept properties without Optional, as a sorted set. Of the eight kept,
    // tags and anything are optional, which leaves these six.
    EXPECT_EQ(m.requiredPropertyNames(), (std::set<std::string>{"code", "count", "frame", "list", "name", "viaHook"}));
}

TEST(ModelIntrospection, SubclassRedeclarationWinsAndEmptyClassImportsNothing) {
    MMTSubMarkers sub;
    const MMModelClassProperty* name = record(sub, "name");
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->isOptional);
    // An equal count shows that the redeclared name replaced the inherited record instead of
    // adding a second one.
    EXPECT_EQ(sub.properties().size(), MMTMarkers().properties().size());

    MMTEmpty empty;
    EXPECT_TRUE(empty.properties().empty());
    NSErrorPtr error;
    // The key "a" matches no property, yet import still reports success.
    EXPECT_TRUE(empty.initWithDictionary(json(R"({"a":1})"), &error));
    EXPECT_EQ(empty.toDictionary(), Value(Value::Dictionary{}));
}

TEST(ModelIntrospection, ReadOnlyPropertiesAreNeitherImportedNorExported) {
    auto m = std::make_shared<MMTMarkers>();
    // The "computed" key is skipped, and the getter still returns "c".
    m->mergeFromDictionary(json(R"({"computed":"x","name":"n"})"), false);
    EXPECT_EQ(m->name(), "n");
    const std::vector<std::string> keys{"name", "computed"};
    // Even when computed is asked for by key, it is left out of the output.
    EXPECT_EQ(m->toDictionaryWithKeys(&keys), json(R"({"name":"n"})"));
    // The struct property has no conversion to JSON.
    EXPECT_FALSE(m->toJSONString());
}

// Once a marker drops a property, the markers after it do nothing: an Index behind Ignore names
// no index property. An Index before Ignore has named it already.
class MMTIgnoredThenIndex : public MMModel {
    NS_CLASS(MMTIgnoredThenIndex, MMModel)
    NS_PROPERTY(std::string, code, setCode, "&,N", Ignore, Index)
    NS_PROPERTY(std::string, name, setName, "&,N")
};

class MMTIndexThenIgnored : public MMModel {
    NS_CLASS(MMTIndexThenIgnored, MMModel)
    NS_PROPERTY(std::string, code, setCode, "&,N", Index, Ignore)
    NS_PROPERTY(std::string, name, setName, "&,N")
};

// Both classes drop code from the records; only the order of the markers decides whether code
// still names the index property.
TEST(ModelIntrospection, MarkersAfterIgnoreDoNothing) {
    struct Case {
        const char* what;
        ObjCClass& cls;
        std::optional<std::string> index;
    } cases[] = {
        {"Ignore, then Index", MMTIgnoredThenIndex::classObject(), std::nullopt},
        {"Index, then Ignore", MMTIndexThenIgnored::classObject(), "code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Value input = json(R"({"code":"x","name":"n"})");
        MMModelPtr a = MMModel::modelWithDictionary(c.cls, input);
        MMModelPtr b = MMModel::modelWithDictionary(c.cls, input);
        ASSERT_TRUE(a && b);
        EXPECT_FALSE(record(*a, "code"));
        EXPECT_EQ(a->indexPropertyName(), c.index);
        // Only an index property makes two models with the same values equal.
        EXPECT_EQ(a->isEqual(*b), c.index.has_value());
    }
}

// Names beginning beyond ASCII: the accessors' names carry the first character's upper-case
// form, so a model's own setter and getter are found for them too.
class MMTWideNames : public MMModel {
    NS_CLASS(MMTWideNames, MMModel)
    NS_PROPERTY(std::string, ärger, setÄrger, "&,N")
    NS_PROPERTY(std::string, ßaft, setSSaft, "&,N")
public:
    // Records the selectors of the custom setters in the order they ran.
    std::vector<std::string> calls;
};

NS_CLASS_LOAD(MMTWideNames) {
    // Registers custom setters for both properties. Each lambda captures its own selector and
    // records it when called. ärger's setter uses the NSString form, and ßaft's uses the
    // JSONObject form with the upper-case "SS".
    for (const char* selector : {"setÄrgerWithNSString:", "setSSaftWithJSONObject:"})
        cls.addInstanceOperation(selector, [selector](NSObject& self, const Value::Array&) {
            dynamic_cast<MMTWideNames&>(self).calls.push_back(selector);
            return Value();
        });
    // A custom getter for ärger, so the export must return "exported" instead of the imported "a".
    cls.addInstanceOperation("JSONObjectForÄrger", [](NSObject&, const Value::Array&) { return Value("exported"); });
}

TEST(ModelIntrospection, AccessorNamesCapitaliseTheFirstCharacterBeyondASCII) {
    MMTWideNames m;
    struct Case {
        const char* name;
        const char* description;
    } cases[] = {
        {"ärger",
         "@property NSString* ärger (Standard JSON type, Getter = JSONObjectForÄrger, Setters = [setÄrgerWithNSString:])"},
        // The full upper-case form of a character may be longer than the character.
        {"ßaft", "@property NSString* ßaft (Standard JSON type, Setters = [setSSaftWithJSONObject:])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MMModelClassProperty* p = record(m, c.name);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->description(), c.description);
    }

    auto filled = MMModel::modelWithDictionary<MMTWideNames>(json(R"({"ärger":"a","ßaft":"b"})"));
    ASSERT_TRUE(filled);
    // The calls are sorted so the comparison does not depend on the order in which import visits
    // properties.
    std::sort(filled->calls.begin(), filled->calls.end());
    EXPECT_EQ(filled->calls, (std::vector<std::string>{"setSSaftWithJSONObject:", "setÄrgerWithNSString:"}));
    EXPECT_EQ(filled->toDictionary().objectForKey(Value("ärger")).stringValue(), "exported");
}

}  // namespace
