// The main of every test executable.
//
// Before the tests are set up it gives the process a sandbox and a device root of its own:
// "sandbox" and "device" in a fresh folder under the temporary directory, named in
// APP_SANDBOX_ROOT and APP_DEVICE_ROOT, removed at the normal exit. Without them the tests
// would write into the user's real data folder and meet there what an earlier run left (cached
// answers, device keys, vendor identifiers, pasteboards). A folder already named in the
// environment is kept: a test's child process inherits its parent's, and whoever runs the tests
// may choose one. Tests of the default locations unset the variables themselves.
//
// After the tests it lets URL sessions whose invalidation began run their last deliveries (when
// the executable has them), so that what they still hold is let go of rather than reported as
// leaked, then stops the dispatch workers (when the executable has them), so that a block still
// at work cannot touch static objects that the process's exit is destroying.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <platform_foundation/Sandbox.h>

#include "../../platform/foundation/tests/TestTempFolder.h"

#include <cstdlib>
#include <cstdio>
#include <string>

#include <errno.h>  // program_invocation_short_name

extern "C" void dispatch_stop_workers_for_exit(long timeoutMs) __attribute__((weak));
extern "C" bool nsurlsession_wait_for_invalidations_for_exit(long timeoutMs) __attribute__((weak));

namespace {
// Long enough for any block that is not stuck; a stuck one must not hold up the exit.
constexpr long kWorkerStopTimeoutMs = 5000;
// Long enough for a cancelled task's last events to run; a test that left a transfer hanging
// must not hold up the exit for long.
constexpr long kSessionWindDownTimeoutMs = 2000;

TestTempFolder* gFolder = nullptr;

// Registered before the executable's static objects exist, so it runs after they are destroyed:
// one that writes its files on the way out still finds its folder.
void removeFolder() {
    delete gFolder;  // removes the folder only in the process that made it
    gFolder = nullptr;
}

// Names a folder in the variable unless the environment already names one.
void chooseFolder(const char* variable, const char* name) {
    if (const char* chosen = std::getenv(variable); chosen && *chosen) return;
    if (!gFolder) {
        const char* program = program_invocation_short_name && *program_invocation_short_name
                                  ? program_invocation_short_name
                                  : "test";
        gFolder = new TestTempFolder(std::string(program) + ".test");
        std::atexit(removeFolder);
    }
    if (::setenv(variable, (*gFolder / name).c_str(), 1) != 0) {
        std::perror("test main: setenv");
        std::abort();
    }
}

// Runs ahead of the executable's own static initialisers (the tests' registrations and
// fixtures), the earliest point at which the environment can be read and changed.
__attribute__((constructor(101))) void chooseFolders() {
    chooseFolder(NSSandbox::kRootEnvironmentVariable, "sandbox");
    chooseFolder(NSSandbox::kDeviceRootEnvironmentVariable, "device");
}
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (nsurlsession_wait_for_invalidations_for_exit &&
        !nsurlsession_wait_for_invalidations_for_exit(kSessionWindDownTimeoutMs))
        std::fprintf(stderr, "test main: URL sessions still winding down after %ld ms\n", kSessionWindDownTimeoutMs);
    if (dispatch_stop_workers_for_exit) dispatch_stop_workers_for_exit(kWorkerStopTimeoutMs);
    return result;
}
