/*
 * Each named property gets a field whose C record fills the next slot of a fixed handler record.
 * install publishes that record through an atomic pointer and makes the static hook the core's
 * onCrash. At crash time the hook walks the published record, writing every field that has both a
 * key and a value, and then calls the user callback. Destroying the installation withdraws the
 * hook only if its own record is still the published one. Delivery first validates the required
 * properties, then gets the sink, builds a fresh pipeline of the prepended filters followed by the
 * sink, and hands it to the core.
 */
#include <crash_installation/ZPKCRCrashInstallation.h>

#include <atomic>

#include <crash_core_front/ZPKCRCrash.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_runtime/NSException.h>

namespace {

// The record of the installation that installed last; read by the crash path.
std::atomic<ZPKCRCrashHandlerRecord*> currentRecord{nullptr};

// Stands for the core object's lock around installing and the current record.
std::mutex& coreInstallLock() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

ZPKCRCrashInstallation::ZPKCRCrashInstallation(std::vector<std::string> requiredProperties)
    : record_(std::make_unique<ZPKCRCrashHandlerRecord>()),
      requiredProperties_(std::move(requiredProperties)),
      prependedFilters_(std::make_shared<ZPKCRCrashReportFilterPipeline>()) {}

// compare_exchange clears the pointer only when it still holds this record, so destroying an older
// installation leaves a newer one's hook in place. The lock keeps install from publishing between
// the check and setOnCrash(nullptr).
ZPKCRCrashInstallation::~ZPKCRCrashInstallation() {
    std::lock_guard lock(coreInstallLock());
    ZPKCRCrashHandlerRecord* mine = record_.get();
    if (currentRecord.compare_exchange_strong(mine, nullptr)) {
        if (auto core = ZPKCRCrash::sharedInstance()) core->setOnCrash(nullptr);
    }
}

void ZPKCRCrashInstallation::init() const {
    NSException::raise(NSInternalInconsistencyException, className() +
                                                             " does not support init. Subclasses must call "
                                                             "initWithMaxReportFieldCount:requiredProperties:");
}

// The lookup comes first, so a repeated name returns the same field and index. Example: the first
// new name gets index 0 and fieldCount becomes 1. Once 500 fields exist, new names get nullptr and
// both setters below do nothing.
std::shared_ptr<ZPKCRCrashInstReportField> ZPKCRCrashInstallation::reportFieldForProperty(
    const std::string& propertyName) {
    auto found = fields_.find(propertyName);
    if (found != fields_.end()) return found->second;
    if (nextFieldIndex_ >= ZPKCRCrashHandlerRecord::kMaxFields) return nullptr;
    auto field = std::make_shared<ZPKCRCrashInstReportField>(nextFieldIndex_);
    // The slot points at the record inside the field object. fields_ never drops an entry, so the
    // pointer stays valid for the installation's life.
    record_->fields[std::size_t(nextFieldIndex_)] = field->field();
    ++nextFieldIndex_;
    // fieldCount is raised only after the slot is filled, so the hook's loop bound covers filled
    // slots only.
    record_->fieldCount = nextFieldIndex_;
    fields_.emplace(propertyName, field);
    return field;
}

void ZPKCRCrashInstallation::reportFieldForProperty(const std::string& propertyName, std::optional<std::string> key) {
    if (auto field = reportFieldForProperty(propertyName)) field->setKey(std::move(key));
}

void ZPKCRCrashInstallation::reportFieldForPropertySetValue(const std::string& propertyName, const Value& value) {
    if (auto field = reportFieldForProperty(propertyName)) field->setValue(value);
}

std::string ZPKCRCrashInstallation::makeKeyPath(const std::string& keyPath) {
    if (keyPath.empty() || keyPath.front() == '/') return keyPath;
    return "user/" + keyPath;
}

// Non-arrays and empty arrays come back as the same value. Otherwise a new array is built in the
// same order: string entries pass through makeKeyPath, and other entries are kept unchanged.
Value ZPKCRCrashInstallation::makeKeyPaths(const Value& keyPaths) {
    if (!keyPaths.isArray() || keyPaths.count() == 0) return keyPaths;
    Value result = Value::mutableArray();
    for (const Value& path : keyPaths.asArray())
        result.addObject(path.isString() ? Value(makeKeyPath(path.asStdString())) : path);
    return result;
}

// Publishing the record, setting the hook and installing happen under one lock, so a destructor
// running at the same time cannot clear onCrash between these steps. The success line is logged
// even when there is no core.
void ZPKCRCrashInstallation::install() {
    auto core = ZPKCRCrash::sharedInstance();
    {
        std::lock_guard lock(coreInstallLock());
        currentRecord.store(record_.get());
        if (core) {
            core->setOnCrash(&ZPKCRCrashInstallation::reportFieldHook);
            core->install();
        }
    }
    ZUDReporterLog("[Reporter] SDK init success");
}

// Runs on the crashing thread. It only loads an atomic and reads fixed-size data. It skips any
// slot whose field, key or value is null, so a field given only a key writes nothing. The
// kMaxFields bound keeps the array read in range whatever fieldCount holds.
void ZPKCRCrashInstallation::reportFieldHook(const CRReportWriter* writer) {
    const ZPKCRCrashHandlerRecord* record = currentRecord.load();
    if (!record) return;
    for (int32_t i = 0; i < record->fieldCount && i < ZPKCRCrashHandlerRecord::kMaxFields; ++i) {
        const ZPKCRCrashInstReportFieldRecord* field = record->fields[std::size_t(i)];
        if (field && field->key && field->value) writer->addJSONElement(writer, field->key, field->value, true);
    }
    if (record->userCrashCallback) record->userCrashCallback(writer);
}

// lock_ orders normal-time reads and writes of the callback; the crash hook reads
// userCrashCallback without it.
CRReportWriteCallback ZPKCRCrashInstallation::onCrash() const {
    std::lock_guard lock(lock_);
    return record_->userCrashCallback;
}

void ZPKCRCrashInstallation::setOnCrash(CRReportWriteCallback callback) {
    std::lock_guard lock(lock_);
    record_->userCrashCallback = callback;
}

// Inserting at the front means the filter added last runs first: adding A and then B gives [B, A].
// The pipeline's list is copied, changed and set back as a whole.
void ZPKCRCrashInstallation::addPreFilter(CRCrashReportFilterPtr filter) {
    std::vector<CRCrashReportFilterPtr> filters = prependedFilters_->filters();
    filters.insert(filters.begin(), std::move(filter));
    prependedFilters_->setFilters(std::move(filters));
}

// A lookup that throws counts as "property not found" instead of ending the check. Example:
// required {"a", "b"} with a null and b missing gives "a (is nil), b (property not found)". An
// empty list returns nullptr.
NSErrorPtr ZPKCRCrashInstallation::validateProperties() const {
    std::string failures;
    for (const std::string& name : requiredProperties_) {
        std::string reason;
        try {
            if (valueForKey(name).isNull()) reason = "is nil";
        } catch (const std::exception&) {
            reason = "property not found";
        }
        if (reason.empty()) continue;
        if (!failures.empty()) failures += ", ";
        failures += name + " (" + reason + ")";
    }
    if (failures.empty()) return nullptr;
    return NSError::errorWithDomain(
        className(), 0,
        Value::Dictionary{{NSLocalizedDescriptionKey, "Installation properties failed validation: " + failures}});
}

CRCrashReportFilterPtr ZPKCRCrashInstallation::sink() { return nullptr; }

// Each early exit calls the completion once with no reports and false; a missing core gives a null
// error. Otherwise the pipeline is rebuilt on every call from the current pre-filters plus the
// sink, so filters added later take effect on the next send.
void ZPKCRCrashInstallation::sendAllReportsWithCompletion(CRCrashReportFilterCompletion onCompletion) {
    if (NSErrorPtr error = validateProperties()) {
        crcrash_callCompletion(onCompletion, Value(), false, error);
        return;
    }
    CRCrashReportFilterPtr delivery = sink();
    if (!delivery) {
        crcrash_callCompletion(
            onCompletion, Value(), false,
            NSError::errorWithDomain(className(), 0,
                                     Value::Dictionary{{NSLocalizedDescriptionKey,
                                                        "Sink was nil (subclasses must implement method \"sink\")"}}));
        return;
    }
    auto core = ZPKCRCrash::sharedInstance();
    if (!core) {
        crcrash_callCompletion(onCompletion, Value(), false, nullptr);
        return;
    }
    std::vector<CRCrashReportFilterPtr> filters = prependedFilters_->filters();
    filters.push_back(std::move(delivery));
    auto pipeline = std::make_shared<ZPKCRCrashReportFilterPipeline>();
    pipeline->setFilters(std::move(filters));
    core->setSink(pipeline);
    core->sendAllReportsWithCompletion(std::move(onCompletion));
}
