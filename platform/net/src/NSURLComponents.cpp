/*
 * Splits a URL string into separately stored parts and joins them back into text. Every field
 * holds percent-encoded text: componentsWithString copies the parsed parts as they are, the
 * getters decode on read, and each setter encodes with the character class of its part. string()
 * rebuilds the authority from user, password, host and port and hands all parts to
 * NSURL::Parts::toString; URL() turns that text into an NSURL. Query items are split from, or
 * joined into, the stored query on each call and are not kept anywhere else.
 */
#include <platform_net/NSURLComponents.h>

#include "URLPercentCoding.h"

namespace {

// If percent-decoding fails, the stored text is returned unchanged rather than lost. An absent
// part stays absent.
std::optional<std::string> decoded(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return urlPercentDecode(*v).value_or(*v);
}

// Keeps nil apart from empty. nullopt clears the part, while "" stores an empty part that string()
// still treats as present.
std::optional<std::string> encoded(const std::optional<std::string>& v, URLCharacterClass part) {
    if (!v) return std::nullopt;
    return urlPercentEncode(*v, part);
}

}  // namespace

// Each field is copied from the parser still encoded, so a later getter call decodes it exactly
// once.
std::optional<NSURLComponents> NSURLComponents::componentsWithString(std::string_view string) {
    auto parts = NSURL::parse(string);
    if (!parts) return std::nullopt;
    NSURLComponents c;
    // An empty scheme is left unset, so "//h/p" yields no scheme rather than an empty one.
    if (!parts->scheme.empty()) c.scheme_ = parts->scheme;
    if (parts->userInfo) {
        // Splits only at the first colon: "a:b:c" gives user "a" and password "b:c". User info
        // with no colon gives a user and no password.
        auto colon = parts->userInfo->find(':');
        c.user_ = parts->userInfo->substr(0, colon);
        if (colon != std::string::npos) c.password_ = parts->userInfo->substr(colon + 1);
    }
    // The host is taken only when the parse found an authority. Otherwise it stays nil.
    if (parts->authority) c.host_ = parts->host;
    c.port_ = parts->port;
    c.path_ = parts->path;
    c.query_ = parts->query;
    c.fragment_ = parts->fragment;
    return c;
}

std::optional<NSURLComponents> NSURLComponents::componentsWithURL(const NSURLPtr& url, bool resolvingAgainstBaseURL) {
    if (!url) return std::nullopt;
    return componentsWithString(resolvingAgainstBaseURL ? url->absoluteString() : url->relativeString());
}

std::string NSURLComponents::string() const {
    NSURL::Parts p;
    p.scheme = scheme_.value_or("");
    // Any one of the four authority parts is enough to emit an authority, even with no host: a
    // user "u" alone yields "//u@".
    if (host_ || user_ || password_ || port_) {
        std::string authority;
        if (user_ || password_) {
            authority += user_.value_or("");
            if (password_) authority += ":" + *password_;
            authority += "@";
        }
        authority += host_.value_or("");
        // Example: user "u", password "p", host "h" and port 8080 give the authority "u:p@h:8080".
        if (port_) authority += ":" + std::to_string(*port_);
        p.authority = authority;
    }
    p.path = path_;
    // With an authority the path must be empty or begin with "/"; without one it must not
    // begin with "//", which would read back as an authority (a host the parts do not have).
    if (p.authority && !p.path.empty() && p.path[0] != '/') p.path = "/" + p.path;
    // The empty string is how string() reports parts that form no URL. URL() maps it to nullptr.
    if (!p.authority && p.path.rfind("//", 0) == 0) return std::string();
    p.query = query_;
    p.fragment = fragment_;
    return p.toString();
}

NSURLPtr NSURLComponents::URL() const {
    const std::string text = string();
    // An empty text means the parts cannot be written as a URL, so no NSURL is made.
    return text.empty() ? nullptr : NSURL::URLWithString(text);
}

std::optional<std::string> NSURLComponents::user() const { return decoded(user_); }
void NSURLComponents::setUser(const std::optional<std::string>& v) { user_ = encoded(v, URLCharacterClass::User); }
std::optional<std::string> NSURLComponents::password() const { return decoded(password_); }
void NSURLComponents::setPassword(const std::optional<std::string>& v) {
    password_ = encoded(v, URLCharacterClass::Password);
}
std::optional<std::string> NSURLComponents::host() const { return decoded(host_); }
void NSURLComponents::setHost(const std::optional<std::string>& v) { host_ = encoded(v, URLCharacterClass::Host); }
std::string NSURLComponents::path() const { return urlPercentDecode(path_).value_or(path_); }
void NSURLComponents::setPath(const std::string& v) { path_ = urlPercentEncode(v, URLCharacterClass::Path); }
std::optional<std::string> NSURLComponents::query() const { return decoded(query_); }
void NSURLComponents::setQuery(const std::optional<std::string>& v) { query_ = encoded(v, URLCharacterClass::Query); }
std::optional<std::string> NSURLComponents::fragment() const { return decoded(fragment_); }
void NSURLComponents::setFragment(const std::optional<std::string>& v) {
    fragment_ = encoded(v, URLCharacterClass::Fragment);
}

// Splits at every '&', keeping empty pieces. "a=1&&b" gives three items, the middle one named ""
// with no value. An empty but present query gives a single item named "".
std::optional<std::vector<NSURLQueryItem>> NSURLComponents::queryItems() const {
    if (!query_) return std::nullopt;
    std::vector<NSURLQueryItem> items;
    const std::string& q = *query_;
    std::size_t start = 0;
    while (start <= q.size()) {
        auto amp = q.find('&', start);
        std::string pair = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        NSURLQueryItem item;
        // Only the first '=' splits a pair: "k=a=b" gives name "k" and value "a=b". "k" has no
        // value, while "k=" has the value "".
        auto eq = pair.find('=');
        std::string name = pair.substr(0, eq);
        item.name = urlPercentDecode(name).value_or(name);
        if (eq != std::string::npos) {
            std::string value = pair.substr(eq + 1);
            item.value = urlPercentDecode(value).value_or(value);
        }
        items.push_back(std::move(item));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return items;
}

// A nil list clears the query, while an empty list stores an empty but present query. For example,
// items ("a","1") and ("b", no value) are joined as "a=1&b".
void NSURLComponents::setQueryItems(const std::optional<std::vector<NSURLQueryItem>>& items) {
    if (!items) {
        query_.reset();
        return;
    }
    std::string q;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (i) q += '&';
        q += urlPercentEncode(item.name, URLCharacterClass::QueryItem);
        if (item.value) q += "=" + urlPercentEncode(*item.value, URLCharacterClass::QueryItem);
    }
    query_ = q;
}
