// The crash kit's own files (the console log, the crash state) when something else stands in
// their place: nothing elsewhere is written or made through a link, nothing waits on a FIFO,
// and the kit's log names the file it could not use.

#include <crash_core/CRAppState.h>
#include <crash_core/CRLogger.h>

#include <platform_foundation/SandboxFile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "../../../platform/foundation/tests/TestTempFolder.h"

namespace {

namespace fs = std::filesystem;

std::string wholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(CrashKitOwnFiles, ALinkOrAFifoInTheirPlaceIsNotUsedAndIsNamed) {
    const struct {
        const char* name;
        // What stands at the file's place, given its folder and a folder elsewhere.
        std::function<void(const fs::path& data, const fs::path& elsewhere, const std::string& file)> plant;
        const char* why;
    } places[] = {
        {"a link to a file elsewhere",
         [](const fs::path& data, const fs::path& elsewhere, const std::string& file) {
             fs::create_symlink(elsewhere / file, data / file);
         },
         "symbolic link"},
        {"a dangling link",
         [](const fs::path& data, const fs::path& elsewhere, const std::string& file) {
             fs::create_symlink(elsewhere / "made", data / file);
         },
         "symbolic link"},
        {"a FIFO",
         [](const fs::path& data, const fs::path&, const std::string& file) {
             ASSERT_EQ(::mkfifo((data / file).c_str(), 0600), 0);
         },
         "not a regular file"},
        {"a link in place of the folder",
         [](const fs::path& data, const fs::path& elsewhere, const std::string&) {
             fs::remove(data);
             fs::create_symlink(elsewhere, data);
         },
         "symbolic link"},
    };
    for (const std::string file : {"ConsoleLog.txt", "CrashState.json"}) {
        for (const auto& place : places) {
            SCOPED_TRACE(file + " as " + place.name);
            TestTempFolder sandbox("crash-own-files"), elsewhere("crash-elsewhere");
            SandboxFile::setRoot(sandbox.path());
            const fs::path data = fs::path(sandbox.path()) / "Data";
            fs::create_directories(data);
            std::ofstream(fs::path(elsewhere.path()) / file) << "kept elsewhere";
            const std::string log = sandbox / "log.txt";
            ASSERT_TRUE(crlog_setLogFilename(log.c_str(), true));
            place.plant(data, elsewhere.path(), file);
            const std::string path = (data / file).string();

            if (file == "ConsoleLog.txt") {
                EXPECT_FALSE(crlog_setLogFilename(path.c_str(), true));
            } else {
                crcm_appstate_getAPI()->setEnabled(false);
                crcrashstate_initialize(path.c_str());
                crcm_appstate_getAPI()->setEnabled(true);  // saves
                crcrashstate_notifyAppTerminate();         // and again
                crcm_appstate_getAPI()->setEnabled(false);
            }
            EXPECT_EQ(wholeFile(fs::path(elsewhere.path()) / file), "kept elsewhere");
            EXPECT_FALSE(fs::exists(fs::path(elsewhere.path()) / "made"));
            const std::string logged = wholeFile(log);
            EXPECT_NE(logged.find(path), std::string::npos) << logged;
            EXPECT_NE(logged.find(place.why), std::string::npos) << logged;
            (void)crlog_setLogFilename(nullptr, true);
        }
    }
    SandboxFile::setRoot("");
}

// A console log that shares its file with another name (a hard link) is never emptied or added
// to: its name gets a fresh file, said in the console, whether the log starts afresh or goes on.
TEST(CrashKitOwnFiles, TheConsoleLogNeverEmptiesOrFillsAFileItShares) {
    for (const bool overwrite : {true, false}) {
        SCOPED_TRACE(overwrite ? "started afresh" : "appended to");
        TestTempFolder sandbox("crash-own-files"), elsewhere("crash-elsewhere");
        SandboxFile::setRoot(sandbox.path());
        const fs::path data = fs::path(sandbox.path()) / "Data";
        fs::create_directories(data);
        const fs::path shared = fs::path(elsewhere.path()) / "shared.txt";
        std::ofstream(shared) << "kept elsewhere";
        const std::string path = (data / "ConsoleLog.txt").string();
        fs::create_hard_link(shared, path);

        testing::internal::CaptureStderr();
        EXPECT_TRUE(crlog_setLogFilename(path.c_str(), overwrite));
        const std::string said = testing::internal::GetCapturedStderr();
        crlog_log("a line of the kit\n");

        EXPECT_EQ(wholeFile(shared), "kept elsewhere");
        EXPECT_EQ(wholeFile(path), "a line of the kit\n");
        EXPECT_EQ(fs::hard_link_count(path), 1u);
        EXPECT_NE(said.find(path + " has 2 names"), std::string::npos) << said;
        EXPECT_TRUE(crlog_setLogFilename((sandbox / "log.txt").c_str(), true));
    }
    SandboxFile::setRoot("");
}

// The crash state is written over in place and then cut, at start, at the end and while
// crashing: a state file that shares its file with another name (a hard link) held the state
// in place of what the other name kept. Its name gets a fresh file when the tracker starts (at
// normal time, said in the console) and holds the state; what the other name holds was not
// read as a state either.
TEST(CrashKitOwnFiles, TheCrashStateNeverWritesAFileItShares) {
    TestTempFolder sandbox("crash-own-files"), elsewhere("crash-elsewhere");
    SandboxFile::setRoot(sandbox.path());
    const fs::path data = fs::path(sandbox.path()) / "Data";
    fs::create_directories(data);
    const fs::path shared = fs::path(elsewhere.path()) / "shared.json";
    // A state that would pass for one of the tracker's: a crash, 7 launches before it.
    const std::string kept = R"({"version":1,"crashedLastLaunch":false,"launchesSinceLastCrash":7})";
    std::ofstream(shared) << kept;
    const std::string path = (data / "CrashState.json").string();
    fs::create_hard_link(shared, path);

    crcm_appstate_getAPI()->setEnabled(false);
    crcrashstate_notifyObjCLoad();
    testing::internal::CaptureStderr();
    crcrashstate_initialize(path.c_str());
    const std::string said = testing::internal::GetCapturedStderr();
    crcm_appstate_getAPI()->setEnabled(true);  // saves
    crcrashstate_notifyAppCrash();             // saves as the crash path does
    crcm_appstate_getAPI()->setEnabled(false);

    EXPECT_EQ(wholeFile(shared), kept);
    EXPECT_EQ(fs::hard_link_count(path), 1u);
    EXPECT_NE(wholeFile(path).find("\"crashedLastLaunch\": true"), std::string::npos) << wholeFile(path);
    EXPECT_EQ(crcrashstate_currentState()->launchesSinceLastCrash, 1) << "nothing read from the shared file";
    EXPECT_NE(said.find(path + " has 2 names"), std::string::npos) << said;
    SandboxFile::setRoot("");
}

}  // namespace
