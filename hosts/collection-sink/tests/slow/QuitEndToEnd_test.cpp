// A quit never crashes the app on its way out: "q" at each stage of a launch (its first frame,
// the settled first screen, the kits' first records), many launches over, each in a fresh
// sandbox with a collector taking the uploads meanwhile, so the exit meets the kits' threads,
// timers and transfers in every state a launch leaves them in.

#include "EndToEndSupport.h"

using namespace e2e;

namespace {

// Launches per stage: the exit's races are rare, so each stage is run many times.
constexpr int kLaunchesPerStage = 12;

class QuitEndToEnd : public EndToEnd {};

TEST_F(QuitEndToEnd, TheAppNeverCrashesOnItsWayOut) {
    struct Stage {
        const char* name;
        std::function<bool(hosttest::PtyProcess&, const hosttest::HostFolder&)> reached;
    };
    const Stage stages[] = {
        {"its first frame", [](hosttest::PtyProcess& app, const hosttest::HostFolder&) { return app.waitFor("Devices"); }},
        {"the settled first screen",
         [](hosttest::PtyProcess& app, const hosttest::HostFolder&) { return app.waitFor("active · airplane off"); }},
        {"the kits' first records",
         [](hosttest::PtyProcess& app, const hosttest::HostFolder& folder) {
             return waitWhileRunning(app, [&] { return statisticsRecorded(folder.sandbox()); }, 30);
         }},
    };
    for (int launch = 0; launch < kLaunchesPerStage; ++launch) {
        for (const auto& stage : stages) {
            SCOPED_TRACE(std::string("launch ") + std::to_string(launch) + ", quit at " + stage.name);
            hosttest::HostFolder folder;
            auto environment = env(folder).environment;
            environment["TERM"] = "xterm";
            hosttest::PtyProcess app({FIRMWARE_BROWSER_PROGRAM, "--collect-to", sink_.url()}, environment, 100, 40);
            ASSERT_TRUE(stage.reached(app, folder)) << app.screen.text();
            const auto code = quit(app);
            ASSERT_EQ(code, 0) << "the exit crashed: " << app.output.substr(app.output.size() > 2000 ? app.output.size() - 2000 : 0);
        }
    }
}

}  // namespace
