// Install paths long enough to pass the core's old 500-byte path buffers, and longer than any
// path the system takes: below that room every path is used whole (a crash is recorded under
// its report's own name, a crash in the middle of writing it too, and nothing outside the
// install path changes); beyond it the core says so once and writes nothing at all.

#include "ReportTestSupport.h"
#include "../../../platform/foundation/tests/LongPathSupport.h"

#include <crash_core/CRFileUtils.h>

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <regex>

using namespace reporttest;
namespace fs = std::filesystem;

namespace {

enum class Outcome { Recorded, StoreRefuses, InstallRefuses };

struct LongPathCase {
    const char* what;
    std::size_t length;  // of the install path
    std::vector<std::string> options;
    Outcome outcome;
};

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(LongInstallPath, EveryPathIsUsedWholeOrNotAtAll) {
    SKIP_CRASH_CHILDREN_UNDER_SANITIZER();
    // The longest report path: "/Reports/crash_child-report-<16 hex digits>.json".
    constexpr std::size_t kReportTail = sizeof "/Reports/crash_child-report-0123456789abcdef.json" - 1;
    const LongPathCase cases[] = {
        {"480 bytes: a report's name passed 500", 480, {}, Outcome::Recorded},
        {"600 bytes: the install path itself passed 500", 600, {}, Outcome::Recorded},
        {"600 bytes, a crash while the report is written", 600, {"--callback=fault"}, Outcome::Recorded},
        {"a report's path as long as the system takes", PATH_MAX - 1 - kReportTail, {}, Outcome::Recorded},
        {"a report's path one byte too long", PATH_MAX - kReportTail, {}, Outcome::StoreRefuses},
        {"the console log's path too long", PATH_MAX - 12, {}, Outcome::InstallRefuses},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = freshBase("long-install");
        const std::string base = longpath::folderOfLength(top, c.length);
        ASSERT_EQ(base.size(), c.length);
        // A file of the user's where a path cut to 499 bytes lands: beside a folder on the way.
        const std::string cut = base.substr(0, 499);
        if (!fs::exists(cut)) std::ofstream(cut) << "the user's own 22 bytes";
        const auto before = longpath::itemsOutside(top, base);

        ChildResult child = runScenario("segv-null", base, c.options);
        ASSERT_TRUE(child.finished) << "the child hung";
        EXPECT_EQ(child.exitSignal, SIGSEGV) << child.output;
        EXPECT_EQ(longpath::differences(before, longpath::itemsOutside(top, base)), "");

        const std::size_t storeLines = occurrences(child.output, "so no report is kept in");
        const std::size_t installLines = occurrences(child.output, "no crash is recorded in");
        if (c.outcome == Outcome::Recorded) {
            EXPECT_EQ(storeLines + installLines, 0u) << child.output;
            EXPECT_EQ(outputValue(child.output, "installed"), "ef");
            const auto reports = reportFiles(base);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_TRUE(std::regex_match(fs::path(reports[0]).filename().string(),
                                         std::regex("crash_child-report-[0-9a-f]{16}\\.json")))
                << reports[0];
            EXPECT_TRUE(filesIn(base + "/Reports", ".old").empty());
            rapidjson::Document doc;
            ASSERT_TRUE(parse(readFile(reports[0]), doc));
            if (c.options.empty()) {
                EXPECT_EQ(str(doc["crash"]["error"], "type"), "mach");
            } else {
                // The minimal report over the first, which it holds.
                ASSERT_TRUE(doc.HasMember("recrash_report"));
                EXPECT_EQ(str(doc["recrash_report"]["report"], "type"), "standard");
            }
            EXPECT_NE(readFile(base + "/Data/CrashState.json").find("\"crashedLastLaunch\""), std::string::npos);
            continue;
        }
        // Said once, by whichever cannot serve; nothing made but the child's own copy of
        // its memory map, and no monitor installed.
        EXPECT_EQ(storeLines, c.outcome == Outcome::StoreRefuses ? 1u : 0u) << child.output;
        EXPECT_EQ(installLines, c.outcome == Outcome::InstallRefuses ? 1u : 0u) << child.output;
        EXPECT_EQ(outputValue(child.output, "installed"), "0");
        std::vector<std::string> made;
        for (const auto& entry : fs::directory_iterator(base)) made.push_back(entry.path().filename().string());
        EXPECT_EQ(made, std::vector<std::string>{"maps.txt"});
    }
}

// The path helper's own bound: a path fits whole, with its NUL, or is not made at all.
TEST(LongInstallPath, APathThatDoesNotFitIsNoPath) {
    char buffer[16];
    EXPECT_TRUE(crfu_formatPath(buffer, sizeof buffer, "%s/%s", "/abcdefg", "hijklm"));
    EXPECT_STREQ(buffer, "/abcdefg/hijklm");
    errno = 0;
    EXPECT_FALSE(crfu_formatPath(buffer, sizeof buffer, "%s/%s", "/abcdefg", "hijklmn"));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(buffer, "");
}
