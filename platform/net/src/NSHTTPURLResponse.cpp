/*
 * Builds HTTP responses from a URL, a status, a version and header fields, and works out the MIME
 * type, text encoding and expected length once, in the constructor. The constructor walks the
 * fields a single time. It hands Content-Type to parseContentType, and Content-Length to
 * parseLength only when the body is not content-encoded. Later lookups read the stored fields
 * through the field map's own find. suggestedFilename takes the name from Content-Disposition and
 * otherwise falls back to the plain response's rule, and localizedStringForStatusCode turns a
 * status code into short text.
 */
#include <platform_net/NSHTTPURLResponse.h>

#include <platform_foundation/NSStringCase.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

namespace {
// Returns a copy without leading or trailing whitespace; a string of only spaces comes back empty.
std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// Trims like trim but without copying; the view points into the caller's storage and is only valid
// while that lives.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits "type/subtype; charset=utf-8" into the lower-case type and the charset.
void parseContentType(const std::string* header, std::optional<std::string>& mime, std::optional<std::string>& charset) {
    // An absent header leaves both outputs as they were.
    if (!header) return;
    const std::string_view value = *header;
    auto semi = value.find(';');
    // With no ';' the substr takes the whole value, and the loop below is skipped.
    std::string_view type = trimmed(value.substr(0, semi));
    if (!type.empty()) mime = NSString::lowercaseASCII(type);
    // Each pass takes the parameter between this ';' and the next. For "Text/HTML;
    // Charset=\"UTF-8\"" it gives mime "text/html" and charset "utf-8". A later charset parameter
    // overwrites an earlier one.
    while (semi != std::string_view::npos) {
        auto next = value.find(';', semi + 1);
        std::string_view param = trimmed(value.substr(semi + 1, next == std::string_view::npos ? std::string_view::npos : next - semi - 1));
        auto eq = param.find('=');
        if (eq != std::string_view::npos && NSString::equalsIgnoringASCIICase(trimmed(param.substr(0, eq)), "charset")) {
            std::string_view v = trimmed(param.substr(eq + 1));
            // Quotes are dropped only when they are at both ends; a lone quote stays part of the
            // value.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            if (!v.empty()) charset = NSString::lowercaseASCII(v);
        }
        semi = next;
    }
}

// Accepts only plain decimal digits, so "  1024 " gives 1024, while "", "-5" and "1e3" give the
// unknown length. The 18-digit bound keeps stoll within int64_t, so it cannot throw out of range.
int64_t parseLength(const std::string* header) {
    if (!header) return NSURLResponseUnknownLength;
    std::string_view v = trimmed(*header);
    if (v.empty() || !std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); }) || v.size() > 18)
        return NSURLResponseUnknownLength;
    return std::stoll(std::string(v));
}

// The field's value in place; null when the field is absent.
const std::string* fieldValue(const NSHTTPHeaderFields& fields, std::string_view name) {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
}

// Returns a copy of the value, unlike fieldValue.
std::optional<std::string> header(const NSHTTPHeaderFields& fields, std::string_view name) {
    if (const std::string* value = fieldValue(fields, name)) return *value;
    return std::nullopt;
}
}  // namespace

// A null URL gives no response, and a missing version becomes "HTTP/1.1".
NSHTTPURLResponsePtr NSHTTPURLResponse::create(NSURLPtr url, int64_t statusCode, std::optional<std::string> HTTPVersion,
                                               NSHTTPHeaderFields headerFields) {
    if (!url) return nullptr;
    return std::make_shared<NSHTTPURLResponse>(std::move(url), statusCode, HTTPVersion.value_or("HTTP/1.1"),
                                               std::move(headerFields));
}

// The base starts with no MIME type, an unknown length and no encoding; the fields parsed below
// fill these in.
NSHTTPURLResponse::NSHTTPURLResponse(NSURLPtr url, int64_t statusCode, std::string HTTPVersion,
                                     NSHTTPHeaderFields headerFields)
    : NSURLResponse(std::move(url), std::nullopt, NSURLResponseUnknownLength, std::nullopt),
      status_(statusCode), version_(std::move(HTTPVersion)), headers_(std::move(headerFields)) {
    // The three fields read here, found in one walk: a response has few fields, and names of
    // another length are passed over at once.
    const std::string *type = nullptr, *encoding = nullptr, *length = nullptr;
    constexpr std::string_view kType = "Content-Type", kEncoding = "Content-Encoding", kLength = "Content-Length";
    for (const auto& [name, value] : headers_) {
        // When two fields match one name in different case, the one met last in iteration wins.
        if (name.size() == kType.size() && NSString::equalsIgnoringASCIICase(name, kType))
            type = &value;
        else if (name.size() == kEncoding.size() && NSString::equalsIgnoringASCIICase(name, kEncoding))
            encoding = &value;
        else if (name.size() == kLength.size() && NSString::equalsIgnoringASCIICase(name, kLength))
            length = &value;
    }
    // The charset parameter is what fills encoding_; the Content-Encoding field never does.
    parseContentType(type, mime_, encoding_);
    // A compressed body arrives decoded, so its encoded length says nothing about it.
    if (!encoding || NSString::equalsIgnoringASCIICase(trimmed(*encoding), "identity")) expectedLength_ = parseLength(length);
}

// Appends the status to the base text, for example "... { Status Code: 404 }".
std::string NSHTTPURLResponse::description() const {
    return NSURLResponse::description() + " { Status Code: " + std::to_string(status_) + " }";
}

std::optional<std::string> NSHTTPURLResponse::valueForHTTPHeaderField(std::string_view field) const {
    return header(headers_, field);
}

// For `attachment; filename="report.pdf"` this returns "report.pdf", and for `filename=a/b.txt;
// size=3` it returns "b.txt".
std::string NSHTTPURLResponse::suggestedFilename() const {
    // Content-Disposition: attachment; filename="name.ext"
    if (auto cd = header(headers_, "Content-Disposition")) {
        std::string v = *cd;
        // The lower-case copy has the same length, so the position found there also indexes the
        // original; the match ignores case.
        auto pos = NSString::lowercaseASCII(v).find("filename=");
        if (pos != std::string::npos) {
            std::string name = trim(v.substr(pos + 9));
            if (!name.empty() && name.front() == '"') {
                // If the closing quote is missing, everything after the opening quote is taken.
                auto end = name.find('"', 1);
                name = name.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            } else {
                name = trim(name.substr(0, name.find(';')));
            }
            // Only the last component: a server must not steer a file outside its folder.
            auto slash = name.find_last_of("/\\");
            if (slash != std::string::npos) name = name.substr(slash + 1);
            // An empty name, ".", or ".." falls back to the base response's suggestion.
            if (!name.empty() && name != "." && name != "..") return name;
        }
    }
    return NSURLResponse::suggestedFilename();
}

// An exact entry is used first, then the class by hundreds: 418 gives "client error" and 299 gives
// "success". A code outside 100–599 also gives "server error".
std::string NSHTTPURLResponse::localizedStringForStatusCode(int64_t code) {
    // Never destroyed: transfers may still fail while the process exits.
    static const auto& texts = *new std::map<int64_t, const char*>{
        {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"},
        {202, "accepted"}, {203, "non-authoritative information"}, {204, "no content"},
        {205, "reset content"}, {206, "partial content"}, {300, "multiple choices"},
        {301, "moved permanently"}, {302, "found"}, {303, "see other"}, {304, "not modified"},
        {305, "needs proxy"}, {307, "temporarily redirected"}, {308, "permanently redirected"},
        {400, "bad request"}, {401, "unauthorized"}, {402, "payment required"}, {403, "forbidden"},
        {404, "not found"}, {405, "method not allowed"}, {406, "unacceptable"},
        {407, "proxy authentication required"}, {408, "request timed out"}, {409, "conflict"},
        {410, "no longer exists"}, {411, "length required"}, {412, "precondition failed"},
        {413, "request too large"}, {414, "requested URL too long"}, {415, "unsupported media type"},
        {416, "requested range not satisfiable"}, {417, "expectation failed"}, {429, "too many requests"},
        {500, "internal server error"}, {501, "unimplemented"}, {502, "bad gateway"},
        {503, "service unavailable"}, {504, "gateway timed out"}, {505, "unsupported version"},
    };
    auto it = texts.find(code);
    if (it != texts.end()) return it->second;
    if (code >= 100 && code < 200) return "informational";
    if (code >= 200 && code < 300) return "success";
    if (code >= 300 && code < 400) return "redirected";
    if (code >= 400 && code < 500) return "client error";
    if (code >= 500 && code < 600) return "server error";
    return "server error";
}
