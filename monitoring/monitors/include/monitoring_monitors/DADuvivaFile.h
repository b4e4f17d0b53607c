#pragma once
// Launch records on their way out: sent as "startperf" logs once the record carries the ZVID
// and the performance core runs, else parked as JSON object files in launchTemp until a ZVID
// arrives. Class methods only; the file work runs on the main queue.

#include <string>

#include <platform_runtime/Value.h>

struct DADuvivaFile {
    // With a ZVID and the core started: the parked files flushed (queued on main) and the
    // record sent now; otherwise the record parked (queued on main).
    static void sendLaunch(const Value& record);
    // A "startperf" log of the record, asked to upload at once.
    static void _sendLaunch(const Value& record);
    static void saveTempLaunchDic(const Value& record);
    // Writes one parked file; answers its path (empty when it could not be written).
    static std::string generateTempLaunchFile(const Value& json);
    // Each parked file stamped with the ZVID and the platform info and sent; an unreadable
    // file stays for a later pass, an empty or unparsable one is deleted.
    static void sendTempLaunchFilesWithZvid(const Value& zvid);
};
