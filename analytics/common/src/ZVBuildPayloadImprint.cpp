/*
 * Computes and checks imprint checksums and reads single entries out of encoded imprint bytes. The
 * checksum is the lowercase MD5 hex of one text: each entry in the service's key order, then the
 * version. validateImprintChecksum compares this value with the record's own checksum field.
 * imprintWithData decodes bytes and returns the text of one entry.
 */
#include <analytics_common/ZVBuildPayload.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <thrift/TApplicationException.h>
#include <thrift/Thrift.h>

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVThriftCodec.h>
#include <platform_foundation/NSStringCompare.h>
#include <platform_system/CommonDigest.h>

std::string ZVBuildPayload::generateImprintChecksum(const ZVTImprint& imprint) {
    std::vector<std::pair<std::string, std::shared_ptr<ZVTImprintValue>>> entries;
    for (const auto& [key, value] : imprint.property().asDictionary())
        entries.emplace_back(std::string(key.asString()), value.objectAs<ZVTImprintValue>());
    // The service orders the keys as people would read them (punctuation before digits before
    // letters, case ignored), so a byte-wise order would not reproduce its checksum.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return NSString::localizedCaseInsensitiveCompare(a.first, b.first) == NSOrderedAscending;
    });
    std::string text;
    char number[32];
    // A key with a null entry adds only the key. A non-string value or guid adds nothing, but ts
    // is always added. For example, entry "b" with value "x", ts 5 and guid "g" plus version 2
    // gives "bx5g2".
    for (const auto& [key, value] : entries) {
        text += key;
        if (!value) continue;
        if (value->value().isString()) text += std::string(value->value().asString());
        std::snprintf(number, sizeof number, "%" PRId64, value->ts());
        text += number;
        text += value->guid().isString() ? std::string(value->guid().asString()) : std::string();
    }
    std::snprintf(number, sizeof number, "%d", imprint.version());
    text += number;
    return CCMD5Hex(text, HexCase::Lower);
}

bool ZVBuildPayload::validateImprintChecksum(const std::shared_ptr<ZVTImprint>& imprint) {
    // False for a null record, a non-dictionary property or a non-string checksum; otherwise the
    // texts must match exactly.
    if (!imprint || !imprint->property().isDictionary()) return false;
    return imprint->checksum().isString() && generateImprintChecksum(*imprint) == imprint->checksum().asString();
}

std::optional<std::string> ZVBuildPayload::imprintWithData(const Value::Data* data, const std::string& key) {
    if (!data) return std::nullopt;
    ZVTImprint imprint;
    try {
        ZVThriftCodec::decode(*data, imprint);
    } catch (const apache::thrift::TException& e) {
        // After a failed decode the partly read record is still searched, so an entry decoded
        // before the failure is still returned.
        ZVLOG_COMMON(ZVLogFlagDebug, "Exception occurred: %@, %@", Value(e.what()), Value());
    }
    auto entry = imprint.property().objectForKey(key).objectAs<ZVTImprintValue>();
    if (!entry || !entry->value().isString()) return std::nullopt;
    return std::string(entry->value().asString());
}
