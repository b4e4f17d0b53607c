/*
 * Holds one process-wide maker in an atomic; ZUDEnsureLaunchFacade calls the last one installed,
 * and does nothing before any is installed.
 */
#include <monitoring_services/ZUDLaunchFacadeHook.h>

#include <atomic>

namespace {

std::atomic<ZUDLaunchFacadeMaker> installedFacadeMaker{nullptr};

}  // namespace

void ZUDSetLaunchFacadeMaker(ZUDLaunchFacadeMaker maker) { installedFacadeMaker.store(maker); }

void ZUDEnsureLaunchFacade() {
    if (ZUDLaunchFacadeMaker maker = installedFacadeMaker.load()) maker();
}
