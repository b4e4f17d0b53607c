#include <platform_foundation/NSDataFile.h>

#include <platform_foundation/DeferredDiskSync.h>
#include <platform_foundation/NSFileErrors.h>

#include <gtest/gtest.h>

#include "FileSizeLimit.h"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include "SandboxTempDir.h"

namespace fs = std::filesystem;

namespace {

using Data = NSDataFile::Data;

Data bytes(const std::string& s) { return Data(s.begin(), s.end()); }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::size_t entriesIn(const std::string& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

void expectFileError(const NSErrorPtr& error, int64_t code, int posix) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error->code(), code);
    auto underlying = error->underlyingError();
    if (posix == 0) return;
    ASSERT_TRUE(underlying);
    EXPECT_EQ(underlying->domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(underlying->code(), posix);
}

TEST(NSDataFile, RoundTripsBytesAndText) {
    SandboxTempDir dir(false);
    Data binary{0x00, 0xff, 0x10, 0x00, 0x7f};
    for (bool atomically : {false, true}) {
        const std::string path = dir / (atomically ? "atomic.bin" : "plain.bin");
        ASSERT_TRUE(NSDataFile::writeToFile(binary, path, atomically));
        EXPECT_EQ(NSDataFile::dataWithContentsOfFile(path), binary);
        ASSERT_TRUE(NSDataFile::writeToFile(Data{}, path, atomically));  // empty replaces
        EXPECT_EQ(NSDataFile::dataWithContentsOfFile(path), Data{});
    }
    ASSERT_TRUE(NSDataFile::writeStringToFile("h\xC3\xA9llo", dir / "t.txt", true));
    EXPECT_EQ(NSDataFile::stringWithContentsOfFile(dir / "t.txt"), "h\xC3\xA9llo");
    EXPECT_EQ(entriesIn(dir.path()), 3u) << "no temporary files left behind";
}

TEST(NSDataFile, ReadErrors) {
    SandboxTempDir dir(false);
    NSErrorPtr error;
    EXPECT_FALSE(NSDataFile::dataWithContentsOfFile(dir / "missing", &error));
    expectFileError(error, NSFileReadNoSuchFileError, ENOENT);
    EXPECT_EQ(error->userInfo().at(Value(NSFilePathErrorKey)).asString(), dir / "missing");

    error.reset();
    EXPECT_FALSE(NSDataFile::dataWithContentsOfFile(dir.path(), &error));
    expectFileError(error, NSFileReadUnknownError, EISDIR);

    ASSERT_TRUE(NSDataFile::writeToFile(Data{0xC3, 0x28}, dir / "bad.txt", false));
    error.reset();
    EXPECT_FALSE(NSDataFile::stringWithContentsOfFile(dir / "bad.txt", &error));
    expectFileError(error, NSFileReadInapplicableStringEncodingError, 0);

    if (geteuid() != 0) {
        ASSERT_TRUE(NSDataFile::writeToFile(bytes("secret"), dir / "locked", false));
        chmod((dir / "locked").c_str(), 0);
        error.reset();
        EXPECT_FALSE(NSDataFile::dataWithContentsOfFile(dir / "locked", &error));
        expectFileError(error, NSFileReadNoPermissionError, EACCES);
    }
}

TEST(NSDataFile, WriteErrors) {
    SandboxTempDir dir(false);
    NSErrorPtr error;
    for (uint64_t options : {uint64_t{0}, uint64_t{NSDataWritingAtomic}}) {
        error.reset();
        EXPECT_FALSE(NSDataFile::writeToFile(bytes("x"), dir / "no/such/dir/file", options, &error));
        expectFileError(error, NSFileNoSuchFileError, ENOENT);
    }
    ASSERT_TRUE(NSDataFile::writeToFile(bytes("first"), dir / "f", NSDataWritingWithoutOverwriting, &error));
    for (uint64_t options : {uint64_t{NSDataWritingWithoutOverwriting},
                             uint64_t{NSDataWritingWithoutOverwriting | NSDataWritingAtomic}}) {
        error.reset();
        EXPECT_FALSE(NSDataFile::writeToFile(bytes("second"), dir / "f", options, &error));
        expectFileError(error, NSFileWriteFileExistsError, EEXIST);
        EXPECT_EQ(slurp(dir / "f"), "first");
    }
    ASSERT_TRUE(NSDataFile::writeToFile(bytes("new"), dir / "g",
                                        NSDataWritingWithoutOverwriting | NSDataWritingAtomic, &error));
    EXPECT_EQ(slurp(dir / "g"), "new");
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}

// The system reads a path only up to a NUL character: "keep\0.bak" would be "keep".
TEST(NSDataFile, PathsHoldingANulAreRefused) {
    SandboxTempDir dir(false);
    ASSERT_TRUE(NSDataFile::writeToFile(bytes("old"), dir / "keep", false));
    const std::string named = dir / std::string("keep\0.bak", 9);
    for (uint64_t options : {uint64_t{0}, uint64_t{NSDataWritingAtomic}, uint64_t{NSDataWritingWithoutOverwriting}}) {
        SCOPED_TRACE(options);
        NSErrorPtr error;
        EXPECT_FALSE(NSDataFile::writeToFile(bytes("new"), named, options, &error));
        expectFileError(error, NSFileWriteInvalidFileNameError, EINVAL);
        EXPECT_EQ(slurp(dir / "keep"), "old");
    }
    NSErrorPtr error;
    EXPECT_FALSE(NSDataFile::dataWithContentsOfFile(named, &error));
    expectFileError(error, NSFileReadInvalidFileNameError, EINVAL);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(NSDataFile, FailedAtomicWriteKeepsTheOldContents) {
    SandboxTempDir dir(false);
    const std::string path = dir / "settings.plist";
    ASSERT_TRUE(NSDataFile::writeToFile(bytes("old contents"), path, true));
    const Data big(256 * 1024, 'n');
    NSErrorPtr error;
    {
        FileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(NSDataFile::writeToFile(big, path, NSDataWritingAtomic, &error));
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(slurp(path), "old contents");
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "the half-written temporary file was removed";

    // The same fault on a plain write leaves the file half written: what atomic writes avoid.
    {
        FileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(NSDataFile::writeToFile(big, path, 0, &error));
    }
    EXPECT_EQ(fs::file_size(path), 64u * 1024);
}

TEST(NSDataFile, AtomicReplacementKeepsPermissions) {
    SandboxTempDir dir(false);
    const std::string path = dir / "private";
    ASSERT_TRUE(NSDataFile::writeToFile(bytes("a"), path, false));
    chmod(path.c_str(), 0600);
    ASSERT_TRUE(NSDataFile::writeToFile(bytes("b"), path, true));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(path), "b");
}

TEST(NSDataFile, ReadersNeverSeeAHalfWrittenFile) {
    SandboxTempDir dir(false);
    const std::string path = dir / "state.json";
    const Data a(100000, 'a'), b(150000, 'b');
    ASSERT_TRUE(NSDataFile::writeToFile(a, path, true));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            auto d = NSDataFile::dataWithContentsOfFile(path);
            if (!d || !(*d == a || *d == b)) ++torn;
        }
    });
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(NSDataFile::writeToFile(i % 2 ? a : b, path, true));
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

// Temporary files beside `path` (".<name>.<12 hex digits>.tmp").
std::vector<std::string> temporariesOf(const std::string& path) {
    const std::string prefix = "." + fs::path(path).filename().string() + ".";
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 12 + 4 && name.substr(name.size() - 4) == ".tmp")
            found.push_back(entry.path().string());
    }
    return found;
}

// A temporary file is named after its target with 18 bytes more: for a name near the longest
// one allowed, the temporary's name was too long, and every atomic write of it failed.
TEST(NSDataFile, AtomicWritesOfTheLongestNames) {
    SandboxTempDir dir(false);
    for (std::size_t length : {std::size_t{236}, std::size_t{237}, std::size_t{238}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        const std::string path = dir / name;
        NSErrorPtr error;
        ASSERT_TRUE(NSDataFile::writeToFile(bytes("first"), path, NSDataWritingAtomic, &error));
        ASSERT_TRUE(NSDataFile::writeToFile(bytes("second"), path, NSDataWritingAtomic, &error));
        EXPECT_EQ(slurp(path), "second");
        fs::remove(path);
        EXPECT_EQ(entriesIn(dir.path()), 0u);
    }
    // A dead writer's temporary of such a name is cleared by the next write.
    const std::string path = dir / std::string(255, 'n');
    const std::string orphan = dir / ("." + std::string(237, 'n') + ".0123456789ab.tmp");
    std::ofstream(orphan) << "partial";
    ASSERT_TRUE(NSDataFile::writeToFile(bytes("whole"), path, NSDataWritingAtomic, nullptr));
    EXPECT_FALSE(fs::exists(orphan));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// Writers killed mid-write leave their temporary files; the next write of the target removes
// them, but never the temporary file of a writer that is still at work. The target itself is
// always the old contents or the new.
TEST(NSDataFile, TemporariesOfKilledWritersAreRemovedByTheNextWrite) {
    SandboxTempDir dir(false);
    const std::string path = dir / "prefs.plist";
    const std::size_t size = 350 * 1024;
    ASSERT_TRUE(NSDataFile::writeToFile(Data(size, 'a'), path, true));
    // Each writer cleans up after the one killed before it, so one orphan at a time remains.
    std::vector<std::string> orphans;
    for (int round = 0; round < 50 && orphans.empty(); ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (char c = 'a';; c = c == 'z' ? 'a' : static_cast<char>(c + 1))
                NSDataFile::writeToFile(Data(size, c), path, true);
        }
        // Killed as soon as it is inside a write (its temporary file exists).
        while (temporariesOf(path).empty() && waitpid(child, nullptr, WNOHANG) == 0) std::this_thread::yield();
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        orphans = temporariesOf(path);
        const std::string contents = slurp(path);
        ASSERT_EQ(contents.size(), size);
        EXPECT_EQ(contents.find_first_not_of(contents[0]), std::string::npos) << "a torn target";
    }
    ASSERT_FALSE(orphans.empty()) << "no writer was killed mid-write";

    // A writer of this very moment: its temporary file is locked by its descriptor.
    const std::string live = dir / ".prefs.plist.0123456789ab.tmp";
    const int liveFd = ::open(live.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(flock(liveFd, LOCK_EX), 0);
    // Names that only look alike belong to other files.
    std::ofstream(dir / ".prefs.plist.tmp") << "x";
    std::ofstream(dir / ".prefs.plist.backup.0123456789ab.tmp") << "x";

    ASSERT_TRUE(NSDataFile::writeToFile(Data(10, 'n'), path, true));
    EXPECT_EQ(temporariesOf(path), std::vector<std::string>{live});
    EXPECT_TRUE(fs::exists(dir / ".prefs.plist.tmp"));
    EXPECT_TRUE(fs::exists(dir / ".prefs.plist.backup.0123456789ab.tmp"));
    EXPECT_EQ(slurp(path), std::string(10, 'n'));
    ::close(liveFd);
    // Its writer gone, the next owner to open the file removes it too.
    NSDataFile::removeStaleTemporaryFiles(path);
    EXPECT_TRUE(temporariesOf(path).empty());
}

// Only a regular file is read whole: a FIFO with no writer, a device (directly or through a
// link) and a folder are refused at once, never waited on or read without end.
TEST(NSDataFile, ReadsOnlyRegularFiles) {
    SandboxTempDir dir(false);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    struct Case {
        std::string path;
        int64_t code;
        int posix;
    } cases[] = {
        {dir / "fifo", NSFileReadUnknownError, 0},
        {dir / "zero", NSFileReadUnknownError, 0},
        {"/dev/null", NSFileReadUnknownError, 0},
        {dir.path(), NSFileReadUnknownError, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        NSErrorPtr error;
        EXPECT_FALSE(NSDataFile::dataWithContentsOfFile(c.path, &error));
        expectFileError(error, c.code, c.posix);
        if (c.posix == 0) {
            EXPECT_NE(error->localizedDescription().find("regular file"), std::string::npos)
                << error->localizedDescription();
        }
    }
}

// A store's own path is not followed through a link; other callers' paths are.
TEST(NSDataFile, AStoresOwnPathIsNotFollowed) {
    SandboxTempDir dir(false);
    ASSERT_TRUE(NSDataFile::writeToFile(bytes("elsewhere"), dir / "target", false));
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_EQ(NSDataFile::dataWithContentsOfFile(dir / "link"), bytes("elsewhere"));
    NSErrorPtr error;
    EXPECT_FALSE(NSDataFile::dataWithContentsOfFile(dir / "link", NSDataFile::ReadOptions{.noFollow = true}, &error));
    expectFileError(error, NSFileReadUnknownError, ELOOP);
    EXPECT_EQ(NSDataFile::dataWithContentsOfFile(dir / "target", NSDataFile::ReadOptions{.noFollow = true}),
              bytes("elsewhere"));
}

// Files larger than the caller allows (64 MiB unless it says otherwise) are refused, whether
// their size says so at once or they grow while read (/proc's files tell a size of 0).
TEST(NSDataFile, ReadsAreBounded) {
    SandboxTempDir dir(false);
    const std::string big = dir / "big";
    std::ofstream(big, std::ios::binary).put('x');
    fs::resize_file(big, NSDataFile::kDefaultMaximumReadBytes + 1);  // sparse: no 64 MiB written
    NSErrorPtr error;
    EXPECT_FALSE(NSDataFile::dataWithContentsOfFile(big, &error));
    expectFileError(error, NSFileReadTooLargeError, EFBIG);
    EXPECT_NE(error->localizedDescription().find("too large"), std::string::npos);

    ASSERT_TRUE(NSDataFile::writeToFile(Data(100, 'a'), dir / "hundred", false));
    EXPECT_EQ(NSDataFile::dataWithContentsOfFile(dir / "hundred", NSDataFile::ReadOptions{.maximumBytes = 100}),
              Data(100, 'a'));
    error.reset();
    EXPECT_FALSE(
        NSDataFile::dataWithContentsOfFile(dir / "hundred", NSDataFile::ReadOptions{.maximumBytes = 99}, &error));
    expectFileError(error, NSFileReadTooLargeError, EFBIG);

    const auto status = NSDataFile::dataWithContentsOfFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_GT(status->size(), 100u);
    error.reset();
    EXPECT_FALSE(
        NSDataFile::dataWithContentsOfFile("/proc/self/status", NSDataFile::ReadOptions{.maximumBytes = 100}, &error));
    expectFileError(error, NSFileReadTooLargeError, EFBIG);
}

// Whole files back at every size around the look past the end (a 4 KiB stack buffer) and
// the buffer's growth; a /proc file that tells a size of 0 and holds more than that look.
TEST(NSDataFile, ReadsWholeFilesAtEverySize) {
    SandboxTempDir dir(false);
    for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 8193u, 70000u, 140001u}) {
        SCOPED_TRACE(size);
        Data bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
        const std::string path = dir / ("size-" + std::to_string(size));
        ASSERT_TRUE(NSDataFile::writeToFile(bytes, path, false));
        EXPECT_EQ(NSDataFile::dataWithContentsOfFile(path), bytes);
        EXPECT_EQ(NSDataFile::dataWithContentsOfFile(path, NSDataFile::ReadOptions{.maximumBytes = size}), bytes);
    }
    const auto maps = NSDataFile::stringWithContentsOfFile("/proc/self/maps");
    ASSERT_TRUE(maps);
    EXPECT_GT(maps->size(), 4096u);
    EXPECT_EQ(maps->back(), '\n');
    EXPECT_NE(maps->find("[stack]"), std::string::npos);
}

// A write that does not wait for the disk still replaces the file whole, and leaves the file
// to the background pass that flushes it; a writer that needs it on disk now takes it off.
TEST(NSDataFile, WritesWithoutWaitingForTheDiskAreAtomicAndFlushedLater) {
    SandboxTempDir dir(false);
    const std::string path = dir / "settings", other = dir / "other";
    DeferredDiskSync::syncAll();
    for (const std::string& text : {std::string("first"), std::string(100000, 'b')}) {
        ASSERT_TRUE(NSDataFile::writeToFile(bytes(text), path, NSDataWritingAtomic | NSDataWritingWithoutWaitingForDisk,
                                            nullptr));
        EXPECT_EQ(slurp(path), text);
    }
    EXPECT_EQ(entriesIn(dir.path()), 1u);
    EXPECT_EQ(DeferredDiskSync::waitingCount(), 1u);
    ASSERT_TRUE(NSDataFile::writeToFile(bytes("x"), other, NSDataWritingAtomic | NSDataWritingWithoutWaitingForDisk,
                                        nullptr));
    EXPECT_EQ(DeferredDiskSync::waitingCount(), 2u);
    DeferredDiskSync::syncNow(path);
    EXPECT_EQ(DeferredDiskSync::waitingCount(), 1u);
    // A file replaced by a link meanwhile is not followed; one removed needs nothing.
    fs::remove(other);
    fs::create_symlink("/dev/zero", other);
    DeferredDiskSync::syncAll();
    EXPECT_EQ(DeferredDiskSync::waitingCount(), 0u);
}

}  // namespace
