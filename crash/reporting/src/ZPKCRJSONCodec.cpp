/*
 * Converts between Values and JSON through the crjson encoder and decoder. Encoding walks a Value
 * recursively and feeds each element to the encoder, which appends its output to a byte buffer
 * through appendToBuffer. Decoding has crjson_decode, or a caller's producer, invoke the static
 * callbacks with the codec as user data. These callbacks push and close open containers on the
 * shared Decoding stack and attach each closed container to its parent. Callbacks record failures
 * in error_, which takes precedence over the decoder's generic message. The static encode and
 * decode build a fresh codec per call, and on failure the partial tree is returned only if asked
 * for.
 */
#include <crash_reporting/ZPKCRJSONCodec.h>

#include <platform_runtime/UTF16.h>
#include <platform_runtime/ValueClasses.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

// The decoder's string scratch: at least the customary 10001 bytes, and big enough that
// every name and string of the input fits (names take the first quarter).
constexpr int kMinimumScratch = 10001;
// Room an encoding starts with: most (a crash report's user information) fit, and the rest
// grow from there without a run of small reallocations.
constexpr std::size_t kEncodeReserve = 4096;
// Member names up to this length are handed to the encoder from the stack.
constexpr std::size_t kShortName = 128;

// This is the encoder's output sink, and userData is the buffer passed to crjson_beginEncode. It
// always reports success, so only the encoder itself can fail an encoding.
int appendToBuffer(const char* data, int length, void* userData) {
    auto* out = static_cast<Value::Data*>(userData);
    out->insert(out->end(), data, data + length);
    return CRJSON_OK;
}

// Names and strings become text; a byte that is not valid UTF-8 becomes U+FFFD.
Value text(const char* utf8) {
    std::string_view bytes(utf8);
    unsigned char high = 0;
    // ORing all the bytes shows at once whether any byte has its top bit set. For "abc" the result
    // is 0x63, so plain ASCII skips UTF-8 validation.
    for (char c : bytes) high |= static_cast<unsigned char>(c);
    if (high < 0x80 || isValidUtf8(bytes)) return Value(bytes);
    return Value(sanitizeUtf8(bytes));
}

std::string classNameOf(const Value& value) { return classForValue(value).name(); }

std::string utcText(const NSDate& date) {
    // Fractional seconds are truncated, not rounded. 86400.7 seconds gives "1970-01-02T00:00:00Z".
    double seconds = std::trunc(date.timeIntervalSince1970());
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

}  // namespace

// Each open container collects its members in a list kept from one container to the next at
// its depth, and becomes a Value when it closes: an object's members are then put in key order
// once (a later member of the same name replaces the value and keeps the first key, as
// inserting one by one would), with one allocation for the container.
struct ZPKCRJSONCodec::Decoding {
    struct Open {
        Value name;  // Null for an array element or the top level
        bool object = false;
        std::vector<std::pair<Value, Value>> members;  // an object's, in the order read
        Value::Array elements;                         // an array's
    };
    // Slots past the current depth are kept so that their members and elements vectors keep their
    // capacity for the next container opened at that depth.
    std::vector<Open> stack;  // stack[0, depth) are open, innermost last; deeper ones are spare
    size_t depth = 0;
    Value top;
    // Set by the first container. A container begun afterwards at depth 0 is refused as a second
    // top-level value.
    bool hasTop = false;
    // Kept between calls to reuse its allocation. Its views point into the members' names and are
    // valid only while close runs.
    std::vector<std::pair<std::string_view, uint32_t>> order;  // scratch of close()

    // Member names repeat from object to object: the last Value made for a name is kept at a
    // slot picked by its hash and shared.
    static constexpr size_t kNameSlots = 128;
    struct NameSlot {
        std::string bytes;  // as read
        Value name;
    };
    NameSlot names[kNameSlots];

    Value name(const char* text);
    Value close(Open& open);
    Open& push() {
        if (depth == stack.size()) stack.emplace_back();
        return stack[depth++];
    }
};

// The hash starts at the length, then each byte is mixed in by times 31 plus the byte. For "a"
// this is 1·31+97 = 128, which lands in slot 0. A collision simply replaces the slot's entry.
Value ZPKCRJSONCodec::Decoding::name(const char* utf8) {
    std::string_view bytes(utf8);
    size_t hash = bytes.size();
    for (unsigned char c : bytes) hash = hash * 31 + c;
    NameSlot& slot = names[hash % kNameSlots];
    // The isString test catches a slot that has never been filled. For an empty name the slot's
    // empty bytes would match, but its name is still null.
    if (slot.bytes != bytes || !slot.name.isString()) {
        slot.bytes.assign(bytes);
        slot.name = text(utf8);
    }
    return slot.name;
}

// An object's (name, index) pairs are stable-sorted by name, so equal names stay in reading order.
// Each run of equal names keeps the first key and the last value. For example, b:1, a:2, b:3 gives
// {a:2, b:3}, which is the sorted, unique input that fromSortedUnique needs.
Value ZPKCRJSONCodec::Decoding::close(Open& open) {
    if (!open.object) {
        Value array(Value::Array(std::make_move_iterator(open.elements.begin()),
                                 std::make_move_iterator(open.elements.end())));
        // Clearing keeps the spare slot's capacity for the next container at this depth.
        open.elements.clear();
        array.setMutable(true);
        return array;
    }
    auto& members = open.members;
    order.clear();
    order.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i)
        order.emplace_back(members[i].first.asString(), static_cast<uint32_t>(i));
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<Value, Value>> sorted;
    sorted.reserve(members.size());
    for (size_t i = 0; i < order.size();) {
        size_t last = i;
        while (last + 1 < order.size() && order[last + 1].first == order[i].first) ++last;
        sorted.emplace_back(std::move(members[order[i].second].first), std::move(members[order[last].second].second));
        i = last + 1;
    }
    members.clear();
    Value object(Value::Dictionary::fromSortedUnique(std::move(sorted)));
    object.setMutable(true);
    return object;
}
ZPKCRJSONCodec::ZPKCRJSONCodec(int32_t encodeOptions, int32_t decodeOptions)
    : prettyPrint_((encodeOptions & ZPKCRJSONEncodeOptionPretty) != 0),
      sorted_((encodeOptions & ZPKCRJSONEncodeOptionSorted) != 0),
      ignoreNullsInArrays_((decodeOptions & ZPKCRJSONDecodeOptionIgnoreNullInArray) != 0),
      ignoreNullsInObjects_((decodeOptions & ZPKCRJSONDecodeOptionIgnoreNullInObject) != 0),
      callbacks_(std::make_unique<CRJSONDecodeCallbacks>(CRJSONDecodeCallbacks{
          onBoolean, onFloatingPoint, onInteger, onNull, onString, onBeginObject, onBeginArray, onEndContainer,
          onEndData, onUnsignedInteger})),
      decoding_(std::make_unique<Decoding>()) {}

ZPKCRJSONCodec::~ZPKCRJSONCodec() = default;

std::shared_ptr<ZPKCRJSONCodec> ZPKCRJSONCodec::codecWithEncodeOptions(int32_t encodeOptions,
                                                                       int32_t decodeOptions) {
    return std::make_shared<ZPKCRJSONCodec>(encodeOptions, decodeOptions);
}

const Value& ZPKCRJSONCodec::topLevelContainer() const { return decoding_->top; }

// The code is always 0, and a later call replaces an earlier message.
void ZPKCRJSONCodec::setErrorText(const std::string& message) {
    error_ = NSError::errorWithDomain(kZPKCRJSONCodecErrorDomain, 0,
                                      Value::Dictionary{{NSLocalizedDescriptionKey, message}});
}

// ---- encoding -----------------------------------------------------------------------------

std::optional<Value::Data> ZPKCRJSONCodec::encode(const Value& object, int32_t options, NSErrorPtr* error) {
    Value::Data buffer;
    buffer.reserve(kEncodeReserve);
    CRJSONEncoder encoder;
    crjson_beginEncode(&encoder, (options & ZPKCRJSONEncodeOptionPretty) != 0, appendToBuffer, &buffer);
    // A temporary codec carries the sort option. The pretty option has already gone to the
    // encoder.
    ZPKCRJSONCodec codec(options, 0);
    int result = codec.encodeValue(&encoder, object, nullptr);
    // Copies the error even on success, in which case it is whatever error_ holds without a
    // failure.
    if (error) *error = codec.error_;
    if (result != CRJSON_OK) return std::nullopt;
    return buffer;
}

// The name is null for array elements and for the top-level value.
int ZPKCRJSONCodec::encodeValue(CRJSONEncoder* encoder, const Value& value, const char* name) {
    switch (value.type()) {
        case Value::Type::String: {
            std::string_view s = value.asString();
            int result = crjson_addStringElement(encoder, name, s.data(), int(s.size()));
            // Only an invalid character gets a message here. Other results are passed up without
            // setting error_.
            if (result == CRJSON_ERROR_INVALID_CHARACTER) setErrorText("Invalid character in " + std::string(s));
            return result;
        }
        case Value::Type::Bool: return crjson_addBooleanElement(encoder, name, value.asBool());
        case Value::Type::Double:
        // A decimal is written through its double value.
        case Value::Type::Decimal: return crjson_addFloatingPointElement(encoder, name, value.doubleValue());
        case Value::Type::Int: return crjson_addIntegerElement(encoder, name, value.asInt());
        case Value::Type::UInt: return crjson_addUIntegerElement(encoder, name, value.asUInt());
        case Value::Type::Array: {
            int result = crjson_beginArray(encoder, name);
            if (result != CRJSON_OK) return result;
            for (const Value& element : value.asArray()) {
                result = encodeValue(encoder, element, nullptr);
                if (result != CRJSON_OK) return result;
            }
            return crjson_endContainer(encoder);
        }
        case Value::Type::Dictionary: {
            int result = crjson_beginObject(encoder, name);
            if (result != CRJSON_OK) return result;
            const Value::Dictionary& dictionary = value.asDictionary();
            // This fast path applies only when every key is text. A single non-text key sends the
            // whole dictionary down the general path below.
            if (std::all_of(dictionary.begin(), dictionary.end(), [](const auto& e) { return e.first.isString(); })) {
                // Text keys only: the dictionary holds them in byte order, the order sorting would
                // give, so they go out as they stand, each name copied to the stack for its NUL.
                char shortName[kShortName];
                std::string longName;
                for (const auto& [key, element] : dictionary) {
                    const std::string_view text = key.asString();
                    const char* member = shortName;
                    // Strict less-than leaves room for the NUL. A 127-byte name fits on the stack,
                    // while a 128-byte one goes through longName. Its buffer stays valid for the
                    // nested call because it is only reassigned on a later iteration.
                    if (text.size() < sizeof shortName) {
                        std::memcpy(shortName, text.data(), text.size());
                        shortName[text.size()] = '\0';
                    } else {
                        longName.assign(text);
                        member = longName.c_str();
                    }
                    result = encodeValue(encoder, element, member);
                    if (result != CRJSON_OK) return result;
                }
                return crjson_endContainer(encoder);
            }
            std::vector<std::pair<std::string, const Value*>> entries;
            entries.reserve(value.count());
            for (const auto& [key, element] : value.asDictionary())
                entries.emplace_back(key.isString() ? key.asStdString() : key.description(), &element);
            // Without the sorted option, members keep the dictionary's order. Stable sorting keeps
            // that order among keys whose text is equal.
            if (sorted_)
                std::stable_sort(entries.begin(), entries.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [key, element] : entries) {
                result = encodeValue(encoder, *element, key.c_str());
                if (result != CRJSON_OK) return result;
            }
            return crjson_endContainer(encoder);
        }
        case Value::Type::Null: return crjson_addNullElement(encoder, name);
        case Value::Type::Date: {
            std::string utc = utcText(value.asDate());
            return crjson_addStringElement(encoder, name, utc.c_str(), int(utc.size()));
        }
        case Value::Type::Data: {
            const Value::Data& data = value.asData();
            return crjson_addDataElement(encoder, name, reinterpret_cast<const char*>(data.data()),
                                         int(data.size()));
        }
        default:
            // Any type not listed above, such as a set, fails the encoding and is named in the
            // message.
            setErrorText("Could not determine type of " + classNameOf(value));
            return CRJSON_ERROR_INVALID_DATA;
    }
}

// ---- decoding -----------------------------------------------------------------------------

Value ZPKCRJSONCodec::decode(const Value::Data& json, int32_t options, NSErrorPtr* error) {
    return decode(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), options, error);
}

Value ZPKCRJSONCodec::decode(std::string_view json, int32_t options, NSErrorPtr* error) {
    ZPKCRJSONCodec codec(0, options);
    // A 1000-byte input gives max(10001, 5024) = 10001 bytes of scratch, and a 10000-byte input
    // gives 41024.
    size_t scratchLength = std::max<size_t>(kMinimumScratch, json.size() * 4 + 1024);
    // Left uninitialised: the decoder writes every byte it reads back.
    std::unique_ptr<char[]> scratch(new char[scratchLength]);
    int errorOffset = 0;
    int result = crjson_decode(json.data(), int(json.size()), scratch.get(), int(scratchLength),
                               codec.callbacks_.get(), &codec, &errorOffset);
    // A message set by a callback is kept in preference to the decoder's generic one. The offset
    // is added only in the generic case.
    if (result != CRJSON_OK && !codec.error_)
        codec.setErrorText(std::string(crjson_stringForError(result)) + " (offset " + std::to_string(errorOffset) +
                           ")");
    return codec.finishDecoding(result, options, error);
}

// The producer drives the same callbacks that crjson_decode would, so elements can be fed in
// without JSON text. The result is finished the same way.
Value ZPKCRJSONCodec::decodeElements(const std::function<int(const CRJSONDecodeCallbacks*, void*)>& produce,
                                     int32_t options, NSErrorPtr* error) {
    ZPKCRJSONCodec codec(0, options);
    int result = produce(codec.callbacks_.get(), &codec);
    if (result != CRJSON_OK && !codec.error_) codec.setErrorText(crjson_stringForError(result));
    return codec.finishDecoding(result, options, error);
}

Value ZPKCRJSONCodec::finishDecoding(int result, int32_t options, NSErrorPtr* error) {
    if (error) *error = error_;
    // On failure, null is returned unless ZPKCRJSONDecodeOptionKeepPartialObject asks for the
    // partial tree.
    if (result != CRJSON_OK && !(options & ZPKCRJSONDecodeOptionKeepPartialObject)) return nullptr;
    return takeTopLevelContainer();
}

// Folds the containers still open into their parents, so a partial tree holds them.
Value ZPKCRJSONCodec::takeTopLevelContainer() {
    auto& d = *decoding_;
    // After a complete decode the depth is already 0, so this returns top straight away. After a
    // failure it closes each open container from the innermost out, as onEndContainer would.
    while (d.depth > 0) {
        Value container = d.close(d.stack[d.depth - 1]);
        Value name = std::move(d.stack[d.depth - 1].name);
        --d.depth;
        if (d.depth == 0) {
            d.top = std::move(container);
        } else {
            Decoding::Open& parent = d.stack[d.depth - 1];
            if (!parent.object) parent.elements.push_back(std::move(container));
            else parent.members.emplace_back(name.isNull() ? Value("") : std::move(name), std::move(container));
        }
    }
    return d.top;
}

int ZPKCRJSONCodec::addValue(const char* name, Value value) {
    auto& d = *decoding_;
    // Depth 0 here means a value arrived with no container open: either a scalar at the top level
    // or one after the top container had closed.
    if (d.depth == 0) {
        setErrorText("Type " + classNameOf(value) + " not allowed as top level container");
        return CRJSON_ERROR_INVALID_DATA;
    }
    Decoding::Open& current = d.stack[d.depth - 1];
    if (!current.object) current.elements.push_back(std::move(value));
    else current.members.emplace_back(name ? d.name(name) : Value(""), std::move(value));
    return CRJSON_OK;
}

int ZPKCRJSONCodec::beginContainer(const char* name, bool object) {
    auto& d = *decoding_;
    // A container that starts after the top one has closed goes to addValue, which refuses it.
    // Nested containers have a depth above 0 and are pushed.
    if (d.hasTop && d.depth == 0)
        return addValue(name, object ? Value::mutableDictionary() : Value::mutableArray());
    d.hasTop = true;
    Decoding::Open& open = d.push();
    open.name = name ? d.name(name) : Value();
    open.object = object;
    return CRJSON_OK;
}

int ZPKCRJSONCodec::onBoolean(const char* name, bool value, void* codec) {
    return static_cast<ZPKCRJSONCodec*>(codec)->addValue(name, Value(value));
}

int ZPKCRJSONCodec::onFloatingPoint(const char* name, double value, void* codec) {
    return static_cast<ZPKCRJSONCodec*>(codec)->addValue(name, Value(value));
}

int ZPKCRJSONCodec::onInteger(const char* name, int64_t value, void* codec) {
    return static_cast<ZPKCRJSONCodec*>(codec)->addValue(name, Value(value));
}

int ZPKCRJSONCodec::onUnsignedInteger(const char* name, uint64_t value, void* codec) {
    return static_cast<ZPKCRJSONCodec*>(codec)->addValue(name, Value(value));
}

int ZPKCRJSONCodec::onNull(const char* name, void* codec) {
    auto* self = static_cast<ZPKCRJSONCodec*>(codec);
    auto& d = *self->decoding_;
    // The ignore options apply only inside a container. A null at the top level still goes to
    // addValue and fails there.
    if (d.depth > 0) {
        bool inArray = !d.stack[d.depth - 1].object;
        if ((inArray && self->ignoreNullsInArrays_) || (!inArray && self->ignoreNullsInObjects_)) return CRJSON_OK;
    }
    return self->addValue(name, Value());
}

int ZPKCRJSONCodec::onString(const char* name, const char* value, void* codec) {
    return static_cast<ZPKCRJSONCodec*>(codec)->addValue(name, text(value));
}

int ZPKCRJSONCodec::onBeginObject(const char* name, void* codec) {
    return static_cast<ZPKCRJSONCodec*>(codec)->beginContainer(name, true);
}

int ZPKCRJSONCodec::onBeginArray(const char* name, void* codec) {
    return static_cast<ZPKCRJSONCodec*>(codec)->beginContainer(name, false);
}

int ZPKCRJSONCodec::onEndContainer(void* codec) {
    auto* self = static_cast<ZPKCRJSONCodec*>(codec);
    auto& d = *self->decoding_;
    if (d.depth == 0) {
        self->setErrorText("Already at the top level; no container left to end");
        return CRJSON_ERROR_INVALID_DATA;
    }
    Decoding::Open& open = d.stack[d.depth - 1];
    Value container = d.close(open);
    Value name = std::move(open.name);
    --d.depth;
    // Closing the outermost container makes it the result, and any later element is refused at
    // depth 0.
    if (d.depth == 0) {
        d.top = std::move(container);
        return CRJSON_OK;
    }
    Decoding::Open& parent = d.stack[d.depth - 1];
    if (!parent.object) parent.elements.push_back(std::move(container));
    else parent.members.emplace_back(name.isNull() ? Value("") : std::move(name), std::move(container));
    return CRJSON_OK;
}

// Nothing to do here: the tree is already complete when the last container ends.
int ZPKCRJSONCodec::onEndData(void*) { return CRJSON_OK; }
