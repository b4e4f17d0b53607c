#include <monitoring_services/ZUDConfigManager.h>

#include <sys/stat.h>

#include <algorithm>

#include <monitoring_services/ZPKAPIClient.h>
#include <monitoring_services/ZPKUUID.h>
#include <monitoring_services/ZPKWALogManager.h>
#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDCollectionHosts.h>
#include <monitoring_services/ZUDConfigNotifications.h>
#include <monitoring_services/ZUDFileUploaderManager.h>
#include <monitoring_services/ZUDKeptFiles.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDLogFileNames.h>
#include <monitoring_services/ZUDLogFileWriter.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDTimings.h>
#include <platform_dispatch/DispatchBlock.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSFoundationVersion.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_runtime/NSDate.h>
#include <platform_runtime/NSException.h>
#include <platform_runtime/ObjCRuntime.h>
#include <sdk_http/ZPKNKNetworkReachabilityManager.h>

#include "ZUDDelay.h"
#include <monitoring_services/ZUDOwnFiles.h>

namespace {

// The platform's refusal of plain HTTP under its transport security rules.
constexpr int64_t kAppTransportSecurityRefused = -1022;

// A stored configuration is one answer of the service; anything larger is not one.
constexpr std::size_t kMaxStoredConfigBytes = 4 << 20;

std::mutex& sharedManagerMutex() {
    static std::mutex mutex;
    return mutex;
}

ZUDConfigManager::Ptr& sharedManagerSlot() {
    static ZUDConfigManager::Ptr* slot = new ZUDConfigManager::Ptr();
    return *slot;
}

double nowSince1970() { return NSDate::date().timeIntervalSince1970(); }

// A plausible collection host: the answer's "gate_way" may move every later request.
bool isUsableGateway(const Value& gateway) {
    return gateway.isString() && ZUDCollectionHosts::isHostAndPort(gateway.asStdString());
}

void postOnMain(const char* name, Value object) {
    const std::string notification(name);
    dispatch_async(dispatch_get_main_queue(), [notification, object = std::move(object)] {
        NSNotificationCenter::defaultCenter()->postNotificationName(notification, object);
    });
}

}  // namespace

ZUDConfigManager::Ptr ZUDConfigManager::sharedInstance() {
    std::lock_guard lock(sharedManagerMutex());
    Ptr& slot = sharedManagerSlot();
    if (!slot) slot = std::make_shared<ZUDConfigManager>();
    return slot;
}

void ZUDConfigManager::resetSharedForTesting() {
    Ptr old;
    {
        std::lock_guard lock(sharedManagerMutex());
        old = std::exchange(sharedManagerSlot(), std::make_shared<ZUDConfigManager>());
    }
    if (old) {
        std::lock_guard lock(old->mutex_);
        if (old->configUpdateBlock_) dispatch_block_cancel(old->configUpdateBlock_);
    }
}

std::string ZUDConfigManager::configFilePath() {
    return stringByAppendingPathComponent(ZUDPathConfig::configFileDirectoryPath(), "zudConfig");
}

std::string ZUDConfigManager::collectionOrigin() {
    const ZUDCollectionHosts hosts = ZUDCollectionHosts::current();
    return hosts.configDomestic + "," + hosts.configInternational;
}

ZUDConfigManager::ZUDConfigManager()
    : zudBaseDomain_(ZUDCollectionHosts::current().configDomestic),
      configVersion_(int64_t(0)),
      serverTimestamp_(nowSince1970()) {}

void ZUDConfigManager::start() {
    {
        std::lock_guard lock(mutex_);
        appUpTime_ = nowSince1970();
    }
    auto self = std::static_pointer_cast<ZUDConfigManager>(shared_from_this());
    NSThread::detachNewThreadWithBlock([self] { self->startWithAsync(); });
}

void ZUDConfigManager::startWithAsync() {
    ZPKNKNetworkReachabilityManager::sharedManager()->startMonitoring();
    restoreConfigFromDisk();
    changeUnsentFileToReadySent();

    bool fresh;
    {
        std::lock_guard lock(mutex_);
        fresh = configVersion_.doubleValue() != 0 && serverTimestamp_ > 0 && configUpdateMinutes_ > 0 &&
                nowSince1970() < serverTimestamp_ + static_cast<double>(configUpdateMinutes_) * 60;
    }
    if (fresh) {
        ZUDLog::log("no need update zud config");
        checkAPMConfig();
    } else {
        getConfigInfo();
    }

    setupPlugin();
    launchPlugin();
    ZPKWALogManager::sharedInstance()->start();
    ZUDFileUploaderManager::sharedInstance()->startUploader();
    startFinished_.store(true);
}

void ZUDConfigManager::scheduleRefresh() {
    std::weak_ptr<ZUDConfigManager> weak = std::static_pointer_cast<ZUDConfigManager>(shared_from_this());
    dispatch_block_t refresh = dispatch_block_create(0, [weak] {
        if (auto manager = weak.lock()) manager->getConfigInfo();
    });
    double seconds;
    {
        std::lock_guard lock(mutex_);
        if (configUpdateBlock_) dispatch_block_cancel(configUpdateBlock_);
        configUpdateBlock_ = refresh;
        seconds = static_cast<double>(configUpdateMinutes_) * 60;
    }
    dispatch_after(zud_delay::after(seconds), dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), refresh);
}

void ZUDConfigManager::getConfigInfo() {
    ZUDLog::log("getConfigInfo");
    uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        if (fetching_) return;
        fetching_ = true;
        generation = ++fetchGeneration_;
    }
    scheduleRefresh();

    std::weak_ptr<ZUDConfigManager> weak = std::static_pointer_cast<ZUDConfigManager>(shared_from_this());
    NSURLSessionDataTaskPtr task = ZPKAPIClient::sharedInstance()->GETConfigAPIDataSuccess(
        [weak, generation](const Value& answer) {
            auto manager = weak.lock();
            if (!manager) return;
            ZUDLog::log("get Config info %@", answer);
            manager->updateConfig(answer, true);
            // The scheduled refresh stays cancellable: dropping its handle here would let the
            // next fetch schedule a second refresh beside it, and every such fetch one more.
            manager->fetchFinished(generation);
            manager->checkAPMConfig();
        },
        [weak, generation](const NSErrorPtr& error) {
            auto manager = weak.lock();
            if (!manager) return;
            manager->fetchFinished(generation);
            manager->checkAPMConfig();
            // Plain HTTP refused by the platform: go back to HTTPS.
            if (error && error->code() == kAppTransportSecurityRefused &&
                NSFoundationVersionNumber() >= NSFoundationVersionNumber_iOS_9_0)
                manager->setZudBaseDomainUseHttps(true);
        });
    std::lock_guard lock(mutex_);
    if (!task) {
        // No task, so no completion will end this fetch.
        if (fetchGeneration_ == generation) fetching_ = false;
    } else if (fetching_ && fetchGeneration_ == generation) {
        getConfigReqTask_ = task;
    }
}

void ZUDConfigManager::fetchFinished(uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (fetchGeneration_ != generation) return;
    fetching_ = false;
    getConfigReqTask_ = nullptr;
}

void ZUDConfigManager::updateConfig(const Value& answer, bool isPullUpdate) {
    if (!answer.isDictionary()) {
        ZUDLog::log("configuration refused: not a dictionary");
        return;
    }
    storeConfigToDisk(answer);

    const Value& config = answer.objectForKey(Value("config"));
    const Value& common = config.objectForKey(Value("common"));
    const Value& cver = answer.objectForKey(Value("cver"));
    const Value& stm = answer.objectForKey(Value("stm"));
    const Value& gateway = common.objectForKey(Value("gate_way"));
    const Value& gatewayHttps = common.objectForKey(Value("gate_way_https"));
    const Value& interval = common.objectForKey(Value("updateInteval"));
    const Value& appConfigs = config.objectForKey(Value("app_configs"));
    const bool allowHttp = !gatewayHttps.isNull() && appAllowUseHttp();
    const double now = nowSince1970();

    bool refetch = false;
    {
        std::lock_guard lock(mutex_);
        if (config.isDictionary()) configs_ = config;
        if (cver.isNumber()) configVersion_ = cver;
        if (isUsableGateway(gateway)) zudBaseDomain_ = gateway.asStdString();
        if (allowHttp && (gatewayHttps.isNumber() || gatewayHttps.isString()))
            zudBaseDomainUseHttps_ = gatewayHttps.boolValue();
        // A period below a minute would refresh without pause: the previous one stays.
        if (interval.isNumber() && interval.integerValue() >= 1) configUpdateMinutes_ = interval.integerValue();
        const bool hasStm = stm.isNumber();
        if (hasStm) serverTimestamp_ = stm.doubleValue();
        if (hasStm && isPullUpdate) {
            serverTimeDiff_ = now - stm.doubleValue();
        } else if (!isPullUpdate) {
            // A stored configuration too old for its period is fetched again. A fetched answer
            // without "stm" keeps the server time it had (it says nothing about its age).
            const double age = now - (hasStm ? stm.doubleValue() : 0);
            refetch = age > static_cast<double>(configUpdateMinutes_) * 60;
        }
        if (appConfigs.isArray()) {
            Value merged = Value::mutableDictionary();
            for (const Value& entry : appConfigs.asArray())
                for (const auto& [key, value] : entry.asDictionary()) merged.setObject(value, key);
            appConfigs_ = merged.copy();
        }
    }
    if (refetch) {
        std::weak_ptr<ZUDConfigManager> weak = std::static_pointer_cast<ZUDConfigManager>(shared_from_this());
        dispatch_after(zud_delay::after(ZUDTimings::current().staleConfigRefetch), dispatch_get_main_queue(), [weak] {
            if (auto manager = weak.lock()) manager->getConfigInfo();
        });
    }
    if (cver.isNumber() && isPullUpdate) ZPKWALogManager::sharedInstance()->recordUVCoverage(cver);
}

void ZUDConfigManager::storeConfigToDisk(const Value& answer) {
    Value stored = answer.mutableCopy();
    if (stored.isDictionary()) stored.setObject(Value(collectionOrigin()), Value(kOriginKey));
    dispatch_async(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), [stored] {
        try {
            NSErrorPtr error;
            Value::Data json = NSJSONSerialization::dataWithJSONObject(stored, 0, &error);
            if (error) return;
            const std::string path = configFilePath();
            auto files = NSFileManager::defaultManager();
            const std::string directory = stringByDeletingLastPathComponent(path);
            if (!files->fileExistsAtPath(directory)) (void)files->createDirectoryAtPath(directory, true);
            if (!NSDataFile::writeToFile(json, path, true)) ZUDLog::log("zudConfig not written");
        } catch (const std::exception& e) {
            ZUDLog::log("zudConfig not written: %s", e.what());
        }
    });
}

void ZUDConfigManager::restoreConfigFromDisk() {
    const std::string path = configFilePath();
    if (!NSFileManager::defaultManager()->fileExistsAtPath(path)) return;
    auto bytes = zud_files::readOwnFile(path, kMaxStoredConfigBytes);
    if (!bytes) {
        ZUDLog::log("zudConfig unreadable, skipped");
        return;
    }
    NSErrorPtr error;
    Value stored = NSJSONSerialization::JSONObjectWithData(*bytes, 0, &error);
    if (error || !stored.isDictionary()) {
        ZUDLog::log("zudConfig damaged, skipped");
        return;
    }
    // Fetched under other collection hosts (or stored before the origin was kept): its gateway
    // and switches are another collector's, and would send this launch's data there.
    const Value origin = stored.objectForKey(Value(kOriginKey));
    const bool otherHosts = origin != Value(collectionOrigin());
    // With no collector named no answer can ever have come: whatever origin it claims, the
    // stored one was put there by something else, and its gateway would draw the data.
    if (otherHosts || !ZUDCollectionHosts::current().namesCollector()) {
        if (otherHosts)
            ZUDLog::logToUser("stored configuration of other collection hosts (%@) dropped",
                              origin.isString() ? origin : Value("unknown"));
        else
            ZUDLog::logToUser("stored configuration dropped: no collector is named");
        (void)NSFileManager::defaultManager()->removeItemAtPath(path);
        return;
    }
    Value answer = stored.mutableCopy();
    answer.removeObjectForKey(Value(kOriginKey));
    updateConfig(answer, false);
}

void ZUDConfigManager::changeUnsentFileToReadySent() {
    // On the file queue, so no append of this process runs meanwhile; the files this
    // process's writer still has open are its own, not left over.
    dispatch_sync(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), [] {
        const std::string directory = ZUDPathConfig::logFileDirectoryPath();
        auto files = NSFileManager::defaultManager();
        bool isDirectory = false;
        if (!files->fileExistsAtPath(directory, &isDirectory) || !isDirectory) return;
        NSErrorPtr error;
        const std::vector<std::string> names = files->contentsOfDirectoryAtPath(directory, &error);
        if (error) return;
        std::vector<std::string> open;
        for (const auto& element : ZUDLogFileWriter::sharedInstance()->writerArrays()) open.push_back(element->filePath);
        for (const std::string& name : names) {
            if (name.rfind(ZUDLogFileNames::kUnsentPrefix, 0) != 0) continue;
            const std::string path = stringByAppendingPathComponent(directory, name);
            if (std::find(open.begin(), open.end(), path) != open.end()) continue;
            // A process killed inside a write may have left part of a last record.
            if (ZUDLogFileNames::fileTypeOfName(name) == std::string(ZUDLogFileNames::kJSONFileType) &&
                !ZUDLogFileWriter::cutUnfinishedRecord(path))
                ZUDLog::log("log file not checked: %@", Value(path));
            // Killed inside its first record: nothing is left to send.
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
                ZUDLog::log("empty log file removed: %@", Value(path));
                (void)files->removeItemAtPath(path);
                continue;
            }
            (void)files->moveItemAtPath(path, ZUDLogFileNames::readySentPath(path));
        }
        // Logs no collector took go after a while.
        (void)zud_kept_files::expire(
            directory, [](const std::string& name) { return name.rfind(ZUDLogFileNames::kReadySentPrefix, 0) == 0; },
            zud_kept_files::kMaxWaitingFiles, "performance log");
    });
}

void ZUDConfigManager::logFilesStartUploade() { ZUDFileUploaderManager::sharedInstance()->scanAndUploadFiles(); }

bool ZUDConfigManager::appAllowUseHttp() {
    auto bundle = NSBundle::mainBundle();
    if (!bundle) return false;
    const Value& security = bundle->infoDictionary().objectForKey(Value("NSAppTransportSecurity"));
    if (!security.isDictionary()) return false;
    const Value& arbitrary = security.objectForKey(Value("NSAllowsArbitraryLoads"));
    if (!(arbitrary.isNumber() || arbitrary.isString()) || arbitrary.integerValue() != 1) return false;
    return security.objectForKey(Value("NSExceptionDomains")).isNull();
}

void ZUDConfigManager::setupPlugin() {
    for (const char* name : {"ZUDCrashReporter", "ZUDPerformanceMonitor", "ZUDStuckMoniter"}) {
        if (ObjCClass* cls = NSClassFromString(name)) {
            std::lock_guard lock(mutex_);
            pluginResigters_[name] = cls;
        }
    }
}

void ZUDConfigManager::launchPlugin() {
    for (const auto& [name, cls] : pluginResigters()) {
        if (class_conformsToProtocol(cls, "ZUDPluginProtocol") && cls->respondsToSelector("start"))
            (void)performClassSelector(cls, "start");
    }
}

void ZUDConfigManager::checkAPMConfig() {
    checkAPMConfigForInnerConfigs();
    checkAPMConfigForANR();
    checkAPMConfigForLaunch();
    checkAPMConfigForNetwork();
}

void ZUDConfigManager::postActionRate(const char* option, const char* notification) {
    const Value configs = appConfigs();
    for (const Value& action : configs.objectForKey(Value("actions")).asArray()) {
        if (action.objectForKey(Value("opt")) != Value(option)) continue;
        const Value& set = action.objectForKey(Value("set"));
        if (set.isNumber()) postOnMain(notification, set);
    }
}

void ZUDConfigManager::checkAPMConfigForInnerConfigs() {
    const Value configs = appConfigs();
    Value switches = Value::mutableDictionary();
    for (const Value& action : configs.objectForKey(Value("actions")).asArray()) {
        const Value& option = action.objectForKey(Value("opt"));
        const Value& set = action.objectForKey(Value("set"));
        if (!set.isNumber()) continue;
        for (const char* name : kZUDInnerSwitchOptions)
            if (option == Value(name)) switches.setObject(set, Value(name));
    }
    if (switches.count() == 0) return;
    ZUDLog::log("kRUZORInnerConfigNotification:(%@)", switches);
    postOnMain(kRUZORInnerConfigNotification, switches.copy());
}

void ZUDConfigManager::checkAPMConfigForANR() {
    postActionRate(kZUDOptionBlockCheckRate, kZVAPMANRConfigNotification);
}

void ZUDConfigManager::checkAPMConfigForLaunch() {
    postActionRate(kZUDOptionLaunchSamplingRate, kRUZORLaunchConfigNotification);
}

void ZUDConfigManager::checkAPMConfigForNetwork() {
    postActionRate(kZUDOptionNetworkSamplingRate, kRUZORNetworkConfigNotification);
}

// --- fields ---

bool ZUDConfigManager::zudBaseDomainUseHttps() const {
    std::lock_guard lock(mutex_);
    return zudBaseDomainUseHttps_;
}
void ZUDConfigManager::setZudBaseDomainUseHttps(bool https) {
    std::lock_guard lock(mutex_);
    zudBaseDomainUseHttps_ = https;
}
bool ZUDConfigManager::allowWaStatictis() const {
    std::lock_guard lock(mutex_);
    return allowWaStatictis_;
}
void ZUDConfigManager::setAllowWaStatictis(bool allow) {
    std::lock_guard lock(mutex_);
    allowWaStatictis_ = allow;
}
bool ZUDConfigManager::intlDomain() const {
    std::lock_guard lock(mutex_);
    return intlDomain_;
}
void ZUDConfigManager::setIntlDomain(bool intl) {
    const ZUDCollectionHosts hosts = ZUDCollectionHosts::current();
    std::lock_guard lock(mutex_);
    intlDomain_ = intl;
    zudBaseDomain_ = intl ? hosts.configInternational : hosts.configDomestic;
}
ZUDConfigManager::OptString ZUDConfigManager::appId() const {
    std::lock_guard lock(mutex_);
    return appId_;
}
void ZUDConfigManager::setAppId(OptString appId) {
    std::lock_guard lock(mutex_);
    appId_ = std::move(appId);
}
ZUDConfigManager::OptString ZUDConfigManager::appSecret() const {
    std::lock_guard lock(mutex_);
    return appSecret_;
}
void ZUDConfigManager::setAppSecret(OptString secret) {
    std::lock_guard lock(mutex_);
    appSecret_ = std::move(secret);
}
std::string ZUDConfigManager::udid() const {
    {
        std::lock_guard lock(mutex_);
        if (externalUdid_) return *externalUdid_;
        if (udid_) return *udid_;
    }
    return ZPKUUID::deviceUUID();
}
void ZUDConfigManager::setUdid(OptString udid) {
    std::lock_guard lock(mutex_);
    udid_ = std::move(udid);
}
ZUDConfigManager::OptString ZUDConfigManager::externalUdid() const {
    std::lock_guard lock(mutex_);
    return externalUdid_;
}
void ZUDConfigManager::setExternalUdid(OptString udid) {
    std::lock_guard lock(mutex_);
    externalUdid_ = std::move(udid);
}
ZUDConfigManager::OptString ZUDConfigManager::externalSN() const {
    std::lock_guard lock(mutex_);
    return externalSN_;
}
void ZUDConfigManager::setExternalSN(OptString sn) {
    std::lock_guard lock(mutex_);
    externalSN_ = std::move(sn);
}
Value ZUDConfigManager::apiConfigInfo() const {
    std::lock_guard lock(mutex_);
    return apiConfigInfo_;
}
void ZUDConfigManager::setApiConfigInfo(const Value& info) {
    Value copy = info.copy();
    std::lock_guard lock(mutex_);
    apiConfigInfo_ = std::move(copy);
}
ZUDConfigManager::OptString ZUDConfigManager::clientIP() const {
    std::lock_guard lock(mutex_);
    return clientIP_;
}
void ZUDConfigManager::setClientIP(OptString ip) {
    std::lock_guard lock(mutex_);
    clientIP_ = std::move(ip);
}
double ZUDConfigManager::serverTimeDiff() const {
    std::lock_guard lock(mutex_);
    return serverTimeDiff_;
}
void ZUDConfigManager::setServerTimeDiff(double diff) {
    std::lock_guard lock(mutex_);
    serverTimeDiff_ = diff;
}
std::string ZUDConfigManager::zudBaseDomain() const {
    std::lock_guard lock(mutex_);
    return zudBaseDomain_;
}
void ZUDConfigManager::setZudBaseDomain(std::string domain) {
    std::lock_guard lock(mutex_);
    zudBaseDomain_ = std::move(domain);
}
Value ZUDConfigManager::configVersion() const {
    std::lock_guard lock(mutex_);
    return configVersion_;
}
void ZUDConfigManager::setConfigVersion(const Value& version) {
    std::lock_guard lock(mutex_);
    configVersion_ = version;
}
double ZUDConfigManager::appUpTime() const {
    std::lock_guard lock(mutex_);
    return appUpTime_;
}
Value ZUDConfigManager::appConfigs() const {
    std::lock_guard lock(mutex_);
    return appConfigs_;
}
Value ZUDConfigManager::configs() const {
    std::lock_guard lock(mutex_);
    return configs_;
}
int64_t ZUDConfigManager::dayFlow() const {
    std::lock_guard lock(mutex_);
    return dayFlow_;
}
void ZUDConfigManager::setDayFlow(int64_t bytes) {
    std::lock_guard lock(mutex_);
    dayFlow_ = bytes;
}
int64_t ZUDConfigManager::configUpdateMinutes() const {
    std::lock_guard lock(mutex_);
    return configUpdateMinutes_;
}
void ZUDConfigManager::setConfigUpdateMinutes(int64_t minutes) {
    if (minutes < 1) return;
    std::lock_guard lock(mutex_);
    configUpdateMinutes_ = minutes;
}
bool ZUDConfigManager::hasConfigUpdateBlock() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(configUpdateBlock_);
}
NSURLSessionTaskPtr ZUDConfigManager::getConfigReqTask() const {
    std::lock_guard lock(mutex_);
    return getConfigReqTask_;
}
std::map<std::string, ObjCClass*> ZUDConfigManager::pluginResigters() const {
    std::lock_guard lock(mutex_);
    return pluginResigters_;
}
double ZUDConfigManager::serverTimestamp() const {
    std::lock_guard lock(mutex_);
    return serverTimestamp_;
}
