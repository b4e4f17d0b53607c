/*
 * Turns a field's key and value into NUL-terminated C copies that the field holds, and points its
 * C record at them. A value that fails to encode leaves the record, the stored value and the
 * backing unchanged.
 */
#include <crash_installation/ZPKCRCrashInstReportField.h>

#include <crash_reporting/ZPKCRJSONCodec.h>

void ZPKCRCrashInstReportField::setKey(std::optional<std::string> key) {
    key_ = std::move(key);
    keyBacking_ = key_ ? ZPKCRCString::stringWithString(*key_) : nullptr;
    field_.key = keyBacking_ ? keyBacking_->bytes() : nullptr;
}

void ZPKCRCrashInstReportField::setValue(const Value& value) {
    if (value.isNull()) {
        field_.value = nullptr;
        value_ = Value();
        valueBacking_ = nullptr;
        return;
    }
    std::optional<Value::Data> json =
        ZPKCRJSONCodec::encode(value, ZPKCRJSONEncodeOptionPretty | ZPKCRJSONEncodeOptionSorted);
    if (!json) return;
    auto backing = ZPKCRCString::stringWithData(*json);
    // The record is pointed at the new text before the move below releases the old backing.
    field_.value = backing->bytes();
    value_ = value;
    valueBacking_ = std::move(backing);
}
