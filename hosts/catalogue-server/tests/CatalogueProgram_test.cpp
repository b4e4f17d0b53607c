// The catalogue-server program as other clients meet it: its one line, a signal, its exit codes.

#include "../../../platform/foundation/tests/TestTempFolder.h"
#include "CatalogueProgramSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

using namespace catalogueprogram;

TEST(CatalogueProgram, SIGINTEndsItCleanlyAndAGivenRunFolderStays) {
    const TestTempFolder folder("catalogue-run");
    const std::string& dir = folder.path();
    Served s = startServer({"--run-dir", dir + "/r"});
    ASSERT_FALSE(s.url.empty()) << s.process->err;
    EXPECT_EQ(s.ca, dir + "/r/ca.pem");
    s.process->signal(SIGINT);
    EXPECT_EQ(s.process->wait(), 0);
    EXPECT_TRUE(fs::exists(s.ca));
}

// Each stop signal ends the server in order: exit 0 and the run folder it made itself removed
// (a hang-up, when its terminal closes, left that folder behind).
TEST(CatalogueProgram, EachStopSignalRemovesItsOwnRunFolder) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Served s = startServer({});
        ASSERT_FALSE(s.url.empty()) << s.process->err;
        ASSERT_TRUE(fs::exists(s.ca));
        s.process->signal(sig);
        EXPECT_EQ(s.process->wait(), 0);
        EXPECT_FALSE(fs::exists(fs::path(s.ca).parent_path()));
    }
}

TEST(CatalogueProgram, RefusalsAndUsage) {
    const TestTempFolder folder("catalogue-bad");
    const std::string& dir = folder.path();
    std::ofstream(dir + "/jailbreaks.json") << "not json";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{"--root", dir, "--check"}, 1, dir + "/jailbreaks.json"},
        {{"--check", "--root", dir}, 1, dir + "/jailbreaks.json: not a JSON document"},
        {{"--port"}, 2, "--port needs a value"},
        {{"--port", "http"}, 2, "not a port: http"},
        {{"--threads", "0"}, 2, "not a thread count: 0"},
        {{"--bogus"}, 2, "unknown argument: --bogus"},
        {{"--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> argv{CATALOGUE_SERVER_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess p(argv);
        EXPECT_EQ(p.wait(), c.code);
        EXPECT_NE(p.err.find(c.says), std::string::npos) << p.err;
        if (c.code == 0) {
            EXPECT_NE(p.out.find("usage:"), std::string::npos);
        }
        if (c.code == 1) {
            EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << "one clear line";
        }
        if (c.code == 2) {
            // The error and the way to the usage, which stay in view on a small terminal.
            EXPECT_EQ(p.err, "catalogue-server: " + c.says + "\ncatalogue-server --help lists the options\n");
            EXPECT_EQ(p.out, "");
        }
    }
}

// Without --check the same folder is served: the broken document answers 500 naming its file,
// and the server's log (standard error) says so once.
TEST(CatalogueProgram, ABrokenDocumentIsAnsweredNotFatal) {
    const TestTempFolder folder("catalogue-lazy");
    const std::string& dir = folder.path();
    std::ofstream(dir + "/jailbreaks.json") << "not json";
    std::filesystem::create_directories(dir + "/api/ios/v4");
    std::ofstream(dir + "/api/ios/v4/releases.json") << "{\"releases\": []}";
    Served s = startServer({"--root", dir});
    ASSERT_FALSE(s.url.empty()) << s.process->err;
    const std::string curl = findProgram("curl");
    if (curl.empty()) GTEST_SKIP() << "no curl";
    for (const char* path : {"/jailbreaks.json", "/api/ios/v4/releases", "/jailbreaks.json"}) {
        SCOPED_TRACE(path);
        ChildProcess get({curl, "-s", "-w", "\n%{http_code}", "--cacert", s.ca, s.url + path});
        EXPECT_EQ(get.wait(20), 0);
        const bool broken = std::string(path) == "/jailbreaks.json";
        EXPECT_NE(get.out.find(broken ? "\n500" : "\n200"), std::string::npos) << get.out;
        if (broken) {
            EXPECT_NE(get.out.find("jailbreaks.json"), std::string::npos) << get.out;
        }
    }
    s.process->signal(SIGTERM);
    EXPECT_EQ(s.process->wait(), 0);
    EXPECT_EQ(bundledcatalogue::countLines(s.process->err, dir + "/jailbreaks.json"), 1u) << s.process->err;
}
