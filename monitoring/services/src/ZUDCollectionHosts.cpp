#include <monitoring_services/ZUDCollectionHosts.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include <monitoring_services/ZUDLog.h>
#include <platform_net/ReservedHostNames.h>

namespace {

struct HostsState {
    std::mutex mutex;
    std::optional<ZUDCollectionHosts> hosts;
};

HostsState& hostsState() {
    static HostsState* state = new HostsState();  // never destroyed: records are filtered until exit
    return *state;
}

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Replaces the pair with the variable's "first,second" when both parts are hosts.
void readHostPair(const char* variable, std::string& first, std::string& second) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return;
    const std::string text(value);
    const std::size_t comma = text.find(',');
    const std::string a = text.substr(0, comma);
    const std::string b = comma == std::string::npos ? std::string() : text.substr(comma + 1);
    if (!ZUDCollectionHosts::isHostAndPort(a) || !ZUDCollectionHosts::isHostAndPort(b)) {
        ZUDLog::logToUser("%s ignored: \"%s\" is not \"host[:port],host[:port]\"", variable, text);
        return;
    }
    first = a;
    second = b;
}

}  // namespace

bool ZUDCollectionHosts::isHostAndPort(const std::string& text) {
    std::size_t hostEnd;
    if (!text.empty() && text[0] == '[') {
        hostEnd = text.find(']');
        if (hostEnd == std::string::npos || hostEnd < 2) return false;
        for (std::size_t i = 1; i < hostEnd; ++i) {
            const char c = text[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return false;
        }
        ++hostEnd;
    } else {
        hostEnd = text.find(':');
        if (hostEnd == std::string::npos) hostEnd = text.size();
        if (hostEnd == 0) return false;
        for (std::size_t i = 0; i < hostEnd; ++i)
            if (!isHostCharacter(text[i])) return false;
    }
    if (hostEnd == text.size()) return true;
    if (text[hostEnd] != ':' || hostEnd + 1 == text.size() || text.size() - hostEnd - 1 > 5) return false;
    long port = 0;
    for (std::size_t i = hostEnd + 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        port = port * 10 + (text[i] - '0');
    }
    return port >= 1 && port <= 65535;
}

std::string ZUDCollectionHosts::hostName(const std::string& entry) {
    if (!entry.empty() && entry[0] == '[') {
        const std::size_t close = entry.find(']');
        return close == std::string::npos ? entry : entry.substr(1, close - 1);
    }
    return entry.substr(0, entry.find(':'));
}

std::optional<int> ZUDCollectionHosts::port(const std::string& entry) {
    const std::size_t close = entry.empty() || entry[0] != '[' ? 0 : entry.find(']');
    if (close == std::string::npos) return std::nullopt;
    const std::size_t colon = entry.find(':', close);
    if (colon == std::string::npos || colon + 1 == entry.size() || entry.size() - colon - 1 > 5) return std::nullopt;
    int value = 0;
    for (std::size_t i = colon + 1; i < entry.size(); ++i) {
        if (entry[i] < '0' || entry[i] > '9') return std::nullopt;
        value = value * 10 + (entry[i] - '0');
    }
    return value;
}

bool ZUDCollectionHosts::namesCollector() const {
    return !isReservedInvalidHostName(hostName(configDomestic)) ||
           !isReservedInvalidHostName(hostName(configInternational));
}

ZUDCollectionHosts ZUDCollectionHosts::current() {
    HostsState& state = hostsState();
    std::lock_guard lock(state.mutex);
    if (!state.hosts) {
        ZUDCollectionHosts hosts;
        readHostPair(kConfigHostsVariable, hosts.configDomestic, hosts.configInternational);
        readHostPair(kPreReleaseHostsVariable, hosts.configPreReleaseDomestic, hosts.configPreReleaseInternational);
        readHostPair(kStatisticsHostsVariable, hosts.statisticsDomestic, hosts.statisticsInternational);
        state.hosts = std::move(hosts);
    }
    return *state.hosts;
}

void ZUDCollectionHosts::setForTesting(const ZUDCollectionHosts& hosts) {
    HostsState& state = hostsState();
    std::lock_guard lock(state.mutex);
    state.hosts = hosts;
}

void ZUDCollectionHosts::resetForTesting() {
    HostsState& state = hostsState();
    std::lock_guard lock(state.mutex);
    state.hosts.reset();
}
