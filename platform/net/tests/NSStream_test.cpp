/*
 * Exercises the stream classes through their public factories: data, file and memory streams, plus
 * a subclass read through the base class. It checks the status each call leaves and what read and
 * write answer before opening, at the end and after closing. It also covers how a file offset set
 * before open is applied and that a path holding a NUL touches no file. Finally, it checks the
 * order of events a delegate receives once a stream is scheduled on the current run loop, which
 * the tests drive with spinMainRunLoopUntil.
 */
#include <platform_net/NSInputStream.h>
#include <platform_net/NSOutputStream.h>
#include <platform_net/NSURL.h>

#include <platform_dispatch/RunLoopSpin.h>

#include <gtest/gtest.h>

#include "../../foundation/tests/TestTempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Reads until a call answers 0 or -1, so an end and an error both stop it, and only the bytes read
// before that call are returned.
std::string readAll(NSInputStream& in, std::size_t chunk) {
    std::string out;
    std::vector<uint8_t> buf(chunk);
    for (;;) {
        int64_t n = in.read(buf.data(), buf.size());
        if (n <= 0) break;
        out.append(buf.begin(), buf.begin() + n);
    }
    return out;
}

// A fresh folder for one test, removed with the object.
struct TempDir {
    // folder is declared before path, so path is taken from the folder that has already been made.
    TestTempFolder folder{"nsstream"};
    const fs::path path = folder.path();
};

TEST(NSInputStream, DataStreamLifecycle) {
    auto in = NSInputStream::inputStreamWithData(bytes("hello, world"));
    uint8_t buf[5];
    EXPECT_EQ(in->streamStatus(), NSStreamStatusNotOpen);
    EXPECT_FALSE(in->hasBytesAvailable());
    EXPECT_EQ(in->read(buf, sizeof buf), -1) << "not open";

    in->open();
    EXPECT_EQ(in->streamStatus(), NSStreamStatusOpen);
    EXPECT_TRUE(in->hasBytesAvailable());
    uint8_t* direct = nullptr;
    std::size_t length = 0;
    // getBuffer does not consume anything, so the read below still starts at "hello".
    ASSERT_TRUE(in->getBuffer(&direct, &length));
    EXPECT_EQ(std::string(direct, direct + length), "hello, world");

    EXPECT_EQ(in->read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, buf + 5), "hello");
    // The remaining 7 bytes come in slices of 4 and 3. The slice of 3 reaches the end, so the
    // status is already at-end with no extra read.
    EXPECT_EQ(readAll(*in, 4), ", world");
    EXPECT_EQ(in->streamStatus(), NSStreamStatusAtEnd);
    EXPECT_FALSE(in->hasBytesAvailable());
    EXPECT_EQ(in->read(buf, sizeof buf), 0);

    in->close();
    EXPECT_EQ(in->streamStatus(), NSStreamStatusClosed);
    // A closed stream still answers 0 rather than -1, and closing sets no error.
    EXPECT_EQ(in->read(buf, sizeof buf), 0);
    EXPECT_EQ(in->streamError(), nullptr);
}

// hasBytesAvailable reflects only the open status, so it is true for empty data until the first
// read of at least one byte finds the end.
TEST(NSInputStream, EmptyDataReachesTheEndOnFirstRead) {
    auto in = NSInputStream::inputStreamWithData({});
    in->open();
    EXPECT_TRUE(in->hasBytesAvailable());
    uint8_t b;
    EXPECT_EQ(in->read(&b, 1), 0);
    EXPECT_EQ(in->streamStatus(), NSStreamStatusAtEnd);
}

TEST(NSInputStream, FileStreamReadsTheFileAndHonoursAnOffset) {
    TempDir dir;
    std::string content(100000, '\0');
    // Each byte is i*7 wrapped to a char, so the content includes NUL and high bytes. Read in
    // 4096-byte slices, the 100000 bytes end with a slice of 1696.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    std::ofstream(dir.path / "f.bin", std::ios::binary) << content;

    auto in = NSInputStream::inputStreamWithURL(NSURL::fileURLWithPath((dir.path / "f.bin").string()));
    ASSERT_TRUE(in);
    in->open();
    EXPECT_EQ(readAll(*in, 4096), content);
    EXPECT_EQ(in->streamStatus(), NSStreamStatusAtEnd);

    auto tail = NSInputStream::inputStreamWithFileAtPath((dir.path / "f.bin").string());
    // Set before open, the offset is kept and applied by the seek in open; the last 10 bytes then
    // come as 3, 3, 3 and 1.
    EXPECT_TRUE(tail->setProperty(Value(int64_t{99990}), NSStreamFileCurrentOffsetKey));
    tail->open();
    EXPECT_EQ(readAll(*tail, 3), content.substr(99990));
    EXPECT_EQ(tail->propertyForKey(NSStreamFileCurrentOffsetKey).asInt(), 100000);

    // Only a file URL makes a stream; an https URL gives none.
    EXPECT_EQ(NSInputStream::inputStreamWithURL(NSURL::URLWithString("https://example.org/f")), nullptr);
}

TEST(NSInputStream, MissingFileOrDirectoryFailsOnOpen) {
    TempDir dir;
    // A missing path and a directory both fail at open with a nonzero POSIX error, after which
    // read answers -1.
    for (auto path : {dir.path / "missing", dir.path}) {
        auto in = NSInputStream::inputStreamWithFileAtPath(path.string());
        in->open();
        EXPECT_EQ(in->streamStatus(), NSStreamStatusError) << path;
        ASSERT_TRUE(in->streamError());
        EXPECT_EQ(in->streamError()->domain(), NSPOSIXErrorDomain);
        EXPECT_NE(in->streamError()->code(), 0);
        uint8_t b;
        EXPECT_EQ(in->read(&b, 1), -1);
        EXPECT_FALSE(in->hasBytesAvailable());
    }
}

// A path holding a NUL names no file: the part before the NUL (another file) is neither read
// nor written.
TEST(NSStream, AFilePathWithANULNamesNoFile) {
    TempDir dir;
    const std::string real = (dir.path / "real.txt").string();
    std::ofstream(real) << "kept";
    // The length argument keeps the NUL, so the path is real.txt followed by a NUL and ".bak".
    const std::string named = real + std::string("\0.bak", 5);

    auto in = NSInputStream::inputStreamWithFileAtPath(named);
    in->open();
    EXPECT_EQ(in->streamStatus(), NSStreamStatusError);
    uint8_t b;
    EXPECT_EQ(in->read(&b, 1), -1);
    auto viaURL = NSInputStream::inputStreamWithURL(NSURL::fileURLWithPath(named));  // "%00" in the URL
    ASSERT_NE(viaURL, nullptr);
    viaURL->open();
    EXPECT_EQ(viaURL->streamStatus(), NSStreamStatusError);

    // Both open modes are refused, and after each one real.txt still reads "kept", so neither
    // truncation nor appending reached it.
    for (bool append : {false, true}) {
        SCOPED_TRACE(append);
        auto out = NSOutputStream::outputStreamToFileAtPath(named, append);
        out->open();
        EXPECT_EQ(out->streamStatus(), NSStreamStatusError);
        const uint8_t x[] = {'x'};
        EXPECT_EQ(out->write(x, 1), -1);
        std::ifstream f(real, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "kept");
    }
}

TEST(NSOutputStream, MemoryStreamCollectsWrites) {
    auto out = NSOutputStream::outputStreamToMemory();
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(out->write(abc, 3), -1) << "not open";
    out->open();
    EXPECT_TRUE(out->hasSpaceAvailable());
    EXPECT_EQ(out->write(abc, 3), 3);
    EXPECT_EQ(out->write(abc, 2), 2);
    // A zero-length write succeeds with 0 and adds nothing.
    EXPECT_EQ(out->write(abc, 0), 0);
    EXPECT_EQ(out->propertyForKey(NSStreamDataWrittenToMemoryStreamKey).asData(), bytes("abcab"));
    out->close();
    EXPECT_EQ(out->write(abc, 3), -1);
    // The written bytes stay readable after close, and an unknown key answers a null value.
    EXPECT_EQ(out->propertyForKey(NSStreamDataWrittenToMemoryStreamKey).asData(), bytes("abcab"));
    EXPECT_TRUE(out->propertyForKey("other").isNull());
}

TEST(NSOutputStream, FileStreamTruncatesOrAppends) {
    TempDir dir;
    auto path = (dir.path / "out.txt").string();
    auto writeText = [&](const std::string& s, bool append) {
        auto out = NSOutputStream::outputStreamToFileAtPath(path, append);
        out->open();
        ASSERT_EQ(out->streamStatus(), NSStreamStatusOpen);
        EXPECT_EQ(out->write(reinterpret_cast<const uint8_t*>(s.data()), s.size()), static_cast<int64_t>(s.size()));
        out->close();
    };
    auto contents = [&] {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    writeText("first", false);
    // Appending keeps the earlier text; reopening without append truncates it, leaving just "new".
    writeText("+more", true);
    EXPECT_EQ(contents(), "first+more");
    writeText("new", false);
    EXPECT_EQ(contents(), "new");

    auto bad = NSOutputStream::outputStreamToFileAtPath((dir.path / "no" / "such" / "dir").string(), false);
    bad->open();
    EXPECT_EQ(bad->streamStatus(), NSStreamStatusError);
    // open reports the errno of the failed open, so a missing parent folder gives ENOENT.
    EXPECT_EQ(bad->streamError()->code(), ENOENT);
}

// Reads in small slices from its event handler, recording the events.
struct Reader : NSStreamDelegate {
    std::vector<NSStreamEvent> events;
    std::string received;
    // Reads at most 3 bytes per has-bytes event and closes the stream on the end, which is the
    // state the test's spin waits for.
    void stream(const std::shared_ptr<NSStream>& s, NSStreamEvent event) override {
        events.push_back(event);
        if (event == NSStreamEventHasBytesAvailable) {
            uint8_t buf[3];
            int64_t n = std::static_pointer_cast<NSInputStream>(s)->read(buf, sizeof buf);
            if (n > 0) received.append(buf, buf + n);
        }
        if (event == NSStreamEventEndEncountered) s->close();
    }
};

TEST(NSStream, ScheduledStreamTellsItsDelegateOnTheRunLoop) {
    auto in = NSInputStream::inputStreamWithData(bytes("abcdefgh"));
    auto reader = std::make_shared<Reader>();
    in->setDelegate(reader);
    in->scheduleInRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
    in->open();
    EXPECT_TRUE(reader->events.empty()) << "events wait for the run loop";
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return in->streamStatus() == NSStreamStatusClosed; }, 5));
    EXPECT_EQ(reader->received, "abcdefgh");
    // Traced: open posts opened and has-bytes. The reads of "abc" and "def" each post has-bytes,
    // and the read of "gh" reaches the end and posts end-encountered instead. That gives three
    // has-bytes events, not four.
    std::vector<NSStreamEvent> expected{NSStreamEventOpenCompleted, NSStreamEventHasBytesAvailable,
                                        NSStreamEventHasBytesAvailable, NSStreamEventHasBytesAvailable,
                                        NSStreamEventEndEncountered};
    EXPECT_EQ(reader->events, expected);
    in->removeFromRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
}

// A stream scheduled after it opened, or after it reached its end, is told on the run loop
// what it can do now; a data stream and a file stream alike.
TEST(NSStream, SchedulingAnOpenedStreamTellsWhatItCanDoNow) {
    TempDir dir;
    std::ofstream(dir.path / "f.bin", std::ios::binary) << "abc";
    struct Recorder : NSStreamDelegate {
        std::vector<NSStreamEvent> events;
        void stream(const std::shared_ptr<NSStream>&, NSStreamEvent e) override { events.push_back(e); }
    };
    const struct {
        const char* name;
        bool file;
        bool readToEnd;
        NSStreamEvent expected;
    } cases[] = {
        {"data, open", false, false, NSStreamEventHasBytesAvailable},
        {"data, at its end", false, true, NSStreamEventEndEncountered},
        {"file, open", true, false, NSStreamEventHasBytesAvailable},
        {"file, at its end", true, true, NSStreamEventEndEncountered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = c.file ? NSInputStream::inputStreamWithFileAtPath((dir.path / "f.bin").string())
                         : NSInputStream::inputStreamWithData(bytes("abc"));
        // Open and any reading happen before the delegate is set, and the test expects the first
        // event recorded to be the one scheduling posts for the current status.
        in->open();
        // For the data stream the read of "abc" already reaches the end; the file stream needs
        // readAll's next read, which returns 0.
        if (c.readToEnd) EXPECT_EQ(readAll(*in, 16), "abc");
        auto recorder = std::make_shared<Recorder>();
        in->setDelegate(recorder);
        in->scheduleInRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return !recorder->events.empty(); }, 5));
        EXPECT_EQ(recorder->events.front(), c.expected);
        in->removeFromRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
    }
}

TEST(NSStream, OutputStreamErrorReachesTheDelegate) {
    struct Recorder : NSStreamDelegate {
        std::vector<NSStreamEvent> events;
        void stream(const std::shared_ptr<NSStream>&, NSStreamEvent e) override { events.push_back(e); }
    };
    // The failure comes from open itself, which returns before posting any opened event, so
    // error-occurred is the only event.
    auto out = NSOutputStream::outputStreamToFileAtPath("/nonexistent-dir/x", false);
    auto rec = std::make_shared<Recorder>();
    out->setDelegate(rec);
    out->scheduleInRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
    out->open();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !rec->events.empty(); }, 5));
    EXPECT_EQ(rec->events, std::vector<NSStreamEvent>{NSStreamEventErrorOccurred});
    out->removeFromRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
}

// Subclasses supply their own bytes and are used through the base class.
class CountingStream : public NSInputStream {
public:
    // Sets the status without posting any events, unlike the library's streams.
    void open() override { setStreamStatus(NSStreamStatusOpen); }
    // Hands out the digits '0' to '9' once each. With slices of 4 the reads give 4, 4 and 2, then
    // 0 with the status set to at-end.
    int64_t read(uint8_t* buffer, std::size_t maxLength) override {
        if (next_ == 10) {
            setStreamStatus(NSStreamStatusAtEnd);
            return 0;
        }
        std::size_t n = 0;
        while (n < maxLength && next_ < 10) buffer[n++] = static_cast<uint8_t>('0' + next_++);
        return static_cast<int64_t>(n);
    }
    bool hasBytesAvailable() const override { return next_ < 10; }

private:
    int next_ = 0;
};

TEST(NSInputStream, SubclassIsReadThroughTheBase) {
    std::shared_ptr<NSInputStream> in = std::make_shared<CountingStream>();
    in->open();
    EXPECT_EQ(readAll(*in, 4), "0123456789");
    EXPECT_EQ(in->streamStatus(), NSStreamStatusAtEnd);
    // The subclass is still recognised as a kind of NSInputStream through the class object.
    EXPECT_TRUE(in->isKindOfClass(&NSInputStream::classObject()));
}

}  // namespace
