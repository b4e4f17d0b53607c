#pragma once
// The bytes a directory holds, for the disk limit of the log writer: the sizes of its regular
// files and symbolic links (the links themselves), and for each subdirectory its content plus
// the directory entry's own size. With a name filter, only entries whose names contain it
// count, at every level. Symbolic links are never followed, paths have no length limit
// (the walk goes by directory descriptors), and entries that vanish during the walk are
// skipped. A missing or unreadable directory holds 0. Stateless; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace zud_disk {

// Nesting the walk goes into; the log directory holds files only, so deeper levels are not
// ours and each level holds a descriptor open.
inline constexpr int kMaxWalkDepth = 16;

uint64_t directorySize(const std::string& path, std::string_view nameFilter = {});

// The disk limit asks for every record: a walk's result is reused while the directory itself
// is unchanged (same inode and modification time, looked at again after kRestatSeconds),
// grown by the appends the writer reports, for at most kMaxCacheAgeSeconds. The file system stamps times at a clock tick's
// granularity, so a change within kRacyWindowSeconds after a walk may keep the stamp the walk
// saw: a result walked that soon after the last change is kept only kRacyCacheAgeSeconds.
// Any thread.
inline constexpr double kRestatSeconds = 0.01;
inline constexpr double kRacyWindowSeconds = 0.05;
inline constexpr double kRacyCacheAgeSeconds = 0.1;
inline constexpr double kMaxCacheAgeSeconds = 2;
// Directories, and filters of each, kept; the log types of the kit are a handful.
inline constexpr std::size_t kMaxCachedSizes = 64;

uint64_t cachedDirectorySize(const std::string& path, std::string_view nameFilter = {});
// The writer appended `bytes` to the file `name` of `directory`.
void noteAppend(const std::string& directory, std::string_view name, uint64_t bytes);
// Forgets every kept size (a file changed behind the writer's back).
void forgetCachedSizes();

}  // namespace zud_disk
