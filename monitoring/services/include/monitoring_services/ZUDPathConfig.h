#pragma once
// The performance side's folders under the caches directory ("ZUDCaches"). Each path is
// computed on its first call and kept for the process; a sub-folder is also created then,
// with its parents, when missing (failures are left to the writers, which create what they
// write into), in place of a link, a FIFO or a device found there (named in the console).
// Any thread.

#include <string>

struct ZUDPathConfig {
    // <caches>/ZUDCaches; only computed.
    static std::string mainDirectoryPath();
    static std::string crashFileDirectoryPath();    // main/crash (nothing writes there)
    static std::string stuckFileDirectoryPath();    // main/stuck (nothing writes there)
    static std::string waFileDirectoryPath();       // main/wa: self-statistics files
    static std::string logFileDirectoryPath();      // main/json: typed log files
    static std::string configFileDirectoryPath();   // main/config: "zudConfig", daily traffic
    static std::string launchTempFileDirectoryPath();   // main/launchTemp
    static std::string memoryTempFileDirectoryPath();   // main/memoryTemp
    static std::string networkTempFileDirectoryPath();  // main/networkTemp

    // Forgets the computed paths (a test that moved the sandbox).
    static void resetForTesting();
};
