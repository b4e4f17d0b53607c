/*
 * Writes a batch of network records as "netperf" JSON log files, one file per dictionary element,
 * then logs the whole batch as JSON when logging is on.
 */
#include <monitoring_monitors/ZUDNetworkFile.h>

#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDLogJSONFile.h>

#include "ZVWaitingFiles.h"

void ZUDNetworkFile::sendNetworkArray(const Value& batch) { _sendNetworkArray(batch); }

void ZUDNetworkFile::_sendNetworkArray(const Value& batch) {
    // A batch that is not an array is dropped without writing or logging.
    if (!batch.isArray()) return;
    const auto& elements = batch.asArray();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (!elements[i].isDictionary()) continue;
        auto log = ZUDLogJSONFile::generateJSONFileWithType("netperf");
        log->appendDict(elements[i]);
        // Every element before the last is only written and the last one sends; for example, with
        // three dictionaries, elements 0 and 1 are written and element 2 sends. A skipped last
        // element means send is not called in this pass.
        if (i + 1 == elements.size()) (void)log->send();
        else (void)log->write();
    }
    if (ZUDLog::logEnable()) ZUDLog::log("sendNetworkJsonString:%@", Value(zv_waiting_files::toJSON(batch)));
}
