#pragma once
// Test support of the facade's start scenarios: launches of the facade's child programs
// (with or without the analytics kit) in a sandbox, through the installation tests' launcher,
// against a TLS collection sink that answers the configuration request.
//
// Include it only from a test program of its own (TESTS_ALONE): it points the launcher at
// the facade's children.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_runtime/NSDate.h>

// The sandbox launcher of the installation's tests, pointed at the facade's child programs.
namespace facadetest {
inline std::string childProgram = FACADE_CHILD;
}
#undef INSTALLATION_CHILD
#define INSTALLATION_CHILD facadetest::childProgram
#include "../../../crash/reporting/installation/tests/InstallationChildRun.h"

#include "CollectionDecoding.h"
#include "CrashUploadSink.h"

namespace facadetest {

constexpr char kAppKey[] = "demo-app-key";

// A configuration answer of the service with these actions ({"opt", "set"} pairs).
inline std::string configAnswer(const std::vector<std::pair<const char*, int>>& actions) {
    std::string list;
    for (const auto& [opt, set] : actions)
        list += (list.empty() ? "" : ",") + NSStringWithFormat(R"({"opt":"%s","set":%d})", opt, set);
    return NSStringWithFormat(R"({"code":0,"cver":3,"stm":%.0f,"config":{"common":{"updateInteval":60},)"
                              R"("app_configs":[{"actions":[%s]}]}})",
                              NSDate::date().timeIntervalSince1970(), list);
}

inline Value parsed(const std::string& json) { return NSJSONSerialization::JSONObjectWithData(json); }

// The lines a launch printed between "begin start" and "end start", console lines left out.
inline std::vector<std::string> noticeLines(const installationtest::Launch& launch) {
    std::vector<std::string> lines;
    std::istringstream in(launch.output);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line == "begin start") inside = true;
        else if (line == "end start") inside = false;
        else if (inside && line.rfind("log ", 0) != 0 && line.rfind("[Reporter] ", 0) != 0) lines.push_back(line);
    }
    return lines;
}

inline std::size_t countLines(const installationtest::Launch& launch, const std::string& wanted) {
    std::size_t count = 0;
    std::istringstream in(launch.output);
    for (std::string line; std::getline(in, line);) count += line == wanted;
    return count;
}

inline const Value kStartFlags = Value::dict({{"version", int64_t(0)},
                                              {"crash", int64_t(1)},
                                              {"crashNative", int64_t(1)},
                                              {"anr", int64_t(0)},
                                              {"pa", int64_t(0)},
                                              {"la", int64_t(1)},
                                              {"net", int64_t(0)},
                                              {"crashOcNativeUser", int64_t(1)}});

class FacadeStartTest : public ::testing::Test {
public:
    using Launch = installationtest::Launch;
    using AppSandbox = installationtest::AppSandbox;

    static void SetUpTestSuite() { crashsink::trustSinkRoot(); }

    void SetUp() override {
        config.setDefaultOutcome("/apm_cc", crashsink::Outcome::json(configAnswer({})));
    }

    // One launch in a fresh sandbox (or the given one), with or without the analytics kit.
    Launch run(const std::vector<std::string>& steps, bool withAnalytics = true, AppSandbox* sandbox = nullptr) {
        facadetest::childProgram = withAnalytics ? FACADE_CHILD : FACADE_CHILD_BARE;
        AppSandbox fresh("facade");
        AppSandbox& app = sandbox ? *sandbox : fresh;
        app.setEnvironment("ZUD_APM_HOSTS", config.hostAndPort() + "," + config.hostAndPort());
        app.setEnvironment("ZUD_STATISTICS_HOSTS", config.hostAndPort() + "," + config.hostAndPort());
        Launch launch = app.launch(steps);
        EXPECT_TRUE(launch.finished) << launch.output;
        // A process that quits right after the start must quit cleanly.
        if (!steps.empty() && steps.back() == "exit") EXPECT_EQ(launch.exitCode, 0) << launch.output;
        return launch;
    }

    crashsink::CrashUploadSink config{{.tls = true}};
};

}  // namespace facadetest
