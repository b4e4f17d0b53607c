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

}  // namespace zud_disk
