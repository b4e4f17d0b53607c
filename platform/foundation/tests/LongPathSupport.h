#pragma once
// Test helpers for paths of a chosen length: a folder whose path has exactly that many bytes,
// and a picture of everything beside it with what differs between two, to show that nothing
// outside a folder changed (a path cut short names a sibling of a folder on its way). Header-only and free of the
// platform's own code, like TestTempFolder.h; one thread.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace longpath {

// The longest name each folder on the way gets: well below NAME_MAX.
inline constexpr std::size_t kNameLength = 200;

// The path below `top` of exactly `length` bytes made of nested folders named "dd…d" (the
// last one shorter): not made. `length` is at least top's length plus 2.
inline std::string pathOfLength(const std::string& top, std::size_t length, char letter = 'd') {
    std::string path = top;
    std::size_t left = length > top.size() ? length - top.size() : 0;
    while (left >= 2) {
        std::size_t n = std::min(kNameLength, left - 1);
        // Never leave one byte: it would hold a slash and no name.
        if (left - 1 - n == 1) --n;
        path += '/';
        path.append(n, letter);
        left -= n + 1;
    }
    return path;
}

// The same, made (with every folder on its way).
inline std::string folderOfLength(const std::string& top, std::size_t length, char letter = 'd') {
    const std::string path = pathOfLength(top, length, letter);
    std::filesystem::create_directories(path);
    return path;
}

// Every item below `top` but outside `inside` (which is below top): folders as "<folder>",
// files with their bytes, links with their target.
inline std::map<std::string, std::string> itemsOutside(const std::string& top, const std::string& inside) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> items;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        if (path == inside || path.rfind(inside + "/", 0) == 0) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code kind;
        if (it->is_symlink(kind)) {
            items[path] = "<link to " + fs::read_symlink(it->path(), kind).string() + ">";
            it.disable_recursion_pending();
        } else if (it->is_directory(kind)) {
            items[path] = "<folder>";
        } else {
            std::ifstream in(path, std::ios::binary);
            std::stringstream bytes;
            bytes << in.rdbuf();
            items[path] = bytes.str();
        }
    }
    return items;
}

// What differs between two pictures, one name a line ("added", "removed" or "changed"): empty
// when nothing does. Short, where the pictures themselves hold whole files.
inline std::string differences(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [path, bytes] : before) {
        const auto now = after.find(path);
        if (now == after.end()) out += "removed " + path + "\n";
        else if (now->second != bytes) out += "changed " + path + "\n";
    }
    for (const auto& [path, bytes] : after)
        if (!before.count(path)) out += "added " + path + "\n";
    return out;
}

}  // namespace longpath
