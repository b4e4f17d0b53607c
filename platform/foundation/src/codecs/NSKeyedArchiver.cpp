/*
 * Turns a tree of Values into a keyed archive property list. Every encoded value is appended to an
 * objects array and referred to by its index (its uid). Keyed fields go into the dictionary
 * current_ points at, which starts as the top dictionary and is switched to each NSCoding object's
 * own dictionary while its encodeWithCoder runs. Immutable strings, class descriptions and objects
 * are each stored once and then shared by uid. The first failure is recorded, and every later
 * encode call does nothing. finishEncoding wraps objects and top with the archiver name and
 * version, then serializes the result once.
 */
#include <platform_foundation/NSKeyedArchiver.h>

#include <platform_foundation/CodecErrors.h>
#include <platform_foundation/NSCoding.h>
#include <platform_runtime/ObjCRuntime.h>

#include "codecs/ArchiveClasses.h"
#include "codecs/PlistCheck.h"
#include "codecs/PlistNode.h"
#include "codecs/StrictUTF8.h"

#include <optional>

namespace {

// Counts one more archived object around the ones encoded while it lives.
class NestingLevel {
public:
    // Raises the shared depth for exactly the lifetime of this object, so every return path out of
    // encodeValue lowers it again.
    explicit NestingLevel(std::size_t& depth) : depth_(depth) { ++depth_; }
    ~NestingLevel() { --depth_; }
    // Copying is deleted so each increment is matched by exactly one decrement.
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;

private:
    // Refers to the archiver's depth_, which must outlive every NestingLevel.
    std::size_t& depth_;
};

}  // namespace

NSKeyedArchiver::NSKeyedArchiver(bool requiringSecureCoding)
    : requiresSecureCoding_(requiringSecureCoding), objects_(plist_new_array()), top_(plist_new_dict()), current_(top_) {
    // Entry 0 is the "$null" string, so uid 0 means nil; the unarchiver reads uid 0 as nil without
    // looking at the entry. Because current_ starts at top_, keyed calls made outside any object
    // land in $top.
    plist_array_append_item(objects_, plist_new_string("$null"));
}

NSKeyedArchiver::~NSKeyedArchiver() {
    // finishEncoding hands objects_ and top_ to the root dictionary, which frees them with itself,
    // so they are freed here only when encoding was never finished.
    if (!finished_) {
        plist_free(objects_);
        plist_free(top_);
    }
}

// Stores the root under the key "root" in $top. On failure it returns empty data and sets *error
// only when error is non-null.
Value::Data NSKeyedArchiver::archivedDataWithRootObject(const Value& root, bool requiringSecureCoding,
                                                        NSErrorPtr* error) {
    NSKeyedArchiver archiver(requiringSecureCoding);
    archiver.encodeObject(root, "root");
    archiver.finishEncoding();
    if (archiver.error()) {
        if (error) *error = archiver.error();
        return {};
    }
    return archiver.data_;
}

// Returns 0 so callers can return its result directly as a uid; callers check error_ and do not
// use that uid.
uint64_t NSKeyedArchiver::fail(const std::string& why) {
    Value::Dictionary info;
    info[Value(NSDebugDescriptionErrorKey)] = Value(why);
    failWithError(NSError::errorWithDomain(NSCocoaErrorDomain, NSCoderInvalidValueError, std::move(info)));
    return 0;
}

void NSKeyedArchiver::setItem(const std::string& key, void* node) {
    // Keys are escaped with escapeArchiveKey, and the unarchiver escapes lookups the same way, so
    // names match on the way back.
    plist_dict_set_item(current_, codecs::escapeArchiveKey(key).c_str(), node);
}

// The uid is the node's position; for example, the first node appended after "$null" gets uid 1.
uint64_t NSKeyedArchiver::appendObject(void* node) {
    plist_array_append_item(objects_, node);
    return plist_array_get_size(objects_) - 1;
}

// Class descriptions are cached by name, so a class is listed once however many instances use it,
// and the chain passed in is only read the first time a name is seen.
uint64_t NSKeyedArchiver::classUID(const std::string& name, const std::vector<std::string>& chain) {
    auto it = classes_.find(name);
    if (it != classes_.end()) return it->second;
    plist_t cls = plist_new_dict();
    plist_dict_set_item(cls, "$classname", plist_new_string(name.c_str()));
    plist_t list = plist_new_array();
    for (const auto& c : chain) plist_array_append_item(list, plist_new_string(c.c_str()));
    plist_dict_set_item(cls, "$classes", list);
    const uint64_t uid = appendObject(cls);
    classes_[name] = uid;
    return uid;
}

// inCollection separates nil in a keyed field, which becomes uid 0, from a null element of a
// collection, which becomes an NSNull object.
uint64_t NSKeyedArchiver::encodeValue(const Value& v, bool inCollection) {
    if (error_ || finished_) return 0;
    // Every value kept as an object dict counts as one level, as the unarchiver counts them; it
    // refuses deeper archives, and the recursion here must stay off the end of the stack.
    const bool keptAsObject = (v.isNull() && inCollection) || v.isArray() || v.isSet() || v.isDictionary() ||
                              v.isDate() || v.isObject() || ((v.isString() || v.isData()) && v.isMutable());
    // Once kMaxDepth object levels are open, a further collection or new object fails, but an
    // object already archived passes because it only needs a back-reference.
    if (keptAsObject && depth_ >= codecs::PlistLimits::kMaxDepth &&
        !(v.isObject() && objectsByIdentity_.count(v.asObject().get())))  // one already archived is referred to
        return fail("objects nested more than " + std::to_string(codecs::PlistLimits::kMaxDepth) +
                    " levels deep cannot be archived");
    // Scalars and immutable strings or data are stored inline and do not raise the depth.
    std::optional<NestingLevel> level;
    if (keptAsObject) level.emplace(depth_);
    // An object dict whose uid is taken before its members are encoded, as the platform orders them.
    auto beginObject = [&]() -> std::pair<uint64_t, plist_t> {
        plist_t dict = plist_new_dict();
        return {appendObject(dict), dict};
    };
    // $class is added only after the members, so the class entry can come after them in $objects.
    auto finishObject = [&](plist_t dict, const std::string& name) {
        plist_dict_set_item(dict, "$class", plist_new_uid(classUID(name, codecs::builtinClassChain(name))));
    };
    auto uidList = [&](const auto& items) {
        plist_t list = plist_new_array();
        for (const Value& item : items) plist_array_append_item(list, plist_new_uid(encodeValue(item, true)));
        return list;
    };

    switch (v.type()) {
    case Value::Type::Null: {
        if (!inCollection) return 0;  // nil
        auto [uid, dict] = beginObject();
        finishObject(dict, "NSNull");
        return uid;
    }
    case Value::Type::Bool:
        // Numbers and booleans are stored as plain plist scalars and are never shared.
        return appendObject(plist_new_bool(v.asBool() ? 1 : 0));
    case Value::Type::Int:
        return appendObject(codecs::newIntNode(v.asInt()));
    case Value::Type::UInt:
        return appendObject(codecs::newUIntNode(v.asUInt()));
    case Value::Type::Double:
        return appendObject(plist_new_real(v.asDouble()));
    case Value::Type::String: {
        const std::string s = v.asStdString();
        // plist_new_string takes a C string, so an embedded NUL would silently cut the text short.
        if (s.find('\0') != std::string::npos) return fail("strings with NUL characters cannot be archived");
        // Binary archives hold text as ASCII or UTF-16: other bytes came back altered, or made the
        // whole archive unreadable.
        if (!codecs::isStrictUTF8(s)) return fail("strings that are not UTF-8 cannot be archived");
        if (v.isMutable()) {
            auto [uid, dict] = beginObject();
            plist_dict_set_item(dict, "NS.string", plist_new_string(s.c_str()));
            finishObject(dict, "NSMutableString");
            return uid;
        }
        // Equal immutable strings share one uid.
        auto it = strings_.find(s);
        if (it != strings_.end()) return it->second;
        const uint64_t uid = appendObject(plist_new_string(s.c_str()));
        strings_[s] = uid;
        return uid;
    }
    case Value::Type::Data: {
        const auto& d = v.asData();
        plist_t bytes = plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        // Immutable data is appended as a raw data node each time it is met, without sharing.
        if (!v.isMutable()) return appendObject(bytes);
        auto [uid, dict] = beginObject();
        plist_dict_set_item(dict, "NS.bytes", bytes);
        finishObject(dict, "NSMutableData");
        return uid;
    }
    case Value::Type::Date: {
        auto [uid, dict] = beginObject();
        plist_dict_set_item(dict, "NS.time", plist_new_real(v.asDate().timeIntervalSinceReferenceDate()));
        finishObject(dict, "NSDate");
        return uid;
    }
    case Value::Type::Array:
    case Value::Type::Set: {
        auto [uid, dict] = beginObject();
        plist_dict_set_item(dict, "NS.objects", uidList(v.isSet() ? v.asSet() : v.asArray()));
        const char* name = v.isSet() ? (v.isMutable() ? "NSMutableSet" : "NSSet")
                                     : (v.isMutable() ? "NSMutableArray" : "NSArray");
        finishObject(dict, name);
        return uid;
    }
    case Value::Type::Dictionary: {
        auto [uid, dict] = beginObject();
        plist_t keys = plist_new_array();
        plist_t values = plist_new_array();
        plist_dict_set_item(dict, "NS.keys", keys);
        plist_dict_set_item(dict, "NS.objects", values);
        // Keys and values are appended in step, so index i of NS.keys pairs with index i of
        // NS.objects.
        for (const auto& [key, item] : v.asDictionary()) {
            plist_array_append_item(keys, plist_new_uid(encodeValue(key, true)));
            plist_array_append_item(values, plist_new_uid(encodeValue(item, true)));
        }
        finishObject(dict, v.isMutable() ? "NSMutableDictionary" : "NSDictionary");
        return uid;
    }
    case Value::Type::Object: {
        const auto& object = v.asObject();
        auto known = objectsByIdentity_.find(object.get());
        // Repeated objects return their first uid, and so does an object whose encoding is still
        // in progress, which turns a cycle into a back-reference.
        if (known != objectsByIdentity_.end()) return known->second;
        const auto* coding = dynamic_cast<const NSCoding*>(object.get());
        const std::string name = object->className();
        if (!coding) return fail("objects of class " + name + " do not support NSCoding");
        const ObjCClass* cls = NSClassFromString(name);
        // Under secure coding the class must be in the runtime registry and conform to
        // NSSecureCoding.
        if (requiresSecureCoding_ && !(cls && cls->conformsToProtocol(NSSecureCodingProtocol)))
            return fail("class " + name + " does not support secure coding");
        auto [uid, dict] = beginObject();
        // Registered before encodeWithCoder runs so a cycle through this object finds it.
        objectsByIdentity_[object.get()] = uid;
        // Holding the object keeps the raw pointer used as the identity key from being reused by
        // another object while archiving.
        archivedObjects_.push_back(object);
        void* saved = current_;
        // Keyed calls made by encodeWithCoder fill this object's dictionary; the caller's
        // dictionary is restored afterwards.
        current_ = dict;
        coding->encodeWithCoder(*this);
        current_ = saved;
        const std::vector<std::string> chain =
            cls ? codecs::runtimeClassChain(*cls) : std::vector<std::string>{name, "NSObject"};
        plist_dict_set_item(dict, "$class", plist_new_uid(classUID(name, chain)));
        return uid;
    }
    case Value::Type::Decimal:
        return fail("decimal numbers cannot be archived");
    case Value::Type::Geometry:
        return fail("geometry values cannot be archived");
    }
    // Reached only for a value type not listed in the switch.
    return fail("unknown value kind");
}

void NSKeyedArchiver::encodeObject(const Value& object, const std::string& key) {
    if (error_ || finished_) return;
    const uint64_t uid = encodeValue(object, false);
    // On failure no key is written, so $top holds nothing half-encoded under that key.
    if (!error_) setItem(key, plist_new_uid(uid));
}

void NSKeyedArchiver::encodeBool(bool value, const std::string& key) {
    if (!error_ && !finished_) setItem(key, plist_new_bool(value ? 1 : 0));
}

void NSKeyedArchiver::encodeInt64(int64_t value, const std::string& key) {
    if (!error_ && !finished_) setItem(key, codecs::newIntNode(value));
}

void NSKeyedArchiver::encodeDouble(double value, const std::string& key) {
    if (!error_ && !finished_) setItem(key, plist_new_real(value));
}

void NSKeyedArchiver::finishEncoding() {
    // Runs once; later encode calls see finished_ and do nothing.
    if (finished_) return;
    finished_ = true;
    // The root is built even after an error, so it takes ownership of objects_ and top_ and frees
    // them when it goes out of scope.
    codecs::PlistPtr root(plist_new_dict());
    plist_dict_set_item(root.get(), "$archiver", plist_new_string(codecs::kArchiverName));
    plist_dict_set_item(root.get(), "$objects", objects_);
    plist_dict_set_item(root.get(), "$top", top_);
    plist_dict_set_item(root.get(), "$version", plist_new_uint(codecs::kArchiveVersion));
    // data_ stays empty when any encode failed.
    if (!error_) data_ = codecs::serializePlist(root.get(), format_);
}

const Value::Data& NSKeyedArchiver::encodedData() {
    // Calling this ends encoding, so nothing can be added afterwards.
    finishEncoding();
    return data_;
}
