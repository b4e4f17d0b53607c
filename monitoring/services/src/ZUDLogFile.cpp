/*
 * submit checks that a record's type can name a file and that the shared sampling and disk-usage
 * limits allow it. It then queues rendering and appending on the common serial queue and returns
 * kQueued, or returns kDropped. The base appendTo writes nothing, and ZUDLogJSONFile overrides it
 * to hand the text to the writer.
 */
#include <monitoring_services/ZUDLogFile.h>

#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDLogFileNames.h>
#include <monitoring_services/ZUDLogFileWriter.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDSamplingLimitManager.h>

int64_t ZUDLogFile::submit(const std::optional<std::string>& type, bool immediately) {
    // The type names the record's file: one that cannot is refused here, not on the queue.
    if (!type || !ZUDLogFileNames::isUsableLogType(*type)) {
        ZUDLog::log("log record refused: log type %@ cannot name a file", type ? Value(*type) : Value());
        return kDropped;
    }
    // A type over either limit is dropped before any work is queued.
    auto limits = ZUDSamplingLimitManager::sharedInstance();
    if (limits->isSmplingLimit(*type)) return kDropped;
    if (limits->isUseDiskBytesLimit(*type, ZUDPathConfig::logFileDirectoryPath())) return kDropped;
    // The closure owns a shared pointer, so the record lives until the queued block runs; the
    // object must already be owned by a shared_ptr for shared_from_this.
    auto self = std::static_pointer_cast<const ZUDLogFile>(shared_from_this());
    dispatch_async(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(),
                   [self = std::move(self), type = *type, immediately] {
                       // A record that does not render adds nothing to its file.
                       const std::optional<std::string> text = self->toString();
                       if (!text) return;
                       self->appendTo(*ZUDLogFileWriter::sharedInstance(), type, *text, immediately);
                   });
    return kQueued;
}

// The base record renders on the queue but appends nothing.
void ZUDLogFile::appendTo(ZUDLogFileWriter&, const std::string&, const std::string&, bool) const {}
