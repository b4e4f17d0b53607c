/*
 * Sends network record batches, or parks them as JSON files in the network temp directory until a
 * ZVID is known. Whether a batch goes out is decided from its first record: a string zv_zvid and
 * core state 1 send it. Sending also queues a flush of the parked batches on the common serial
 * queue. A flushed batch has the ZVID and platform info stamped on each record, while a batch sent
 * at once gets only the ZVID.
 */
#include <monitoring_monitors/ZVNetworkFile.h>

#include <monitoring_monitors/ZUDNetworkFile.h>
#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDCore.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_dispatch/DispatchQueue.h>

#include "ZVWaitingFiles.h"

namespace {

// The batch's records (non-dictionaries left out) with the ZVID, and the platform info when it
// is a dictionary, set on each.
Value stampedWithZvid(const Value& batch, const Value& zvid, const Value& platform) {
    // Example: a batch of [dict, 7, dict] gives two stamped records.
    Value stamped = Value::mutableArray();
    for (const Value& element : batch.asArray()) {
        if (!element.isDictionary()) continue;
        Value record = element.mutableCopy();
        record.setObject(zvid, Value("zv_zvid"));
        if (platform.isDictionary())
            for (const auto& [key, value] : platform.asDictionary()) record.setObject(value, key);
        stamped.addObject(record);
    }
    return stamped;
}

}  // namespace

void ZVNetworkFile::sendNetworkArray(const Value& batch) {
    if (!batch.isArray() || batch.count() == 0) return;
    // Only the first record's zv_zvid decides between sending and parking the whole batch.
    const Value zvid = batch.firstObject().objectForKey(Value("zv_zvid"));
    if (zvid.isString() && ZUDCore::state() == 1) {
        dispatch_async(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(),
                       [zvid] { _sendTempLaunchFilesWithZvid(zvid); });
        // A record made before the ZVID arrived can share a batch with later ones: it leaves
        // with the ZVID too, as a parked one does.
        _sendNetworkArray(stampedWithZvid(batch, zvid, Value()));
        return;
    }
    // Parking is done on the common serial queue, the same queue that runs flushes.
    dispatch_async(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), [batch] { saveTempNetworkArr(batch); });
}

void ZVNetworkFile::saveTempNetworkArr(const Value& batch) {
    const std::string json = zv_waiting_files::toJSON(batch);
    // An empty JSON string parks nothing.
    if (!json.empty()) generateTempNetworkFile(json);
}

std::string ZVNetworkFile::generateTempNetworkFile(const std::string& json) {
    const std::string path = zv_waiting_files::park(ZUDPathConfig::networkTempFileDirectoryPath(), json);
    ZUDLog::log("SaveTempNetworkFile:%@", Value(path));
    ZUDLog::log("SaveTempNetworkFileContent:%@", Value(json));
    return path;
}

void ZVNetworkFile::sendTempLaunchFilesWithZvid(const Value& zvid) {
    dispatch_async(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(),
                   [zvid] { _sendTempLaunchFilesWithZvid(zvid); });
}

void ZVNetworkFile::_sendTempLaunchFilesWithZvid(const Value& zvid) {
    if (!zvid.isString()) return;
    zv_waiting_files::flush(
        ZUDPathConfig::networkTempFileDirectoryPath(), [](const std::string& path) { ZUDLog::log("SendTempNetworkFiles:%@", Value(path)); },
        [&zvid](const Value& parsed) {
            // Empty or non-array files are skipped, and non-dictionary elements are dropped by
            // stampedWithZvid.
            if (!parsed.isArray() || parsed.count() == 0) return;
            // Platform info is read once per parsed file and set on each record.
            const Value stamped = stampedWithZvid(parsed, zvid, ZUDUtils::platformInfo());
            ZUDLog::log("SendTempNetworkFilesDic:%@", stamped);
            _sendNetworkArray(stamped);
        });
}

void ZVNetworkFile::_sendNetworkArray(const Value& batch) { ZUDNetworkFile::sendNetworkArray(batch); }
