#pragma once
// Network record batches waiting for the ZVID: a batch whose first record has no ZVID, or
// that arrives before the performance core started, is parked as a JSON array file in
// networkTemp; the ZVID notification flushes the parked files as "netperf" logs stamped with
// it. Class methods only.
//
// Threads: sendNetworkArray runs on the task manager's queue; parking and flushing run on
// the kit's common serial queue, so a flush never races a park.

#include <string>

#include <platform_runtime/Value.h>

struct ZVNetworkFile {
    // A non-empty batch: written at once (and the parked files flushed) when it carries a
    // ZVID and the core started, parked otherwise.
    static void sendNetworkArray(const Value& batch);
    static void saveTempNetworkArr(const Value& batch);
    // Writes one parked file; answers its path (empty when it could not be written).
    static std::string generateTempNetworkFile(const std::string& json);
    // Queues the flush on the common serial queue.
    static void sendTempLaunchFilesWithZvid(const Value& zvid);
    // The flush itself, on the common serial queue.
    static void _sendTempLaunchFilesWithZvid(const Value& zvid);
    static void _sendNetworkArray(const Value& batch);
};
