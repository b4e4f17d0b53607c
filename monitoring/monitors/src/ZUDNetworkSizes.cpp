/*
 * Estimates the byte sizes of requests and responses for network records and converts dates to
 * whole milliseconds since 1970.
 */
#include <monitoring_monitors/ZUDNetworkSizes.h>

namespace zud_network_sizes {
namespace {
template <class Fields>
int64_t fieldsSize(const Fields& fields) {
    int64_t size = 0;
    for (const auto& [name, value] : fields) size += static_cast<int64_t>(name.size() + value.size() + 4);
    return size;
}
}  // namespace

int64_t zudNetworkRequestBodySize(const NSURLRequest& request) {
    // A GET counts as zero body bytes even when HTTPBody is set; a missing body also counts as
    // zero.
    if (request.HTTPMethod() == "GET") return 0;
    const auto& body = request.HTTPBody();
    return body ? static_cast<int64_t>(body->size()) : 0;
}

int64_t zudNetworkRequestHeaderSize(const NSURLRequest& request) { return fieldsSize(request.allHTTPHeaderFields()); }

int64_t zudNetworkResponseHeaderSize(const NSHTTPURLResponse& response) { return fieldsSize(response.allHeaderFields()); }

// The cast truncates toward zero, so 1.5 s gives 1500 and 0.0019 s gives 1.
int64_t ZPKUTCIntervalMS(const NSDate& date) { return static_cast<int64_t>(date.timeIntervalSince1970() * 1000); }

}  // namespace zud_network_sizes
