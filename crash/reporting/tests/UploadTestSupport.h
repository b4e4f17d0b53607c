/*
 * Sets up a fixture for upload tests. Two CrashUploadSink members are built with the fixture,
 * before SetUp runs, so their base URLs can go into a fresh Info.plist in a bundle folder of its
 * own for each test. SetUp points the main bundle at that folder, initializes the crash core's
 * report store under it, and resets the shared ZUDMobiConfig, which otherwise keeps its settings
 * from one test to the next. storeFixture writes a fixture into that store the way a crash would
 * leave it and returns it in the form the uploader reads. stored checks whether the store still
 * holds it.
 */
#pragma once
// Upload tests: collection sinks named by the main bundle's Info keys, stored reports in the
// crash core's store, and the kit configuration reset between tests.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <crash_core/CRReportFixup.h>
#include <crash_core/CRReportStore.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSJSONSerialization.h>

#include "CrashUploadSink.h"
#include "ReportingTestSupport.h"

namespace reporting_test {

// Written into the Info.plist under ZUDUploadKeyPrefix, so tests can derive the same key the kit
// reads from the bundle.
inline constexpr char kKeyPrefix[] = "Tst8Pfx1";

class UploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        freshSandbox();
        // The counter persists across tests in the process, so each test gets a new folder name:
        // Bundle1, then Bundle2, and so on. Nothing from an earlier test's bundle is reused.
        static int round = 0;
        ++round;
        bundle_ = freshSandbox() + "/Bundle" + std::to_string(round);
        std::filesystem::create_directories(bundle_);
        writeTemp("Bundle" + std::to_string(round) + "/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleShortVersionString</key><string>9.9</string>"
                  "<key>ZUDCrashUploadBaseURL</key><string>" + sink.baseURL() + "</string>"
                  "<key>ZUDCrashUploadIntlBaseURL</key><string>" + intlSink.baseURL() + "</string>"
                  "<key>ZUDUploadKeyPrefix</key><string>" + std::string(kKeyPrefix) + "</string>"
                  "</dict></plist>");
        // Must come before crcrs_initialize and any config read, since the kit takes its URLs and
        // version from the main bundle's Info keys.
        NSBundle::setMainBundlePathForTesting(bundle_);
        reports_ = bundle_ + "/Reports";
        EXPECT_TRUE(crcrs_initialize("Demo", reports_.c_str()));
        // The config is a process-wide instance, so every field a test may change is set back
        // here. Debug logging stays off unless CRASH_REPORTING_DEBUG_LOG is set in the
        // environment.
        auto config = ZUDMobiConfig::sharedInstance();
        config->setAppName(std::string("Demo"));
        config->setEncryptLog(false);
        config->setIntlDomain(false);
        config->setFilterModules({});
        config->setAppGroupIdentifier(std::nullopt);
        config->setEnableDebugLog(std::getenv("CRASH_REPORTING_DEBUG_LOG") != nullptr);
    }
    // Clears the bundle override so code running after the test does not read a folder that is
    // about to be replaced.
    void TearDown() override { NSBundle::setMainBundlePathForTesting(std::nullopt); }

    // Stores the fixture as the crash core would and answers it as the front loads it: fixed
    // up, decoded, with its "report_id".
    Value storeFixture(const std::string& name, const std::function<void(Value&)>& edit = nullptr) {
        // The edit callback works on the decoded fixture, and the result is serialized again. The
        // stored file therefore holds the edited text, not the fixture file's bytes.
        std::string raw = readFile(std::string(TEST_SOURCE_DIR) + "/fixtures/" + name + ".json");
        Value rawReport = NSJSONSerialization::JSONObjectWithData(raw, NSJSONReadingMutableContainers);
        if (edit) edit(rawReport);
        raw = NSJSONSerialization::stringWithJSONObject(rawReport, 0, nullptr);
        char path[CRCRS_MAX_PATH_LENGTH];
        int64_t id = 0;
        // The store picks both the file path and the report id. The same id is later put under
        // "report_id" so stored() can match it.
        int fd = crcrs_createNextReportFile(path, &id);
        EXPECT_GE(fd, 0);
        (void)!::write(fd, raw.data(), raw.size());
        ::close(fd);
        // The fixup returns a heap string, which is released with std::free once it has been
        // decoded into a Value.
        char* fixed = crcrashreport_fixupReport(raw.c_str());
        Value report = NSJSONSerialization::JSONObjectWithData(std::string_view(fixed), NSJSONReadingMutableContainers);
        std::free(fixed);
        report.setObject(Value(id), Value("report_id"));
        return report;
    }
    static bool stored(const Value& report) {
        // Only the first 64 ids the store returns are compared.
        int64_t ids[64];
        int n = crcrs_getReportIDs(ids, 64);
        for (int i = 0; i < n; ++i)
            if (ids[i] == report.objectForKey(Value("report_id")).integerValue()) return true;
        return false;
    }

    // Serves the ZUDCrashUploadBaseURL key; intlSink serves ZUDCrashUploadIntlBaseURL.
    crashsink::CrashUploadSink sink;
    crashsink::CrashUploadSink intlSink;
    std::string bundle_;
    std::string reports_;
};

}  // namespace reporting_test
