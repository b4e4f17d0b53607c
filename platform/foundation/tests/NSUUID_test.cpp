/*
 * Tests NSUUID. Random UUIDs from NSUUID::UUID must carry the version-4 and variant markers and
 * print as 36 upper-case hex characters with dashes. They must also stay distinct across calls,
 * across threads and across a fork. initWithUUIDString accepts either case but rejects anything
 * other than the exact dashed form. Values from initWithUUIDBytes and getUUIDBytes must match the
 * parsed value under isEqual, hash and ==.
 */
#include <platform_foundation/NSUUID.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <thread>
#include <vector>

TEST(NSUUID, RandomUUIDsAreVersion4AndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto u = NSUUID::UUID();
        const std::string text = u->UUIDString();
        ASSERT_EQ(text.size(), 36u);
        // Index 14 starts the third group and index 19 the fourth; in the RFC 4122 layout these
        // hold the version digit and the variant.
        EXPECT_EQ(text[14], '4') << text;                             // version
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;  // variant
        // Dashes sit at 8, 13, 18 and 23, giving groups of 8, 4, 4, 4 and 12. Every other
        // character must be a digit or upper-case A to F, so lower-case output fails.
        for (std::size_t j = 0; j < text.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23)
                EXPECT_EQ(text[j], '-');
            else
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[j])) || (text[j] >= 'A' && text[j] <= 'F')) << text;
        }
        seen.insert(text);
    }
    // Any repeat among the 1000 draws would leave fewer than 1000 entries in the set.
    EXPECT_EQ(seen.size(), 1000u);
}

// Each thread draws from randomness of its own; none hands out another's UUIDs.
TEST(NSUUID, ThreadsMakeDistinctUUIDs) {
    constexpr int kThreads = 4, kEach = 100;
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(NSUUID::UUID()->UUIDString());
        });
    for (auto& thread : threads) thread.join();
    std::set<std::string> seen;
    for (const auto& list : made) seen.insert(list.begin(), list.end());
    EXPECT_EQ(seen.size(), std::size_t(kThreads * kEach));
}

// A forked child must not repeat the UUIDs its parent makes next (randomness fetched
// ahead by the parent stays with the parent).
TEST(NSUUID, AForkedChildMakesOtherUUIDsThanItsParent) {
    NSUUID::UUID();  // the parent has randomness fetched ahead now
    int pipeEnds[2];
    // The child sends its three UUID strings through the pipe. The parent closes its write end
    // first so that read sees end of file if the child writes less.
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string mine;
        for (int i = 0; i < 3; ++i) mine += NSUUID::UUID()->UUIDString();
        const bool written = write(pipeEnds[1], mine.data(), mine.size()) == ssize_t(mine.size());
        // _exit ends the child without running the atexit handlers and test teardown it inherited
        // from the parent.
        _exit(written ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string theirs(3 * 36, '\0');
    std::size_t got = 0;
    // Reads loop because a pipe read may return fewer bytes than asked. 3 × 36 = 108 bytes are
    // expected, and a short total fails the check below.
    while (got < theirs.size()) {
        const ssize_t n = read(pipeEnds[0], theirs.data() + got, theirs.size() - got);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, theirs.size());
    // Each of the parent's next three UUIDs is compared with each of the child's three, nine pairs
    // in all.
    for (int i = 0; i < 3; ++i) {
        const std::string mine = NSUUID::UUID()->UUIDString();
        for (int j = 0; j < 3; ++j) EXPECT_NE(mine, theirs.substr(std::size_t(j) * 36, 36));
    }
}

TEST(NSUUID, ParsesTextAnyCaseAndAnswersUpperCase) {
    auto u = NSUUID::initWithUUIDString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->UUIDString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    uint8_t bytes[16];
    u->getUUIDBytes(bytes);
    // Bytes come out in text order: the first two hex digits, E6, are byte 0, and the last two,
    // 5F, are byte 15.
    EXPECT_EQ(bytes[0], 0xE6);
    EXPECT_EQ(bytes[15], 0x5F);
    auto same = NSUUID::initWithUUIDBytes(bytes);
    EXPECT_TRUE(u->isEqual(*same));
    EXPECT_EQ(u->hash(), same->hash());
    EXPECT_EQ(*u, *same);
    EXPECT_FALSE(u->isEqual(*NSUUID::UUID()));
    // Comparing with a plain NSObject gives false.
    EXPECT_FALSE(u->isEqual(NSObject()));
    EXPECT_EQ(u->description(), u->UUIDString());
}

TEST(NSUUID, BadTextGivesNothing) {
    const char* bad[] = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F",       // no dashes
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",    // short
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",  // long
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",   // not hex
        "E621E1F8+C36C-495A-93FC-0C247A3E6E5F",   // wrong separator
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",   // dash misplaced
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}", // braces
        " E621E1F8-C36C-495A-93FC-0C247A3E6E5",   // leading space
    };
    // Each malformed text must give nullptr; none is trimmed or repaired.
    for (const char* text : bad) EXPECT_EQ(NSUUID::initWithUUIDString(text), nullptr) << text;
    // The view spans 37 bytes ending in a NUL, so rejecting it shows the parser checks the full
    // length rather than stopping at the NUL.
    EXPECT_EQ(NSUUID::initWithUUIDString(std::string_view("E621E1F8-C36C-495A-93FC-0C247A3E6E5F\0", 37)), nullptr);
}
