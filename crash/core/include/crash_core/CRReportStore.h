#pragma once
// The report store: crash reports as files "<dir>/<app>-report-<id as 16 hex>.json",
// each id a 64-bit number that sorts in time order. crcrs_nextReportPath is lock-free and
// async-signal-safe (the crash path calls it); the others take the store's mutex (except
// delete-by-id and the side-file path) and run at normal time.

#include <limits.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Room for a report's paths: any path the system takes (PATH_MAX, the NUL included). A path
// of the store that does not fit is never built cut short; see crcrs_initialize.
#define CRCRS_MAX_PATH_LENGTH PATH_MAX
// A report is read whole up to this size; a larger file is refused.
#define CRCRS_MAX_REPORT_SIZE (64 * 1024 * 1024)
// Damaged reports are kept for a look by hand, not for ever: a few of the latest suffice.
#define CRCRS_MAX_DAMAGED_REPORTS 20
// A report file is written in well under a second (a non-fatal user report is written while
// the process goes on); one changed more recently than this is not judged damaged yet.
#define CRCRS_DAMAGED_SETTLE_SECONDS 30
// The damaged folder's name, beside the reports directory.
#define CRCRS_DAMAGED_FOLDER_NAME "Damaged"

// Keeps copies of both, creates the directory, prunes beyond the maximum, seeds the ids. When
// a path of the store (a report, its side file or marker, the damaged folder's copy) would
// not fit CRCRS_MAX_PATH_LENGTH bytes, or a report's name not a file name (NAME_MAX), it says
// so once in the log, makes nothing, holds no directory (every operation below then finds
// nothing and writes nothing) and answers false.
#ifdef __cplusplus
[[nodiscard]]
#endif
bool crcrs_initialize(const char* appName, const char* reportsPath);
// The next id, and (with a buffer of CRCRS_MAX_PATH_LENGTH bytes) its report path; the path
// is empty when the store holds no directory.
int64_t crcrs_nextReportPath(char* pathBuffer);
// Like crcrs_nextReportPath, but creates the file exclusively: when an id's file exists
// already (another process of the same second), the next id is taken, up to 1000 tries.
// Answers the open descriptor (or -1) and fills id and path. Async-signal-safe.
int crcrs_createNextReportFile(char* pathBuffer, int64_t* reportID);
int crcrs_getReportCount(void);
// Up to count ids, ascending; answers how many were written.
int crcrs_getReportIDs(int64_t* reportIDs, int count);
// The whole report (free it), or NULL.
char* crcrs_readReport(int64_t reportID);
// The side file's path (free it), or NULL when the store holds no directory.
char* crcrs_getReportExtFilePath(int64_t reportID);
// The same into a buffer of CRCRS_MAX_PATH_LENGTH bytes; false, the buffer empty, when the
// store holds no directory. Async-signal-safe.
bool crcrs_getReportExtFilePathInto(char* pathBuffer, int64_t reportID);
void crcrs_deleteReportWithID(int64_t reportID);
// Moves a report that cannot be loaded (and its side file) into the damaged folder beside
// the reports directory ("Damaged"), where it is kept but never listed, read or sent again,
// and logs one line naming the file and why: `why` when given, else what the file itself
// shows (empty, not a regular file, too large). The folder keeps the newest
// CRCRS_MAX_DAMAGED_REPORTS reports; older ones are deleted. A report changed within the
// last CRCRS_DAMAGED_SETTLE_SECONDS may still be being written and stays where it is. True
// when the report was moved.
bool crcrs_setDamagedReportAside(int64_t reportID, const char* why);
void crcrs_deleteAllReports(void);
// Notes that a report's whole text was shown on the console: true the first time for the
// report, false after (a pending report is shown once, not at every launch that reads it
// again). The note is an empty marker file "<app>-shown-<id>" beside the report that goes
// with it. True, without a note, when the marker cannot be made (the text is shown again
// next time rather than never).
bool crcrs_markReportShown(int64_t reportID);
void crcrs_setMaxReportCount(int maxReportCount);

#ifdef __cplusplus
}
#endif
