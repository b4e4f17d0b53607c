/*
 * Converts between Value trees and property-list bytes in XML or binary form, with libplist doing
 * the encoding. Reading goes through codecs::parsePlist, which picks the format from the leading
 * bytes and checks the document before libplist parses it. fromPlist then walks the libplist tree
 * into Values, marking containers and leaves mutable as the options ask. Writing goes the other
 * way: toPlist builds a libplist tree while refusing what the chosen format cannot hold, and
 * codecs::serializePlist turns that tree into bytes. Failures become NSCocoaErrorDomain errors
 * whose debug description carries the reason.
 */
#include <platform_foundation/NSPropertyListSerialization.h>

#include <cstdlib>
#include <cstring>

#include <platform_foundation/CodecErrors.h>

#include "codecs/PlistCheck.h"
#include "codecs/PlistNode.h"
#include "codecs/StrictUTF8.h"

using codecs::PlistPtr;

namespace {

NSErrorPtr makeError(int64_t code, const std::string& detail) {
    Value::Dictionary info;
    info[Value(NSDebugDescriptionErrorKey)] = Value(detail);
    return NSError::errorWithDomain(NSCocoaErrorDomain, code, std::move(info));
}

// What keeps a text out of a property list of `format`, or null when it can be written. Text
// that is not UTF-8 came back altered or made the whole file unreadable, and the XML form
// cannot hold the control characters (nor U+FFFE, U+FFFF) its own reader refuses.
const char* unwritableText(std::string_view s, NSPropertyListFormat format) {
    // libplist takes C strings: an embedded NUL would silently cut the text.
    if (s.find('\0') != std::string_view::npos) return "string with NUL character";
    if (!codecs::isStrictUTF8(s)) return "string not UTF-8";
    // For any format other than XML, text is accepted once it is free of NUL and is strict UTF-8.
    if (format != NSPropertyListXMLFormat_v1_0) return nullptr;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Tab, newline and carriage return are the only bytes below 0x20 allowed. Bytes from 0x80
        // up belong to UTF-8 sequences already vetted above and pass this test.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "string with a control character";
        // EF BF BE and EF BF BF are the UTF-8 forms of U+FFFE and U+FFFF. The third byte is read
        // only when i + 2 lies inside the string.
        if (c == 0xEF && s.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < s.size() &&
            (s[i + 2] == '\xBE' || s[i + 2] == '\xBF'))
            return "string with a noncharacter";
    }
    return nullptr;
}

// Builds the libplist tree of a Value; null with *why set for what the format cannot hold.
// Nesting is bounded as in reading, which also keeps this recursion and libplist's writer
// off the end of the stack.
plist_t toPlist(const Value& v, NSPropertyListFormat format, std::string* why, std::size_t depth = 0) {
    // Both helpers write a reason only when the caller gave somewhere to put it (propertyList
    // gives none). They return null, so every level unwinds without handing out a tree.
    auto invalid = [&](const char* kind) -> plist_t {
        if (why)
            *why = "Property list invalid for format: " + std::to_string(static_cast<int>(format)) +
                   " (property lists cannot contain objects of type '" + kind + "')";
        return nullptr;
    };
    auto tooDeep = [&]() -> plist_t {
        if (why) *why = "Property list nested too deeply (more than " + std::to_string(codecs::PlistLimits::kMaxDepth) + " levels)";
        return nullptr;
    };
    switch (v.type()) {
    case Value::Type::Bool:
        return plist_new_bool(v.asBool() ? 1 : 0);
    case Value::Type::Int:
        // A signed value is stored as its 64-bit pattern. For example, -1 goes in as
        // 0xFFFFFFFFFFFFFFFF, and integerValue reads a plain 8-byte node that large back as -1.
        return codecs::newIntNode(v.asInt());
    case Value::Type::UInt:
        // Values above INT64_MAX take the 16-byte unsigned form, so they are not read back as
        // negative.
        return codecs::newUIntNode(v.asUInt());
    case Value::Type::Double:
        return plist_new_real(v.asDouble());
    case Value::Type::Decimal: {
        const NSDecimal& d = v.asDecimal();
        // An integral decimal whose digit count plus exponent is at most 18 fits in int64 and
        // becomes an integer. For example, digits 123 with exponent 2 give 3 + 2 = 5, so it is
        // written as 12300. Anything else, NaN included, is written as a real.
        if (d.isInteger() && !d.isNaN() && d.digits().size() + d.exponent() <= 18) return codecs::newIntNode(d.longLongValue());
        return plist_new_real(d.doubleValue());
    }
    case Value::Type::String: {
        const std::string s = v.asStdString();
        if (const char* why = unwritableText(s, format)) return invalid(why);
        return plist_new_string(s.c_str());
    }
    case Value::Type::Data: {
        const auto& d = v.asData();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Type::Date: {
        // newDateNode gives null for a non-finite time or a year outside 0 to 9999.
        plist_t node = codecs::newDateNode(v.asDate().timeIntervalSinceReferenceDate());
        return node ? node : invalid("date out of range");
    }
    case Value::Type::Array: {
        // Depth starts at 0 for the root, so kMaxDepth nested containers are written and one more
        // is refused, the same bound the readers apply.
        if (depth >= codecs::PlistLimits::kMaxDepth) return tooDeep();
        PlistPtr array(plist_new_array());
        for (const Value& item : v.asArray()) {
            plist_t child = toPlist(item, format, why, depth + 1);
            // A failing child aborts the whole conversion. The reason is already in *why, and the
            // partial container stays in `array` instead of being returned.
            if (!child) return nullptr;
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case Value::Type::Dictionary: {
        if (depth >= codecs::PlistLimits::kMaxDepth) return tooDeep();
        PlistPtr dict(plist_new_dict());
        for (const auto& [key, item] : v.asDictionary()) {
            // Keys must be strings, and they obey the same text rules as string values.
            if (!key.isString()) return invalid("non-string dictionary key");
            if (const char* why = unwritableText(key.asString(), format)) return invalid(why);
            plist_t child = toPlist(item, format, why, depth + 1);
            if (!child) return nullptr;
            // The key is passed as a C string, which is why a NUL in a key is refused above.
            plist_dict_set_item(dict.get(), key.asStdString().c_str(), child);
        }
        return dict.release();
    }
    // Null, sets, geometry and objects have no form in either property-list format.
    case Value::Type::Null:
        return invalid("CFNull");
    case Value::Type::Set:
        return invalid("CFSet");
    case Value::Type::Geometry:
        return invalid("NSValue");
    case Value::Type::Object:
        return invalid("NSObject");
    }
    return invalid("unknown");
}

// Containers become mutable unless the options are NSPropertyListImmutable. Strings and data
// become mutable only with NSPropertyListMutableContainersAndLeaves. Booleans, numbers and dates
// are never marked. Recursion depth is bounded by the nesting checks parsePlist runs first.
Value fromPlist(plist_t node, NSPropertyListMutabilityOptions options) {
    const bool mutableContainers = options != NSPropertyListImmutable;
    const bool mutableLeaves = options == NSPropertyListMutableContainersAndLeaves;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return Value(b != 0);
    }
    case PLIST_UINT:
        // integerValue uses the node's stored width to choose between signed and unsigned.
        return codecs::integerValue(node);
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        Value s(codecs::stringValue(node));
        s.setMutable(mutableLeaves);
        return s;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        // A null data pointer is read as empty data.
        Value d = Value::data(p, p ? length : 0);
        d.setMutable(mutableLeaves);
        return d;
    }
    case PLIST_DATE:
        return Value(NSDate(codecs::dateValue(node)));
    case PLIST_UID: {
        // A keyed-archive reference read as a plain property list: shown as its XML form.
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return Value::dict({{"CF$UID", Value(static_cast<int64_t>(uid))}});
    }
    case PLIST_ARRAY: {
        Value::Array items;
        const uint32_t n = plist_array_get_size(node);
        items.reserve(n);
        for (uint32_t i = 0; i < n; ++i) items.push_back(fromPlist(plist_array_get_item(node, i), options));
        Value a(std::move(items));
        a.setMutable(mutableContainers);
        return a;
    }
    case PLIST_DICT: {
        Value::Dictionary entries;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        while (it) {
            plist_t item = nullptr;
            // The item stays null after the last entry, which ends the loop. The iterator is then
            // released with free.
            plist_dict_next_item(node, it, nullptr, &item);
            if (!item) break;
            // If a key repeats, insert_or_assign keeps the value seen last.
            entries.insert_or_assign(Value(codecs::dictKey(item)), fromPlist(item, options));
        }
        std::free(it);
        Value d(std::move(entries));
        d.setMutable(mutableContainers);
        return d;
    }
    default:
        // Any other node type becomes a null Value.
        return Value();
    }
}

}  // namespace

// Every parse failure, empty input included, is reported as NSPropertyListReadCorruptError with
// parsePlist's reason. *format is written only on success.
Value NSPropertyListSerialization::propertyListWithData(std::string_view data, NSPropertyListMutabilityOptions options,
                                                        NSPropertyListFormat* format, NSErrorPtr* error) {
    std::string why;
    NSPropertyListFormat found = NSPropertyListXMLFormat_v1_0;
    PlistPtr root = codecs::parsePlist(data, &found, &why);
    if (!root) {
        if (error) *error = makeError(NSPropertyListReadCorruptError, "Cannot parse property list: " + why);
        return Value();
    }
    if (format) *format = found;
    return fromPlist(root.get(), options);
}

Value NSPropertyListSerialization::propertyListWithData(const Value::Data& data, NSPropertyListMutabilityOptions options,
                                                        NSPropertyListFormat* format, NSErrorPtr* error) {
    // Views the same bytes as characters and forwards them to the string_view overload.
    return propertyListWithData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options,
                                format, error);
}

// The write options are not used. Only XML and binary can be written.
Value::Data NSPropertyListSerialization::dataWithPropertyList(const Value& plist, NSPropertyListFormat format,
                                                              NSPropertyListWriteOptions, NSErrorPtr* error) {
    if (format != NSPropertyListXMLFormat_v1_0 && format != NSPropertyListBinaryFormat_v1_0) {
        if (error)
            *error = makeError(NSPropertyListWriteStreamError,
                               "Property list format " + std::to_string(static_cast<int>(format)) +
                                   " not supported for writing");
        return {};
    }
    std::string why;
    PlistPtr root(toPlist(plist, format, &why));
    if (!root) {
        if (error) *error = makeError(NSPropertyListWriteStreamError, why);
        return {};
    }
    Value::Data out = codecs::serializePlist(root.get(), format);
    // When libplist produces no bytes, an error is set, and the empty data is still returned.
    if (out.empty() && error) *error = makeError(NSPropertyListWriteStreamError, "property list could not be written");
    return out;
}

// Tells whether dataWithPropertyList would pass its format and content checks. It builds the tree
// and discards it, without collecting a reason.
bool NSPropertyListSerialization::propertyList(const Value& plist, NSPropertyListFormat format) {
    if (format != NSPropertyListXMLFormat_v1_0 && format != NSPropertyListBinaryFormat_v1_0) return false;
    PlistPtr root(toPlist(plist, format, nullptr));
    return root != nullptr;
}
