#pragma once
// The names of the performance side's log files in the log directory:
// "zud_unsent_<file type>_<hundredths of a second since 1970>_<0..9999>.<log type>" while the
// writer appends to it, and the same name with "zud_readysent_" once it waits for upload.
// Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>

struct ZUDLogFileNames {
    static constexpr std::string_view kUnsentPrefix = "zud_unsent_";
    static constexpr std::string_view kReadySentPrefix = "zud_readysent_";
    static constexpr std::string_view kJSONFileType = "json";
    static constexpr std::string_view kTextFileType = "text";
    // A log type names a file's extension and a statistics field: longer ones are not ours.
    static constexpr std::size_t kMaxLogTypeBytes = 64;

    // "zud_unsent_%@_%.0f_%d.%@" of the file type, the creation time × 100, the number and
    // the log type.
    static std::string unsentName(std::string_view fileType, double createTime, unsigned number,
                                  std::string_view logType);
    // The ready-sent form of an unsent name or path (the last path component's prefix
    // replaced); the text unchanged when it is not unsent.
    static std::string readySentPath(const std::string& unsentPath);

    // The third "_"-separated component, when the name has at least three.
    static std::optional<std::string> fileTypeOfName(std::string_view name);
    // The part after the only "."; nullopt when the name holds none or more than one.
    static std::optional<std::string> logTypeOfName(std::string_view name);

    // Whether a log type can name a file of the log directory: 1 to kMaxLogTypeBytes ASCII
    // letters, digits, "_" or "-" (no "/", no ".", nothing a path would read otherwise).
    static bool isUsableLogType(std::string_view logType);
};
