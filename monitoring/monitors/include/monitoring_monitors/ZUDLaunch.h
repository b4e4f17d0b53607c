#pragma once
// Launch-time measurement. At class load it notes the load time, hooks the view controllers'
// loadView, viewDidLoad and viewDidAppear: and observes the application's life-cycle
// notifications; from these it builds one cold "startperf" record a process (process start,
// class load, launch callback, first page's view and first appearance; posted once more when
// the host declares the end) and a warm record at every later become-active, and posts each
// as "kRUZORLaunchNotification" for DADuviva.
// The host may mark its own phase ends, time up to ten named spans and declare the end.
//
// Threads: the hooks, the notifications and the posts run on the main thread; beginLaunch,
// endLaunch, setPredefineLaunchType, setRootVCCls, setLaunchEnable and sendZvid may be called
// from any thread. Every process-wide value sits behind one lock. Class methods only.

#include <cstdint>

#include <platform_runtime/Value.h>

class ObjCClass;
class UIViewController;

inline constexpr char kRUZORLaunchNotification[] = "kRUZORLaunchNotification";

struct ZUDLaunch {
    // What class load runs: load time, switches, hooks, observers. Once a process.
    static void load();

    // A copy of the spans: name -> [begin ms, end ms].
    static Value userInfoDic();
    // A span name for beginLaunch: a text of at most 10 UTF-16 units while at most 9 names
    // are held.
    static bool checkValid(const Value& name);
    // The same for endLaunch, while at most 10 names are held.
    static bool checkValidForEnd(const Value& name);

    // The controller class that is the first page of the launch (nullptr is ignored).
    static void setRootVCCls(ObjCClass* cls);
    // Marks now as the end of phase 0 (init), 1 (build) or 2 (page); other types are ignored.
    static void setPredefineLaunchType(uint64_t type);
    static void beginLaunch(const Value& name);
    static void endLaunch(const Value& name);

    // New records (printed to the kit's log).
    static Value coldLauchDic();
    static Value warmLauchDic();

    static void sendZvid(const Value& zvid);

    // The host declares its launch over; once the first page appeared and the core runs,
    // the cold record is posted again a second later.
    static void setFinalEndLaunch();
    static void setFinalEndLaunchForWarmLaunch();
    static void doSetFinalEndLaunch();
    // Sets the local and the effective switch.
    static void setLaunchEnable(bool enable);
    static bool launchEnabled();

    // The view-controller hooks, each running the replaced method as well (main thread).
    static void zudLoadView(UIViewController& controller);
    static void zudViewDidLoad(UIViewController& controller);
    static void zudLaunchViewDidAppear(UIViewController& controller, bool animated);
};
