#pragma once
// Test helper: a fresh folder under the temporary directory ($TMPDIR, else /tmp), removed with
// everything in it when its owner is done, parts the test made read-only included.
//
// Made by a test or fixture, it goes with the object; made once per process (a function-local
// static), it goes at the process's normal exit. Only the process that made the folder removes
// it: a forked child that exits, or a copy of the program started over the same folder, leaves
// it to its maker. One owner, one thread; the folder's path stays valid for the object's life.
// Header-only and free of the platform's own code, so every test target can include it.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

class TestTempFolder {
public:
    // Makes "<temporary directory>/<stem>-XXXXXX". A test that cannot have its folder stops the
    // program: it must never write (or remove) anywhere else.
    explicit TestTempFolder(const std::string& stem) : maker_(::getpid()) {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / (stem + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            std::perror(("TestTempFolder: mkdtemp " + pattern).c_str());
            std::abort();
        }
        path_ = pattern;
    }
    ~TestTempFolder() {
        if (::getpid() == maker_) removeTree(path_);
    }
    TestTempFolder(const TestTempFolder&) = delete;
    TestTempFolder& operator=(const TestTempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

    // Removes a file, or a folder with everything in it, making its folders writable and
    // searchable first (a test may have locked some). For what a child process or a deliberate
    // crash left behind; nothing happens when the path does not exist.
    static void removeTree(const std::filesystem::path& path) noexcept {
        if (path.empty() || path == path.root_path()) return;
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) unlockTree(path);
        std::filesystem::remove_all(path, ec);
    }

private:
    // Symbolic links are not followed: a test's link must not unlock what it points to.
    static void unlockTree(const std::filesystem::path& folder) noexcept {
        std::error_code ec;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entryError;
            if (!it->is_symlink(entryError) && it->is_directory(entryError)) unlockTree(it->path());
        }
    }

    pid_t maker_;
    std::string path_;
};
