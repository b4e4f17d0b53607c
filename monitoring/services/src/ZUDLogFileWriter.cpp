#include <monitoring_services/ZUDLogFileWriter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <set>

#include <monitoring_services/ZPKWALogManager.h>
#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDLogFileNames.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDTimings.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/NSTimer.h>
#include <platform_foundation/DescriptorWrite.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_runtime/NSDate.h>

#include "ZUDDirectorySize.h"

namespace {

std::mutex& sharedWriterMutex() {
    static std::mutex mutex;
    return mutex;
}

ZUDLogFileWriter::Ptr& sharedWriterSlot() {
    static ZUDLogFileWriter::Ptr* slot = new ZUDLogFileWriter::Ptr();
    return *slot;
}

double writerNow() { return NSDate::date().timeIntervalSince1970(); }

// The last names this process made for new log files. A name holds its hundredth of a second
// of creation, so a file made earlier (by this process or an earlier one) has another name;
// only a name made in the same hundredth can clash, and that one is among these. A new name
// is checked here instead of on disk (two look-ups for every file, and with a send at the end
// of every network batch, a file for nearly every batch).
class RecentNames {
public:
    // Whether the name was free; it is taken either way.
    bool take(const std::string& name) {
        std::lock_guard lock(mutex_);
        if (!names_.insert(name).second) return false;
        order_.push_back(name);
        if (order_.size() > kKept) {
            names_.erase(order_.front());
            order_.pop_front();
        }
        return true;
    }

private:
    // Far more names than files made in one hundredth of a second.
    static constexpr std::size_t kKept = 256;
    std::mutex mutex_;
    std::set<std::string> names_;
    std::deque<std::string> order_;
};

RecentNames& recentNames() {
    static RecentNames* names = new RecentNames();  // for the process: writers are made again in tests
    return *names;
}

// The file-name number: 0..9999 from a per-thread generator (a system call per file otherwise).
uint32_t nameNumber() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator()) % 10000;
}

// Opens the log file for appending, creating it (and the log directory) when missing; never
// through a link. -1 on failure.
int openForAppend(const std::string& path) {
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW;
    int fd = SandboxFile::open(path.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    // The directory went away (removed between passes): make it again.
    (void)NSFileManager::defaultManager()->createDirectoryAtPath(stringByDeletingLastPathComponent(path), true);
    return SandboxFile::open(path.c_str(), flags);
}

// Appends the bytes with one write where the system takes them whole; a write that fails
// part-way is undone, so the file never holds part of a record. `fd` is an open descriptor of
// the file (O_APPEND).
bool appendWholeTo(int fd, const std::string& path, const std::string& bytes, const struct stat& before) {
    const bool written = writeAllToDescriptor(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!written) {
        (void)::ftruncate(fd, before.st_size);
        return false;
    }
    const std::size_t slash = path.rfind('/');
    zud_disk::noteAppend(path.substr(0, slash == std::string::npos ? 0 : slash),
                         std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1), bytes.size());
    return true;
}

// A whole file's content, through a descriptor of its own.
bool appendWhole(const std::string& path, const std::string& bytes) {
    const int fd = openForAppend(path);
    if (fd < 0) return false;
    struct stat info {};
    const bool written = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && appendWholeTo(fd, path, bytes, info);
    ::close(fd);
    return written;
}

// A record line through the element's descriptor, opened at the first append and again when
// its file is gone (its folder removed, say): a record never goes to a file no name reaches.
bool appendRecordLine(ZUDLogFileStreamElement& element, const std::string& line) {
    struct stat info {};
    if (element.appendDescriptor >= 0 && (::fstat(element.appendDescriptor, &info) != 0 || info.st_nlink == 0)) {
        ::close(element.appendDescriptor);
        element.appendDescriptor = -1;
    }
    if (element.appendDescriptor < 0) {
        element.appendDescriptor = openForAppend(element.filePath);
        if (element.appendDescriptor < 0) return false;
        if (::fstat(element.appendDescriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(element.appendDescriptor);
            element.appendDescriptor = -1;
            return false;
        }
    }
    return appendWholeTo(element.appendDescriptor, element.filePath, line, info);
}

}  // namespace

ZUDLogFileStreamElement::~ZUDLogFileStreamElement() {
    if (appendDescriptor >= 0) ::close(appendDescriptor);
}

std::string ZUDLogFileStreamElement::description() const {
    return NSStringWithFormat("------\n%@\n%@\n%f\n%td", Value(type), Value(filePath), fileCreateTime,
                              static_cast<long>(delayUploadSeconds));
}

ZUDLogFileWriter::Ptr ZUDLogFileWriter::sharedInstance() {
    Ptr writer;
    {
        std::lock_guard lock(sharedWriterMutex());
        Ptr& slot = sharedWriterSlot();
        if (slot) return slot;
        slot = std::make_shared<ZUDLogFileWriter>();
        writer = slot;
    }
    writer->startTimer();
    return writer;
}

void ZUDLogFileWriter::resetSharedForTesting() {
    Ptr old;
    {
        std::lock_guard lock(sharedWriterMutex());
        old = std::exchange(sharedWriterSlot(), nullptr);
    }
    if (old) old->stopTimer();
}

ZUDLogFileWriter::ZUDLogFileWriter() = default;

void ZUDLogFileWriter::startTimer() {
    // Made on the main run loop; queued there when asked elsewhere (the file queue may be the
    // first user, and the main thread may be waiting for that queue).
    std::weak_ptr<ZUDLogFileWriter> weak = std::static_pointer_cast<ZUDLogFileWriter>(shared_from_this());
    auto make = [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->timerMutex_);
        if (self->stopped_ || self->checkExpiredFileSrreamTimer_) return;
        self->checkExpiredFileSrreamTimer_ = NSTimer::timerWithTimeInterval(
            ZUDTimings::current().writerInterval, true, [weak](const std::shared_ptr<NSTimer>&) {
                if (auto writer = weak.lock()) writer->checkAndUpdateExpiredFileStreamElement();
            });
        NSRunLoop::mainRunLoop()->addTimer(self->checkExpiredFileSrreamTimer_, NSRunLoopCommonModes);
    };
    if (NSThread::isMainThread()) {
        make();
    } else {
        dispatch_async(dispatch_get_main_queue(), make);
    }
}

void ZUDLogFileWriter::stopTimer() {
    std::shared_ptr<NSTimer> timer;
    {
        std::lock_guard lock(timerMutex_);
        stopped_ = true;
        timer = std::exchange(checkExpiredFileSrreamTimer_, nullptr);
    }
    if (!timer) return;
    if (NSThread::isMainThread()) {
        timer->invalidate();
    } else {
        dispatch_async(dispatch_get_main_queue(), [timer] { timer->invalidate(); });
    }
}

bool ZUDLogFileWriter::hasTimer() const {
    std::lock_guard lock(timerMutex_);
    return checkExpiredFileSrreamTimer_ != nullptr;
}

void ZUDLogFileWriter::appendJSONLogToFileWithType(const std::string& type, const std::string& jsonString,
                                                   bool immediatelySend) {
    const ZUDLogFileStreamElementPtr element =
        findUnsentFileStreamElementWithType(type, std::string(ZUDLogFileNames::kJSONFileType));
    std::string line;
    line.reserve(jsonString.size() + 1);
    line += jsonString;
    line += '\n';
    if (!appendRecordLine(*element, line))
        ZUDLog::log("======ZUD WRITE ERROR %@", Value(NSStringWithFormat("%s: %s", element->filePath.c_str(),
                                                                          std::strerror(errno))));
    if (immediatelySend) (void)changeFileStatusToReadySent(element);
}

void ZUDLogFileWriter::appendTextLogToFileWithType(const std::string& type, const std::optional<std::string>& content,
                                                   bool immediatelySend) {
    if (!content) return;
    const std::string path =
        createUnsentLogFilePathWithType(type, std::string(ZUDLogFileNames::kTextFileType), writerNow());
    // Written whole under the unsent name, then moved: the ready-sent name never holds half
    // a log.
    if (!appendWhole(path, *content)) {
        ZUDLog::log("======ZUD WRITE ERROR %@", Value(path));
        return;
    }
    if (!immediatelySend) return;
    NSErrorPtr error;
    if (!NSFileManager::defaultManager()->moveItemAtPath(path, ZUDLogFileNames::readySentPath(path), &error))
        ZUDLog::log("======ZUD WRITE ERROR %@", Value(error ? error->description() : path));
}

std::string ZUDLogFileWriter::createUnsentLogFilePathWithType(const std::string& type, const std::string& fileType,
                                                              double createTime) {
    const std::string directory = ZUDPathConfig::logFileDirectoryPath();
    std::string path;
    // Two files of one type made in the same hundredth of a second differ only by the number:
    // a name another file holds would mix two files' records.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string name = ZUDLogFileNames::unsentName(fileType, createTime, nameNumber(), type);
        path = stringByAppendingPathComponent(directory, name);
        if (recentNames().take(name)) break;
    }
    ZPKWALogManager::sharedInstance()->addWaRecord_logCreateCount(1);
    return path;
}

ZUDLogFileStreamElementPtr ZUDLogFileWriter::findUnsentFileStreamElementWithType(const std::string& type,
                                                                                const std::string& fileType) {
    const double now = writerNow();
    for (auto it = writerArrays_.rbegin(); it != writerArrays_.rend(); ++it) {
        const ZUDLogFileStreamElement& element = **it;
        if (element.type == type && now - element.fileCreateTime < static_cast<double>(element.delayUploadSeconds))
            return *it;
    }
    auto element = std::make_shared<ZUDLogFileStreamElement>();
    element->type = type;
    element->fileCreateTime = now;
    element->filePath = createUnsentLogFilePathWithType(type, fileType, now);
    element->delayUploadSeconds = kDefaultDelayUploadSeconds;
    const Value actions = ZUDConfigManager::sharedInstance()->appConfigs().objectForKey(Value("actions"));
    for (const Value& action : actions.asArray()) {
        if (action.objectForKey(Value("lt")) != Value(type) ||
            action.objectForKey(Value("opt")) != Value("record_accumulation_time"))
            continue;
        const Value& set = action.objectForKey(Value("set"));
        if (!set.isNull()) element->delayUploadSeconds = set.integerValue();
    }
    writerArrays_.push_back(element);
    return element;
}

bool ZUDLogFileWriter::changeFileStatusToReadySent(const ZUDLogFileStreamElementPtr& element) {
    const std::string ready = ZUDLogFileNames::readySentPath(element->filePath);
    // One rename that never replaces a file of the ready name; a missing file fails it.
    if (::renameat2(AT_FDCWD, element->filePath.c_str(), AT_FDCWD, ready.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == ENOENT) return false;
        auto files = NSFileManager::defaultManager();
        NSErrorPtr error;
        // A file system that cannot refuse to replace: the file manager checks first.
        const bool moved = (err == EINVAL || err == ENOSYS) && files->fileExistsAtPath(element->filePath) &&
                           files->moveItemAtPath(element->filePath, ready, &error);
        if (!moved) {
            ZUDLog::log("log file not made ready: %@",
                        Value(error ? error->description() : NSStringWithFormat("%s: %s", element->filePath.c_str(),
                                                                                std::strerror(err))));
            return false;
        }
    }
    writerArrays_.erase(std::remove(writerArrays_.begin(), writerArrays_.end(), element), writerArrays_.end());
    return true;
}

void ZUDLogFileWriter::checkAndUpdateExpiredFileStreamElement() {
    std::weak_ptr<ZUDLogFileWriter> weak = std::static_pointer_cast<ZUDLogFileWriter>(shared_from_this());
    dispatch_async(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        const double now = writerNow();
        const std::vector<ZUDLogFileStreamElementPtr> snapshot = self->writerArrays_;
        for (const ZUDLogFileStreamElementPtr& element : snapshot)
            if (now - element->fileCreateTime > static_cast<double>(element->delayUploadSeconds))
                (void)self->changeFileStatusToReadySent(element);
        self->reportWaPVRecord();
    });
}

void ZUDLogFileWriter::reportWaPVRecord() {
    ZPKWALogManager::sharedInstance()->recordPVDropRateWithCver(ZUDConfigManager::sharedInstance()->configVersion());
}

bool ZUDLogFileWriter::cutUnfinishedRecord(const std::string& path) {
    const int fd = SandboxFile::open(path.c_str(), O_RDWR | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    off_t end = ok ? info.st_size : 0;
    // Back from the end to the last "\n"; a 4 KiB window at a time.
    char buffer[4096];
    off_t keep = 0;
    bool found = false;
    while (ok && end > 0 && !found) {
        const off_t start = end > static_cast<off_t>(sizeof buffer) ? end - static_cast<off_t>(sizeof buffer) : 0;
        const ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(end - start), start);
        if (n != end - start) {
            ok = false;
            break;
        }
        for (ssize_t i = n - 1; i >= 0; --i) {
            if (buffer[i] == '\n') {
                keep = start + i + 1;
                found = true;
                break;
            }
        }
        end = start;
    }
    if (ok && keep != info.st_size) {
        ok = ::ftruncate(fd, keep) == 0;
        zud_disk::forgetCachedSizes();
    }
    ::close(fd);
    return ok;
}
