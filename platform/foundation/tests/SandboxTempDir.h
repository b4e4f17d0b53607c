#pragma once
// Test helper: a fresh temporary directory, removed with its contents at the end of the test,
// optionally installed as the sandbox root.

#include "TestTempFolder.h"

#include <platform_foundation/Sandbox.h>

#include <string>

class SandboxTempDir {
public:
    explicit SandboxTempDir(bool installAsSandboxRoot = true) : folder_("sandbox-test") {
        if (installAsSandboxRoot) {
            NSSandbox::resetForTesting(folder_.path());
            installed_ = true;
        }
    }
    // The sandbox root goes back first; the folder goes with `folder_`.
    ~SandboxTempDir() {
        if (installed_) NSSandbox::resetForTesting();
    }
    SandboxTempDir(const SandboxTempDir&) = delete;
    SandboxTempDir& operator=(const SandboxTempDir&) = delete;

    const std::string& path() const { return folder_.path(); }
    std::string operator/(const std::string& rel) const { return folder_ / rel; }

private:
    TestTempFolder folder_;
    bool installed_ = false;
};
