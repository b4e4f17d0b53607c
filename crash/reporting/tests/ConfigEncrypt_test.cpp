// The crash-side configuration (dictionary form, device identifier file, module filter) and
// the digest and cipher helpers, checked against the openssl command and Python's hashlib.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include <crash_reporting/ZUDCrashUploadSettings.h>
#include <crash_reporting/ZUDEncrypt.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/Sandbox.h>

#include "ReportingTestSupport.h"

using namespace reporting_test;

namespace {

// Path of the identifier file in the sandbox home; the tests compare its content with what
// ZUDMobiConfig::internalGetDeviceUDID returns, so it must name the file the config reads and
// writes.
std::string udidPath() { return NSSandbox::homeDirectory() + "/Documents/zpkdata/myudid"; }

// Runs this test program again with a filter, in the same sandbox; its standard output.
std::optional<std::string> runSelf(const std::string& filter) {
    // The binary is found through /proc/self/exe; CRASH_REPORTING_CHILD=1 makes the child skip the
    // parent-only tests and run PrintDeviceIdentifier, and 2>&1 folds stderr into the returned
    // text the caller searches.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return run("APP_SANDBOX_ROOT=" + freshSandbox() + " CRASH_REPORTING_CHILD=1 " + self +
               " --gtest_filter=" + filter + " 2>&1");
}

// Each test gets a main bundle whose Info.plist holds CFBundleVersion 77 and no upload keys:
// FreshDictionaryForm expects 77 as buildDate, and MissingUploadKeysFallBackToHostsThatFailAtOnce
// relies on the missing keys.
class Config : public ::testing::Test {
protected:
    void SetUp() override {
        freshSandbox();
        std::string bundle = freshSandbox() + "/Bundle";
        std::filesystem::create_directories(bundle);
        writeTemp("Bundle/Info.plist",
                  R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleVersion</key><string>77</string>
<key>CFBundleShortVersionString</key><string>3.1</string></dict></plist>)");
        NSBundle::setMainBundlePathForTesting(bundle);
    }
    // Clearing the override lets the plain TEST cases below read the app's own bundle instead of
    // the last fixture's plist.
    void TearDown() override { NSBundle::setMainBundlePathForTesting(std::nullopt); }
};

TEST_F(Config, FreshDictionaryForm) {
    ZUDMobiConfig config;
    Value dict = config.toDict();
    ASSERT_TRUE(dict.isDictionary());
    // A fresh config gives exactly these nine keys: buildDate from the bundle's CFBundleVersion,
    // filterModules empty and every flag false; unset fields such as appName are left out rather
    // than stored.
    Value expected = Value::dict({
        {Value("deviceUDID"), Value(*config.deviceUDID())},
        {Value("buildDate"), Value("77")},
        {Value("k_crash_ver"), Value("1.3.5")},
        {Value("intlDomain"), Value(false)},
        {Value("encryptLog"), Value(false)},
        {Value("enableWaStat"), Value(false)},
        {Value("ignoreSignalPIPE"), Value(false)},
        {Value("filterModules"), Value::array({})},
        {Value("enableDebugLog"), Value(false)},
    });
    EXPECT_EQ(dict, expected) << dict.description();
    EXPECT_TRUE(dict.objectForKey(Value("intlDomain")).isBool());
    EXPECT_FALSE(dict.containsObject(Value("appName")));

    // Setters add their keys to the next toDict, and an explicit build date replaces the bundle's
    // 77.
    config.setAppName(std::string("Demo"));
    config.setBuildDate(std::string("20"));
    config.setSn(std::string("S1"));
    dict = config.toDict();
    EXPECT_EQ(dict.objectForKey(Value("appName")), Value("Demo"));
    EXPECT_EQ(dict.objectForKey(Value("buildDate")), Value("20"));
    EXPECT_EQ(dict.objectForKey(Value("sn")), Value("S1"));
}

TEST_F(Config, KitVersionCannotBeChanged) {
    ZUDMobiConfig config;
    // Writing k_crash_ver through setValue is ignored; the accessor, valueForKey and the static
    // version all still give 1.3.5.
    config.setValue(Value("9.9.9"), "k_crash_ver");
    EXPECT_EQ(config.k_crash_ver(), "1.3.5");
    EXPECT_EQ(config.valueForKey("k_crash_ver"), Value("1.3.5"));
    EXPECT_EQ(ZUDMobiConfig::version(), "1.3.5");
}

TEST_F(Config, FilterModulesKeepOnlyStringsAndIgnoreNull) {
    ZUDMobiConfig config;
    // Only string elements are kept, in order; the number and the dictionary are dropped.
    config.updateFilterModules(Value::array({Value("MyFramework"), Value(3), Value("Other"), Value::dict({})}));
    EXPECT_EQ(config.filterModules(), (std::vector<std::string>{"MyFramework", "Other"}));
    // A null value leaves the previous list as it was, while the empty array below clears it.
    config.updateFilterModules(Value());
    EXPECT_EQ(config.filterModules(), (std::vector<std::string>{"MyFramework", "Other"}));
    config.updateFilterModules(Value::array({}));
    EXPECT_TRUE(config.filterModules().empty());
}

TEST_F(Config, DeviceIdentifierIsWrittenOnceAndReadByTheNextProcess) {
    if (std::getenv("CRASH_REPORTING_CHILD")) GTEST_SKIP() << "runs in the parent only";
    // Removing the directory makes the first call create the identifier and its file instead of
    // reading an old one.
    std::filesystem::remove_all(NSSandbox::homeDirectory() + "/Documents/zpkdata");
    std::string first = ZUDMobiConfig::internalGetDeviceUDID();
    EXPECT_EQ(first.size(), 36u);
    // 36 characters, no lowercase letters, and the file holds exactly that text with nothing after
    // it.
    for (char c : first) EXPECT_FALSE(c >= 'a' && c <= 'z') << first;
    EXPECT_EQ(readFile(udidPath()), first);

    // The second process must read the stored identifier back through sharedInstance, not make a
    // new one, and leave the file unchanged.
    auto child = runSelf("Config.PrintDeviceIdentifier");
    ASSERT_TRUE(child);
    EXPECT_NE(child->find("udid=" + first + "\n"), std::string::npos) << *child;
    EXPECT_EQ(readFile(udidPath()), first);
}

// An empty identifier file (what a power loss right after the first launch may leave) is taken
// for none: a fresh identifier replaces it.
TEST_F(Config, AnEmptyIdentifierFileGetsAFreshIdentifier) {
    if (std::getenv("CRASH_REPORTING_CHILD")) GTEST_SKIP() << "runs in the parent only";
    std::filesystem::create_directories(NSSandbox::homeDirectory() + "/Documents/zpkdata");
    // Opening with trunc leaves a zero-byte file where the identifier belongs.
    std::ofstream(udidPath(), std::ios::trunc).flush();
    const std::string fresh = ZUDMobiConfig::internalGetDeviceUDID();
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_EQ(readFile(udidPath()), fresh);
}

// What the identifier file holds goes to the collector with every upload: a file that holds
// no identifier, or something planted in its place, is never read as one. A fresh identifier
// is made, and nothing elsewhere is read or changed.
TEST_F(Config, AFileThatHoldsNoIdentifierGetsAFreshOne) {
    if (std::getenv("CRASH_REPORTING_CHILD")) GTEST_SKIP() << "runs in the parent only";
    const std::string elsewhere = freshSandbox() + "/elsewhere";
    // Each case plants one kind of bad content at the identifier path; the loop resets the
    // directory and the outside file before every case, so cases never see each other's leftovers.
    const struct {
        const char* name;
        std::function<void()> plant;
    } cases[] = {
        {"8 MB of text", [] { std::ofstream(udidPath()) << std::string(8 << 20, 'A'); }},
        {"a line longer than the bound",
         [] { std::ofstream(udidPath()) << std::string(ZUDMobiConfig::kMaximumDeviceIdentifierBytes + 1, 'B'); }},
        {"two lines", [] { std::ofstream(udidPath()) << "C0FFEE\nX-Injected: 1"; }},
        {"a link to a file elsewhere", [&] { std::filesystem::create_symlink(elsewhere, udidPath()); }},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo(udidPath().c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(NSSandbox::homeDirectory() + "/Documents/zpkdata");
        std::filesystem::create_directories(NSSandbox::homeDirectory() + "/Documents/zpkdata");
        std::ofstream(elsewhere) << "ELSEWHERE-ID";
        c.plant();
        // Opening a FIFO for reading blocks until a writer appears, so the FIFO case also checks
        // that this call returns at all.
        const std::string fresh = ZUDMobiConfig::internalGetDeviceUDID();
        EXPECT_EQ(fresh.size(), 36u) << fresh.substr(0, 80);
        // symlink_status does not follow links, so this fails if the planted link was kept or
        // written through.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(udidPath())));
        EXPECT_EQ(readFile(udidPath()), fresh);
        EXPECT_EQ(readFile(elsewhere), "ELSEWHERE-ID");
    }
}

TEST_F(Config, PrintDeviceIdentifier) {
    // Runs only in the child started by DeviceIdentifierIsWrittenOnceAndReadByTheNextProcess,
    // whose parent searches for this udid= line.
    if (!std::getenv("CRASH_REPORTING_CHILD")) GTEST_SKIP() << "runs as the second process only";
    std::printf("udid=%s\n", ZUDMobiConfig::sharedInstance()->deviceUDID()->c_str());
}

// --- digests and ciphers ---

// The app's own bundle (no test override) names real collection hosts over https, and a key
// prefix of the 8 ASCII characters the cipher key is made from.
// The shipped hosts are reserved names: a run that names no collector sends reports nowhere.
TEST(UploadSettings, TheShippedBundleNamesHttpsHostsThatFailAtOnceAndAnEightCharacterPrefix) {
    // No fixture here, so the URLs come from the app's own bundle; uploadURL picks its host by the
    // flag, hence both sides.
    for (bool intl : {false, true}) {
        SCOPED_TRACE(intl ? "international" : "domestic");
        NSURLPtr url = ZUDCrashUploadSettings::uploadURL(intl);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->scheme(), "https");
        EXPECT_EQ(url->path(), "/upload");
        EXPECT_TRUE(url->host().ends_with(".invalid")) << url->absoluteString();
    }
    EXPECT_NE(ZUDCrashUploadSettings::uploadURL(false)->host(), ZUDCrashUploadSettings::uploadURL(true)->host());
    // The prefix goes into the cipher key, so its length must be exactly 8 and each character must
    // lie strictly between space and DEL.
    std::string prefix = ZUDCrashUploadSettings::keyPrefix();
    ASSERT_EQ(prefix.size(), 8u);
    for (char c : prefix) EXPECT_TRUE(c > ' ' && c < 0x7f) << prefix;
    EXPECT_NE(prefix, "zpkCr4sh");
}

// The fixture's plist has no upload keys, so both sides fall back to a .invalid host.
TEST_F(Config, MissingUploadKeysFallBackToHostsThatFailAtOnce) {
    for (bool intl : {false, true}) {
        SCOPED_TRACE(intl ? "international" : "domestic");
        std::string host = ZUDCrashUploadSettings::uploadURL(intl)->host();
        EXPECT_TRUE(host.ends_with(".invalid")) << host;
    }
}

// A collector named in the environment takes the uploads of the side it names; text that is
// not a host and port (a path, a user, a query) names none.
TEST(UploadSettings, AHostPairNamesTheCollectorOfEachSide) {
    struct Case {
        const char* value;
        const char* domestic;  // empty: none
        const char* international;
    } cases[] = {
        {"127.0.0.1:4433,127.0.0.1:4433", "127.0.0.1:4433", "127.0.0.1:4433"},
        {"collector.test", "collector.test", ""},
        {",[::1]:9", "", "[::1]:9"},
        {"h/x?y,me@h", "", ""},
        {"", "", ""},
    };
    // value_or turns a missing host into the empty string. One entry without a comma names only
    // the domestic side, a leading comma only the international one, a bracketed IPv6 address with
    // a port is accepted, and an empty value names neither.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ZUDCrashUploadSettings::hostOfPair(c.value, false).value_or(""), c.domestic);
        EXPECT_EQ(ZUDCrashUploadSettings::hostOfPair(c.value, true).value_or(""), c.international);
    }
}

TEST(Encrypt, MD5AgreesWithPythonsHashlib) {
    // Python hashes the bytes of the written file, so empty input and non-ASCII bytes are compared
    // as raw bytes with no encoding step.
    for (std::string text : {"", "abc", "prefix-Demo-1.2", "\xC3\xA9t\xC3\xA9 UTF-8"}) {
        SCOPED_TRACE(text);
        std::string path = writeTemp("md5-input", text);
        auto expected = run("/usr/bin/python3 -c \"import hashlib; print(hashlib.md5(open('" + path +
                            "','rb').read()).hexdigest(), end='')\"");
        ASSERT_TRUE(expected);
        EXPECT_EQ(ZUDEncrypt::generateMD5ByString(text), *expected);
    }
    // A view with an embedded NUL hashes like its part before the NUL: the helper stops at the
    // first zero byte, not at the view's length.
    EXPECT_EQ(ZUDEncrypt::generateMD5ByString(std::string_view("abc\0def", 7)), ZUDEncrypt::generateMD5ByString("abc"));
}

TEST(Encrypt, CiphertextsAreReadByOpenssl) {
    freshSandbox();
    // A 16-byte key gives AES-128; openssl gets the key and the IV as hex, and those arguments
    // must change along with keyText or the helpers' IV.
    const std::string keyText = "0123456789abcdef";
    ZUDEncrypt::Bytes key(keyText.begin(), keyText.end());
    struct Case {
        std::string input;
        bool appendZeros;
        std::size_t size;
    };
    // Sizes follow padding to 16-byte blocks that always adds at least one byte: hello plus 16
    // zeros is 21 bytes, so 32; hello alone, 16; 16 x's need a whole pad block, so 32; 16 x's plus
    // 16 zeros is 32, so 48; empty input, 16.
    const Case cases[] = {{"hello", true, 32}, {"hello", false, 16}, {std::string(16, 'x'), false, 32},
                          {std::string(16, 'x'), true, 48}, {"", false, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + (c.appendZeros ? " + zeros" : ""));
        ZUDEncrypt::Bytes input(c.input.begin(), c.input.end());
        auto cipher = c.appendZeros ? ZUDEncrypt::aesCBCEncryptData(input, key)
                                    : ZUDEncrypt::noAligAESCBCEncryptData(input, key);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(cipher->size(), c.size);
        std::string path = writeTemp("cipher.bin", std::string(cipher->begin(), cipher->end()));
        auto plain = run("openssl enc -d -aes-128-cbc -K 30313233343536373839616263646566 -iv "
                         "00000000000000000000000000000000 -in " + path);
        ASSERT_TRUE(plain);
        // aesCBCEncryptData appends 16 zero bytes before encrypting, so the plain text carries
        // them; noAligAESCBCEncryptData adds none.
        std::string expected = c.input + (c.appendZeros ? std::string(16, '\0') : "");
        EXPECT_EQ(*plain, expected);
        auto back = ZUDEncrypt::aesCBCDecryptData(cipher, key);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), expected);
    }
}

TEST(Encrypt, FailuresGiveEmptyDataOrNothing) {
    ZUDEncrypt::Bytes key(16, 'k');
    // Two kinds of encrypt failure: missing input gives std::nullopt, a wrong-length key gives
    // present but empty data.
    EXPECT_FALSE(ZUDEncrypt::aesCBCEncryptData(std::nullopt, key));
    EXPECT_FALSE(ZUDEncrypt::noAligAESCBCEncryptData(std::nullopt, key));
    auto badKey = ZUDEncrypt::aesCBCEncryptData(ZUDEncrypt::Bytes{1, 2, 3}, ZUDEncrypt::Bytes(5, 'k'));
    ASSERT_TRUE(badKey);
    EXPECT_TRUE(badKey->empty());
    // Decryption gives nothing when the ciphertext is not a whole number of 16-byte blocks, is
    // empty or missing, or the key is short.
    EXPECT_FALSE(ZUDEncrypt::aesCBCDecryptData(ZUDEncrypt::Bytes(17, 1), key));
    EXPECT_FALSE(ZUDEncrypt::aesCBCDecryptData(ZUDEncrypt::Bytes{}, key));
    EXPECT_FALSE(ZUDEncrypt::aesCBCDecryptData(std::nullopt, key));
    EXPECT_FALSE(ZUDEncrypt::aesCBCDecryptData(ZUDEncrypt::Bytes(16, 1), ZUDEncrypt::Bytes(4, 'k')));
    // A wrong key almost always leaves a bad pad.
    auto cipher = ZUDEncrypt::noAligAESCBCEncryptData(ZUDEncrypt::Bytes(20, 7), key);
    // The 20 bytes encrypt to 32, and decrypting them under another key must fail rather than
    // return the bytes.
    EXPECT_FALSE(ZUDEncrypt::aesCBCDecryptData(cipher, ZUDEncrypt::Bytes(16, 'z')));
}

}  // namespace
