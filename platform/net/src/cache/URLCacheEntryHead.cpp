#include "cache/URLCacheEntryHead.h"

#include <platform_foundation/JSONStringLiteral.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_net/NSHTTPURLResponse.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Writes the head straight into a string. Every store of a cacheable response builds one, so
// it skips the dictionary and the serializer's checks; text with a byte outside ASCII is left
// to the serializer, which decides what is valid UTF-8.
class HeadWriter {
public:
    // False once a string had a byte outside ASCII: the output is then unusable.
    bool ok() const { return ok_; }
    std::string& output() { return out_; }

    void open() { out_ += '{'; }
    void close() { out_ += '}'; }

    void key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        string(name);
        out_ += ':';
    }
    void field(std::string_view name, std::string_view value) {
        key(name);
        string(value);
    }
    void field(std::string_view name, int64_t value) {
        key(name);
        number(value);
    }
    void field(std::string_view name, double value) {
        key(name);
        if (value == 0 && std::signbit(value))
            out_ += "-0.0";  // as the serializer writes it
        else
            number(value);
    }
    // A nested object: its fields follow, then endObject().
    void beginObject(std::string_view name) {
        key(name);
        out_ += '{';
        first_ = true;
    }
    void endObject() {
        out_ += '}';
        first_ = false;
    }

private:
    template <class N>
    void number(N n) {
        char buf[32];
        auto res = std::to_chars(buf, buf + sizeof buf, n);
        out_.append(buf, res.ptr);
    }

    // The serializer's escapes, '/' included. A byte outside ASCII leaves the choice of what is
    // valid UTF-8 to the serializer.
    void string(std::string_view s) {
        for (char ch : s)
            if (static_cast<unsigned char>(ch) >= 0x80) {
                ok_ = false;
                return;
            }
        appendJSONStringLiteral(out_, s, true);
    }

    std::string out_;
    bool first_ = true;
    bool ok_ = true;
};

}  // namespace

std::string urlCacheEntryHead(const std::string& key, const NSCachedURLResponse& entry) {
    const auto& response = entry.response();
    const auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
    HeadWriter w;
    w.output().reserve(512);
    w.open();
    // The dictionary's order (by name), so both ways write the same line.
    if (response && response->textEncodingName()) w.field("encoding", *response->textEncodingName());
    if (http) {
        w.beginObject("headers");
        // Header names sort without regard to case here and by their bytes in a dictionary.
        std::vector<const std::pair<const std::string, std::string>*> fields;
        fields.reserve(http->allHeaderFields().size());
        for (const auto& field : http->allHeaderFields()) fields.push_back(&field);
        std::sort(fields.begin(), fields.end(), [](auto* a, auto* b) { return a->first < b->first; });
        for (auto* field : fields) w.field(field->first, field->second);
        w.endObject();
    }
    w.field("key", key);
    if (response) {
        w.field("length", static_cast<int64_t>(response->expectedContentLength()));
        if (response->MIMEType()) w.field("mime", *response->MIMEType());
    }
    if (http) w.field("status", static_cast<int64_t>(http->statusCode()));
    w.field("stored", entry.storedDate().timeIntervalSinceReferenceDate());
    if (response) {
        w.field("url", response->URL() ? std::string_view(response->URL()->absoluteString()) : std::string_view(key));
        if (http) w.field("version", http->HTTPVersion());
    }
    w.close();
    if (!w.ok()) return urlCacheEntryHeadFromDictionary(key, entry);
    return std::move(w.output());
}

std::string urlCacheEntryHeadFromDictionary(const std::string& key, const NSCachedURLResponse& entry) {
    Value meta = Value::mutableDictionary();
    meta.setObject(key, "key");
    meta.setObject(entry.storedDate().timeIntervalSinceReferenceDate(), "stored");
    const auto& response = entry.response();
    if (response) {
        meta.setObject(response->URL() ? response->URL()->absoluteString() : key, "url");
        meta.setObject(response->expectedContentLength(), "length");
        if (response->MIMEType()) meta.setObject(*response->MIMEType(), "mime");
        if (response->textEncodingName()) meta.setObject(*response->textEncodingName(), "encoding");
        if (auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response)) {
            meta.setObject(http->statusCode(), "status");
            meta.setObject(http->HTTPVersion(), "version");
            Value headers = Value::mutableDictionary();
            for (auto& [k, v] : http->allHeaderFields()) headers.setObject(v, k);
            meta.setObject(headers, "headers");
        }
    }
    return NSJSONSerialization::stringWithJSONObject(meta);
}
