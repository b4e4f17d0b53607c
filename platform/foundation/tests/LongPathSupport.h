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
#include <vector>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

// Removes the folder `name` of the open folder `dir` with all it holds (links as links), from
// descriptors: for a tree whose paths are longer than the system takes in one path.
inline void removeFolderAt(int dir, const std::string& name) {
    const int folder = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder >= 0) {
        if (DIR* entries = ::fdopendir(::dup(folder))) {
            std::vector<std::string> names;
            while (const dirent* e = ::readdir(entries))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            ::closedir(entries);
            for (const auto& entry : names)
                if (::unlinkat(folder, entry.c_str(), 0) != 0) removeFolderAt(folder, entry);
        }
        ::close(folder);
    }
    (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// A folder whose real path is `length` bytes, past what the system takes in one path (PATH_MAX),
// reached by a short path through two links: "<top>/far" leads to a folder half way down, and
// "on" in that folder to the rest. Made a folder at a time from the one before; removed with
// the object. `top` is a folder in its real form; `length` at most twice PATH_MAX, less 2.
class FolderBehindLinks {
public:
    FolderBehindLinks(const std::string& top, std::size_t length) : top_(top) {
        real_ = pathOfLength(top + "/far-folders", length);
        const std::size_t cut = real_.rfind('/', real_.size() / 2);
        const std::string near = real_.substr(0, cut), rest = real_.substr(cut + 1);
        std::filesystem::create_directories(near);
        int folder = ::open(near.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t start = 0; folder >= 0 && start < rest.size();) {
            const std::size_t slash = std::min(rest.find('/', start), rest.size());
            const std::string name = rest.substr(start, slash - start);
            const int next = ::mkdirat(folder, name.c_str(), 0700) == 0
                                 ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                 : -1;
            ::close(folder);
            folder = next;
            start = slash + 1;
        }
        made_ = folder >= 0 && ::symlink(near.c_str(), (top + "/far").c_str()) == 0 &&
                ::symlink(rest.c_str(), (near + "/on").c_str()) == 0;
        if (folder >= 0) ::close(folder);
    }
    ~FolderBehindLinks() {
        const int top = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return;
        (void)::unlinkat(top, "far", 0);
        removeFolderAt(top, "far-folders");
        ::close(top);
    }
    FolderBehindLinks(const FolderBehindLinks&) = delete;
    FolderBehindLinks& operator=(const FolderBehindLinks&) = delete;

    // Whether all of it was made.
    bool made() const { return made_; }
    // The short way to it, and its real path.
    std::string shortWay() const { return top_ + "/far/on"; }
    const std::string& real() const { return real_; }
    // Whether the folder is still empty.
    bool empty() const {
        const int top = ::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int folder = top < 0 ? -1 : ::openat(top, "far/on", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top >= 0) ::close(top);
        DIR* entries = folder < 0 ? nullptr : ::fdopendir(folder);
        if (!entries) {
            if (folder >= 0) ::close(folder);
            return false;
        }
        std::size_t count = 0;
        while (::readdir(entries)) ++count;
        ::closedir(entries);
        return count == 2;  // "." and ".."
    }

private:
    std::string top_, real_;
    bool made_ = false;
};

}  // namespace longpath
