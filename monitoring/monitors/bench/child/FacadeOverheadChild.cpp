// A child of the monitoring kit's overhead benchmark: the app with its host, driven by the
// host's keys, with the kit (facade_overhead_child_on: everything switched on through the
// configuration before start) or without it (facade_overhead_child_off). It times the session
// itself, from the screen the first key brought to the screen the last key brought back
// (appearances of view controllers, on the main thread), and writes
// "<appearances> <nanoseconds>" to the file FACADE_BENCH_TIMING names.

#include <app_host/AppHost.h>
#include <platform_dispatch/DispatchExit.h>
#include <platform_runtime/ObjCRuntime.h>
#include <platform_uikit/UIViewController.h>

#ifdef FACADE_BENCH_WITH_KIT
#include <monitoring_monitors/RUZORConfig.h>
#include <monitoring_monitors/VUVuvevConfigure.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<Clock::time_point>& appearances() {
    static std::vector<Clock::time_point> times;
    return times;
}

// Every appearance is noted after the controller's own handling.
const bool appearanceNoted = [] {
    ObjCClass& controllers = UIViewController::classObject();
    controllers.addMethod("overheadBench_viewDidAppear:", makeInstanceImp<void(bool)>([](NSObject& self, bool animated) {
                              invokeMethod<void(bool)>(self, "overheadBench_viewDidAppear:", animated);
                              appearances().push_back(Clock::now());
                          }),
                          "v20@0:8B16");
    return controllers.exchangeInstanceMethods("viewDidAppear:", "overheadBench_viewDidAppear:");
}();

void writeTiming() {
    const char* path = std::getenv("FACADE_BENCH_TIMING");
    const auto& times = appearances();
    if (!path || times.size() < 3) return;
    // The first appearance is the launch's screen; the second is the first key's.
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(times.back() - times[1]).count();
    if (FILE* out = std::fopen(path, "w")) {
        std::fprintf(out, "%zu %lld\n", times.size(), static_cast<long long>(elapsed));
        std::fclose(out);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!appearanceNoted) return 3;
#ifdef FACADE_BENCH_WITH_KIT
    auto config = RUZORConfig::defaultConfig();
    config->networkEnable = true;
    VUVuvevConfigure::setAPMConfig(config);
#endif
    const int code = AppHost::run(argc, argv);
    writeTiming();
    dispatch_stop_workers_for_exit(2000);
    return code;
}
