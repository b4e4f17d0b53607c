/*
 * Tests SandboxLock::lockForProcess on a free sandbox folder, on one whose lock file another open
 * file already holds, and on folders where something other than a regular file stands at the lock
 * file's name. Each check uses lstat, so a link at that name is seen as itself rather than what it
 * leads to. Console lines are captured by swapping the NSLog sink, which is set back to null
 * before the test ends.
 */
#include <platform_foundation/SandboxLock.h>

#include <platform_foundation/NSLog.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestTempFolder.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file into a string; a file that cannot be opened yields an empty string.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(SandboxLock, TheFirstLockHoldsAndAnotherHolderMeansInUse) {
    TestTempFolder folder("sandbox-lock");
    const std::string root = folder.path() + "/free";
    fs::create_directories(root);
    EXPECT_EQ(SandboxLock::lockForProcess(root).outcome, SandboxLock::Outcome::Locked);
    // Asking again from the same process, spelt with a trailing slash, still answers Locked rather
    // than InUse.
    EXPECT_EQ(SandboxLock::lockForProcess(root + "/").outcome, SandboxLock::Outcome::Locked) << "asked again";
    struct stat st {};
    ASSERT_EQ(::lstat((root + "/" + SandboxLock::kFileName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 07777 keeps the setuid, setgid and sticky bits too, so the file must carry
    // exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // Held through another open file, as another process holds it.
    const std::string taken = folder.path() + "/taken";
    fs::create_directories(taken);
    const int other = ::open((taken + "/" + SandboxLock::kFileName).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    // LOCK_NB makes this fail instead of wait; it must succeed so that the InUse below comes from
    // this descriptor's lock.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(SandboxLock::lockForProcess(taken).outcome, SandboxLock::Outcome::InUse);
    ::close(other);
    // Closing the only descriptor on that file drops its flock, so the next call can take the
    // lock.
    EXPECT_EQ(SandboxLock::lockForProcess(taken).outcome, SandboxLock::Outcome::Locked) << "released with its holder";
}

// Whatever stands in the lock file's place holds no one's lock: it is removed by name (never
// what a link leads to), said in the console, and the lock is taken on a file of the sandbox's
// own; nothing outside the sandbox is created or changed.
TEST(SandboxLock, SomethingElseInTheLockFilesPlaceIsRemovedByName) {
    TestTempFolder folder("sandbox-lock");
    const std::string outside = folder.path() + "/outside.txt";
    std::ofstream(outside) << "keep";
    enum class Plant { LinkOutside, DanglingLink, Fifo, Socket, Folder };
    struct Case {
        const char* name;
        Plant plant;
        const char* says;
    } cases[] = {
        {"link to a file outside", Plant::LinkOutside, "a symbolic link"},
        {"dangling link", Plant::DanglingLink, "a symbolic link"},
        {"FIFO", Plant::Fifo, "a FIFO"},
        {"socket", Plant::Socket, "a socket"},
        {"folder", Plant::Folder, "a folder"},
    };
    std::vector<std::string> console;
    NSLogSetSinkForTesting([&console](const std::string& line) { console.push_back(line); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console.clear();
        const std::string root = folder.path() + "/" + c.name;
        fs::create_directories(root);
        const std::string lockPath = root + "/" + SandboxLock::kFileName;
        switch (c.plant) {
            case Plant::LinkOutside: ASSERT_EQ(::symlink(outside.c_str(), lockPath.c_str()), 0); break;
            // The link leads to a name that does not exist; the check at the loop's end shows that
            // following it created nothing there.
            case Plant::DanglingLink: ASSERT_EQ(::symlink((outside + ".new").c_str(), lockPath.c_str()), 0); break;
            case Plant::Fifo: ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0); break;
            // mknod with S_IFSOCK makes a socket node without any process bound to it.
            case Plant::Socket: ASSERT_EQ(::mknod(lockPath.c_str(), S_IFSOCK | 0600, 0), 0); break;
            case Plant::Folder:
                ASSERT_EQ(::mkdir(lockPath.c_str(), 0700), 0);
                // The folder is left non-empty, yet a regular file must stand at its name
                // afterwards.
                std::ofstream(lockPath + "/inside") << "x";
                break;
        }
        const auto result = SandboxLock::lockForProcess(root);
        EXPECT_EQ(result.outcome, SandboxLock::Outcome::Locked) << result.problem;
        struct stat st {};
        EXPECT_EQ(::lstat(lockPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Exactly one console line is expected for each replaced object.
        EXPECT_EQ(console.size(), 1u);
        const std::string said = console.empty() ? std::string() : console[0];
        EXPECT_NE(said.find(lockPath + " is " + c.says), std::string::npos) << said;
        EXPECT_EQ(contentsOf(outside), "keep");
        EXPECT_FALSE(fs::exists(outside + ".new"));
    }
    NSLogSetSinkForTesting(nullptr);
    // With the sink restored, a sandbox folder that does not exist gives Failed.
    EXPECT_EQ(SandboxLock::lockForProcess(folder.path() + "/missing").outcome, SandboxLock::Outcome::Failed);
}
