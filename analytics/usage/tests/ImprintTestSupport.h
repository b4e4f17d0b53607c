#pragma once
// A received imprint merged through the common layer's own path, as an upload answer's is.

#include <map>
#include <optional>
#include <string>

#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVTImprint.h>

namespace zvtest {

using ImprintEntries = std::map<std::string, std::optional<std::string>>;  // nullopt: an entry without a value

inline void mergeImprint(const ImprintEntries& entries) {
    Value::Dictionary property;
    for (const auto& [k, v] : entries) {
        auto entry = ZVTImprintValue::initWithValue(v ? Value(*v) : Value(), 7, "g");
        if (!v) entry->unsetValue_();
        property[Value(k)] = Value(entry);
    }
    auto imprint = ZVTImprint::initWithProperty(Value(std::move(property)), 3, "");
    imprint->setChecksum(Value(ZVBuildPayload::generateImprintChecksum(*imprint)));
    ZVBuildPayload::updateImprint(imprint);
}

}  // namespace zvtest
