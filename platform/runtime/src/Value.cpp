/*
 * Implements Value as a tagged union. type_ selects what p_ holds: scalars inline, while texts,
 * decimals, data, containers, large geometry and objects sit behind shared handles, so copies
 * share payloads. Mutators clone a shared container before writing. The conversions read every
 * numeric kind and text into the requested type: doubles clamp at range ends and NaN reads as
 * zero, and text goes through the NSString number readers. Releasing the last handle of a deeply
 * nested tree keeps the stack bounded by deferring containers below a fixed depth to a per-thread
 * list.
 */
#include <platform_runtime/Value.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <platform_runtime/NSObject.h>
#include <platform_runtime/NSStringNumbers.h>
#include <platform_runtime/UTF16.h>

#include "NarrowToFloat.h"
#include "ValueNumberText.h"

namespace {

// How deep the releases of containers on this thread are nested (see releasePointer), and the
// containers found deeper than kRecursiveReleaseDepth, made when the first is and released by
// the outermost release. Each level takes a few frames of a few dozen bytes: 64 levels stay
// within a few tens of kilobytes.
constexpr unsigned kRecursiveReleaseDepth = 64;
// depth counts the unique containers whose payload is being destroyed on this thread. deferred
// collects those met past the limit and is freed once drained.
struct ReleaseNesting {
    unsigned depth = 0;
    std::vector<Value>* deferred = nullptr;
};
[[gnu::tls_model("initial-exec")]] thread_local ReleaseNesting releaseNesting;

// A shared null, returned by reference wherever an element or key is missing.
const Value& nullValue() {
    static const Value v;
    return v;
}

template <class T>
const T& emptyOf() {
    static const T v{};
    return v;
}

// For int64_t, hi is exactly 2^63, one past the maximum, so a double equal to it takes the >=
// branch instead of an overflowing cast. So 1e19 gives INT64_MAX and -1e19 gives INT64_MIN.
template <class T>
T clampDouble(double d) {
    if (std::isnan(d)) return 0;
    // Bounds as doubles: max() of 64-bit types is not exactly representable, so compare with >=.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (d <= lo) return std::numeric_limits<T>::min();
    if (d >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(d);
}

// Used for types narrower than int64_t, so both bounds convert exactly.
template <class T>
T clampInt(int64_t v) {
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (v > static_cast<int64_t>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Carves shared_ptr control blocks (with the container inside) from a ValueArena. Each block
// starts with the offset ValueArena::release() needs, so freeing one needs no arena: the
// allocator a control block keeps outlives the arena it names.
template <class T>
struct ArenaAllocator {
    static_assert(alignof(T) <= 8);
    using value_type = T;

    explicit ArenaAllocator(ValueArena& a) noexcept : arena(&a) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena(other.arena) {}

    // Each block starts with kHeader bytes holding the 32-bit offset from ValueArena::allocate.
    // Eight bytes keep the object's distance from the block a multiple of its alignment, which the
    // static_assert caps at 8.
    T* allocate(std::size_t n) {
        uint32_t offset = 0;
        auto* part = static_cast<char*>(arena->allocate(kHeader + n * sizeof(T), offset));
        std::memcpy(part, &offset, sizeof offset);
        return reinterpret_cast<T*>(part + kHeader);
    }
    // Reads the offset back from the header and frees through the static release, without using
    // arena.
    void deallocate(T* p, std::size_t) noexcept {
        char* part = reinterpret_cast<char*>(p) - kHeader;
        uint32_t offset = 0;
        std::memcpy(&offset, part, sizeof offset);
        ValueArena::release(part, offset);
    }
    template <class U>
    bool operator==(const ArenaAllocator<U>&) const noexcept {
        return true;  // any one frees what any other carved
    }

    static constexpr std::size_t kHeader = 8;
    ValueArena* arena;
};

}  // namespace

// --- construction -------------------------------------------------------------------------

// Each constructor makes its payload before setting type_: if making it throws, the value is
// never constructed, and nothing is destroyed.
Value::Value(const NSDecimal& d) {
    new (&p_.decimal) std::shared_ptr<const NSDecimal>(std::make_shared<const NSDecimal>(d));
    type_ = Type::Decimal;
}
// A null pointer builds no text, and the value keeps its default state.
Value::Value(const char* s) {
    if (s) new (&p_.text) ValueText(std::string_view(s)), type_ = Type::String;
}
Value::Value(const std::string& s) { new (&p_.text) ValueText(s), type_ = Type::String; }
Value::Value(std::string&& s) { new (&p_.text) ValueText(s), type_ = Type::String; }
Value::Value(std::string_view s) { new (&p_.text) ValueText(s), type_ = Type::String; }
Value::Value(const Data& d) { new (&p_.data) std::shared_ptr<Data>(std::make_shared<Data>(d)), type_ = Type::Data; }
Value::Value(Data&& d) {
    new (&p_.data) std::shared_ptr<Data>(std::make_shared<Data>(std::move(d))), type_ = Type::Data;
}
Value::Value(const Array& a) { new (&p_.array) std::shared_ptr<Array>(std::make_shared<Array>(a)), type_ = Type::Array; }
Value::Value(Array&& a) {
    new (&p_.array) std::shared_ptr<Array>(std::make_shared<Array>(std::move(a))), type_ = Type::Array;
}
Value::Value(const Dictionary& d) {
    new (&p_.dictionary) std::shared_ptr<Dictionary>(std::make_shared<Dictionary>(d)), type_ = Type::Dictionary;
}
Value::Value(Dictionary&& d) {
    new (&p_.dictionary) std::shared_ptr<Dictionary>(std::make_shared<Dictionary>(std::move(d))),
        type_ = Type::Dictionary;
}
// allocate_shared puts the control block and the container together in the arena. Both are freed
// later through ArenaAllocator::deallocate.
Value::Value(Array&& a, ValueArena& arena) {
    new (&p_.array) std::shared_ptr<Array>(std::allocate_shared<Array>(ArenaAllocator<Array>(arena), std::move(a)));
    type_ = Type::Array;
}
Value::Value(Dictionary&& d, ValueArena& arena) {
    new (&p_.dictionary)
        std::shared_ptr<Dictionary>(std::allocate_shared<Dictionary>(ArenaAllocator<Dictionary>(arena), std::move(d)));
    type_ = Type::Dictionary;
}
// A null object builds no payload, and the type is not set to Object.
Value::Value(objectTag, std::shared_ptr<NSObject> obj) {
    if (obj) new (&p_.object) std::shared_ptr<NSObject>(std::move(obj)), type_ = Type::Object;
}
// Two-number kinds live inline in pair, with kind + 1 in flags_, so 0 means the numbers are held
// through geo. Rect and EdgeInsets go to a shared Geo. A Size of 3 by 4 keeps 3 and 4 inline, and
// inlineGeo() reads Size + 1.
Value::Value(GeometryKind kind, double a, double b, double c, double d) {
    type_ = Type::Geometry;
    if (kind == GeometryKind::Point || kind == GeometryKind::Size || kind == GeometryKind::Offset) {
        p_.pair[0] = a, p_.pair[1] = b;
        flags_ = static_cast<uint8_t>((static_cast<unsigned>(kind) + 1) << kInlineGeoShift);
        return;
    }
    new (&p_.geo) std::shared_ptr<const Geo>(std::make_shared<const Geo>(Geo{kind, {a, b, c, d}}));
}

// The inline kinds fill the last two numbers with 0.
Value::Geo Value::geo() const {
    if (inlineGeo() != 0) return Geo{static_cast<GeometryKind>(inlineGeo() - 1), {p_.pair[0], p_.pair[1], 0, 0}};
    return *p_.geo;
}

// Expects type_ and flags_ already copied from other, and p_ holding no live handle. Each case
// builds a new handle in place, and the inline test reads this value's flags.
void Value::copyPointerFrom(const Value& other) noexcept {
    switch (type_) {
        case Type::Decimal: new (&p_.decimal) std::shared_ptr<const NSDecimal>(other.p_.decimal); break;
        case Type::Data: new (&p_.data) std::shared_ptr<Data>(other.p_.data); break;
        case Type::Array:
        case Type::Set: new (&p_.array) std::shared_ptr<Array>(other.p_.array); break;
        case Type::Dictionary: new (&p_.dictionary) std::shared_ptr<Dictionary>(other.p_.dictionary); break;
        case Type::Geometry:
            if (inlineGeo() != 0) p_.pair[0] = other.p_.pair[0], p_.pair[1] = other.p_.pair[1];
            else new (&p_.geo) std::shared_ptr<const Geo>(other.p_.geo);
            break;
        case Type::Object: new (&p_.object) std::shared_ptr<NSObject>(other.p_.object); break;
        default: break;
    }
}

// Shared containers and every other kind simply drop their handle. Only a container holding the
// last handle goes on to the depth logic.
void Value::releasePointer() noexcept {
    using DecimalPtr = std::shared_ptr<const NSDecimal>;
    using DataPtr = std::shared_ptr<Data>;
    using ArrayPtr = std::shared_ptr<Array>;
    using DictionaryPtr = std::shared_ptr<Dictionary>;
    using GeoPtr = std::shared_ptr<const Geo>;
    using ObjectPtr = std::shared_ptr<NSObject>;
    switch (type_) {
        case Type::Decimal: p_.decimal.~DecimalPtr(); return;
        case Type::Data: p_.data.~DataPtr(); return;
        case Type::Array:
        case Type::Set:
            if (p_.array.use_count() != 1) {
                p_.array.~ArrayPtr();
                return;
            }
            break;
        case Type::Dictionary:
            if (p_.dictionary.use_count() != 1) {
                p_.dictionary.~DictionaryPtr();
                return;
            }
            break;
        case Type::Geometry:
            if (inlineGeo() == 0) p_.geo.~GeoPtr();
            return;
        case Type::Object: p_.object.~ObjectPtr(); return;
        default: return;
    }

    // The last handle of a container goes, and with it the tree below. Released by the payloads'
    // destructors, every level of nesting is a level of recursion (a value nested 200,000 deep,
    // which code can build though no parser reads one, overflowed the stack). So only the first
    // levels recurse; a container deeper than that is moved to a list that the outermost release
    // of this thread works through. The stack stays bounded whatever the depth, and trees of
    // ordinary depth pay a counter's two updates per container.
    ReleaseNesting& nesting = releaseNesting;
    // Past the limit, the container is moved whole to the deferred list instead of being destroyed
    // here, so recursion stops at this depth.
    if (nesting.depth >= kRecursiveReleaseDepth) {
        try {
            if (!nesting.deferred) nesting.deferred = new std::vector<Value>;
            nesting.deferred->push_back(std::move(*this));
            return;
        } catch (...) {
            // No room to defer: released by recursion, as before.
        }
    }
    // The count rises before the destructor runs, so elements it releases see the deeper level.
    ++nesting.depth;
    if (type_ == Type::Dictionary) p_.dictionary.~DictionaryPtr();
    else p_.array.~ArrayPtr();
    // Nothing later treats p_ as a live handle.
    type_ = Type::Null;
    // Entries pushed while draining land on the same list, so the loop runs until no deferred
    // container is left.
    if (nesting.depth == 1 && nesting.deferred) {
        // The outermost release: what was too deep, each entry recursing as far again.
        while (!nesting.deferred->empty()) {
            // The entry is popped before next is destroyed, so any entries its release pushes
            // never touch an element still in use.
            Value next = std::move(nesting.deferred->back());
            nesting.deferred->pop_back();
        }
        delete nesting.deferred;
        nesting.deferred = nullptr;
    }
    --nesting.depth;
}

const Value::Array& Value::emptyArray() { return emptyOf<Array>(); }
const Value::Dictionary& Value::emptyDictionary() { return emptyOf<Dictionary>(); }

// Sorting and removing duplicates let indexOfObject binary-search and addObject insert in order.
// The payload is an Array tagged as Set.
Value Value::set(std::vector<Value> items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    Value v(std::move(items));
    v.type_ = Type::Set;
    return v;
}

// A null pointer gives empty data, whatever the length.
Value Value::data(const void* bytes, std::size_t length) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    return Value(Data(b, b + (b ? length : 0)));
}

Value Value::mutableArray() {
    Value v{Array{}};
    v.setMutable(true);
    return v;
}

Value Value::mutableDictionary() {
    Value v{Dictionary{}};
    v.setMutable(true);
    return v;
}

Value Value::mutableSet() {
    Value v = set({});
    v.setMutable(true);
    return v;
}

// --- inspection ---------------------------------------------------------------------------

const char* Value::typeName() const {
    switch (type_) {
        case Type::Null: return "Null";
        case Type::Bool: return "Bool";
        case Type::Int: return "Int";
        case Type::UInt: return "UInt";
        case Type::Double: return "Double";
        case Type::Decimal: return "Decimal";
        case Type::String: return "String";
        case Type::Data: return "Data";
        case Type::Date: return "Date";
        case Type::Array: return "Array";
        case Type::Dictionary: return "Dictionary";
        case Type::Set: return "Set";
        case Type::Geometry: return "Geometry";
        case Type::Object: return "Object";
    }
    // Reached only for a type_ outside the listed kinds.
    return "Null";
}

bool Value::isNumber() const {
    return type_ == Type::Bool || type_ == Type::Int || type_ == Type::UInt || type_ == Type::Double ||
           type_ == Type::Decimal;
}

// --- conversions --------------------------------------------------------------------------

bool Value::boolValue() const {
    switch (type_) {
        case Type::Bool: return asBool();
        case Type::Int: return asInt() != 0;
        case Type::UInt: return asUInt() != 0;
        case Type::Double: return asDouble() != 0;
        // A NaN decimal reads as false, like zero.
        case Type::Decimal: return !asDecimal().isZero() && !asDecimal().isNaN();
        case Type::String: return NSStringBoolValue(asString());
        default: return false;
    }
}

int64_t Value::integerValue() const {
    switch (type_) {
        case Type::Bool: return asBool() ? 1 : 0;
        case Type::Int: return asInt();
        case Type::UInt:
            // Values above INT64_MAX stop at INT64_MAX.
            return asUInt() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                       ? std::numeric_limits<int64_t>::max()
                       : static_cast<int64_t>(asUInt());
        case Type::Double: return clampDouble<int64_t>(asDouble());
        case Type::Decimal: return asDecimal().longLongValue();
        case Type::String: return NSStringIntegerValue(asString());
        default: return 0;
    }
}

// Text is read with the 32-bit clamp directly, so "3000000000" gives INT32_MAX. Doubles clamp to
// 32 bits, and all other kinds clamp their 64-bit reading.
int32_t Value::intValue() const {
    if (type_ == Type::String) return NSStringIntValue(asString());
    if (type_ == Type::Double) return clampDouble<int32_t>(asDouble());
    return clampInt<int32_t>(integerValue());
}

uint64_t Value::unsignedLongLongValue() const {
    switch (type_) {
        case Type::Bool: return asBool() ? 1 : 0;
        // Negative numbers wrap, as the C conversion the platform performs does.
        case Type::Int: return static_cast<uint64_t>(asInt());
        case Type::UInt: return asUInt();
        case Type::Double: {
            const double d = asDouble();
            // Negative doubles clamp to int64 and then wrap, so -1.0 gives UINT64_MAX. NaN fails
            // the test and the clamp below gives 0.
            if (d < 0) return static_cast<uint64_t>(clampDouble<int64_t>(d));
            return clampDouble<uint64_t>(d);
        }
        case Type::Decimal: {
            const NSDecimal& d = asDecimal();
            if (d.isNaN()) return 0;
            // Negative decimals wrap like negative integers. Others are read from their text,
            // which reaches the full unsigned range, stops at the first non-digit such as '.', and
            // saturates at UINT64_MAX.
            if (d.isNegative()) return static_cast<uint64_t>(d.longLongValue());
            return NSStringUnsignedLongLongValue(d.stringValue());
        }
        case Type::String: return NSStringUnsignedLongLongValue(asString());
        default: return 0;
    }
}

// For example, the Double 5e9 gives UINT32_MAX, the Int 4294967297 gives 1, and the Int -1 gives
// 0xFFFFFFFF.
uint32_t Value::unsignedIntValue() const {
    // A double beyond 32 bits stops at the top (as the 64-bit reading does at its own); integers
    // keep the C conversion's low 32 bits, as negative numbers do.
    if (type_ == Type::Double && asDouble() > 0) return clampDouble<uint32_t>(asDouble());
    return static_cast<uint32_t>(unsignedLongLongValue());
}

double Value::doubleValue() const {
    switch (type_) {
        case Type::Bool: return asBool() ? 1 : 0;
        case Type::Int: return static_cast<double>(asInt());
        case Type::UInt: return static_cast<double>(asUInt());
        case Type::Double: return asDouble();
        case Type::Decimal: return asDecimal().doubleValue();
        case Type::String: return NSStringDoubleValue(asString());
        default: return 0;
    }
}

float Value::floatValue() const { return runtime_detail::narrowToFloat(doubleValue()); }

NSDecimal Value::decimalValue() const {
    switch (type_) {
        case Type::Bool: return NSDecimal(int64_t{asBool() ? 1 : 0});
        case Type::Int: return NSDecimal(asInt());
        case Type::UInt: return NSDecimal::fromUnsigned(asUInt());
        case Type::Double: return NSDecimal::fromDouble(asDouble());
        case Type::Decimal: return asDecimal();
        case Type::String: return NSDecimal::fromString(asString());
        default: return NSDecimal();
    }
}

std::string Value::stringValue() const {
    switch (type_) {
        case Type::Null: return "";
        case Type::Bool: return asBool() ? "1" : "0";
        case Type::Int: return std::to_string(asInt());
        case Type::UInt: return std::to_string(asUInt());
        case Type::Double: return valueNumberText(asDouble());
        case Type::Decimal: return asDecimal().stringValue();
        case Type::String: return asStdString();
        // Data, dates, containers, geometry and objects use description().
        default: return description();
    }
}

// --- exact accessors ----------------------------------------------------------------------

bool Value::asBool() const { return type_ == Type::Bool && p_.b; }
// These accessors check the tag and give zero or a shared empty value for any other kind. None of
// them converts.
int64_t Value::asInt() const { return type_ == Type::Int ? p_.i : 0; }
uint64_t Value::asUInt() const { return type_ == Type::UInt ? p_.u : 0; }
double Value::asDouble() const { return type_ == Type::Double ? p_.d : 0.0; }

const NSDecimal& Value::asDecimal() const {
    return type_ == Type::Decimal ? *p_.decimal : emptyOf<NSDecimal>();
}

// Callable only on an rvalue. The text is copied out before release(), and the value is left Null.
// Any other kind yields an empty string and stays as it was.
std::string Value::takeString() && {
    if (type_ != Type::String) return {};
    std::string text(asString());
    release();
    type_ = Type::Null;
    return text;
}

// True when no other Value shares this payload. Kinds without one count as unique.
bool Value::hasUniquePayloadOfOtherKind() const {
    if (type_ == Type::String) return p_.text.use_count() <= 1;
    switch (type_) {
        case Type::Decimal: return p_.decimal.use_count() <= 1;
        case Type::Data: return p_.data.use_count() <= 1;
        case Type::Array:
        case Type::Set: return p_.array.use_count() <= 1;
        case Type::Dictionary: return p_.dictionary.use_count() <= 1;
        case Type::Geometry: return inlineGeo() != 0 || p_.geo.use_count() <= 1;
        case Type::Object: return p_.object.use_count() <= 1;
        default: return true;
    }
}

const Value::Data& Value::asData() const {
    return type_ == Type::Data ? *p_.data : emptyOf<Data>();
}

NSDate Value::asDate() const { return type_ == Type::Date ? NSDate(p_.d) : NSDate(); }

const Value::Set& Value::asSet() const {
    return type_ == Type::Set ? *p_.array : emptyOf<Set>();
}

const std::shared_ptr<NSObject>& Value::asObject() const {
    return type_ == Type::Object ? p_.object : emptyOf<std::shared_ptr<NSObject>>();
}

// --- geometry -----------------------------------------------------------------------------

const char* Value::geometryObjCType() const {
    if (type_ != Type::Geometry) return "";
    switch (geometryKind()) {
        case GeometryKind::Point: return "{CGPoint=dd}";
        case GeometryKind::Size: return "{CGSize=dd}";
        case GeometryKind::Rect: return "{CGRect={CGPoint=dd}{CGSize=dd}}";
        case GeometryKind::EdgeInsets: return "{UIEdgeInsets=dddd}";
        case GeometryKind::Offset: return "{UIOffset=dd}";
    }
    return "";
}

Value::GeometryKind Value::geometryKind() const {
    if (type_ != Type::Geometry) return GeometryKind::Point;
    return inlineGeo() != 0 ? static_cast<GeometryKind>(inlineGeo() - 1) : p_.geo->kind;
}

CGPoint Value::CGPointValue() const {
    // Only the inline Point kind matches; anything else gives a zero point.
    if (type_ != Type::Geometry || inlineGeo() != static_cast<unsigned>(GeometryKind::Point) + 1) return {};
    return {p_.pair[0], p_.pair[1]};
}

CGSize Value::CGSizeValue() const {
    if (type_ != Type::Geometry || inlineGeo() != static_cast<unsigned>(GeometryKind::Size) + 1) return {};
    return {p_.pair[0], p_.pair[1]};
}

CGRect Value::CGRectValue() const {
    // Rects are held through geo, so they are read via geo() and not pair.
    if (!isGeometry() || geometryKind() != GeometryKind::Rect) return {};
    const auto& g = geo();
    return {{g.v[0], g.v[1]}, {g.v[2], g.v[3]}};
}

UIEdgeInsets Value::UIEdgeInsetsValue() const {
    if (!isGeometry() || geometryKind() != GeometryKind::EdgeInsets) return {};
    const auto& g = geo();
    return {g.v[0], g.v[1], g.v[2], g.v[3]};
}

UIOffset Value::UIOffsetValue() const {
    if (type_ != Type::Geometry || inlineGeo() != static_cast<unsigned>(GeometryKind::Offset) + 1) return {};
    return {p_.pair[0], p_.pair[1]};
}

// --- strings and data ---------------------------------------------------------------------

std::size_t Value::length() const {
    // Strings count UTF-16 units, so one emoji counts 2. Data counts bytes.
    if (type_ == Type::String) return utf16Length(asString());
    if (type_ == Type::Data) return asData().size();
    return 0;
}

char16_t Value::characterAtIndex(std::size_t index) const {
    return type_ == Type::String ? utf16CharacterAtIndex(asString(), index) : char16_t{0};
}

std::string Value::substringWithRange(std::size_t location, std::size_t length) const {
    return type_ == Type::String ? utf16Substring(asString(), location, length) : std::string();
}

// --- containers ---------------------------------------------------------------------------

std::size_t Value::count() const {
    switch (type_) {
        case Type::Array:
        case Type::Set: return p_.array->size();
        case Type::Dictionary: return asDictionary().size();
        default: return 0;
    }
}

const Value& Value::objectAtIndex(std::size_t index) const {
    if (type_ != Type::Array && type_ != Type::Set) return nullValue();
    const Array& a = *p_.array;
    return index < a.size() ? a[index] : nullValue();
}

const Value& Value::firstObject() const { return objectAtIndex(0); }

// count() gives a dictionary's entry count, so dictionaries are turned away before n - 1 is used.
const Value& Value::lastObject() const {
    const std::size_t n = count();
    return n == 0 || isDictionary() ? nullValue() : objectAtIndex(n - 1);
}

const Value& Value::objectForKey(const Value& key) const {
    if (type_ != Type::Dictionary) return nullValue();
    const Dictionary& d = asDictionary();
    const auto it = d.find(key);
    return it == d.end() ? nullValue() : it->second;
}

// Each dot-separated segment is a text key into the current dictionary. A missing key yields the
// shared null, which gives null for every later segment. "a.b" reads key "b" of the dictionary
// under "a", and an empty path looks up the empty key.
Value Value::valueForKeyPath(std::string_view keyPath) const {
    const Value* current = this;
    while (true) {
        const auto dot = keyPath.find('.');
        const Value& next = current->objectForKey(Value(keyPath.substr(0, dot)));
        if (dot == std::string_view::npos) return next;
        current = &next;
        keyPath.remove_prefix(dot + 1);
    }
}

// For dictionaries, this tests keys, not values.
bool Value::containsObject(const Value& v) const {
    if (type_ == Type::Dictionary) return asDictionary().count(v) != 0;
    return indexOfObject(v) != NotFound;
}

std::size_t Value::indexOfObject(const Value& v) const {
    // Sets are kept sorted, so they are binary-searched; arrays are searched linearly.
    if (type_ == Type::Set) {
        const Set& s = asSet();
        const auto it = std::lower_bound(s.begin(), s.end(), v);
        return it != s.end() && *it == v ? static_cast<std::size_t>(it - s.begin()) : NotFound;
    }
    const Array& a = asArray();
    const auto it = std::find(a.begin(), a.end(), v);
    return it == a.end() ? NotFound : static_cast<std::size_t>(it - a.begin());
}

Value Value::allKeys() const {
    Array keys;
    for (const auto& [k, v] : asDictionary()) keys.push_back(k);
    return Value(std::move(keys));
}

Value Value::allValues() const {
    Array values;
    for (const auto& [k, v] : asDictionary()) values.push_back(v);
    return Value(std::move(values));
}

// Copy-on-write: a container shared with other Values is cloned first, so they keep the old
// contents. The clone comes from make_shared, so an arena container leaves the arena on its first
// write.
Value::Array* Value::mutableArrayPayload() {
    if (type_ != Type::Array && type_ != Type::Set) return nullptr;
    auto& sp = p_.array;
    if (sp.use_count() > 1) sp = std::make_shared<Array>(*sp);
    return sp.get();
}

// The same copy-on-write rule, for dictionaries.
Value::Dictionary* Value::mutableDictionaryPayload() {
    if (type_ != Type::Dictionary) return nullptr;
    auto& sp = p_.dictionary;
    if (sp.use_count() > 1) sp = std::make_shared<Dictionary>(*sp);
    return sp.get();
}

// The mutators copy their argument before taking the payload for writing: the argument may be
// this very value or one of its elements, and the copy makes the payload shared, so it is cloned
// rather than made to contain itself.

void Value::addObject(const Value& v) {
    Value item = v;
    if (type_ == Type::Set) {
        // A set skips an equal element and inserts any other at its sorted position, which keeps
        // the binary search valid.
        if (containsObject(item)) return;
        Array* s = mutableArrayPayload();
        s->insert(std::lower_bound(s->begin(), s->end(), item), std::move(item));
    } else if (Array* a = mutableArrayPayload()) {
        a->push_back(std::move(item));
    }
}

void Value::insertObject(const Value& v, std::size_t index) {
    // An index equal to count() appends; anything past it is ignored.
    if (type_ != Type::Array || index > count()) return;
    Value item = v;
    Array* a = mutableArrayPayload();
    a->insert(a->begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
}

void Value::replaceObjectAtIndex(std::size_t index, const Value& v) {
    if (type_ != Type::Array || index >= count()) return;
    Value item = v;
    (*mutableArrayPayload())[index] = std::move(item);
}

void Value::removeObjectAtIndex(std::size_t index) {
    if (type_ != Type::Array || index >= count()) return;
    Array* a = mutableArrayPayload();
    a->erase(a->begin() + static_cast<std::ptrdiff_t>(index));
}

void Value::removeObject(const Value& v) {
    // Checked first, so a shared payload is not cloned when nothing would be removed. Every
    // element equal to v is removed, not only the first.
    if (!containsObject(v) || type_ == Type::Dictionary) return;
    const Value item = v;
    Array* a = mutableArrayPayload();
    a->erase(std::remove(a->begin(), a->end(), item), a->end());
}

void Value::removeAllObjects() {
    // Only the call matching the kind finds a payload; the other returns null.
    if (Array* a = mutableArrayPayload()) a->clear();
    if (Dictionary* d = mutableDictionaryPayload()) d->clear();
}

void Value::setObject(const Value& v, const Value& key) {
    if (type_ != Type::Dictionary) return;
    Value item = v, k = key;
    // insert_or_assign overwrites the value under an existing key.
    mutableDictionaryPayload()->insert_or_assign(std::move(k), std::move(item));
}

void Value::removeObjectForKey(const Value& key) {
    if (type_ != Type::Dictionary || !containsObject(key)) return;
    const Value k = key;
    mutableDictionaryPayload()->erase(k);
}

// The copy shares the payload. The first mutation through either value clones it, leaving the
// other unchanged.
Value Value::mutableCopy() const {
    Value v = *this;
    v.setMutable(true);
    return v;
}

Value Value::copy() const {
    Value v = *this;
    v.setMutable(false);
    return v;
}
