#pragma once
// What both self-statistics logs (the performance side's and the crash side's) share: the
// record line, the upload's query fields with their check value, and the body encoding.
// Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform_runtime/Value.h>

struct ZUDWARecordFormat {
    using Bytes = std::vector<uint8_t>;

    // The collector's app identifiers (domestic, international).
    static constexpr const char* kDomesticApp = "b7c2e90f1d44";
    static constexpr const char* kInternationalApp = "e1a3f6c0b958";
    static constexpr const char* kCheckSalt = "ZqlMrk#3061";
    static constexpr const char* kPath = "/api/crashsdk/logcollect";

    // One line: "lt=<kind>`" first, then every other pair as "key=value`" in the record's
    // order, then "\n". Values are their plain text (numbers in decimal); a line break or a
    // grave accent inside a key or value is written as a space, so that a line stays one
    // record. "" for a record that is not a dictionary.
    static std::string line(const Value& record);
    // The plain text a key or value is written as.
    static std::string text(const Value& value);
    // Why `content` is not a file of such lines (well-formed UTF-8, every line "lt=<kind>`",
    // then "key=value`" pairs, then "\n"), or nothing when it is one. An empty file is one,
    // of no lines.
    static std::optional<std::string> damage(const Bytes& content);

    // "https://<statistics host>/api/crashsdk/logcollect" of the domestic or international host.
    static std::string baseURL(bool intl);
    // The 8 lowercase hex digits 24..31 of MD5(app + uuid + vno + salt).
    static std::string checkValue(const std::string& app, const std::string& uuid, const std::string& vno);
    // "app", "uuid", "vno", "chk", "enc" ("aes") and "zip" ("gzip").
    static Value queryFields(bool intl, const std::string& uuid, const std::string& vno);
    // The body for gzip data: encrypted with the statistics key behind its 16-byte length
    // header; empty when there is nothing to encrypt or the cipher fails.
    static Bytes encryptedBody(const std::optional<Bytes>& compressed);
};
