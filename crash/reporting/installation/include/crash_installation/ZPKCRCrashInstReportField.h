#pragma once
// One extra key/value that an installation writes into the user section of every report at
// crash time. The value is kept as encoded JSON text; the C record {key, value} points into
// C copies the field owns, so the crash path reads it without allocating.
//
// Set at normal time on one thread; the crash path only reads the record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <crash_reporting/ZPKCRCString.h>
#include <platform_runtime/ObjCDeclare.h>
#include <platform_runtime/Value.h>

// What the crash path reads: two NUL-terminated texts, either null.
struct ZPKCRCrashInstReportFieldRecord {
    const char* key = nullptr;
    const char* value = nullptr;
};

class ZPKCRCrashInstReportField : public NSObject {
    NS_CLASS(ZPKCRCrashInstReportField, NSObject)
public:
    explicit ZPKCRCrashInstReportField(int32_t index) : index_(index) {}

    int32_t index() const { return index_; }
    const std::optional<std::string>& key() const { return key_; }
    // nullopt clears the key.
    void setKey(std::optional<std::string> key);
    const Value& value() const { return value_; }
    // Encoded pretty-printed with sorted keys; a value that cannot be encoded changes
    // nothing; Null clears the value.
    void setValue(const Value& value);
    const ZPKCRCrashInstReportFieldRecord* field() const { return &field_; }

private:
    int32_t index_;
    std::optional<std::string> key_;
    Value value_;
    std::shared_ptr<ZPKCRCString> keyBacking_;
    std::shared_ptr<ZPKCRCString> valueBacking_;
    ZPKCRCrashInstReportFieldRecord field_;
};
