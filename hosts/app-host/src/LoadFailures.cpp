#include <app_host/LoadFailures.h>

#include <platform_net/NSURLError.h>

#include <algorithm>

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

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

}  // namespace

LoadFailures::LoadFailures(std::string catalogueBase, std::string jailbreakBase)
    : catalogueBase_(std::move(catalogueBase)), jailbreakBase_(std::move(jailbreakBase)) {}

std::string LoadFailures::describe(const URLLoadOutcome& outcome) {
    if (outcome.error) {
        const int64_t code = outcome.error->code();
        if (code == NSURLErrorCancelled) return {};
        const char* known = phrase(code);
        std::string why = known ? known : outcome.error->localizedDescription();
        return why + " (" + std::to_string(code) + ")";
    }
    if (outcome.statusCode >= 400) return "HTTP " + std::to_string(outcome.statusCode);
    return {};
}

void LoadFailures::note(const URLLoadOutcome& outcome) {
    const bool catalogue = startsWith(outcome.url, catalogueBase_);
    const bool jailbreaks = startsWith(outcome.url, jailbreakBase_);
    if (!catalogue && !jailbreaks) return;
    // Both services may share one server: the jailbreak list is told apart by its document.
    std::string path = outcome.url.substr(0, outcome.url.find_first_of("?#"));
    const std::string service =
        (jailbreaks && (!catalogue || endsWith(path, "/jailbreaks.json"))) ? "jailbreaks" : "catalogue";
    if (outcome.error && outcome.error->code() == NSURLErrorCancelled) return;
    const std::string why = describe(outcome);
    std::lock_guard lock(m_);
    std::erase_if(failed_, [&](const auto& entry) { return entry.first == service; });
    if (!why.empty()) failed_.emplace_back(service, why);
}

std::vector<std::string> LoadFailures::current() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out;
    for (const auto& [service, why] : failed_) out.push_back(service + ": " + why);
    return out;
}
