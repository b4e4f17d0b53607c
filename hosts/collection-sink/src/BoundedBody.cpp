/*
 * Reads a request body through the library's reader, keeping it while it fits within `limit`; past
 * that it discards the rest, counting it up to kMaxDroppedBytes, and reports the outcome.
 */
#include "BoundedBody.h"

BoundedBody readBoundedBody(const httplib::ContentReader& reader, const httplib::Response& response,
                            std::size_t limit) {
    BoundedBody body;
    bool beyond = false;
    std::size_t dropped = 0;
    const bool read = reader([&](const char* data, std::size_t length) {
        // The kept bytes never exceed `limit`, so the subtraction cannot wrap: with limit 10 and 6
        // bytes kept, a 5-byte chunk goes beyond the bound and `dropped` becomes 11.
        if (!beyond && length <= limit - body.bytes.size()) {
            body.bytes.append(data, length);
            return true;
        }
        if (!beyond) {
            beyond = true;
            dropped = body.bytes.size();
            std::string().swap(body.bytes);
        }
        dropped += length;
        return dropped <= BoundedBody::kMaxDroppedBytes;
    });
    using Outcome = BoundedBody::Outcome;
    body.outcome = beyond || response.status == 413 ? Outcome::tooLarge : read ? Outcome::whole : Outcome::broken;
    if (body.outcome != Outcome::whole) std::string().swap(body.bytes);
    return body;
}
