// Long sandbox roots: up to the longest a root may be, a crash by SIGSEGV is delivered at the
// next launch; a longer root is refused at start in one line that says how long a root may
// be, before anything is made. Either way nothing outside the sandbox changes, also not a
// user's file where a path cut short would land (a sibling of a folder on the root's way).

#include "EndToEndSupport.h"
#include "../../../../platform/foundation/tests/LongPathSupport.h"

#include <platform_foundation/SandboxLimits.h>

#include <csignal>
#include <filesystem>

using namespace e2e;
namespace fs = std::filesystem;

namespace {

class LongRootEndToEnd : public CrashingEndToEnd {
protected:
    // A root of `length` bytes below a folder of the test's own (its real form: the test's
    // folder may be reached through a link), made as a user who names it would have it, with
    // a user's file where the kits' old 500-byte buffers cut their paths, when that is beside
    // a folder on the root's way.
    std::string rootOfLength(std::size_t length) {
        top_ = fs::canonical(folder_.root()).string() + "/long-" + std::to_string(length);
        const std::string root = longpath::folderOfLength(top_, length);
        const std::string cut = root.substr(0, 499);
        if (!fs::exists(cut)) std::ofstream(cut) << "the user's own 22 bytes";
        return root;
    }
    std::map<std::string, std::string> outside(const std::string& root) const {
        return longpath::itemsOutside(top_, root);
    }
    // What changed outside the root since `before`.
    std::string changedOutside(const std::string& root, const std::map<std::string, std::string>& before) const {
        return longpath::differences(before, outside(root));
    }

    std::string top_;
};

TEST_F(LongRootEndToEnd, ACrashIsDeliveredBelowARootAsLongAsAllowed) {
    for (const std::size_t length : {std::size_t(420), SandboxLimits::kMaxRootLength}) {
        SCOPED_TRACE(length);
        const std::string root = rootOfLength(length);
        const auto before = outside(root);
        const std::size_t delivered = reportsOfType(sink_.records(), "crash").size();
        {
            auto app = start(FIRMWARE_BROWSER_PROGRAM, {{"APP_SANDBOX_ROOT", root}});
            ASSERT_TRUE(app->waitFor("iPhone 1  (iPhone1,1)")) << app->screen.text();
            app->signal(SIGSEGV);
            ASSERT_TRUE(app->wait(60).has_value());
        }
        ASSERT_EQ(storedReports(root), 1u) << "the crash left its report";
        {
            auto app = start(FIRMWARE_BROWSER_PROGRAM, {{"APP_SANDBOX_ROOT", root}});
            EXPECT_TRUE(waitWhileRunning(*app, [&](const SinkRecords& r) {
                return reportsOfType(r, "crash").size() > delivered;
            })) << describe(sink_.records());
            EXPECT_EQ(quit(*app), 0);
        }
        EXPECT_EQ(storedReports(root), 0u) << "a delivered report is deleted";
        EXPECT_EQ(reportsOfType(sink_.records(), "crash").size(), delivered + 1);
        EXPECT_EQ(changedOutside(root, before), "");
    }
}

TEST_F(LongRootEndToEnd, ALongerRootIsRefusedAtStartInOneLine) {
    for (const std::size_t length : {SandboxLimits::kMaxRootLength + 1, std::size_t(580)}) {
        SCOPED_TRACE(length);
        const std::string root = rootOfLength(length);
        const auto before = outside(root);
        auto options = env();
        options.environment["APP_SANDBOX_ROOT"] = root;
        const auto run = hosttest::runProgram(
            FIRMWARE_BROWSER_PROGRAM, {"--keys", "q", "--print-screen", "--collect-to", sink_.url()}, options, 120);
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.err, "firmware-browser: sandbox root too long: " + std::to_string(length) +
                               " bytes, and a root may be at most " + std::to_string(SandboxLimits::kMaxRootLength) +
                               ": " + root + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(fs::is_empty(root)) << "nothing made in the root";
        EXPECT_EQ(changedOutside(root, before), "");
    }
    EXPECT_TRUE(sink_.records().records.empty()) << describe(sink_.records());
}

}  // namespace
