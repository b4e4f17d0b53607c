// The envelope builder's send trigger: readiness, the send step on the main queue and the
// limits on waiting files.
#include <analytics_common/ZVEnvelopeBuild.h>

#include <analytics_common/ZVCommonLog.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVHelper.h>
#include <analytics_common/ZVNetworkWork.h>
#include <analytics_common/ZVSLNetworkWork.h>
#include <analytics_common/ZVUtils.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_runtime/ObjCRuntime.h>

#include "ZVUploadQueues.h"

namespace {

// The engine's "backstate": 1 means nothing is sent while the app is in the background.
int32_t engineBackstate() {
    // The engine singleton is looked up by class name through the runtime; when it is missing or
    // is not an object, backstate reads as 0, so sending is not held back.
    const auto engine = performClassSelector("ZuzOzevoInternal", "sharedInstance");
    if (!engine || !engine->isObject()) return 0;
    const auto v = performSelector(engine->asObject().get(), "backstate");
    return v ? v->intValue() : 0;
}

}  // namespace

// Keeps only string entries that name something present (lstat, so a dangling link still counts),
// then orders them oldest first; a non-array is left untouched. For example, ["a", 5, "gone"] with
// only "a" on disk becomes ["a"].
void ZVEnvelopeBuild::validateEnvelopeFiles(Value& paths) {
    if (!paths.isArray()) return;
    Value kept = Value::mutableArray();
    for (const Value& p : paths.asArray())
        if (p.isString() && ZVFileUtility::isExistAtPath(p.asStdString())) kept.addObject(p);
    ZVFileUtility::sortFileWithCreatedTime(kept);
    paths = std::move(kept);
}

Value ZVEnvelopeBuild::envelopeFilesForSubFolders() {
    Value out = Value::mutableArray();
    // Each registered subfolder is trimmed to its own limit by deleting its oldest files. With a
    // limit of 2 and 5 files, the 3 oldest are removed. The result is concatenated folder by
    // folder, not sorted across folders.
    for (const auto& [name, limit] : ZVEnvelopeSubFolder::sharedInstance()->envelopeSubFolderDic()) {
        Value files = ZVFileUtility::envelopeFilesWithSubFolder(Value(name));
        if (files.count() == 0) continue;
        validateEnvelopeFiles(files);
        while (files.count() > limit) {
            (void)ZVFileUtility::removeFile(files[0].asStdString());
            files.removeObjectAtIndex(0);
        }
        for (const Value& f : files.asArray()) out.addObject(f);
    }
    return out;
}

// Reports readiness only when no upload runs, the network counts as available and no envelope
// waits. Waiting files start a send instead and report not ready.
bool ZVEnvelopeBuild::isReadyBuild() {
    if (jobRunning()) {
        ZVLOG_COMMON(ZVLogFlagDebug, "common_envelope_debug1");
        return false;
    }
    // A non-empty access string forces status 1 and skips the cached network status.
    const int32_t status = ZVUtils::accessString().empty() ? ZVConfigureCache::sharedInstance()->eNetStatus() : 1;
    if (status == 0) {
        ZVLOG_COMMON(ZVLogFlagDebug, "common_envelope_debug2");
        return false;
    }
    Value root = ZVFileUtility::envelopeFiles();
    validateEnvelopeFiles(root);
    // Subfolders are scanned, and so trimmed, only when the root holds no envelope.
    if (root.count() > 0 || envelopeFilesForSubFolders().count() > 0) {
        ZVLOG_COMMON(ZVLogFlagDebug, "common_envelope_debug3");
        preparePerformLog();
        return false;
    }
    return true;
}

void ZVEnvelopeBuild::preparePerformLog() {
    // The strong reference keeps the builder alive until the queued block runs; the builder must
    // already be owned by a shared_ptr for shared_from_this to work.
    auto self = std::static_pointer_cast<ZVEnvelopeBuild>(shared_from_this());
    dispatch_async(dispatch_get_main_queue(), [self] {
        // getAppState 3 together with backstate 1 skips the send, and the files stay on disk.
        if (ZVHelper::getAppState() == 3 && engineBackstate() == 1) return;
        // Files are listed again because the set may have changed since the caller looked.
        Value root = ZVFileUtility::envelopeFiles();
        validateEnvelopeFiles(root);
        const Value sub = envelopeFilesForSubFolders();
        if (root.count() == 0 && sub.count() == 0) return;
        // Only the root is capped here, dropping the oldest and logging each one; subfolder files
        // were already cut to their own limits.
        while (root.count() > kMaxRootFiles) {
            const std::string oldest = root[0].asStdString();
            (void)ZVFileUtility::removeFile(oldest);
            root.removeObjectAtIndex(0);
            ZVLOG_COMMON(ZVLogFlagWarning, "common_envelope_warn1", Value(int64_t(kMaxRootFiles)),
                         Value(lastPathComponent(oldest)));
        }
        Value all = Value::mutableArray();
        for (const Value& f : root.asArray()) all.addObject(f);
        for (const Value& f : sub.asArray()) all.addObject(f);
        // Sorted again so the upload goes oldest first across the root and the subfolders.
        ZVFileUtility::sortFileWithCreatedTime(all);
        auto work = std::make_shared<ZVNetworkWork>();
        work->setEnvelopeFilePaths(std::move(all));
        // The flag is set before enqueueing so that isReadyBuild sees a job running in the
        // meantime.
        self->setJobRunning(true);
        // Refused once the program's exit began: the files stay for the next launch.
        if (!ZVUploadQueues::enqueue(*self->networkerQueue_, work)) self->setJobRunning(false);
    });
}

void ZVEnvelopeBuild::afterBuild(const Value& body, const std::string& path, const std::string& pathURL) {
    // A dictionary body with a non-null "exception" counts as a failed build.
    const bool failed = body.isDictionary() && !body.objectForKey(Value("exception")).isNull();
    // A successful build for a path URL, with a nonzero access status, is sent alone on the sl
    // queue and leaves jobRunning untouched.
    if (!failed && !pathURL.empty() && ZVUtils::accessStatus() != 0) {
        auto work = std::make_shared<ZVSLNetworkWork>();
        work->setEnvelopeFilePaths(Value::array({Value(path)}));
        (void)ZVUploadQueues::enqueue(*ZVConfigureCache::sharedInstance()->slnetworkerQueue(), work);
    }
    // Builds without a path URL start a send when none is running and the cached network status is
    // nonzero.
    if (pathURL.empty() && !jobRunning() && ZVConfigureCache::sharedInstance()->eNetStatus() != 0) preparePerformLog();
}
