#include <platform_foundation/Sandbox.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "LongPathSupport.h"
#include "SandboxTempDir.h"

namespace fs = std::filesystem;

namespace {

TEST(Sandbox, StandardFoldersExistUnderTheRoot) {
    SandboxTempDir sandbox;
    EXPECT_EQ(NSSandbox::rootPath(), sandbox.path());
    const std::string home = NSHomeDirectory();
    EXPECT_EQ(home, sandbox / "Home");
    for (const std::string& p : {NSSandbox::documentsDirectory(), NSSandbox::libraryDirectory(),
                                 NSSandbox::cachesDirectory(), NSSandbox::preferencesDirectory()}) {
        EXPECT_EQ(p.rfind(home + "/", 0), 0u) << p;
        EXPECT_TRUE(fs::is_directory(p)) << p;
    }
    EXPECT_EQ(NSSandbox::cachesDirectory(), home + "/Library/Caches");
    EXPECT_EQ(NSSandbox::preferencesDirectory(), home + "/Library/Preferences");
}

TEST(Sandbox, TemporaryDirectoryEndsInASlashAndExists) {
    SandboxTempDir sandbox;
    const std::string tmp = NSTemporaryDirectory();
    EXPECT_EQ(tmp, NSHomeDirectory() + "/tmp/");
    EXPECT_TRUE(fs::is_directory(tmp));
}

TEST(Sandbox, SearchPathsPerDirectoryAndDomain) {
    SandboxTempDir sandbox;
    const std::string home = NSHomeDirectory();
    struct Case {
        NSSearchPathDirectory dir;
        const char* sub;
    } cases[] = {{NSDocumentDirectory, "/Documents"},
                 {NSLibraryDirectory, "/Library"},
                 {NSCachesDirectory, "/Library/Caches"},
                 {NSApplicationSupportDirectory, "/Library/Application Support"}};
    for (const auto& c : cases) {
        EXPECT_EQ(NSSearchPathForDirectoriesInDomains(c.dir, NSUserDomainMask, true),
                  std::vector<std::string>{home + c.sub});
        EXPECT_EQ(NSSearchPathForDirectoriesInDomains(c.dir, NSAllDomainsMask, true),
                  std::vector<std::string>{home + c.sub});
        EXPECT_EQ(NSSearchPathForDirectoriesInDomains(c.dir, NSUserDomainMask, false),
                  std::vector<std::string>{std::string("~") + c.sub});
        EXPECT_TRUE(NSSearchPathForDirectoriesInDomains(c.dir, NSSystemDomainMask, true).empty());
    }
    // Application Support is answered but, as on the platform, not made.
    EXPECT_FALSE(fs::exists(home + "/Library/Application Support"));
}

TEST(Sandbox, AppGroupContainersAreMadeOnDemandAndSeparate) {
    SandboxTempDir sandbox;
    auto a = NSSandbox::containerPathForApplicationGroupIdentifier("group.com.example.shared");
    auto b = NSSandbox::containerPathForApplicationGroupIdentifier("group.other");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(fs::is_directory(*a));
    EXPECT_EQ(a->rfind(sandbox.path() + "/", 0), 0u);
    EXPECT_EQ(a->find(NSHomeDirectory()), std::string::npos) << "containers live outside the home";
    EXPECT_EQ(NSSandbox::containerPathForApplicationGroupIdentifier("group.com.example.shared"), a);

    for (const char* bad : {"", ".", "..", "../escape", "a/b"})
        EXPECT_FALSE(NSSandbox::containerPathForApplicationGroupIdentifier(bad)) << bad;
    EXPECT_FALSE(fs::exists(sandbox.path() + "/escape"));
}

TEST(Sandbox, EnvironmentVariableChoosesTheRoot) {
    SandboxTempDir dir(false);
    NSSandbox::resetForTesting();
    const char* old = std::getenv(NSSandbox::kRootEnvironmentVariable);
    std::string saved = old ? old : "";
    setenv(NSSandbox::kRootEnvironmentVariable, (dir.path() + "/").c_str(), 1);
    EXPECT_EQ(NSSandbox::rootPath(), dir.path());
    EXPECT_TRUE(fs::is_directory(dir / "Home/Documents"));

    // A second root, switched to by the environment alone, is prepared in turn.
    fs::create_directory(dir / "second");
    setenv(NSSandbox::kRootEnvironmentVariable, (dir / "second").c_str(), 1);
    EXPECT_EQ(NSHomeDirectory(), dir / "second/Home");
    EXPECT_TRUE(fs::is_directory(dir / "second/Home/tmp"));

    // An override from the test wins over the environment.
    NSSandbox::resetForTesting(dir / "third");
    EXPECT_EQ(NSSandbox::rootPath(), dir / "third");
    NSSandbox::resetForTesting();

    if (old) setenv(NSSandbox::kRootEnvironmentVariable, saved.c_str(), 1);
    else unsetenv(NSSandbox::kRootEnvironmentVariable);
}

TEST(Sandbox, DefaultRootIsUnderTheUserDataDirectory) {
    SandboxTempDir dir(false);
    NSSandbox::resetForTesting();
    const char* oldRoot = std::getenv(NSSandbox::kRootEnvironmentVariable);
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    std::string savedRoot = oldRoot ? oldRoot : "", savedXdg = oldXdg ? oldXdg : "";
    unsetenv(NSSandbox::kRootEnvironmentVariable);
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);

    const std::string root = NSSandbox::rootPath();
    EXPECT_EQ(fs::path(root).parent_path().string(), dir.path());
    EXPECT_FALSE(fs::path(root).filename().empty());
    EXPECT_TRUE(fs::is_directory(root + "/Home/Documents"));

    NSSandbox::resetForTesting();
    if (oldRoot) setenv(NSSandbox::kRootEnvironmentVariable, savedRoot.c_str(), 1);
    if (oldXdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
}

// A folder "real" and a link "linked" to it, side by side; `real` is the folder's real form (the
// test's own folder may be reached through a link). Cases give a root and the root answered.
class SandboxBelowALink : public ::testing::Test {
protected:
    struct Case {
        const char* name;
        std::string given, answered;
    };
    void SetUp() override {
        fs::create_directories(folder_ / "real");
        fs::create_directory_symlink(folder_ / "real", folder_ / "linked");
    }
    void TearDown() override { NSSandbox::resetForTesting(); }

    TestTempFolder folder_{"sandbox-linked"};
    const std::string real = (fs::canonical(folder_.path()) / "real").string();
};

// A root below a linked folder (a linked home or data folder) is answered in its real form,
// so that no path below it holds a link: a store that refuses a link anywhere in its path (as
// the analytics stores do) opens there as it does under the real path.
TEST_F(SandboxBelowALink, ARootReachedThroughALinkIsAnsweredInItsRealForm) {
    const Case cases[] = {
        {"below a linked folder", folder_ / "linked/sandbox", real + "/sandbox"},
        {"the link itself", folder_ / "linked", real},
        {"the real path", real + "/other", real + "/other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSSandbox::resetForTesting(c.given);
        EXPECT_EQ(NSSandbox::rootPath(), c.answered);
        const std::string documents = NSSandbox::documentsDirectory();
        EXPECT_EQ(documents, c.answered + "/Home/Documents");
        EXPECT_TRUE(fs::is_directory(documents));
        for (fs::path prefix = documents; prefix != prefix.root_path(); prefix = prefix.parent_path())
            EXPECT_FALSE(fs::is_symlink(prefix)) << prefix;
    }
}

// The root the next preparation takes, asked before it: the same text rootPath() answers
// then (whose length a program checks before it starts), and nothing made meanwhile.
TEST_F(SandboxBelowALink, TheRootToPrepareIsTheOnePreparedAndNothingIsMadeForIt) {
    const Case cases[] = {
        {"missing below a linked folder", folder_ / "linked/a/b/", real + "/a/b"},
        {"the link itself", folder_ / "linked", real},
        {"missing below a missing folder", real + "/c//d", real + "/c/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSSandbox::resetForTesting(c.given);
        EXPECT_EQ(NSSandbox::rootPathToPrepare(), c.answered);
        EXPECT_TRUE(fs::is_empty(real)) << "nothing made before the root is prepared";
        EXPECT_EQ(NSSandbox::rootPath(), c.answered);
        EXPECT_EQ(NSSandbox::rootPathToPrepare(), c.answered);
        fs::remove_all(real);
        fs::create_directories(real);
    }
}

// However the root is spelt, the root to prepare is its real form, resolved as the system
// resolves a path: a missing folder followed by ".." is where that folder stands, ".." after a
// link is taken from where the link leads, and a real form longer than the system takes in
// one path is had whole (its length is what a program checks). Nothing is made for it, and
// the root then prepared is the same.
TEST_F(SandboxBelowALink, TheRootToPrepareIsItsRealFormHoweverItIsSpelt) {
    const std::string top = fs::canonical(folder_.path()).string();
    fs::create_directories(folder_ / "elsewhere/inner");
    fs::create_directory_symlink(folder_ / "elsewhere/inner", folder_ / "deep");
    const longpath::FolderBehindLinks far(top, 5003);
    ASSERT_TRUE(far.made());
    const struct {
        const char* name;
        std::string given, answered;
        bool prepared;  // else too long to be
    } cases[] = {
        {"a missing folder, then up and through a link", folder_ / "nx/../linked/name", real + "/name", true},
        {"missing folders and ups", real + "/m1/m2/../../m3/../name", real + "/name", true},
        {"up from where a link leads", folder_ / "deep/../name", top + "/elsewhere/name", true},
        {"longer than one path takes", far.shortWay(), far.real(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSSandbox::resetForTesting(c.given);
        int unresolved = -1;
        EXPECT_EQ(NSSandbox::rootPathToPrepare(&unresolved), c.answered);
        EXPECT_EQ(unresolved, 0);
        EXPECT_TRUE(fs::is_empty(real)) << "nothing made before the root is prepared";
        EXPECT_TRUE(far.empty());
        if (!c.prepared) {
            // Prepared, it is answered as given and nothing is made for it either.
            EXPECT_EQ(NSSandbox::rootPath(), c.given);
            EXPECT_TRUE(far.empty()) << "nothing made in a root too long to be prepared";
            continue;
        }
        EXPECT_EQ(NSSandbox::rootPath(), c.answered);
        EXPECT_TRUE(fs::is_directory(c.answered + "/Home/Documents"));
        EXPECT_FALSE(fs::exists(folder_ / "nx")) << "a missing folder followed by \"..\" is not made";
        EXPECT_FALSE(fs::exists(real + "/m1"));
        fs::remove_all(c.answered);
    }
}

// A root that has no real form is answered as it was given, with why, and nothing is made for
// it (not the missing folder before a ".."), neither before it is prepared nor when it is.
TEST_F(SandboxBelowALink, ARootWithNoRealFormIsAnsweredWithWhyAndNothingIsMade) {
    fs::create_symlink("loop", folder_ / "loop");
    fs::create_symlink(folder_ / "gone/away", folder_ / "dangling");
    std::ofstream(folder_ / "file") << "x";
    const struct {
        const char* name;
        std::string given;
        int why;
    } cases[] = {
        {"a loop of links", folder_ / "made/../loop/sandbox", ELOOP},
        {"a file on its way", folder_ / "made/../file/sandbox", ENOTDIR},
        {"a file at its end", folder_ / "file", ENOTDIR},
        {"a name longer than a folder holds", folder_ / (std::string(256, 'n') + "/sandbox"), ENAMETOOLONG},
        {"a link to nothing", folder_ / "made/../dangling/sandbox", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSSandbox::resetForTesting(c.given);
        int unresolved = 0;
        EXPECT_EQ(NSSandbox::rootPathToPrepare(&unresolved), c.given);
        EXPECT_EQ(unresolved, c.why) << std::strerror(unresolved);
        EXPECT_FALSE(fs::exists(folder_ / "made"));
        EXPECT_FALSE(fs::exists(folder_ / "gone"));
        EXPECT_EQ(NSSandbox::rootPath(), c.given);
        EXPECT_FALSE(fs::exists(folder_ / "made")) << "made when the root was prepared";
        EXPECT_FALSE(fs::exists(folder_ / "gone"));
    }
}

// A relative root (as a test or a working folder too long to name leaves it) is taken from the
// working folder, as a path is: in its real form, the working folder's links resolved too.
TEST_F(SandboxBelowALink, ARelativeRootIsTakenFromTheWorkingFolder) {
    // The test binary's working folder again afterwards, however the test ends.
    struct WorkingFolder {
        const fs::path before = fs::current_path();
        explicit WorkingFolder(const fs::path& folder) { fs::current_path(folder); }
        ~WorkingFolder() {
            std::error_code ignored;
            fs::current_path(before, ignored);
        }
    } const working(folder_ / "linked");
    const struct {
        const char* name;
        std::string given, answered;
    } cases[] = {
        {"below the working folder", "sandbox/inner", real + "/sandbox/inner"},
        {"up and back down", "./../real/other", real + "/other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSSandbox::resetForTesting(c.given);
        ASSERT_EQ(NSSandbox::rootPathToPrepare(), c.answered);
        EXPECT_EQ(NSSandbox::rootPath(), c.answered);
        EXPECT_TRUE(fs::is_directory(c.answered + "/Home/Documents"));
    }
}

TEST(Sandbox, ResetRecreatesFoldersATestRemoved) {
    SandboxTempDir sandbox;
    fs::remove_all(NSSandbox::cachesDirectory());
    NSSandbox::resetForTesting(sandbox.path());
    EXPECT_TRUE(fs::is_directory(NSSandbox::cachesDirectory()));
}

}  // namespace
