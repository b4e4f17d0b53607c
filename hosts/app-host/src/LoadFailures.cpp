/*
 * Keeps, for display, what went wrong with the host's loads from the catalogue service, the
 * jailbreak list and the collector endpoint. `note` sorts each outcome by its URL: the collector
 * is matched by host and port, the other two by URL prefix. For the catalogue and jailbreaks, each
 * outcome replaces that service's earlier entry, and a success clears it. Collector failures build
 * up, one per failure kind, and nothing shown clears them. `current` reads all of this under the
 * same mutex that `note` takes.
 */
#include <app_host/LoadFailures.h>

#include <platform_foundation/NSStringCase.h>
#include <platform_net/NSURL.h>
#include <platform_net/NSURLError.h>

#include <algorithm>
#include <tuple>

namespace {

// An empty prefix never matches, so an empty base URL makes its service match no URL.
bool startsWith(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A short phrase for the codes most worth naming; nullptr tells `describe` to use the error's own
// text instead.
const char* phrase(int64_t code) {
    switch (code) {
    case NSURLErrorTimedOut: return "timed out";
    case NSURLErrorCannotFindHost:
    case NSURLErrorDNSLookupFailed: return "server not found";
    case NSURLErrorCannotConnectToHost: return "connection refused";
    case NSURLErrorNetworkConnectionLost: return "connection lost";
    case NSURLErrorNotConnectedToInternet: return "offline";
    case NSURLErrorBadServerResponse:
    case NSURLErrorCannotParseResponse: return "the server's answer is unreadable";
    case NSURLErrorSecureConnectionFailed: return "no secure connection";
    case NSURLErrorServerCertificateHasBadDate:
    case NSURLErrorServerCertificateNotYetValid: return "the server's certificate is out of date";
    case NSURLErrorServerCertificateUntrusted:
    case NSURLErrorServerCertificateHasUnknownRoot: return "the server's certificate is not trusted";
    default: return nullptr;
    }
}

// The host (lowercase) and port a URL reaches; nothing for one without a web scheme and host.
std::optional<std::pair<std::string, int>> endpointOf(const std::string& url) {
    auto parsed = NSURL::URLWithString(url);
    if (!parsed || parsed->host().empty()) return std::nullopt;
    const bool https = NSString::equalsIgnoringASCIICase(parsed->scheme(), "https");
    if (!https && !NSString::equalsIgnoringASCIICase(parsed->scheme(), "http")) return std::nullopt;
    return std::make_pair(NSString::lowercaseASCII(parsed->host()), parsed->port().value_or(https ? 443 : 80));
}

}  // namespace

LoadFailures::LoadFailures(std::string catalogueBase, std::string jailbreakBase, std::string collectorBase)
    : catalogueBase_(std::move(catalogueBase)), jailbreakBase_(std::move(jailbreakBase)) {
    // A collector base without an http(s) scheme and a host leaves collectorHost_ empty, and then
    // no URL counts as the collector's.
    if (auto collector = endpointOf(collectorBase)) std::tie(collectorHost_, collectorPort_) = *collector;
}

bool LoadFailures::isCollectorURL(const std::string& url) const {
    if (collectorHost_.empty()) return false;
    const auto endpoint = endpointOf(url);
    return endpoint && endpoint->first == collectorHost_ && endpoint->second == collectorPort_;
}

// nullopt means nothing to report: a success, a status below 400, or a cancelled load.
std::optional<LoadFailures::FailureKind> LoadFailures::kindOf(const URLLoadOutcome& outcome) {
    if (!outcome.error) {
        if (outcome.statusCode >= 400) return FailureKind::HTTPError;
        return std::nullopt;
    }
    switch (outcome.error->code()) {
    case NSURLErrorCancelled: return std::nullopt;
    case NSURLErrorCannotConnectToHost: return FailureKind::Refused;
    case NSURLErrorSecureConnectionFailed:
    case NSURLErrorServerCertificateHasBadDate:
    case NSURLErrorServerCertificateUntrusted:
    case NSURLErrorServerCertificateHasUnknownRoot:
    case NSURLErrorServerCertificateNotYetValid:
    case NSURLErrorClientCertificateRejected:
    case NSURLErrorClientCertificateRequired: return FailureKind::Secure;
    case NSURLErrorTimedOut:
    case NSURLErrorCannotFindHost:
    case NSURLErrorDNSLookupFailed:
    case NSURLErrorNetworkConnectionLost:
    case NSURLErrorNotConnectedToInternet: return FailureKind::Unreachable;
    default: return FailureKind::Other;
    }
}

std::string LoadFailures::describe(const URLLoadOutcome& outcome) {
    if (outcome.error) {
        const int64_t code = outcome.error->code();
        if (code == NSURLErrorCancelled) return {};
        const char* known = phrase(code);
        std::string why = known ? known : outcome.error->localizedDescription();
        // For example "timed out (<code>)"; the code is kept so that errors with the same phrase
        // stay apart.
        return why + " (" + std::to_string(code) + ")";
    }
    // A load with no error but a status of 400 or more reads as "HTTP 404", for example.
    if (outcome.statusCode >= 400) return "HTTP " + std::to_string(outcome.statusCode);
    return {};
}

void LoadFailures::note(const URLLoadOutcome& outcome) {
    if (isCollectorURL(outcome.url)) {
        const auto kind = kindOf(outcome);
        if (!kind) return;
        std::lock_guard lock(m_);
        // Only the first failure of each kind is kept, so a collector failing the same way many
        // times adds one line.
        if (std::find(collectorKindsNamed_.begin(), collectorKindsNamed_.end(), *kind) != collectorKindsNamed_.end())
            return;
        collectorKindsNamed_.push_back(*kind);
        collectorFailed_.push_back(describe(outcome));
        return;
    }
    const bool catalogue = startsWith(outcome.url, catalogueBase_);
    const bool jailbreaks = startsWith(outcome.url, jailbreakBase_);
    if (!catalogue && !jailbreaks) return;
    // Both services may share one server: the jailbreak list is told apart by its document.
    std::string path = outcome.url.substr(0, outcome.url.find_first_of("?#"));
    const std::string service =
        (jailbreaks && (!catalogue || endsWith(path, "/jailbreaks.json"))) ? "jailbreaks" : "catalogue";
    // A cancelled load neither clears nor replaces the service's entry.
    if (outcome.error && outcome.error->code() == NSURLErrorCancelled) return;
    const std::string why = describe(outcome);
    std::lock_guard lock(m_);
    // The old entry goes before the new one is added, so each service has at most one; an empty
    // `why` (a success) just clears it.
    std::erase_if(failed_, [&](const auto& entry) { return entry.first == service; });
    if (!why.empty()) failed_.emplace_back(service, why);
}

std::vector<std::string> LoadFailures::current() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    // Service entries come first, in the order they were last set, then the collector's, as
    // "service: why".
    for (const auto& [service, why] : failed_) out.push_back(service + ": " + why);
    for (const auto& why : collectorFailed_) out.push_back("collector: " + why);
    return out;
}
