/*
 * Checks NSFileHandle against real files in a per-test temporary directory and against a pipe. It
 * covers which paths open, how reads, writes, seeks and truncation move the file offset, that
 * operations on a closed handle throw NSFileHandleOperationException, and when the descriptor gets
 * closed. The fixture's makeFile writes a file and returns its path, and contents reads the file
 * back without going through the handle under test.
 */
#include <platform_foundation/NSFileHandle.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

#include "SandboxTempDir.h"

namespace {

using Data = NSFileHandle::Data;

Data dataOf(const std::string& s) { return Data(s.begin(), s.end()); }

class NSFileHandleTest : public testing::Test {
protected:
    std::string makeFile(const std::string& name, const std::string& text) {
        // The temporary stream closes, and so flushes, at the end of this statement, so the file
        // is complete before its path is returned.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    SandboxTempDir dir{false};
};

TEST_F(NSFileHandleTest, MissingFilesGiveNoHandle) {
    // Each factory returns an empty pointer for a missing file, and the ifstream check confirms
    // that the writing factory did not create it.
    EXPECT_FALSE(NSFileHandle::fileHandleForReadingAtPath(dir / "missing"));
    EXPECT_FALSE(NSFileHandle::fileHandleForWritingAtPath(dir / "missing"));
    EXPECT_FALSE(NSFileHandle::fileHandleForUpdatingAtPath(dir / "missing"));
    EXPECT_FALSE(std::ifstream(dir / "missing").good()) << "opening for writing creates nothing";
    EXPECT_FALSE(NSFileHandle::fileHandleForReadingAtPath(dir.path())) << "a directory is not a file";
}

// The system reads a path only up to a NUL character: "file\0.bak" would open "file".
TEST_F(NSFileHandleTest, PathsHoldingANulGiveNoHandle) {
    // The file "file" exists, so a handle would open if the path were cut at the NUL. Every
    // factory must refuse instead.
    const std::string named = makeFile("file", "kept") + std::string("\0.bak", 5);
    EXPECT_FALSE(NSFileHandle::fileHandleForReadingAtPath(named));
    EXPECT_FALSE(NSFileHandle::fileHandleForWritingAtPath(named));
    EXPECT_FALSE(NSFileHandle::fileHandleForUpdatingAtPath(named));
}

TEST_F(NSFileHandleTest, ReadingInPiecesAndToTheEnd) {
    auto h = NSFileHandle::fileHandleForReadingAtPath(makeFile("f", "0123456789"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->readDataOfLength(3), dataOf("012"));
    EXPECT_EQ(h->offsetInFile(), 3u);
    h->seekToFileOffset(8);
    // After reading 3 bytes the offset is 3. From offset 8, a request for 100 bytes returns only
    // the 2 that remain, and a read at the end returns empty data rather than failing.
    EXPECT_EQ(h->readDataOfLength(100), dataOf("89")) << "short at the end";
    EXPECT_EQ(h->readDataOfLength(5), Data{});
    h->seekToFileOffset(5);
    EXPECT_EQ(h->readDataToEndOfFile(), dataOf("56789"));
    // seekToEndOfFile returns the new offset, which is the file length, 10.
    EXPECT_EQ(h->seekToEndOfFile(), 10u);
}

TEST_F(NSFileHandleTest, AppendingALineAtTheEnd) {
    const std::string path = makeFile("log", "first\n");
    for (const char* line : {"second\n", "third\n"}) {
        auto h = NSFileHandle::fileHandleForWritingAtPath(path);
        ASSERT_TRUE(h);
        // A writing handle opens at offset 0, so without this seek each line would overwrite
        // "first\n" from the start.
        h->seekToEndOfFile();
        h->writeData(dataOf(line));
        h->closeFile();
    }
    EXPECT_EQ(contents(path), "first\nsecond\nthird\n");
}

TEST_F(NSFileHandleTest, WritingStartsAtTheBeginningWithoutTruncating) {
    const std::string path = makeFile("f", "abcdef");
    auto h = NSFileHandle::fileHandleForWritingAtPath(path);
    // Writing at offset 0 overwrites the first two bytes and keeps the rest, which shows that
    // opening for writing does not truncate.
    h->writeData(dataOf("XY"));
    h->synchronizeFile();
    EXPECT_EQ(contents(path), "XYcdef");
}

TEST_F(NSFileHandleTest, UpdatingAndTruncating) {
    const std::string path = makeFile("f", "abcdef");
    auto h = NSFileHandle::fileHandleForUpdatingAtPath(path);
    ASSERT_TRUE(h);
    // Truncating to 3 also leaves the offset at 3, so the following write puts Z straight after
    // abc.
    h->truncateFileAtOffset(3);
    EXPECT_EQ(h->offsetInFile(), 3u);
    h->writeData(dataOf("Z"));
    h->seekToFileOffset(0);
    EXPECT_EQ(h->readDataToEndOfFile(), dataOf("abcZ"));
    h->truncateFileAtOffset(6);  // extends with zeros
    h->seekToFileOffset(0);
    EXPECT_EQ(h->readDataToEndOfFile(), (Data{'a', 'b', 'c', 'Z', 0, 0}));
}

TEST_F(NSFileHandleTest, ClosedHandlesThrow) {
    auto h = NSFileHandle::fileHandleForUpdatingAtPath(makeFile("f", "x"));
    h->closeFile();
    h->closeFile();  // twice is harmless
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"readDataToEndOfFile", [&] { h->readDataToEndOfFile(); }},
        {"readDataOfLength", [&] { h->readDataOfLength(1); }},
        {"writeData", [&] { h->writeData(dataOf("y")); }},
        {"offsetInFile", [&] { h->offsetInFile(); }},
        {"seekToFileOffset", [&] { h->seekToFileOffset(0); }},
        {"seekToEndOfFile", [&] { h->seekToEndOfFile(); }},
        {"truncateFileAtOffset", [&] { h->truncateFileAtOffset(0); }},
        {"synchronizeFile", [&] { h->synchronizeFile(); }},
        {"fileDescriptor", [&] { h->fileDescriptor(); }},
    };
    // Every operation, fileDescriptor included, must throw with NSFileHandleOperationException as
    // the name and the method's own name in the reason. An operation that returns normally is
    // recorded as a failure.
    for (const auto& [name, op] : ops) {
        try {
            op();
            ADD_FAILURE() << name << " did not throw";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), "NSFileHandleOperationException") << name;
            EXPECT_NE(e.reason().find(name), std::string::npos) << e.reason();
        }
    }
}

TEST_F(NSFileHandleTest, IOFailuresThrow) {
    auto reader = NSFileHandle::fileHandleForReadingAtPath(makeFile("f", "x"));
    try {
        // The write fails because the descriptor is read-only. The handle turns that failure into
        // an exception, and the file keeps its single byte.
        reader->writeData(dataOf("y"));
        ADD_FAILURE() << "writing a read-only handle succeeded";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSFileHandleOperationException);
    }
    EXPECT_EQ(contents(dir / "f"), "x");
}

TEST_F(NSFileHandleTest, DescriptorOwnership) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // false means the handle does not own the descriptor, so destroying it leaves fds[1] open.
        // F_GETFD returning -1 means the descriptor has been closed.
        NSFileHandle borrowed(fds[1], false);
        borrowed.writeData(dataOf("hi"));
    }
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1) << "not closed when not owned";
    {
        NSFileHandle owned(fds[1], true);
        EXPECT_EQ(owned.fileDescriptor(), fds[1]);
    }
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1) << "closed at destruction";
    // The write end is closed by now, so reading to the end gets "hi" and then sees end of file.
    // If the write end were still open, this read would wait for more data.
    NSFileHandle reader(fds[0], true);
    EXPECT_EQ(reader.readDataToEndOfFile(), dataOf("hi"));
}

}  // namespace
