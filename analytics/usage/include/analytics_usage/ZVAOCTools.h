#pragma once
// Automatic page tracking: hooks exchanged into UIViewController's "viewDidAppear:" and
// "viewDidDisappear:" method slots. Each appearance of a screen posts its page-trail entry
// (514) and, while automatic page tracking is on, its page begin (513); each disappearance
// its page end (263). The page name is the controller's class name, unless that begins with
// one of the excluded prefixes (system and container controllers). The controller's own
// method always runs once, after the hook's own work.
//
// The hooks run on the main thread, as the appearance methods do; `setupHook` once per
// process at the analytics start (a second call changes nothing). The hooks stay installed
// for the process.

#include <optional>
#include <string>

#include <platform_runtime/ObjCDeclare.h>

class ZVAOCTools : public NSObject {
    NS_CLASS(ZVAOCTools, NSObject)
public:
    // Installs both hooks, unless the server setting "hk" switched them off
    // ("analytics_init_warn31").
    static void setupHook();
    // Adds this class's method `altSelector` to UIViewController; only when that succeeds
    // (the first time), exchanges it with `selector` there. True when it exchanged.
    static bool swizzleSelector(const std::string& selector, const std::string& altSelector);
    // The class name, or nothing when it begins with an excluded prefix.
    static std::optional<std::string> blackPrefix(const std::string& className);
};
