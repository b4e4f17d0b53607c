#pragma once
// Reading files into bytes or UTF-8 text and writing them back, atomically when asked: the
// bytes go to a temporary file in the same folder, are flushed to disk, and the temporary
// file is renamed over the target, so a crash leaves the old file or the new, never half.
// The folder is flushed too when the name is new in it; a replacement's new name reaches the
// disk with the file system's next commit (until then a power loss leaves the old file).
//
// A file is read whole only when it is a regular file (a FIFO, a device or a folder is
// refused at once, never waited on) of at most a bounded size. Below the sandbox root no
// symbolic link is followed, on the way or in the file's place (SandboxFile.h); a new file is
// the user's alone (0600).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <platform_runtime/NSError.h>

enum NSDataWritingOptions : uint64_t {
    NSDataWritingAtomic = 1 << 0,
    // Fails with NSFileWriteFileExistsError when something is already at the path.
    NSDataWritingWithoutOverwriting = 1 << 1,
    // This platform's own, with NSDataWritingAtomic: the rename does not wait for the disk. A
    // crash of the process still leaves the old file or the new; the file reaches the disk
    // within a second (DeferredDiskSync says what a power loss meanwhile may cost).
    NSDataWritingWithoutWaitingForDisk = 1 << 30,
};

struct NSDataFile {
    using Data = std::vector<uint8_t>;

    // The largest file read whole unless the caller allows more: far above any settings file,
    // property list or archive the system keeps, far below what would exhaust memory.
    static constexpr std::size_t kDefaultMaximumReadBytes = std::size_t{64} << 20;

    struct ReadOptions {
        std::size_t maximumBytes = kDefaultMaximumReadBytes;
        // The path is the caller's own store: a symbolic link in its place is refused (ELOOP)
        // rather than followed wherever it points.
        bool noFollow = false;
    };

    // Nothing (and the error) when the file cannot be read. Not a regular file:
    // NSFileReadUnknownError ("isn't a regular file"); larger than allowed:
    // NSFileReadTooLargeError (EFBIG underneath).
    static std::optional<Data> dataWithContentsOfFile(const std::string& path, NSErrorPtr* error = nullptr);
    static std::optional<Data> dataWithContentsOfFile(const std::string& path, const ReadOptions& options,
                                                      NSErrorPtr* error = nullptr);
    // UTF-8 text; invalid UTF-8 is NSFileReadInapplicableStringEncodingError.
    static std::optional<std::string> stringWithContentsOfFile(const std::string& path, NSErrorPtr* error = nullptr);

    static bool writeToFile(const Data& data, const std::string& path, bool atomically);
    static bool writeToFile(const Data& data, const std::string& path, uint64_t options, NSErrorPtr* error);
    static bool writeToFile(const void* bytes, std::size_t length, const std::string& path, uint64_t options,
                            NSErrorPtr* error);
    static bool writeStringToFile(const std::string& text, const std::string& path, bool atomically,
                                  NSErrorPtr* error = nullptr);

    // Removes the temporary files that writers of `path` left behind when they died mid-write
    // (a writer that is still running keeps its own). Atomic writes do this first; owners of
    // a file call it when they open it.
    static void removeStaleTemporaryFiles(const std::string& path);
};
