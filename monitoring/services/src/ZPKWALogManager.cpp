/*
 * Writes the kit's self-statistics as one-line records into a file in the statistics directory and
 * uploads finished files to the collector. Records are built from commonFields plus event fields
 * and formatted on the caller's thread. Writing, file opening and upload scans all run on one
 * shared serial queue, so fileHandle_ is touched only there. start() opens the first file, uploads
 * files left from earlier runs and writes a "pvuv" record. Opening the first file also schedules,
 * once per process, a second file and an upload of the first. Each other file is checked, sent
 * gzip-compressed and encrypted, and deleted once its request ends without error.
 */
#include <monitoring_services/ZPKWALogManager.h>

#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDEncodeUtil.h>
#include <monitoring_services/ZUDKeptFiles.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDTimeHelper.h>
#include <monitoring_services/ZUDTimings.h>
#include <monitoring_services/ZUDWARecordFormat.h>
#include <platform_foundation/NSFileHandle.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_foundation/NSUUID.h>
#include <sdk_http/ZPKNKURLRequestSerialization.h>
#include <sdk_http/ZPKNKURLResponseSerialization.h>

#include "ZUDDelay.h"
#include <monitoring_services/ZUDOwnFiles.h>

namespace {

std::mutex& sharedWALogMutex() {
    static std::mutex mutex;
    return mutex;
}

ZPKWALogManager::Ptr& sharedWALogSlot() {
    static ZPKWALogManager::Ptr* slot = new ZPKWALogManager::Ptr();
    return *slot;
}

// Being serial, this queue runs work in order. After start(), the new file opens first, then the
// older files upload (the new one excluded), then the "pvuv" line lands in the new file.
dispatch_queue_t fileQueue() { return ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(); }

Value eventRecord(const char* action, const Value& cver) {
    // "lt" is "event", "ev_ac" is the action, and "cver" is "" when it is null.
    Value record = ZPKWALogManager::commonFields();
    record.setObject(Value("event"), Value("lt"));
    record.setObject(Value(action), Value("ev_ac"));
    record.setObject(cver.isNull() ? Value("") : cver, Value("cver"));
    return record;
}

// A limit's record: the action names the limit's own key too.
Value limitRecord(const char* action, int64_t value, const std::string& logType, int64_t count, const Value& cver) {
    // For example, disk_limit with limit 50 adds "disk_limit"=50 beside "ev_ac"=disk_limit.
    Value record = eventRecord(action, cver);
    record.setObject(Value(value), Value(action));
    record.setObject(Value(count), Value("cnt"));
    record.setObject(Value(logType), Value("log_type"));
    return record;
}

}  // namespace

ZPKWALogManager::Ptr ZPKWALogManager::sharedInstance() {
    std::lock_guard lock(sharedWALogMutex());
    Ptr& slot = sharedWALogSlot();
    if (!slot) slot = std::make_shared<ZPKWALogManager>();
    return slot;
}

void ZPKWALogManager::resetSharedForTesting() {
    Ptr old;
    {
        std::lock_guard lock(sharedWALogMutex());
        old = std::exchange(sharedWALogSlot(), nullptr);
    }
    if (!old) return;
    // The old file is closed on the file queue, after what was queued before.
    dispatch_sync(fileQueue(), [old] {
        if (old->fileHandle_) old->fileHandle_->closeFile();
        old->fileHandle_ = nullptr;
    });
    // Cancels any uploads still under way.
    old->manager_->invalidateSessionCancelingTasks(true);
}

ZPKWALogManager::ZPKWALogManager()
    : waBaseUrl_(ZUDWARecordFormat::baseURL(ZUDConfigManager::sharedInstance()->intlDomain())),
      manager_(ZPKNKURLSessionManager::manager()) {
    // One operation at a time.
    manager_->operationQueue()->setMaxConcurrentOperationCount(1);
    manager_->setResponseSerializer(ZPKNKHTTPResponseSerializer::serializer());
}

void ZPKWALogManager::start() {
    auto config = ZUDConfigManager::sharedInstance();
    // With statistics off, no file is ever opened, so writeLine drops every later line.
    if (!config->allowWaStatictis()) return;
    createWaFileHandle();
    uploadWAData();
    appendInfo(eventRecord("pvuv", config->configVersion()));
}

// --- records ---

void ZPKWALogManager::recordUVCoverage(const Value& cver) { appendInfo(eventRecord("config_coverage", cver)); }

void ZPKWALogManager::recordUploadDiskLimitUVTopRate(const std::string& logType, int64_t count, const Value& cver,
                                                     int64_t diskLimit) {
    appendInfo(limitRecord("disk_limit", diskLimit, logType, count, cver));
}

void ZPKWALogManager::recordUploadFlowUVTopRate(const std::string& logType, int64_t count, const Value& cver,
                                                int64_t flowLimit) {
    appendInfo(limitRecord("flow_limit", flowLimit, logType, count, cver));
}

void ZPKWALogManager::recordPVDropRateWithCver(const Value& cver) {
    // Taken and cleared in one step each, so no change made meanwhile is lost.
    const int64_t created = createCount_.exchange(0);
    const int64_t uploaded = uploadCount_.exchange(0);
    // When nothing was counted, no record is written.
    if (created == 0 && uploaded == 0) return;
    Value record = eventRecord("log_state", cver);
    record.setObject(Value(created), Value("create_cnt"));
    record.setObject(Value(uploaded), Value("req_cnt"));
    // "cache_cnt" repeats the created count.
    record.setObject(Value(created), Value("cache_cnt"));
    appendInfo(record);
}

void ZPKWALogManager::recordLogUploadRequestRate(const std::string& logType, int64_t count, const Value& cver,
                                                 int64_t repCode, int64_t pxCode, const std::string& path) {
    Value record = eventRecord("req_succ_rate", cver);
    record.setObject(Value(repCode), Value("rep_code"));
    record.setObject(Value(pxCode), Value("px_code"));
    record.setObject(Value(count), Value("cnt"));
    record.setObject(Value(path), Value("path"));
    record.setObject(Value(logType), Value("log_type"));
    appendInfo(record);
}

void ZPKWALogManager::recordCrash(int64_t eventType, int64_t scene, int64_t crashType) {
    Value record = commonFields();
    record.setObject(Value("crp"), Value("lt"));
    record.setObject(Value("duvuviviro"), Value("ct"));
    record.setObject(Value(eventType), Value("et"));
    record.setObject(Value(scene), Value("scn"));
    record.setObject(Value(crashType), Value("cty"));
    appendInfo(record);
}

void ZPKWALogManager::recordStuck(int64_t blockTime) {
    Value record = commonFields();
    record.setObject(Value("stu"), Value("lt"));
    record.setObject(Value("duvuviviro"), Value("ct"));
    record.setObject(Value(blockTime), Value("btm"));
    appendInfo(record);
}

// A record that is not a dictionary gives an empty line and is dropped. Lines still queued when
// the manager is released are dropped as well.
void ZPKWALogManager::appendInfo(const Value& record) {
    std::string line = fieldsToString(record);
    if (line.empty()) return;
    std::weak_ptr<ZPKWALogManager> weak = std::static_pointer_cast<ZPKWALogManager>(shared_from_this());
    dispatch_async(fileQueue(), [weak, line = std::move(line)] {
        if (auto self = weak.lock()) self->writeLine(line);
    });
}

void ZPKWALogManager::writeLine(const std::string& line) {
    if (!fileHandle_) return;  // statistics off, or no file could be opened
    try {
        // Each write goes at the end of the file. A throwing handle loses only this line and does
        // not end the queue's task.
        fileHandle_->seekToEndOfFile();
        fileHandle_->writeData(line.data(), line.size());
    } catch (const std::exception& e) {
        ZUDLog::log("statistics line dropped: %s", e.what());
    }
}

std::string ZPKWALogManager::fieldsToString(const Value& record) { return ZUDWARecordFormat::line(record); }

// One line, gzip-compressed and encrypted. It is empty when the cipher fails.
ZPKWALogManager::Bytes ZPKWALogManager::fieldsToEncryptData(const Value& record) {
    const std::string line = fieldsToString(record);
    return waDataToEncryptAndGzipData(Bytes(line.begin(), line.end()));
}

ZPKWALogManager::Bytes ZPKWALogManager::waDataToEncryptAndGzipData(const Bytes& content) {
    return ZUDWARecordFormat::encryptedBody(ZUDEncodeUtil::gzipDeflate(content));
}

Value ZPKWALogManager::reqParams() const {
    auto config = ZUDConfigManager::sharedInstance();
    // The vno is server-corrected milliseconds, and a fresh one, with its own check value, is made
    // for each call.
    return ZUDWARecordFormat::queryFields(config->intlDomain(), config->udid(),
                                          NSStringWithFormat("%.f", ZUDTimeHelper::currentTimeStamp() * 1000.0));
}

std::string ZPKWALogManager::currentLogFileName() const {
    std::lock_guard lock(fileMutex_);
    return currentLogFileName_;
}

void ZPKWALogManager::createWaFileHandle() {
    std::weak_ptr<ZPKWALogManager> weak = std::static_pointer_cast<ZPKWALogManager>(shared_from_this());
    dispatch_async(fileQueue(), [weak] {
        if (auto self = weak.lock()) self->openNewFile();
    });
}

void ZPKWALogManager::uploadWAData() {
    std::weak_ptr<ZPKWALogManager> weak = std::static_pointer_cast<ZPKWALogManager>(shared_from_this());
    dispatch_async(fileQueue(), [weak] {
        if (auto self = weak.lock()) self->uploadOtherFiles();
    });
}

void ZPKWALogManager::openNewFile() {
    const std::string directory = ZUDPathConfig::waFileDirectoryPath();
    auto files = NSFileManager::defaultManager();
    // The directory is created if missing, and the old handle is closed before the new file opens.
    if (!files->fileExistsAtPath(directory)) (void)files->createDirectoryAtPath(directory, true);
    if (fileHandle_) fileHandle_->closeFile();
    fileHandle_ = nullptr;
    const std::string name = NSStringWithFormat("%@.log", Value(NSUUID::UUID()->UUIDString()));
    {
        std::lock_guard lock(fileMutex_);
        // The name is published before creation. Even when the file cannot be created, upload
        // scans still skip that name. The mutex is there because currentLogFileName is read from
        // other threads.
        currentLogFileName_ = name;
    }
    const int fd = zud_files::createOwnFile(stringByAppendingPathComponent(directory, name));
    if (fd >= 0) {
        fileHandle_ = std::make_shared<NSFileHandle>(fd, true);
    } else {
        ZUDLog::log("statistics file %@ not created", Value(name));
    }

    // The timer below calls openNewFile again, and this exchange keeps that call from scheduling
    // another timer. Rotation therefore happens once, and the second file takes records for the
    // rest of the process.
    if (startTimeSendWa_.exchange(true)) return;
    // Once per process: a second file ten minutes on, and the first one uploaded.
    std::weak_ptr<ZPKWALogManager> weak = std::static_pointer_cast<ZPKWALogManager>(shared_from_this());
    // On the serial queue the new file opens before the scan runs, so the scan sees the second
    // name as current and uploads the first file.
    dispatch_after(zud_delay::after(ZUDTimings::current().statisticsRotation), dispatch_get_main_queue(), [weak] {
        if (auto self = weak.lock()) {
            self->createWaFileHandle();
            self->uploadWAData();
        }
    });
}

void ZPKWALogManager::uploadOtherFiles() {
    const std::string directory = ZUDPathConfig::waFileDirectoryPath();
    auto files = NSFileManager::defaultManager();
    NSErrorPtr listError;
    std::vector<std::string> names = files->contentsOfDirectoryAtPath(directory, &listError);
    const std::string current = currentLogFileName();
    // Files no collector took go after a while.
    const auto notCurrent = [&current](const std::string& name) { return name != current; };
    // When expiry removes any files, the directory is listed again so that removed names are not
    // read.
    if (zud_kept_files::expire(directory, notCurrent, zud_kept_files::kMaxWaitingFiles, "statistics") > 0)
        names = files->contentsOfDirectoryAtPath(directory, &listError);
    for (const std::string& name : names) {
        if (name == current) continue;
        const std::string path = stringByAppendingPathComponent(directory, name);
        std::optional<Bytes> content = zud_kept_files::readWaiting(path, kMaxFileBytes, "statistics file");
        // An unreadable file stays for a later scan.
        if (!content) {
            ZUDLog::log("statistics file %@ not readable, kept", Value(name));
            continue;
        }
        // An empty file is deleted without an upload.
        if (content->empty()) {
            (void)files->removeItemAtPath(path);
            continue;
        }
        // A damaged file is set aside with its reason and never sent.
        if (std::optional<std::string> why = ZUDWARecordFormat::damage(*content)) {
            (void)zud_kept_files::setAside(path, *why, "statistics file");
            continue;
        }
        // Each file gets its own query, with a fresh vno and check value.
        const std::string url = waBaseUrl_ + "?" + ZPKNKQueryStringFromDictionary(reqParams());
        NSErrorPtr error;
        NSMutableURLRequestPtr request = ZPKNKHTTPRequestSerializer::serializer()->multipartFormRequestWithMethod(
            "POST", url, Value(), nullptr, &error);
        if (!request) {
            ZUDLog::log("statistics request not made: %@", Value(error ? error->description() : std::string()));
            continue;
        }
        request->setTimeoutInterval(ZUDTimings::current().requestTimeout);
        // The body is the file's content, gzip-compressed and encrypted.
        request->setHTTPBody(waDataToEncryptAndGzipData(*content));
        NSURLSessionDataTaskPtr task = manager_->dataTaskWithRequest(
            request, nullptr, nullptr, [path](NSURLResponsePtr, Value answer, NSErrorPtr error) {
                // A file is removed only when its request ends without an error; otherwise it
                // stays for the next scan.
                if (!error) (void)NSFileManager::defaultManager()->removeItemAtPath(path);
                const std::string text = answer.isData() ? std::string(answer.asData().begin(), answer.asData().end())
                                                         : std::string();
                ZUDLog::log("%@ %@", Value(text), error ? Value(error->description()) : Value());
            });
        if (task) task->resume();
    }
}
