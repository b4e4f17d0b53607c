#include "RandomUUID.h"

#include <sys/random.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

namespace {

// UUIDs a batch holds: one getrandom(2) call serves this many (a call per UUID showed
// where many are made at once, a download or a notification each). Small, so little
// randomness waits in memory.
constexpr std::size_t kUUIDsPerBatch = 16;

// Bumped in a forked child: a batch fetched under another generation is not used.
std::atomic<unsigned> forkGeneration{0};

struct Batch {
    unsigned char bytes[kUUIDsPerBatch * sizeof(uuid_t)];
    std::size_t used = sizeof bytes;  // nothing fetched yet
    unsigned generation = 0;
};

thread_local Batch batch;

bool fill(unsigned char* out, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::getrandom(out + got, length - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void watchForks() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1); }); });
}

}  // namespace

void makeRandomUUID(uuid_t out) {
    watchForks();
    const unsigned generation = forkGeneration.load(std::memory_order_relaxed);
    if (batch.used + sizeof(uuid_t) > sizeof batch.bytes || batch.generation != generation) {
        if (!fill(batch.bytes, sizeof batch.bytes)) {
            batch.used = sizeof batch.bytes;
            uuid_generate_random(out);  // no kernel source: the library's own
            return;
        }
        batch.used = 0;
        batch.generation = generation;
    }
    std::memcpy(out, batch.bytes + batch.used, sizeof(uuid_t));
    std::memset(batch.bytes + batch.used, 0, sizeof(uuid_t));
    batch.used += sizeof(uuid_t);
    out[6] = static_cast<unsigned char>((out[6] & 0x0F) | 0x40);  // version 4
    out[8] = static_cast<unsigned char>((out[8] & 0x3F) | 0x80);  // the standard's variant
}
