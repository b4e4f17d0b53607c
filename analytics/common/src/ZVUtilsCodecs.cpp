/*
 * Encoding, hashing, AES, zlib and reflection helpers for the analytics layer, plus a process-wide
 * string of component flags. Most methods turn Value payloads into bytes or text through the
 * platform's digest, cryptor, Base64, percent-encoding and JSON calls or through zlib. On blank
 * input or a failed library call they give an empty string, an empty Value or nullopt. The two AES
 * methods share one private routine with a fixed IV and PKCS7 padding, so data decrypts only with
 * the same first 16 key bytes it was encrypted with. The only shared state is the flags string,
 * which is read and appended under its own mutex.
 */
#include <analytics_common/ZVUtils.h>

#include <array>
#include <cstring>
#include <mutex>

#include <zlib.h>

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigureCache.h>
#include <platform_foundation/Base64.h>
#include <platform_foundation/NSCharacterSet.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/PercentEncoding.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_system/CommonCryptor.h>
#include <platform_system/CommonDigest.h>
#include <platform_system/SystemFrameworks.h>

namespace {

// The layer's fixed initialisation vector.
constexpr uint8_t kIV[16] = {0x3e, 0x91, 0xc0, 0x7a, 0x5d, 0x2b, 0x64, 0xf8,
                             0xa1, 0x09, 0x7e, 0x3d, 0xc4, 0x5b, 0x2f, 0x60};

// The white-space set of isspace in the C locale, with no locale lookup. Bytes of 0x80 and above
// are left to the caller.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// AES-128 in CBC mode, since no ECB option is passed; op picks encrypt or decrypt. Only the first
// 16 bytes of key are used, and a shorter key gives nullopt. The buffer is one block longer than
// the input, which leaves room for the padding block that encryption adds. It is then cut to the
// bytes written: 20 bytes encrypt to 32, and those 32 decrypt back to 20.
std::optional<Value::Data> crypt(CCOperation op, const Value::Data& data, std::span<const uint8_t> key) {
    if (key.size() < kCCKeySizeAES128) return std::nullopt;
    Value::Data out(data.size() + kCCBlockSizeAES128);
    std::size_t moved = 0;
    const CCCryptorStatus status = CCCrypt(op, kCCAlgorithmAES128, kCCOptionPKCS7Padding, key.data(),
                                           kCCKeySizeAES128, kIV, data.data(), data.size(), out.data(),
                                           out.size(), &moved);
    // Any failed status, bad padding on decrypt included, gives nullopt and never partial output.
    if (status != kCCSuccess) return std::nullopt;
    out.resize(moved);
    return out;
}

// The component flags, appended in call order and guarded by flagsMutex.
std::mutex flagsMutex;
std::string flags;

}  // namespace

// True only for a string Value with at least one non-blank character. ASCII bytes are tested one
// at a time, so "  x" returns true at index 2 and " \t" returns false after the loop. The first
// byte of 0x80 or above hands the whole rest of the text to the platform trim.
bool ZVUtils::notEmptyString(const Value& object) {
    if (!object.isString()) return false;
    const std::string_view text(object.asString());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            // Beyond ASCII the platform's set decides: no-break, ideographic and other Unicode
            // spaces and the Unicode line separators count as white space too.
            static const NSCharacterSet blanks = NSCharacterSet::whitespaceAndNewlineCharacterSet();
            return !NSString::stringByTrimmingCharactersInSet(text.substr(i), blanks).empty();
        }
        if (!isSpace(c)) return true;
    }
    return false;
}

// Uppercase hex MD5 of a non-blank string; a blank or non-string Value gives an empty string, not
// the hash of nothing.
std::string ZVUtils::md5(const Value& text) {
    if (!notEmptyString(text)) return "";
    std::string_view s(text.asString());
    s = s.substr(0, s.find('\0'));  // the bytes up to the first zero byte
    return CCMD5Hex(s, HexCase::Upper);
}

Value::Data ZVUtils::md5DataWithData(const Value::Data& data) { return CCMD5Data(data); }

// The raw 16-byte digest of every byte given, with no blank check and no cut at a zero byte,
// unlike md5.
std::array<uint8_t, 16> ZVUtils::md5BytesWithString(std::string_view text) {
    std::array<uint8_t, 16> out{};
    CC_MD5(text.data(), static_cast<CC_LONG>(text.size()), out.data());
    return out;
}

// Lowercase hex, two characters per byte; a null pointer or a length below 1 gives an empty
// string.
std::string ZVUtils::bytesToHexString(const uint8_t* bytes, int32_t length) {
    if (!bytes || length < 1) return "";
    return CCHexString(bytes, static_cast<std::size_t>(length), HexCase::Lower);
}

// Escapes every byte outside letters, digits and - . _ ~ as %XY with uppercase hex. It works on
// raw bytes, so a UTF-8 character becomes one escape per byte: "a b/é" gives "a%20b%2F%C3%A9".
std::string ZVUtils::urlEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string ZVUtils::urlDecode(std::string_view text) {
    if (text.empty()) return "";
    if (auto decoded = NSString::stringByRemovingPercentEncoding(text)) return *decoded;
    return std::string(text);  // a malformed escape: the text as it came
}

std::optional<std::string> ZVUtils::JSONFragment(const Value& object) { return ZVConfigureCache::JSONFragment(object); }

// Parses with mutable containers. Empty text or any reported error gives a null Value, so a null
// result means nothing usable was parsed.
Value ZVUtils::JSONValue(std::string_view text) {
    if (text.empty()) return Value();
    NSErrorPtr error;
    Value v = NSJSONSerialization::JSONObjectWithData(text, NSJSONReadingMutableContainers, &error);
    return error ? Value() : v;
}

std::string ZVUtils::encodeBase64(const Value::Data& data) { return NSDataBase64EncodedString(data); }

Value::Data ZVUtils::decodeBase64(std::string_view text) {
    // One pass: what is outside the alphabet (padding included) is skipped; a lone trailing
    // symbol carries no byte.
    static constexpr auto kValues = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 26; ++i) t['A' + i] = static_cast<int8_t>(i), t['a' + i] = static_cast<int8_t>(26 + i);
        for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(52 + i);
        t['+'] = 62;
        t['/'] = 63;
        return t;
    }();
    // An upper bound: three bytes per full group of four characters plus three for a partial
    // group, so skipped bytes only shrink the real length. For example, 10 characters reserve 9
    // bytes, and out is cut to n at the end.
    Value::Data out(text.size() / 4 * 3 + 3);
    std::size_t n = 0;
    uint32_t accumulator = 0;
    int symbols = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Four symbols of the alphabet at a group boundary, the usual case, make three bytes at once.
        if (symbols == 0 && end - p >= 4) {
            const int a = kValues[p[0]], b = kValues[p[1]], c = kValues[p[2]], d = kValues[p[3]];
            // The OR of the four values is negative exactly when one of them is -1, so one test
            // sends any stray byte to the slow path below.
            if ((a | b | c | d) >= 0) {
                const auto group = static_cast<uint32_t>(a << 18 | b << 12 | c << 6 | d);
                out[n++] = static_cast<uint8_t>(group >> 16);
                out[n++] = static_cast<uint8_t>(group >> 8);
                out[n++] = static_cast<uint8_t>(group);
                p += 4;
                continue;
            }
        }
        // The slow path takes one symbol at a time and adds 6 bits to the accumulator. A skipped
        // byte inside a group does not reset it, so a line break in the middle of a group is
        // ignored.
        const int v = kValues[*p++];
        if (v < 0) continue;
        accumulator = (accumulator << 6) | static_cast<uint32_t>(v);
        if (++symbols == 4) {
            out[n++] = static_cast<uint8_t>(accumulator >> 16);
            out[n++] = static_cast<uint8_t>(accumulator >> 8);
            out[n++] = static_cast<uint8_t>(accumulator);
            accumulator = 0;
            symbols = 0;
        }
    }
    // Two leftover symbols hold 12 bits, whose top 8 make one byte; three hold 18 bits, whose top
    // 16 make two bytes.
    if (symbols == 2) {
        out[n++] = static_cast<uint8_t>(accumulator >> 4);
    } else if (symbols == 3) {
        out[n++] = static_cast<uint8_t>(accumulator >> 10);
        out[n++] = static_cast<uint8_t>(accumulator >> 2);
    }
    out.resize(n);
    return out;
}

// Cuts UTF-8 text to at most limit bytes without splitting a character. Text at or under the
// limit, empty text, or a limit below 1 is returned whole. For "aé" (61 C3 A9) with limit 2,
// text[2] is the continuation byte A9, so end steps back to 1 and the result is "a".
std::string ZVUtils::getString(const std::string& text, int32_t limit) {
    if (text.empty() || limit < 1 || text.size() <= static_cast<std::size_t>(limit)) return text;
    std::size_t end = static_cast<std::size_t>(limit);
    // Step back to the start of the character that the limit cuts.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::optional<Value::Data> ZVUtils::AES128EncryptData(const Value::Data& data, std::span<const uint8_t> key) {
    return crypt(kCCEncrypt, data, key);
}

std::optional<Value::Data> ZVUtils::AES128DecryptData(const Value::Data& data, std::span<const uint8_t> key) {
    return crypt(kCCDecrypt, data, key);
}

// zlib-wrapped output (compress2, not raw deflate) at zlib's default level, with no prefix.
std::optional<Value::Data> ZVUtils::deflatedData(const Value::Data& source) {
    return deflatedDataPrefixedWith(nullptr, Z_DEFAULT_COMPRESSION, source);
}

// Copies prefix unchanged, then writes the zlib stream of source after it in the same buffer.
// compressBound sizes the buffer for the worst case. bound goes in as the free space and comes
// back as the compressed length, so a 4-byte prefix plus 30 compressed bytes gives 34. An invalid
// level or any other zlib error gives nullopt.
std::optional<Value::Data> ZVUtils::deflatedDataPrefixedWith(const Value::Data* prefix, int32_t level,
                                                             const Value::Data& source) {
    const std::size_t head = prefix ? prefix->size() : 0;
    uLongf bound = compressBound(static_cast<uLong>(source.size()));
    Value::Data out(head + bound);
    if (head) std::memcpy(out.data(), prefix->data(), head);
    if (compress2(out.data() + head, &bound, source.data(), static_cast<uLong>(source.size()), level) != Z_OK)
        return std::nullopt;
    out.resize(head + bound);
    return out;
}

// Calls a class method by name with object as its only argument, or with no argument when object
// is null. Empty names give nullopt without any lookup.
std::optional<Value> ZVUtils::performClass(std::string_view className, std::string_view method, const Value& object) {
    if (className.empty() || method.empty()) return std::nullopt;
    Value::Array args;
    if (!object.isNull()) args.push_back(object);
    return performClassSelector(className, method, args);
}

std::optional<Value> ZVUtils::reflectClass(std::string_view className, std::string_view selector,
                                           const Value::Array& params) {
    if (className.empty() || selector.empty()) return std::nullopt;
    return performClassSelector(className, selector, params);
}

std::optional<Value> ZVUtils::reflectObject(NSObject* target, std::string_view selector, const Value::Array& args) {
    if (!target || selector.empty()) return std::nullopt;
    return performSelector(target, selector, args);
}

// Loads a system framework by its bundle name, such as "AdSupport.framework"; an empty name gives
// false without trying.
bool ZVUtils::loadSysFramework(std::string_view name) {
    if (name.empty()) return false;
    return loadSystemFramework("/System/Library/Frameworks/" + std::string(name));
}

// The flags are a plain concatenation with no separator: "c" then "za" read as "cza". An empty
// flag changes nothing.
void ZVUtils::appendComponentFlag(std::string_view flag) {
    if (flag.empty()) return;
    std::lock_guard lock(flagsMutex);
    flags += flag;
}

std::string ZVUtils::componentFlags() {
    std::lock_guard lock(flagsMutex);
    return flags;
}
