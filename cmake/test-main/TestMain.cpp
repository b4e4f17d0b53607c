// The main of every test executable.
//
// Before the tests are set up it gives the process a sandbox of its own: a fresh folder under
// the temporary directory, named in APP_SANDBOX_ROOT, removed at the normal exit.
// Without it the tests would write into the user's real data folder and meet there what an
// earlier run left (cached answers above all). A sandbox root already in the environment is
// kept: a test's child process inherits its parent's folder, and whoever runs the tests may
// choose one. Tests of the default location unset the variable themselves.
//
// After the tests it stops the dispatch workers (when the executable has them), so that a block
// still at work cannot touch static objects that the process's exit is destroying.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <platform_foundation/Sandbox.h>

#include "../../platform/foundation/tests/TestTempFolder.h"

#include <cstdlib>
#include <cstdio>
#include <string>

#include <errno.h>  // program_invocation_short_name

extern "C" void dispatch_stop_workers_for_exit(long timeoutMs) __attribute__((weak));

namespace {
// Long enough for any block that is not stuck; a stuck one must not hold up the exit.
constexpr long kWorkerStopTimeoutMs = 5000;

TestTempFolder* gSandbox = nullptr;

// Registered before the executable's static objects exist, so it runs after they are destroyed:
// one that writes its files on the way out still finds its folder.
void removeSandbox() {
    delete gSandbox;  // removes the folder only in the process that made it
    gSandbox = nullptr;
}

// Runs ahead of the executable's own static initialisers (the tests' registrations and
// fixtures), the earliest point at which the environment can be read and changed.
__attribute__((constructor(101))) void makeSandbox() {
    if (const char* root = std::getenv(NSSandbox::kRootEnvironmentVariable); root && *root) return;
    const char* program = program_invocation_short_name && *program_invocation_short_name
                              ? program_invocation_short_name
                              : "test";
    gSandbox = new TestTempFolder(std::string(program) + ".sandbox");
    if (::setenv(NSSandbox::kRootEnvironmentVariable, gSandbox->path().c_str(), 1) != 0) {
        std::perror("test main: setenv");
        std::abort();
    }
    std::atexit(removeSandbox);
}
}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (dispatch_stop_workers_for_exit) dispatch_stop_workers_for_exit(kWorkerStopTimeoutMs);
    return result;
}
