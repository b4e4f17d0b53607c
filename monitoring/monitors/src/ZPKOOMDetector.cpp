/*
 * Detects at the next launch that the previous run ended in the foreground with neither a crash
 * nor a terminate recorded, then uploads a gzip record of that ending. The constructor reads the
 * previous run's exit-state files under the user Library's ZUDMobi/ExitState folder, then
 * overwrites the status with "running". Notification handlers keep a background marker and the
 * status word current, and syncUserInfo keeps a JSON copy of the host's user info for the next
 * launch. checkOOMLastLaunch turns a detected ending into a saved record on a global queue.
 * sendOOMCrashRecord uploads every finished record in the folder and deletes each one only after a
 * successful upload; the crash installation reaches the singleton through hooks registered during
 * static initialization.
 */
#include <monitoring_monitors/ZPKOOMDetector.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <crash_installation/ZUDMonitorHooks.h>
#include <crash_reporting/ZPKCRHTTPMultipartPostBody.h>
#include <crash_reporting/ZPKCRHTTPRequestSender.h>
#include <crash_reporting/ZUDCrashUploadSettings.h>
#include <crash_reporting/ZUDData.h>
#include <crash_reporting/ZUDEncrypt.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <monitoring_services/ZUDKeptFiles.h>
#include <monitoring_services/ZUDMobiWALogManager.h>
#include <monitoring_services/ZUDOwnFiles.h>
#include <monitoring_services/ZUDDevice.h>
#include <monitoring_services/ZUDTimings.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/SandboxFile.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/NSUUID.h>
#include <platform_foundation/Sandbox.h>
#include <platform_net/NSURLRequest.h>
#include <platform_uikit/UIApplication.h>

namespace {

// Raw pointer to the singleton, set once inside sharedInstance. The recordCrash hook reads it, so
// recording a crash never constructs the detector.
std::atomic<ZPKOOMDetector*> existingDetector{nullptr};

// Records whose upload is on its way: a second sending pass leaves them alone.
std::mutex& recordsInFlightLock() {
    // Function-local statics, so the lock and the set exist whenever they are first used,
    // whichever pass or request callback comes first.
    static std::mutex mutex;
    return mutex;
}
// Allocated with new and never deleted, so the set is never destroyed and stays valid for any late
// request callback.
std::set<std::string>& recordsInFlight() {
    static auto* paths = new std::set<std::string>();
    return *paths;
}

// Every finished record's name ends with this, because getCrashFileName appends ".mem.gz". A name
// ending in ".mem.gz.partial" does not match.
constexpr char kRecordSuffix[] = "mem.gz";
// A record being written; never taken for a finished one.
constexpr char kPartialSuffix[] = ".partial";

// "x_0_0.mem.gz" ends with "mem.gz", while "x.mem.gz.partial" does not. An empty suffix always
// matches.
bool hasSuffix(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Reads at most kMaxFileBytes. An unreadable file yields the empty string, which detectOOMCrash
// never takes for "running".
std::string readState(const std::string& path) {
    std::optional<std::vector<uint8_t>> bytes = zud_files::readOwnFile(path, ZPKOOMDetector::kMaxFileBytes);
    return bytes ? zud_stringFromUTF8Replacing(*bytes) : std::string();
}

// Exit-state words, also from the crash path.
bool writeText(const char* path, const char* text) {
    // O_TRUNC drops the tail of a longer earlier word, so "crash" written over "terminate" leaves
    // just "crash"; no NUL is written.
    return zud_files::writeOwnFile(path, O_TRUNC, text, std::strlen(text));
}

// Splits at every '_': "a_b_c" gives {"a","b","c"} and "a__b" gives {"a","","b"}. A name with no
// '_' gives one field holding the whole name.
std::vector<std::string> splitFields(const std::string& name) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find('_', start);
        fields.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

}  // namespace

// Creates the detector once under std::call_once, in a heap shared_ptr that is never freed, so the
// instance is never destroyed. The raw pointer is published inside the same once-block, after
// construction has finished.
std::shared_ptr<ZPKOOMDetector> ZPKOOMDetector::sharedInstance() {
    static std::once_flag once;
    static std::shared_ptr<ZPKOOMDetector>* instance = nullptr;
    std::call_once(once, [] {
        instance = new std::shared_ptr<ZPKOOMDetector>(std::make_shared<ZPKOOMDetector>());
        existingDetector.store(instance->get());
    });
    return *instance;
}

// Returns null until sharedInstance has run once; it never constructs anything.
ZPKOOMDetector* ZPKOOMDetector::existingInstance() { return existingDetector.load(); }

// Yields <Library>/ZUDMobi/ExitState from the first user-domain Library directory, or nullopt when
// the search finds none.
std::optional<std::string> ZPKOOMDetector::getBasePath() {
    const std::vector<std::string> library =
        NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, true);
    if (library.empty()) return std::nullopt;
    return stringByAppendingPathComponent(stringByAppendingPathComponent(library.front(), "ZUDMobi"), "ExitState");
}

// Order matters here. The previous run's status is read before recordRunning overwrites it, and
// the user-info file is read and deleted before this run writes its own. With no base path the
// path fields stay empty, and the writers that check them return early.
ZPKOOMDetector::ZPKOOMDetector()
    : uploadURL_(ZUDCrashUploadSettings::uploadURL(ZUDMobiConfig::sharedInstance()->intlDomain())) {
    // Fourteen digits, year through second, form the timestamp field of each record name.
    dateFormatter_.setDateFormat("yyyyMMddHHmmss");
    const std::optional<std::string> base = getBasePath();
    if (!base) return;  // no library directory: nothing is recorded
    stateDirectory_ = *base;
    auto files = NSFileManager::defaultManager();
    if (!files->fileExistsAtPath(stateDirectory_)) (void)files->createDirectoryAtPath(stateDirectory_, true);
    const std::string appState = stringByAppendingPathComponent(stateDirectory_, "appState");
    // The path goes into a fixed char buffer that recordAppStatus hands straight to writeText. The
    // test keeps room for the terminating NUL, so a buffer of N bytes takes at most N-1
    // characters; a longer path leaves the buffer as it was.
    if (appState.size() < sizeof appStatusFile_)
        std::memcpy(appStatusFile_, appState.c_str(), appState.size() + 1);
    else
        NSLog("ZPKOOMDetector: %s is longer than the %zu bytes the system takes: the app's status is not kept",
              appState.c_str(), sizeof appStatusFile_ - 1);
    userInfoFile_ = stringByAppendingPathComponent(stateDirectory_, "userInfo");
    backgroundStateFile_ = stringByAppendingPathComponent(stateDirectory_, "BackgroundState");

    // Each observer block captures the raw this and calls one member handler. The destructor
    // removes every block.
    auto center = NSNotificationCenter::defaultCenter();
    const std::pair<const char*, void (ZPKOOMDetector::*)()> handlers[] = {
        {UIApplicationDidEnterBackgroundNotification, &ZPKOOMDetector::handleBackgroundNotification},
        {UIApplicationWillEnterForegroundNotification, &ZPKOOMDetector::handleForegroundNotification},
        {UIApplicationWillTerminateNotification, &ZPKOOMDetector::handleTerminateNotification},
        {UIApplicationDidReceiveMemoryWarningNotification, &ZPKOOMDetector::handleMemoryWarningNotification},
    };
    // The tokens are kept only so the destructor can remove them.
    for (const auto& [name, handler] : handlers) {
        observers_.push_back(center->addObserverForName(
            name, Value(), nullptr, [this, handler](const NSNotification&) { (this->*handler)(); }));
    }

    // The word the previous run left last: "running", "crash" or "terminate", or empty if the file
    // is absent.
    if (files->fileExistsAtPath(appState)) satatusContents_ = readState(appState);
    // Taken only if it parses to a dictionary. The file is deleted either way, so no later launch
    // reuses it.
    if (files->fileExistsAtPath(userInfoFile_)) {
        std::optional<std::vector<uint8_t>> bytes = zud_files::readOwnFile(userInfoFile_, kMaxFileBytes);
        if (bytes) {
            Value parsed = NSJSONSerialization::JSONObjectWithData(*bytes);
            if (parsed.isDictionary()) lastUserInfo_ = parsed;
        }
        (void)files->removeItemAtPath(userInfoFile_);
    }
    // From here on the file says "running" until a crash or a termination is recorded. A run that
    // is killed without either leaves it so.
    recordRunning();
    // Records of earlier runs that no collector took, and saves a crash cut short, expire.
    (void)zud_kept_files::expire(
        stateDirectory_,
        [](const std::string& name) { return hasSuffix(name, kRecordSuffix) || hasSuffix(name, kPartialSuffix); },
        kMaxRecords, "out-of-memory record");
    // The marker exists only if the previous run entered the background and never returned. It is
    // consumed, so it counts for one launch only.
    if (files->fileExistsAtPath(backgroundStateFile_)) {
        (void)files->removeItemAtPath(backgroundStateFile_);
        appWasBackgroundedOnExit_ = true;
    }
}

// Unregisters the observers whose blocks hold the raw this.
ZPKOOMDetector::~ZPKOOMDetector() {
    auto center = NSNotificationCenter::defaultCenter();
    for (const auto& observer : observers_)
        center->removeObserver(observer);
}

// True only when the previous run's last word was "running" and it did not end in the background.
// Such a run recorded no crash and received no terminate notification.
bool ZPKOOMDetector::detectOOMCrash() const { return satatusContents_ == "running" && !appWasBackgroundedOnExit_; }

bool ZPKOOMDetector::checkOOMLastLaunch() {
    // The exchange lets only the first qualifying call in a process through. Every later call
    // returns false and writes no second log entry or record.
    if (!detectOOMCrash() || hasWriteLog_.exchange(true)) return false;
    ZUDMobiWALogManager::sharedInstance()->recordCrash(4, 1, 2);
    // The block holds a shared_ptr, so the detector lives until the save finishes.
    // shared_from_this requires shared_ptr ownership, which sharedInstance provides.
    auto self = std::static_pointer_cast<ZPKOOMDetector>(shared_from_this());
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [self] {
        // The launch's sending pass may have listed the folder before the record was there:
        // the record then goes now, not a launch later.
        if (self->saveCrashFile() && self->sendingPassStarted_.load()) self->sendOOMCrashRecord();
    });
    return true;
}

void ZPKOOMDetector::recordRunning() { recordAppStatus("running"); }

void ZPKOOMDetector::recordCrash() {
    // hasCrash_ stops the terminate handler from replacing "crash" with "terminate" afterwards.
    hasCrash_.store(true);
    recordAppStatus("crash");
}

void ZPKOOMDetector::recordAppStatus(const char* status) {
    // A zero first byte means the constructor stored no path, and nothing is written.
    if (appStatusFile_[0] != '\0') (void)writeText(appStatusFile_, status);
}

// Keeps currentUserInfo_ and its file in step under lock_. The file becomes lastUserInfo_ at the
// next launch.
void ZPKOOMDetector::syncUserInfo(const Value& userInfo) {
    std::lock_guard lock(lock_);
    if (userInfoFile_.empty()) return;
    // Anything but a dictionary clears the stored info and deletes the file, so the next launch's
    // record starts from an empty dictionary.
    if (!userInfo.isDictionary()) {
        currentUserInfo_ = Value();
        (void)NSFileManager::defaultManager()->removeItemAtPath(userInfoFile_);
        return;
    }
    currentUserInfo_ = userInfo;
    Value stored = userInfo.mutableCopy();
    const int64_t warnings = memoryWarningTime_.load();
    // The warning count is stored as a string, and only after at least one warning; after three
    // warnings the file holds "memWarning": "3".
    if (warnings >= 1) stored.setObject(Value(std::to_string(warnings)), Value("memWarning"));
    NSErrorPtr error;
    const Value::Data json = NSJSONSerialization::dataWithJSONObject(stored, NSJSONWritingPrettyPrinted, &error);
    // On a serialization error, the file from the previous sync stays as it was.
    if (!error) (void)NSDataFile::writeToFile(json, userInfoFile_, true);
}

void ZPKOOMDetector::setOOMWritenHandler(WrittenHandler handler) {
    std::lock_guard lock(lock_);
    OOMWritenHandler_ = std::move(handler);
}

// Name fields in order: app name, short version, build date, UUID, timestamp, then "0" and "0". A
// missing app name or build date leaves that field empty. sendMemCrashReport takes its cipher key
// from the first two fields.
std::string ZPKOOMDetector::getCrashFileName() const {
    auto config = ZUDMobiConfig::sharedInstance();
    return config->appName().value_or(std::string()) + "_" + ZUDMobiWALogManager::shortVersion() + "_" +
           config->buildDate().value_or(std::string()) + "_" + NSUUID::UUID()->UUIDString() + "_" +
           dateFormatter_.stringFromDate(NSDate::date()) + "_0_0.mem.gz";
}

// Builds the record from the previous run's user info plus this device's fields. Returns false on
// any serialization, compression, write or rename failure.
bool ZPKOOMDetector::saveCrashFile() {
    if (stateDirectory_.empty()) return false;
    auto config = ZUDMobiConfig::sharedInstance();
    // A copy, so lastUserInfo_ itself gains no device fields.
    Value record = lastUserInfo_.isDictionary() ? lastUserInfo_.mutableCopy() : Value::mutableDictionary();
    record.setObject(Value(ZUDDevice::systemVersion()), Value("osVer"));
    record.setObject(Value(ZUDMobiWALogManager::hardwareModel()), Value("Model"));
    record.setObject(Value(config->deviceUDID().value_or(std::string())), Value("UerID"));
    if (std::optional<std::string> zdid = config->zdid()) record.setObject(Value(*zdid), Value("zdid"));
    // The previous run's status word, which detectOOMCrash required to be "running".
    record.setObject(Value(satatusContents_), Value("exitStatus"));
    NSErrorPtr error;
    const Value::Data json = NSJSONSerialization::dataWithJSONObject(record, NSJSONWritingPrettyPrinted, &error);
    if (error) return false;
    std::string text(json.begin(), json.end());
    // Copied under lock_ and called outside it, so a handler that calls setOOMWritenHandler or
    // syncUserInfo does not block on lock_.
    WrittenHandler handler;
    {
        std::lock_guard lock(lock_);
        handler = OOMWritenHandler_;
    }
    // The handler's text follows a blank line, and recordDamage checks only the JSON before the
    // first "\n\n". A handler that returns nullopt still adds the blank line.
    if (handler) text += "\n\n" + handler().value_or(std::string());
    std::optional<ZUDBytes> compressed = zud_gzippedWithCompressionLevel(text, -1, &error);
    if (!compressed) return false;
    // Under a name no sending pass takes, then renamed whole.
    const std::string path = stringByAppendingPathComponent(stateDirectory_, getCrashFileName());
    const std::string partial = path + kPartialSuffix;
    // A failed write or rename removes the partial file rather than leaving it for expiry.
    if (!zud_files::writeOwnFile(partial.c_str(), O_TRUNC, compressed->data(), compressed->size())) {
        (void)NSFileManager::defaultManager()->removeItemAtPath(partial);
        return false;
    }
    // Because of the rename, the finished name appears only with complete contents, so a
    // concurrent sending pass never reads a half-written record.
    if (!SandboxFile::rename(partial.c_str(), path.c_str())) {
        (void)NSFileManager::defaultManager()->removeItemAtPath(partial);
        return false;
    }
    return true;
}

// Covers records from earlier launches too, including ones whose upload failed before.
void ZPKOOMDetector::sendOOMCrashRecord() {
    if (stateDirectory_.empty()) return;
    // Before the listing: a record saved after it is sent by its saver (see checkOOMLastLaunch).
    sendingPassStarted_.store(true);
    const std::vector<std::string> names = NSFileManager::defaultManager()->contentsOfDirectoryAtPath(stateDirectory_);
    for (const std::string& name : names) {
        if (!hasSuffix(name, kRecordSuffix)) continue;
        const std::string path = stringByAppendingPathComponent(stateDirectory_, name);
        // Taken before it is read: a pass that finds it gone (sent and deleted by another pass
        // meanwhile) sends nothing, so no record goes twice.
        {
            std::lock_guard lock(recordsInFlightLock());
            // Skips a path already claimed by another pass or by an upload still in progress.
            if (!recordsInFlight().insert(path).second) continue;
        }
        std::optional<Bytes> bytes = zud_kept_files::readWaiting(path, kMaxFileBytes, "out-of-memory record");
        // An unreadable record stays on disk and is released for a later pass. A damaged one is
        // set aside under the reason recordDamage gave.
        std::optional<std::string> damage = bytes ? recordDamage(*bytes) : std::nullopt;
        // The claim stays held here; sendMemCrashReport's callbacks release it when the request
        // ends.
        if (bytes && !damage) {
            sendMemCrashReport(path, *bytes);
            continue;
        }
        if (damage) (void)zud_kept_files::setAside(path, *damage, "out-of-memory record");
        std::lock_guard lock(recordsInFlightLock());
        recordsInFlight().erase(path);
    }
}

// Returns why the record cannot be sent, or nullopt when it is a gzip stream whose text, up to the
// first blank line, is a JSON object.
std::optional<std::string> ZPKOOMDetector::recordDamage(const Bytes& data) {
    if (data.empty()) return std::string("an empty file");
    NSErrorPtr error;
    const std::optional<ZUDBytes> text = zud_gunzippedWithError(data, &error, kMaxRecordTextBytes);
    if (!text) return "not a gzip stream (" + (error ? error->localizedDescription() : std::string()) + ")";
    const std::string_view whole(reinterpret_cast<const char*>(text->data()), text->size());
    // With no blank line, find gives npos and substr keeps the whole text.
    const std::string_view json = whole.substr(0, whole.find("\n\n"));
    if (!NSJSONSerialization::JSONObjectWithData(json, 0, &error).isDictionary() || error)
        return std::string("its text is not a JSON object");
    return std::nullopt;
}

void ZPKOOMDetector::sendMemCrashReport(const std::string& path, const Bytes& data) {
    auto request = std::make_shared<NSMutableURLRequest>(uploadURL_, NSURLRequestReloadIgnoringLocalCacheData,
                                                         ZUDTimings::current().requestTimeout);
    request->setHTTPMethod("POST");
    std::string fileName = lastPathComponent(path);
    Bytes payload = data;
    const std::vector<std::string> fields = splitFields(fileName);
    // Encrypts only when the config asks for it and the name has at least three fields. The key
    // comes from the first two fields, the app name and the short version as getCrashFileName
    // writes them.
    if (ZUDMobiConfig::sharedInstance()->encryptLog() && fields.size() >= 3) {
        const std::string key = ZUDCrashUploadSettings::cipherKey(fields[0], fields[1]);
        std::optional<Bytes> encrypted = ZUDEncrypt::aesCBCEncryptData(data, Bytes(key.begin(), key.end()));
        // If encryption fails or yields nothing, the plain gzip bytes go out under the plain name.
        // The ".ec" suffix marks an encrypted file part.
        if (encrypted && !encrypted->empty()) {
            payload = std::move(*encrypted);
            fileName += ".ec";
        }
    }
    auto body = ZPKCRHTTPMultipartPostBody::body();
    body->appendData(std::move(payload), "file", std::string("application/file"), fileName);
    request->setHTTPBody(body->data());
    request->setValue(body->contentType(), "Content-Type");
    // No "Content-Encoding", as the crash upload: the form is plain; its file part is gzip.
    auto release = [path] {
        // Releases the claim so a later pass may pick this path again.
        std::lock_guard lock(recordsInFlightLock());
        recordsInFlight().erase(path);
    };
    // The first callback deletes the record and then releases it. The other two only release, so a
    // rejected or failed upload leaves the file for the next sending pass.
    ZPKCRHTTPRequestSender::sender()->sendRequest(
        request,
        [path, release](const NSHTTPURLResponsePtr&, const Bytes&) {
            (void)NSFileManager::defaultManager()->removeItemAtPath(path);
            release();
        },
        [release](const NSHTTPURLResponsePtr&, const Bytes&) { release(); },
        [release](const NSErrorPtr&) { release(); });
}

// The marker tells the next launch that this run was last in the background. It is removed again
// on return to the foreground.
void ZPKOOMDetector::handleBackgroundNotification() {
    if (!backgroundStateFile_.empty()) (void)writeText(backgroundStateFile_.c_str(), "background");
}

void ZPKOOMDetector::handleForegroundNotification() {
    if (!backgroundStateFile_.empty()) (void)NSFileManager::defaultManager()->removeItemAtPath(backgroundStateFile_);
}

void ZPKOOMDetector::handleTerminateNotification() {
    // A recorded crash keeps its word. Otherwise a normal termination replaces "running", so the
    // next launch reports nothing.
    if (!hasCrash_.load()) recordAppStatus("terminate");
}

void ZPKOOMDetector::handleMemoryWarningNotification() {
    // The count only grows. Re-syncing rewrites the user-info file with the new count.
    memoryWarningTime_.fetch_add(1);
    Value current;
    {
        std::lock_guard lock(lock_);
        // Copied under lock_ and passed on after the lock is released, because syncUserInfo locks
        // the same non-recursive mutex.
        current = currentUserInfo_;
    }
    syncUserInfo(current);
}

// --- the crash installation's hooks, installed at class load ---
namespace {

// Every hook except recordCrash goes through sharedInstance and so creates the detector on first
// use. recordCrash acts only on a detector that already exists.
const ZUDOutOfMemoryDetectorHooks kDetectorHooks = [] {
    ZUDOutOfMemoryDetectorHooks hooks;
    hooks.start = [] { ZPKOOMDetector::sharedInstance()->start(); };
    hooks.recordCrash = [] {
        if (ZPKOOMDetector* detector = ZPKOOMDetector::existingInstance()) detector->recordCrash();
    };
    hooks.sendOOMCrashRecord = [] { ZPKOOMDetector::sharedInstance()->sendOOMCrashRecord(); };
    hooks.syncUserInfo = [](const Value& userInfo) { ZPKOOMDetector::sharedInstance()->syncUserInfo(userInfo); };
    hooks.checkOOMLastLaunch = [] { return ZPKOOMDetector::sharedInstance()->checkOOMLastLaunch(); };
    hooks.isLastRunningStateBackground = [] {
        return ZPKOOMDetector::sharedInstance()->isLastRunningStateBackground();
    };
    hooks.setOOMWritenHandler = [](ZUDOOMWrittenHandler handler) {
        ZPKOOMDetector::sharedInstance()->setOOMWritenHandler(std::move(handler));
    };
    return hooks;
}();

const bool detectorHooksInstalled = [] {
    // Runs during static initialization and passes the address of the static hooks table, which
    // lasts for the whole process.
    ZUDSetOutOfMemoryDetectorHooks(&kDetectorHooks);
    return true;
}();

}  // namespace
