#pragma once
// Memory samples waiting for the ZVID: a sample without one, or taken before the performance
// core started, is parked as a JSON object file in memoryTemp; the first sample taken with
// both flushes the parked ones (stamped with its ZVID) as "memperf" logs before itself.
// Class methods only, all on the kit's common serial queue.

#include <string>

#include <platform_runtime/Value.h>

struct ZVMemoryFile {
    static void sendMemory(const Value& sample);
    static void saveTempMemoryDic(const Value& sample);
    // Writes one parked file; answers its path (empty when it could not be written).
    static std::string generateTempMemoryFile(const std::string& json);
    static void sendTempMemoryFilesWithZvid(const Value& zvid);
    static void _sendMemory(const Value& sample);
};
