/*
 * Keeps one process-wide timings value behind a mutex. Readers get a copy, and tests replace it or
 * put back the defaults.
 */
#include <monitoring_services/ZUDTimings.h>

#include <mutex>

namespace {

std::mutex& timingsMutex() {
    static std::mutex mutex;
    return mutex;
}

ZUDTimings& storedTimings() {
    static ZUDTimings* timings = new ZUDTimings();  // never destroyed: the kit's queues read it until exit
    return *timings;
}

}  // namespace

ZUDTimings ZUDTimings::current() {
    std::lock_guard lock(timingsMutex());
    // Returns a copy, so callers read their timings without holding the lock.
    return storedTimings();
}

void ZUDTimings::setForTesting(const ZUDTimings& timings) {
    std::lock_guard lock(timingsMutex());
    storedTimings() = timings;
}

void ZUDTimings::resetForTesting() { setForTesting(ZUDTimings{}); }
