#pragma once
// The TLS collection sinks of an end-to-end program (those of the common layer's upload
// tests), and the reading of what reached them as a collection service would.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <analytics_common/ZVCollectionHosts.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVUtils.h>

#include "../../common/tests/SinkTestSupport.h"

namespace zvtest {

// The decoded JSON texts of the envelopes posted to /unify_logs so far.
inline std::vector<std::string> receivedReports() {
    std::vector<std::string> out;
    for (const auto& r : sinks().primary.requests()) {
        if (r.path != "/unify_logs") continue;
        const auto received = zvsink::decodeEnvelope(r.body, ZVUtils::idfv() + ZVUtils::sharedUDIDString());
        EXPECT_TRUE(received.ok()) << (received.problems.empty() ? "" : received.problems.front());
        out.push_back(received.json);
    }
    return out;
}

// The event ids under analytics "ekv" of a report's JSON.
inline std::vector<std::string> eventIdsOf(const rapidjson::Document& json) {
    std::vector<std::string> ids;
    if (!json.IsObject() || !json.HasMember("analytics") || !json["analytics"].HasMember("ekv")) return ids;
    for (const auto& perSession : json["analytics"]["ekv"].GetArray())
        for (const auto& member : perSession.GetObject())
            for (const auto& record : member.value.GetArray())
                if (record.HasMember("id") && record["id"].IsString()) ids.push_back(record["id"].GetString());
    return ids;
}

}  // namespace zvtest
