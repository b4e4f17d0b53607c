// Import of JSON dictionaries into models: required and optional keys, nulls, key mapping,
// nested models and lists with their error key paths, conversions and the declaration errors.

#include <gtest/gtest.h>

#include "TestModels.h"

#include <platform_runtime/NSException.h>

namespace {

// Several tests here install a global key mapper, so it is cleared both before and after each
// test.
class ModelImport : public ::testing::Test {
protected:
    void SetUp() override {
        installTestHooks();
        MMModel::setGlobalKeyMapper(nullptr);
    }
    void TearDown() override { MMModel::setGlobalKeyMapper(nullptr); }
};

// Gives text for assertion messages, and "<no error>" when the pointer is empty.
std::string description(const NSErrorPtr& e) { return e ? e->localizedDescription() : "<no error>"; }

// The unknown "extra" key is ignored without error. The optional nickname and street are absent
// and stay unset.
TEST_F(ModelImport, FillsDeclaredPropertiesAndIgnoresUnknownKeys) {
    NSErrorPtr error;
    auto p = MMModel::modelWithDictionary<MMTPerson>(
        json(R"({"name":"Ada","age":36,"isActive":true,"extra":[1,2],"address":{"city":"Lund"}})"), &error);
    ASSERT_TRUE(p) << description(error);
    EXPECT_EQ(p->name(), "Ada");
    EXPECT_EQ(p->age(), 36);
    EXPECT_TRUE(p->isActive());
    EXPECT_FALSE(p->nickname());
    ASSERT_TRUE(p->address());
    EXPECT_EQ(p->address()->city(), "Lund");
    EXPECT_FALSE(p->address()->street());
}

TEST_F(ModelImport, NullAndMissingKeys) {
    struct Case {
        const char* what;
        const char* json;
        bool ok;
        const char* description;
        const char* keyPath;
    };
    const Case cases[] = {
        {"null for an optional property", R"({"name":"A","age":1,"isActive":false,"nickname":null})", true, "", ""},
        {"null for a required property", R"({"name":null,"age":1,"isActive":false})", false,
         "Invalid JSON data: Value of required model key name is null", "name"},
        {"null for a required primitive", R"({"name":"A","age":null,"isActive":false})", false,
         "Invalid JSON data: Value of required model key age is null", "age"},
        {"a missing required key",
         R"({"name":"A","isActive":false})", false,
         "Invalid JSON data. Required JSON keys are missing from the input. Check the error user information.",
         "<none>"},
        {"a JSON array for a primitive", R"({"name":"A","age":[1],"isActive":false})", false,
         "Invalid JSON data. The JSON type mismatches the expected type. Check the error user information.", "age"},
        {"a JSON object for a bool", R"({"name":"A","age":1,"isActive":{"x":1}})", false,
         "Invalid JSON data. The JSON type mismatches the expected type. Check the error user information.",
         "isActive"},
        {"a nested model that is not an object", R"({"name":"A","age":1,"isActive":true,"address":"x"})", true, "",
         ""},
    };
    // Successful cases skip the error checks. The last case shows that an address that isn't an
    // object does not fail the import.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NSErrorPtr error;
        auto p = MMModel::modelWithDictionary<MMTPerson>(json(c.json), &error);
        EXPECT_EQ(static_cast<bool>(p), c.ok);
        if (c.ok) continue;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "MMModelErrorDomain");
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(error->localizedDescription(), c.description);
        EXPECT_EQ(keyPathOf(error), c.keyPath);
    }
}

// The missing-key check runs before any property is assigned, so the nickname in the input is not
// set when the import fails.
TEST_F(ModelImport, MissingKeysAreListedByPropertyNameBeforeAnythingIsAssigned) {
    auto p = std::make_shared<MMTPerson>();
    NSErrorPtr error;
    EXPECT_FALSE(p->initWithDictionary(json(R"({"nickname":"x"})"), &error));
    ASSERT_TRUE(error);
    // The missing keys are listed as property names, here as age, isActive, name.
    EXPECT_EQ(error->userInfo().at(Value(kMMModelMissingKeys)), Value::array({"age", "isActive", "name"}));
    EXPECT_FALSE(p->nickname());
}

// Codes from these cases: null dictionary 5, text that doesn't parse 3, a top-level array or
// string 1, text the encoding can't represent 5.
TEST_F(ModelImport, BadInputs) {
    struct Case {
        const char* what;
        std::function<bool(MMTPerson&, NSErrorPtr*)> run;
        int64_t code;
    };
    const Case cases[] = {
        {"absent dictionary", [](MMTPerson& p, NSErrorPtr* e) { return p.initWithDictionary(Value(), e); }, 5},
        {"bytes that are not JSON",
         [](MMTPerson& p, NSErrorPtr* e) { return p.initWithString("{\"name\":", e); }, 3},
        {"a JSON array", [](MMTPerson& p, NSErrorPtr* e) { return p.initWithString("[1,2]", e); }, 1},
        {"a JSON text", [](MMTPerson& p, NSErrorPtr* e) { return p.initWithDictionary(Value("x"), e); }, 1},
        // The encoding cannot hold the text, so there are no bytes to read.
        {"text the encoding cannot hold",
         [](MMTPerson& p, NSErrorPtr* e) {
             // The name holds non-ASCII bytes, which ASCII encoding can't represent.
             return p.initWithString("{\"name\":\"\xC3\x85sa\",\"age\":1,\"isActive\":true}", NSASCIIStringEncoding, e);
         },
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MMTPerson p;
        NSErrorPtr error;
        EXPECT_FALSE(c.run(p, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
    }
    NSErrorPtr error;
    MMTPerson p;
    // A top-level JSON array reaches the dictionary check, and the description names
    // initWithDictionary and NSDictionary.
    p.initWithString("[1]", &error);
    EXPECT_EQ(error->localizedDescription(),
              "Invalid JSON data: Attempt to initialize MMModel object using initWithDictionary:error: but the "
              "dictionary parameter was not an 'NSDictionary'.");

    // Text in an encoding that can hold it is written in it and read back as JSON.
    const std::pair<const char*, NSStringEncoding> encodings[] = {
        {"UTF-16", NSUTF16StringEncoding},
        {"UTF-16 little-endian", NSUTF16LittleEndianStringEncoding},
        {"UTF-32 big-endian", NSUTF32BigEndianStringEncoding},
    };
    // The same text, with its non-ASCII name, imports in each wide encoding, and the name comes
    // back byte for byte.
    for (const auto& [what, encoding] : encodings) {
        SCOPED_TRACE(what);
        error.reset();
        MMTPerson wide;
        ASSERT_TRUE(wide.initWithString("{\"name\":\"\xC3\x85sa\",\"age\":1,\"isActive\":true}", encoding, &error))
            << (error ? error->localizedDescription() : "");
        EXPECT_EQ(wide.name(), "\xC3\x85sa");
    }
    MMTPerson ascii;
    // ASCII-only text in ASCII encoding imports fine, so the earlier failure comes from the
    // content, not the encoding choice.
    EXPECT_TRUE(ascii.initWithString(R"({"name":"Asa","age":1,"isActive":true})", NSASCIIStringEncoding, &error));
}

TEST_F(ModelImport, ClassKeyMapperRenamesAndTheModelNameIsIgnored) {
    NSErrorPtr error;
    // The class mapper reads isSigned from "signed". The JSON key "isSigned" matches the
    // property's own name but is ignored, so true wins over false.
    auto b = MMModel::modelWithDictionary<MMTBuild>(json(R"({"buildid":"19A1","signed":true,"isSigned":false})"),
                                                     &error);
    ASSERT_TRUE(b) << description(error);
    EXPECT_TRUE(b->isSigned());

    // With only "isSigned" given, the required key counts as missing, and it is reported by its
    // property name.
    b = MMModel::modelWithDictionary<MMTBuild>(json(R"({"buildid":"19A1","isSigned":true})"), &error);
    EXPECT_FALSE(b);
    EXPECT_EQ(error->userInfo().at(Value(kMMModelMissingKeys)), Value::array({"isSigned"}));
}

TEST_F(ModelImport, GlobalKeyMapperAppliesWhereTheClassMapperLeavesTheName) {
    // This mapper turns the upper-case JSON keys used below into the lower-case names of the
    // model.
    MMModel::setGlobalKeyMapper(MMKeyMapper::mapperFromUpperCaseToLowerCase());
    NSErrorPtr error;
    // The class mapper renames isSigned (it wins); buildid maps to itself, so the global applies.
    auto b = MMModel::modelWithDictionary<MMTBuild>(json(R"({"BUILDID":"19A1","signed":true})"), &error);
    ASSERT_TRUE(b) << description(error);
    EXPECT_EQ(b->buildid(), "19A1");
    EXPECT_TRUE(b->isSigned());
}

TEST_F(ModelImport, DottedKeyPaths) {
    // city is read from the dotted path place.city.
    MMModel::setGlobalKeyMapper(MMKeyMapper::initWithModelToJSONDictionary({{"city", "place.city"}}));
    struct Case {
        const char* what;
        const char* json;
        std::optional<std::string> city;
    };
    // First step a number: the whole text "place.city" is then read as one top-level key, giving
    // Bergen. Second step missing: city, which is required, counts as missing.
    const Case cases[] = {
        {"nested object", R"({"place":{"city":"Oslo"}})", "Oslo"},
        {"first step holds a number", R"({"place":3,"place.city":"Bergen"})", "Bergen"},
        {"second step missing", R"({"place":{"town":"x"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NSErrorPtr error;
        auto a = MMModel::modelWithDictionary<MMTAddress>(json(c.json), &error);
        // Whether the case has a city says whether the import should succeed.
        ASSERT_EQ(static_cast<bool>(a), c.city.has_value()) << description(error);
        if (a) {
            EXPECT_EQ(a->city(), *c.city);
        } else {
            EXPECT_EQ(error->userInfo().at(Value(kMMModelMissingKeys)), Value::array({"city"}));
        }
    }
}

// A key path whose step lands on a list reads the rest of the path in every element (a
// missing key gives null there); an element without keys sends the lookup back to the
// top-level key of the whole dotted text.
TEST_F(ModelImport, DottedKeyPathsThroughLists) {
    // any is read from the path list.name.
    MMModel::setGlobalKeyMapper(MMKeyMapper::initWithModelToJSONDictionary({{"any", "list.name"}}));
    struct Case {
        const char* what;
        const char* json;
        Value any;
    };
    // In the last case the path ends on a list, so that list itself is the value and is not
    // walked.
    const Case cases[] = {
        {"every element has the key", R"({"list":[{"name":"a"},{"name":"b"}]})", Value::array({"a", "b"})},
        {"an element lacks the key", R"({"list":[{"name":"a"},{"other":1}]})", Value::array({"a", Value()})},
        {"an empty list", R"({"list":[]})", Value(Value::Array{})},
        {"an element without keys", R"({"list":[{"name":"a"},7],"list.name":"whole"})", Value("whole")},
        {"an element without keys and no whole key", R"({"list":[7]})", Value()},
        {"a list deeper in the path", R"({"list":{"name":[1,2]}})", Value::array({1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NSErrorPtr error;
        // Only any is given, and the import still succeeds. The other MMTTypes properties are
        // therefore not required.
        auto t = MMModel::modelWithDictionary<MMTTypes>(json(c.json), &error);
        ASSERT_TRUE(t) << description(error);
        EXPECT_EQ(t->any(), c.any);
    }
}

TEST_F(ModelImport, NestedErrorsCarryTheirKeyPath) {
    struct Case {
        const char* what;
        const char* json;
        const char* keyPath;
    };
    const Case cases[] = {
        {"bad element of a model list",
         R"({"name":"A","age":1,"isActive":true,"tags":[{"label":"a","weight":1},{"label":null,"weight":2}]})",
         "tags[1].label"},
        // The nested list's error is indexed within that list.
        {"nested list inside a model list fails the whole import",
         R"({"name":"A","age":1,"isActive":true,"tags":[{"label":"a","weight":1},[{"label":"b","weight":[]}]]})",
         "tags[0].weight"},
        {"model list that is not an array", R"({"name":"A","age":1,"isActive":true,"tags":{"label":"a"}})", "tags"},
        {"required field of a nested model", R"({"name":"A","age":1,"isActive":true,"address":{"street":"x"}})",
         "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NSErrorPtr error;
        auto p = MMModel::modelWithDictionary<MMTPerson>(json(c.json), &error);
        // An optional nested model that fails is skipped; the others fail the import.
        if (std::string(c.keyPath) == "<none>") {
            ASSERT_TRUE(p);
            EXPECT_FALSE(p->address());
            continue;
        }
        // Every remaining case fails the whole import with code 1 and a key path.
        EXPECT_FALSE(p);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(keyPathOf(error), c.keyPath);
    }
}

TEST_F(ModelImport, ListsOfModelsAndDictionariesOfModels) {
    NSErrorPtr error;
    // builds holds a model and a nested list. byName maps a key to a model.
    auto c = MMModel::modelWithDictionary<MMTCatalogue>(
        json(R"({"builds":[{"buildid":"a","signed":true},[{"buildid":"b","signed":false}]],
                 "byName":{"x":{"buildid":"c","signed":true}}})"),
        &error);
    ASSERT_TRUE(c) << description(error);
    ASSERT_EQ(c->builds().size(), 2u);  // the inner list is flattened
    EXPECT_EQ(c->builds()[1]->buildid(), "b");
    auto x = c->byName().at(Value("x")).objectAs<MMTBuild>();
    ASSERT_TRUE(x);
    EXPECT_EQ(x->buildid(), "c");

    // A failure inside a dictionary of models gives the key path byName.x.isSigned, which uses the
    // property name, not the JSON key "signed".
    c = MMModel::modelWithDictionary<MMTCatalogue>(
        json(R"({"builds":[],"byName":{"x":{"buildid":"c","signed":[]}}})"), &error);
    EXPECT_FALSE(c);
    EXPECT_EQ(keyPathOf(error), "byName.x.isSigned");
}

// Each case imports one key into MMTTypes and checks how the value was converted into the
// property's type.
TEST_F(ModelImport, ConversionsIntoPropertyTypes) {
    struct Case {
        const char* json;
        std::function<void(const MMTTypes&)> check;
    };
    // Worked values: "abc" becomes 0. Offset dates with and without colons both give 1614830767,
    // and the Z form gives 3600 seconds more. A date without a time gives no date. The number
    // 86400 is read as seconds since 1970.
    const Case cases[] = {
        {R"({"text":42})", [](const MMTTypes& t) { EXPECT_EQ(t.text(), "42"); }},
        {R"({"text":"plain"})", [](const MMTTypes& t) { EXPECT_EQ(t.text(), "plain"); }},
        {R"({"number":"12.5"})", [](const MMTTypes& t) { EXPECT_EQ(t.number().value, Value(12.5)); }},
        {R"({"number":"abc"})", [](const MMTTypes& t) { EXPECT_EQ(t.number().value, Value(0)); }},
        {R"({"flag":"yes"})", [](const MMTTypes& t) { EXPECT_TRUE(t.flag()); }},
        {R"({"flag":0})", [](const MMTTypes& t) { EXPECT_FALSE(t.flag()); }},
        {R"({"count":"17"})", [](const MMTTypes& t) { EXPECT_EQ(t.count(), 17); }},
        {R"({"ratio":2})", [](const MMTTypes& t) { EXPECT_DOUBLE_EQ(t.ratio(), 2.0); }},
        {R"({"url":"https://example.org/a?b=1"})",
         [](const MMTTypes& t) {
             ASSERT_TRUE(t.url());
             EXPECT_EQ(t.url()->absoluteString(), "https://example.org/a?b=1");
         }},
        {R"({"url":"not a url"})", [](const MMTTypes& t) { EXPECT_FALSE(t.url()); }},
        {R"({"date":"2021-03-04T05:06:07+01:00"})",
         [](const MMTTypes& t) {
             ASSERT_TRUE(t.date());
             EXPECT_DOUBLE_EQ(t.date()->timeIntervalSince1970(), 1614830767.0);
         }},
        {R"({"date":"2021-03-04T050607+0100"})",
         [](const MMTTypes& t) {
             ASSERT_TRUE(t.date());
             EXPECT_DOUBLE_EQ(t.date()->timeIntervalSince1970(), 1614830767.0);
         }},
        {R"({"date":"2021-03-04T05:06:07Z"})",
         [](const MMTTypes& t) {
             ASSERT_TRUE(t.date());
             EXPECT_DOUBLE_EQ(t.date()->timeIntervalSince1970(), 1614834367.0);
         }},
        {R"({"date":"2021-03-04"})", [](const MMTTypes& t) { EXPECT_FALSE(t.date()); }},
        {R"({"date":86400})",
         [](const MMTTypes& t) {
             ASSERT_TRUE(t.date());
             EXPECT_DOUBLE_EQ(t.date()->timeIntervalSince1970(), 86400.0);
         }},
        {R"({"decimal":"12.345"})",
         [](const MMTTypes& t) {
             ASSERT_TRUE(t.decimal());
             EXPECT_EQ(t.decimal()->stringValue(), "12.345");
         }},
        {R"({"set":[1,2,2]})",
         [](const MMTTypes& t) {
             EXPECT_TRUE(t.set().value.isSet());
             // [1,2,2] holds duplicates, so the set keeps 2 members, and it is immutable unlike
             // the mutable set below.
             EXPECT_EQ(t.set().value.count(), 2u);
             EXPECT_FALSE(t.set().value.isMutable());
         }},
        {R"({"mutableSet":["a"]})", [](const MMTTypes& t) { EXPECT_TRUE(t.mutableSet().value.isMutable()); }},
        {R"({"mutableList":[1]})",
         [](const MMTTypes& t) {
             EXPECT_TRUE(t.mutableList().value.isArray());
             EXPECT_TRUE(t.mutableList().value.isMutable());
         }},
        {R"({"mutableDict":{"a":1}})", [](const MMTTypes& t) { EXPECT_TRUE(t.mutableDict().value.isMutable()); }},
        {R"({"mutableText":"x"})",
         [](const MMTTypes& t) {
             EXPECT_EQ(t.mutableText().value, Value("x"));
             EXPECT_TRUE(t.mutableText().value.isMutable());
         }},
        {R"({"dict":[]})", [](const MMTTypes& t) { EXPECT_TRUE(t.dict().empty()); }},
        {R"({"dict":{"k":"v"}})", [](const MMTTypes& t) { EXPECT_EQ(t.dict().at(Value("k")), Value("v")); }},
        {R"({"zone":"Europe/Oslo"})",
         [](const MMTTypes& t) {
             ASSERT_TRUE(t.zone());
             EXPECT_EQ(t.zone()->name(), "Europe/Oslo");
         }},
        {R"({"zone":"Nowhere/Special"})", [](const MMTTypes& t) { EXPECT_FALSE(t.zone()); }},
        {R"({"any":[1,{"a":null}]})", [](const MMTTypes& t) { EXPECT_EQ(t.any(), json(R"([1,{"a":null}])")); }},
    };
    // Each case imports and then runs its own checks. A failed import prints the error's
    // description.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        NSErrorPtr error;
        auto t = MMModel::modelWithDictionary<MMTTypes>(json(c.json), &error);
        ASSERT_TRUE(t) << description(error);
        c.check(*t);
    }
}

TEST_F(ModelImport, ValuesThatCannotBeConvertedAreTypeMismatches) {
    struct Case {
        const char* json;
        const char* mismatch;
    };
    // Each mismatch message names the expected class and Class.property, and the point struct is
    // named "(null)". An empty array for dict was accepted above, but [1] is refused here.
    const Case cases[] = {
        {R"({"date":{"a":1}})", "NSDate type not supported for MMTTypes.date"},
        {R"({"url":12})", "NSURL type not supported for MMTTypes.url"},
        {R"({"point":"1,2"})", "(null) type not supported for MMTTypes.point"},
        {R"({"dict":[1]})", "NSArray type not supported for MMTTypes.dict"},
        // A decimal number is read from text only: there is no conversion from a JSON number.
        {R"({"decimal":12.5})", "NSDecimalNumber type not supported for MMTTypes.decimal"},
        {R"({"zone":3})", "NSTimeZone type not supported for MMTTypes.zone"},
        {R"({"set":{"a":1}})", "NSSet type not supported for MMTTypes.set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        NSErrorPtr error;
        EXPECT_FALSE(MMModel::modelWithDictionary<MMTTypes>(json(c.json), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 1);
        EXPECT_EQ(error->userInfo().at(Value(kMMModelTypeMismatch)), Value(c.mismatch));
    }
}

// Element-model lists and dictionaries name the shape they expected; values no JSON parser makes
// are refused by their class.
TEST_F(ModelImport, WrongShapesForElementModelsAndNonJSONValuesAreRefused) {
    struct Case {
        const char* what;
        Value input;
        const char* mismatch;  // nullptr: a plain invalid-data error
        const char* description;
        const char* keyPath;
    };
    // A date can only reach the import when a dictionary is built in code. It is refused as not
    // allowed in JSON, with no mismatch entry, and the error carries the key path builds.
    const Case cases[] = {
        {"object for a list of models", json(R"({"builds":{"buildid":"x","signed":true}})"),
         "Property 'builds' is declared as NSArray<MMTBuild>* but the corresponding JSON value is not a JSON Array.",
         "Invalid JSON data. The JSON type mismatches the expected type. Check the error user information.", "builds"},
        {"list for a dictionary of models", json(R"({"builds":[],"byName":[{"buildid":"x","signed":true}]})"),
         "Property 'byName' is declared as NSDictionary<MMTBuild>* but the corresponding JSON value is not a JSON "
         "Object.",
         "Invalid JSON data. The JSON type mismatches the expected type. Check the error user information.", "byName"},
        {"a date value", Value::dict({{"builds", Value(NSDate::dateWithTimeIntervalSince1970(0))}}), nullptr,
         "Invalid JSON data: Type NSDate is not allowed in JSON.", "builds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NSErrorPtr error;
        EXPECT_FALSE(MMModel::modelWithDictionary<MMTCatalogue>(c.input, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kMMModelErrorInvalidData);
        EXPECT_EQ(error->localizedDescription(), c.description);
        EXPECT_EQ(keyPathOf(error), c.keyPath);
        // The mismatch entry must be present exactly when the case names a message.
        auto mismatch = error->userInfo().find(Value(kMMModelTypeMismatch));
        if (c.mismatch) {
            ASSERT_NE(mismatch, error->userInfo().end());
            EXPECT_EQ(mismatch->second, Value(c.mismatch));
        } else {
            EXPECT_EQ(mismatch, error->userInfo().end());
        }
    }
}

TEST_F(ModelImport, MergeChangesOnlyThePresentKeys) {
    NSErrorPtr error;
    // A merge changes only the keys present. The null name is passed over without failing, so name
    // stays "A".
    auto p = MMModel::modelWithDictionary<MMTPerson>(json(R"({"name":"A","age":1,"isActive":true})"), &error);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->mergeFromDictionary(json(R"({"age":2,"name":null})"), true, &error));
    EXPECT_EQ(p->name(), "A");
    EXPECT_EQ(p->age(), 2);
    EXPECT_TRUE(p->isActive());

    auto b = MMModel::modelWithDictionary<MMTBuild>(json(R"({"buildid":"x","signed":false})"), &error);
    ASSERT_TRUE(b);
    // With mapping off, "signed" matches no property, so isSigned keeps false.
    b->mergeFromDictionary(json(R"({"signed":true})"), false, &error);
    EXPECT_FALSE(b->isSigned());  // without key mapping "signed" names nothing
    b->mergeFromDictionary(json(R"({"signed":true})"), true, &error);
    EXPECT_TRUE(b->isSigned());

    // The global mapper applies with and without the class's mapping; the class's mapper, when
    // used and changing a name, comes first.
    MMModel::setGlobalKeyMapper(MMKeyMapper::mapperFromUpperCaseToLowerCase());
    // With the class mapping off, both upper-case keys still reach their properties through the
    // global mapper.
    EXPECT_TRUE(b->mergeFromDictionary(json(R"({"ISSIGNED":false,"BUILDID":"y"})"), false, &error));
    EXPECT_FALSE(b->isSigned());
    EXPECT_EQ(b->buildid(), "y");
    // With the class mapping on, isSigned is read from "signed", so ISSIGNED false is passed over.
    // buildid still comes through the global mapper.
    EXPECT_TRUE(b->mergeFromDictionary(json(R"({"signed":true,"ISSIGNED":false,"BUILDID":"z"})"), true, &error));
    EXPECT_TRUE(b->isSigned());
    EXPECT_EQ(b->buildid(), "z");
    MMModel::setGlobalKeyMapper(nullptr);

    // An absent dictionary merges nothing and is no failure; a value that is no dictionary is.
    error.reset();
    // A null dictionary merges nothing and succeeds with no error. An array is refused with code 1
    // and leaves age at 2.
    EXPECT_TRUE(p->mergeFromDictionary(Value(), true, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(p->name(), "A");
    EXPECT_EQ(p->age(), 2);
    EXPECT_FALSE(p->mergeFromDictionary(Value::array({1}), true, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(p->age(), 2);
}

// Nested models whose class has an index property, alone, in a list and in a dictionary.
class MMTTagHolder : public MMModel {
    // All three holders are optional and hold MMTTag, whose index is label, so a merge can change
    // weight while the models still compare as equal.
    NS_CLASS(MMTTagHolder, MMModel)
    NS_PROPERTY(std::shared_ptr<MMTTag>, main, setMain, "&,N", Optional)
    NS_PROPERTY(std::vector<std::shared_ptr<MMTTag>>, all, setAll, "&,N", Optional)
    NS_PROPERTY(Value::Dictionary, byName, setByName, "&,N", MMTTag, Optional)
};

// Counts every change notification it receives, whatever the key path.
class ChangeCounter : public NSObject {
public:
    int changes = 0;
    void observeValueForKeyPath(const std::string&, NSObject*, const Value&, void*) override { ++changes; }
};

// A nested model equal to the one in place (same index value) may still carry new values: a
// merge stores it whether or not anyone observes the model, and observers hear of it.
TEST_F(ModelImport, MergedNestedModelsWithTheSameIndexValueReplaceTheOldOnes) {
    struct Case {
        const char* what;
        const char* key;
        const char* update;
        std::function<int64_t(const MMTTagHolder&)> weight;
    } cases[] = {
        {"a nested model", "main", R"({"main":{"label":"a","weight":5}})",
         [](const MMTTagHolder& h) { return h.main()->weight(); }},
        {"a list of models", "all", R"({"all":[{"label":"a","weight":5}]})",
         [](const MMTTagHolder& h) { return h.all().at(0)->weight(); }},
        {"a dictionary of models", "byName", R"({"byName":{"x":{"label":"a","weight":5}}})",
         [](const MMTTagHolder& h) { return h.byName().at(Value("x")).objectAs<MMTTag>()->weight(); }},
    };
    // Each case runs first unobserved, then observed, on a freshly imported holder.
    for (bool observed : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (observed ? ", observed" : ""));
            auto holder = MMModel::modelWithDictionary<MMTTagHolder>(json(
                R"({"main":{"label":"a","weight":1},"all":[{"label":"a","weight":1}],
                    "byName":{"x":{"label":"a","weight":1}}})"));
            ASSERT_TRUE(holder);
            ASSERT_EQ(c.weight(*holder), 1);
            auto counter = std::make_shared<ChangeCounter>();
            // The observer watches only the property this case merges.
            if (observed) holder->addObserver(*counter, c.key, 0);
            NSErrorPtr error;
            EXPECT_TRUE(holder->mergeFromDictionary(json(c.update), true, &error));
            EXPECT_EQ(c.weight(*holder), 5);
            if (!observed) continue;
            // The merge sends exactly one notification for the replaced property.
            EXPECT_EQ(counter->changes, 1);
            // The observer is removed before the holder and counter go out of scope.
            holder->removeObserver(*counter, c.key);
        }
    }
}

class MMTValidated : public MMModel {
    NS_CLASS(MMTValidated, MMModel)
    NS_PROPERTY(int64_t, size, setSize, "N")
public:
    // Runs after the model has been filled. A negative size refuses the whole import.
    bool validate(NSErrorPtr* error) override {
        if (size() >= 0) return true;
        // error may be null, so it is written only when the caller passed one.
        if (error) *error = MMModelError::errorModelIsInvalid();
        return false;
    }
};

TEST_F(ModelImport, ValidationRefusesAFilledModel) {
    NSErrorPtr error;
    EXPECT_TRUE(MMModel::modelWithDictionary<MMTValidated>(json(R"({"size":3})"), &error));
    EXPECT_FALSE(MMModel::modelWithDictionary<MMTValidated>(json(R"({"size":-3})"), &error));
    // Code 4 comes from the invalid-model error built in validate.
    EXPECT_EQ(error->code(), 4);
}

class MMTCustomSetters : public MMModel {
    NS_CLASS(MMTCustomSetters, MMModel)
    NS_PROPERTY(std::string, firstName, setFirstName, "&,N")
public:
    // Records which custom setter ran, so the test can see which path the import took.
    std::string via;
};

NS_CLASS_LOAD(MMTCustomSetters) {
    // A string value is handed to this setter.
    cls.addInstanceOperation("setFirstNameWithNSString:", [](NSObject& self, const Value::Array& args) {
        auto& m = dynamic_cast<MMTCustomSetters&>(self);
        m.via = "string";
        m.setFirstName(args[0].asStdString());
        return Value();
    });
    // Values of any other family, such as the number 7, go to this setter. stringValue turns 7
    // into "7", which the setter stores as "#7".
    cls.addInstanceOperation("setFirstNameWithJSONObject:", [](NSObject& self, const Value::Array& args) {
        auto& m = dynamic_cast<MMTCustomSetters&>(self);
        m.via = "generic";
        m.setFirstName("#" + args[0].stringValue());
        return Value();
    });
}

TEST_F(ModelImport, CustomSettersByValueFamily) {
    auto s = MMModel::modelWithDictionary<MMTCustomSetters>(json(R"({"firstName":"Bo"})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->via, "string");
    EXPECT_EQ(s->firstName(), "Bo");
    s = MMModel::modelWithDictionary<MMTCustomSetters>(json(R"({"firstName":7})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->via, "generic");
    EXPECT_EQ(s->firstName(), "#7");

    // The null and allowed-type checks come first: neither value reaches a setter.
    struct Case {
        const char* what;
        Value input;
        const char* description;
    } refused[] = {
        {"null", json(R"({"firstName":null})"), "Invalid JSON data: Value of required model key firstName is null"},
        {"a date", Value::dict({{"firstName", Value(NSDate::dateWithTimeIntervalSince1970(0))}}),
         "Invalid JSON data: Type NSDate is not allowed in JSON."},
    };
    // Both inputs are refused before either setter runs, so via stays empty.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto m = std::make_shared<MMTCustomSetters>();
        NSErrorPtr error;
        EXPECT_FALSE(m->initWithDictionary(c.input, &error));
        EXPECT_EQ(m->via, "");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->localizedDescription(), c.description);
    }
}

// The property is a raw Value, which the import rejects by throwing rather than with an error.
class MMTUntyped : public MMModel {
    NS_CLASS(MMTUntyped, MMModel)
    NS_PROPERTY(Value, anything, setAnything, "&,N")
};

// The element class name matches no model class, so importing an array value into items throws.
class MMTBadProtocol : public MMModel {
    NS_CLASS(MMTBadProtocol, MMModel)
    NS_PROPERTY(Value::Array, items, setItems, "&,N", NoSuchModelClass)
};

TEST_F(ModelImport, DeclarationErrorsRaise) {
    try {
        MMModel::modelWithDictionary<MMTUntyped>(json(R"({"anything":1})"));
        ADD_FAILURE() << "no exception";
    } catch (const NSException& e) {
        // The exception's name and reason identify the class and property whose type is not
        // supported.
        EXPECT_EQ(e.name(), "MMModelProperty type not allowed");
        EXPECT_EQ(e.reason(), "Property type of MMTUntyped.anything is not supported by MMModel.");
    }
    try {
        MMModel::modelWithDictionary<MMTBadProtocol>(json(R"({"items":[1]})"));
        ADD_FAILURE() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "Bad property protocol declaration");
        EXPECT_EQ(e.reason(), "<NoSuchModelClass> is not allowed MMModel property protocol, and not a MMModel class.");
    }
    // A non-array value under an unknown element class passes unchanged.
    EXPECT_FALSE(MMModel::modelWithDictionary<MMTBadProtocol>(json(R"({"items":"x"})")));
}

}  // namespace
