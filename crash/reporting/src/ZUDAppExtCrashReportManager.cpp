/*
 * Finds crash reports that app extensions left as JSON files in the shared app-group container,
 * turns each one into the crash report text, gzips it and hands it to the upload sink.
 * getGroupDirPath finds the directory and sendAllAppExtCrash walks its files one at a time. One
 * shared manager owns a style-0 text filter and the upload sink.
 */
#include <crash_reporting/ZUDAppExtCrashReportManager.h>

#include <mutex>

#include <crash_reporting/ZUDData.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSJSONSerialization.h>

// Every call returns a copy of the same shared pointer. The first call builds it, and
// function-local static initialisation makes that happen only once even across threads.
std::shared_ptr<ZUDAppExtCrashReportManager> ZUDAppExtCrashReportManager::sharedInstance() {
    // Never destroyed: the kits' queues may still reach it while the process exits.
    static const auto* instance =
        new std::shared_ptr<ZUDAppExtCrashReportManager>(std::make_shared<ZUDAppExtCrashReportManager>());
    return *instance;
}

ZUDAppExtCrashReportManager::ZUDAppExtCrashReportManager()
    : appleFmt_(std::make_shared<ZUDCrashReportFilterAppleFmt>(0)), uploadSink_(ZUDCrashReportSinkUp4::sink()) {}

// The result is "<group container>/_zpkcrash" as a directory URL, or nullptr when no group
// identifier is configured or the system gives no container for it.
NSURLPtr ZUDAppExtCrashReportManager::getGroupDirPath() const {
    auto group = ZUDMobiConfig::sharedInstance()->appGroupIdentifier();
    if (!group) return nullptr;
    auto container = NSFileManager::defaultManager()->containerPathForSecurityApplicationGroupIdentifier(*group);
    if (!container) return nullptr;
    return NSURL::fileURLWithPath(*container + "/_zpkcrash", true);
}

void ZUDAppExtCrashReportManager::sendAllAppExtCrash() {
    if (!ZUDMobiConfig::sharedInstance()->appGroupIdentifier()) return;
    NSURLPtr directory = getGroupDirPath();
    if (!directory) return;
    auto files = NSFileManager::defaultManager();
    bool isDirectory = false;
    // Nothing is sent when the path is missing or is a plain file.
    if (!files->fileExistsAtPath(directory->path(), &isDirectory) || !isDirectory) return;
    for (const auto& name : files->contentsOfDirectoryAtPath(directory->path())) {
        NSURLPtr file = directory->URLByAppendingPathComponent(name);
        auto bytes = NSDataFile::dataWithContentsOfFile(file->path());
        // An unreadable file is skipped and left where it is.
        if (!bytes) continue;
        Value report = NSJSONSerialization::JSONObjectWithData(*bytes, 0, nullptr);
        // Anything but a JSON object is rendered as an absent report.
        if (!report.isDictionary()) report = Value();
        std::string text = appleFmt_->toAppleFormat(report);
        NSErrorPtr error;
        auto compressed = zud_gzippedWithCompressionLevel(text, -1, &error);
        // When compression fails or gives no bytes, that file is skipped and the loop goes on to
        // the next.
        if (!compressed || compressed->empty()) continue;
        uploadSink_->uploadToUp4(report, compressed, file, true);
    }
}
