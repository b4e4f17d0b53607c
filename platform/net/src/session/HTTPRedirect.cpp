#include "session/HTTPRedirect.h"

#include <platform_foundation/NSStringCase.h>

#include <string>

bool isRedirectStatus(int64_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

namespace {

int effectivePort(const NSURL& url, const std::string& scheme) {
    if (auto port = url.port()) return *port;
    return scheme == "https" ? 443 : 80;
}

// Whether two URLs name the same origin: scheme, host and port.
bool sameOrigin(const NSURLPtr& a, const NSURLPtr& b) {
    if (!a || !b) return false;
    const std::string schemeA = NSString::lowercaseASCII(a->scheme()), schemeB = NSString::lowercaseASCII(b->scheme());
    return schemeA == schemeB && NSString::equalsIgnoringASCIICase(a->host(), b->host()) &&
           effectivePort(*a, schemeA) == effectivePort(*b, schemeB);
}

}  // namespace

NSMutableURLRequestPtr redirectedRequest(const NSURLRequest& current, int64_t status, NSURLPtr target, bool& bodyDropped) {
    auto next = current.mutableCopy();
    // The caller's credentials were meant for the origin it asked: a redirect elsewhere (another
    // host or port, or from https down to http) does not carry them there.
    if (!sameOrigin(current.URL(), target)) {
        next->setValue(std::nullopt, "Authorization");
        next->setValue(std::nullopt, "Cookie");
    }
    next->setURL(std::move(target));
    const std::string& method = current.HTTPMethod();
    bodyDropped = (status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
    if (bodyDropped) {
        next->setHTTPMethod("GET");
        next->setHTTPBody(std::nullopt);
        next->setHTTPBodyStream(nullptr);
        next->setValue(std::nullopt, "Content-Type");
        next->setValue(std::nullopt, "Content-Length");
    }
    next->setValue(std::nullopt, "Range");
    return next;
}
