#pragma once
// What the monitoring kit keeps on disk for a later upload is bounded: a waiting file goes
// once it is older than kMaxAgeSeconds, a folder keeps at most a given number of them (the
// oldest go first), and a file that fails its own format is moved into the damaged folder
// beside its own ("<folder>-damaged"), where it is kept for a look but never sent. Each
// removal and move is logged. Never follows a link. Any thread; a folder's sweeps run on the
// queue that writes the folder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zud_kept_files {

// A month: what waited this long for a collector (none named, or none answering) is dropped
// rather than sent late.
inline constexpr double kMaxAgeSeconds = 30.0 * 24 * 60 * 60;
// Per folder: a few files a launch for a month, with room to spare.
inline constexpr std::size_t kMaxWaitingFiles = 200;
// Damaged files are kept for a look by hand, not for ever: a few of the latest suffice.
inline constexpr std::size_t kMaxDamagedFiles = 20;
inline constexpr std::string_view kDamagedSuffix = "-damaged";

using NameFilter = std::function<bool(const std::string& name)>;

// Deletes the regular files of `directory` whose names `isKept` takes that were last changed
// more than kMaxAgeSeconds ago (on NSDate's clock), then the oldest of the rest beyond
// `maxCount` (by change time, then name); logs one line naming `what` when any went. Other
// names, links and folders stay. Answers how many went.
std::size_t expire(const std::string& directory, const NameFilter& isKept, std::size_t maxCount,
                   std::string_view what);

// "<the file's folder>-damaged": where a damaged file of that folder goes.
std::string damagedFolderOf(const std::string& path);

// Moves the file into its damaged folder (made 0700 when missing), logging its name and
// `why`, then expires that folder to kMaxDamagedFiles. A file that cannot be moved is deleted
// (logged so): it must not stay where it would be sent. False when neither worked.
bool setAside(const std::string& path, std::string_view why, std::string_view what);

// The whole content of a waiting file. A regular file larger than `maxBytes` is no file the
// kit wrote: it is set aside. Anything else unreadable (a link, a folder, a read error)
// answers nothing and stays.
std::optional<std::vector<uint8_t>> readWaiting(const std::string& path, std::size_t maxBytes, std::string_view what);

}  // namespace zud_kept_files
