#include <platform_foundation/SandboxFile.h>

#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSFileHandle.h>
#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSLog.h>
#include <platform_foundation/Sandbox.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DeepFolder.h"
#include "PrivateMounts.h"
#include "SandboxTempDir.h"
#include "WithoutPermissionOverride.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::set<std::string> entriesOf(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A sandbox and, outside it, a folder holding a file that nothing in the sandbox may reach.
class SandboxFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        documents_ = NSSandbox::documentsDirectory();
        writeText(outside_ / "secret", "kept outside");
    }
    // Nothing outside was written, emptied, made or removed.
    void expectOutsideUntouched() {
        EXPECT_EQ(readText(outside_ / "secret"), "kept outside");
        EXPECT_EQ(entriesOf(outside_.path()), std::set<std::string>{"secret"});
    }
    // `shared` made a second name of the outside file, then written: the outside file is left as
    // it was, `shared` is a private file of its own holding `leaves`, and the console says why.
    void expectWrittenToAFreshFile(const std::string& shared, const std::function<bool()>& write, const char* leaves) {
        fs::remove(shared);
        ASSERT_EQ(::link((outside_ / "secret").c_str(), shared.c_str()), 0);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(write());
        const std::string said = testing::internal::GetCapturedStderr();
        expectOutsideUntouched();
        EXPECT_EQ(readText(shared), leaves);
        EXPECT_EQ(fs::hard_link_count(shared), 1u);
        EXPECT_EQ(modeOf(shared), 0600u);
        EXPECT_NE(said.find(shared + " has 2 names (hard links)"), std::string::npos) << said;
    }

    SandboxTempDir sandbox_;
    TestTempFolder outside_{"sandbox-outside"};
    std::string documents_;
};

TEST_F(SandboxFileTest, NothingBelowTheRootIsReachedThroughALink) {
    struct Case {
        const char* name;
        // The operation on "Documents/item" (a link to the outside file, or to the outside
        // folder for the folder operations) or on "Documents/dir/secret" (a link to the outside
        // folder in place of "dir"); whether it succeeded.
        std::function<bool(const std::string& path)> run;
        bool onFolder;  // the item itself is a folder
        // A link in the item's own place is handled as the link (moved), which reaches nothing.
        bool takesALinkAsItself = false;
    } operations[] = {
        {"read whole", [](const std::string& p) { return NSDataFile::dataWithContentsOfFile(p).has_value(); }, false},
        {"open for reading", [](const std::string& p) { int fd = SandboxFile::open(p.c_str(), O_RDONLY);
             if (fd >= 0) ::close(fd);
             return fd >= 0; }, false},
        {"write in place", [](const std::string& p) { return NSDataFile::writeToFile(NSDataFile::Data{'x'}, p, false); },
         false},
        {"truncate", [](const std::string& p) { int fd = SandboxFile::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
             if (fd >= 0) ::close(fd);
             return fd >= 0; }, false},
        {"append", [](const std::string& p) { int fd = SandboxFile::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND);
             if (fd >= 0) ::close(fd);
             return fd >= 0; }, false},
        {"list", [](const std::string& p) { NSErrorPtr e;
             NSFileManager::defaultManager()->contentsOfDirectoryAtPath(p, &e);
             return !e; }, true},
        {"make folders in", [](const std::string& p) {
             return NSFileManager::defaultManager()->createDirectoryAtPath(p + "/made", true); }, true},
        {"move away", [this](const std::string& p) {
             return NSFileManager::defaultManager()->moveItemAtPath(p, documents_ + "/moved"); }, false, true},
        {"remove contents", [](const std::string& p) {
             auto files = NSFileManager::defaultManager();
             bool removed = false;
             for (const auto& name : files->contentsOfDirectoryAtPath(p)) removed |= files->removeItemAtPath(p + "/" + name);
             return removed; }, true},
    };
    for (const auto& op : operations) {
        for (bool linkIsTheItem : {true, false}) {
            SCOPED_TRACE(std::string(op.name) + (linkIsTheItem ? ", a link in the item's place" : ", a link in place of its folder"));
            fs::remove_all(documents_);
            fs::create_directories(documents_);
            std::string path;
            if (linkIsTheItem) {
                path = documents_ + "/item";
                fs::create_symlink(op.onFolder ? outside_.path() : outside_ / "secret", path);
            } else {
                fs::create_symlink(outside_.path(), documents_ + "/dir");
                path = documents_ + (op.onFolder ? "/dir" : "/dir/secret");
            }
            const bool done = op.run(path);
            if (!(linkIsTheItem && op.takesALinkAsItself)) {
                EXPECT_FALSE(done);
            }
            expectOutsideUntouched();
        }
    }
}

TEST_F(SandboxFileTest, AnAtomicWriteReplacesALinkInsteadOfWritingWhereItPoints) {
    const std::string path = documents_ + "/settings";
    fs::create_symlink(outside_ / "secret", path);
    EXPECT_TRUE(NSDataFile::writeToFile(NSDataFile::Data{'n', 'e', 'w'}, path, true));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(readText(path), "new");
    // Removing an item that is a link removes the link.
    fs::remove(path);
    fs::create_symlink(outside_ / "secret", path);
    EXPECT_TRUE(NSFileManager::defaultManager()->removeItemAtPath(path));
    expectOutsideUntouched();
}

TEST_F(SandboxFileTest, AFifoOrADeviceIsRefusedAtOnce) {
    const std::string fifo = documents_ + "/fifo", outsideFifo = outside_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(outsideFifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        int flags;
    } cases[] = {
        {fifo, O_RDONLY},          {fifo, O_WRONLY | O_CREAT | O_TRUNC}, {fifo, O_WRONLY | O_APPEND},
        {fifo, O_RDWR},            {outsideFifo, O_WRONLY},             {outsideFifo, O_RDONLY},
        {"/dev/null", O_WRONLY},   {"/dev/zero", O_RDONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
        // Opening a FIFO without a peer would wait for one: the test would hang here.
        EXPECT_EQ(SandboxFile::open(c.path.c_str(), c.flags), -1);
        EXPECT_EQ(errno, SandboxFile::kNotRegularFile);
    }
    EXPECT_STREQ(SandboxFile::describeError(SandboxFile::kNotRegularFile), "not a regular file");
}

TEST_F(SandboxFileTest, OutsideTheRootALinkIsFollowedUnlessTheCallerRefusesIt) {
    const std::string link = outside_ / "link";
    fs::create_symlink(outside_ / "secret", link);
    int fd = SandboxFile::open(link.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(SandboxFile::open(link.c_str(), O_RDONLY | O_NOFOLLOW), -1);
    EXPECT_EQ(errno, SandboxFile::kLinkInPath);
    // A sandbox root reached through a link of the user's is the user's choice.
    const std::string rootLink = outside_ / "root";
    fs::create_symlink(sandbox_.path(), rootLink);
    SandboxFile::setRoot(rootLink);
    writeText(fs::path(documents_) / "mine", "x");
    fd = SandboxFile::open((rootLink + "/Home/Documents/mine").c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
}

TEST_F(SandboxFileTest, NoWayLeadsUpAndOutOfTheSandbox) {
    const std::string up = documents_ + "/../../../" + fs::path(outside_.path()).filename().string();
    const std::string escape = sandbox_.path() + "/Home/../.." + outside_.path() + "/secret";
    for (const std::string& path : {up + "/secret", escape}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(SandboxFile::open(path.c_str(), O_RDONLY), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_FALSE(SandboxFile::makeFolders((up + "/made").c_str()));
    expectOutsideUntouched();
}

TEST_F(SandboxFileTest, WhatTheSandboxMakesIsTheUsersAlone) {
    const mode_t previous = ::umask(022);
    auto files = NSFileManager::defaultManager();
    EXPECT_TRUE(NSDataFile::writeToFile(NSDataFile::Data{'a'}, documents_ + "/atomic", true));
    EXPECT_TRUE(NSDataFile::writeToFile(NSDataFile::Data{'a'}, documents_ + "/plain", false));
    EXPECT_TRUE(files->createDirectoryAtPath(documents_ + "/a/b", true));
    EXPECT_TRUE(files->createDirectoryAtPath(documents_ + "/c", false));
    EXPECT_TRUE(SandboxFile::makeFolders((documents_ + "/d/e").c_str()));
    const int fd = SandboxFile::open((documents_ + "/created").c_str(), O_WRONLY | O_CREAT | O_EXCL);
    EXPECT_GE(fd, 0);
    // Opened without waiting on a FIFO, the file is answered as an ordinary blocking one.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    if (fd >= 0) ::close(fd);
    ::umask(previous);
    for (const char* file : {"atomic", "plain", "created"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(modeOf(documents_ + "/" + file), 0600u);
    }
    for (const char* folder : {"a", "a/b", "c", "d", "d/e"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(modeOf(documents_ + "/" + folder), 0700u);
    }
}

TEST(SandboxFolders, TheSandboxsOwnFoldersAreTheUsersAloneAlsoWhenMadeBefore) {
    const mode_t previous = ::umask(022);
    TestTempFolder root("sandbox-modes");
    fs::create_directories(root / "Home/Documents");
    fs::permissions(root / "Home", fs::perms(0755));
    fs::permissions(root.path(), fs::perms(0755));
    NSSandbox::resetForTesting(root.path());
    (void)NSSandbox::documentsDirectory();
    ::umask(previous);
    for (const char* folder : {"Home", "System", "AppGroups", "Home/Library", "Home/Library/Caches", "Home/tmp"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(modeOf(root / folder), 0700u);
    }
    EXPECT_EQ(modeOf(root.path()), 0755u) << "a root the user named keeps its mode";
    NSSandbox::resetForTesting();
}

// Removals, renames and mode changes name the item from its folder's descriptor: a link in
// place of a folder on the way leads nowhere, so a folder swapped for one between a check and
// the change reaches nothing outside. A link in the item's own place is the item (removed or
// renamed as a link); its mode is never changed, nor is that of what it leads to.
TEST_F(SandboxFileTest, RemovalsRenamesAndModeChangesReachNothingThroughALink) {
    struct Case {
        const char* name;
        std::function<bool(const std::string& path)> run;
        // What a link in the item's own place gives: 0 when it is taken as the item itself.
        int linkItselfError;
    } operations[] = {
        {"remove", [](const std::string& p) { return SandboxFile::remove(p.c_str()); }, 0},
        {"rename away", [this](const std::string& p) {
             return SandboxFile::rename(p.c_str(), (documents_ + "/moved").c_str()); }, 0},
        {"rename onto", [this](const std::string& p) {
             return SandboxFile::rename((documents_ + "/mine").c_str(), p.c_str()); }, 0},
        {"rename onto, never replacing", [this](const std::string& p) {
             return SandboxFile::rename((documents_ + "/mine").c_str(), p.c_str(), RENAME_NOREPLACE); }, EEXIST},
        {"change mode", [](const std::string& p) { return SandboxFile::changeMode(p.c_str(), 0777); },
         SandboxFile::kLinkInPath},
        {"stray item removed", [](const std::string& p) { return SandboxFile::removeStrayItem(p); }, 0},
    };
    ::chmod(outside_.path().c_str(), 0755);
    ::chmod((outside_ / "secret").c_str(), 0644);
    for (const auto& op : operations) {
        for (bool linkIsTheItem : {true, false}) {
            SCOPED_TRACE(std::string(op.name) + (linkIsTheItem ? ", a link in the item's place" : ", a link in place of its folder"));
            fs::remove_all(documents_);
            fs::create_directories(documents_);
            writeText(fs::path(documents_) / "mine", "mine");
            std::string path;
            if (linkIsTheItem) {
                path = documents_ + "/item";
                fs::create_symlink(outside_ / "secret", path);
            } else {
                fs::create_symlink(outside_.path(), documents_ + "/dir");
                path = documents_ + "/dir/secret";
            }
            const bool done = op.run(path);
            if (linkIsTheItem && op.linkItselfError == 0) {
                EXPECT_TRUE(done);
            } else {
                EXPECT_FALSE(done);
                EXPECT_EQ(errno, linkIsTheItem ? op.linkItselfError : SandboxFile::kLinkInPath);
            }
            expectOutsideUntouched();
            EXPECT_EQ(modeOf(outside_.path()), 0755u);
            EXPECT_EQ(modeOf(outside_ / "secret"), 0644u);
        }
    }
}

// Without anything planted they do what they say.
TEST_F(SandboxFileTest, RemovalsRenamesAndModeChangesOfTheSandboxsOwnItems) {
    const std::string file = documents_ + "/file", folder = documents_ + "/folder";
    writeText(file, "x");
    fs::create_directory(folder);
    EXPECT_TRUE(SandboxFile::changeMode(file.c_str(), 0640));
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_TRUE(SandboxFile::changeMode(folder.c_str(), 0750));
    EXPECT_EQ(modeOf(folder), 0750u);
    writeText(documents_ + "/taken", "taken");
    EXPECT_FALSE(SandboxFile::rename(file.c_str(), (documents_ + "/taken").c_str(), RENAME_NOREPLACE));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(SandboxFile::rename(file.c_str(), (folder + "/moved").c_str()));
    EXPECT_EQ(readText(folder + "/moved"), "x");
    EXPECT_TRUE(SandboxFile::rename((folder + "/moved").c_str(), (documents_ + "/taken").c_str()));
    EXPECT_EQ(readText(documents_ + "/taken"), "x");
    EXPECT_TRUE(SandboxFile::remove((documents_ + "/taken").c_str()));
    EXPECT_TRUE(SandboxFile::remove(folder.c_str()));
    EXPECT_FALSE(SandboxFile::remove(folder.c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(entriesOf(documents_), std::set<std::string>{});
}

// A file of the sandbox that has another name (a hard link) elsewhere is never emptied or
// added to where the app truncates or appends: its name gets a fresh file, and the console
// says so. Reading it is left as it was.
TEST_F(SandboxFileTest, AFileWithOtherNamesIsReplacedWhereItWouldBeTruncatedOrAppendedTo) {
    const std::string shared = documents_ + "/log";
    const struct {
        const char* name;
        std::function<bool()> write;
        const char* leaves;  // what the sandbox's name holds afterwards
    } cases[] = {
        {"truncated", [&] {
             const int fd = SandboxFile::open(shared.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
             const bool ok = fd >= 0 && ::write(fd, "new", 3) == 3;
             if (fd >= 0) ::close(fd);
             return ok; }, "new"},
        {"appended to", [&] {
             const int fd = SandboxFile::open(shared.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW);
             const bool ok = fd >= 0 && ::write(fd, "line\n", 5) == 5;
             if (fd >= 0) ::close(fd);
             return ok; }, "line\n"},
        {"appended to, not made", [&] {
             const int fd = SandboxFile::open(shared.c_str(), O_RDWR | O_APPEND);
             const bool ok = fd >= 0 && ::write(fd, "more", 4) == 4;
             if (fd >= 0) ::close(fd);
             return ok; }, "more"},
        {"written whole, not atomically", [&] {
             return NSDataFile::writeToFile(NSDataFile::Data{'d'}, shared, false); }, "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectWrittenToAFreshFile(shared, c.write, c.leaves);
    }
    // Reading is no reason to replace it.
    fs::remove(shared);
    ASSERT_EQ(::link((outside_ / "secret").c_str(), shared.c_str()), 0);
    const std::string kept = "kept outside";
    EXPECT_EQ(NSDataFile::dataWithContentsOfFile(shared), NSDataFile::Data(kept.begin(), kept.end()));
    EXPECT_EQ(fs::hard_link_count(shared), 2u);
    // A file of its own is truncated as asked.
    fs::remove(shared);
    writeText(shared, "old text");
    const int fd = SandboxFile::open(shared.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(readText(shared), "");
}

// Written in place (over its start, or read and written, without truncating or appending) the
// file that has another name elsewhere was written through: the crash state, a file handle.
// It gives way to a fresh file as above. A file made new (O_CREAT | O_EXCL) has no other name.
TEST_F(SandboxFileTest, AFileWithOtherNamesIsReplacedWhereItWouldBeWrittenInPlace) {
    const std::string shared = documents_ + "/state";
    const auto writeThrough = [&](int flags, const char* text) {
        const int fd = SandboxFile::open(shared.c_str(), flags);
        const bool ok = fd >= 0 && ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
        if (fd >= 0) ::close(fd);
        return ok;
    };
    const struct {
        const char* name;
        std::function<bool()> write;
        const char* leaves;
    } cases[] = {
        {"written over", [&] { return writeThrough(O_WRONLY | O_NOFOLLOW, "new"); }, "new"},
        {"written over, made when missing", [&] { return writeThrough(O_WRONLY | O_CREAT | O_NOFOLLOW, "made"); },
         "made"},
        {"read and written", [&] {
             const int fd = SandboxFile::open(shared.c_str(), O_RDWR);
             char first[16];
             const bool ok = fd >= 0 && ::read(fd, first, sizeof first) == 0 && ::write(fd, "rw", 2) == 2;
             if (fd >= 0) ::close(fd);
             return ok; }, "rw"},
        {"a file handle for writing", [&] {
             const auto handle = NSFileHandle::fileHandleForWritingAtPath(shared);
             if (handle) handle->writeData("handle", 6);
             return handle != nullptr; }, "handle"},
        {"a file handle for updating", [&] {
             const auto handle = NSFileHandle::fileHandleForUpdatingAtPath(shared);
             if (!handle || !handle->readDataToEndOfFile().empty()) return false;
             handle->writeData("updated", 7);
             return true; }, "updated"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectWrittenToAFreshFile(shared, c.write, c.leaves);
    }
    // A file of its own is written over in place, the rest of it kept.
    fs::remove(shared);
    writeText(shared, "old text");
    ASSERT_TRUE(writeThrough(O_WRONLY, "new"));
    EXPECT_EQ(readText(shared), "new text");
}

// A stray folder in the place of a file is removed whatever its depth, by a process with the
// usual 1,024 descriptors: it took one per level and failed past the limit, so that nothing
// could ever take that place again. A folder removed as such goes the same way.
TEST_F(SandboxFileTest, AStrayFolderGoesHoweverDeepItIs) {
    const std::string stray = documents_ + "/lock";
    const struct {
        const char* name;
        std::function<bool()> remove;
    } cases[] = {
        {"a stray item", [&] { return SandboxFile::removeStrayItem(stray, true); }},
        {"a folder removed", [&] { return NSFileManager::defaultManager()->removeItemAtPath(stray); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(deepfolder::make(stray));
        // A second branch, entered once the deep one is gone.
        ASSERT_TRUE(fs::create_directories(stray + "/e/f"));
        writeText(stray + "/e/f/g", "x");
        const bool removed = deepfolder::inChild([&] {
            struct stat st {};
            return c.remove() && ::lstat(stray.c_str(), &st) != 0 && errno == ENOENT;
        });
        EXPECT_TRUE(removed);
        deepfolder::removeMade(stray);
        fs::remove_all(stray);
    }
    expectOutsideUntouched();
}

// A file another user left (a run as the root), which this user may not write: in a folder that
// is the user's, an open for writing gives its name to a fresh file of the user's and says so,
// as for a file with other names; in a folder that is not the user's either, the open fails
// (EACCES) and the file stays as it was. (The test runs the opens on a thread that cannot pass
// file permissions; the files belong to another user id.)
TEST_F(SandboxFileTest, AFileThisUserMayNotWriteGivesWayInTheUsersFolder) {
    constexpr uid_t kOtherUser = 65534;
    const std::string own = documents_ + "/own", theirs = documents_ + "/theirs";
    fs::create_directories(own);
    fs::create_directories(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
    const struct {
        const char* name;
        int flags;
    } opens[] = {{"append", O_WRONLY | O_CREAT | O_APPEND}, {"in place", O_RDWR}, {"truncate", O_WRONLY | O_TRUNC}};
    for (const auto& o : opens) {
        for (const std::string& folder : {own, theirs}) {
            const bool users = folder == own;
            SCOPED_TRACE(std::string(o.name) + (users ? ", in the user's folder" : ", in another user's folder"));
            const std::string file = folder + "/log";
            fs::remove(file);
            writeText(file, "another user's");
            ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
            int fd = -1, error = 0;
            testing::internal::CaptureStderr();
            withoutPermissionOverride([&] {
                fd = SandboxFile::open(file.c_str(), o.flags);
                error = errno;
                if (fd >= 0 && ::write(fd, "mine", 4) != 4) error = errno;
            });
            const std::string said = testing::internal::GetCapturedStderr();
            if (fd >= 0) ::close(fd);
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            if (users) {
                EXPECT_GE(fd, 0) << std::strerror(error);
                EXPECT_EQ(readText(file), "mine");
                EXPECT_EQ(st.st_uid, ::geteuid());
                EXPECT_EQ(st.st_mode & 07777, 0600u);
                EXPECT_NE(said.find(file + " cannot be written by this user, so it is not the app's own"),
                          std::string::npos)
                    << said;
            } else {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(error, EACCES);
                EXPECT_EQ(readText(file), "another user's");
                EXPECT_EQ(st.st_uid, kOtherUser);
                EXPECT_EQ(said, "");
            }
        }
    }
}

// A stray item that cannot be removed is said with the reason, after the line naming it: the
// lock file or the previous console log never took its place again, and nothing said why.
TEST_F(SandboxFileTest, AStrayItemThatCannotBeRemovedIsSaidWithWhy) {
    const std::string stray = documents_ + "/lock";
    fs::create_directories(stray + "/kept");
    writeText(stray + "/kept/file", "x");
    ::chmod((stray + "/kept").c_str(), 0500);
    std::vector<std::string> console;
    NSLogSetSinkForTesting([&console](const std::string& line) { console.push_back(line); });
    bool removed = true;
    withoutPermissionOverride([&] { removed = SandboxFile::removeStrayItem(stray, true); });
    NSLogSetSinkForTesting(nullptr);
    ::chmod((stray + "/kept").c_str(), 0700);
    EXPECT_FALSE(removed);
    ASSERT_EQ(console.size(), 2u) << ::testing::PrintToString(console);
    EXPECT_NE(console[0].find(stray + " is a folder"), std::string::npos) << console[0];
    EXPECT_NE(console[1].find(stray + " could not be removed: " + std::strerror(EACCES)), std::string::npos)
        << console[1];
}

// A folder of someone else's mounted into a stray folder (bound there from the same device,
// three levels down or over the stray folder itself): the removal stops at the mount, and
// what is mounted keeps every file. The stray item is left whole, said in one line naming
// the mount; NSFileManager's removal fails naming it.
TEST_F(SandboxFileTest, AStrayFolderHoldingAnotherFileSystemIsLeftWhole) {
    TestTempFolder mounted("sandbox-mounted");
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) writeText(mounted / ("file" + std::to_string(i)), "theirs");
    const std::string stray = documents_ + "/lock";
    const struct {
        const char* name;
        std::string mountPoint;
        bool strayItem;  // else NSFileManager's removal
    } cases[] = {
        {"a stray item, mounted three levels down", stray + "/a/b/c", true},
        {"a stray item, mounted over it", stray, true},
        {"a folder removed, mounted three levels down", stray + "/a/b/c", false},
        {"a folder removed, mounted over it", stray, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(stray);
        fs::create_directories(stray + "/a/b/c");
        writeText(stray + "/a/b/before", "x");
        const auto outcome = privatemount::inChild([&] {
            if (!privatemount::bind(mounted.path(), c.mountPoint)) {
                std::fprintf(stderr, "cannot bind %s: %s\n", c.mountPoint.c_str(), std::strerror(errno));
                return false;
            }
            std::string said;
            NSErrorPtr error;
            const bool removed = c.strayItem ? SandboxFile::removeStrayItem(stray, true, &said)
                                             : NSFileManager::defaultManager()->removeItemAtPath(stray, &error);
            const int why = errno;
            const std::string expected =
                c.strayItem ? stray + " is a folder, not the app's own file, and is not removed: "
                                      "another file system is mounted at " + c.mountPoint
                            : c.mountPoint;
            if (!c.strayItem && error) {
                said = error->userInfo().count(Value(NSFilePathErrorKey))
                           ? error->userInfo().at(Value(NSFilePathErrorKey)).stringValue()
                           : "";
                if (const auto underlying = error->underlyingError(); !underlying || underlying->code() != EXDEV)
                    said += " (not EXDEV)";
            }
            std::size_t left = 0;
            for ([[maybe_unused]] const auto& entry : fs::directory_iterator(c.mountPoint)) ++left;
            const bool ok = !removed && (!c.strayItem || why == SandboxFile::kOtherFileSystem) && said == expected &&
                            left == kFiles;
            if (!ok)
                std::fprintf(stderr, "removed %d, errno %d, said \"%s\", %zu entries at the mount point\n", removed,
                             why, said.c_str(), left);
            return ok;
        });
        if (!outcome.ran) GTEST_SKIP() << "no mount namespace of the test's own: " << outcome.why;
        EXPECT_TRUE(outcome.passed);
        std::size_t kept = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mounted.path())) ++kept;
        EXPECT_EQ(kept, std::size_t(kFiles));
        if (c.strayItem) EXPECT_TRUE(fs::exists(stray + "/a/b/before")) << "nothing of the stray folder is removed";
    }
    expectOutsideUntouched();
}

TEST_F(SandboxFileTest, StrayItemsAreNamed) {
    const std::string base = documents_ + "/";
    fs::create_symlink(outside_ / "secret", base + "link");
    ASSERT_EQ(::mkfifo((base + "fifo").c_str(), 0600), 0);
    writeText(base + "file", "x");
    fs::create_directories(base + "folder");
    const struct {
        const char* name;
        const char* kind;
    } cases[] = {{"link", "a symbolic link"}, {"fifo", "a FIFO"}, {"file", nullptr}, {"folder", nullptr}, {"none", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* kind = SandboxFile::strayItemKind((base + c.name).c_str());
        EXPECT_EQ(kind ? std::string(kind) : "", c.kind ? std::string(c.kind) : "");
    }
    EXPECT_STREQ(SandboxFile::strayItemKind("/dev/null"), "a device");
}

}  // namespace
