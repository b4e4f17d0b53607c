#pragma once
// One row of the events table (`__et`) as a report body is assembled from it: the row id, the
// session id and the deciphered record JSON and type ("ekv" or "gkv"). A NULL cell, or one that
// does not decipher, reads "". Plain data: any thread, copied or moved freely.

#include <cstdint>
#include <string>

struct ZVStoredEvent {
    int64_t id = 0;
    std::string sessionId;
    std::string context;
    std::string type;
};
