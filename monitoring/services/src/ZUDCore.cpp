/*
 * Starts the kit and reports whether it has started. Starting passes the app id and secret to the
 * shared config manager, starts that manager and installs the launch facade hook. Only after all
 * of that does it set the flag, so state() reads 1 only once those steps have run. Uploads and
 * config reads are handed straight to the config manager.
 */
#include <monitoring_services/ZUDCore.h>

#include <atomic>

#include <monitoring_services/ZPKAPIClient.h>
#include <monitoring_services/ZUDConfig.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDLaunchFacadeHook.h>

namespace {

std::atomic<int> coreState{0};

}  // namespace

int ZUDCore::state() { return coreState.load(); }

std::string ZUDCore::SDKVersion() { return ZPKAPIClient::kSDKVersion; }

void ZUDCore::startWithAppId(const std::string& appId, const std::string& appSecret) {
    startWithAppIdConfig(appId, appSecret, ZUDConfig::defalutConfig());
}

void ZUDCore::startWithAppIdConfig(const std::string& appId, const std::string& appSecret,
                                   const std::shared_ptr<ZUDConfig>&) {
    auto manager = ZUDConfigManager::sharedInstance();
    manager->setAppId(appId);
    manager->setAppSecret(appSecret);
    manager->start();
    ZUDEnsureLaunchFacade();
    coreState.store(1);
}

void ZUDCore::startUpload() { ZUDConfigManager::sharedInstance()->logFilesStartUploade(); }

Value ZUDCore::appConfigs() { return ZUDConfigManager::sharedInstance()->appConfigs(); }

Value ZUDCore::configVersion() { return ZUDConfigManager::sharedInstance()->configVersion(); }

// Only the flag goes back to 0; the config manager keeps its id, secret and started state.
void ZUDCore::resetForTesting() { coreState.store(0); }
