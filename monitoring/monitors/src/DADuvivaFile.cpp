/*
 * Launch records waiting for the ZVID: a record carrying a string "zv_zvid" while the core state
 * is 1 is sent at once as a "startperf" log; otherwise it is parked as a JSON file in the launch
 * temp directory. The flush reads each parked file, stamps its dictionary with the ZVID and the
 * platform info and sends it the same way.
 */
#include <monitoring_monitors/DADuvivaFile.h>

#include <monitoring_services/ZUDCore.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDLogJSONFile.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_dispatch/DispatchQueue.h>

#include "ZVWaitingFiles.h"

void DADuvivaFile::sendLaunch(const Value& record) {
    if (!record.isDictionary()) return;
    const Value zvid = record.objectForKey(Value("zv_zvid"));
    // The flush is only queued on the main queue, so this record goes out before older parked
    // ones; parking is queued there too, so a park and a flush never overlap.
    if (zvid.isString() && ZUDCore::state() == 1) {
        dispatch_async(dispatch_get_main_queue(), [zvid] { sendTempLaunchFilesWithZvid(zvid); });
        _sendLaunch(record);
        return;
    }
    dispatch_async(dispatch_get_main_queue(), [record] { saveTempLaunchDic(record); });
}

void DADuvivaFile::_sendLaunch(const Value& record) {
    if (!record.isDictionary()) return;
    auto log = ZUDLogJSONFile::generateJSONFileWithType("startperf");
    log->appendDict(record);
    (void)log->send();
}

void DADuvivaFile::saveTempLaunchDic(const Value& record) {
    if (!record.isDictionary()) return;
    const std::string json = zv_waiting_files::toJSON(record);
    if (!json.empty()) generateTempLaunchFile(Value(json));
}

// A non-string answers an empty path and writes nothing.
std::string DADuvivaFile::generateTempLaunchFile(const Value& json) {
    if (!json.isString()) return std::string();
    const std::string text = json.asStdString();
    const std::string path = zv_waiting_files::park(ZUDPathConfig::launchTempFileDirectoryPath(), text);
    ZUDLog::log("SaveTempLaunchFile:%@", Value(path));
    ZUDLog::log("SaveTempLaunchFileContent:%@", json);
    return path;
}

void DADuvivaFile::sendTempLaunchFilesWithZvid(const Value& zvid) {
    if (!zvid.isString()) return;
    zv_waiting_files::flush(
        ZUDPathConfig::launchTempFileDirectoryPath(),
        [](const std::string& path) { ZUDLog::log("SendTempLaunchFiles:%@", Value(path)); },
        [&zvid](const Value& parsed) {
            if (!parsed.isDictionary()) return;
            Value record = parsed.mutableCopy();
            // The ZVID is set before the platform keys are merged, so a platform key named
            // "zv_zvid" would overwrite it.
            record.setObject(zvid, Value("zv_zvid"));
            const Value platform = ZUDUtils::platformInfo();
            if (platform.isDictionary())
                for (const auto& [key, value] : platform.asDictionary()) record.setObject(value, key);
            ZUDLog::log("SendTempLaunchFilesDic:%@", record);
            _sendLaunch(record);
        });
}
