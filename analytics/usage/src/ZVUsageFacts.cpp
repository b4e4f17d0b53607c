/*
 * Holds a process-wide table of optional callbacks that other parts of the kit install to answer
 * questions about session, engine state, launch time, properties, scenario and wrapper. Each query
 * calls whichever callback is present. install merges its argument into a fresh copy of the table
 * under the mutex and swaps the copy in. A query takes a shared_ptr snapshot under the lock and
 * runs the callback only after releasing it, so a reader may call back into this table, or into
 * install, without deadlocking. A missing callback yields a fixed fallback: empty string, zero,
 * false or a default Value.
 */
#include <analytics_usage/ZVUsageFacts.h>

#include <memory>
#include <mutex>

namespace {

struct Installed {
    std::mutex mutex;
    // Replaced whole on every install, so a reader copied out stays valid while it runs.
    std::shared_ptr<const ZVUsageFacts::Readers> readers = std::make_shared<ZVUsageFacts::Readers>();
};

Installed& installed() {
    static auto* i = new Installed;  // lives for the process: readers may run at exit
    return *i;
}

std::shared_ptr<const ZVUsageFacts::Readers> current() {
    Installed& i = installed();
    std::lock_guard lock(i.mutex);
    return i.readers;
}

template <class Result, class Slot, class... Args>
Result ask(Slot ZVUsageFacts::Readers::*slot, Result fallback, Args... args) {
    // The lock is released when current() returns, so the reader below runs unlocked against a
    // snapshot that a concurrent install cannot change.
    const auto readers = current();
    const auto& reader = (*readers).*slot;
    return reader ? Result(reader(args...)) : fallback;
}

}  // namespace

void ZVUsageFacts::install(Readers readers) {
    Installed& i = installed();
    std::lock_guard lock(i.mutex);
    // Copies the current table so that slots the caller leaves empty keep their earlier reader;
    // only non-empty slots in the argument replace one.
    auto merged = std::make_shared<Readers>(*i.readers);
    if (readers.sessionID) merged->sessionID = std::move(readers.sessionID);
    if (readers.engineState) merged->engineState = std::move(readers.engineState);
    if (readers.launchTime) merged->launchTime = std::move(readers.launchTime);
    if (readers.superProperties) merged->superProperties = std::move(readers.superProperties);
    if (readers.preProperties) merged->preProperties = std::move(readers.preProperties);
    if (readers.checkScenario) merged->checkScenario = std::move(readers.checkScenario);
    if (readers.wrapperType) merged->wrapperType = std::move(readers.wrapperType);
    if (readers.wrapperVersion) merged->wrapperVersion = std::move(readers.wrapperVersion);
    i.readers = std::move(merged);
}

std::string ZVUsageFacts::sessionID() { return ask(&Readers::sessionID, std::string()); }
int32_t ZVUsageFacts::engineState() { return ask(&Readers::engineState, int32_t{0}); }
double ZVUsageFacts::launchTime() { return ask(&Readers::launchTime, 0.0); }
Value ZVUsageFacts::superProperties() { return ask(&Readers::superProperties, Value()); }
Value ZVUsageFacts::preProperties() { return ask(&Readers::preProperties, Value()); }
bool ZVUsageFacts::checkScenario(int64_t query) { return ask(&Readers::checkScenario, false, query); }
std::string ZVUsageFacts::wrapperType() { return ask(&Readers::wrapperType, std::string()); }
std::string ZVUsageFacts::wrapperVersion() { return ask(&Readers::wrapperVersion, std::string()); }
