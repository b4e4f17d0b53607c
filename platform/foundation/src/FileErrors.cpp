/*
 * Turns a failed file operation into an NSError in the Cocoa domain: codeFor maps an errno to a
 * Cocoa code, separately for reads and writes, and make builds the error with the path, an English
 * sentence naming the path's last component in quotes, and, when errno is non-zero, a POSIX error
 * underneath. The report functions store the result only when the caller gave somewhere to put it.
 * A path holding a NUL is refused before any system call, and an item that is not a regular file
 * gets its own sentence.
 */
#include "FileErrors.h"

#include <platform_foundation/NSPathUtilities.h>

#include <cerrno>
#include <cstring>

namespace file_errors {

namespace {

// Picks the sentence by code; any code without its own case, such as the unknown write code, gets
// the generic save sentence.
std::string describe(int64_t code, const std::string& path) {
    const std::string name = "\xE2\x80\x9C" + lastPathComponent(path) + "\xE2\x80\x9D";  // “name”
    switch (code) {
        case NSFileNoSuchFileError: return "The file " + name + " doesn\xE2\x80\x99t exist.";
        case NSFileReadNoSuchFileError:
            return "The file " + name + " couldn\xE2\x80\x99t be opened because there is no such file.";
        case NSFileReadNoPermissionError:
            return "The file " + name + " couldn\xE2\x80\x99t be opened because you don\xE2\x80\x99t have permission to view it.";
        case NSFileReadInapplicableStringEncodingError:
            return "The file " + name + " couldn\xE2\x80\x99t be opened using text encoding Unicode (UTF-8).";
        case NSFileReadTooLargeError:
            return "The file " + name + " couldn\xE2\x80\x99t be opened because it is too large.";
        case NSFileReadUnknownError: return "The file " + name + " couldn\xE2\x80\x99t be opened.";
        case NSFileWriteNoPermissionError:
            return "You don\xE2\x80\x99t have permission to save the file " + name + ".";
        case NSFileWriteFileExistsError:
            return "The file " + name + " couldn\xE2\x80\x99t be saved because a file with the same name already exists.";
        case NSFileWriteOutOfSpaceError:
            return "The file " + name + " couldn\xE2\x80\x99t be saved because there isn\xE2\x80\x99t enough space.";
        case NSFileWriteVolumeReadOnlyError:
            return "The file " + name + " couldn\xE2\x80\x99t be saved because the volume is read only.";
        default: return "The file " + name + " couldn\xE2\x80\x99t be saved.";
    }
}

}  // namespace

// The same errno maps apart for reads and writes: ENOENT from a read gives
// NSFileReadNoSuchFileError, from a write NSFileNoSuchFileError; EEXIST and ENOTEMPTY count only
// for writes, EFBIG only for reads.
int64_t codeFor(Op op, int err) {
    if (op == Op::Read) {
        switch (err) {
            case ENOENT:
            case ENOTDIR: return NSFileReadNoSuchFileError;
            case EACCES:
            case EPERM: return NSFileReadNoPermissionError;
            case ENAMETOOLONG: return NSFileReadInvalidFileNameError;
            case EFBIG: return NSFileReadTooLargeError;
            default: return NSFileReadUnknownError;
        }
    }
    switch (err) {
        case ENOENT:
        case ENOTDIR: return NSFileNoSuchFileError;
        case EACCES:
        case EPERM: return NSFileWriteNoPermissionError;
        case EEXIST:
        case ENOTEMPTY: return NSFileWriteFileExistsError;
        case ENAMETOOLONG: return NSFileWriteInvalidFileNameError;
        case ENOSPC:
        case EDQUOT: return NSFileWriteOutOfSpaceError;
        case EROFS: return NSFileWriteVolumeReadOnlyError;
        default: return NSFileWriteUnknownError;
    }
}

// The path and the sentence are set for every error; the underlying POSIX error, with strerror's
// text, is added only for a non-zero err.
NSErrorPtr make(int64_t code, int err, const std::string& path) {
    Value::Dictionary info;
    info[Value(NSFilePathErrorKey)] = Value(path);
    info[Value(NSLocalizedDescriptionKey)] = Value(describe(code, path));
    if (err != 0) {
        auto posix = NSError::errorWithDomain(NSPOSIXErrorDomain, err,
                                              {{Value(NSLocalizedDescriptionKey), Value(std::strerror(err))}});
        info[Value(NSUnderlyingErrorKey)] = Value(posix);
    }
    return NSError::errorWithDomain(NSCocoaErrorDomain, code, std::move(info));
}

void report(NSErrorPtr* out, Op op, int err, const std::string& path) {
    if (out) *out = make(codeFor(op, err), err, path);
}

void reportCode(NSErrorPtr* out, int64_t code, int err, const std::string& path) {
    if (out) *out = make(code, err, path);
}

// Built without make: no underlying POSIX error, and its own sentence under the read-unknown code.
void reportNotRegularFile(NSErrorPtr* out, const std::string& path) {
    if (!out) return;
    const std::string name = "\xE2\x80\x9C" + lastPathComponent(path) + "\xE2\x80\x9D";
    *out = NSError::errorWithDomain(
        NSCocoaErrorDomain, NSFileReadUnknownError,
        {{Value(NSFilePathErrorKey), Value(path)},
         {Value(NSLocalizedDescriptionKey),
          Value("The file " + name + " couldn\xE2\x80\x99t be opened because it isn\xE2\x80\x99t a regular file.")}});
}

// For example "notes\0.txt" would reach the system as "notes"; such a path is reported with EINVAL
// under the invalid-name code of the operation.
bool refuseNul(NSErrorPtr* out, Op op, const std::string& path) {
    if (path.find('\0') == std::string::npos) return false;
    reportCode(out, op == Op::Read ? NSFileReadInvalidFileNameError : NSFileWriteInvalidFileNameError, EINVAL, path);
    return true;
}

}  // namespace file_errors
