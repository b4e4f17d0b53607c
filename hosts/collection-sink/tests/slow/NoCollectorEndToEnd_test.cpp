// No collector: the default run (no --collect-to) connects to nothing but its own catalogue
// server on 127.0.0.1, as seen by the kernel (every connect(2) of every thread, traced), looks
// up no host name, and shows what a run with a collector shows.

#include "EndToEndSupport.h"

#include "../../../catalogue-server/tests/CatalogueProgramSupport.h"

#include <regex>

using namespace e2e;

namespace {

class NoCollectorEndToEnd : public EndToEnd {};

TEST_F(NoCollectorEndToEnd, TheDefaultRunConnectsOnlyToLoopback) {
    const std::string strace = catalogueprogram::findProgram("strace");
    if (strace.empty()) GTEST_SKIP() << "strace is not installed (tools/packages.txt)";
    const std::string keys = "Enter Esc Down Enter * Esc 2 3 1 b b";

    const auto collected = launch(keys);
    ASSERT_EQ(collected.code, 0) << collected.err;

    hosttest::HostFolder alone;
    const std::string trace = alone.root() + "/connect.trace";
    const auto traced = hosttest::runProgram(
        strace, {"-f", "-qq", "-e", "trace=connect", "-o", trace, FIRMWARE_BROWSER_PROGRAM, "--keys", keys, "--print-screen"},
        env(alone), 120);
    if (traced.code != 0 && traced.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "this machine does not allow tracing: " << traced.err;
    ASSERT_EQ(traced.code, 0) << traced.err;
    EXPECT_EQ(traced.out, collected.out) << "the app behaves the same without a collector";

    const std::string calls = sinktest::readWhole(trace);
    std::size_t inet = 0;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("connect(") == std::string::npos) continue;
        SCOPED_TRACE(line);
        // Local sockets are not the network; every other family must be loopback IPv4.
        if (line.find("AF_UNIX") != std::string::npos) continue;
        EXPECT_NE(line.find("sa_family=AF_INET,"), std::string::npos);
        EXPECT_NE(line.find("inet_addr(\"127.0.0.1\")"), std::string::npos);
        EXPECT_EQ(line.find("htons(53)"), std::string::npos) << "no name lookup";
        ++inet;
    }
    EXPECT_GT(inet, 0u) << "the app reached its catalogue server:\n" << calls;
    EXPECT_EQ(sink_.records().size() > 0, true) << "the run with a collector reached it";
}

}  // namespace
