/*
 * Keeps two process-wide hooks in atomic slots: an out-of-memory detector table and a maker for
 * thread-block checkers. The detector reader falls back to an empty default table, so it never
 * hands out a null reference.
 */
#include <crash_installation/ZUDMonitorHooks.h>

#include <atomic>

namespace {

const ZUDOutOfMemoryDetectorHooks kNoDetector{};
std::atomic<const ZUDOutOfMemoryDetectorHooks*> installedDetector{nullptr};
std::atomic<ZUDThreadBlockCheckerMaker> installedCheckerMaker{nullptr};

}  // namespace

void ZUDSetOutOfMemoryDetectorHooks(const ZUDOutOfMemoryDetectorHooks* hooks) { installedDetector.store(hooks); }

const ZUDOutOfMemoryDetectorHooks& ZUDOutOfMemoryDetector() {
    const ZUDOutOfMemoryDetectorHooks* hooks = installedDetector.load();
    return hooks ? *hooks : kNoDetector;
}

void ZUDSetThreadBlockCheckerMaker(ZUDThreadBlockCheckerMaker maker) { installedCheckerMaker.store(maker); }

ZUDThreadBlockCheckerMaker ZUDThreadBlockCheckerMakerInstalled() { return installedCheckerMaker.load(); }
