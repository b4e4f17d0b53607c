/*
 * Forwards the app's start-up and settings calls to two shared objects: a configuration holding
 * names, versions, dates and switches, and the crash installation, which owns reports, handlers
 * and monitors. Each start form writes its values into the configuration first, then starts and
 * installs the installation with it. The group form then copies the version into the group's
 * shared defaults. The user, device, page and build-date setters push the configuration into the
 * installation's user info at once, while the version and channel setters only change the
 * configuration.
 */
#include <crash_installation/ZUDSetup.h>

#include <crash_reporting/ZUDCrashReportSinkUp4.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSUserDefaults.h>

namespace {

// Each call fetches the shared instance anew and no method caches it, so every entry point works
// on whatever sharedInstance returns at that moment.
std::shared_ptr<ZUDMobiConfig> setupConfig() { return ZUDMobiConfig::sharedInstance(); }
std::shared_ptr<ZUDCrashInstallation> setupInstallation() { return ZUDCrashInstallation::sharedInstance(); }

// Hands the configuration to the installation before installing it, so every value a start form
// sets must already be in the configuration here.
void startInstallation() {
    auto installation = setupInstallation();
    installation->startWithConfig(setupConfig());
    installation->install();
}

}  // namespace

void ZUDSetup::startWithAppName(const std::string& appName) {
    setupConfig()->setAppName(appName);
    startInstallation();
}

// Stores the build date, then goes through the one-name form, which sets the app name a second
// time and starts.
void ZUDSetup::startWithAppName(const std::string& appName, const std::string& buildDate) {
    auto config = setupConfig();
    config->setAppName(appName);
    config->setBuildDate(buildDate);
    startWithAppName(appName);
}

void ZUDSetup::startWithAppNameAndGroup(const std::string& appName, const std::string& groupIdentifier) {
    auto config = setupConfig();
    config->setAppName(appName);
    config->setAppGroupIdentifier(groupIdentifier);
    startInstallation();
    updateBundleVersionToAppExt(groupIdentifier);
}

// Stores the group identifier but starts through the one-name form, so unlike
// startWithAppNameAndGroup it writes no group defaults; the launch tests expect no group plist for
// this form.
void ZUDSetup::startWithAppName(const std::string& appName, const std::string& buildDate,
                                const std::string& groupIdentifier) {
    auto config = setupConfig();
    config->setAppName(appName);
    config->setBuildDate(buildDate);
    config->setAppGroupIdentifier(groupIdentifier);
    startWithAppName(appName);
}

void ZUDSetup::updateBundleVersionToAppExt(const std::optional<std::string>& groupIdentifier) {
    // Returns without writing when no group is given or its defaults suite cannot be opened.
    if (!groupIdentifier) return;
    auto defaults = NSUserDefaults::initWithSuiteName(*groupIdentifier);
    if (!defaults) return;
    auto config = setupConfig();
    // The version is the configured app version, else the main bundle's CFBundleShortVersionString
    // when that is a string, else empty. A bundle with short version 2.4 and no configured version
    // gives 2.4.
    std::string version = config->appVersion().value_or(std::string());
    if (version.empty()) {
        auto bundle = NSBundle::mainBundle();
        const Value shortVersion = bundle ? bundle->objectForInfoDictionaryKey("CFBundleShortVersionString") : Value();
        version = shortVersion.isString() ? shortVersion.asStdString() : std::string();
    }
    // The same version string is written under both the bundle key and the build key.
    defaults->setObject(Value(version), "_zud_bundle_version");
    defaults->setObject(Value(version), "_zud_build_version");
    // The build date key is written only when the configuration has one.
    if (std::optional<std::string> buildDate = config->buildDate())
        defaults->setObject(Value(*buildDate), "_zud_build_date");
    defaults->synchronize();
}

void ZUDSetup::enableDebugLog(bool enable) { setupConfig()->setEnableDebugLog(enable); }

// This setter, like those for the ZDID, page URL and build date, pushes the configuration into the
// installation's user info right away.
void ZUDSetup::setUserIdentifier(const std::optional<std::string>& identifier) {
    setupConfig()->setDeviceUDID(identifier);
    setupInstallation()->updateConfigToUserInfo();
}

void ZUDSetup::setZDID(const std::optional<std::string>& zdid) {
    setupConfig()->setZdid(zdid);
    setupInstallation()->updateConfigToUserInfo();
}

void ZUDSetup::setAppVersion(const std::optional<std::string>& version) { setupConfig()->setAppVersion(version); }
void ZUDSetup::setAppChannel(const std::optional<std::string>& channel) { setupConfig()->setAppChannel(channel); }

void ZUDSetup::setPageURL(const std::optional<std::string>& url) {
    setupConfig()->setZC_URL(url);
    setupInstallation()->updateConfigToUserInfo();
}

void ZUDSetup::setBuildData(const std::optional<std::string>& buildDate) {
    setupConfig()->setBuildDate(buildDate);
    setupInstallation()->updateConfigToUserInfo();
}

// The notification is posted after the flag is stored, so observers that read the configuration
// see the new value.
void ZUDSetup::useIntlServices(bool intl) {
    setupConfig()->setIntlDomain(intl);
    NSNotificationCenter::defaultCenter()->postNotificationName(ZUDChangeIntlSetupNotification);
}

void ZUDSetup::setIsEncryptLog(bool encrypt) { setupConfig()->setEncryptLog(encrypt); }
void ZUDSetup::setIgnoreSignalPIPE(bool ignore) { setupConfig()->setIgnoreSignalPIPE(ignore); }
void ZUDSetup::setFilterModules(const Value& modules) { setupConfig()->updateFilterModules(modules); }

void ZUDSetup::setUserInfo(const Value& userInfo) { setupInstallation()->setUserInfo(userInfo); }

Value ZUDSetup::userInfo() { return setupInstallation()->customUserInfo(); }

void ZUDSetup::sendAllReports() { setupInstallation()->asyncSendAllReports(); }

// An empty callback clears the installation's static handler. Otherwise a lambda takes ownership
// of the callback and passes the event ID, type and exception pointer through unchanged.
void ZUDSetup::setCrashWritenCallback(CrashWrittenCallback callback) {
    if (!callback) {
        ZUDCrashInstallation::setCrashWritenHandler(nullptr);
        return;
    }
    ZUDCrashInstallation::setCrashWritenHandler(
        [callback = std::move(callback)](const char* eventID, uint32_t type, const void* exception) {
            return callback(eventID, type, exception);
        });
}

bool ZUDSetup::crashedLastLaunch() { return setupInstallation()->crashedLastLaunch(); }
int64_t ZUDSetup::continuousCrashCount() { return setupInstallation()->continuousCrashCount(); }
void ZUDSetup::resetContinuousCrashCount() { setupInstallation()->resetContinuousCrashCount(); }
bool ZUDSetup::CheckOOMLastLaunch() { return setupInstallation()->OOMLastLaunch(); }
void ZUDSetup::setOOMUseLastUserInfo(bool use) { setupInstallation()->setSyncUseInfoToOOM(use); }

// Same pattern as the crash callback, but the handler is set on the shared installation instance
// rather than statically.
void ZUDSetup::setOOMWritenCallback(OOMWrittenCallback callback) {
    if (!callback) {
        setupInstallation()->setOOMWritenHandler(nullptr);
        return;
    }
    setupInstallation()->setOOMWritenHandler([callback = std::move(callback)] { return callback(); });
}

bool ZUDSetup::isLastRunningStateBackground() { return setupInstallation()->isLastRunningStateBackground(); }
void ZUDSetup::enableSwapOfCxaThrow() { setupInstallation()->enableSwapOfCxaThrow(); }
void ZUDSetup::enableCallOriginalHandler(bool callOriginal) {
    setupInstallation()->enableCallOriginalHandler(callOriginal);
}
bool ZUDSetup::isZUDReporterActive() { return setupInstallation()->isZUDReporterActive(); }
void ZUDSetup::activeZUDReporter() { setupInstallation()->activeZUDReporter(); }
void ZUDSetup::disableZUDReporter() { setupInstallation()->disableZUDReporter(); }
void ZUDSetup::setZUDReporterMonitorIntervalSecs(uint32_t seconds) {
    setupInstallation()->setZUDReporterMonitorIntervalSecs(seconds);
}
void ZUDSetup::setOnInactiveMonitorFindCallback(std::function<void()> callback) {
    ZUDCrashInstallation::setOnInactiveMonitorFindCallback(std::move(callback));
}

// Reports through the user-exception path with an empty third string, no optional value and false
// for the sixth argument; only termination follows the caller's choice.
void ZUDSetup::reportScriptException(const std::string& name, const std::string& reason, const Value& stackTrace,
                                     bool terminateProgram) {
    setupInstallation()->reportUserException(name, reason, std::string(), std::nullopt, stackTrace, false,
                                             terminateProgram);
}

// Returns null while no maker has been installed through ZUDSetThreadBlockCheckerMaker; the
// delegate is passed on as a weak pointer.
std::shared_ptr<NSObject> ZUDSetup::threadBlockCheckerWithDelegate(
    const std::weak_ptr<ZUDThreadBlockCheckerDelegate>& delegate) {
    ZUDThreadBlockCheckerMaker maker = ZUDThreadBlockCheckerMakerInstalled();
    return maker ? maker(delegate) : nullptr;
}
