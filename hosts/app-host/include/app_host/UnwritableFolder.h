#pragma once
// The check at start that every folder of the sandbox is the user's to use: one left by a run
// under another user (the root) that this user cannot list, enter or write into would lose
// what the kits write there (a crash report), or keep what they should remove (a report sent
// again at every launch). Looks only: nothing is made, changed or removed, and no link is
// followed. Any thread.

#include <optional>
#include <string>

struct UnwritableFolder {
    // Folders are looked at down to this depth below the root: the kits' deepest folder lies
    // 6 below it (Home/Library/Caches/<kit>/<app>/Reports), and a kit may keep folders in its
    // own.
    static constexpr int kDeepestChecked = 8;
    // At most this many folders are looked at: the kits make a few dozen; a tree larger than
    // this is not theirs, and what lies past the bound is not looked at.
    static constexpr int kMostChecked = 4096;

    // The first folder of the sandbox at `root` (the root included) that this user cannot
    // list, enter and write into, as "PATH: why" (the system's words); nothing when there is
    // none, or when the root is not there yet.
    static std::optional<std::string> find(const std::string& root);
};
