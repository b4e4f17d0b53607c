#pragma once
// Size and time helpers of the network records: body and header byte estimates of requests
// and responses, and dates as whole milliseconds since 1970. Pure functions; any thread.

#include <cstdint>

#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSURLRequest.h>
#include <platform_runtime/NSDate.h>

namespace zud_network_sizes {

// 0 for a "GET" (exact match), else the length of the request's body data (0 without one).
int64_t zudNetworkRequestBodySize(const NSURLRequest& request);
// Name length + value length + 4 (": " and CRLF) summed over the fields, in UTF-8 bytes; 0
// without fields.
int64_t zudNetworkRequestHeaderSize(const NSURLRequest& request);
int64_t zudNetworkResponseHeaderSize(const NSHTTPURLResponse& response);
// Seconds since 1970 times 1000, truncated.
int64_t ZPKUTCIntervalMS(const NSDate& date);

}  // namespace zud_network_sizes
