// A sandbox root reached through a linked folder (a linked home or data folder, as some systems
// set them up): every store of the kits opens there, and the sessions of a launch reach the
// collector as they do from a root named by its real path.

#include "EndToEndSupport.h"

#include <filesystem>

using namespace e2e;
namespace fs = std::filesystem;

namespace {

class LinkedRootEndToEnd : public EndToEnd {};

TEST_F(LinkedRootEndToEnd, ARootBelowALinkedFolderDeliversItsSessions) {
    const fs::path real = fs::path(folder_.root()) / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, fs::path(folder_.root()) / "linked");
    const struct {
        const char* name;
        std::string root;  // as the user names it
        fs::path store;    // the usage store, by its real path
    } cases[] = {
        {"named by its real path", (real / "direct").string(), real / "direct/Home/Library/.zavez/ua.db"},
        {"below a linked folder", folder_.root() + "/linked/sandbox", real / "sandbox/Home/Library/.zavez/ua.db"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = sessionMarks(sink_.records()).size();
        auto options = env();
        options.environment["APP_SANDBOX_ROOT"] = c.root;
        const auto run = hosttest::runProgram(
            FIRMWARE_BROWSER_PROGRAM, {"--keys", "b b q", "--print-screen", "--collect-to", sink_.url()}, options, 120);
        ASSERT_EQ(run.code, 0) << run.err;
        // The launch's first session began and going to the background ended it; the return
        // to the foreground began the second.
        EXPECT_TRUE(sink_.waitFor([&](const SinkRecords& r) {
            const auto marks = sessionMarks(r);
            std::size_t starts = 0, ends = 0;
            for (std::size_t i = before; i < marks.size(); ++i) ++(marks[i].start ? starts : ends);
            return starts >= 2 && ends >= 1;
        })) << describe(sink_.records()) << run.err;
        std::error_code ec;
        EXPECT_GT(fs::file_size(c.store, ec), 0u) << c.store;
    }
}

}  // namespace
