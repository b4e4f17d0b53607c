/*
 * Keeps crash reports as files named from the app name, a kind and a 64-bit id in one reports
 * directory, and hands out new ids and paths for writing. Initialization stores the app name and
 * directory in fixed buffers, refuses them unless every path it will build fits, then creates the
 * directory, prunes old reports and seeds the id counter from the clock. The public calls list,
 * read, delete and count reports through listIDs, which parses file names back into ids. Reports
 * that cannot be loaded are moved with their ext file into a sibling damaged folder, which is
 * pruned separately. gMutex serializes most of these calls.
 */
#include <crash_core/CRReportStore.h>

#include <crash_core/CRFileUtils.h>
#include <crash_core/CRLogger.h>

#include <platform_foundation/SandboxFile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Bounds how many successive ids crcrs_createNextReportFile tries when each one's file already
// exists.
constexpr int kMaxCreateTries = 1000;

std::mutex gMutex;
// Together with gReportsPath, an empty string here means there is no store, and every path builder
// then fails.
char gAppName[CRCRS_MAX_PATH_LENGTH];
char gReportsPath[CRCRS_MAX_PATH_LENGTH];
// How many reports prune keeps, the newest by id, unless crcrs_setMaxReportCount changes it.
std::atomic<int> gMaxReportCount{5};
// The id's upper 32 bits, fixed by seedIDs; gIDLow counts up below them.
int64_t gIDHigh = 0;
std::atomic<uint32_t> gIDLow{0};

// The store's paths, each built whole or not at all (crfu_formatPath): false, the buffer empty,
// when the store holds no directory or the path does not fit.
bool haveDirectory() {
    if (gReportsPath[0] != '\0') return true;
    errno = ENOENT;
    return false;
}

// "<reports>/<app>-<kind>-<id in hex><ending>".
bool idPath(char* buffer, int64_t id, const char* kind, const char* ending) {
    // The buffer is emptied so a caller that ignores the result never uses a stale path.
    if (!haveDirectory()) {
        buffer[0] = '\0';
        return false;
    }
    return crfu_formatPath(buffer, CRCRS_MAX_PATH_LENGTH, "%s/%s-%s-%016" PRIx64 "%s", gReportsPath, gAppName, kind,
                           static_cast<uint64_t>(id), ending);
}

bool reportPath(char* buffer, int64_t id) { return idPath(buffer, id, "report", ".json"); }
bool extPath(char* buffer, int64_t id) { return idPath(buffer, id, "ext", ".txt"); }
// The marker file that crcrs_markReportShown creates has no ending.
bool shownPath(char* buffer, int64_t id) { return idPath(buffer, id, "shown", ""); }

// The id of a report file's name, or 0.
int64_t reportIDOf(const char* name) {
    // With app "App", "App-report-00000000000000ff.json" yields 0xff; "AppX-report-..." fails here
    // or at the infix check.
    size_t appLength = std::strlen(gAppName);
    if (std::strncmp(name, gAppName, appLength) != 0) return 0;
    const char* rest = name + appLength;
    static const char kInfix[] = "-report-";
    if (std::strncmp(rest, kInfix, sizeof kInfix - 1) != 0) return 0;
    // The whole name: a report moved aside (".old") is no report.
    unsigned long long id = 0;
    int end = 0;
    // %n is reached only after the literal ".json" matches, so "App-report-ff.txt" leaves end at 0
    // and is rejected; "App-report-ff.json.old" sets end but the character after it is '.', not
    // the terminator.
    if (std::sscanf(rest + sizeof kInfix - 1, "%llx.json%n", &id, &end) != 1 || end == 0 ||
        rest[sizeof kInfix - 1 + size_t(end)] != '\0')
        return 0;
    return static_cast<int64_t>(id);
}

// Used both for the reports directory and for the damaged folder; only names of this app's reports
// count.
std::vector<int64_t> listIDs(const char* directory = gReportsPath) {
    std::vector<int64_t> ids;
    // The folder itself, never a link in its place or on its way.
    const int fd = SandboxFile::openFolder(directory);
    DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
    if (!dir) {
        if (fd >= 0) close(fd);
        return ids;
    }
    while (struct dirent* entry = readdir(dir)) {
        int64_t id = reportIDOf(entry->d_name);
        // reportIDOf returns 0 for names it rejects, so an id of 0 is never listed.
        if (id > 0) ids.push_back(id);
    }
    closedir(dir);
    // Ascending, so the smallest ids come first, and both prune functions delete from the front.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// "<the reports directory's parent>/Damaged".
bool damagedDirectory(char* buffer) {
    if (!haveDirectory()) {
        buffer[0] = '\0';
        return false;
    }
    // "/a/Reports" gives "/a" plus the damaged folder name; a path with no slash gives the folder
    // name alone, relative to the working directory.
    const char* slash = std::strrchr(gReportsPath, '/');
    if (!slash) return crfu_formatPath(buffer, CRCRS_MAX_PATH_LENGTH, "%s", CRCRS_DAMAGED_FOLDER_NAME);
    return crfu_formatPath(buffer, CRCRS_MAX_PATH_LENGTH, "%.*s/%s", int(slash - gReportsPath), gReportsPath,
                           CRCRS_DAMAGED_FOLDER_NAME);
}

// The same file name in another directory.
bool pathIn(char* buffer, const char* directory, const char* path) {
    return crfu_formatPath(buffer, CRCRS_MAX_PATH_LENGTH, "%s/%s", directory, crfu_lastPathEntry(path));
}

// Whether every path the store builds for a report fits (ids are always 16 hex digits): in the
// reports directory and in the damaged folder, and the report's name as a file name.
bool everyPathFits() {
    // Ids are formatted as 16 hex digits, so the largest id makes a name as long as any other
    // id's.
    constexpr int64_t kWidest = INT64_MAX;
    char path[CRCRS_MAX_PATH_LENGTH];
    char directory[CRCRS_MAX_PATH_LENGTH];
    char moved[CRCRS_MAX_PATH_LENGTH];
    if (!damagedDirectory(directory)) return false;
    bool (*const builders[])(char*, int64_t) = {reportPath, extPath, shownPath};
    for (auto build : builders) {
        if (!build(path, kWidest) || !pathIn(moved, directory, path)) return false;
        // A path may fit CRCRS_MAX_PATH_LENGTH while its last entry is still too long for one file
        // name.
        if (std::strlen(crfu_lastPathEntry(path)) > NAME_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    return true;
}

void pruneDamaged(const char* directory) {
    auto ids = listIDs(directory);
    // Keeps the CRCRS_MAX_DAMAGED_REPORTS highest ids: if the cap were 3 and 5 ids were listed,
    // the report and ext files of the first 2 would be removed.
    if (ids.size() <= CRCRS_MAX_DAMAGED_REPORTS) return;
    char path[CRCRS_MAX_PATH_LENGTH];
    char inDamaged[CRCRS_MAX_PATH_LENGTH];
    for (size_t i = 0; i < ids.size() - CRCRS_MAX_DAMAGED_REPORTS; ++i) {
        if (reportPath(path, ids[i]) && pathIn(inDamaged, directory, path)) crfu_removeFile(inDamaged, false);
        if (extPath(path, ids[i]) && pathIn(inDamaged, directory, path)) crfu_removeFile(inDamaged, false);
    }
}

void deleteReport(int64_t id) {
    char path[CRCRS_MAX_PATH_LENGTH];
    if (reportPath(path, id)) crfu_removeFile(path, false);
    if (extPath(path, id)) crfu_removeFile(path, false);
    if (shownPath(path, id)) crfu_removeFile(path, false);
}

// With the default cap of 5 and 7 reports listed, over is 2, and ids[0] and ids[1] are deleted
// with their ext and shown files.
void prune() {
    auto ids = listIDs();
    int max = gMaxReportCount.load();
    if (int(ids.size()) <= max) return;
    const size_t over = ids.size() - size_t(max < 0 ? 0 : max);
    for (size_t i = 0; i < over; ++i) deleteReport(ids[i]);
    crlog_log("CRCrashReportStore: %zu crash reports over the cap of %d in %s: deleted the oldest (ids %016" PRIx64
              " to %016" PRIx64 ")\n",
              over, max, gReportsPath, static_cast<uint64_t>(ids[0]), static_cast<uint64_t>(ids[over - 1]));
}

void seedIDs() {
    time_t now = time(nullptr);
    struct tm t {};
    gmtime_r(&now, &t);
    // Each unit spans the one below it plus one spare slot: 3660 is 61 × 60, 87840 is 3660 × 24,
    // and 32149440 is 87840 × 366, so the sum grows with the UTC time.
    uint64_t base = static_cast<uint64_t>(t.tm_sec) + static_cast<uint64_t>(t.tm_min) * 61 +
                    static_cast<uint64_t>(t.tm_hour) * 3660 + static_cast<uint64_t>(t.tm_yday) * 87840 +
                    static_cast<uint64_t>(t.tm_year) * 32149440;
    // The shift leaves room below the time for ids taken within the same second.
    base <<= 23;
    gIDHigh = static_cast<int64_t>(base & 0xFFFFFFFF00000000ull);
    gIDLow.store(static_cast<uint32_t>(base & 0xFFFFFFFFu));
}

// fetch_add gives concurrent callers distinct low parts without taking gMutex.
int64_t nextID() { return gIDHigh + static_cast<int64_t>(gIDLow.fetch_add(1)); }

}  // namespace

extern "C" {

bool crcrs_initialize(const char* appName, const char* reportsPath) {
    std::lock_guard lock(gMutex);
    // Both names must fit their buffers, and everyPathFits checks the longest derived paths,
    // before the store is used.
    const bool fits = crfu_formatPath(gAppName, sizeof gAppName, "%s", appName ? appName : "") &&
                      crfu_formatPath(gReportsPath, sizeof gReportsPath, "%s", reportsPath ? reportsPath : "") &&
                      everyPathFits();
    if (!fits) {
        // Clearing both makes haveDirectory false, so later calls build no path and fail with
        // ENOENT.
        gReportsPath[0] = '\0';
        gAppName[0] = '\0';
        // The reason before the path, which may be longer than a log line.
        crlog_log("CRCrashReportStore: report paths longer than the %d bytes the system takes, or report names longer "
                  "than a file name, so no report is kept in %s\n",
                  CRCRS_MAX_PATH_LENGTH - 1, reportsPath ? reportsPath : "(null)");
        return false;
    }
    crfu_makePath(gReportsPath);
    // Pruning happens before seedIDs, so the reports it counts are only those already on disk.
    prune();
    seedIDs();
    return true;
}

int64_t crcrs_nextReportPath(char* pathBuffer) {
    int64_t id = nextID();
    // The id is returned even when no path is built; the buffer is then empty.
    if (pathBuffer) (void)reportPath(pathBuffer, id);
    return id;
}

int crcrs_createNextReportFile(char* pathBuffer, int64_t* reportID) {
    for (int i = 0; i < kMaxCreateTries; ++i) {
        const int64_t id = nextID();
        // The id is stored on every try, so after a failure it holds the last id tried.
        if (reportID) *reportID = id;
        if (!reportPath(pathBuffer, id)) return -1;
        // O_EXCL never reuses an existing file; EEXIST moves on to the next id, and any other
        // error returns -1 with errno set.
        int fd = SandboxFile::open(pathBuffer, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int crcrs_getReportCount(void) {
    std::lock_guard lock(gMutex);
    return int(listIDs().size());
}

int crcrs_getReportIDs(int64_t* reportIDs, int count) {
    if (!reportIDs || count <= 0) return 0;
    std::lock_guard lock(gMutex);
    auto ids = listIDs();
    int n = std::min(count, int(ids.size()));
    for (int i = 0; i < n; ++i) reportIDs[i] = ids[size_t(i)];
    return n;
}

char* crcrs_readReport(int64_t reportID) {
    std::lock_guard lock(gMutex);
    char path[CRCRS_MAX_PATH_LENGTH];
    if (!reportPath(path, reportID)) return nullptr;
    struct stat st {};
    // Read whole: the tail of a large report never parses.
    if (stat(path, &st) != 0 || st.st_size > CRCRS_MAX_REPORT_SIZE) return nullptr;
    char* data = nullptr;
    if (!crfu_readEntireFile(path, &data, nullptr, 0)) return nullptr;
    return data;
}

char* crcrs_getReportExtFilePath(int64_t reportID) {
    // The caller owns the buffer and releases it with free; nullptr is returned when malloc fails
    // or no path fits.
    char* path = static_cast<char*>(std::malloc(CRCRS_MAX_PATH_LENGTH));
    if (path && !extPath(path, reportID)) {
        std::free(path);
        return nullptr;
    }
    return path;
}

bool crcrs_getReportExtFilePathInto(char* pathBuffer, int64_t reportID) { return extPath(pathBuffer, reportID); }

void crcrs_deleteReportWithID(int64_t reportID) { deleteReport(reportID); }

bool crcrs_setDamagedReportAside(int64_t reportID, const char* why) {
    std::lock_guard lock(gMutex);
    char path[CRCRS_MAX_PATH_LENGTH];
    if (!reportPath(path, reportID)) return false;
    struct stat st {};
    // lstat examines a link at the report's path itself, so a link is reported as not a regular
    // file.
    if (lstat(path, &st) != 0) return false;  // gone meanwhile: nothing to set aside
    // A file changed less than CRCRS_DAMAGED_SETTLE_SECONDS ago is left alone, since it may still
    // be being written.
    if (time(nullptr) - st.st_mtime < CRCRS_DAMAGED_SETTLE_SECONDS) return false;
    // The file's own state takes precedence; the caller's reason is used only when the file is
    // regular and of a readable size.
    const char* reason = !S_ISREG(st.st_mode)                 ? "not a regular file"
                         : st.st_size == 0                     ? "an empty file"
                         : st.st_size > CRCRS_MAX_REPORT_SIZE ? "larger than the largest report read (64 MiB)"
                         : why && *why                         ? why
                                                               : "unreadable";
    char directory[CRCRS_MAX_PATH_LENGTH];
    char moved[CRCRS_MAX_PATH_LENGTH];
    if (!damagedDirectory(directory) || !pathIn(moved, directory, path) || !crfu_makePath(directory) ||
        !SandboxFile::rename(path, moved)) {
        crlog_log("CRCrashReportStore: report %s cannot be loaded (%s) and cannot be moved to %s: %s\n", path, reason,
                  directory, std::strerror(errno));
        return false;
    }
    crlog_log("CRCrashReportStore: report %s cannot be loaded (%s); moved to %s\n", path, reason, directory);
    char side[CRCRS_MAX_PATH_LENGTH];
    // The ext file follows the report into the damaged folder; the shown marker is removed instead
    // of moved.
    if (extPath(side, reportID) && pathIn(moved, directory, side)) (void)SandboxFile::rename(side, moved);
    if (shownPath(side, reportID)) crfu_removeFile(side, false);
    pruneDamaged(directory);
    return true;
}

void crcrs_deleteAllReports(void) {
    std::lock_guard lock(gMutex);
    if (haveDirectory()) crfu_deleteContentsOfPath(gReportsPath);
}

void crcrs_setMaxReportCount(int maxReportCount) { gMaxReportCount.store(maxReportCount); }

bool crcrs_markReportShown(int64_t reportID) {
    // Returns false only when the marker already existed, i.e. the report was marked before; every
    // other outcome returns true.
    if (gReportsPath[0] == '\0' || reportID < 1) return true;  // no store: nothing to note in
    char path[CRCRS_MAX_PATH_LENGTH];
    if (!shownPath(path, reportID)) return true;
    // O_EXCL makes creation and the check for an earlier marking a single step.
    const int fd = SandboxFile::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return errno != EEXIST;
}

}  // extern "C"
