#pragma once
// The performance side's shared helpers: the stored app and build versions, the platform
// information and analytics identifier every record carries, the current page name, the
// common information heading each log, sampling decisions and memory and disk texts.
//
// Threads: every operation may be called from any thread. The process-wide values are kept
// under one lock; readers get copies.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <platform_runtime/Value.h>

class ObjCClass;

struct ZUDUtils {
    // The usual method exchange of a class (nothing for nullptr): when the class only
    // inherits `original`, it gains `original` with the implementation of `swizzled` and
    // `swizzled` takes the inherited one; otherwise the two are exchanged.
    static void swizzleMethod(ObjCClass* cls, std::string_view original, std::string_view swizzled);

    // Device time in whole milliseconds since 1970.
    static uint64_t UTCIntervalMS();

    // Each argument that is a non-empty text replaces the stored value; others leave it.
    static void setAppVersion(const Value& appVersion, const Value& buildVersion);
    static std::optional<std::string> appVersion();
    static std::optional<std::string> buildVersion();

    // The "zv_" entries of the facade; a copy is stored and answered.
    static void setPlatformInfo(const Value& info);
    static Value platformInfo();

    // The platform entries, then the common information over them.
    static Value efsBaseInfo();
    // Text values: "os", "appid", "wid", "brand", "model", "fr", "rom", "lang", "tmem",
    // "appmem", "dsp_w", "dsp_h", "net", "pkg", "ver", "vcode", "sdk_ver", "ctime",
    // "stime", "w_tm", "tzone". "model", "tmem" and "appmem" are read at most once per
    // bound of ZUDCommonFacts.h (100 ms for the memory figure), not for every call.
    static Value commonInfo();

    // An empty name changes nothing; "" until one is set.
    static void setCurrentScene(std::string_view scene);
    static std::string currentScene();

    // A non-empty identifier is stored and, when the platform information has entries but
    // no "zv_zvid", added to it under that key.
    static void setZvid(std::string_view zvid);
    static std::optional<std::string> zvid();

    // "%0.2f" of the figures in MiB (disk: in millions of bytes from OS 11 on).
    static std::string appUsedMemoryMB();
    static std::string usageComparisonFreeMB();
    static std::string freeDiskSpaceMB();

    // "fg" (active), "bg" (background) or "unknown".
    static std::string getApplicationState();

    // A draw of 1..100 at most `rate`, or the debug window open.
    static bool isHitSamplingRate(int64_t rate);
    // While the user-defaults dictionary "zvAPMJCKey" holds an "endStamp" later than now.
    static bool isJC();

    // Forgets every stored value.
    static void resetForTesting();
};
