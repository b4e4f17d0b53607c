#pragma once
// The generic crash installation: installs the crash core through its front with a
// report-field hook that writes the installation's extra fields (and a user callback) into
// the user section of every report, keeps pre-filters, checks required properties and sends
// stored reports through prepended filters followed by the subclass's sink.
//
// Set up and used on one thread at a time at normal time; the report-field hook runs on the
// crashing thread and reads only the fixed crash handler record (no allocation, no lock).
// The last installation that installed owns the current record until it is destroyed.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <crash_core/CRReportWriter.h>
#include <crash_installation/ZPKCRCrashInstReportField.h>
#include <crash_reporting/CRCrashReportFilter.h>
#include <crash_reporting/ZPKCRCrashReportFilterPipeline.h>
#include <platform_runtime/NSError.h>
#include <platform_runtime/ObjCDeclare.h>

// The record the report-field hook reads while the process is crashing.
struct ZPKCRCrashHandlerRecord {
    // The record has room for this many fields; more is the caller's error to avoid.
    static constexpr int kMaxFields = 500;
    CRReportWriteCallback userCrashCallback = nullptr;
    int32_t fieldCount = 0;
    std::array<const ZPKCRCrashInstReportFieldRecord*, kMaxFields> fields{};
};

class ZPKCRCrashInstallation : public NSObject {
    NS_CLASS(ZPKCRCrashInstallation, NSObject)
public:
    explicit ZPKCRCrashInstallation(std::vector<std::string> requiredProperties = {});
    ~ZPKCRCrashInstallation() override;

    // Raises NSInternalInconsistencyException: an installation is made with its required
    // properties.
    [[noreturn]] void init() const;

    // The field of that name, made on first use with the next index.
    std::shared_ptr<ZPKCRCrashInstReportField> reportFieldForProperty(const std::string& propertyName);
    void reportFieldForProperty(const std::string& propertyName, std::optional<std::string> key);
    void reportFieldForPropertySetValue(const std::string& propertyName, const Value& value);

    // "" stays "", "/x" stays, anything else gets "user/".
    static std::string makeKeyPath(const std::string& keyPath);
    static Value makeKeyPaths(const Value& keyPaths);

    // Under the core's install lock: this record becomes the current one, the core's onCrash
    // becomes the report-field hook, and the core installs.
    virtual void install();
    // The most recently added pre-filter runs first.
    void addPreFilter(CRCrashReportFilterPtr filter);
    void sendAllReportsWithCompletion(CRCrashReportFilterCompletion onCompletion);
    // nullptr when every required property holds a value.
    NSErrorPtr validateProperties() const;
    // What reports are delivered to (nullptr here).
    virtual CRCrashReportFilterPtr sink();

    CRReportWriteCallback onCrash() const;
    void setOnCrash(CRReportWriteCallback callback);
    const std::vector<std::string>& requiredProperties() const { return requiredProperties_; }
    const std::shared_ptr<ZPKCRCrashReportFilterPipeline>& prependedFilters() const { return prependedFilters_; }
    int32_t nextFieldIndex() const { return nextFieldIndex_; }
    const ZPKCRCrashHandlerRecord& crashHandlerData() const { return *record_; }

    // The report-field hook the core calls while writing a report's user section.
    static void reportFieldHook(const CRReportWriter* writer);

private:
    mutable std::mutex lock_;  // the record's user callback
    int32_t nextFieldIndex_ = 0;
    std::unique_ptr<ZPKCRCrashHandlerRecord> record_;
    std::map<std::string, std::shared_ptr<ZPKCRCrashInstReportField>> fields_;
    std::vector<std::string> requiredProperties_;
    std::shared_ptr<ZPKCRCrashReportFilterPipeline> prependedFilters_;
};
