/*
 * Writes records as single text lines of "lt=<type>`key=value`…" and checks a file of such lines
 * for damage before upload. It also builds the upload URL from the collection hosts, the query
 * fields with their MD5-derived check value, and the encrypted body. Domestic and international
 * uploads differ only in host and app name.
 */
#include <monitoring_services/ZUDWARecordFormat.h>

#include <crash_reporting/ZUDData.h>
#include <monitoring_services/ZUDCollectionHosts.h>
#include <monitoring_services/ZUDEncodeUtil.h>

namespace {

std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '`') c = ' ';
    return text;
}

}  // namespace

std::string ZUDWARecordFormat::text(const Value& value) {
    if (value.isString()) return value.asStdString();
    if (value.isNumber()) return value.stringValue();
    if (value.isNull()) return {};
    // Anything besides text, numbers or Null is written through its description.
    return value.description();
}

std::string ZUDWARecordFormat::line(const Value& record) {
    if (!record.isDictionary()) return {};
    std::string out;
    const Value& kind = record.objectForKey(Value("lt"));
    // "lt" goes first and the other keys follow in dictionary order. For example,
    // {"lt":"net","a":"1"} gives "lt=net`a=1`\n". A record without "lt" yields a line that damage
    // rejects.
    if (!kind.isNull()) out += "lt=" + oneLine(text(kind)) + "`";
    for (const auto& [key, value] : record.asDictionary()) {
        if (key == Value("lt")) continue;
        out += oneLine(text(key)) + "=" + oneLine(text(value)) + "`";
    }
    out += '\n';
    return out;
}

std::optional<std::string> ZUDWARecordFormat::damage(const Bytes& content) {
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    // Text containing NUL is rejected even when it is valid UTF-8.
    if (!zud_isValidUTF8(text) || text.find('\0') != std::string_view::npos) return std::string("not UTF-8 text");
    // Empty content has no lines and counts as undamaged.
    if (!text.empty() && text.back() != '\n') return std::string("its last line is cut off");
    std::size_t line = 0;
    for (std::size_t start = 0; start < text.size(); ++line) {
        // A newline is always found here, because the last byte was checked to be one.
        const std::size_t end = text.find('\n', start);
        const std::string_view record = text.substr(start, end - start);
        start = end + 1;
        // The "lt=" test comes first and fails on an empty line, so back() is never called on an
        // empty record.
        bool wellFormed = record.rfind("lt=", 0) == 0 && record.back() == '`';
        // Every pair is "key=value" (a value may itself hold "=").
        for (std::size_t pair = 0; wellFormed && pair < record.size();) {
            const std::size_t accent = record.find('`', pair);
            wellFormed = record.substr(pair, accent - pair).find('=') != std::string_view::npos;
            pair = accent + 1;
        }
        if (!wellFormed) return "line " + std::to_string(line + 1) + " is not a record";
    }
    return std::nullopt;
}

std::string ZUDWARecordFormat::baseURL(bool intl) {
    const ZUDCollectionHosts hosts = ZUDCollectionHosts::current();
    return "https://" + (intl ? hosts.statisticsInternational : hosts.statisticsDomestic) + kPath;
}

std::string ZUDWARecordFormat::checkValue(const std::string& app, const std::string& uuid, const std::string& vno) {
    // The last 8 of the 32 hex digits of the digest.
    return ZUDEncodeUtil::generateMD5ByString(app + uuid + vno + kCheckSalt).substr(24, 8);
}

Value ZUDWARecordFormat::queryFields(bool intl, const std::string& uuid, const std::string& vno) {
    const std::string app = intl ? kInternationalApp : kDomesticApp;
    return Value::dict({{Value("app"), Value(app)},
                        {Value("uuid"), Value(uuid)},
                        {Value("vno"), Value(vno)},
                        {Value("chk"), Value(checkValue(app, uuid, vno))},
                        {Value("enc"), Value("aes")},
                        {Value("zip"), Value("gzip")}});
}

ZUDWARecordFormat::Bytes ZUDWARecordFormat::encryptedBody(const std::optional<Bytes>& compressed) {
    std::optional<Bytes> body = ZUDEncodeUtil::waEncrypt(compressed);
    // Failed encryption, or no input, gives an empty body.
    return body ? std::move(*body) : Bytes();
}
