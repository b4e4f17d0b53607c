/*
 * Builds and reads log file names. unsentName makes
 * zud_unsent_<fileType>_<createTime×100>_<number>.<logType>. readySentPath swaps the unsent prefix
 * for the ready-sent one. fileTypeOfName and logTypeOfName read fields back out of a name.
 */
#include <monitoring_services/ZUDLogFileNames.h>

#include <platform_foundation/NSStringFormat.h>

// fileType "json", createTime 1700000000.123, number 42 and logType "click" give
// "zud_unsent_json_170000000012_42.click", with the time rounded to hundredths by %.0f.
std::string ZUDLogFileNames::unsentName(std::string_view fileType, double createTime, unsigned number,
                                        std::string_view logType) {
    return NSStringWithFormat("zud_unsent_%@_%.0f_%d.%@", Value(fileType), createTime * 100, static_cast<int>(number),
                              Value(logType));
}

std::string ZUDLogFileNames::readySentPath(const std::string& unsentPath) {
    const std::size_t slash = unsentPath.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A name without the unsent prefix is returned unchanged; only the file name part is checked,
    // never the folders.
    if (unsentPath.compare(nameStart, kUnsentPrefix.size(), kUnsentPrefix) != 0) return unsentPath;
    return unsentPath.substr(0, nameStart) + std::string(kReadySentPrefix) +
           unsentPath.substr(nameStart + kUnsentPrefix.size());
}

// The field between the second and third underscore, or to the end:
// "zud_unsent_json_170000000012_42.click" gives "json". Fewer than two underscores give nullopt.
std::optional<std::string> ZUDLogFileNames::fileTypeOfName(std::string_view name) {
    const std::size_t first = name.find('_');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = name.find('_', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::size_t third = name.find('_', second + 1);
    return std::string(name.substr(second + 1, third == std::string_view::npos ? std::string_view::npos
                                                                               : third - second - 1));
}

// The text after the only dot: "a_1.click" gives "click", while no dot or two dots give nullopt.
std::optional<std::string> ZUDLogFileNames::logTypeOfName(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
    return std::string(name.substr(dot + 1));
}

// Accepts 1 to kMaxLogTypeBytes ASCII letters, digits, '_' or '-', so no '/' or '.' can enter a
// file name through the type.
bool ZUDLogFileNames::isUsableLogType(std::string_view logType) {
    if (logType.empty() || logType.size() > kMaxLogTypeBytes) return false;
    for (const char c : logType) {
        const bool usable = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                            c == '-';
        if (!usable) return false;
    }
    return true;
}
