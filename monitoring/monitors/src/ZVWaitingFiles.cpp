#include "ZVWaitingFiles.h"

#include <monitoring_services/ZUDLog.h>
#include <monitoring_services/ZUDOwnFiles.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_runtime/NSDate.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace zv_waiting_files {
namespace fs = std::filesystem;

std::string toJSON(const Value& value) {
    NSErrorPtr error;
    std::string text = NSJSONSerialization::stringWithJSONObject(value, 0, &error);
    if (error) ZUDLog::log(">>>> ZUD LOG JSON ERROR %@", Value(error->localizedDescription()));
    return error ? std::string() : text;
}

std::string park(const std::string& directory, const std::string& json) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    thread_local std::mt19937 random{std::random_device{}()};
    char name[64];
    std::snprintf(name, sizeof name, "%.0f_%d.json", std::round(NSDate::date().timeIntervalSince1970() * 100),
                  static_cast<int>(std::uniform_int_distribution<int>(0, 9999)(random)));
    const std::string path = (fs::path(directory) / name).string();
    // Two batches in one hundredth of a second may draw the same number: never overwrite. The
    // write does not wait for the disk: a record is parked on the kit's queue, which the next
    // request's events wait behind, and a record lost to a power cut costs one sample.
    NSErrorPtr error;
    const uint64_t options = NSDataWritingAtomic | NSDataWritingWithoutOverwriting | NSDataWritingWithoutWaitingForDisk;
    if (!NSDataFile::writeToFile(json.data(), json.size(), path, options, &error))
        return std::string();
    return path;
}

void flush(const std::string& directory, const std::function<void(const std::string& path)>& logName,
           const std::function<void(const Value& parsed)>& deliver) {
    std::error_code ec;
    if (!fs::is_directory(directory, ec)) return;
    std::vector<std::string> paths;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Temporary files of an atomic write under way are not parked records.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) paths.push_back(it->path().string());
    }
    if (ec) return;
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        logName(path);
        auto bytes = zud_files::readOwnFile(path, kMaxWaitingFileBytes);
        // Unreadable (a link, not a regular file, too large, a read error): it stays, and the
        // files behind it are still flushed.
        if (!bytes) continue;
        NSErrorPtr error;
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        Value parsed = NSJSONSerialization::JSONObjectWithData(text, 0, &error);
        if (error) ZUDLog::log(">>>> ZUD LOG JSON ERROR %@", Value(error->localizedDescription()));
        else deliver(parsed);
        fs::remove(path, ec);
    }
}

}  // namespace zv_waiting_files
