#include <crash_core/CRAppState.h>

#include <crash_core/CRFileUtils.h>
#include <crash_core/CRJSONCodec.h>
#include <crash_core/CRLogger.h>

#include <platform_foundation/SandboxFile.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kMaxStateFileSize = 50000;
constexpr int kDecodeBufferSize = 1000;
constexpr int kFormatVersion = 1;

CRAppState gState;
char* gStateFilePath = nullptr;
std::atomic<bool> gEnabled{false};
double (*gClock)() = nullptr;

double now() {
    if (gClock) return gClock();
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec / 1000) / 1e6;
}

double timeSinceTransition() { return now() - gState.appStateTransitionTime; }

// --- loading ---
//
// Members are known by name; array elements and a bare top value have none and are
// skipped. A "version" other than the number 1 ends the loading, keeping what came before.

bool is(const char* name, const char* key) { return name && std::strcmp(name, key) == 0; }

int onBoolean(const char* name, bool value, void*) {
    if (is(name, "version")) return CRJSON_ERROR_INVALID_DATA;
    if (is(name, "crashedLastLaunch")) gState.crashedLastLaunch = value;
    return CRJSON_OK;
}
int onFloatingPoint(const char* name, double value, void*) {
    if (is(name, "version")) return value == kFormatVersion ? CRJSON_OK : CRJSON_ERROR_INVALID_DATA;
    if (is(name, "activeDurationSinceLastCrash")) gState.activeDurationSinceLastCrash = value;
    if (is(name, "backgroundDurationSinceLastCrash")) gState.backgroundDurationSinceLastCrash = value;
    return CRJSON_OK;
}
int onInteger(const char* name, int64_t value, void* user) {
    if (is(name, "version")) return value == kFormatVersion ? CRJSON_OK : CRJSON_ERROR_INVALID_DATA;
    if (is(name, "launchesSinceLastCrash")) gState.launchesSinceLastCrash = int(value);
    if (is(name, "sessionsSinceLastCrash")) gState.sessionsSinceLastCrash = int(value);
    return onFloatingPoint(name, double(value), user);
}
int onNull(const char* name, void*) { return is(name, "version") ? CRJSON_ERROR_INVALID_DATA : CRJSON_OK; }
int onString(const char* name, const char*, void*) {
    return is(name, "version") ? CRJSON_ERROR_INVALID_DATA : CRJSON_OK;
}
int onBegin(const char* name, void*) { return is(name, "version") ? CRJSON_ERROR_INVALID_DATA : CRJSON_OK; }
int onEnd(void*) { return CRJSON_OK; }

// The state's numbers fit the signed range; a larger one comes as floating point.
const CRJSONDecodeCallbacks kCallbacks = {onBoolean, onFloatingPoint, onInteger, onNull, onString,
                                          onBegin,   onBegin,         onEnd,     onEnd,  nullptr};

void load() {
    char* data = nullptr;
    int length = 0;
    if (!crfu_readEntireFile(gStateFilePath, &data, &length, kMaxStateFileSize)) return;
    char buffer[kDecodeBufferSize];
    int errorOffset = 0;
    (void)crjson_decode(data, length, buffer, kDecodeBufferSize, &kCallbacks, nullptr, &errorOffset);
    std::free(data);
}

// --- saving (also on the crash path: a stack-only encoder into a buffer, then one write) ---
//
// The text is made whole first and written over the old one in a single write at the file's
// start, which a kill cannot tear (it is well under a page), so a process killed while saving
// leaves the old state or the new one. Truncating first, as a plain rewrite does, left an empty
// or half-written file when the kill came between the truncation and the last of the encoder's
// small writes. A longer old text is cut afterwards; killed before that, the file holds the new
// text followed by the old one's end, and loading reads the first JSON value only.

// Room for the pretty-printed state with every number at its longest.
constexpr int kSaveBufferSize = 1024;

struct SaveBuffer {
    char bytes[kSaveBufferSize];
    int length = 0;
};

int appendToBuffer(const char* data, int length, void* user) {
    auto* buffer = static_cast<SaveBuffer*>(user);
    if (length < 0 || length > kSaveBufferSize - buffer->length) return CRJSON_ERROR_CANNOT_ADD_DATA;
    std::memcpy(buffer->bytes + buffer->length, data, static_cast<size_t>(length));
    buffer->length += length;
    return CRJSON_OK;
}

// Writes the text at the file's start (not through a link) and cuts what an older, longer
// text left beyond it.
void writeOver(const char* path, const SaveBuffer& text) {
    const int fd = SandboxFile::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat before {};
    const bool sized = fstat(fd, &before) == 0;
    // A file just opened is written from its start.
    if (crfu_writeBytesToFD(fd, text.bytes, text.length) && (!sized || before.st_size > text.length)) {
        while (ftruncate(fd, text.length) != 0 && errno == EINTR) {
        }
    }
    close(fd);
}

void save() {
    if (!gStateFilePath) return;
    SaveBuffer text;
    CRJSONEncoder encoder;
    crjson_beginEncode(&encoder, true, appendToBuffer, &text);
    int result = crjson_beginObject(&encoder, nullptr);
    if (!result) result = crjson_addIntegerElement(&encoder, "version", kFormatVersion);
    // What the next launch reads as "crashed last launch" is this launch's crash.
    if (!result) result = crjson_addBooleanElement(&encoder, "crashedLastLaunch", gState.crashedThisLaunch);
    if (!result)
        result = crjson_addFloatingPointElement(&encoder, "activeDurationSinceLastCrash",
                                                gState.activeDurationSinceLastCrash);
    if (!result)
        result = crjson_addFloatingPointElement(&encoder, "backgroundDurationSinceLastCrash",
                                                gState.backgroundDurationSinceLastCrash);
    if (!result) result = crjson_addIntegerElement(&encoder, "launchesSinceLastCrash", gState.launchesSinceLastCrash);
    if (!result) result = crjson_addIntegerElement(&encoder, "sessionsSinceLastCrash", gState.sessionsSinceLastCrash);
    if (!result) result = crjson_endEncode(&encoder);
    if (result) return;  // the old state stays whole
    writeOver(gStateFilePath, text);
}

void updateDurations() {
    double elapsed = timeSinceTransition();
    if (gState.applicationIsActive) {
        gState.activeDurationSinceLaunch += elapsed;
        gState.activeDurationSinceLastCrash += elapsed;
    } else if (!gState.applicationIsInForeground) {
        gState.backgroundDurationSinceLaunch += elapsed;
        gState.backgroundDurationSinceLastCrash += elapsed;
    }
    gState.appStateTransitionTime = now();
}

void setEnabled(bool enabled) {
    if (enabled == gEnabled.load()) return;
    gEnabled.store(enabled);
    if (!enabled) return;
    gState.sessionsSinceLaunch = 1;
    gState.activeDurationSinceLaunch = 0;
    gState.backgroundDurationSinceLaunch = 0;
    if (gState.crashedLastLaunch) {
        gState.activeDurationSinceLastCrash = 0;
        gState.backgroundDurationSinceLastCrash = 0;
        gState.launchesSinceLastCrash = 1;
        gState.sessionsSinceLastCrash = 1;
    } else {
        gState.launchesSinceLastCrash++;
        gState.sessionsSinceLastCrash++;
    }
    gState.crashedThisLaunch = false;
    gState.applicationIsInForeground = true;
    save();
}

bool isEnabled() { return gEnabled.load(); }

void addContextualInfo(CRCrashEventContext* event) {
    if (!gEnabled.load()) return;
    updateDurations();
    event->AppState = gState;
}

const CRMonitorAPI kAPI = {setEnabled, isEnabled, nullptr, addContextualInfo, nullptr};

}  // namespace

extern "C" {

void crcrashstate_notifyObjCLoad(void) {
    std::memset(&gState, 0, sizeof gState);
    gState.applicationIsActive = true;
    gState.appStateTransitionTime = now();
}

void crcrashstate_initialize(const char* stateFilePath) {
    char* copy = stateFilePath ? strdup(stateFilePath) : nullptr;
    std::free(gStateFilePath);
    gStateFilePath = copy;
    if (!gStateFilePath) return;
    // Saved later, also while crashing: a file that cannot take the state is named now, once.
    // Opened for writing before it is read: a file with other names (hard links) holds no state
    // of this app's, and gives way to a fresh one here, at normal time (SandboxFile::open).
    const int fd = SandboxFile::open(gStateFilePath, O_WRONLY | O_NOFOLLOW);
    if (fd >= 0) close(fd);
    else if (errno != ENOENT)
        crlog_log("CRAppState: cannot keep the crash state in %s: %s\n", gStateFilePath,
                  SandboxFile::describeError(errno));
    load();
}

void crcrashstate_notifyAppActive(bool isActive) {
    if (!gEnabled.load()) return;
    gState.applicationIsActive = isActive;
    if (isActive) {
        gState.appStateTransitionTime = now();
    } else {
        double elapsed = timeSinceTransition();
        gState.activeDurationSinceLaunch += elapsed;
        gState.activeDurationSinceLastCrash += elapsed;
    }
}

void crcrashstate_notifyAppInForeground(bool isInForeground) {
    if (!gEnabled.load()) return;
    gState.applicationIsInForeground = isInForeground;
    if (isInForeground) {
        double elapsed = timeSinceTransition();
        gState.backgroundDurationSinceLaunch += elapsed;
        gState.backgroundDurationSinceLastCrash += elapsed;
        gState.sessionsSinceLastCrash++;
        gState.sessionsSinceLaunch++;
    } else {
        gState.appStateTransitionTime = now();
        save();
    }
}

void crcrashstate_notifyAppTerminate(void) {
    if (!gEnabled.load()) return;
    updateDurations();
    save();
}

void crcrashstate_notifyAppCrash(void) {
    if (!gEnabled.load()) return;
    updateDurations();
    gState.crashedThisLaunch = true;
    save();
}

const CRAppState* crcrashstate_currentState(void) { return &gState; }
const CRMonitorAPI* crcm_appstate_getAPI(void) { return &kAPI; }
void crcrashstate_setClockForTesting(double (*clock)(void)) { gClock = clock; }

}  // extern "C"
