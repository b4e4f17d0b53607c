#pragma once
// Building the file errors: a Cocoa error for the failed operation with the path and the
// POSIX error underneath.

#include <platform_foundation/NSFileErrors.h>
#include <platform_runtime/NSError.h>

#include <string>

namespace file_errors {

enum class Op { Read, Write };

// The Cocoa code for an errno of a read or a write.
int64_t codeFor(Op op, int err);

// NSCocoaErrorDomain `code`, NSFilePath = path, NSUnderlyingError = NSPOSIXErrorDomain `err`.
NSErrorPtr make(int64_t code, int err, const std::string& path);

// Stores make(codeFor(op, err), err, path) in *out when out is given.
void report(NSErrorPtr* out, Op op, int err, const std::string& path);
void reportCode(NSErrorPtr* out, int64_t code, int err, const std::string& path);

// NSFileReadUnknownError for something that is there but is not a regular file (a FIFO, a
// device, a socket), which is never read whole.
void reportNotRegularFile(NSErrorPtr* out, const std::string& path);

// A path holding a NUL character names, to the system, only the text before it: another item.
// Reports the invalid file name error of `op` (EINVAL underneath) and answers true for such a
// path; false otherwise.
[[nodiscard]] bool refuseNul(NSErrorPtr* out, Op op, const std::string& path);

}  // namespace file_errors
