#include <monitoring_services/ZUDWARecordFormat.h>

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
    return value.description();
}

std::string ZUDWARecordFormat::line(const Value& record) {
    if (!record.isDictionary()) return {};
    std::string out;
    const Value& kind = record.objectForKey(Value("lt"));
    if (!kind.isNull()) out += "lt=" + oneLine(text(kind)) + "`";
    for (const auto& [key, value] : record.asDictionary()) {
        if (key == Value("lt")) continue;
        out += oneLine(text(key)) + "=" + oneLine(text(value)) + "`";
    }
    out += '\n';
    return out;
}

std::string ZUDWARecordFormat::baseURL(bool intl) {
    const ZUDCollectionHosts hosts = ZUDCollectionHosts::current();
    return "https://" + (intl ? hosts.statisticsInternational : hosts.statisticsDomestic) + kPath;
}

std::string ZUDWARecordFormat::checkValue(const std::string& app, const std::string& uuid, const std::string& vno) {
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
    return body ? std::move(*body) : Bytes();
}
