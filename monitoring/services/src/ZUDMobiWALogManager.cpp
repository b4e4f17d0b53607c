/*
 * Writes usage-statistics records as text lines into a per-launch file under the caches folder,
 * and uploads the files left by earlier launches. One shared manager, created lazily, renders the
 * common fields into a crash-line template held in two fixed buffers. recordCrashAtCrashTime fills
 * that template in from plain bytes, while the other record methods format a Value dictionary
 * through ZUDWARecordFormat. Every line goes to one descriptor opened for appending. start must
 * run, with statistics enabled, before older files are uploaded and the launch and page-view
 * records are written; a change of international domain swaps the upload URL and re-renders the
 * template.
 */
#include <monitoring_services/ZUDMobiWALogManager.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <crash_reporting/ZPKCRHTTPMultipartPostBody.h>
#include <crash_reporting/ZPKCRHTTPRequestSender.h>
#include <crash_reporting/ZUDCrashReportSinkUp4.h>
#include <crash_reporting/ZUDData.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <monitoring_services/ZUDAppBundleInfo.h>
#include <monitoring_services/ZUDDevice.h>
#include <monitoring_services/ZUDKeptFiles.h>
#include <monitoring_services/ZUDTimings.h>
#include <monitoring_services/ZUDWARecordFormat.h>
#include <platform_foundation/NSCharacterSet.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_foundation/PercentEncoding.h>
#include <platform_foundation/NSUUID.h>
#include <platform_foundation/Sandbox.h>
#include <platform_kernel/Sysctl.h>
#include <platform_net/NSURLRequest.h>

#include <monitoring_services/ZUDOwnFiles.h>

namespace {

// Guards only the shared slot and its creation; each manager's own state is guarded by its mutex_.
std::mutex& sharedMobiWALogMutex() {
    static std::mutex mutex;
    return mutex;
}

// The slot is heap-allocated and never freed, so the shared pointer is not destroyed during static
// destruction at exit.
ZUDMobiWALogManager::Ptr& sharedMobiWALogSlot() {
    static ZUDMobiWALogManager::Ptr* slot = new ZUDMobiWALogManager::Ptr();
    return *slot;
}

// Read without the mutex by existingInstance. It holds a raw pointer to the manager in the slot:
// null before the first sharedInstance and after a reset.
std::atomic<ZUDMobiWALogManager*> existingMobiWALog{nullptr};

// Where the crash line's own values go in its template: bytes no text of a record holds.
enum CrashLineMark : char { kMarkVno = 1, kMarkEventType, kMarkScene, kMarkCrashType, kMarkUUID };

std::string orEmpty(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// Returns 0 when sysctl fails or reports a size other than that of a uint64_t, so callers see zero
// memory rather than a partial value.
uint64_t physicalMemoryBytes() {
    uint64_t bytes = 0;
    std::size_t length = sizeof bytes;
    if (sysctlbyname("hw.memsize", &bytes, &length, nullptr, 0) != 0 || length != sizeof bytes) return 0;
    return bytes;
}

// Rounds nanoseconds to the nearest millisecond: 1,499,999 ns adds 1 ms and 1,500,000 ns adds 2
// ms.
int64_t nowMilliseconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000 + (now.tv_nsec + 500000) / 1000000;
}

// --- fixed-buffer text, for the crash path ---
struct LineBuffer {
    // Caller-owned storage, such as a stack array; the buffer never allocates.
    char* data;
    std::size_t capacity;
    std::size_t length = 0;

    void put(char c) {
        // One byte of capacity is always left unused, and any character beyond that is dropped
        // silently, so a long line is cut instead of overflowing.
        if (length + 1 < capacity) data[length++] = c;
    }
    // A value inside a line: a line break or grave accent would end the record.
    void value(const char* s) {
        // A null string writes nothing.
        for (; s && *s; ++s)
            put(*s == '\n' || *s == '\r' || *s == '`' ? ' ' : *s);
    }
    void number(int64_t n) {
        char digits[24];
        int count = 0;
        // Negating in unsigned arithmetic keeps INT64_MIN representable. Example: -42 gives
        // magnitude 42 and digits stored as '2','4'; then '-', '4' and '2' are put.
        uint64_t magnitude = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
        do
            digits[count++] = char('0' + magnitude % 10);
        while ((magnitude /= 10) != 0);
        if (n < 0) put('-');
        while (count > 0)
            put(digits[--count]);
    }
};

void copyBounded(char* destination, std::size_t capacity, const std::string& text) {
    // capacity must be at least 1, and longer text is cut: a 10-character text into capacity 8
    // copies 7 characters plus the terminator.
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// A query value: the URL-query allowed set without the characters that would end or split a
// pair ("&", "=", "+", "#", "?").
std::string queryEscaped(const std::string& text) {
    // Built once on the first call and then reused. The removed characters get percent-encoded, as
    // does a space, which the query set does not allow.
    static const NSCharacterSet allowed = [] {
        NSCharacterSet set = NSCharacterSet::URLQueryAllowedCharacterSet();
        set.removeCharactersInString("&=+#?");
        return set;
    }();
    return NSString::stringByAddingPercentEncodingWithAllowedCharacters(text, allowed);
}

void closeDescriptor(int fd) {
    // A negative descriptor means none is open, so it is skipped.
    if (fd >= 0) ::close(fd);
}

}  // namespace

ZUDMobiWALogManager::Ptr ZUDMobiWALogManager::sharedInstance() {
    std::lock_guard lock(sharedMobiWALogMutex());
    Ptr& slot = sharedMobiWALogSlot();
    // Creation happens once under the mutex, so concurrent first callers all get the same manager.
    if (!slot) {
        slot = std::make_shared<ZUDMobiWALogManager>();
        // The observer block holds only a weak pointer, so the notification center does not keep
        // the manager alive. After a reset, a late notification finds no manager and does nothing.
        std::weak_ptr<ZUDMobiWALogManager> weak = slot;
        slot->intlObserver_ = NSNotificationCenter::defaultCenter()->addObserverForName(
            ZUDChangeIntlSetupNotification, Value(), nullptr, [weak](const NSNotification& notification) {
                if (auto self = weak.lock()) self->changeIntlDomainNotify(notification);
            });
        // Stored only after the observer is set up, so existingInstance never returns a half-built
        // manager.
        existingMobiWALog.store(slot.get());
    }
    return slot;
}

ZUDMobiWALogManager* ZUDMobiWALogManager::existingInstance() { return existingMobiWALog.load(); }

void ZUDMobiWALogManager::resetSharedForTesting() {
    Ptr old;
    {
        std::lock_guard lock(sharedMobiWALogMutex());
        // The observer is removed after the lock is released. The old manager is destroyed when
        // old goes out of scope, unless some other holder still shares it.
        old = std::exchange(sharedMobiWALogSlot(), nullptr);
        existingMobiWALog.store(nullptr);
    }
    if (old && old->intlObserver_) NSNotificationCenter::defaultCenter()->removeObserver(old->intlObserver_);
}

// The template and a log file are made here, before start, so crash lines have a file to go to
// even if start never runs or statistics are off.
ZUDMobiWALogManager::ZUDMobiWALogManager()
    : waBaseUrl_(ZUDWARecordFormat::baseURL(ZUDMobiConfig::sharedInstance()->intlDomain())) {
    renderCommonFields();
    createWaFileHandle();
}

// The descriptor is taken out first, so no later writeLine can load a number that is already
// closed.
ZUDMobiWALogManager::~ZUDMobiWALogManager() { closeDescriptor(fd_.exchange(-1)); }

std::optional<std::string> ZUDMobiWALogManager::getBasePath() {
    const std::vector<std::string> caches =
        NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    if (caches.empty()) return std::nullopt;
    // The result is <Caches>/ZUDMobi/WALOG. When the system reports no caches folder this is
    // nullopt, and then no file is opened and nothing is uploaded.
    return stringByAppendingPathComponent(stringByAppendingPathComponent(caches.front(), "ZUDMobi"), "WALOG");
}

std::string ZUDMobiWALogManager::hardwareModel() { return ZUDDevice::hardwareModel(); }

std::string ZUDMobiWALogManager::shortVersion() {
    const std::string configured = orEmpty(ZUDMobiConfig::sharedInstance()->appVersion());
    // A configured version wins; an empty or absent one falls back to the bundle's short version.
    return configured.empty() ? ZUDAppBundleInfo::shortVersion() : configured;
}

Value ZUDMobiWALogManager::commonFields() {
    auto config = ZUDMobiConfig::sharedInstance();
    const uint64_t memory = physicalMemoryBytes();
    const std::string model = hardwareModel();
    const std::string version = shortVersion();
    // ram is in mebibytes as a fraction and aram is whole gibibytes, rounded down: 6,442,450,944
    // bytes gives 6144.0 and 6. vno is the current time in milliseconds, as text.
    return Value::dict({
        {Value("pre"), Value(orEmpty(config->appName()))},
        {Value("pkg"), Value(ZUDAppBundleInfo::bundleID())},
        {Value("rom"), Value(ZUDDevice::systemVersion())},
        {Value("model"), Value(model)},
        {Value("cpu"), Value(ZUDDevice::cpuArch())},
        {Value("ram"), Value(double(memory) / 1024 / 1024)},
        {Value("aram"), Value(int64_t(memory / 1024 / 1024 / 1024))},
        {Value("nett"), Value("unknow")},
        {Value("cver"), Value(ZUDMobiConfig::version())},
        {Value("sdk_ver"), Value(ZUDMobiConfig::version())},
        {Value("cseq"), Value("210915201526")},
        {Value("aver"), Value(version)},
        {Value("ver"), Value(version)},
        {Value("sver"), Value("app")},
        {Value("os"), Value("ios")},
        {Value("fr"), Value(model)},
        {Value("seq"), Value(orEmpty(config->buildDate()))},
        {Value("dn"), Value(orEmpty(config->deviceUDID()))},
        {Value("brd"), Value("APPLE")},
        {Value("vno"), Value(NSStringWithFormat("%lld", static_cast<long long>(nowMilliseconds())))},
        {Value("ctag"), Value("zavez")},
    });
}

void ZUDMobiWALogManager::renderCommonFields() {
    Value fields = commonFields();
    // setObject takes the value first and the key second, as the mark loop below shows.
    fields.setObject(Value("crp"), Value("lt"));
    fields.setObject(Value("duvuviviro"), Value("ct"));
    const std::pair<const char*, CrashLineMark> marks[] = {
        {"vno", kMarkVno}, {"et", kMarkEventType}, {"scn", kMarkScene}, {"cty", kMarkCrashType}, {"cuid", kMarkUUID}};
    // Each of the five keys gets a one-byte mark as its value, so the formatted line carries those
    // bytes exactly where recordCrashAtCrashTime later writes the real values.
    for (const auto& [key, mark] : marks)
        fields.setObject(Value(std::string(1, char(mark))), Value(key));
    const std::string line = ZUDWARecordFormat::line(fields);
    std::lock_guard lock(mutex_);
    // The line goes into the buffer that is not currently published, and only then is the index
    // switched. A reader that loaded the old index therefore still reads a complete old template,
    // and the mutex keeps two renders from writing the same spare buffer.
    const int spare = published_.load() == 0 ? 1 : 0;
    copyBounded(crashTemplate_[spare], sizeof crashTemplate_[spare], line);
    published_.store(spare);
}

void ZUDMobiWALogManager::start() {
    if (!ZUDMobiConfig::sharedInstance()->enableWaStat()) return;
    // Renders with the configuration as it is now. The new file is opened before uploading, so the
    // file opened by the constructor counts as an earlier one: it is uploaded when it has lines
    // and removed when empty.
    renderCommonFields();
    createWaFileHandle();
    uploadWAData();
    addPV();
    Value record = commonFields();
    record.setObject(Value("crp"), Value("lt"));
    record.setObject(Value("appstore"), Value("c_channel"));
    record.setObject(Value("1"), Value("et"));
    appendInfo(record);
}

void ZUDMobiWALogManager::addPV() {
    if (!ZUDMobiConfig::sharedInstance()->enableWaStat()) return;
    Value record = commonFields();
    record.setObject(Value("pv"), Value("lt"));
    record.setObject(Value("duvuviviro"), Value("ct"));
    record.setObject(Value("1"), Value("pv"));
    appendInfo(record);
}

void ZUDMobiWALogManager::recordCrash(int64_t eventType, int64_t scene, int64_t crashType) {
    // Writes the same record with an empty crash UUID.
    recordCrash(eventType, scene, crashType, std::string());
}

void ZUDMobiWALogManager::recordCrash(int64_t eventType, int64_t scene, int64_t crashType,
                                      const std::string& crashUUID) {
    if (!ZUDMobiConfig::sharedInstance()->enableWaStat()) return;
    Value record = commonFields();
    record.setObject(Value("crp"), Value("lt"));
    record.setObject(Value("duvuviviro"), Value("ct"));
    record.setObject(Value(eventType), Value("et"));
    record.setObject(Value(scene), Value("scn"));
    record.setObject(Value(crashType), Value("cty"));
    record.setObject(Value(crashUUID), Value("cuid"));
    appendInfo(record);
}

void ZUDMobiWALogManager::recordCrashAtCrashTime(int64_t eventType, int64_t scene, int64_t crashType,
                                                 const char* crashUUID) {
    // The configuration exists by now (the installation made both at start); its switch is a
    // plain field.
    if (!ZUDMobiConfig::sharedInstance()->enableWaStat()) return;
    // A negative index means no template has been published yet, and then no line is written.
    const int which = published_.load();
    if (which < 0) return;
    // The line is built on the stack from only the published template and the arguments; no Value
    // or std::string is made here or in writeLine.
    char storage[kCrashLineCapacity];
    LineBuffer line{storage, sizeof storage};
    // Template bytes other than the five marks are copied as they are. Each mark becomes a number
    // or the UUID, and line breaks and grave accents in the UUID become spaces.
    for (const char* t = crashTemplate_[which]; *t; ++t) {
        switch (*t) {
            case kMarkVno:
                line.number(nowMilliseconds());
                break;
            case kMarkEventType:
                line.number(eventType);
                break;
            case kMarkScene:
                line.number(scene);
                break;
            case kMarkCrashType:
                line.number(crashType);
                break;
            case kMarkUUID:
                line.value(crashUUID);
                break;
            default:
                line.put(*t);
        }
    }
    // A line cut at the buffer's end still ends as a line.
    if (line.length > 0 && storage[line.length - 1] != '\n') storage[line.length - 1] = '\n';
    writeLine(std::string_view(storage, line.length));
}

void ZUDMobiWALogManager::appendInfo(const Value& record) {
    const std::string line = fieldsToString(record);
    // An empty formatted record writes nothing.
    if (!line.empty()) writeLine(line);
}

void ZUDMobiWALogManager::writeLine(std::string_view line) const {
    const int fd = fd_.load();
    // The write result is ignored. Because the descriptor was opened with O_APPEND, each write,
    // from whichever thread, lands at the end of the file.
    if (fd >= 0) (void)zud_files::writeAll(fd, line.data(), line.size());  // else no file could be opened
}

std::string ZUDMobiWALogManager::fieldsToString(const Value& record) { return ZUDWARecordFormat::line(record); }

ZUDMobiWALogManager::Bytes ZUDMobiWALogManager::fieldsToEncryptData(const Value& record) {
    const std::string line = fieldsToString(record);
    return waDataToEncryptAndGzipData(Bytes(line.begin(), line.end()));
}

ZUDMobiWALogManager::Bytes ZUDMobiWALogManager::waDataToEncryptAndGzipData(const Bytes& content) {
    NSErrorPtr error;
    // The content is gzipped and the result is encrypted; any compression error is not checked.
    return ZUDWARecordFormat::encryptedBody(zud_gzippedWithCompressionLevel(content, -1, &error));
}

Value ZUDMobiWALogManager::reqParams() {
    auto config = ZUDMobiConfig::sharedInstance();
    // Each call takes a fresh millisecond timestamp, so every upload request gets its own query.
    return ZUDWARecordFormat::queryFields(config->intlDomain(), orEmpty(config->deviceUDID()),
                                          NSStringWithFormat("%lld", static_cast<long long>(nowMilliseconds())));
}

// The first pair gets "?" and the rest get "&", in the dictionary's iteration order; params that
// are not a dictionary leave the base URL as it is. Example: {a: "x y", b: "1&2"} on base B gives
// B?a=x%20y&b=1%262.
std::string ZUDMobiWALogManager::reqParamsToReqURL(const std::string& baseURL, const Value& params) {
    std::string url = baseURL;
    bool first = true;
    if (params.isDictionary()) {
        for (const auto& [key, value] : params.asDictionary()) {
            url += first ? "?" : "&";
            first = false;
            url += queryEscaped(ZUDWARecordFormat::text(key)) + "=" + queryEscaped(ZUDWARecordFormat::text(value));
        }
    }
    return url;
}

void ZUDMobiWALogManager::createWaFileHandle() {
    const std::optional<std::string> directory = getBasePath();
    if (!directory) return;
    auto files = NSFileManager::defaultManager();
    // Creates the directory, with any intermediate folders, when it is missing. A failure here
    // only shows up later as a failed open.
    if (!files->fileExistsAtPath(*directory)) (void)files->createDirectoryAtPath(*directory, true);
    // Files of earlier launches that no collector took (every launch opens one, even with
    // the statistics off) go after a while.
    const std::string previous = currentLogFileName();
    (void)zud_kept_files::expire(
        *directory, [&previous](const std::string& name) { return name != previous; }, zud_kept_files::kMaxWaitingFiles,
        "statistics");
    // Each call uses a fresh UUID name, and the file is created exclusively, so an existing file
    // is never reused.
    const std::string name = NSStringWithFormat("%@.log", Value(NSUUID::UUID()->UUIDString()));
    int fd = zud_files::createOwnFile(stringByAppendingPathComponent(*directory, name));
    if (fd >= 0) {
        // Every line goes to the end, whoever writes it.
        const int flags = ::fcntl(fd, F_GETFL);
        // If O_APPEND cannot be added, the descriptor is dropped: fd becomes -1 and writeLine
        // writes nothing.
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    {
        std::lock_guard lock(mutex_);
        // The new name is recorded even when opening failed, so uploadWAData still skips it.
        currentLogFileName_ = name;
    }
    // The new descriptor is published atomically, and only then is the old one closed.
    closeDescriptor(fd_.exchange(fd));
}

void ZUDMobiWALogManager::uploadWAData() {
    const std::optional<std::string> directory = getBasePath();
    if (!directory) return;
    auto files = NSFileManager::defaultManager();
    NSErrorPtr listError;
    const std::vector<std::string> names = files->contentsOfDirectoryAtPath(*directory, &listError);
    // The current file is skipped, since lines are still being appended to it.
    const std::string current = currentLogFileName();
    for (const std::string& name : names) {
        if (name == current) continue;
        const std::string path = stringByAppendingPathComponent(*directory, name);
        std::optional<Bytes> content = zud_kept_files::readWaiting(path, kMaxFileBytes, "statistics file");
        if (!content) continue;  // a link, a folder: not ours to send
        // An empty file carries no records, so it is removed without sending a request.
        if (content->empty()) {
            (void)files->removeItemAtPath(path);
            continue;
        }
        // A file that fails the format check is set aside with the reason and not sent.
        if (std::optional<std::string> why = ZUDWARecordFormat::damage(*content)) {
            (void)zud_kept_files::setAside(path, *why, "statistics file");
            continue;
        }
        // The URL is built for each file, each time with its own timestamp.
        NSURLPtr url = NSURL::URLWithString(reqParamsToReqURL(waBaseUrl(), reqParams()));
        // When the URL cannot be built the loop stops, and this file and the rest stay for a later
        // start.
        if (!url) return;  // the rest wait for the next start
        auto request = std::make_shared<NSMutableURLRequest>(url, NSURLRequestReloadIgnoringLocalCacheData,
                                                             ZUDTimings::current().requestTimeout);
        request->setHTTPMethod("POST");
        request->setHTTPBody(waDataToEncryptAndGzipData(*content));
        // The body is the encrypted stream itself, neither a form nor a gzip stream on the wire.
        request->setValue(std::string("application/octet-stream"), "Content-Type");
        // The file is removed only in the response callback. Until a response comes it stays in
        // the folder and is sent again at a later start.
        ZPKCRHTTPRequestSender::sender()->sendRequest(
            request,
            [path](const NSHTTPURLResponsePtr&, const Bytes&) {
                (void)NSFileManager::defaultManager()->removeItemAtPath(path);
            },
            nullptr, nullptr);
    }
}

// Copied under the mutex because changeIntlDomainNotify may replace it from the notification's
// thread.
std::string ZUDMobiWALogManager::waBaseUrl() const {
    std::lock_guard lock(mutex_);
    return waBaseUrl_;
}

std::string ZUDMobiWALogManager::currentLogFileName() const {
    std::lock_guard lock(mutex_);
    return currentLogFileName_;
}

void ZUDMobiWALogManager::changeIntlDomainNotify(const NSNotification&) {
    std::string url = ZUDWARecordFormat::baseURL(ZUDMobiConfig::sharedInstance()->intlDomain());
    {
        std::lock_guard lock(mutex_);
        waBaseUrl_ = std::move(url);
    }
    // Re-rendered so that new crash lines carry the current common fields.
    renderCommonFields();
}
