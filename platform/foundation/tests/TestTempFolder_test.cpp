// The temporary folder of the tests: where it is made, that it goes with everything in it, and
// that only its maker removes it.

#include "TestTempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Points TMPDIR at a folder for the life of the object.
class TemporaryDirectoryVariable {
public:
    explicit TemporaryDirectoryVariable(const std::string& value) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TemporaryDirectoryVariable() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

TEST(TestTempFolder, IsMadeUnderTMPDIRWithItsStemAndGoesWithTheObject) {
    const TestTempFolder outer("temp-folder-outer");
    const TemporaryDirectoryVariable variable(outer.path());
    std::string made;
    {
        const TestTempFolder inner("inner");
        made = inner.path();
        EXPECT_EQ(fs::path(made).parent_path(), fs::path(outer.path()));
        EXPECT_EQ(fs::path(made).filename().string().rfind("inner-", 0), 0u) << made;
        EXPECT_TRUE(fs::is_directory(made));
        std::ofstream(inner / "a") << "x";
    }
    EXPECT_FALSE(fs::exists(made));
}

// A test may lock folders (no write or search permission) before it ends; a link in the folder
// may point outside it, and what it points to stays as it was.
TEST(TestTempFolder, LockedFoldersGoAndLinkedOnesOutsideStay) {
    const TestTempFolder outside("temp-folder-outside");
    std::ofstream(outside / "kept") << "kept";
    ASSERT_EQ(::chmod(outside.path().c_str(), 0500), 0);

    std::string made;
    {
        const TestTempFolder folder("temp-folder-locked");
        made = folder.path();
        fs::create_directories(folder / "a/b/c");
        std::ofstream(folder / "a/b/c/file") << "x";
        std::ofstream(folder / "a/readonly") << "x";
        fs::create_directory_symlink(outside.path(), folder / "a/link");
        ASSERT_EQ(::chmod((folder / "a/readonly").c_str(), 0400), 0);
        ASSERT_EQ(::chmod((folder / "a/b/c").c_str(), 0), 0);
        ASSERT_EQ(::chmod((folder / "a/b").c_str(), 0500), 0);
        ASSERT_EQ(::chmod((folder / "a").c_str(), 0500), 0);
    }
    EXPECT_FALSE(fs::exists(made));

    struct stat st {};
    ASSERT_EQ(::stat(outside.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u) << "the link's target was unlocked";
    EXPECT_TRUE(fs::exists(outside / "kept"));
}

// A forked child that ends normally destroys what it inherited; the folder stays its maker's.
TEST(TestTempFolder, AForkedChildLeavesTheFolderToItsMaker) {
    auto folder = std::make_unique<TestTempFolder>("temp-folder-forked");
    const std::string path = folder->path();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        folder.reset();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(fs::is_directory(path));
    folder.reset();
    EXPECT_FALSE(fs::exists(path));
}

TEST(TestTempFolder, RemoveTreeTakesAFileAFolderOrNothing) {
    const TestTempFolder folder("temp-folder-remove");
    std::ofstream(folder / "file") << "x";
    fs::create_directories(folder / "tree/sub");
    ASSERT_EQ(::chmod((folder / "tree").c_str(), 0500), 0);
    for (const char* name : {"file", "tree", "missing"}) {
        SCOPED_TRACE(name);
        TestTempFolder::removeTree(folder / name);
        EXPECT_FALSE(fs::exists(folder / name));
    }
    EXPECT_TRUE(fs::is_directory(folder.path()));
}
