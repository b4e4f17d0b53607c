#include <platform_foundation/DescriptorWrite.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// A pipe that cannot wait takes what fits, then refuses the rest: the helper says so (with
// the pipe's errno) instead of reporting the partial write as done, and what went over is
// the buffer's start, in order.
TEST(DescriptorWrite, APartialWriteThenARefusalIsAFailure) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    std::vector<uint8_t> sent(1 << 20);  // far more than a pipe holds
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + i / 251);
    errno = 0;
    EXPECT_FALSE(writeAllToDescriptor(fds[1], sent.data(), sent.size()));
    EXPECT_EQ(errno, EAGAIN);
    ::close(fds[1]);
    std::vector<uint8_t> received;
    uint8_t chunk[4096];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) received.insert(received.end(), chunk, chunk + n);
    ::close(fds[0]);
    ASSERT_GT(received.size(), 0u);
    ASSERT_LT(received.size(), sent.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin()));
}

TEST(DescriptorWrite, AFailedWriteIsReportedWithItsErrno) {
    const uint8_t byte = 1;
    int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    errno = 0;
    EXPECT_FALSE(writeAllToDescriptor(readOnly, &byte, 1));
    EXPECT_EQ(errno, EBADF);
    ::close(readOnly);

    // Nothing to write succeeds without touching the descriptor.
    EXPECT_TRUE(writeAllToDescriptor(-1, nullptr, 0));
}

}  // namespace
