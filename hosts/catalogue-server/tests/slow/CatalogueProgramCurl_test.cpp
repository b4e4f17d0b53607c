// The catalogue-server program as an independent client (curl) meets it: every path of the
// bundled catalogue fetched byte for byte over TLS, trusting the CA the program wrote (one
// curl process per path: slow).

#include "CatalogueProgramSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;
using namespace catalogueprogram;

TEST(CatalogueProgram, CurlTrustingItsCAFetchesEveryPathByteForByte) {
    std::string curl = findProgram("curl");
    if (curl.empty()) GTEST_SKIP() << "curl is not installed";
    Served s = startServer();
    ASSERT_FALSE(s.url.empty()) << s.process->err;
    EXPECT_EQ(s.url.rfind("https://127.0.0.1:", 0), 0u);
    ASSERT_TRUE(fs::exists(s.ca));

    for (const auto& [path, file] : bundledcatalogue::paths()) {
        SCOPED_TRACE(path);
        ChildProcess fetch({curl, "-sS", "--fail", "--cacert", s.ca, "-D", "/dev/stderr", s.url + path});
        ASSERT_EQ(fetch.wait(), 0) << fetch.err;
        EXPECT_EQ(fetch.out, readFile(fs::path(kBundled) / file));
        EXPECT_NE(fetch.err.find("Content-Type: application/json; charset=utf-8"), std::string::npos) << fetch.err;
    }

    // Without the CA the system's roots do not vouch for it.
    ChildProcess untrusting({curl, "-sS", s.url + "/jailbreaks.json"});
    EXPECT_NE(untrusting.wait(), 0);
    EXPECT_TRUE(untrusting.out.empty());

    s.process->signal(SIGTERM);
    EXPECT_EQ(s.process->wait(), 0);
    EXPECT_FALSE(fs::exists(fs::path(s.ca).parent_path())) << "its own run folder is removed at exit";
}
