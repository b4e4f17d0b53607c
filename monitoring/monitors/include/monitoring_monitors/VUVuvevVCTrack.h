#pragma once
// The page trail of crash reports: the 20 newest appearance and application-state events,
// newest first, each [time in ms, class name or "UIApplication", event name, 0 for a page or
// 1 for the application]. At "DidAppear" and "WillResignActive" the trail is copied into the
// crash user info as "zv_trackcrash_log".
//
// The hooks replace the four appearance methods of every view controller for the life of the
// process and run on the main thread; the trail is also safe to touch from other threads.

#include <cstddef>
#include <cstdint>
#include <string>

#include <platform_foundation/NSNotification.h>
#include <platform_runtime/Value.h>

class ObjCClass;

struct VUVuvevVCTrack {
    static constexpr std::size_t kTrailLimit = 20;

    // Installs the appearance hooks and the four application observers, once per process.
    static void setupCrashVCTrack();
    // While off, no entry is added (the hooks still run the replaced methods).
    static void enableCrashVCTrack(bool enable);
    static bool crashVCTrackEnabled();

    // Adds an entry (when tracking is on and it is an array) and copies the trail when asked.
    static void addTrackArray(const Value& entry, bool save);
    // Adds an entry regardless of the switch, without copying.
    static void addTrackArray(const Value& entry);
    // A copy of the trail, newest first.
    static Value trackArray();
    static uint64_t UTCIntervalMS();
    static void swizzleMethod(ObjCClass* cls, const std::string& originalSelector, const std::string& swizzledSelector);

    static void handleWillEnterForegroundNotification(const NSNotification&);
    static void handleDidBecomeActiveNotification(const NSNotification&);
    static void handleWillResignActiveNotification(const NSNotification&);
    static void handleDidEnterBackgroundNotification(const NSNotification&);
};
