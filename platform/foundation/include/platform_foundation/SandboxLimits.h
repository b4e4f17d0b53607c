#pragma once
// How long the sandbox's root may be: the kits build their paths below it, and every one of
// them must still be a path their file layers open. A program that prepares a root refuses a
// longer one at start (the app's host does, before anything is made there). Constants only.
//
// Every path buffer of the kits has room for any path the system takes (PATH_MAX, 4096 bytes),
// and the sandbox's own file helper walks below the root a folder at a time, so those alone
// would allow a root several times as long. The one layer that takes less is SQLite's, and it
// sets the bound.

#include <cstddef>

struct SandboxLimits {
    // SQLite's file layer for Unix opens a database only by a path of at most 512 bytes (its
    // mxPathname), less the 8 of "-journal" it must be able to add: it refuses a longer
    // database path outright, so a store's path is at most 504 bytes.
    static constexpr std::size_t kLongestStorePath = 512 - 8;
    // The deepest database the kits open below the root: the event store's copy while it is
    // rebuilt, "/Home/Library/.zavez/uc.db-rebuilding" (the usage store, ua.db, is beside it).
    static constexpr std::size_t kDeepestStoreBelowRoot = sizeof "/Home/Library/.zavez/uc.db-rebuilding" - 1;
    // 467 bytes of the root in its real form (links on its way resolved), the terminating
    // NUL not counted.
    static constexpr std::size_t kMaxRootLength = kLongestStorePath - kDeepestStoreBelowRoot;
};
