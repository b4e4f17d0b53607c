// A folder nested thousands deep where the host keeps its lock file or its previous console
// log, met by a host with the usual 1,024 descriptors: the folder gives way as a shallow one
// does, and the host starts, takes its lock and rotates its console.

#include "../HostTestSupport.h"

#include "../../../../platform/foundation/tests/DeepFolder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace hosttest;

namespace {

class DeepStrayFolder : public ::testing::Test {
protected:
    // A start that removes thousands of folders one by one waits on the disk for each: seconds
    // on an idle machine, and several times that in the sanitizer build on a loaded one. The
    // bound only keeps a start that never ends from holding the suite.
    static constexpr double kStartSeconds = 180;

    // The host test program printing its screen, started with the usual soft limit of open
    // files whatever the test's own.
    ProgramRun printWithUsualLimit() {
        ChildProcess::Options o;
        o.environment = {{"APP_BUNDLE_PATH", bundle_}, {"APP_DEVICE_ROOT", folder_.root() + "/device"},
                         {"APP_SANDBOX_ROOT", folder_.sandbox()}};
        o.unset = {"APP_CATALOGUE_BASE_URL", "APP_JAILBREAK_BASE_URL", "APP_NETWORK", "APP_TRUSTED_ROOTS"};
        return runProgram("/bin/sh",
                          {"-c", "ulimit -Sn " + std::to_string(deepfolder::kUsualOpenFiles) + " && exec \"$0\" \"$@\"",
                           HOST_TEST_PROGRAM, "--print-screen"},
                          o, kStartSeconds);
    }

    HostFolder folder_;
    std::string bundle_ = folder_.makeBundle();
};

TEST_F(DeepStrayFolder, AFolderThousandsDeepGivesWayToTheLockAndThePreviousConsoleLog) {
    const std::string lock = folder_.sandbox() + "/.sandbox.lock", console = folder_.system() + "/console.log",
                      previous = console + ".1";
    const std::string full(1 << 20, 'x');
    const struct {
        const char* name;
        std::string place;
        std::function<void()> before;
    } cases[] = {
        {"at the lock", lock, [] {}},
        {"at the previous console log", previous, [&] { std::ofstream(console) << full; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder_.sandbox());
        fs::create_directories(folder_.system());
        c.before();
        ASSERT_TRUE(deepfolder::make(c.place));
        const ProgramRun r = printWithUsualLimit();
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(c.place + " is a folder"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("could not"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.place)));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
        EXPECT_NE(readFile(console).find("test delegate launched"), std::string::npos);
        std::error_code ec;
        EXPECT_LT(fs::file_size(console, ec), full.size()) << "the console log began anew";
        deepfolder::removeMade(c.place);
    }
}

}  // namespace
