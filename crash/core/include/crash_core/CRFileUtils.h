#pragma once
// File helpers of the crash core, with a buffered reader and writer that work on
// caller-provided buffers. Everything but crfu_readEntireFile and crfu_deleteContentsOfPath is
// async-signal-safe. Files and folders are opened as the sandbox's own (SandboxFile.h): never
// through a link below the sandbox root, never waiting on a FIFO, regular files only.

#include <limits.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Room for a path the helpers build themselves, and for any path the system takes: PATH_MAX
// bytes, the terminating NUL included. Every path buffer of the crash core has this size.
#define CRFU_MAX_PATH_LENGTH PATH_MAX

typedef struct CRBufferedWriter {
    char* buffer;
    int bufferLength;
    int position;
    int fd;
} CRBufferedWriter;

typedef struct CRBufferedReader {
    char* buffer;
    int bufferLength;  // usable size: the given size less one byte for a terminator
    int dataStartPos;
    int dataEndPos;
    int fd;
} CRBufferedReader;

// Formats a path into `buffer` of `size` bytes, whole: false, with errno ENAMETOOLONG and an
// empty buffer, when it does not fit. A path cut short names another file (a sibling of a
// folder on its way, outside the folder it was meant for), so it is never used. Formats only
// strings and integers, as the crash path's own do.
bool crfu_formatPath(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The part after the last "/" (the whole text without one; NULL for NULL).
const char* crfu_lastPathEntry(const char* path);
bool crfu_writeBytesToFD(int fd, const char* bytes, int length);
// The file's bytes plus a NUL in a new allocation (free it); with maxLength above 0 and
// a larger file, only its last maxLength bytes. Only a regular file is read, and a symbolic
// link at the path is not followed (a FIFO or a device would block or never end). On
// failure *data is NULL, *length 0.
bool crfu_readEntireFile(const char* path, char** data, int* length, int maxLength);
// Creates every missing directory of the path (mode 0700).
bool crfu_makePath(const char* absolutePath);
// Removes a file (or an empty folder) by its name, from its folder's descriptor.
bool crfu_removeFile(const char* path, bool mustExist);
// A file is removed; a directory is emptied recursively and kept.
bool crfu_deleteContentsOfPath(const char* path);

// The file must not exist yet; it is created with mode 0600.
bool crfu_openBufferedWriter(CRBufferedWriter* writer, const char* path, char* writeBuffer, int writeBufferLength);
void crfu_closeBufferedWriter(CRBufferedWriter* writer);
bool crfu_writeBufferedWriter(CRBufferedWriter* writer, const char* data, int length);
bool crfu_flushBufferedWriter(CRBufferedWriter* writer);

bool crfu_openBufferedReader(CRBufferedReader* reader, const char* path, char* readBuffer, int readBufferLength);
void crfu_closeBufferedReader(CRBufferedReader* reader);
// Copies bytes up to and including ch, never more than *length; true when ch was found.
// *length becomes the number copied.
bool crfu_readBufferedReaderUntilChar(CRBufferedReader* reader, int ch, char* dstBuffer, int* length);

#ifdef __cplusplus
}
#endif
