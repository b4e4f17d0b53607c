#include <crash_reporting/ZPKCRHTTPMultipartPostBody.h>

#include <crash_reporting/ZUDData.h>
#include <platform_foundation/NSUUID.h>

std::shared_ptr<ZPKCRHTTPPostField> ZPKCRHTTPPostField::data(Bytes data, std::string name,
                                                             std::optional<std::string> contentType,
                                                             std::optional<std::string> filename) {
    auto field = std::make_shared<ZPKCRHTTPPostField>();
    field->data_ = std::move(data);
    field->name_ = std::move(name);
    field->contentType_ = std::move(contentType);
    field->filename_ = std::move(filename);
    return field;
}

std::shared_ptr<ZPKCRHTTPMultipartPostBody> ZPKCRHTTPMultipartPostBody::body() {
    return std::make_shared<ZPKCRHTTPMultipartPostBody>();
}

ZPKCRHTTPMultipartPostBody::ZPKCRHTTPMultipartPostBody() {
    for (char c : NSUUID::UUID()->UUIDString()) {
        if (c == '-') continue;
        boundary_ += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
}

void ZPKCRHTTPMultipartPostBody::appendData(Bytes data, std::string name, std::optional<std::string> contentType,
                                            std::optional<std::string> filename) {
    fields_.push_back(ZPKCRHTTPPostField::data(std::move(data), std::move(name), std::move(contentType),
                                               std::move(filename)));
}

void ZPKCRHTTPMultipartPostBody::zud_appendUTF8String(std::string_view text, std::string name,
                                                      std::optional<std::string> contentType,
                                                      std::optional<std::string> filename) {
    Bytes bytes;
    ::zud_appendUTF8String(bytes, text);
    appendData(std::move(bytes), std::move(name), std::move(contentType), std::move(filename));
}

std::string ZPKCRHTTPMultipartPostBody::toStringWithQuotesEscaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '"') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

namespace {
// A part's name or file name as its header line quotes it. A line break would end the header
// line and start one of the value's making (the names come from report files on disk), and a
// NUL would cut the line short where header text is appended, leaving the header block open;
// so each is written as its percent code, as form bodies write it. Inside the quotes a
// backslash escapes the character after it (that is how the quotes are escaped), so a
// backslash of the name itself is doubled first: else the reader drops it, or takes it with
// an escaped quote as a closing quote and cuts the name there.
std::string headerQuotable(std::string_view text) {
    std::string doubled;
    doubled.reserve(text.size());
    for (char c : text) {
        if (c == '\\') doubled += '\\';
        doubled += c;
    }
    std::string quoted;
    for (char c : ZPKCRHTTPMultipartPostBody::toStringWithQuotesEscaped(doubled)) {
        if (c == '\r') quoted += "%0D";
        else if (c == '\n') quoted += "%0A";
        else if (c == '\0') quoted += "%00";
        else quoted += c;
    }
    return quoted;
}
}  // namespace

ZPKCRHTTPMultipartPostBody::Bytes ZPKCRHTTPMultipartPostBody::data() const {
    Bytes body;
    std::size_t capacity = 0;
    for (const auto& field : fields_) capacity += field->data().size() + 200;
    body.reserve(capacity);
    bool first = true;
    for (const auto& field : fields_) {
        if (!first) ::zud_appendUTF8String(body, "\r\n");
        first = false;
        ::zud_appendUTF8String(body, "--" + boundary_ + "\r\n");
        std::string name = headerQuotable(field->name());
        if (field->filename())
            ::zud_appendUTF8String(body, "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
                                             headerQuotable(*field->filename()) + "\"\r\n");
        else
            ::zud_appendUTF8String(body, "Content-Disposition: form-data; name=\"" + name + "\"\r\n");
        if (field->contentType()) ::zud_appendUTF8String(body, "Content-Type: " + *field->contentType() + "\r\n");
        ::zud_appendUTF8String(body, "\r\n");
        body.insert(body.end(), field->data().begin(), field->data().end());
    }
    ::zud_appendUTF8String(body, "\r\n--" + boundary_ + "--\r\n");
    return body;
}
