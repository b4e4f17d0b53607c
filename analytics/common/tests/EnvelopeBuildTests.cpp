// Envelope files as a collection service reads them: decoded by the independently generated
// Thrift classes, checksum and guid recomputed here, codex-1 entities decrypted by the openssl
// command line, inflated by zlib and parsed back; names, limits, signature and serials.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <zlib.h>

#include "AnalyticsTestSupport.h"
#include "analytics_wire_types.h"
#include <analytics_common/ZVBuildPayload.h>
#include <analytics_common/ZVConfigureCache.h>
#include <analytics_common/ZVEnvelopeBuild.h>
#include <analytics_common/ZVFileUtility.h>
#include <analytics_common/ZVSLNetworkWork.h>
#include <analytics_common/ZVThriftCodec.h>
#include <analytics_common/ZVUcDB.h>
#include <analytics_common/ZVUtils.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_system/CommonDigest.h>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

namespace {

// Reads the whole file as raw bytes; a path that cannot be opened gives an empty string, because
// the failed stream yields an empty iterator range.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Hex text of the MD5 digest of the given bytes, as returned by CCMD5Hex; receive compares it with
// the record's checksum field.
std::string md5Hex(const std::string& bytes) { return CCMD5Hex(bytes); }

// Turns the 32-character hex digest back into its 16 raw bytes by parsing each character pair in
// base 16, so "0a…" gives a first byte of 10.
std::array<uint8_t, 16> md5Raw(const std::string& bytes) {
    const std::string h = md5Hex(bytes);
    std::array<uint8_t, 16> out{};
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
    return out;
}

// Decodes hex text pair by pair; a trailing odd character is dropped because a pair needs i + 1 <
// size, so "abc" gives the single byte 0xab.
std::string hexToBytes(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

// Hex text of raw bytes, the form in which the record carries its signature and guid.
std::string toHex(const std::string& bytes) { return CCHexString(bytes.data(), bytes.size()); }

using zvtest::storeImprint;

// What a collection service makes of one envelope file.
struct Received {
    // The record decoded by the separately generated Thrift class, not by the library's own codec.
    zvpeer::ZVEnvelope envelope;
    // The entity inflated back to JSON text, exactly envelope.length bytes long.
    std::string json;
};

// Reads one envelope file the way a collection service would. It decodes one binary Thrift record
// and recomputes the checksum. It decrypts the entity when codex is 1, recomputes the guid, then
// inflates the entity. Each mismatch is a test failure, not an exception.
Received receive(const std::string& path) {
    const std::string bytes = readFile(path);
    // Lets the binary protocol read straight from the file's bytes; the string lives until receive
    // returns.
    auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
                                                  static_cast<uint32_t>(bytes.size()));
    TBinaryProtocol protocol(buffer);
    Received r;
    r.envelope.read(&protocol);
    // Nothing may follow the record: a file is exactly one envelope.
    EXPECT_EQ(buffer->available_read(), 0u) << "bytes after the record";
    const auto& e = r.envelope;
    // The checksum is the MD5 hex of the signature text followed by the serial, the time stamp and
    // the length in decimal, then the guid.
    EXPECT_EQ(e.checksum, md5Hex(e.signature + std::to_string(e.serial_num) + std::to_string(e.ts_secs) +
                                 std::to_string(e.length) + e.guid));
    // With codex 0 the entity is the zlib stream itself.
    std::string compressed = e.entity;
    if (e.codex == 1) {
        // The AES key is bytes 1 to 16 of the signature, skipping its first byte, re-encoded as
        // the 32 hex characters openssl's -K option expects.
        const std::string key = toHex(hexToBytes(e.signature).substr(1, 16));
        // The entity goes through a file under the test root so that the openssl command line, not
        // the library under test, does the decryption.
        const std::string in = zvtest::root() + "/entity.bin";
        std::ofstream(in, std::ios::binary) << e.entity;
        const std::string cmd = "openssl enc -d -aes-128-cbc -K " + key + " -iv 3e91c07a5d2b64f8a1097e3dc45b2f60 -in " +
                                in + " -out " + in + ".plain";
        // A nonzero exit status means the key, the fixed IV or the ciphertext did not decrypt.
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        // The plain text is the zlib stream that the inflate step below reads.
        compressed = readFile(in + ".plain");
    }
    // guid: the interleaved digests of entity and identity, signature corners, XOR time stamp.
    const auto entityMD5 = md5Raw(e.entity);
    // The identity digest covers the vendor identifier followed by the shared UDID string.
    const auto identityMD5 = md5Raw(ZVUtils::idfv() + ZVUtils::sharedUDIDString());
    // The 32 raw bytes of the signature; four of them are copied into the guid below.
    const std::string signature = hexToBytes(e.signature);
    // Thirty-two bytes: even positions take the entity digest and odd positions the identity
    // digest, so pair k holds byte k of each.
    std::string guid(32, '\0');
    for (int k = 0; k < 16; ++k) {
        guid[2 * k] = static_cast<char>(entityMD5[k]);
        guid[2 * k + 1] = static_cast<char>(identityMD5[k]);
    }
    // The first two and the last two guid bytes are replaced by the signature bytes at the same
    // positions.
    for (int i : {0, 1, 30, 31}) guid[i] = signature[i];
    // Each byte is XORed with one byte of the low 32 bits of ts_secs, least significant first and
    // repeating every four: with 0x01020304, bytes 0 to 3 take 04, 03, 02, 01 and byte 4 takes 04
    // again.
    for (int i = 0; i < 32; ++i) guid[i] = static_cast<char>(guid[i] ^ static_cast<uint8_t>(uint32_t(e.ts_secs) >> (8 * (i % 4))));
    EXPECT_EQ(e.guid, toHex(guid));

    // The length field is the inflated size; the buffer is sized to it exactly.
    std::string json(static_cast<std::size_t>(e.length), '\0');
    uLongf len = json.size();
    // A length too small for the data fails with something other than Z_OK; a length too large
    // leaves len short, which the next check catches.
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(json.data()), &len,
                         reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()),
              Z_OK);
    EXPECT_EQ(len, json.size());
    r.json = json;
    return r;
}

// Lists the envelope files directly in a folder as full paths, in the order itemsInAbsDir gives. A
// folder that yields no array, such as a missing one, gives an empty list. Entries that are not
// strings or lack the envelope suffix are skipped.
std::vector<std::string> envelopeFiles(const std::string& dir) {
    std::vector<std::string> out;
    const Value items = ZVFileUtility::itemsInAbsDir(dir);
    if (!items.isArray()) return out;
    for (const auto& p : items.asArray())
        if (p.isString() && p.asString().ends_with(ZVFileUtility::kEnvelopeSuffix)) out.push_back(p.asStdString());
    return out;
}

// Fixture over the shared builder and its root folder. Each test starts with the appkey
// "test-appkey", no stored imprint, encryption off and no envelope files, so onlyFile can count
// what one build left.
class EnvelopeBuild : public ::testing::Test {
protected:
    std::shared_ptr<ZVEnvelopeBuild> builder = ZVEnvelopeBuild::sharedInstance();
    std::string dir = ZVFileUtility::zavezDirectory();
    void SetUp() override {
        // The appkey is what each envelope carries as its address.
        ZVConfigureCache::setObject(Value("test-appkey"), "appkey");
        ZVConfigureCache::removeObjectForKey("zvImprint");
        // No imprint and the switch off give codex 0, per the "absent, off" case of
        // CodexFromImprintAndSwitch.
        ZVConfigureCache::sharedInstance()->setEncryptEnabled(false);
        clear();
    }
    void TearDown() override { clear(); }
    // Removes envelope files from the root folder only; tests that write to sub-folders remove
    // those themselves.
    void clear() {
        for (const auto& f : envelopeFiles(dir)) std::remove(f.c_str());
    }
    // The one file the last build left.
    std::string onlyFile() {
        // Exactly one file is expected; on none the failure is recorded and an empty path is
        // returned instead of indexing an empty vector.
        const auto files = envelopeFiles(dir);
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::string() : files[0];
    }
};

}  // namespace

// An imprint codex of "0" or "1" decides alone, whatever the switch. Without one, the switch
// decides. A codex of "2" with the switch on gives 1.
TEST_F(EnvelopeBuild, CodexFromImprintAndSwitch) {
    struct Case {
        std::optional<std::string> codex;
        bool encryptEnabled;
        int32_t expected;
    } cases[] = {{"0", true, 0}, {"0", false, 0}, {"1", false, 1}, {"1", true, 1},
                 {std::nullopt, true, 1}, {std::nullopt, false, 0}, {"2", true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codex.value_or("absent") + (c.encryptEnabled ? " on" : " off"));
        // An empty map stores an imprint that has no codex entry.
        storeImprint(c.codex ? std::map<std::string, std::string>{{"codex", *c.codex}} : std::map<std::string, std::string>{});
        ZVConfigureCache::sharedInstance()->setEncryptEnabled(c.encryptEnabled);
        // The non-ASCII "é" checks that text survives JSON, compression and encryption unchanged.
        const Value body = builder->buildEnvelopeWithHeader(Value::dict({{"app_version", "2.1"}}),
                                                            Value::dict({{"ev", Value::array({"x", "é"})}}), "", "a", "7.3.5");
        EXPECT_TRUE(body.objectForKey(Value("exception")).isNull());
        const Received r = receive(onlyFile());
        EXPECT_EQ(r.envelope.codex, c.expected);
        EXPECT_EQ(r.envelope.version, "V1.0");
        EXPECT_EQ(r.envelope.address, "test-appkey");
        const Value parsed = NSJSONSerialization::JSONObjectWithData(std::string_view(r.json));
        EXPECT_EQ(parsed.objectForKey(Value("ev")), Value::array({"x", "é"}));
        // The extra header is merged into the body's header.
        EXPECT_EQ(parsed.objectForKey(Value("header")).objectForKey(Value("app_version")), Value("2.1"));
        // Each case must leave the folder empty, or the next onlyFile finds two files.
        clear();
    }
}

// Each name starts with the type, "==", the SDK version, then "&=" or "&&" and the percent-encoded
// app version, so "1.0 b" becomes "1.0%20b". An empty type and version become "zv" and "0.0.0".
// The zero envelope uses "z" and session starts use "ta".
TEST_F(EnvelopeBuild, FileNamesCarryTypeAndVersions) {
    const Value ext = Value::dict({{"app_version", "1.0 b"}, {"sdk_version", "7.3.5"}});
    struct Case {
        const char* name;
        std::function<Value()> build;
        std::string prefix;
        std::string folder;
    } cases[] = {
        {"analytics", [&] { return builder->buildEnvelopeWithHeader(ext, Value::dict({}), "", "a", "7.3.5"); },
         "a==7.3.5&=1.0%20b", ""},
        {"empty type and version", [&] { return builder->buildEnvelopeWithHeader(ext, Value::dict({}), "", "", ""); },
         "zv==0.0.0&=1.0%20b", ""},
        {"zero", [&] { return builder->buildZeroEnvelopeWithExtHeader(ext, Value::dict({{"c", 1}})); },
         "z==7.3.5&&1.0%20b", ""},
        {"session start",
         [&] {
             // The "st" entry of this header makes the file type "ta", stored in the sessionstart
             // sub-folder.
             return builder->buildEnvelopeWithHeaderSubFolder(
                 Value::dict({{"st", "1"}, {"app_version", "1.0 b"}, {"sdk_version", "7.3.5"}}), Value::dict({}),
                 "sessionstart");
         },
         "ta==7.3.5&&1.0%20b", "sessionstart"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Value body = c.build();
        EXPECT_TRUE(body.objectForKey(Value("exception")).isNull());
        const auto files = envelopeFiles(c.folder.empty() ? dir : dir + "/" + c.folder);
        ASSERT_EQ(files.size(), 1u);
        // Only the name after the last slash is compared with the prefix.
        const std::string name = files[0].substr(files[0].rfind('/') + 1);
        EXPECT_TRUE(name.starts_with(c.prefix)) << name;
        (void)receive(files[0]);
        std::remove(files[0].c_str());
    }
    // The zero envelope sends only its extra header.
    (void)builder->buildZeroEnvelopeWithExtHeader(Value::dict({{"appkey", "k"}}), Value::dict({{"c", 1}}));
    const Received zero = receive(onlyFile());
    // Of the zero envelope's arguments only the extra header goes out; the content {"c":1} is not
    // in the JSON.
    EXPECT_EQ(zero.json, R"({"header":{"appkey":"k"}})");
    // An empty sub-folder name builds nothing and returns an empty dictionary.
    EXPECT_TRUE(builder->buildEnvelopeWithHeaderSubFolder(ext, Value::dict({}), "").asDictionary().empty());
}

// With no stored signature the first build makes one and stores it as data. Its hex form is the
// signature the envelope carries.
TEST_F(EnvelopeBuild, SignatureMadeOnceSerialPerAttempt) {
    ZVConfigureCache::removeObjectForKey("zvSignature");
    (void)builder->buildEnvelopeWithHeader(Value(), Value::dict({{"n", 1}}), "", "a", "7.3.5");
    const Received first = receive(onlyFile());
    clear();
    const Value stored = ZVConfigureCache::objectWithKey("zvSignature");
    ASSERT_TRUE(stored.isData());
    EXPECT_EQ(toHex(std::string(stored.asData().begin(), stored.asData().end())), first.envelope.signature);

    // A failed attempt still takes a serial.
    const Value tooLong = builder->buildEnvelopeWithHeader(
        Value(), Value::dict({{"big", std::string(ZVEnvelopeBuild::kMaxJSONBytes, 'x')}}), "", "a", "7.3.5");
    // The filler alone is kMaxJSONBytes long, so the JSON with its keys and header is longer than
    // the limit; the build is refused and writes no file.
    EXPECT_EQ(tooLong.objectForKey(Value("exception")).integerValue(), ZVEnvelopeBuild::kJSONTooLong);
    EXPECT_TRUE(envelopeFiles(dir).empty());

    (void)builder->buildEnvelopeWithHeader(Value(), Value::dict({{"n", 2}}), "", "a", "7.3.5");
    const Received third = receive(onlyFile());
    EXPECT_EQ(third.envelope.signature, first.envelope.signature);
    // Each attempt takes a serial, refused ones included: first s, refused s + 1, third s + 2.
    EXPECT_EQ(third.envelope.serial_num, first.envelope.serial_num + 2);
}

// A stored value that cannot sign (wrong length or kind) is replaced by the first envelope;
// the envelopes after it carry that same signature.
TEST_F(EnvelopeBuild, UnusableStoredSignatureIsReplacedOnce) {
    // Data of 31 and of 33 bytes and a string cannot sign; only 32 bytes of data can.
    const Value unusable[] = {Value(Value::Data(31, 7)), Value(Value::Data(33, 7)), Value("not bytes")};
    for (const Value& stored : unusable) {
        SCOPED_TRACE(stored.description());
        ZVConfigureCache::setObject(stored, "zvSignature");
        (void)builder->buildEnvelopeWithHeader(Value(), Value::dict({{"n", 1}}), "", "a", "7.3.5");
        const Received first = receive(onlyFile());
        clear();
        const Value kept = ZVConfigureCache::objectWithKey("zvSignature");
        ASSERT_TRUE(kept.isData());
        EXPECT_EQ(toHex(std::string(kept.asData().begin(), kept.asData().end())), first.envelope.signature);
        (void)builder->buildEnvelopeWithHeader(Value(), Value::dict({{"n", 2}}), "", "a", "7.3.5");
        // The second build reuses the replacement instead of making another.
        EXPECT_EQ(receive(onlyFile()).envelope.signature, first.envelope.signature);
        clear();
    }
}

// The probe's length L has an empty filler. Each 'y' adds exactly one JSON byte, so a filler of
// kMaxJSONBytes − L characters reaches the limit exactly. With a limit of 100 and L of 12 that is
// 88 characters. One more is refused.
TEST_F(EnvelopeBuild, JSONLimitIsInclusive) {
    // Find the JSON length of a body with an empty filler, then size the filler to the limit.
    const Value probe = builder->buildEnvelopeWithHeader(Value(), Value::dict({{"f", ""}}), "", "a", "7.3.5");
    ASSERT_TRUE(probe.objectForKey(Value("exception")).isNull());
    const Received r = receive(onlyFile());
    clear();
    // The length field is the JSON length before compression, as receive's inflate step shows.
    const std::size_t fill = ZVEnvelopeBuild::kMaxJSONBytes - static_cast<std::size_t>(r.envelope.length);
    const Value atLimit =
        builder->buildEnvelopeWithHeader(Value(), Value::dict({{"f", std::string(fill, 'y')}}), "", "a", "7.3.5");
    EXPECT_TRUE(atLimit.objectForKey(Value("exception")).isNull());
    EXPECT_EQ(receive(onlyFile()).envelope.length, static_cast<int32_t>(ZVEnvelopeBuild::kMaxJSONBytes));
    clear();
    const Value over =
        builder->buildEnvelopeWithHeader(Value(), Value::dict({{"f", std::string(fill + 1, 'y')}}), "", "a", "7.3.5");
    EXPECT_EQ(over.objectForKey(Value("exception")).integerValue(), ZVEnvelopeBuild::kJSONTooLong);
    EXPECT_TRUE(envelopeFiles(dir).empty());
}

// Seeded random alphanumerics compress poorly, so file size follows content size and the seed
// makes the run repeatable. 100000 characters fit; 300000 exceed kMaxFileBytes, which gives
// kFileTooLong and leaves no file.
TEST_F(EnvelopeBuild, OversizedFileIsDeleted) {
    std::mt19937 rng(7);
    auto noise = [&rng](std::size_t n) {
        static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string s(n, 'a');
        // The modulus 62 picks among the 62 letters and digits, never the array's closing NUL.
        for (char& ch : s) ch = alphabet[rng() % 62];
        return s;
    };
    const Value kept = builder->buildEnvelopeWithHeader(Value(), Value::dict({{"f", noise(100000)}}), "", "a", "7.3.5");
    EXPECT_TRUE(kept.objectForKey(Value("exception")).isNull());
    EXPECT_EQ(envelopeFiles(dir).size(), 1u);
    clear();
    const Value dropped = builder->buildEnvelopeWithHeader(Value(), Value::dict({{"f", noise(300000)}}), "", "a", "7.3.5");
    EXPECT_EQ(dropped.objectForKey(Value("exception")).integerValue(), ZVEnvelopeBuild::kFileTooLong);
    EXPECT_TRUE(envelopeFiles(dir).empty());
}

TEST_F(EnvelopeBuild, FileLimitIsInclusive) {
    // The application key travels in the record beside the unchanged entity: each character
    // of it adds exactly one byte to the file, which brings the file to the limit exactly.
    const Value content = Value::dict({{"f", std::string(50000, 'q')}});
    ASSERT_TRUE(builder->buildEnvelopeWithHeader(Value(), content, "", "a", "7.3.5").objectForKey(Value("exception")).isNull());
    struct stat st {};
    ASSERT_EQ(::stat(onlyFile().c_str(), &st), 0);
    // The file size with the 11-character key, for a fixed content whose entity does not change
    // below.
    const auto base = static_cast<std::size_t>(st.st_size);
    ASSERT_LT(base, ZVEnvelopeBuild::kMaxFileBytes);
    clear();
    // Lengthens the key by the bytes still missing: with a limit of 200 and a base of 150 the key
    // has 61 characters and the file 200 bytes.
    const std::size_t keyLength = std::string("test-appkey").size() + ZVEnvelopeBuild::kMaxFileBytes - base;
    ZVConfigureCache::setObject(Value(std::string(keyLength, 'k')), "appkey");
    const Value exact = builder->buildEnvelopeWithHeader(Value(), content, "", "a", "7.3.5");
    EXPECT_TRUE(exact.objectForKey(Value("exception")).isNull());
    ASSERT_EQ(::stat(onlyFile().c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), ZVEnvelopeBuild::kMaxFileBytes);
    clear();
    ZVConfigureCache::setObject(Value(std::string(keyLength + 1, 'k')), "appkey");
    const Value over = builder->buildEnvelopeWithHeader(Value(), content, "", "a", "7.3.5");
    EXPECT_EQ(over.objectForKey(Value("exception")).integerValue(), ZVEnvelopeBuild::kFileTooLong);
    EXPECT_TRUE(envelopeFiles(dir).empty());
    // Puts back the key SetUp uses for the remaining code.
    ZVConfigureCache::setObject(Value("test-appkey"), "appkey");
}

// Without the zero key the internal data is an empty "inner" dictionary; with it, "inner" holds
// the four entries checked below.
TEST_F(EnvelopeBuild, InternalDataOnlyWithTheZeroKey) {
    ZVConfigureCache::removeObjectForKey("zvZeroKey");
    EXPECT_EQ(ZVEnvelopeBuild::buildInternalData(), Value::dict({{"inner", Value::dict({})}}));
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    const Value inner = ZVEnvelopeBuild::buildInternalData().objectForKey(Value("inner"));
    for (const char* key : {"by", "sd", "sinfo", "mem"}) EXPECT_FALSE(inner.objectForKey(Value(key)).isNull()) << key;
    ZVConfigureCache::removeObjectForKey("zvZeroKey");
}

// Each build's extra header joins the base header until the next rebuild, except that of a
// report of another app version (an upgrade's report of the old version, a report an earlier
// launch parked): the next build of this launch, its device information say, must not go out
// under that version.
TEST_F(EnvelopeBuild, AnotherVersionsHeaderEndsWithItsReport) {
    // Every report assembly of the work queue rebuilds the base header first, and the settings'
    // start sends one while the network is up: one that ran between the two builds of a case
    // would drop what its first build merged. The common events are held off, and one that may
    // already be running is waited for.
    ZVWorkDispatch::setCommonEventHandler([](ZVWorkDispatch&, const ZVDispatchEvent&, const auto&) {});
    // Waits for any common event already running before the two builds of each case.
    zvtest::drainWorkQueue();
    // Set because building the base header needs the zero key.
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");  // the base header needs it
    // Differs from the current version only by its prefix, so it can never equal it.
    const std::string current = ZVUtils::appShortVersionString(), old = "old-" + current;
    auto entry = [](const Value& body, const char* key) {
        const Value v = body.objectForKey(Value("header")).objectForKey(Value(key));
        return v.isString() ? v.asStdString() : std::string("<none>");
    };
    // subFolder picks the sessionstart build, reportVersion is the report's own app version, and
    // staysForTheNext tells whether "st" is carried into the next build.
    const struct {
        const char* name;
        Value extHeader;
        bool subFolder;
        std::string reportVersion;
        bool staysForTheNext;
    } cases[] = {
        {"the old version's session start", Value::dict({{"st", "1"}, {"app_version", old}}), true, old, false},
        {"the old version's data", Value::dict({{"st", "1"}, {"app_version", old}, {"$pr_ve", "0.9"}}), false, old,
         false},
        {"this version's session start", Value::dict({{"st", "1"}}), true, current, true},
        {"this version named", Value::dict({{"st", "1"}, {"app_version", current}}), false, current, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)builder->maxDataSpace();
        const Value report =
            c.subFolder ? builder->buildEnvelopeWithHeaderSubFolder(c.extHeader, Value::dict({{"n", 1}}), "sessionstart")
                        : builder->buildEnvelopeWithHeader(c.extHeader, Value::dict({{"n", 1}}), "", "a", "7.3.5");
        EXPECT_TRUE(report.objectForKey(Value("exception")).isNull());
        EXPECT_EQ(entry(report, "app_version"), c.reportVersion);
        EXPECT_EQ(entry(report, "st"), "1");

        // File names carry a millisecond time stamp, so the next build gets a distinct name.
        zvtest::waitForNextMillisecond();
        // The next build carries internal data under type "i" and must show the current version
        // whatever the report used.
        const Value next = builder->buildEnvelopeWithHeader(Value::dict({{"i_sdk_v", "1.2.0"}}),
                                                            ZVEnvelopeBuild::buildInternalData(), "", "i", "7.3.5");
        EXPECT_TRUE(next.objectForKey(Value("exception")).isNull());
        EXPECT_EQ(entry(next, "app_version"), current);
        EXPECT_EQ(entry(next, "i_sdk_v"), "1.2.0");
        EXPECT_EQ(entry(next, "st"), c.staysForTheNext ? "1" : "<none>");
        // "$pr_ve" belongs only to the old version's data and never carries over.
        EXPECT_EQ(entry(next, "$pr_ve"), "<none>");
        zvtest::waitForNextMillisecond();
    }
    // clear does not touch sub-folders, so the sessionstart files go here.
    std::filesystem::remove_all(dir + "/sessionstart");
    ZVConfigureCache::removeObjectForKey("zvZeroKey");
    zvtest::drainWorkQueue();
    // nullptr restores the normal handling of common events after the queue is drained.
    ZVWorkDispatch::setCommonEventHandler(nullptr);
}

// Same start as EnvelopeBuild, plus an empty upload cache table and no zero key, so public builds
// park their reports. With common events silenced, each loadCacheData call replays at most one
// row, since the follow-up event never runs.
class ParkedReports : public EnvelopeBuild {
protected:
    ZVUcDB& cache = ZVUcDB::sharedInstance();
    void SetUp() override {
        EnvelopeBuild::SetUp();
        // The replay's own work event 5 would race the test's direct calls.
        ZVWorkDispatch::setCommonEventHandler([](ZVWorkDispatch&, const ZVDispatchEvent&, const auto&) {});
        // An empty id clears the whole table, while an id removes just that row.
        ASSERT_TRUE(cache.clearDataInTable(ZVUcDB::kTable, ""));
        ZVConfigureCache::removeObjectForKey("zvZeroKey");
    }
    void TearDown() override {
        // Drains queued work before the normal handler returns, so no queued event reaches it.
        zvtest::drainWorkQueue();
        ZVWorkDispatch::setCommonEventHandler(nullptr);
        ZVConfigureCache::removeObjectForKey("zvZeroKey");
        (void)cache.clearDataInTable(ZVUcDB::kTable, "");
        EnvelopeBuild::TearDown();
    }
};

TEST_F(ParkedReports, WaitForTheZeroKeyThenLeaveOldestFirst) {
    for (int i = 0; i < 2; ++i) {
        const Value body = builder->buildEnvelopeWithExtHeader(Value::dict({{"app_version", "1.0"}}),
                                                               Value::dict({{"n", i}}));
        EXPECT_TRUE(body.objectForKey(Value("exception")).isNull());
        // A parked build still returns its content to the caller.
        EXPECT_EQ(body.objectForKey(Value("n")).integerValue(), i);
    }
    EXPECT_TRUE(envelopeFiles(dir).empty());
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 2);

    // Granted, but older reports wait: the new one parks behind them.
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    // (the replay this triggers takes the oldest row at once)
    (void)builder->buildEnvelopeWithExtHeader(Value::dict({{"app_version", "1.0"}}), Value::dict({{"n", 2}}));
    // Two triggers take the two rows left after the first one; the wait keeps the three file names
    // distinct and in build order.
    for (int expected = 1; expected <= 2; ++expected) {
        zvtest::waitForNextMillisecond();
        builder->loadCacheData();
    }
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 0);
    auto files = envelopeFiles(dir);
    ASSERT_EQ(files.size(), 3u);
    // Same prefix, then the millisecond time stamp: name order is build order.
    std::sort(files.begin(), files.end());
    std::vector<int64_t> order;
    for (const auto& f : files) {
        const Received r = receive(f);
        order.push_back(NSJSONSerialization::JSONObjectWithData(std::string_view(r.json)).objectForKey(Value("n")).integerValue());
        // Replayed rows keep their type, SDK version and app version in the name.
        EXPECT_TRUE(f.substr(f.rfind('/') + 1).starts_with("a==7.3.5&=1.0")) << f;
    }
    EXPECT_EQ(order, (std::vector<int64_t>{0, 1, 2}));

    // Nothing parked: builds go straight to a file.
    clear();
    (void)builder->buildEnvelopeWithExtHeader(Value(), Value::dict({{"n", 3}}));
    EXPECT_EQ(envelopeFiles(dir).size(), 1u);
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 0);
}

// A header with "st" under the sessionstart folder parks as type "ta" and gains app_version in the
// returned header. A plain header parks as given, and type "i" parks nothing.
TEST_F(ParkedReports, HeadersAndTypesOfParkedRows) {
    Value startHeader = Value::dict({{"st", "1"}, {"sdk_version", "7.3.5"}});
    const Value parked = builder->insertToCacheTable(startHeader, Value::dict({{"s", 1}}), "sessionstart", "", "7.3.5");
    EXPECT_FALSE(parked.objectForKey(Value("header")).objectForKey(Value("app_version")).isNull());
    Value plainHeader = Value::dict({{"k", "v"}});
    (void)builder->insertToCacheTable(plainHeader, Value::dict({{"s", 2}}), "a", "", "7.3.5");
    Value innerHeader = Value::dict({});
    (void)builder->insertToCacheTable(innerHeader, Value::dict({}), "i", "", "7.3.5");
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 2);  // never a row of type "i"

    // Only one row is returned, the oldest; removing it by id exposes the next.
    auto rows = cache.loadEtTable(ZVUcDB::kTable);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].objectForKey(Value("type")), Value("ta"));
    ASSERT_TRUE(cache.clearDataInTable(ZVUcDB::kTable, rows[0].objectForKey(Value("id")).asStdString()));
    rows = cache.loadEtTable(ZVUcDB::kTable);
    ASSERT_EQ(rows.size(), 1u);
    // The header is stored as JSON text and parsed back here.
    const Value header = NSJSONSerialization::JSONObjectWithData(rows[0].objectForKey(Value("header")).asString());
    EXPECT_TRUE(header.objectForKey(Value("app_version")).isNull());
    EXPECT_EQ(header.objectForKey(Value("k")), Value("v"));

    // A row of type "ta" is replayed as an ordinary envelope of that type in the root folder.
    ASSERT_TRUE(cache.clearDataInTable(ZVUcDB::kTable, ""));
    (void)builder->insertToCacheTable(startHeader, Value::dict({{"s", 1}}), "sessionstart", "", "7.3.5");
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    // A "ta" row replays into the root folder with a "ta==7.3.5&=" name.
    builder->loadCacheData();
    const std::string file = onlyFile();
    EXPECT_TRUE(file.substr(file.rfind('/') + 1).starts_with("ta==7.3.5&=")) << file;
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 0);
}

TEST_F(ParkedReports, FailedParkingIsReportedSoCallersKeepTheirData) {
    // Without the table the insert fails, so the caller is told with kSaveFailed.
    ASSERT_TRUE(cache.runSql("DROP TABLE __ct"));
    const Value body = builder->buildEnvelopeWithExtHeader(Value(), Value::dict({{"n", 1}}));
    EXPECT_EQ(body.objectForKey(Value("exception")).integerValue(), ZVEnvelopeBuild::kSaveFailed);
    // Makes the table usable again; it is then empty.
    cache.verifyCTTableWithName(ZVUcDB::kTable);
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 0);
}

// A parked report whose envelope could not be saved stays for the next trigger while the
// cause can pass, but one that can never be written (its stateless name is longer than the
// file system allows) must not hold back the reports parked behind it for ever.
TEST_F(ParkedReports, ARowThatCannotBeSavedIsRetriedButNotForEver) {
    // A plain file named like the sub-folder keeps the replay from creating it, so saving fails
    // for now.
    const std::string folder = dir + "/sessionstart";
    std::filesystem::remove_all(folder);
    std::ofstream(folder) << "in the way";
    Value startHeader = Value::dict({{"app_version", "1.0"}});
    (void)builder->insertToCacheTable(startHeader, Value::dict({{"n", 1}}), "t", "", "7.3.5");
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    // kReplayAttempts − 1 failing triggers still keep the row.
    for (int trigger = 1; trigger < ZVEnvelopeBuild::kReplayAttempts; ++trigger) builder->loadCacheData();
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 1) << "a failure that may pass keeps the row";
    std::filesystem::remove(folder);
    // The way is clear, so this trigger writes the envelope and removes the row.
    builder->loadCacheData();
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 0);
    EXPECT_EQ(envelopeFiles(folder).size(), 1u);
    std::filesystem::remove_all(folder);

    ZVConfigureCache::removeObjectForKey("zvZeroKey");
    // Three hundred characters make a stateless name longer than the file system allows, so this
    // row can never be saved.
    const std::string longPath = "/debug/" + std::string(300, 'p');
    (void)builder->buildEnvelopeWithExtHeader(Value(), Value::dict({{"n", 2}}), longPath, "dbg", "1.0");
    (void)builder->buildEnvelopeWithExtHeader(Value(), Value::dict({{"n", 3}}));
    ASSERT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 2);
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    // After kReplayAttempts failures the long row is dropped, and the row behind it is still
    // waiting.
    for (int trigger = 0; trigger < ZVEnvelopeBuild::kReplayAttempts; ++trigger) builder->loadCacheData();
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 1) << "the row that can never be saved is given up";
    // One more trigger writes the row with n 3, the only file in the root folder.
    builder->loadCacheData();
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 0);
    const auto files = envelopeFiles(dir);
    ASSERT_EQ(files.size(), 1u);
    const Received r = receive(files[0]);
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithData(std::string_view(r.json)).objectForKey(Value("n")).integerValue(), 3);
}

// The three public builds behind the zero-key gate: without the key each parks its report with
// its own type, path and version and writes nothing; with the key and an empty cache each
// writes its file where its kind belongs.
TEST_F(ParkedReports, EachPublicBuildParksOrBuildsItsOwnKind) {
    // Stateless uploads would race the checks below; this one only takes the operation.
    ZVSLNetworkWork::setUploader([](ZVSLNetworkWork&) {});
    const std::string statelessDir = ZVFileUtility::zvStatelessDirectory();
    const std::string subDir = dir + "/sessionstart";
    std::filesystem::remove_all(subDir);
    // Envelope files in the root, stateless and sessionstart folders together.
    auto filesIn = [&] {
        return envelopeFiles(dir).size() + envelopeFiles(statelessDir).size() + envelopeFiles(subDir).size();
    };
    const Value plain = Value::dict({{"app_version", "1.0"}, {"sdk_version", "7.3.5"}});
    const Value start = Value::dict({{"app_version", "1.0"}, {"sdk_version", "7.3.5"}, {"st", "1"}});
    struct Case {
        const char* name;
        std::function<Value()> build;
        const char* type;
        const char* path;
        const char* version;
        // Where the built file must appear and how its name must begin.
        std::string folder, prefix;
    } cases[] = {
        {"analytics", [&] { return builder->buildEnvelopeWithExtHeader(plain, Value::dict({{"n", 1}})); }, "a", "",
         "7.3.5", dir, "a==7.3.5&=1.0_"},
        {"stateless",
         [&] { return builder->buildEnvelopeWithExtHeader(plain, Value::dict({{"n", 1}}), "/dbg/x", "dbg", "2.0"); },
         "dbg", "/dbg/x", "2.0", statelessDir, ZVFileUtility::statelessNameFromPath("/dbg/x") + "_dbg==2.0&=1.0_"},
        {"sub-folder",
         [&] {
             return builder->buildEnvelopeWithExtHeaderSubFolder(plain, Value::dict({{"n", 1}}), Value("sessionstart"));
         },
         "sessionstart", "", "7.3.5", subDir, "1.0_"},
        {"session start",
         [&] {
             return builder->buildEnvelopeWithExtHeaderSubFolder(start, Value::dict({{"n", 1}}), Value("sessionstart"));
         },
         "ta", "", "7.3.5", subDir, "ta==7.3.5&&1.0_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed in every case so the first build parks.
        ZVConfigureCache::removeObjectForKey("zvZeroKey");
        const Value parked = c.build();
        EXPECT_TRUE(parked.objectForKey(Value("exception")).isNull());
        // A parked build returns its content.
        EXPECT_EQ(parked.objectForKey(Value("n")), Value(1));
        EXPECT_EQ(filesIn(), 0u);
        const auto rows = cache.loadEtTable(ZVUcDB::kTable);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].objectForKey(Value("type")), Value(c.type));
        EXPECT_EQ(rows[0].objectForKey(Value("path")), Value(c.path));
        EXPECT_EQ(rows[0].objectForKey(Value("version")), Value(c.version));
        ASSERT_TRUE(cache.clearDataInTable(ZVUcDB::kTable, ""));

        // With the key and an empty table the same build writes its own kind of file.
        ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
        const Value built = c.build();
        EXPECT_TRUE(built.objectForKey(Value("exception")).isNull());
        EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 0);
        const auto files = envelopeFiles(c.folder);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(filesIn(), 1u);
        EXPECT_TRUE(files[0].substr(files[0].rfind('/') + 1).starts_with(c.prefix)) << files[0];
        std::remove(files[0].c_str());
    }
    // A sub-folder that is no name parks nothing and builds nothing.
    for (const Value& name : {Value(""), Value(5), Value()}) {
        SCOPED_TRACE(name.description());
        for (const char* zeroKey : {"NO", "YES"}) {
            ZVConfigureCache::setObject(Value(zeroKey), "zvZeroKey");
            EXPECT_TRUE(builder->buildEnvelopeWithExtHeaderSubFolder(plain, Value::dict({{"n", 1}}), name)
                            .asDictionary()
                            .empty());
        }
        EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 0);
        EXPECT_EQ(filesIn(), 0u);
    }
    std::filesystem::remove_all(subDir);
    // nullptr restores the normal uploader.
    ZVSLNetworkWork::setUploader(nullptr);
}

// The replay asks for the next row only after it removed the one it built: a row that could
// not be removed would be taken again at once, and every turn would write the same report
// into one more envelope for as long as the upload cache refused the delete.
TEST_F(ParkedReports, ARowThatCouldNotBeRemovedEndsTheReplay) {
    std::mutex mutex;
    int loadCacheEvents = 0;
    // The handler runs on the work queue, so the counter is guarded by the mutex.
    ZVWorkDispatch::setCommonEventHandler([&](ZVWorkDispatch&, const ZVDispatchEvent& e, const auto&) {
        std::lock_guard lock(mutex);
        if (e.eEventType == E_ZV_C_LOAD_CACHE) ++loadCacheEvents;
    });
    (void)builder->buildEnvelopeWithExtHeader(Value(), Value::dict({{"n", 1}}));
    // Granting the key may raise events; the count is reset after draining so only the replay
    // below is counted.
    ZVConfigureCache::setObject(Value("YES"), "zvZeroKey");
    zvtest::drainWorkQueue();
    {
        std::lock_guard lock(mutex);
        loadCacheEvents = 0;
    }

    // Another writer holds the database until the delete gives up.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(ZVFileUtility::ucDBFilePath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    builder->loadCacheData();
    zvtest::drainWorkQueue();
    // The envelope was still written, but with its row still present no follow-up load-cache event
    // was raised.
    EXPECT_EQ(envelopeFiles(dir).size(), 1u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(loadCacheEvents, 0);
    }
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    // Once the lock is released the row is still there for the next trigger.
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 1);

    zvtest::waitForNextMillisecond();
    // This time the delete succeeds, the table empties and exactly one follow-up event is raised.
    builder->loadCacheData();
    zvtest::drainWorkQueue();
    EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(loadCacheEvents, 1);
}

// A report the upload cache could only keep as an empty text is refused like a build of it
// would be (110), so that its owner is not told it was kept; nothing is parked for it.
TEST_F(ParkedReports, AReportThatCannotBeWrittenAsJSONIsNotParked) {
    // A NaN in the content or data bytes in the header cannot be written as JSON, so the build is
    // refused with kNoJSON and nothing is parked. A missing content or header still parks a row
    // without an exception.
    struct Case {
        const char* name;
        Value header, content;
        std::optional<int64_t> exception;
    } cases[] = {
        {"content", Value::dict({{"app_version", "1.0"}}), Value::dict({{"x", Value(std::nan(""))}}), ZVEnvelopeBuild::kNoJSON},
        {"header", Value::dict({{"h", Value(Value::Data{1, 2})}}), Value::dict({{"x", 1}}), ZVEnvelopeBuild::kNoJSON},
        {"no content at all", Value::dict({{"app_version", "1.0"}}), Value(), std::nullopt},
        {"no header at all", Value(), Value::dict({{"x", 1}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Value body = builder->buildEnvelopeWithExtHeader(c.header, c.content);
        const Value code = body.objectForKey(Value("exception"));
        EXPECT_EQ(code.isNull() ? std::nullopt : std::optional<int64_t>(code.integerValue()), c.exception);
        // One row for the cases that park, none for those refused.
        EXPECT_EQ(cache.rowCountInTable(ZVUcDB::kTable), c.exception ? 0 : 1);
        ASSERT_TRUE(cache.clearDataInTable(ZVUcDB::kTable, ""));
    }
    // The zero key was never granted, so nothing reached a file.
    EXPECT_TRUE(envelopeFiles(dir).empty());
}
