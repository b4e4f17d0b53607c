/*
 * Sends memory samples with the platform info merged in, or parks them as JSON files in the memory
 * temp directory until they can go. A sample goes out directly only when it carries a string
 * zv_zvid and the core state is 1. Before such a direct send, every parked sample is flushed,
 * stamped with that ZVID and written out. Each send becomes a "memperf" JSON log file.
 */
#include <monitoring_monitors/ZVMemoryFile.h>

#include <monitoring_services/ZUDCore.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDLogJSONFile.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDUtils.h>

#include "ZVWaitingFiles.h"

void ZVMemoryFile::sendMemory(const Value& sample) {
    if (!sample.isDictionary()) return;
    Value merged = sample.mutableCopy();
    const Value platform = ZUDUtils::platformInfo();
    if (platform.isDictionary())
        for (const auto& [key, value] : platform.asDictionary()) merged.setObject(value, key);
    const Value zvid = merged.objectForKey(Value("zv_zvid"));
    if (zvid.isString() && ZUDCore::state() == 1) {
        sendTempMemoryFilesWithZvid(zvid);
        // Parked samples are flushed first and so are written before the current one.
        _sendMemory(merged);
        return;
    }
    saveTempMemoryDic(merged);
}

void ZVMemoryFile::saveTempMemoryDic(const Value& sample) {
    const std::string json = zv_waiting_files::toJSON(sample);
    // An empty JSON string parks nothing.
    if (!json.empty()) generateTempMemoryFile(json);
}

std::string ZVMemoryFile::generateTempMemoryFile(const std::string& json) {
    const std::string path = zv_waiting_files::park(ZUDPathConfig::memoryTempFileDirectoryPath(), json);
    ZUDLog::log("SaveTempMemoryFile:%@", Value(path));
    ZUDLog::log("SaveTempMemoryFileContent:%@", Value(json));
    return path;
}

void ZVMemoryFile::sendTempMemoryFilesWithZvid(const Value& zvid) {
    if (!zvid.isString()) return;
    zv_waiting_files::flush(
        ZUDPathConfig::memoryTempFileDirectoryPath(), [](const std::string& path) { ZUDLog::log("SendTempMemoryFiles:%@", Value(path)); },
        [&zvid](const Value& parsed) {
            if (!parsed.isDictionary()) return;
            Value stamped = parsed.mutableCopy();
            stamped.setObject(zvid, Value("zv_zvid"));
            ZUDLog::log("SendTempMemoryFilesDic:%@", stamped);
            _sendMemory(stamped);
        });
}

void ZVMemoryFile::_sendMemory(const Value& sample) {
    if (!sample.isDictionary()) return;
    auto log = ZUDLogJSONFile::generateJSONFileWithType("memperf");
    // The result of write is not checked.
    log->appendDict(sample);
    (void)log->write();
}
