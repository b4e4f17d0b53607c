/*
 * Uploads crash reports as files in multipart POST requests to an upload URL chosen by the
 * configured intl domain. The sink is also the last stage of its own filter pipeline, after the
 * AppleFmt and gzip filters. filterReports takes each item's report and data, can drop reports
 * whose crashed thread touches no configured module, and hands the rest to uploadToUp4.
 * uploadToUp4 names the file, may encrypt it and sends it. A process-wide in-flight set, keyed by
 * stored report id or extension file path, stops concurrent passes from sending one report twice;
 * every callback releases that claim, and only success deletes the stored report or file.
 */
#include <crash_reporting/ZUDCrashReportSinkUp4.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include <crash_core/CRCrashC.h>
#include <crash_reporting/ZPKCRHTTPMultipartPostBody.h>
#include <crash_reporting/ZPKCRHTTPRequestSender.h>
#include <crash_reporting/ZUDCrashReportFilterAppleFmt.h>
#include <crash_reporting/ZUDCrashReportFilterGZipCompress.h>
#include <crash_reporting/ZUDCrashUploadSettings.h>
#include <crash_reporting/ZUDDeepKeyPath.h>
#include <crash_reporting/ZUDEncrypt.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSLocale.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_foundation/NSTimeZone.h>
#include <platform_foundation/NSUUID.h>
#include <platform_net/NSURLRequest.h>

namespace {

// Uploads in flight, process-wide (every pass makes its own sink): stored report ids and
// extension file paths.
struct InFlight {
    // Guards both sets; every read and change goes through claim or release under this lock.
    std::mutex mutex;
    // Ids of stored reports being sent; used only when no file path is given.
    std::set<int64_t> reportIDs;
    std::set<std::string> files;
};

// Heap-allocated and never deleted, so no exit-time destructor runs for it and it stays usable
// from any thread until the process ends.
InFlight& inFlight() {
    static InFlight* shared = new InFlight;
    return *shared;
}

// Claims the upload of a report id or a file; false when it is already in flight.
bool claim(const std::optional<int64_t>& reportID, const NSURLPtr& file) {
    auto& flight = inFlight();
    std::lock_guard lock(flight.mutex);
    // A file path takes precedence: an upload with a file is keyed only by its path, even if it
    // also has a report id, and release makes the same choice so it erases the key that was
    // inserted.
    if (file) return flight.files.insert(file->path()).second;
    if (reportID) return flight.reportIDs.insert(*reportID).second;
    // With neither key there is nothing to guard, so the upload proceeds.
    return true;
}

void release(const std::optional<int64_t>& reportID, const NSURLPtr& file) {
    auto& flight = inFlight();
    std::lock_guard lock(flight.mutex);
    if (file)
        flight.files.erase(file->path());
    else if (reportID)
        flight.reportIDs.erase(*reportID);
}

// Yields report_id only when it is numeric; a missing or text id gives nullopt, so deletion and
// in-flight tracking skip that report.
std::optional<int64_t> reportIDOf(const Value& report) {
    const Value& id = report.objectForKey(Value("report_id"));
    if (id.isNumber()) return id.integerValue();
    return std::nullopt;
}

// Whether the store still holds the report: a pass that read it before another pass's upload
// deleted it must not send it again.
bool stillStored(int64_t reportID) {
    // Room for reports written meanwhile, so the one asked about is not cut off the list.
    std::vector<int64_t> ids(static_cast<std::size_t>(std::max(crcrash_getReportCount(), 0)) + 16);
    const int count = crcrash_getReportIDs(ids.data(), static_cast<int>(ids.size()));
    // The call returns how many ids it wrote; clamping to zero and the buffer size keeps a
    // negative or oversized count from reading past the list. Example: 3 stored reports give a
    // 19-slot buffer, and a return of 4 keeps 4 ids.
    ids.resize(static_cast<std::size_t>(std::clamp(count, 0, static_cast<int>(ids.size()))));
    return std::find(ids.begin(), ids.end(), reportID) != ids.end();
}

void deleteStoredReport(const std::optional<int64_t>& reportID) {
    // Without an id nothing is deleted.
    if (reportID) crcrash_deleteReportWithID(*reportID);
}

// Formats any Value with %@, so a null or numeric field still yields text for the file name and
// cipher key.
std::string describe(const Value& value) { return NSStringWithFormat("%@", value); }

// Looks first at the report's user/ZUDConfig/appName, then at the shared config's app name, and
// gives a null Value when neither exists.
Value appNameOf(const Value& report) {
    Value name = zud_objectForKeyPath(report, "user/ZUDConfig/appName");
    if (!name.isNull()) return name;
    if (auto configured = ZUDMobiConfig::sharedInstance()->appName()) return Value(*configured);
    return Value();
}

// Looks in order at main_app_version, a non-empty user/ZUDConfig/appVersion, then
// system/CFBundleShortVersionString; it falls back to an empty string, so the name and key still
// have a version part.
Value appVersionOf(const Value& report) {
    const Value& mainVersion = report.objectForKey(Value("main_app_version"));
    if (!mainVersion.isNull()) return mainVersion;
    Value version = zud_objectForKeyPath(report, "user/ZUDConfig/appVersion");
    if (version.isString() && !version.asString().empty()) return version;
    version = zud_objectForKeyPath(report, "system/CFBundleShortVersionString");
    if (!version.isNull()) return version;
    return Value("");
}

// _zud_build_date wins over user/ZUDConfig/buildDate; with neither present the result is an empty
// string.
Value buildDateOf(const Value& report) {
    const Value& extBuildDate = report.objectForKey(Value("_zud_build_date"));
    if (!extBuildDate.isNull()) return extBuildDate;
    Value buildDate = zud_objectForKeyPath(report, "user/ZUDConfig/buildDate");
    return buildDate.isNull() ? Value("") : buildDate;
}

}  // namespace

// Registers the sink for the intl-setup notification, so its upload URL follows later domain
// changes. It also makes the sink owned by a shared_ptr, which defaultCrashReportFilterSet needs
// for shared_from_this.
std::shared_ptr<ZUDCrashReportSinkUp4> ZUDCrashReportSinkUp4::sink() {
    auto sink = std::make_shared<ZUDCrashReportSinkUp4>();
    NSNotificationCenter::defaultCenter()->addObserver(sink, &ZUDCrashReportSinkUp4::changeIntlDomainNotify,
                                                       ZUDChangeIntlSetupNotification, Value());
    return sink;
}

// The URL is taken from the current domain. The formatter produces the yyyyMMddHHmmss stamp for
// file names in the device locale and local time zone.
ZUDCrashReportSinkUp4::ZUDCrashReportSinkUp4()
    : uploadURL_(ZUDCrashUploadSettings::uploadURL(ZUDMobiConfig::sharedInstance()->intlDomain())) {
    dateFormatter_.setDateFormat("yyyyMMddHHmmss");
    dateFormatter_.setLocale(NSLocale::currentLocale());
    dateFormatter_.setTimeZone(NSTimeZone::localTimeZone());
}

ZUDCrashReportSinkUp4::~ZUDCrashReportSinkUp4() = default;

// Copies the pointer under the lock, since changeIntlDomainNotify may replace it from another
// thread.
NSURLPtr ZUDCrashReportSinkUp4::uploadURL() const {
    std::lock_guard lock(mutex_);
    return uploadURL_;
}

void ZUDCrashReportSinkUp4::changeIntlDomainNotify(const NSNotification&) {
    // The new URL is built before the lock is taken, so the lock covers only the swap.
    auto url = ZUDCrashUploadSettings::uploadURL(ZUDMobiConfig::sharedInstance()->intlDomain());
    std::lock_guard lock(mutex_);
    uploadURL_ = std::move(url);
}

std::shared_ptr<ZPKCRCrashReportFilterPipeline> ZUDCrashReportSinkUp4::defaultCrashReportFilterSet() {
    // Report style 0 and compression level -1 (zlib's default level) come first, and this sink
    // itself is the final stage.
    return ZPKCRCrashReportFilterPipeline::filterWithFilters({
        Value(ZUDCrashReportFilterAppleFmt::filterWithReportStyle(0)),
        Value(ZUDCrashReportFilterGZipCompress::filterWithCompressionLevel(-1)),
        Value(std::static_pointer_cast<ZUDCrashReportSinkUp4>(shared_from_this())),
    });
}

void ZUDCrashReportSinkUp4::filterReports(Value reports, CRCrashReportFilterCompletion onCompletion) {
    // Module filtering is on only when the config lists at least one module; otherwise every
    // report goes on to upload.
    bool filtering = !ZUDMobiConfig::sharedInstance()->filterModules().empty();
    for (const auto& item : reports.asArray()) {
        const Value& report = item.objectForKey(Value("report"));
        // A report filtered out is deleted from the store, so it is not offered again on a later
        // pass.
        if (filtering && !decideUpload(item)) {
            deleteStoredReport(reportIDOf(report));
            continue;
        }
        const Value& data = item.objectForKey(Value("reportData"));
        // A reportData that is not data becomes nullopt, which uploadToUp4 treats as nothing to
        // send, deleting the stored report.
        uploadToUp4(report, data.isData() ? std::optional<Bytes>(data.asData()) : std::nullopt, nullptr, false);
    }
    // Completion gets all reports and success true, whether each item was uploaded, filtered out
    // or skipped.
    crcrash_callCompletion(onCompletion, reports, true, nullptr);
}

bool ZUDCrashReportSinkUp4::decideUpload(const Value& item) const {
    const auto& modules = ZUDMobiConfig::sharedInstance()->filterModules();
    // A recrash report carries no thread list of its own; the report it embeds (whose name
    // the upload takes) is judged by its crashed thread.
    Value threads = zud_objectForKeyPath(item, "report/recrash_report/crash/threads");
    if (threads.isNull()) threads = zud_objectForKeyPath(item, "report/crash/threads");
    for (const auto& thread : threads.asArray()) {
        const Value& crashed = thread.objectForKey(Value("crashed"));
        // Only a thread whose crashed field is the number 1 counts.
        if (!crashed.isNumber() || crashed != Value(1)) continue;
        for (const auto& frame : zud_objectForKeyPath(thread, "backtrace/contents").asArray()) {
            const Value& objectName = frame.objectForKey(Value("object_name"));
            if (!objectName.isString()) continue;
            // Matching is exact on the frame's object_name, and the first hit decides. Example:
            // modules {"MyKit"} plus a crashed-thread frame named MyKit returns true; a report
            // with no crashed thread returns false.
            for (const auto& module : modules)
                if (objectName.asString() == module) return true;
        }
    }
    return false;
}

std::string ZUDCrashReportSinkUp4::getCrashFileName(const Value& report, bool isAppExt) const {
    std::optional<NSDate> when;
    Value timestamp = zud_objectForKeyPath(report, "report/timestamp");
    if (timestamp.isString() && !timestamp.asString().empty()) {
        NSDateFormatter parser;
        // Expects microsecond ISO-8601 text in GMT, parsed with the POSIX locale so device
        // settings cannot change how it reads.
        parser.setDateFormat("yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'SSSSSS'Z'");
        parser.setLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"));
        parser.setTimeZone(NSTimeZone::timeZoneWithName("GMT"));
        when = parser.dateFromString(timestamp.asStdString());
    }
    // A missing timestamp, or one that is not text in the pattern, names the current time.
    if (!when) when = NSDate::date();

    // Extension files give extcrash. Otherwise a user error named block gives block, any other
    // user error gives exception, and all the rest give crash.
    std::string type = "crash";
    if (isAppExt) {
        type = "extcrash";
    } else if (zud_objectForKeyPath(report, "crash/error/type") == Value("user")) {
        type = zud_objectForKeyPath(report, "crash/error/user_reported/name") == Value("block") ? "block" : "exception";
    }
    // Shape: app A, version 1.2 and an empty build date give
    // A_1.2__<uuid>_<yyyyMMddHHmmss>_0_0.crash.gz. The UUID keeps two reports with equal fields
    // and time from sharing a name.
    return describe(appNameOf(report)) + "_" + describe(appVersionOf(report)) + "_" + describe(buildDateOf(report)) +
           "_" + NSUUID::UUID()->UUIDString() + "_" + dateFormatter_.stringFromDate(*when) + "_0_0." + type + ".gz";
}

void ZUDCrashReportSinkUp4::uploadToUp4(const Value& givenReport, const std::optional<Bytes>& data,
                                        const NSURLPtr& filePath, bool isAppExt) {
    // The id comes from the outer report, while the name fields come from the embedded recrash
    // report when there is one.
    std::optional<int64_t> reportID = reportIDOf(givenReport);
    Value report = givenReport;
    const Value& embedded = givenReport.objectForKey(Value("recrash_report"));
    if (!embedded.isNull()) report = embedded;

    auto request = std::make_shared<NSMutableURLRequest>(uploadURL(), NSURLRequestReloadIgnoringLocalCacheData, 60.0);
    auto body = ZPKCRHTTPMultipartPostBody::body();
    // There is nothing to send without data, or when neither a report nor a file is given.
    if (!data || (givenReport.isNull() && !filePath)) {
        // Nothing to send. A stored report is dropped; a file's report is not one of this
        // app's stored reports (an extension numbers its own), so its id deletes nothing and
        // the file stays for the next start.
        if (!filePath) deleteStoredReport(reportID);
        return;
    }
    // When another pass is already sending this report or file, this call returns without touching
    // it.
    if (!claim(reportID, filePath)) return;
    // A stored report that a concurrent pass already uploaded and deleted is not sent again, and
    // its claim is dropped because nothing was sent.
    if (!filePath && reportID && !stillStored(*reportID)) {
        release(reportID, filePath);
        return;
    }

    std::string fileName = getCrashFileName(report, isAppExt);
    std::string appName = describe(appNameOf(report));
    std::string appVersion = describe(appVersionOf(report));
    Bytes payload = *data;
    auto config = ZUDMobiConfig::sharedInstance();
    // With encryption on, the key is derived from the app name and version, and .ec marks the
    // encrypted file name.
    if (config->encryptLog()) {
        std::string key = ZUDCrashUploadSettings::cipherKey(appName, appVersion);
        payload = ZUDEncrypt::aesCBCEncryptData(payload, Bytes(key.begin(), key.end())).value_or(Bytes{});
        fileName += ".ec";
    }
    ZUDReporterLog("[Reporter] upload file " + fileName);
    // The single multipart part is named file and carries the generated file name.
    body->appendData(std::move(payload), "file", std::string("application/file"), fileName);

    request->setHTTPMethod("POST");
    request->setHTTPBody(body->data());
    request->setValue(body->contentType(), "Content-Type");
    // No "Content-Encoding": the body itself is a plain multipart body; only the file part
    // holds gzip bytes, which its ".gz" name states.

    ZPKCRHTTPRequestSender::sender()->sendRequest(
        request,
        [reportID, filePath](const NSHTTPURLResponsePtr&, const Bytes& answer) {
            // Success removes the source: the extension file on disk, or the stored report by id.
            if (filePath)
                NSFileManager::defaultManager()->removeItemAtPath(filePath->path());
            else
                deleteStoredReport(reportID);
            // Release comes after deletion, so a concurrent pass cannot claim the id while the
            // report still exists and send it again.
            release(reportID, filePath);
            ZUDReporterLog("[Reporter] upload success: " + std::string(answer.begin(), answer.end()));
        },
        [reportID, filePath](const NSHTTPURLResponsePtr&, const Bytes& answer) {
            // Failure keeps the report or file for a later pass to retry; only the claim is
            // dropped.
            release(reportID, filePath);
            ZUDReporterLog("[Reporter] on failure " + std::string(answer.begin(), answer.end()));
        },
        [reportID, filePath](const NSErrorPtr& error) {
            // A transport error likewise keeps the source and drops only the claim.
            release(reportID, filePath);
            ZUDReporterLog("[Reporter] onError " + NSStringWithFormat("%@", error));
        });
}
