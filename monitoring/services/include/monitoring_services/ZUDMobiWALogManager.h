#pragma once
// The crash side's self-statistics log: one line per launch ("pv"), per crash, out-of-memory
// exit or main-thread block ("crp") and a start record, each with the common device and app
// fields, appended to a file in <caches>/ZUDMobi/WALOG and uploaded, compressed and
// encrypted, to the statistics collector at the next start. Lines are written only while the
// crash configuration's `enableWaStat` is on.
//
// Thread-safety: every member may be called from any thread. The current file is one
// O_APPEND descriptor held in an atomic; each line is one write(2) on it, so lines written
// at the same time land whole and no lock is taken. A new file's descriptor is published
// before the old one is closed. The common fields other than "vno" are rendered at normal
// time (creation, start, the international-host switch) into a fixed template of the crash
// line, so that recordCrashAtCrashTime — which the crash path calls — fills in its values in
// a fixed buffer, allocates nothing and takes no lock; its line reads like recordCrash's.
//
// Lifetime: one shared instance, made on first use (which opens a first file), for the
// process; tests replace it with resetSharedForTesting.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform_foundation/NSNotification.h>
#include <platform_runtime/ObjCDeclare.h>
#include <platform_runtime/Value.h>

class ZUDMobiWALogManager : public NSObject {
    NS_CLASS(ZUDMobiWALogManager, NSObject)

public:
    using Ptr = std::shared_ptr<ZUDMobiWALogManager>;
    using Bytes = std::vector<uint8_t>;

    // A statistics file holds a process's records; one past this is not ours to send.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;
    // The rendered common fields: a few dozen short texts; longer settings are cut.
    static constexpr std::size_t kCommonFieldsCapacity = 2048;
    // A crash line: the template and the crash's own values (numbers, a 36-character id).
    static constexpr std::size_t kCrashLineCapacity = kCommonFieldsCapacity + 512;

    static Ptr sharedInstance();
    // The instance when one was made, without making one: for the crash path.
    static ZUDMobiWALogManager* existingInstance();
    // Closes the shared instance's file and forgets it (tests).
    static void resetSharedForTesting();

    ZUDMobiWALogManager();
    ~ZUDMobiWALogManager() override;

    // With statistics on: a new file, an upload of every other file, "pv", then the start
    // record.
    void start();
    void addPV();
    void recordCrash(int64_t eventType, int64_t scene, int64_t crashType);
    void recordCrash(int64_t eventType, int64_t scene, int64_t crashType, const std::string& crashUUID);
    // The same record from inside crash handling: async-signal-safe, nothing allocated.
    void recordCrashAtCrashTime(int64_t eventType, int64_t scene, int64_t crashType, const char* crashUUID);
    // Writes the record's line to the current file now, on the caller's thread.
    void appendInfo(const Value& record);

    // The common fields of every record, "vno" as now.
    static Value commonFields();
    static std::string fieldsToString(const Value& record);
    static Bytes fieldsToEncryptData(const Value& record);
    // gzip, then the statistics encryption; empty when either fails.
    static Bytes waDataToEncryptAndGzipData(const Bytes& content);
    // "app", "uuid", "vno", "chk", "enc", "zip".
    static Value reqParams();
    // The base URL with the query's pairs in the dictionary's order, each key and value
    // escaped with the URL-query allowed set less "&=+#?" ("chk" was computed over the raw
    // values).
    static std::string reqParamsToReqURL(const std::string& baseURL, const Value& params);

    // A new current file (directory made when missing); the old one is closed after.
    void createWaFileHandle();
    // Posts every file of the directory but the current one; deletes empty ones.
    void uploadWAData();

    // <caches>/ZUDMobi/WALOG, or nullopt without a caches directory.
    static std::optional<std::string> getBasePath();
    static std::string hardwareModel();
    // The configured app version when not empty, else the bundle's short version, else "".
    static std::string shortVersion();

    std::string waBaseUrl() const;
    std::string currentLogFileName() const;
    void changeIntlDomainNotify(const NSNotification& notification);

private:
    // Renders the crash line's template into the spare buffer and publishes it.
    void renderCommonFields();
    void writeLine(std::string_view line) const;

    mutable std::mutex mutex_;  // the texts below, for normal-time readers and writers
    std::string waBaseUrl_;
    std::string currentLogFileName_;
    std::atomic<int> fd_{-1};
    std::shared_ptr<NSObject> intlObserver_;

    // Two buffers: one published, one being rendered. Each holds the crash record's whole
    // line with a mark byte where each of its own values goes (see the source).
    char crashTemplate_[2][kCommonFieldsCapacity] = {};
    std::atomic<int> published_{-1};
};
