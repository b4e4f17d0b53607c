#pragma once
// The sandbox of an analytics benchmark program: a fresh folder under /tmp holding the
// sandbox and device roots, set at static initialisation before anything reads them, with
// uploads pointed at loopback ports that refuse them. The folder stays after the run.

#include <cstdlib>
#include <string>

#include <unistd.h>

#include <platform_foundation/Sandbox.h>

namespace zvbench {

inline const std::string& benchRoot() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/zvbench-XXXXXX";
        const std::string d = ::mkdtemp(tmpl) ? tmpl : "/tmp";
        ::setenv(NSSandbox::kRootEnvironmentVariable, (d + "/sandbox").c_str(), 1);
        ::setenv(NSSandbox::kDeviceRootEnvironmentVariable, (d + "/device").c_str(), 1);
        ::setenv("ZAVEZ_COLLECTION_HOSTS", "ulog.zavez.localhost:1,ulog2.zavez.localhost:1", 1);
        return d;
    }();
    return dir;
}
inline const bool benchRootReady = (benchRoot(), true);

}  // namespace zvbench
