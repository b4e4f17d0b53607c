#pragma once
// The persistent device identifier of the kit: the text of Documents/zpkdata/myudid under the
// home directory, which the crash side's configuration shares; made (a new upper-case UUID,
// written atomically) when the file cannot be read. Read once per process and kept. Any
// thread.

#include <mutex>
#include <optional>
#include <string>

class ZPKUUID {
public:
    static ZPKUUID& sharedInstance();
    static std::string deviceUUID() { return sharedInstance().internalGetDeviceUDID(); }

    std::string internalGetDeviceUDID();

    // Forgets the kept identifier: the next call reads the file again.
    void resetForTesting();

private:
    ZPKUUID() = default;
    std::mutex mutex_;
    std::optional<std::string> cached_;
};
