#include <platform_foundation/EnvironmentEntryReading.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr const char* kName = "ENTRY_READING_TEST";

// Each step changes the environment one way; the reading must then give the variable's text (and
// say it read again where the text changed), and a second refresh with nothing changed must not
// read again.
TEST(EnvironmentEntryReading, FollowsEveryChangeAndReadsAgainOnlyThen) {
    static char edited[] = "ENTRY_READING_TEST=one";  // putenv keeps the buffer itself
    struct Step {
        const char* what;
        void (*change)();
        std::optional<std::string> expected;
        bool reads;  // the text changed: the reading must notice
    } steps[] = {
        {"absent at first", [] { unsetenv(kName); }, std::nullopt, true},
        {"nothing changed", [] {}, std::nullopt, false},
        {"a variable whose name starts with the name", [] { setenv("ENTRY_READING_TEST_LONGER", "x", 1); },
         std::nullopt, false},
        {"set", [] { setenv(kName, "pad", 1); }, "pad", true},
        {"set again to the same text", [] { setenv(kName, "pad", 1); }, "pad", false},
        {"another variable added after it", [] { setenv("ENTRY_READING_OTHER", "1", 1); }, "pad", false},
        {"the longer name removed: the entry moves", [] { unsetenv("ENTRY_READING_TEST_LONGER"); }, "pad", false},
        {"empty text", [] { setenv(kName, "", 1); }, "", true},
        {"putenv of a buffer", [] { putenv(edited); }, "one", true},
        {"the buffer edited in place", [] { std::memcpy(edited + std::strlen(kName) + 1, "two", 3); }, "two", true},
        {"the buffer renamed in place", [] { edited[0] = 'X'; }, std::nullopt, true},
        {"the last entry removed", [] { unsetenv("ENTRY_READING_OTHER"); }, std::nullopt, false},
        {"the renamed buffer removed", [] { unsetenv("XNTRY_READING_TEST"); }, std::nullopt, false},
        {"set after all that", [] { setenv(kName, "pad", 1); }, "pad", true},
    };
    EnvironmentEntryReading reading(kName);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        bool read = reading.refresh();
        if (step.reads) {
            EXPECT_TRUE(read);
        }
        EXPECT_EQ(reading.value(), step.expected);
        EXPECT_FALSE(reading.refresh());
        EXPECT_EQ(reading.value(), step.expected);
    }
    unsetenv(kName);
}

}  // namespace
