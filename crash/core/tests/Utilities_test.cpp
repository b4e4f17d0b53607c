/*
 * Exercises crash_core utilities. Covered are memory reads at the edge of a PROT_NONE page, path
 * and whole-file helpers with their refusals of non-regular files, and the buffered writer and
 * line reader. Also covered are the logger's file output and line limit, the event-id format and
 * uniqueness, and Swift demangling. A final test drives the cached-data refresh thread through a
 * sleep hook, so each of its pauses waits on the test. File tests work in a TempDir that is
 * removed with its object.
 */
#include <crash_core/CRCachedData.h>
#include <crash_core/CRDemangle.h>
#include <crash_core/CRFileUtils.h>
#include <crash_core/CRID.h>
#include <crash_core/CRLogger.h>
#include <crash_core/CRMemory.h>

#include <platform_kernel/ThreadNames.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../../platform/foundation/tests/TestTempFolder.h"

namespace {

// A fresh folder for one test, removed with the object.
class TempDir : public TestTempFolder {
public:
    TempDir() : TestTempFolder("crash-core") {}
};

// Writes text in binary mode. The temporary stream is flushed and closed at the end of the
// statement.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file byte for byte; a missing file yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(Memory, ReadsAroundAnUnreadablePage) {
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Two pages, the second made PROT_NONE below, so readable memory ends exactly at m + page.
    auto* m = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(m, MAP_FAILED);
    std::memset(m, 'a', page);
    mprotect(m + page, page, PROT_NONE);
    char out[64];
    // Ten bytes end exactly at the boundary, while eleven cross into the protected page and fail
    // as a whole.
    EXPECT_TRUE(crmem_copySafely(m + page - 10, out, 10));
    EXPECT_FALSE(crmem_copySafely(m + page - 10, out, 11));
    EXPECT_TRUE(crmem_isMemoryReadable(m, page));
    EXPECT_FALSE(crmem_isMemoryReadable(m, page + 1));
    // A partial copy stops at the boundary: 40 bytes requested 10 bytes before it yield 10, and
    // starting on the protected page yields 0.
    EXPECT_EQ(crmem_copyMaxPossible(m + page - 10, out, 40), 10u);
    EXPECT_EQ(crmem_copyMaxPossible(m + page, out, 40), 0u);
    // Counting from m + 100 over three pages stops at the protected page, which gives page − 100.
    EXPECT_EQ(crmem_maxReadableBytes(m + 100, 3 * page), page - 100);
    EXPECT_EQ(crmem_maxReadableBytes(nullptr, 10), 0u);
    munmap(m, 2 * page);
}

TEST(FileUtils, PathsAndWholeFiles) {
    EXPECT_STREQ(crfu_lastPathEntry("/a/b/c.json"), "c.json");
    EXPECT_STREQ(crfu_lastPathEntry("plain"), "plain");
    // A path ending in a slash has an empty last entry.
    EXPECT_STREQ(crfu_lastPathEntry("/a/b/"), "");
    EXPECT_EQ(crfu_lastPathEntry(nullptr), nullptr);

    TempDir dir;
    std::string big(2500000, 'x');
    // Every 1000th byte is a letter from a to z in turn, so a read taken from the wrong offset
    // would not match.
    for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
    writeFile(dir / "big", big);
    char* data = nullptr;
    int length = 0;
    // With a limit of 2,000,000 the last 2,000,000 bytes are kept, so the data starts at offset
    // 2,500,000 − 2,000,000 = 500,000.
    ASSERT_TRUE(crfu_readEntireFile((dir / "big").c_str(), &data, &length, 2000000));
    EXPECT_EQ(length, 2000000);
    EXPECT_EQ(std::string(data, 2000000), big.substr(500000));
    EXPECT_EQ(data[length], '\0');
    free(data);
    // A limit of 0 reads the whole file.
    ASSERT_TRUE(crfu_readEntireFile((dir / "big").c_str(), &data, &length, 0));
    EXPECT_EQ(length, static_cast<int>(big.size()));
    free(data);
    // On failure, data is set to null and length to 0.
    EXPECT_FALSE(crfu_readEntireFile((dir / "none").c_str(), &data, &length, 0));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0);
    // Only a regular file at the path itself: a FIFO would wait for a writer, a link may
    // point anywhere (here at an endless device).
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (dir / "link").c_str()), 0);
    // A link whose target is a regular file is refused as well, because only the path itself is
    // considered.
    ASSERT_EQ(symlink((dir / "big").c_str(), (dir / "link-to-file").c_str()), 0);
    ASSERT_TRUE(crfu_makePath((dir / "folder").c_str()));
    for (const char* name : {"fifo", "link", "link-to-file", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(crfu_readEntireFile((dir / name).c_str(), &data, &length, 0));
        EXPECT_EQ(data, nullptr);
    }

    ASSERT_TRUE(crfu_makePath((dir / "x/y/z").c_str()));
    // Making a path that already exists succeeds.
    EXPECT_TRUE(crfu_makePath((dir / "x/y/z").c_str()));
    struct stat st {};
    ASSERT_EQ(stat((dir / "x/y").c_str(), &st), 0);
    // Created directories get mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    writeFile(dir / "x/y/z/f", "1");
    writeFile(dir / "x/g", "2");
    // Deletes everything inside x but keeps x itself.
    EXPECT_TRUE(crfu_deleteContentsOfPath((dir / "x").c_str()));
    EXPECT_EQ(stat((dir / "x").c_str(), &st), 0);
    EXPECT_NE(stat((dir / "x/y").c_str(), &st), 0);
    EXPECT_NE(stat((dir / "x/g").c_str(), &st), 0);
    EXPECT_FALSE(crfu_deleteContentsOfPath((dir / "missing").c_str()));
    // Paths ending in "." or ".." are refused.
    EXPECT_FALSE(crfu_deleteContentsOfPath((dir / "x/.").c_str()));
    EXPECT_FALSE(crfu_deleteContentsOfPath((dir / "x/..").c_str()));
    writeFile(dir / "single", "s");
    // Given a plain file, the file itself is removed.
    EXPECT_TRUE(crfu_deleteContentsOfPath((dir / "single").c_str()));
    EXPECT_NE(stat((dir / "single").c_str(), &st), 0);
    writeFile(dir / "r", "r");
    EXPECT_TRUE(crfu_removeFile((dir / "r").c_str(), true));
    // The file is already gone, so the second removal fails.
    EXPECT_FALSE(crfu_removeFile((dir / "r").c_str(), false));
}

TEST(FileUtils, BufferedWriterAndReader) {
    TempDir dir;
    std::string path = dir / "w";
    // A 16-byte write buffer. One piece is longer than the buffer, so writes larger than it are
    // covered.
    char buffer[16];
    CRBufferedWriter w;
    ASSERT_TRUE(crfu_openBufferedWriter(&w, path.c_str(), buffer, sizeof buffer));
    CRBufferedWriter again;
    // Opening fails when the file already exists.
    EXPECT_FALSE(crfu_openBufferedWriter(&again, path.c_str(), buffer, sizeof buffer));  // exists
    std::string expected;
    for (const char* piece : {"short\n", "0123456789", "a piece longer than the buffer\n", "x", "end\n"}) {
        ASSERT_TRUE(crfu_writeBufferedWriter(&w, piece, static_cast<int>(std::strlen(piece))));
        expected += piece;
    }
    crfu_closeBufferedWriter(&w);
    EXPECT_EQ(readFile(path), expected);

    // An 8-byte read buffer, shorter than most lines, so each line spans refills.
    char readBuffer[8];
    CRBufferedReader r;
    ASSERT_TRUE(crfu_openBufferedReader(&r, path.c_str(), readBuffer, sizeof readBuffer));
    std::vector<std::string> lines;
    for (;;) {
        char line[64];
        int length = sizeof line;
        bool found = crfu_readBufferedReaderUntilChar(&r, '\n', line, &length);
        // A length of 0 means nothing was left to read.
        if (length == 0) break;
        lines.emplace_back(line, static_cast<size_t>(length));
        // A piece without the delimiter is the file's tail, so reading stops after it.
        if (!found) break;
    }
    crfu_closeBufferedReader(&r);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "short\n");
    // "0123456789" was written without a newline, so it joins the next piece into one line.
    EXPECT_EQ(lines[1], "0123456789a piece longer than the buffer\n");
    EXPECT_EQ(lines[2], "xend\n");

    ASSERT_TRUE(crfu_openBufferedReader(&r, path.c_str(), readBuffer, sizeof readBuffer));
    char small[4];
    int length = sizeof small;
    // A 4-byte destination fills with "shor" and reports false, because no '\n' fit in it.
    EXPECT_FALSE(crfu_readBufferedReaderUntilChar(&r, '\n', small, &length));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(small, 4), "shor");
    crfu_closeBufferedReader(&r);
    EXPECT_FALSE(crfu_openBufferedReader(&r, (dir / "none").c_str(), readBuffer, sizeof readBuffer));
}

// Counts entries in /proc/self/fd. The iterator's own descriptor is included each time, so two
// counts can be compared.
int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A reader or writer that could not be opened holds no descriptor and accepts no bytes.
TEST(FileUtils, BufferedFilesThatCannotOpen) {
    TempDir dir;
    std::string existing = dir / "existing";
    writeFile(existing, "line\n");
    int before = openDescriptorCount();
    CRBufferedReader r;
    // Buffer sizes 0 and 1 are both refused, fd stays −1, and the descriptor count is unchanged.
    for (int size : {0, 1}) {
        SCOPED_TRACE(size);
        char buffer[1];
        EXPECT_FALSE(crfu_openBufferedReader(&r, existing.c_str(), buffer, size));
        EXPECT_EQ(r.fd, -1);
    }
    EXPECT_EQ(openDescriptorCount(), before);

    char buffer[16];
    CRBufferedWriter w;
    ASSERT_FALSE(crfu_openBufferedWriter(&w, existing.c_str(), buffer, sizeof buffer));  // exists
    // A writer that failed to open rejects writes and flushes, closing it does nothing visible,
    // and the existing file is left intact.
    EXPECT_FALSE(crfu_writeBufferedWriter(&w, "x", 1));
    EXPECT_FALSE(crfu_flushBufferedWriter(&w));
    crfu_closeBufferedWriter(&w);
    EXPECT_EQ(readFile(existing), "line\n");
}

TEST(Logger, LinesGoToTheFileAndStandardOutput) {
    TempDir dir;
    std::string path = dir / "ConsoleLog.txt";
    writeFile(path, "old\n");
    // With false, the existing content is kept, so "old\n" stays ahead of the new line.
    ASSERT_TRUE(crlog_setLogFilename(path.c_str(), false));
    crlog_log("line %d\n", 1);
    EXPECT_EQ(readFile(path), "old\nline 1\n");
    ASSERT_TRUE(crlog_clearLogFile());
    // A null format is logged as "(null)".
    crlog_log(nullptr);
    std::string longLine(3000, 'q');
    crlog_log("%s", longLine.c_str());
    // The 3000-character line is cut to 1023 characters.
    EXPECT_EQ(readFile(path), "(null)" + std::string(1023, 'q'));
    std::string unopenable = dir / "no/such/dir/log";
    EXPECT_FALSE(crlog_setLogFilename(unopenable.c_str(), true));
    // The failure is logged to the log that stays current, as a line of its own.
    EXPECT_EQ(readFile(path), "(null)" + std::string(1023, 'q') + "CRLogger: Could not open " + unopenable + ": " +
                                  std::strerror(ENOENT) + "\n");
    crlog_log("still here");
    // The last ten characters show that logging still reaches the same file.
    EXPECT_EQ(readFile(path).substr(readFile(path).size() - 10), "still here");
}

TEST(EventIds, FormatAndUniqueness) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        // 36 characters plus a terminator. The '#' fill exposes a missing terminator to strlen.
        char id[37];
        std::memset(id, '#', sizeof id);
        crid_generate(id);
        ASSERT_EQ(std::strlen(id), 36u);
        for (int k = 0; k < 36; ++k) {
            // Dashes at 8, 13, 18 and 23 give the 8-4-4-4-12 layout, with uppercase hex digits
            // everywhere else.
            if (k == 8 || k == 13 || k == 18 || k == 23)
                EXPECT_EQ(id[k], '-');
            else
                EXPECT_TRUE(std::strchr("0123456789ABCDEF", id[k])) << id;
        }
        seen.insert(id);
    }
    // All 1000 generated ids must be distinct.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(SwiftDemangle, CorpusSymbolAndPlainName) {
    // The result is heap-allocated and freed by the caller. Plain, empty and null names give null.
    char* d = crdm_demangleSwift("_TF1M3fooFSiSi");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "foo(Int) -> Int");
    free(d);
    EXPECT_EQ(crdm_demangleSwift("main"), nullptr);
    EXPECT_EQ(crdm_demangleSwift(""), nullptr);
    EXPECT_EQ(crdm_demangleSwift(nullptr), nullptr);
}

// The refresh thread's pauses go through the test's clock: the test releases each one.
struct Pauses {
    // requested logs each pause length in call order, and released counts how many pauses may
    // return.
    std::mutex m;
    std::condition_variable cv;
    std::vector<double> requested;
    int released = 0;
};
Pauses& gPauses = *new Pauses;  // the refresh thread outlives the test

// Records the pause and then blocks until the test has released it; the third pause, for example,
// has index 3 and waits until released reaches 3.
void recordPause(double seconds) {
    std::unique_lock lock(gPauses.m);
    gPauses.requested.push_back(seconds);
    int index = static_cast<int>(gPauses.requested.size());
    gPauses.cv.notify_all();
    gPauses.cv.wait(lock, [&] { return gPauses.released >= index; });
}

TEST(CachedData, RefreshesEverySecondFourTimesThenAtTheInterval) {
    // The hook is installed before init, so the refresh thread's first pause already goes through
    // recordPause. The queue-name search is switched off.
    crccd_setSleepFunctionForTesting(recordPause);
    crccd_setSearchQueueNames(false);
    std::atomic<pid_t> tid{0};
    std::atomic<bool> stop{false};
    std::thread named([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        while (!stop) std::this_thread::yield();
    });
    while (tid == 0) std::this_thread::yield();
    kernel::setThreadName(tid, "com.example.crash.named-thread-long");
    // The refresh interval is 60 seconds.
    crccd_init(60);
    std::vector<double> pauses;
    // Releases the first seven pauses one at a time, each only after it has been requested.
    for (int step = 0; step < 7; ++step) {
        std::unique_lock lock(gPauses.m);
        gPauses.cv.wait(lock, [&] { return static_cast<int>(gPauses.requested.size()) > step; });
        gPauses.released = step + 1;
        gPauses.cv.notify_all();
    }
    {
        std::lock_guard lock(gPauses.m);
        // Pause 0 is skipped. Pauses 1 to 6 must be four one-second pauses followed by two at the
        // interval.
        pauses.assign(gPauses.requested.begin() + 1, gPauses.requested.begin() + 7);
    }
    EXPECT_EQ(pauses, (std::vector<double>{1, 1, 1, 1, 60, 60}));
    EXPECT_GE(crccd_refreshCountForTesting(), 6);
    // The cache is frozen around the lookups below.
    crccd_freeze();
    const char* name = crccd_getThreadName(static_cast<CRThread>(tid.load()));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "com.example.crash.named-thread-long");
    // Null because the queue-name search was switched off before init.
    EXPECT_EQ(crccd_getQueueName(static_cast<CRThread>(tid.load())), nullptr);
    EXPECT_EQ(crccd_getThreadName(0), nullptr);
    crccd_unfreeze();
    crccd_unfreeze();  // never below zero
    stop = true;
    named.join();
    // The refresh thread waits in the test's pause for good.
}

}  // namespace
