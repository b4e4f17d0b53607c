#include <monitoring_monitors/ZVOOM.h>

#include <fcntl.h>

#include <crash_installation/ZUDSetup.h>
#include <monitoring_services/ZUDOwnFiles.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDTimings.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSThread.h>
#include <platform_foundation/NSDateFormatter.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_runtime/ObjCRuntime.h>

#include <crash_reporting/ZUDData.h>

#include "ZVMainRunLoopTimer.h"

namespace {

std::atomic<bool> oomMonitorSwitch{true};

// The log is a line a minute; far more than a run writes.
constexpr std::size_t kMaxLogBytes = 8u << 20;

}  // namespace

void ZVOOM::enableOOMMonitor(bool enable) {
    oomMonitorSwitch.store(enable);
    (void)performClassSelector("VUVuvev", "addRUZORFlag:value:", {Value("oom"), Value(int64_t(enable ? 1 : 0))});
}

bool ZVOOM::oomMonitorEnabled() { return oomMonitorSwitch.load(); }

void ZVOOM::startOOMMonitor() { (void)sharedInstance(); }

std::shared_ptr<ZVOOM> ZVOOM::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<ZVOOM>* instance = nullptr;
    std::call_once(once, [] { instance = new std::shared_ptr<ZVOOM>(create()); });
    return *instance;
}

std::shared_ptr<ZVOOM> ZVOOM::create() {
    auto oom = std::make_shared<ZVOOM>();
    oom->registerZCBlock();
    std::weak_ptr<ZVOOM> weak = oom;
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(ZUDTimings::current().startDelay * 1e9)),
                   dispatch_get_main_queue(), [weak] {
                       if (auto self = weak.lock()) self->initOOMInfo();
                   });
    return oom;
}

void ZVOOM::updateScene() {
    auto self = sharedInstance();
    if (!self->started()) return;
    if (!oomMonitorSwitch.load()) {
        self->end();
        return;
    }
    std::weak_ptr<ZVOOM> weak = self;
    dispatch_async(self->asyncSerialOperationQueue_, [weak] {
        if (auto oom = weak.lock()) oom->appendOOMInfo("vc change");
    });
}

ZVOOM::ZVOOM()
    : asyncSerialOperationQueue_(dispatch_queue_create("com.zavez.apm.oom.serial", DISPATCH_QUEUE_SERIAL)),
      oomTimer_(std::make_shared<ZVMainRunLoopTimer>()) {
    // Read before anything can ask for it or start this run's log.
    lastRunLog_ = readOOMInfo();
}

ZVOOM::~ZVOOM() { end(); }

void ZVOOM::registerZCBlock() {
    if (!oomMonitorSwitch.load()) return;
    std::weak_ptr<ZVOOM> weak = std::static_pointer_cast<ZVOOM>(shared_from_this());
    ZUDSetup::setOOMWritenCallback([weak]() -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? std::optional<std::string>(self->lastRunLog_) : std::nullopt;
    });
    (void)ZUDSetup::CheckOOMLastLaunch();
}

void ZVOOM::initOOMInfo() {
    std::weak_ptr<ZVOOM> weak = std::static_pointer_cast<ZVOOM>(shared_from_this());
    dispatch_async(asyncSerialOperationQueue_, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->deleteOOMInfo();
        self->createOOMInfo();
        self->start();
        self->started_.store(true);
    });
}

void ZVOOM::createOOMInfo() {
    std::string base;
    NSErrorPtr error;
    const Value info = ZUDUtils::efsBaseInfo();
    if (info.isDictionary() && info.count() > 0) base = NSJSONSerialization::stringWithJSONObject(info, 0, &error);
    if (error || base.empty()) base = "{}";
    updateOOMInfo(base + "\n");
    updateOOMInfo("\n[" + timeMark() + "] [" + ZUDUtils::currentScene() + "] OOM Info\n");
}

void ZVOOM::deleteOOMInfo() { (void)NSFileManager::defaultManager()->removeItemAtPath(logFilePath()); }

void ZVOOM::start() {
    std::weak_ptr<ZVOOM> weak = std::static_pointer_cast<ZVOOM>(shared_from_this());
    oomTimer_->start(
        ZUDTimings::current().outOfMemoryLogInterval,
        [weak] {
            if (auto oom = weak.lock()) oom->recordCurrentMemory();
        },
        ZVMainRunLoopTimer::Hop::Wait);
}

void ZVOOM::end() { oomTimer_->stop(); }

void ZVOOM::recordCurrentMemory() {
    if (!oomMonitorSwitch.load()) {
        end();
        return;
    }
    std::weak_ptr<ZVOOM> weak = std::static_pointer_cast<ZVOOM>(shared_from_this());
    dispatch_async(asyncSerialOperationQueue_, [weak] {
        if (auto self = weak.lock()) self->appendOOMInfo("timer callback");
    });
}

void ZVOOM::appendOOMInfo(const std::string& reason) {
    updateOOMInfo("[" + timeMark() + "] [" + ZUDUtils::currentScene() + "] " + reason + "\xEF\xBC\x8C" +
                  "app:" + ZUDUtils::appUsedMemoryMB() + "MB free:" + ZUDUtils::usageComparisonFreeMB() +
                  "MB adisk:" + ZUDUtils::freeDiskSpaceMB() + "MB\n");
}

void ZVOOM::updateOOMInfo(const std::string& text) {
    const std::string directory = oomTempFileDirectoryPath();
    auto files = NSFileManager::defaultManager();
    if (!files->fileExistsAtPath(directory)) (void)files->createDirectoryAtPath(directory, true);
    // Appended and closed again: nothing stays open between samples. A failure loses that sample.
    (void)zud_files::writeOwnFile(logFilePath().c_str(), O_APPEND, text.data(), text.size());
}

std::string ZVOOM::readOOMInfo() {
    const std::string path = logFilePath();
    auto files = NSFileManager::defaultManager();
    if (!files->fileExistsAtPath(path)) return {};
    std::optional<std::vector<uint8_t>> bytes = zud_files::readOwnFile(path, kMaxLogBytes);
    (void)files->removeItemAtPath(path);
    return bytes ? zud_stringFromUTF8Replacing(*bytes) : std::string();
}

std::string ZVOOM::timeMark() const {
    NSDateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd HH:mm:ss.SSSSSSZ");
    return formatter.stringFromDate(NSDate::date());
}

std::string ZVOOM::mainDirectoryPath() { return ZUDPathConfig::mainDirectoryPath(); }

std::string ZVOOM::oomTempFileDirectoryPath() { return stringByAppendingPathComponent(mainDirectoryPath(), "oomTemp"); }

std::string ZVOOM::logFilePath() { return stringByAppendingPathComponent(oomTempFileDirectoryPath(), "oom_log"); }
