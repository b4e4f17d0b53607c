#pragma once
// Test support shared by the crash installation's and the monitors' tests: launches of the
// installation child (posix_spawn, never a fork of the threaded test) in a sandbox that a
// sequence of launches keeps, with the app's bundle, the collection hosts and the sink's
// trusted root in its environment, and reading of what a launch printed or left.
//
// One test thread drives a sandbox; launches wait with a deadline (a child past it is killed
// and reported unfinished).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../platform/foundation/tests/TestTempFolder.h"
#include "../../../../platform/kernel/tests/ChildWait.h"

extern char** environ;

namespace installationtest {

struct Launch {
    bool finished = false;  // false: the deadline passed (the child was killed)
    int exitSignal = 0;
    int exitCode = -1;
    std::string output;

    // The value printed after "<key> " (the last such line), "" when absent.
    std::string value(const std::string& key) const {
        std::istringstream in(output);
        std::string line, found;
        while (std::getline(in, line))
            if (line.rfind(key + " ", 0) == 0) found = line.substr(key.size() + 1);
        return found;
    }
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One app's sandbox and bundle, kept across the launches of a sequence.
class AppSandbox {
public:
    explicit AppSandbox(const std::string& name) : folder_(std::make_unique<TestTempFolder>("installation-" + name)) {
        writeBundle({});
    }

    std::filesystem::path root() const { return std::filesystem::path(folder_->path()) / "sandbox"; }
    std::filesystem::path caches() const { return root() / "Home/Library/Caches"; }
    std::filesystem::path exitState() const { return root() / "Home/Library/ZUDMobi/ExitState"; }
    std::filesystem::path statisticsFolder() const { return caches() / "ZUDMobi/WALOG"; }
    std::filesystem::path ignoreFlag() const { return caches() / "ZUDMobi/ignoreLastCrash"; }

    // Info keys beyond the app's identity (plist XML), e.g. the crash upload hosts.
    void writeBundle(const std::string& extraKeys) {
        writeFile(std::filesystem::path(folder_->path()) / "bundle/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>com.example.demo</string>"
                  "<key>CFBundleName</key><string>Demo</string>"
                  "<key>CFBundleShortVersionString</key><string>2.4</string>"
                  "<key>CFBundleVersion</key><string>240</string>" +
                      extraKeys + "</dict></plist>");
    }
    void setEnvironment(const std::string& name, const std::string& value) { extraEnvironment_[name] = value; }

    // Files under the sandbox whose name contains `part`, sorted.
    std::vector<std::filesystem::path> filesNamed(const std::string& part) const {
        std::vector<std::filesystem::path> found;
        if (!std::filesystem::exists(root())) return found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root()))
            if (entry.is_regular_file() && entry.path().filename().string().find(part) != std::string::npos)
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    // One launch of the child with the steps.
    Launch launch(const std::vector<std::string>& steps, bool preloadShim = false, int deadlineSeconds = 60) const {
        std::map<std::string, std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (eq != std::string::npos) environment[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        environment["APP_SANDBOX_ROOT"] = root().string();
        environment["APP_BUNDLE_PATH"] = (std::filesystem::path(folder_->path()) / "bundle").string();
        environment.erase("LD_PRELOAD");
        if (preloadShim) environment["LD_PRELOAD"] = CRASH_SHIM;
        for (const auto& [name, value] : extraEnvironment_)
            environment[name] = value;
        std::vector<std::string> entries;
        for (const auto& [name, value] : environment)
            entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string exe = INSTALLATION_CHILD;
        std::vector<std::string> args = steps;
        std::vector<char*> argv{exe.data()};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        Launch result;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return result;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned != 0) {
            close(out[0]);
            return result;
        }
        childwait::Outcome outcome = childwait::waitForChild(pid, out[0], deadlineSeconds);
        result.finished = outcome.finished;
        result.exitSignal = outcome.exitSignal;
        result.exitCode = outcome.exitCode;
        result.output = std::move(outcome.output);
        return result;
    }

private:
    std::unique_ptr<TestTempFolder> folder_;
    std::map<std::string, std::string> extraEnvironment_;
};

// Crash children built with the address sanitizer do not crash as written.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER() \
    GTEST_SKIP() << "the address sanitizer's runtime owns the fault handlers: crash launches run without it"
#else
#define SKIP_INSTALLATION_CRASHES_UNDER_SANITIZER() \
    do {                                            \
    } while (false)
#endif

}  // namespace installationtest
