// Export to JSON-ready dictionaries and text, equality and order by the index property,
// the debugging description, and archiving / copying through the JSON text.

#include <model_mapping/MMModel.h>

#include "MMModelClassInfo.h"

#include <model_mapping/MMValueTransformer.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_runtime/KeyValueCoding.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>

namespace {

// Makes sure every dictionary along "a.b.c" up to the last step exists.
void createDictionariesForKeyPath(const std::string& keyPath, Value& into) {
    // Only the first dot splits the path. A path without a dot needs no container, because
    // setValueForKeyPath stores the leaf itself. For "a.b.c", "a" is made here, the recursion on
    // "b.c" makes "b" inside it, and "c" is left for the value.
    std::size_t dot = keyPath.find('.');
    if (dot == std::string::npos) return;
    Value key(keyPath.substr(0, dot));
    Value nested = into.objectForKey(key);
    // A value at this key that is not a dictionary is replaced by a fresh mutable one. An existing
    // dictionary is kept, so sibling paths such as "a.x" and "a.y" share it.
    if (!nested.isDictionary()) nested = Value::mutableDictionary();
    createDictionariesForKeyPath(keyPath.substr(dot + 1), nested);
    // The nested dictionary is set into its parent only after the recursion, so the containers
    // built below it are in place under this key.
    into.setObject(nested, key);
}

}  // namespace

// The element class is the class named by the property's protocol. When it is an MMModel subclass,
// each model element of an array or dictionary becomes its toDictionary and other elements pass
// unchanged. Any other protocol, an unknown class or any other declared type answers the value as
// it is.
Value MMModel::reverseTransform(const Value& value, const MMModelClassProperty& p) const {
    ObjCClass* element = NSClassFromString(*p.protocol);
    if (!isMMModelSubClass(element) || !p.type) return value;
    const std::string& declared = p.type->name();
    auto exported = [](const Value& v) {
        auto model = v.objectAs<MMModel>();
        return model ? model->toDictionary() : v;
    };
    if (declared == "NSArray" || declared == "NSMutableArray") {
        Value::Array out;
        out.reserve(value.count());
        for (const auto& v : value.asArray()) out.push_back(exported(v));
        return Value(std::move(out));
    }
    if (declared == "NSDictionary" || declared == "NSMutableDictionary") {
        Value::Dictionary out;
        for (const auto& [k, v] : value.asDictionary()) out.emplace(k, exported(v));
        return Value(std::move(out));
    }
    return value;
}

// Properties are exported in the order of info.properties. A non-null propertyNames limits the
// export to the listed names; null exports all of them.
Value MMModel::toDictionaryWithKeys(const std::vector<std::string>* propertyNames) const {
    const ClassInfo& info = setup();
    MMKeyMapperPtr mapper = classKeyMapper();
    // Keys are mapped when either a class or a global mapper exists. mapString still receives the
    // class mapper, which is null when only the global one exists.
    const bool mapped = mapper || globalKeyMapper();
    Value out = Value::mutableDictionary();
    for (const auto& pp : info.properties) {
        const MMModelClassProperty& p = *pp;
        if (propertyNames && std::find(propertyNames->begin(), propertyNames->end(), p.name) == propertyNames->end())
            continue;
        const std::string keyPath = mapped ? mapString(p.name, mapper) : p.name;
        Value value = p.property->get(*this);
        // Containers are made before any branch runs. A property that is then removed as null
        // still leaves its parent dictionaries in place.
        createDictionariesForKeyPath(keyPath, out);

        // A custom getter's answer takes priority over the stored value. A getter that answers
        // nothing stores a null Value at the path.
        if (p.customGetter) {
            auto answer = performSelector(const_cast<MMModel*>(this), *p.customGetter);
            ::setValueForKeyPath(out, answer ? *answer : Value(), keyPath);
            continue;
        }
        if (value.isNull()) {
            out.removeObjectForKey(Value(keyPath));
            continue;
        }
        // A nested model is exported recursively through its own toDictionary, with all its
        // properties and its own key mapping.
        if (auto model = value.objectAs<MMModel>()) {
            ::setValueForKeyPath(out, model->toDictionary(), keyPath);
            continue;
        }
        if (p.protocol) value = reverseTransform(value, p);
        // Values of standard JSON types and untyped values go in as they are. Structs and other
        // classes must pass through a transformer.
        if (!p.structName && (p.isStandardJSONType || !p.type)) {
            ::setValueForKeyPath(out, value, keyPath);
            continue;
        }
        // The selector is built from the declared class or struct name. A property of class NSDate
        // gives "JSONObjectFromNSDate:", and "__JSONObjectFromNSDate:" is tried next.
        const std::string selector = "JSONObjectFrom" + (p.type ? p.type->name() : *p.structName) + ":";
        const MMValueTransformer& transformer = MMValueTransformer::shared();
        std::optional<Value> converted = transformer.transform(selector, value);
        if (!converted) converted = transformer.transform("__" + selector, value);
        // When neither selector converts, the export throws; toJSONData catches this and answers
        // nullopt.
        if (!converted)
            throw NSException("Value transformer not found", "[MMValueTransformer __" + selector + "] not found");
        ::setValueForKeyPath(out, *converted, keyPath);
    }
    return out.copy();
}

std::optional<Value::Data> MMModel::toJSONData(const std::vector<std::string>* propertyNames) const {
    try {
        NSErrorPtr error;
        // A serialization error and a transformer exception both end as nullopt, so a caller
        // cannot tell them apart.
        Value::Data data = NSJSONSerialization::dataWithJSONObject(toDictionaryWithKeys(propertyNames), 0, &error);
        if (error) return std::nullopt;
        return data;
    } catch (const NSException&) {
        return std::nullopt;
    }
}

std::optional<std::string> MMModel::toJSONString(const std::vector<std::string>* propertyNames) const {
    auto data = toJSONData(propertyNames);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

bool MMModel::isEqual(const NSObject& other) const {
    // Models of different classes are never equal, even when their index values match; this
    // includes a subclass instance compared with a base instance.
    if (&other.objcClass() != &objcClass()) return false;
    auto index = indexPropertyName();
    // When no index property is declared, equality is identity.
    if (!index) return this == &other;
    const ObjCProperty* prop = objcClass().property(*index);
    const Value mine = prop->get(*this);
    // Without an index value a model equals only itself, as its identity hash says.
    if (mine.isNull()) return this == &other;
    // The other model's value is read through this class's property record, which holds because
    // the classes matched above.
    return mine == prop->get(other);
}

// The hash follows isEqual: equal index values give equal hashes, and a missing index or index
// value falls back to the identity hash.
std::size_t MMModel::hash() const {
    if (auto index = indexPropertyName()) {
        Value v = objcClass().property(*index)->get(*this);
        if (!v.isNull()) return v.hash();
    }
    return NSObject::hash();
}

NSComparisonResult MMModel::compare(const MMModel& other) const {
    auto index = indexPropertyName();
    if (!index) return NSOrderedSame;
    const ObjCProperty* mine = objcClass().property(*index);
    // The other model's class is asked separately by name, since its class may differ from this
    // one.
    const ObjCProperty* theirs = other.objcClass().property(*index);
    if (!theirs) return NSOrderedSame;
    Value a = mine->get(*this);
    Value b = theirs->get(other);
    // Only numbers, texts and dates have an order; a missing value on either side gives none.
    auto ordered = [](const Value& v) {
        switch (v.type()) {
            case Value::Type::Bool:
            case Value::Type::Int:
            case Value::Type::UInt:
            case Value::Type::Double:
            case Value::Type::Decimal:
            case Value::Type::String:
            case Value::Type::Date: return true;
            default: return false;
        }
    };
    // Bools count as ordered. Mixed orderable kinds, such as a text against a number, are left to
    // Value::compare.
    if (!ordered(a) || !ordered(b)) return NSOrderedSame;
    return a.compare(b);
}

// Each property is written on its own line as "   [name]: value", between "<Class> \n" and
// "</Class>".
std::string MMModel::description() const {
    const std::string& name = objcClass().name();
    std::string text = "<" + name + "> \n";
    for (const auto& p : properties()) {
        Value value = p->property->get(*this);
        std::string valueText = value.isNull() ? "<nil>" : value.description();
        bool counts = value.isArray() || value.isDictionary() || value.isSet();
        Value asText(valueText);
        // A standard JSON scalar of 61 or more length units keeps its first 59 followed by "...",
        // so 70 units show as 62. Collections always print in full.
        if (p->isStandardJSONType && !counts && asText.length() >= 61)
            valueText = asText.substringWithRange(0, 59) + "...";
        std::string indented;
        // Three spaces after each newline keep a multi-line value indented under its property
        // line.
        for (char c : valueText) {
            indented += c;
            if (c == '\n') indented += "   ";
        }
        text += "   [" + p->name + "]: " + indented + "\n";
    }
    return text + "</" + name + ">";
}

void MMModel::encodeWithCoder(NSCoder& coder) const {
    auto json = toJSONString();
    // The model is archived as its JSON text under "json". When the export fails, a null value is
    // stored, which initWithCoder then refuses.
    coder.encodeObject(json ? Value(*json) : Value(), "json");
}

bool MMModel::initWithCoder(NSCoder& coder) {
    Value json = coder.decodeObjectOfClass("NSString", "json");
    if (!json.isString()) return false;
    // The model is rebuilt from the archived text through initWithString. Any entry that is not a
    // string fails.
    return initWithString(json.asStdString(), nullptr);
}

MMModelPtr MMModel::copy() const {
    // A model no shared pointer owns (on its caller's stack, inside another object) goes into the
    // archive through a handle that does not own it: the archive is made and done with here.
    auto self = std::const_pointer_cast<NSObject>(weak_from_this().lock());
    // The aliasing constructor with an empty owner gives a pointer that owns nothing, so this
    // model is never deleted through it.
    if (!self) self = std::shared_ptr<NSObject>(std::shared_ptr<NSObject>(), const_cast<MMModel*>(this));
    Value::Data data = NSKeyedArchiver::archivedDataWithRootObject(Value(self), true);
    // Empty archive data gives null. Otherwise the copy is decoded from the JSON text, so it
    // carries only what the export writes.
    if (data.empty()) return nullptr;
    return NSKeyedUnarchiver::unarchiveObjectWithData(data).objectAs<MMModel>();
}
