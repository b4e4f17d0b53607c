#pragma once
// The TLS collection sinks of an end-to-end program (started before anything reads the
// collection hosts), and the reading of what reached them as a collection service would.

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <analytics_common/ZVCollectionHosts.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVUtils.h>

#include "CollectionSink.h"

namespace zvtest {

struct Sinks {
    zvsink::CollectionSink primary{"ulog.zavez.localhost"};
    zvsink::CollectionSink secondary{"ulog2.zavez.localhost"};
};

inline Sinks& sinks() {
    static const std::unique_ptr<Sinks> s = [] {
        zvsink::trustTestCA();
        auto made = std::make_unique<Sinks>();
        const std::string hosts = made->primary.hostPort() + "," + made->secondary.hostPort();
        ::setenv(ZVCollectionHosts::kEnvironmentVariable, hosts.c_str(), 1);
        return made;
    }();
    return *s;
}

inline zvsink::Answer accepted(const std::map<std::string, std::string>& imprint = {}) {
    return {200, "application/thrift", zvsink::responseBytes(1, imprint)};
}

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
