#pragma once
// Shared pieces of the performance side's tests: TLS collection sinks on 127.0.0.2 named as
// the kit's hosts, a main bundle of the test's own, the kit's shared objects made afresh for
// every test, and waiting on the main queue instead of sleeping.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <monitoring_services/ZPKAPIClient.h>
#include <monitoring_services/ZPKUUID.h>
#include <monitoring_services/ZPKWALogManager.h>
#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDCollectionHosts.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDCore.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDTimings.h>
#include <monitoring_services/ZUDUtils.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/Sandbox.h>
#include <platform_net/SecTrustedRoots.h>
#include <platform_runtime/NSDate.h>

#include "CollectionDecoding.h"
#include "CrashUploadSink.h"

namespace monitoring_test {

inline constexpr char kAppId[] = "demo-app-key";
inline constexpr char kSecret[] = "demo-secret";
// The statistics key as a collection service holds it.
inline constexpr char kStatisticsKeyHex[] = "5c2e81d0a7439bf6e0147a2dc9865b31";

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The statistics service's upload path.
inline constexpr char kStatisticsCollectPath[] = "/api/crashsdk/logcollect";

// One statistics line's key=value fields.
using StatisticsRecord = std::map<std::string, std::string>;

// The records of a statistics text, each line checked on the way: whole ("lt=" first,
// "`" last) and made of key=value fields.
inline std::vector<StatisticsRecord> statisticsRecordsOf(const std::string& text) {
    std::vector<StatisticsRecord> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        StatisticsRecord record;
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '`') << line;
        EXPECT_EQ(line.rfind("lt=", 0), 0u) << line;
        std::istringstream pairs(line);
        std::string pair;
        while (std::getline(pairs, pair, '`')) {
            const auto eq = pair.find('=');
            EXPECT_NE(eq, std::string::npos) << line;
            record[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        }
        records.push_back(std::move(record));
    }
    return records;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sets a file's (or link's) change time `days` days before now on NSDate's clock.
inline void setAgeInDays(const std::string& path, double days) {
    const double when = NSDate::date().timeIntervalSince1970() - days * 24 * 3600;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Runs what the main queue holds now, and everything it queued before this call.
inline void drainMainQueue() {
    bool reached = false;
    dispatch_async(dispatch_get_main_queue(), [&reached] { reached = true; });
    spinMainRunLoopUntil([&] { return reached; }, 30);
}

// Waits until the kit's file queue ran what was queued before this call.
inline void drainFileQueue() {
    dispatch_sync(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), [] {});
}

// Counts the posts of one notification (on the main queue) and keeps their objects.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const std::string& name) {
        token_ = NSNotificationCenter::defaultCenter()->addObserverForName(
            name, Value(), nullptr, [this](const NSNotification& n) { objects.push_back(n.object()); });
    }
    ~NotificationRecorder() { NSNotificationCenter::defaultCenter()->removeObserver(token_); }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;
    std::vector<Value> objects;

private:
    std::shared_ptr<NSObject> token_;
};

// The kit pointed at two TLS sinks (configuration service, statistics collector), with a
// fresh configuration manager, client and statistics log, an empty "ZUDCaches" and a main
// bundle of its own.
class MonitoringTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        crashsink::trustSinkRoot();
        SecTrustedRoots::resetForTesting();
    }

    void SetUp() override {
        ZUDTimings::resetForTesting();
        ZUDCollectionHosts hosts;
        hosts.configDomestic = config.hostAndPort();
        hosts.configInternational = intlConfig.hostAndPort();
        hosts.statisticsDomestic = statistics.hostAndPort();
        hosts.statisticsInternational = statistics.hostAndPort();
        ZUDCollectionHosts::setForTesting(hosts);
        writeBundle("");
        freshKit();
        std::filesystem::remove_all(ZUDPathConfig::mainDirectoryPath());
        ZUDPathConfig::resetForTesting();
    }

    void TearDown() override {
        ZPKWALogManager::resetSharedForTesting();
        ZPKAPIClient::resetSharedForTesting();
        ZUDConfigManager::resetSharedForTesting();
        NSBundle::setMainBundlePathForTesting(std::nullopt);
        ZUDTimings::resetForTesting();
        drainMainQueue();
    }

    // New shared objects, with the test's app id and secret.
    static void freshKit() {
        ZPKWALogManager::resetSharedForTesting();
        ZPKAPIClient::resetSharedForTesting();
        ZUDConfigManager::resetSharedForTesting();
        ZUDUtils::resetForTesting();
        ZUDCore::resetForTesting();
        auto manager = ZUDConfigManager::sharedInstance();
        manager->setAppId(std::string(kAppId));
        manager->setAppSecret(std::string(kSecret));
    }

    // A main bundle whose Info.plist holds a short version and `extraKeys` (plist XML).
    void writeBundle(const std::string& extraKeys) {
        static int round = 0;
        const std::string folder = NSSandbox::rootPath() + "/Bundle" + std::to_string(++round);
        writeText(folder + "/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>com.example.demo</string>"
                  "<key>CFBundleShortVersionString</key><string>2.4</string>"
                  "<key>CFBundleVersion</key><string>240</string>" +
                      extraKeys + "</dict></plist>");
        NSBundle::setMainBundlePathForTesting(folder);
    }

    static bool waitFor(const std::function<bool()>& condition, double seconds = 20) {
        return spinMainRunLoopUntil(condition, seconds);
    }

    crashsink::CrashUploadSink config{{.tls = true}};
    crashsink::CrashUploadSink intlConfig{{.tls = true}};
    crashsink::CrashUploadSink statistics{{.tls = true}};
};

}  // namespace monitoring_test
