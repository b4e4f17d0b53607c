/*
 * Picks the answer for each collection path. The analytics paths get a Thrift response with code
 * 1, and /zcfg adds the cfgfd and zvid fields. /apm_cc gets a JSON configuration built at each
 * call, the other known upload paths get {"code":0}, and any other path gets 404.
 */
#include <collection_sink/CollectionAnswers.h>

#include <chrono>

#include "CollectionSink.h"

namespace {

constexpr const char* kThrift = "application/thrift";
constexpr const char* kJSON = "application/json";
// The analytics service's code for an accepted report.
constexpr int32_t kAccepted = 1;

// stm is the current Unix time in seconds. Every state option is set to 1 and every sampling rate
// to 100, each written as {"opt":"apm_net_state","set":1}, with a comma added before all but the
// first.
std::string configuration() {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::string actions;
    auto add = [&actions](const char* option, int value) {
        actions += std::string(actions.empty() ? "" : ",") + "{\"opt\":\"" + option +
                   "\",\"set\":" + std::to_string(value) + "}";
    };
    for (const char* state : {"apm_net_state", "apm_crash_state", "apm_pa_state", "apm_launch_state",
                              "apm_mem_state", "apm_oom_state"})
        add(state, 1);
    for (const char* rate : {"apm_patrace_switch_rate", "apm_startperf_sampling_rate", "apm_netperf_sampling_rate",
                             "apm_memperf_sampling_rate"})
        add(rate, 100);
    return "{\"code\":0,\"stm\":" + std::to_string(now) + ",\"config\":{\"app_configs\":[{\"actions\":[" + actions +
           "]}]}}";
}

}  // namespace

CollectionAnswer collectionAnswer(const std::string& path, const std::string& zvid) {
    if (path == "/zcfg") return {200, kThrift, zvsink::responseBytes(kAccepted, {{"cfgfd", "1"}, {"zvid", zvid}})};
    if (path == "/unify_logs") return {200, kThrift, zvsink::responseBytes(kAccepted, {})};
    if (path == "/apm_cc") return {200, kJSON, configuration()};
    if (path == "/apm_logs" || path == "/upload" || path == "/api/crashsdk/logcollect")
        return {200, kJSON, "{\"code\":0}"};
    return {404, kJSON, "{\"error\":\"unknown path\"}"};
}
