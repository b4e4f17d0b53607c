#pragma once
// The parked-file store behind the network and memory records waiting for the ZVID: one
// JSON text per file named "<seconds since 1970 × 100>_<0..9999>.json", written atomically,
// listed in a stable order, read without following links and within a size bound. Called
// on the kit's common serial queue.

#include <cstddef>
#include <functional>
#include <string>

#include <platform_runtime/Value.h>

namespace zv_waiting_files {

// A parked file larger than this is no record the kit wrote: it is set aside.
inline constexpr std::size_t kMaxWaitingFileBytes = 8 * 1024 * 1024;

// Writes the JSON text as a new file in the directory; the path, or empty on failure.
std::string park(const std::string& directory, const std::string& json);

// For each parked file in name order: hands its parsed JSON to `deliver` and deletes it. A
// file that cannot be read is skipped and stays for a later flush; an empty one is deleted
// and an unparsable or oversized one set aside (ZUDKeptFiles.h), both without a delivery.
// Before every flush, and before a directory's first park in a process, its files older than
// a month, and the oldest beyond a cap, are deleted. `logName` receives each path before it
// is read. A directory found without parked files is not listed again while it stays as it
// was then.
void flush(const std::string& directory, const std::function<void(const std::string& path)>& logName,
           const std::function<void(const Value& parsed)>& deliver);

// The value as compact JSON text; empty when it cannot be serialised.
std::string toJSON(const Value& value);

}  // namespace zv_waiting_files
