#pragma once
// Looking a folder's tree over as NSFileManager's removal walks it (depth first, one
// descriptor held, never through a link), for an owner that removes a tree only when it can
// go whole. Any thread; normal time only.

#include <string>

namespace folder_trees {

// The first folder of the tree at `path` (the item itself included) that lies on another
// file system than the folder holding it: a mount point, of another device or of a folder
// bound there. A removal goes no further there. "" when there is none, and when the tree
// cannot be looked over (a removal then meets the same trouble and says it). Changes nothing.
std::string otherFileSystemIn(const std::string& path);

}  // namespace folder_trees
