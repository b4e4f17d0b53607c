/*
 * Tests that SystemRecords appends dictionary records as lines of a named file and reads them back
 * in order, skipping other lines such as plain text, blank lines and arrays. Each test holds a
 * SandboxTempDir for its whole run. The helpers build numbered records and read a file's raw bytes
 * through SystemRecords::path.
 */
#include <platform_foundation/SystemRecords.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FileSizeLimit.h"
#include "SandboxTempDir.h"

namespace {

// The padding makes a record longer without changing its (writer, n) identity. The tests use it to
// make a record too big for a size limit, or large enough to test interleaving between threads.
Value record(int64_t writer, int64_t n, std::size_t padding = 0) {
    return Value::dict({{"writer", writer}, {"n", n}, {"pad", std::string(padding, 'x')}});
}

std::string contents(const std::string& file) {
    std::ifstream in(SystemRecords::path(file));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SystemRecords, RecordsComeBackInOrderAndOtherLinesAreSkipped) {
    SandboxTempDir sandbox;
    // append returns an error pointer that is empty on success, hence ASSERT_FALSE.
    ASSERT_FALSE(SystemRecords::append("log.jsonl", record(0, 1)));
    {
        // These lines are written directly, not through append, so read must skip all three: plain
        // text, a blank line and a JSON array.
        std::ofstream out(SystemRecords::path("log.jsonl"), std::ios::app);
        out << "not json\n\n[1, 2]\n";
    }
    ASSERT_FALSE(SystemRecords::append("log.jsonl", record(0, 2)));
    auto records = SystemRecords::read("log.jsonl");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].objectForKey("n").integerValue(), 1);
    EXPECT_EQ(records[1].objectForKey("n").integerValue(), 2);
    EXPECT_TRUE(SystemRecords::read("absent.jsonl").empty());
}

// A record that does not fit (as on a full disk) is answered with an error and leaves nothing of
// itself: the next record starts on a line of its own.
TEST(SystemRecords, AFailedAppendLeavesNoHalfLine) {
    SandboxTempDir sandbox;
    ASSERT_FALSE(SystemRecords::append("log.jsonl", record(0, 1)));
    const std::string before = contents("log.jsonl");
    {
        // Only 10 bytes may be added to the file, but the 100-byte pad alone exceeds that, so the
        // append must fail.
        FileSizeLimit limit(before.size() + 10);
        NSErrorPtr error = SystemRecords::append("log.jsonl", record(0, 2, 100));
        ASSERT_TRUE(error);
        EXPECT_EQ(contents("log.jsonl"), before);
    }
    ASSERT_FALSE(SystemRecords::append("log.jsonl", record(0, 3)));
    auto records = SystemRecords::read("log.jsonl");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].objectForKey("n").integerValue(), 3);
}

// Writers on several threads: every record arrives whole, each on its own line.
TEST(SystemRecords, ConcurrentWritersKeepEveryRecordWhole) {
    SandboxTempDir sandbox;
    constexpr int kWriters = 8, kEach = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w] {
            for (int n = 0; n < kEach; ++n) EXPECT_FALSE(SystemRecords::append("log.jsonl", record(w, n, 300)));
        });
    for (auto& t : writers) t.join();
    auto records = SystemRecords::read("log.jsonl");
    // 8 writers × 200 records = 1600 lines; a lost or merged line would change this count.
    ASSERT_EQ(records.size(), std::size_t{kWriters * kEach});
    std::set<std::pair<int64_t, int64_t>> seen;
    for (const auto& r : records) {
        EXPECT_EQ(r.objectForKey("pad").stringValue().size(), 300u);
        seen.insert({r.objectForKey("writer").integerValue(), r.objectForKey("n").integerValue()});
    }
    // Equal sizes mean no (writer, n) pair appeared twice.
    EXPECT_EQ(seen.size(), records.size());
}

}  // namespace
