#pragma once
// The five module switches an application hands the facade before or after start, and the
// debug link that opens a time-limited debug window ("zvAPMJCKey" in the user defaults,
// during which every sampling draw hits).
//
// A configuration object is a plain value: copy it to share it. handleUrl and
// addAPMPublicParams may be called from any thread.

#include <memory>

#include <platform_runtime/ObjCDeclare.h>
#include <platform_runtime/Value.h>

class NSURL;

class RUZORConfig : public NSObject {
    NS_CLASS(RUZORConfig, NSObject)
public:
    // Every switch starts YES.
    bool crashAndBlockMonitorEnable = true;
    bool launchMonitorEnable = true;
    bool memMonitorEnable = true;
    bool oomMonitorEnable = true;
    bool networkEnable = true;

    // The one shared instance (all YES), made once; callers should use defaultConfig.
    static const std::shared_ptr<RUZORConfig>& _defaultConfig();
    // A copy of the shared instance.
    static std::shared_ptr<RUZORConfig> defaultConfig();
    std::shared_ptr<RUZORConfig> copy() const;

    // A link naming both "apm_debugkey" and "apm_sendaging" answers YES: with a debug key and
    // a number of hours, the window is opened for at most 6 hours from now (a negative number
    // closes it) and the key reaches the crash user info as "zv_dk". Any other link: NO.
    static bool handleUrl(const std::shared_ptr<NSURL>& url);
    // The entries go to the crash user info, and to the platform information when that
    // already has entries.
    static void addAPMPublicParams(const Value& params);
};
