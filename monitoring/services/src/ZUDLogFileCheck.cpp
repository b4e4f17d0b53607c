/*
 * Reports why a log file's bytes look damaged, judged by its file type. An empty file, or a type
 * that is neither text nor JSON, is damaged. A text log must begin with the first separator line,
 * and a JSON log must end in a newline with one JSON object per line. Returns nullopt when nothing
 * is wrong.
 */
#include <monitoring_services/ZUDLogFileCheck.h>

#include <cstring>

#include <monitoring_services/ZUDLogFileNames.h>
#include <monitoring_services/ZUDLogTextFile.h>
#include <platform_foundation/NSJSONSerialization.h>

std::optional<std::string> ZUDLogFileCheck::damage(const std::vector<uint8_t>& content, std::string_view fileType) {
    if (content.empty()) return std::string("an empty file");
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    if (fileType == ZUDLogFileNames::kTextFileType) {
        if (text.rfind(ZUDLogTextFile::kFirstSeparatorLine, 0) != 0) return std::string("not a sectioned text log");
        return std::nullopt;
    }
    if (fileType != ZUDLogFileNames::kJSONFileType) return "a file type (" + std::string(fileType) + ") no log has";
    // The content is non-empty here because that was checked first, so back() has a byte to read.
    if (text.back() != '\n') return std::string("its last record is cut off");
    std::size_t line = 0;
    for (std::size_t start = 0; start < text.size(); ++line) {
        const std::size_t end = text.find('\n', start);
        NSErrorPtr error;
        const Value record = NSJSONSerialization::JSONObjectWithData(text.substr(start, end - start), 0, &error);
        if (error || !record.isDictionary()) return "line " + std::to_string(line + 1) + " is not a JSON object";
        start = end + 1;
    }
    return std::nullopt;
}
