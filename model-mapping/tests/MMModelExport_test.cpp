// Export to dictionaries and JSON text, collection helpers, archiving and copying, equality,
// order and hash by the index property, and the debugging description.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestModels.h"

#include <platform_foundation/NSCoder.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_foundation/NSTimeZone.h>
#include <platform_runtime/NSException.h>

namespace {

// Both fixtures in this document clear the process-wide key mapper before and after each test,
// because several tests install one and it would change how every later model reads and writes its
// keys.
class ModelExport : public ::testing::Test {
protected:
    void SetUp() override {
        installTestHooks();
        MMModel::setGlobalKeyMapper(nullptr);
    }
    // TearDown also resets the default time zone, which ConvertedTypesExportThroughTheirConverters
    // sets to UTC so that its date export has a fixed offset.
    void TearDown() override {
        MMModel::setGlobalKeyMapper(nullptr);
        NSTimeZone::setDefaultTimeZone(nullptr);
    }
};

// The input has every required key, an address with only a city and two tags, and no nickname, so
// a faithful export reproduces this text exactly.
const char* kPerson =
    R"({"name":"Ada","age":36,"isActive":true,"address":{"city":"Lund"},
        "tags":[{"label":"a","weight":1},{"label":"b","weight":2}]})";

// One model goes through four routes: toDictionary, toJSONString, copy and keyed archiving. Each
// must give back the dictionary it was read from.
TEST_F(ModelExport, RoundTripsThroughDictionaryTextArchiveAndCopy) {
    auto p = MMModel::modelWithDictionary<MMTPerson>(json(kPerson));
    ASSERT_TRUE(p);
    const Value expected = json(kPerson);
    EXPECT_EQ(p->toDictionary(), expected);  // the absent nickname is left out
    // toJSONString may give no text, so it is asserted present before being dereferenced. The text
    // is parsed again before comparing, so key order and spacing don't matter.
    ASSERT_TRUE(p->toJSONString());
    EXPECT_EQ(json(*p->toJSONString()), expected);

    // copy() returns a base-typed pointer. The cast fails, giving null, unless the copy kept the
    // dynamic class MMTPerson.
    auto copy = std::dynamic_pointer_cast<MMTPerson>(p->copy());
    ASSERT_TRUE(copy);
    // The addresses differ, so copy built a new object rather than handing back the original.
    EXPECT_NE(copy.get(), p.get());
    EXPECT_EQ(copy->toDictionary(), expected);
    // This checks that the nested tag list survived the copy element by element, down to the
    // second tag's weight.
    EXPECT_EQ(copy->tags()[1]->weight(), 2);

    NSErrorPtr error;
    // An empty archive counts as failure. The error's description, when there is one, goes into
    // the assertion message.
    Value::Data archive = NSKeyedArchiver::archivedDataWithRootObject(Value(p), true, &error);
    ASSERT_FALSE(archive.empty()) << (error ? error->description() : "");
    // The expected class is named as text. restored is checked before use because the decoded
    // value may not be an MMTPerson.
    Value back = NSKeyedUnarchiver::unarchivedObjectOfClass("MMTPerson", archive, &error);
    auto restored = back.objectAs<MMTPerson>();
    ASSERT_TRUE(restored) << (error ? error->description() : "");
    EXPECT_EQ(restored->toDictionary(), expected);

    const std::vector<std::string> keys{"name", "age"};
    // Only the listed keys, passed by pointer, are exported. Here that gives just name and age out
    // of the five keys the person holds.
    EXPECT_EQ(p->toDictionaryWithKeys(&keys), json(R"({"name":"Ada","age":36})"));
}

// Holds what a model writes into its archive, and hands back entries written earlier (by an
// older run of the program, say) to decode.
class EntryCoder : public NSCoder {
public:
    // This map is the coder's whole storage. Encode calls write into it and decode calls read from
    // it, so a test can inspect what a model wrote or preload what it will read.
    std::map<std::string, Value> entries;
    bool requiresSecureCoding() const override { return true; }
    void encodeObject(const Value& object, const std::string& key) override { entries[key] = object; }
    void encodeBool(bool value, const std::string& key) override { entries[key] = Value(value); }
    void encodeInt64(int64_t value, const std::string& key) override { entries[key] = Value(value); }
    void encodeDouble(double value, const std::string& key) override { entries[key] = Value(value); }
    bool containsValueForKey(const std::string& key) const override { return entries.count(key) != 0; }
    // The count check comes first because std::map's operator[] would insert an empty entry for a
    // missing key. A missing key gives a null Value instead.
    Value decodeObjectForKey(const std::string& key) override { return entries.count(key) ? entries[key] : Value(); }
    // The stored value comes back only when it is a string and "NSString" is among the allowed
    // class names. A stored dictionary therefore decodes as null, which is why the "no text" case
    // below fails.
    Value decodeObjectOfClasses(const std::set<std::string>& classNames, const std::string& key) override {
        Value v = decodeObjectForKey(key);
        return v.isString() && classNames.count("NSString") ? v : Value();
    }
    // The typed decoders all read through decodeObjectForKey, so a missing key is converted from a
    // null Value.
    bool decodeBoolForKey(const std::string& key) override { return decodeObjectForKey(key).boolValue(); }
    int64_t decodeInt64ForKey(const std::string& key) override { return decodeObjectForKey(key).integerValue(); }
    double decodeDoubleForKey(const std::string& key) override { return decodeObjectForKey(key).doubleValue(); }
};

// The archive holds one text entry, "json": the model's JSON text, read back through the text import.
// A required nested model that may be left unset.
class MMTNeedsAddress : public MMModel {
    // The address has no Optional flag, so the model can't be rebuilt from an export that leaves
    // the address out.
    NS_CLASS(MMTNeedsAddress, MMModel)
    NS_PROPERTY(std::shared_ptr<MMTAddress>, address, setAddress, "&,N")
};

// copy goes through export and re-import, so anything the export drops or can't write turns into a
// null copy.
TEST_F(ModelExport, ACopyIsWhatTheExportWritesReadBack) {
    // The unset address is left out of the export, so the copy fails the required-key check.
    EXPECT_FALSE(std::make_shared<MMTNeedsAddress>()->copy());

    // The model is filled by import, so the required address is present and the copy can succeed.
    auto full = MMModel::modelWithDictionary<MMTNeedsAddress>(json(R"({"address":{"city":"Lund"}})"));
    ASSERT_TRUE(full);
    auto copy = std::dynamic_pointer_cast<MMTNeedsAddress>(full->copy());
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->address());
    // A deep copy: the nested model is a new one.
    EXPECT_NE(copy->address().get(), full->address().get());
    // The nested copy still carries the city read into the original.
    EXPECT_EQ(copy->address()->city(), "Lund");

    // An export that throws (a struct without a converter) leaves nothing to copy.
    EXPECT_FALSE(std::make_shared<MMTTypes>()->copy());

    // A model no shared pointer owns (kept on the stack or inside another object) copies too,
    // and stays its caller's.
    MMTAddress kept;
    // initWithDictionary reports success as a bool. Here the model lives on the stack and no
    // shared pointer owns it.
    ASSERT_TRUE(kept.initWithDictionary(json(R"({"city":"Ystad"})")));
    auto keptCopy = std::dynamic_pointer_cast<MMTAddress>(kept.copy());
    ASSERT_TRUE(keptCopy);
    // The copy is a new object owned by its shared pointer, never the stack instance itself.
    EXPECT_NE(keptCopy.get(), &kept);
    EXPECT_EQ(keptCopy->city(), "Ystad");
    // A temporary without an address fails just like the shared one above. Who owns the source
    // makes no difference to the required-key check.
    EXPECT_FALSE(MMTNeedsAddress().copy());
}

// encodeWithCoder writes exactly one entry, "json", holding the export as text. initWithCoder
// succeeds only when that entry is present and holds valid, complete JSON text.
TEST_F(ModelExport, TheArchiveHoldsOnlyTheJSONText) {
    MMTTag tag;
    tag.setLabel("a");
    tag.setWeight(3);
    EntryCoder out;
    tag.encodeWithCoder(out);
    // This is an ASSERT, so the lookups below, which would insert through operator[], never run
    // when the entry is missing.
    ASSERT_EQ(out.entries.size(), 1u);
    ASSERT_TRUE(out.entries.count("json"));
    ASSERT_TRUE(out.entries["json"].isString());
    // Both sides are parsed before comparing, so the key order inside the archived text is free.
    EXPECT_EQ(json(out.entries["json"].asStdString()), json(R"({"label":"a","weight":3})"));

    // Each case preloads the "json" entry, or leaves it out, and says whether initWithCoder should
    // succeed. Every case that fails is refused, not partly filled.
    struct Case {
        const char* what;
        Value stored;
        bool decodes;
    } cases[] = {
        {"text written earlier", Value(R"({"weight":7,"label":"b"})"), true},
        {"text missing a required key", Value(R"({"weight":7})"), false},
        {"text that is no JSON", Value("{"), false},
        {"no text", Value::dict({{"label", "b"}, {"weight", 7}}), false},
        {"no entry", Value(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EntryCoder in;
        // A null stored value stands for "no entry": the key is left out entirely, so
        // containsValueForKey answers false.
        if (!c.stored.isNull()) in.entries["json"] = c.stored;
        MMTTag back;
        // label and weight are checked only after a successful decode. A failed decode leaves back
        // with nothing the test relies on.
        ASSERT_EQ(back.initWithCoder(in), c.decodes);
        if (c.decodes) {
            EXPECT_EQ(back.label(), "b");
            EXPECT_EQ(back.weight(), 7);
        }
    }
}

// MMTBuild's class mapper reads the JSON key "signed" into its isSigned property. The export
// writes under "signed" again, so the dictionary round-trips unchanged.
TEST_F(ModelExport, KeyMappersWriteUnderMappedKeysAndDottedPaths) {
    auto b = MMModel::modelWithDictionary<MMTBuild>(json(R"({"buildid":"x","signed":true})"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->toDictionary(), json(R"({"buildid":"x","signed":true})"));

    // The global mapper maps model keys to dotted JSON paths. Each dot becomes one level of nested
    // object, both when reading and when writing.
    MMModel::setGlobalKeyMapper(
        MMKeyMapper::initWithModelToJSONDictionary({{"city", "place.city"}, {"street", "place.detail.street"}}));
    // city is read from place.city. street is optional and absent from the input.
    auto a = MMModel::modelWithDictionary<MMTAddress>(json(R"({"place":{"city":"Oslo"}})"));
    ASSERT_TRUE(a);
    // The absent optional street leaves its (empty) nested object behind.
    EXPECT_EQ(a->toDictionary(), json(R"({"place":{"city":"Oslo","detail":{}}})"));
}

// Each converted property is written back through its converter. With the default zone set to UTC,
// the date is written at offset +0000; TearDown resets the zone.
TEST_F(ModelExport, ConvertedTypesExportThroughTheirConverters) {
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("UTC"));
    auto t = MMModel::modelWithDictionary<MMTTypes>(json(
        R"({"url":"https://example.org/x","date":"2021-03-04T05:06:07+01:00","set":[2,1],"zone":"Europe/Oslo",
            "decimal":"1.25","mutableList":[1],"number":"3","mutableSet":["m"],"mutableText":"t"})"));
    ASSERT_TRUE(t);
    // The export is restricted to these keys because a full export throws on the point struct, as
    // the end of this test shows.
    const std::vector<std::string> keys{"url",        "date",   "set",        "zone",       "decimal",
                                        "mutableList", "number", "mutableSet", "mutableText"};
    Value out = t->toDictionaryWithKeys(&keys);
    EXPECT_EQ(out.objectForKey(Value("url")), Value("https://example.org/x"));
    // 05:06:07 at +01:00 is the same instant as 04:06:07 UTC, and the output uses the default
    // zone's offset written without a colon.
    EXPECT_EQ(out.objectForKey(Value("date")), Value("2021-03-04T04:06:07+0000"));
    // The set is exported as an array. The input [2,1] comes back as [1,2].
    EXPECT_EQ(out.objectForKey(Value("set")), Value::array({1, 2}));
    EXPECT_EQ(out.objectForKey(Value("zone")), Value("Europe/Oslo"));
    // The decimal is exported as a decimal number value, not as the text "1.25" it was read from.
    EXPECT_EQ(out.objectForKey(Value("decimal")), Value(NSDecimal::fromString("1.25")));
    EXPECT_EQ(out.objectForKey(Value("mutableList")), Value::array({1}));
    // number was read from the text "3" and is written as the number 3.
    EXPECT_EQ(out.objectForKey(Value("number")), Value(3));
    // The mutable set is exported as an array, just like the immutable one.
    EXPECT_EQ(out.objectForKey(Value("mutableSet")), Value::array({"m"}));
    EXPECT_EQ(out.objectForKey(Value("mutableText")), Value("t"));
    // The count shows nothing beyond the requested keys was written.
    EXPECT_EQ(out.count(), keys.size());

    // A struct property has no JSON form: the dictionary export throws, the text export is absent.
    try {
        // Without a key list the export reaches the point property. It throws an NSException that
        // names the missing transformer method.
        t->toDictionary();
        ADD_FAILURE() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "Value transformer not found");
        EXPECT_EQ(e.reason(), "[MMValueTransformer __JSONObjectFromCGPoint:] not found");
    }
    // The text export gives no value here instead of letting the exception escape.
    EXPECT_FALSE(t->toJSONString());
}

TEST_F(ModelExport, ListsOfModelsKeepOtherElements) {
    // builds holds MMTBuild models, which are exported as a list of dictionaries under their JSON
    // key names.
    auto c = MMModel::modelWithDictionary<MMTCatalogue>(json(R"({"builds":[{"buildid":"a","signed":true}]})"));
    ASSERT_TRUE(c);
    Value builds = c->toDictionary().objectForKey(Value("builds"));
    EXPECT_EQ(builds, json(R"([{"buildid":"a","signed":true}])"));

    auto p = std::make_shared<MMTPerson>();
    p->setName("x");
    Value mixed = Value::array({Value(c->builds()[0]), "text"});
    // Unlike a list property, where other values are kept (see
    // ModelElementsExportAsDictionariesBesideOtherValues), this helper gives null as soon as one
    // element is not a model.
    EXPECT_TRUE(MMModel::arrayOfDictionariesFromModels(mixed).isNull());
    EXPECT_EQ(MMModel::arrayOfDictionariesFromModels(Value::array({Value(c->builds()[0])})),
              json(R"([{"buildid":"a","signed":true}])"));
    // The dictionary helper exports each model value under its own key.
    EXPECT_EQ(MMModel::dictionaryOfDictionariesFromModels(Value::dict({{"k", Value(c->builds()[0])}})),
              json(R"({"k":{"buildid":"a","signed":true}})"));
}

// A list property of model elements that holds other values besides models.
class MMTTagList : public MMModel {
    // tags is a plain value list whose elements may be MMTTag models. byName is an optional
    // dictionary whose values may be MMTTag models.
    NS_CLASS(MMTTagList, MMModel)
    NS_PROPERTY(Value::Array, tags, setTags, "&,N", MMTTag)
    NS_PROPERTY(Value::Dictionary, byName, setByName, "&,N", MMTTag, Optional)
};

TEST_F(ModelExport, ModelElementsExportAsDictionariesBesideOtherValues) {
    auto tag = std::make_shared<MMTTag>();
    tag->setLabel("a");
    tag->setWeight(1);
    MMTTagList list;
    // The list mixes a model, a string and a number.
    list.setTags({Value(tag), Value("text"), Value(3)});
    list.setByName({{Value("x"), Value(tag)}});
    // Each model element is replaced by its dictionary. The string and number are written as they
    // are, in their original positions.
    EXPECT_EQ(list.toDictionary(),
              json(R"({"tags":[{"label":"a","weight":1},"text",3],"byName":{"x":{"label":"a","weight":1}}})"));
}

// Properties written through getters of their own: "JSONObjectFor" and the capitalised name.
class MMTCustomGetters : public MMModel {
    // All three properties have JSON getters registered at class load, so their export shows what
    // the getters return rather than the stored values.
    NS_CLASS(MMTCustomGetters, MMModel)
    NS_PROPERTY(std::string, firstName, setFirstName, "&,N")
    NS_PROPERTY(std::string, nickName, setNickName, "&,N", Optional)
    NS_PROPERTY(std::string, city, setCity, "&,N", Optional)
};

NS_CLASS_LOAD(MMTCustomGetters) {
    // Each registered operation takes the model as self plus an unused argument list, and returns
    // the Value to export.
    cls.addInstanceOperation("JSONObjectForFirstName", [](NSObject& self, const Value::Array&) {
        // The "#" prefix lets the test tell the getter's answer apart from the stored name.
        return Value("#" + dynamic_cast<MMTCustomGetters&>(self).firstName());
    });
    // Answers nothing although the property has a value.
    cls.addInstanceOperation("JSONObjectForNickName", [](NSObject&, const Value::Array&) { return Value(); });
    // Answers a value although the property has none.
    cls.addInstanceOperation("JSONObjectForCity", [](NSObject&, const Value::Array&) { return Value("Lund"); });
}

TEST_F(ModelExport, CustomGettersDecideWhatIsWritten) {
    MMTCustomGetters m;
    m.setFirstName("Bo");
    m.setNickName("B");
    // nickName is set but its getter answers nothing, so the key is omitted. city is unset yet
    // written as "Lund". The getter's answer decides in both directions.
    EXPECT_EQ(m.toDictionary(), json(R"({"firstName":"#Bo","city":"Lund"})"));

    // The getter's answer goes under the mapped key path.
    MMModel::setGlobalKeyMapper(MMKeyMapper::initWithModelToJSONDictionary({{"city", "place.city"}}));
    // firstName has no mapping and stays at the top level, while the getter's city goes under
    // place.
    EXPECT_EQ(m.toDictionary(), json(R"({"firstName":"#Bo","place":{"city":"Lund"}})"));
}

TEST_F(ModelExport, CollectionsOfModels) {
    // classObject gives the runtime class that the collection helpers instantiate for each
    // element.
    ObjCClass& tag = MMTTag::classObject();
    NSErrorPtr error;
    // Elements that are neither dictionaries nor arrays, such as 5, are skipped, and nested arrays
    // are flattened. From three elements (one tag, 5, a list of two tags) this gives the three
    // models a, b and c.
    Value models = MMModel::arrayOfModelsFromDictionaries(
        tag, json(R"([{"label":"a","weight":1},5,[{"label":"b","weight":2},{"label":"c","weight":3}]])"), &error);
    ASSERT_EQ(models.count(), 3u);
    EXPECT_EQ(models[2].objectAs<MMTTag>()->label(), "c");

    struct Case {
        const char* what;
        const char* json;
        const char* keyPath;
    };
    // Each failing list gives null. The error's key path is the bracketed index of the failing
    // model.
    const Case failures[] = {
        {"second element bad", R"([{"label":"a","weight":1},{"label":"b"}])", "[1]"},
        // The index counts the models made so far, not the elements passed.
        {"bad element after a skipped one", R"([5,{"label":"b"}])", "[0]"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what);
        // error is reset so each case sees only the error of its own call.
        error.reset();
        EXPECT_TRUE(MMModel::arrayOfModelsFromDictionaries(tag, json(c.json), &error).isNull());
        ASSERT_TRUE(error);
        EXPECT_EQ(keyPathOf(error), c.keyPath);
    }
    // A null input gives null. This call does not look at error.
    EXPECT_TRUE(MMModel::arrayOfModelsFromDictionaries(tag, Value(), &error).isNull());

    // A nested list that fails adds none of its models, leaves its own error (indexed within
    // that list) and lets the outer list go on.
    const struct {
        const char* what;
        const char* json;
        std::vector<std::string> labels;
        const char* keyPath;
    } nestedFailures[] = {
        {"bad element in a nested list", R"([{"label":"a","weight":1},[{"label":"b","weight":[]}],{"label":"c","weight":3}])",
         {"a", "c"}, "[0].weight"},
        {"second element of a nested list",
         R"([{"label":"a","weight":1},[{"label":"b","weight":2},{"label":"x"}]])", {"a"}, "[1]"},
        {"nested list inside a nested list", R"([[[{"label":"b"}]],{"label":"c","weight":3}])", {"c"}, "[0]"},
    };
    // Each case still gives an array of the models that succeeded, in order. For example, in the
    // first case the nested list's only tag fails at its own [0].weight, and a and c are kept.
    for (const auto& c : nestedFailures) {
        SCOPED_TRACE(c.what);
        error.reset();
        Value got = MMModel::arrayOfModelsFromDictionaries(tag, json(c.json), &error);
        ASSERT_TRUE(got.isArray());
        std::vector<std::string> labels;
        // Labels are collected in result order so both content and order are checked.
        for (const Value& m : got.asArray()) labels.push_back(m.objectAs<MMTTag>()->label());
        EXPECT_EQ(labels, c.labels);
        ASSERT_TRUE(error);
        EXPECT_EQ(keyPathOf(error), c.keyPath);
    }

    error.reset();
    // The text is parsed and then built like a list. A JSON object instead of an array gives null
    // without an error. Text that doesn't parse gives null and sets error.
    EXPECT_EQ(MMModel::arrayOfModelsFromString(tag, R"([{"label":"z","weight":0}])", &error).count(), 1u);
    EXPECT_TRUE(MMModel::arrayOfModelsFromString(tag, R"({"a":1})", &error).isNull());
    EXPECT_FALSE(error);
    EXPECT_TRUE(MMModel::arrayOfModelsFromString(tag, "[", &error).isNull());
    EXPECT_TRUE(error);

    error.reset();
    // Each value becomes a model (when it is a dictionary) or a list of models (when it is an
    // array). So "many" holds a one-model list.
    Value byKey = MMModel::dictionaryOfModelsFromString(
        tag, R"({"one":{"label":"a","weight":1},"many":[{"label":"b","weight":2}]})", &error);
    ASSERT_EQ(byKey.count(), 2u);
    EXPECT_EQ(byKey.objectForKey(Value("many")).count(), 1u);
    // A top-level array gives null without an error. Text that doesn't parse gives null with one.
    EXPECT_TRUE(MMModel::dictionaryOfModelsFromString(tag, R"([{"label":"a"}])", &error).isNull());
    EXPECT_FALSE(error);
    EXPECT_TRUE(MMModel::dictionaryOfModelsFromString(tag, "{", &error).isNull());
    EXPECT_TRUE(error);
    error.reset();
    // A value that is neither a dictionary nor an array is refused with code 1 and a message
    // naming both allowed shapes.
    EXPECT_TRUE(MMModel::dictionaryOfModelsFromDictionary(tag, json(R"({"x":"text"})"), &error).isNull());
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->userInfo().at(Value(kMMModelTypeMismatch)), Value("Only dictionaries and arrays are supported"));

    // No dictionary maps to an empty one; anything else that is no dictionary is refused.
    error.reset();
    Value none = MMModel::dictionaryOfModelsFromDictionary(tag, Value(), &error);
    EXPECT_TRUE(none.isDictionary());
    EXPECT_EQ(none.count(), 0u);
    EXPECT_FALSE(error);
    // Each non-dictionary top-level input is refused with kMMModelErrorInvalidData. Its message
    // names dictionaries only, unlike the per-value message checked above.
    for (const Value& notADictionary : {json(R"([{"label":"a","weight":1}])"), Value("text"), Value(3)}) {
        SCOPED_TRACE(notADictionary.description());
        error.reset();
        EXPECT_TRUE(MMModel::dictionaryOfModelsFromDictionary(tag, notADictionary, &error).isNull());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), kMMModelErrorInvalidData);
        EXPECT_EQ(error->userInfo().at(Value(kMMModelTypeMismatch)), Value("Only dictionaries are supported"));
    }
}

// MMTTag's index property is label. That is why tags with equal labels but different weights
// compare as equal.
TEST_F(ModelExport, EqualityOrderAndHashFollowTheIndexProperty) {
    auto tag = [](const char* label, int64_t weight) {
        auto t = std::make_shared<MMTTag>();
        t->setLabel(label);
        t->setWeight(weight);
        return t;
    };
    auto a1 = tag("a", 1), a2 = tag("a", 2), b = tag("b", 1);
    // Same label with different weights: the models are equal and their hashes match.
    EXPECT_TRUE(a1->isEqual(*a2));
    EXPECT_EQ(a1->hash(), a2->hash());
    EXPECT_FALSE(a1->isEqual(*b));
    // Ordering compares labels, so "a" sorts before "b" whatever the weights are.
    EXPECT_EQ(a1->compare(*b), NSOrderedAscending);
    EXPECT_EQ(b->compare(*a1), NSOrderedDescending);
    EXPECT_EQ(a1->compare(*a2), NSOrderedSame);

    // Without an index property: identity only, and no order.
    auto x = MMModel::modelWithDictionary<MMTBuild>(json(R"({"buildid":"x","signed":true})"));
    auto y = MMModel::modelWithDictionary<MMTBuild>(json(R"({"buildid":"x","signed":true})"));
    EXPECT_TRUE(x->isEqual(*x));
    // Two builds with identical contents are unequal: without an index property only the same
    // object equals itself. compare still reports Same, so no order is defined.
    EXPECT_FALSE(x->isEqual(*y));
    EXPECT_EQ(x->compare(*y), NSOrderedSame);
}

// A tag whose index value may be missing.
class MMTLooseTag : public MMModel {
    // label is the index property, but it is optional and may be unset.
    NS_CLASS(MMTLooseTag, MMModel)
    NS_PROPERTY(std::optional<std::string>, label, setLabel, "&,N", Index, Optional)
};

TEST_F(ModelExport, WithoutAnIndexValueAModelEqualsOnlyItselfAndHasNoOrder) {
    MMTLooseTag none1, none2, named;
    named.setLabel("a");
    EXPECT_TRUE(none1.isEqual(none1));
    // Two models that both lack a label are unequal even to each other, and these two have
    // different hashes.
    EXPECT_FALSE(none1.isEqual(none2));
    EXPECT_FALSE(none1.isEqual(named));
    EXPECT_FALSE(named.isEqual(none1));
    EXPECT_NE(none1.hash(), none2.hash());
    // When either side lacks an index value, compare reports Same in both directions.
    EXPECT_EQ(none1.compare(named), NSOrderedSame);
    EXPECT_EQ(named.compare(none1), NSOrderedSame);
}

class MMTSubTag : public MMTTag {
    // The subclass adds nothing but its own class.
    NS_CLASS(MMTSubTag, MMTTag)
};

TEST_F(ModelExport, AModelNeverEqualsASubclassInstance) {
    MMTTag t;
    t.setLabel("a");
    MMTSubTag s;
    s.setLabel("a");
    // The labels match, yet the models are unequal in both directions: equality also requires the
    // exact same class.
    EXPECT_FALSE(t.isEqual(s));
    EXPECT_FALSE(s.isEqual(t));
}

// description prints a header line, one "   [name]: value" line per property and a closing tag.
// Text longer than 60 characters is cut to 59 followed by "...", and an unset value prints as
// <nil>.
TEST_F(ModelExport, DescriptionShortensLongTextsAndIndentsLists) {
    MMTAddress a;
    // 61 characters is over the limit, so 59 are kept and "..." is added, printing 62 characters
    // in all.
    a.setCity(std::string(61, 'x'));
    std::string d = a.description();
    EXPECT_NE(d.find("   [city]: " + std::string(59, 'x') + "...\n"), std::string::npos) << d;
    EXPECT_NE(d.find("   [street]: <nil>\n"), std::string::npos) << d;
    // rfind starting at position 0 acts as a prefix check for the header.
    EXPECT_EQ(d.rfind("<MMTAddress> \n", 0), 0u);
    // "</MMTAddress>" is 13 characters, so this checks that the text ends with the closing tag and
    // no trailing newline.
    EXPECT_EQ(d.substr(d.size() - 13), "</MMTAddress>");

    // The limit counts characters, not bytes: "\xC3\xA9" is one character in two bytes.
    auto repeat = [](const std::string& unit, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += unit;
        return out;
    };
    struct Case {
        const char* what;
        std::string city, printed;
    } cases[] = {
        {"60 characters stay", std::string(60, 'x'), std::string(60, 'x')},
        {"40 two-byte characters stay", repeat("\xC3\xA9", 40), repeat("\xC3\xA9", 40)},
        {"61 two-byte characters are shortened", repeat("\xC3\xA9", 61), repeat("\xC3\xA9", 59) + "..."},
    };
    // Tracing the cases: 60 characters fit. 40 two-byte characters are 80 bytes but only 40
    // characters, so they fit. 61 two-byte characters are cut to 59 of them (118 bytes) followed
    // by "...".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        a.setCity(c.city);
        d = a.description();
        EXPECT_NE(d.find("   [city]: " + c.printed + "\n"), std::string::npos) << d;
    }

    MMTTypes t;
    // The list holds text of 70 characters, longer than the limit that shortens plain text.
    t.setMutableList({Value::array({std::string(70, 'y'), 2})});
    d = t.description();
    EXPECT_NE(d.find(std::string(70, 'y')), std::string::npos);  // lists are not shortened
    // List contents are printed across lines with a three-space indent.
    EXPECT_NE(d.find("\n   "), std::string::npos);
}

}  // namespace
