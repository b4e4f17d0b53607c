#pragma once
// One open ("unsent") JSON log file of the log writer: its log type, path, creation time and
// accumulation time, and the descriptor the writer appends through (closed with the element).
// Belongs to the kit's serial file queue, like the writer's list; not copyable.

#include <cstdint>
#include <memory>
#include <string>

struct ZUDLogFileStreamElement {
    ZUDLogFileStreamElement() = default;
    ~ZUDLogFileStreamElement();
    ZUDLogFileStreamElement(const ZUDLogFileStreamElement&) = delete;
    ZUDLogFileStreamElement& operator=(const ZUDLogFileStreamElement&) = delete;

    std::string type;
    std::string filePath;
    // Seconds since 1970 when the element was made.
    double fileCreateTime = 0;
    // Seconds the file takes records before it becomes ready for upload.
    int64_t delayUploadSeconds = 600;
    // -1 until the first append.
    int appendDescriptor = -1;

    // "------\n<type>\n<path>\n<creation time>\n<delay>".
    std::string description() const;
};

using ZUDLogFileStreamElementPtr = std::shared_ptr<ZUDLogFileStreamElement>;
