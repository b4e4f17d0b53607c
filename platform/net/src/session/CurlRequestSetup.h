#pragma once
// Puts one exchange's request on a libcurl easy handle: URL, method, body size and header
// fields. The loader sets the callbacks; the body is read through its RequestBody.

#include <platform_net/NSURLRequest.h>

#include "session/CurlHandles.h"
#include "session/RequestBody.h"

#include <optional>
#include <string>

// The parts of a request's set-up that need no handle: its URL and its header lines (the
// request's fields, then the additional ones it lacks). Made where the task is resumed, so the
// loading thread does not make them. Owned by one thread at a time; moved, not shared.
struct PreparedRequest {
    NSURLRequestPtr request;  // what these were made from (immutable)
    std::string url;          // without a fragment
    CurlHeaderListPtr fields;
    // The Content-Length line the fields named: sent for a body stream only, whose length the
    // loader cannot know (any other body goes out announced with its own length).
    std::optional<std::string> contentLengthLine;
    bool namesContentType = false;
    bool namesAcceptEncoding = false;
};
[[nodiscard]] PreparedRequest prepareRequest(NSURLRequestPtr request, const NSHTTPHeaderFields& additionalFields);

// Header fields: the prepared ones, then none that libcurl would add on its own. Answers the
// header list, which must outlive the exchange.
[[nodiscard]] CurlHeaderListPtr setUpRequest(CURL* easy, PreparedRequest prepared, const RequestBody& body);
