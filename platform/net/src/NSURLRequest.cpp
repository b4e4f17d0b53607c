/*
 * Keeps an HTTP request's URL, method, headers, body or body stream, cache policy and timeout in a
 * single fields struct f_, which the immutable NSURLRequest and the mutable NSMutableURLRequest
 * share. Equality compares whole f_ structs, and each copy duplicates f_. NSHTTPHeaderNameLess
 * orders header names without regard to ASCII case. The mutable setters keep at most one body form
 * set at a time.
 */
#include <platform_net/NSURLRequest.h>

#include <algorithm>
#include <cctype>

namespace {
// ASCII only, whatever the process's locale: header names are ASCII tokens.
constexpr unsigned char asciiLower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c; }
}  // namespace

// Compares the lowercased bytes up to the shorter length, and then the shorter name sorts first.
// "Content-Type" and "content-type" are neither less than the other, and "Accept" sorts before
// "accept-language". Bytes at or above 0x80 are compared unchanged.
bool NSHTTPHeaderNameLess::operator()(std::string_view a, std::string_view b) const {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const unsigned char x = asciiLower(static_cast<unsigned char>(a[i]));
        const unsigned char y = asciiLower(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

NSURLRequestPtr NSURLRequest::requestWithURL(NSURLPtr url) { return std::make_shared<NSURLRequest>(std::move(url)); }

NSURLRequestPtr NSURLRequest::requestWithURL(NSURLPtr url, NSURLRequestCachePolicy cachePolicy,
                                             double timeoutInterval) {
    return std::make_shared<NSURLRequest>(std::move(url), cachePolicy, timeoutInterval);
}

// Two null URLs are equal, and a null URL never equals a non-null one. Otherwise NSURL::isEqual
// decides.
bool NSURLRequestFields::URLValue::operator==(const URLValue& other) const {
    return (!url && !other.url) || (url && other.url && url->isEqual(*other.url));
}

// Equal when both maps are the same size and every name is found in the other map with a
// byte-for-byte equal value. Name lookup uses the other map's ordering, but values are compared
// case-sensitively.
bool NSURLRequestFields::HeaderFields::operator==(const HeaderFields& other) const {
    if (fields.size() != other.fields.size()) return false;
    for (auto& [name, value] : fields) {
        auto it = other.fields.find(name);
        if (it == other.fields.end() || it->second != value) return false;
    }
    return true;
}

NSURLRequest::NSURLRequest(NSURLPtr url, NSURLRequestCachePolicy cachePolicy, double timeoutInterval) {
    f_.url.url = std::move(url);
    f_.cachePolicy = cachePolicy;
    f_.timeout = timeoutInterval;
}

std::string NSURLRequest::description() const {
    return NSObject::description() + " { URL: " + (URL() ? URL()->absoluteString() : std::string("(null)")) + " }";
}

bool NSURLRequest::isEqual(const NSObject& other) const {
    auto* o = dynamic_cast<const NSURLRequest*>(&other);
    return o && f_ == o->f_;
}

// Hashes only the URL and the method, so requests with equal f_ always hash alike. Requests that
// differ only in headers or body collide.
std::size_t NSURLRequest::hash() const { return (URL() ? URL()->hash() : 0) ^ std::hash<std::string>()(f_.method); }

// Always yields a plain NSURLRequest, even when called on a mutable request.
NSURLRequestPtr NSURLRequest::copy() const {
    auto r = std::make_shared<NSURLRequest>();
    r->f_ = f_;
    return r;
}

NSMutableURLRequestPtr NSURLRequest::mutableCopy() const {
    auto r = std::make_shared<NSMutableURLRequest>();
    r->f_ = f_;
    return r;
}

std::optional<std::string> NSURLRequest::valueForHTTPHeaderField(std::string_view field) const {
    auto it = f_.headers.fields.find(field);
    if (it == f_.headers.fields.end()) return std::nullopt;
    return it->second;
}

NSMutableURLRequestPtr NSMutableURLRequest::requestWithURL(NSURLPtr url) {
    return std::make_shared<NSMutableURLRequest>(std::move(url));
}

// An empty method becomes "GET", so the method is never stored empty.
void NSMutableURLRequest::setHTTPMethod(std::string method) { f_.method = method.empty() ? "GET" : std::move(method); }

// A nil value removes the header if it is there. Otherwise the value replaces the old one instead
// of being appended to it, unlike in addValue.
void NSMutableURLRequest::setValue(std::optional<std::string> value, std::string_view field) {
    auto& headers = f_.headers.fields;
    auto it = headers.find(field);
    if (!value) {
        if (it != headers.end()) headers.erase(it);
        return;
    }
    if (it != headers.end())
        it->second = std::move(*value);
    else
        headers.emplace(std::string(field), std::move(*value));
}

// Appends to an existing value with ", ": adding "b" to "a" gives "a, b".
void NSMutableURLRequest::addValue(std::string value, std::string_view field) {
    auto& headers = f_.headers.fields;
    auto it = headers.find(field);
    if (it != headers.end())
        it->second += ", " + value;
    else
        headers.emplace(std::string(field), std::move(value));
}

// Setting a body drops any body stream, but setting nil leaves an existing stream in place.
void NSMutableURLRequest::setHTTPBody(std::optional<Data> body) {
    f_.body = std::move(body);
    if (f_.body) f_.bodyStream.reset();
}

// Setting a stream drops any body data, but a null stream leaves existing body data in place.
void NSMutableURLRequest::setHTTPBodyStream(std::shared_ptr<NSInputStream> stream) {
    f_.bodyStream = std::move(stream);
    if (f_.bodyStream) f_.body.reset();
}
