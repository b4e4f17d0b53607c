// NSJSONSerialization writing and validity checks, in the platform's output style
// (" : " in pretty output, two-space indent, "\/" unless asked not to).

#include <platform_foundation/NSJSONSerialization.h>

#include <charconv>
#include <cmath>
#include <string>

#include <platform_foundation/CodecErrors.h>
#include <platform_foundation/JSONStringLiteral.h>

#include "codecs/StrictUTF8.h"

namespace {

// Why the value cannot be written, or empty when it can. The depth bound also keeps the
// writer's own recursion off the end of the stack.
std::string invalidReason(const Value& v, std::size_t depth = 0) {
    // Walks the whole value depth-first and returns the first fault it meets. depth counts
    // enclosing containers, so the top container is at 0 and kMaxDepth levels of nesting pass, the
    // same bound the reader keeps in its enter check.
    switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Bool:
    case Value::Type::Int:
    case Value::Type::UInt:
        return {};
    case Value::Type::String:
        return codecs::isStrictUTF8(v.asString()) ? std::string() : "Invalid string (not UTF-8) in JSON write";
    case Value::Type::Double:
        // NaN and the infinities have no spelling in JSON text, so any non-finite double is
        // refused.
        return std::isfinite(v.asDouble()) ? std::string() : "Invalid number value (NaN or infinity) in JSON write";
    case Value::Type::Decimal:
        return v.asDecimal().isNaN() ? "Invalid number value (NaN) in JSON write" : std::string();
    case Value::Type::Array:
        if (depth >= NSJSONSerialization::kMaxDepth) return "Too many nested arrays or dictionaries in JSON write";
        for (const Value& item : v.asArray())
            if (auto why = invalidReason(item, depth + 1); !why.empty()) return why;
        return {};
    case Value::Type::Dictionary:
        if (depth >= NSJSONSerialization::kMaxDepth) return "Too many nested arrays or dictionaries in JSON write";
        for (const auto& [key, item] : v.asDictionary()) {
            // Each key is checked before its value, so an entry with both a bad key and a bad
            // value reports the key.
            if (!key.isString()) return "Invalid (non-string) key in JSON dictionary";
            if (!codecs::isStrictUTF8(key.asString())) return "Invalid string (not UTF-8) in JSON write";
            if (auto why = invalidReason(item, depth + 1); !why.empty()) return why;
        }
        return {};
    default:
        // Any other kind of value is refused, and the message names its type so it says what was
        // found.
        return std::string("Invalid type in JSON write (") + v.typeName() + ")";
    }
}

class JSONWriter {
public:
    // Slashes are written as \/ by default; only NSJSONWritingWithoutEscapingSlashes turns that
    // off.
    explicit JSONWriter(NSJSONWritingOptions options)
        : pretty_(options & NSJSONWritingPrettyPrinted), escapeSlash_(!(options & NSJSONWritingWithoutEscapingSlashes)) {}

    // Expects a value that invalidReason passed. depth is the nesting level of v: in pretty output
    // each member sits on its own line, indented two spaces per level below v, and the closing
    // bracket sits at v's own level. So [1] at depth 0 becomes [, a newline, two spaces and 1, a
    // newline, then ].
    void write(const Value& v, int depth) {
        switch (v.type()) {
        case Value::Type::Null:
            out_ += "null";
            break;
        case Value::Type::Bool:
            out_ += v.asBool() ? "true" : "false";
            break;
        case Value::Type::Int:
            number(v.asInt());
            break;
        case Value::Type::UInt:
            number(v.asUInt());
            break;
        case Value::Type::Double:
            // "-0" would read back as the integer 0; keep the sign and the kind.
            if (v.asDouble() == 0 && std::signbit(v.asDouble()))
                out_ += "-0.0";
            else
                number(v.asDouble());
            break;
        case Value::Type::Decimal:
            out_ += v.asDecimal().stringValue();
            break;
        case Value::Type::String:
            string(v.asString());
            break;
        case Value::Type::Array: {
            // Empty containers are written as a bare pair of brackets, with no line break even in
            // pretty output.
            if (v.count() == 0) {
                out_ += "[]";
                break;
            }
            out_ += '[';
            bool first = true;
            for (const Value& item : v.asArray()) {
                separator(first, depth + 1);
                write(item, depth + 1);
            }
            close(']', depth);
            break;
        }
        case Value::Type::Dictionary: {
            if (v.count() == 0) {
                out_ += "{}";
                break;
            }
            out_ += '{';
            bool first = true;
            for (const auto& [key, item] : v.asDictionary()) {
                separator(first, depth + 1);
                string(key.asString());
                // Pretty output puts a space on both sides of the colon.
                out_ += pretty_ ? " : " : ":";
                write(item, depth + 1);
            }
            close('}', depth);
            break;
        }
        default:
            break;  // rejected by the validity check before writing
        }
    }

    std::string& output() { return out_; }

private:
    // Puts a comma before each member but the first; in pretty output it then starts a new line
    // indented for depth.
    void separator(bool& first, int depth) {
        if (!first) out_ += ',';
        first = false;
        if (pretty_) {
            out_ += '\n';
            out_.append(static_cast<std::size_t>(depth) * 2, ' ');
        }
    }
    void close(char bracket, int depth) {
        if (pretty_) {
            out_ += '\n';
            out_.append(static_cast<std::size_t>(depth) * 2, ' ');
        }
        out_ += bracket;
    }

    template <class N>
    void number(N n) {
        // 32 bytes hold the longest 64-bit integer (20 characters) and the longest shortest-form
        // double (24), so to_chars fits and res.ptr marks the end.
        char buf[32];
        auto res = std::to_chars(buf, buf + sizeof buf, n);  // shortest round-trip for doubles
        out_.append(buf, res.ptr);
    }

    void string(std::string_view s) { appendJSONStringLiteral(out_, s, escapeSlash_); }

    bool pretty_;
    bool escapeSlash_;
    std::string out_;
};

}  // namespace

// Runs the same checks as writing, top level first, but reports only whether they pass.
bool NSJSONSerialization::isValidJSONObject(const Value& object, NSJSONWritingOptions options) {
    if (!(options & NSJSONWritingFragmentsAllowed) && !object.isArray() && !object.isDictionary()) return false;
    return invalidReason(object).empty();
}

std::string NSJSONSerialization::stringWithJSONObject(const Value& object, NSJSONWritingOptions options,
                                                      NSErrorPtr* error) {
    // Validates before writing, so write never meets a value it cannot spell. On a fault it
    // returns an empty string and fills error only when one is asked for.
    std::string why;
    if (!(options & NSJSONWritingFragmentsAllowed) && !object.isArray() && !object.isDictionary())
        why = "Invalid top-level type in JSON write";
    else
        why = invalidReason(object);
    if (!why.empty()) {
        if (error) {
            Value::Dictionary info;
            info[Value(NSDebugDescriptionErrorKey)] = Value(why);
            *error = NSError::errorWithDomain(NSCocoaErrorDomain, NSPropertyListWriteStreamError, std::move(info));
        }
        return {};
    }
    JSONWriter writer(options);
    writer.write(object, 0);
    return std::move(writer.output());
}

Value::Data NSJSONSerialization::dataWithJSONObject(const Value& object, NSJSONWritingOptions options,
                                                    NSErrorPtr* error) {
    // A failure yields empty data, with error already set by stringWithJSONObject when it was
    // requested.
    const std::string text = stringWithJSONObject(object, options, error);
    return Value::Data(text.begin(), text.end());
}
