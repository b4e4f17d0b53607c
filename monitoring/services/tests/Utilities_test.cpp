// The performance side's utilities: sampling, stored versions and identifiers, the device
// UUID file across processes, digests, escaping, hex, gzip and the statistics cipher (the last
// two read back by Python's gzip and the openssl command), paths and the common information.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include <monitoring_services/ZUDAppBundleInfo.h>
#include <monitoring_services/ZUDDevice.h>
#include <monitoring_services/ZUDEncodeUtil.h>
#include <monitoring_services/ZUDTimeHelper.h>
#include <platform_foundation/NSStringFormat.h>
#include <platform_foundation/NSUserDefaults.h>

#include "MonitoringTestSupport.h"

using namespace monitoring_test;

namespace {

// A copy of this program started with ZUD_PRINT_DEVICE_UUID prints the device UUID it reads
// (in the sandbox it inherits) and leaves before any test runs.
const bool printsDeviceUUID = [] {
    // Runs during static initialization, so before main and before any test. Only the copy started
    // by childDeviceUUID has the variable set, so a normal run of the tests returns false here.
    if (!std::getenv("ZUD_PRINT_DEVICE_UUID")) return false;
    // Reads the identifier the way a fresh process would: from the UUID file in the inherited
    // sandbox, or by making one.
    std::printf("%s\n", ZPKUUID::deviceUUID().c_str());
    std::fflush(stdout);
    // std::_Exit skips stdio's flush at exit, so the fflush above is what gets the line out to the
    // parent's pipe.
    std::_Exit(0);
}();

std::string childDeviceUUID() {
    // Starts this same executable again through /proc/<pid>/exe with the variable set, so the
    // identifier comes from a process that shares none of this process's in-memory state.
    auto out = crashsink::runCommand("ZUD_PRINT_DEVICE_UUID=1 /proc/" + std::to_string(::getpid()) + "/exe");
    // Drops the last character, the newline the child's printf writes. A failed command or empty
    // output gives an empty string, which then fails the regex checks.
    return out && !out->empty() ? out->substr(0, out->size() - 1) : std::string();
}

// The file ZPKUUID keeps across processes. The tests delete it, or put a folder in its place, to
// force a new identifier.
std::string uuidFilePath() { return NSSandbox::homeDirectory() + "/Documents/zpkdata/myudid"; }

using Bytes = std::vector<uint8_t>;
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

class UtilitiesTest : public MonitoringTest {};

// Each case sets or clears the stored debug window before it draws, so no window carries over from
// the case before.
TEST_F(UtilitiesTest, SamplingRates) {
    auto defaults = NSUserDefaults::standardUserDefaults();
    // Window ends are built around this time: nowMS + 600000 lies ten minutes ahead and nowMS - 1
    // has just passed.
    const int64_t nowMS = static_cast<int64_t>(ZUDUtils::UTCIntervalMS());
    struct Case {
        const char* title;
        int64_t rate;
        Value window;  // "zvAPMJCKey"; Null: none
        bool always;   // every draw hits (else none does)
    };
    const Case cases[] = {
        {"100 always", 100, Value(), true},
        {"0 never", 0, Value(), false},
        {"0 inside the debug window", 0, Value::dict({{Value("endStamp"), Value(nowMS + 600000)}}), true},
        {"0 after the window closed", 0, Value::dict({{Value("endStamp"), Value(nowMS - 1)}}), false},
        {"a window without its end", 0, Value::dict({{Value("start"), Value(nowMS)}}), false},
    };
    // A rate of 0 hits only while a window with an endStamp later than now is stored. A window
    // that lacks endStamp counts as none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        if (c.window.isNull()) {
            defaults->removeObjectForKey("zvAPMJCKey");
        } else {
            defaults->setObject(c.window, "zvAPMJCKey");
        }
        int hits = 0;
        // 200 draws per case: every case expects all of them to hit or none.
        for (int i = 0; i < 200; ++i) hits += ZUDUtils::isHitSamplingRate(c.rate);
        EXPECT_EQ(hits, c.always ? 200 : 0);
    }
    // Cleared so that no window forces the 50 draws below to hit.
    defaults->removeObjectForKey("zvAPMJCKey");
    int hits = 0;
    // 2000 draws at rate 50 should give about 1000 hits, with a standard deviation near 22. The
    // 800 to 1200 bounds are about nine deviations wide, so chance alone should not fail the test.
    for (int i = 0; i < 2000; ++i) hits += ZUDUtils::isHitSamplingRate(50);
    EXPECT_GT(hits, 800);
    EXPECT_LT(hits, 1200);
}

// Each argument is judged on its own. Empty or null input leaves the earlier value, and so does a
// number (42) for the app version, while the build version in the same call still takes "311".
TEST_F(UtilitiesTest, VersionSettersKeepEarlierValuesOnEmptyInput) {
    ZUDUtils::setAppVersion(Value("3.1"), Value("310"));
    ZUDUtils::setAppVersion(Value(""), Value());
    EXPECT_EQ(ZUDUtils::appVersion(), "3.1");
    EXPECT_EQ(ZUDUtils::buildVersion(), "310");
    ZUDUtils::setAppVersion(Value(42), Value("311"));
    EXPECT_EQ(ZUDUtils::appVersion(), "3.1");
    EXPECT_EQ(ZUDUtils::buildVersion(), "311");
}

// Before any platform information is set, setZvid stores the zvid but creates no platform
// dictionary. Once one exists, the first non-empty zvid is written into it as zv_zvid, and later
// zvids change only zvid().
TEST_F(UtilitiesTest, ZvidJoinsThePlatformInformationOnlyOnceThereIsSome) {
    ZUDUtils::setZvid("first");
    EXPECT_EQ(ZUDUtils::zvid(), "first");
    EXPECT_TRUE(ZUDUtils::platformInfo().isNull());

    ZUDUtils::setPlatformInfo(Value::dict({{Value("zv_ver"), Value("1")}}));
    ZUDUtils::setZvid("");
    EXPECT_EQ(ZUDUtils::zvid(), "first");
    ZUDUtils::setZvid("second");
    EXPECT_EQ(ZUDUtils::platformInfo().objectForKey(Value("zv_zvid")), Value("second"));
    // One already there stays.
    ZUDUtils::setZvid("third");
    EXPECT_EQ(ZUDUtils::platformInfo().objectForKey(Value("zv_zvid")), Value("second"));
    EXPECT_EQ(ZUDUtils::zvid(), "third");
}

// Deleting the file first makes the first child create it. The second child must read that same
// value back, and after resetForTesting this process must read it too.
TEST_F(UtilitiesTest, DeviceUUIDSurvivesProcessesAndIsRemadeWhenDeleted) {
    // Uppercase hex in 8-4-4-4-12 groups, 36 characters in all.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::filesystem::remove(uuidFilePath());
    const std::string first = childDeviceUUID();
    EXPECT_TRUE(std::regex_match(first, uuid)) << first;
    EXPECT_EQ(childDeviceUUID(), first);
    EXPECT_EQ(readText(uuidFilePath()), first);
    ZPKUUID::sharedInstance().resetForTesting();
    EXPECT_EQ(ZPKUUID::deviceUUID(), first);

    // With the file gone, the next child has to make a new identifier rather than reuse the old
    // one.
    std::filesystem::remove(uuidFilePath());
    const std::string second = childDeviceUUID();
    EXPECT_TRUE(std::regex_match(second, uuid)) << second;
    EXPECT_NE(second, first);
}

// A directory at the file's path means the identifier can be neither read nor written there. One
// is still made, 36 characters long, stable for the process and returned by the config manager's
// udid.
TEST_F(UtilitiesTest, UnreadableDeviceUUIDFileStillGivesAnIdentifier) {
    std::filesystem::remove_all(uuidFilePath());
    std::filesystem::create_directories(uuidFilePath());  // a folder where the file belongs
    ZPKUUID::sharedInstance().resetForTesting();
    const std::string id = ZPKUUID::deviceUUID();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(ZPKUUID::deviceUUID(), id);  // kept for the process
    EXPECT_EQ(ZUDConfigManager::sharedInstance()->udid(), id);
    // Removes the folder and resets the cached value, so later tests find neither.
    std::filesystem::remove_all(uuidFilePath());
    ZPKUUID::sharedInstance().resetForTesting();
}

// Precedence of the identifier: the device UUID by default, then a stored udid, then an external
// one, which wins over both.
TEST_F(UtilitiesTest, DeviceIdentifierPrefersTheExternalOne) {
    auto manager = ZUDConfigManager::sharedInstance();
    EXPECT_EQ(manager->udid(), ZPKUUID::deviceUUID());
    manager->setUdid(std::string("stored"));
    EXPECT_EQ(manager->udid(), "stored");
    manager->setExternalUdid(std::string("external"));
    EXPECT_EQ(manager->udid(), "external");
}

// The inputs run from empty to 80 characters, so the cases cover input longer than one 64-byte
// block.
TEST_F(UtilitiesTest, MD5OfTheReferenceVectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ZUDEncodeUtil::generateMD5ByString(text), digest);
    }
    // Only the text before a NUL counts.
    EXPECT_EQ(ZUDEncodeUtil::generateMD5ByString(std::string("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
}

// Only letters, digits and -._~ stay as they are. Every other byte is written as % and two
// uppercase hex digits, space included. Non-ASCII text is escaped byte by byte in UTF-8: "ü" gives
// %C3%BC.
TEST_F(UtilitiesTest, URLEscaping) {
    const std::pair<const char*, const char*> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"a b\"<>\\^`{|}", "a%20b%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"ü€", "%C3%BC%E2%82%AC"},
        {"", ""},
    };
    for (const auto& [text, escaped] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ZUDEncodeUtil::urlEncodeString(text), escaped);
    }
}

// Non-hex characters are skipped. A hex digit pairs only with the hex digit right after it, so
// "ag" gives 0x0a, while a final unpaired digit, as in "abc", is dropped.
TEST_F(UtilitiesTest, BytesFromHexText) {
    struct Case {
        const char* text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"00ff7A", {0x00, 0xff, 0x7a}},
        {"DEADbeef", {0xde, 0xad, 0xbe, 0xef}},
        {"<01 02>", {0x01, 0x02}},  // others skipped
        {"abc", {0xab}},            // a lone last digit is dropped
        {"ag", {0x0a}},             // a digit followed by no digit stands alone
        {"", {}},
        {"zz", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ZUDEncodeUtil::dataFromHexString(c.text), c.bytes);
    }
}

TEST_F(UtilitiesTest, GzipIsReadByPython) {
    std::string text;
    // i * 7919 % 1000 scatters the numbers: i = 1 gives 919 and i = 2 gives 838, so the text does
    // not repeat line by line.
    for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the log\n";
    // Sizes from one byte to the whole text, with 40000 inside it.
    for (std::size_t size : {std::size_t(1), std::size_t(17), std::size_t(40000), text.size()}) {
        SCOPED_TRACE(size);
        const std::string input = text.substr(0, size);
        auto zipped = ZUDEncodeUtil::gzipDeflate(bytesOf(input));
        ASSERT_TRUE(zipped);
        // Python reads the stream from a temporary file. Its output must match the input byte for
        // byte, which shows the result is a standard gzip stream.
        crashsink::TempFile file(std::string(zipped->begin(), zipped->end()));
        auto read = crashsink::runCommand(
            "/usr/bin/python3 -c 'import gzip,sys; sys.stdout.buffer.write(gzip.open(sys.argv[1]).read())' " +
            file.path());
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, input);
    }
    // Empty input yields a present but empty result, not a gzip stream of nothing.
    auto empty = ZUDEncodeUtil::gzipDeflate(Bytes());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(UtilitiesTest, StatisticsCipherIsReadByOpenssl) {
    // The test skips rather than fails on machines without the openssl command.
    if (!crashsink::runCommand("openssl version")) GTEST_SKIP() << "no openssl command";
    const Bytes data = bytesOf("0123456789");
    auto cipher = ZUDEncodeUtil::waEncrypt(data);
    ASSERT_TRUE(cipher);
    // A 16-byte header plus 10 data bytes makes 26, and CBC padding rounds that up to the next
    // multiple of 16, which is 32.
    EXPECT_EQ(cipher->size(), 32u);  // 16 + 10 bytes, padded
    crashsink::TempFile file(std::string(cipher->begin(), cipher->end()));
    auto plain = crashsink::runCommand(std::string("openssl enc -d -aes-128-cbc -K ") + kStatisticsKeyHex + " -iv " +
                                       std::string(32, '0') + " -in " + file.path());
    ASSERT_TRUE(plain);
    // openssl removes the padding. The header holds the length 10 as four little-endian bytes,
    // then 12 zero bytes, and the data follows.
    EXPECT_EQ(*plain, std::string("\x0a\0\0\0", 4) + std::string(12, '\0') + "0123456789");

    // The other form: the data, then 16 zero bytes.
    auto padded = ZUDEncodeUtil::aesCBCEncryptData(data, ZUDEncodeUtil::waKey());
    ASSERT_TRUE(padded);
    crashsink::TempFile paddedFile(std::string(padded->begin(), padded->end()));
    plain = crashsink::runCommand(std::string("openssl enc -d -aes-128-cbc -K ") + kStatisticsKeyHex + " -iv " +
                                  std::string(32, '0') + " -in " + paddedFile.path());
    ASSERT_TRUE(plain);
    // Here the 16 zero bytes come after the data: 10 + 16 = 26 bytes, again padded to 32 before
    // encryption.
    EXPECT_EQ(*plain, "0123456789" + std::string(16, '\0'));

    // Absent input gives no cipher at all.
    EXPECT_FALSE(ZUDEncodeUtil::waEncrypt(std::nullopt));
}

// Each accessor returns a folder under the main caches folder and has created it by the time it
// returns.
TEST_F(UtilitiesTest, FoldersAreMadeOnFirstUse) {
    const std::string main = ZUDPathConfig::mainDirectoryPath();
    EXPECT_EQ(main, NSSandbox::cachesDirectory() + "/ZUDCaches");
    const std::pair<std::string (*)(), const char*> folders[] = {
        {ZUDPathConfig::crashFileDirectoryPath, "crash"},
        {ZUDPathConfig::stuckFileDirectoryPath, "stuck"},
        {ZUDPathConfig::waFileDirectoryPath, "wa"},
        {ZUDPathConfig::logFileDirectoryPath, "json"},
        {ZUDPathConfig::configFileDirectoryPath, "config"},
        {ZUDPathConfig::launchTempFileDirectoryPath, "launchTemp"},
        {ZUDPathConfig::memoryTempFileDirectoryPath, "memoryTemp"},
        {ZUDPathConfig::networkTempFileDirectoryPath, "networkTemp"},
    };
    for (const auto& [path, name] : folders) {
        SCOPED_TRACE(name);
        EXPECT_EQ(path(), main + "/" + name);
        EXPECT_TRUE(std::filesystem::is_directory(path()));
    }
}

TEST_F(UtilitiesTest, CommonInformation) {
    auto manager = ZUDConfigManager::sharedInstance();
    // An external udid makes "wid" predictable. start() has to finish before commonInfo reports
    // the start time.
    manager->setExternalUdid(std::string("device-1"));
    manager->start();  // notes the start time
    ASSERT_TRUE(waitFor([&] { return manager->startFinished(); }));
    const Value info = ZUDUtils::commonInfo();
    // Exactly 21 entries, every one of them a string, numbers included.
    EXPECT_EQ(info.count(), 21u);
    for (const auto& [key, value] : info.asDictionary()) EXPECT_TRUE(value.isString()) << key.description();
    auto text = [&](const char* key) { return info.objectForKey(Value(key)).asStdString(); };
    EXPECT_EQ(text("os"), "iOS");
    EXPECT_EQ(text("appid"), kAppId);
    EXPECT_EQ(text("wid"), "device-1");
    EXPECT_EQ(text("brand"), "Apple");
    EXPECT_EQ(text("model"), ZUDDevice::hardwareModel());
    EXPECT_EQ(text("pkg"), "com.example.demo");
    EXPECT_EQ(text("ver"), "2.4");
    EXPECT_EQ(text("vcode"), "240");
    EXPECT_EQ(text("sdk_ver"), "1.5.6.zavez");
    // The app's up time formatted without decimals, so "stime" holds whole units.
    EXPECT_EQ(text("stime"), NSStringWithFormat("%.0f", manager->appUpTime()));
    EXPECT_EQ(text("tmem"), std::to_string(ZUDDevice::totalMemorySize()));
    // "ctime" must be within 5 of the current timestamp and carry no fractional part.
    EXPECT_NEAR(std::stod(text("ctime")), ZUDTimeHelper::currentTimeStamp(), 5);
    EXPECT_EQ(text("ctime").find('.'), std::string::npos);

    // The platform entries come first; a common key wins over one of theirs.
    ZUDUtils::setPlatformInfo(Value::dict({{Value("zv_ver"), Value("9")}, {Value("os"), Value("other")}}));
    // The platform entries are merged with the common ones. A common key such as "os" overrides
    // the platform value, and the result is immutable.
    const Value merged = ZUDUtils::efsBaseInfo();
    EXPECT_EQ(merged.objectForKey(Value("zv_ver")), Value("9"));
    EXPECT_EQ(merged.objectForKey(Value("os")), Value("iOS"));
    EXPECT_FALSE(merged.isMutable());
}

// The scene starts empty, and setting an empty name keeps the previous one.
TEST_F(UtilitiesTest, CurrentSceneIgnoresEmptyNames) {
    EXPECT_EQ(ZUDUtils::currentScene(), "");
    ZUDUtils::setCurrentScene("Devices");
    ZUDUtils::setCurrentScene("");
    EXPECT_EQ(ZUDUtils::currentScene(), "Devices");
}

// Local time as digits in the form yyyy/mm/dd hh:mm:ss.
TEST_F(UtilitiesTest, DeviceTimeText) {
    EXPECT_TRUE(std::regex_match(ZUDTimeHelper::sharedInstance().ctime(),
                                 std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
}

}  // namespace
