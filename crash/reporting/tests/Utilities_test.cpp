// Gzip, compressor status texts, deep key paths, C strings, errors and the reachability
// watcher of the crash side.

#include <gtest/gtest.h>

#include <zlib.h>

#include <crash_reporting/ZPKCRCString.h>
#include <crash_reporting/ZPKCRReachabilityCRCrash.h>
#include <crash_reporting/ZUDData.h>
#include <crash_reporting/ZUDDeepKeyPath.h>
#include <crash_reporting/ZUDErrors.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_runtime/NSException.h>

#include "ReportingTestSupport.h"

using namespace reporting_test;

namespace {

// Copies the bytes into a std::string, so gtest can compare them and print them on failure.
std::string text(const ZUDBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Checks levels -1 (zlib's default), 0 (stored, no compression) and 9. Each output is checked
// three ways: the gzip magic bytes, a decode by Python's gzip module so the kit's own reader is
// not the only judge, and a round trip through zud_gunzippedWithError.
TEST(Gzip, EachLevelIsReadByPythonsGzip) {
    std::string input;
    // 2000 lines built from only 37 distinct frame numbers, so levels -1 and 9 have plenty of
    // repetition to shrink.
    for (int i = 0; i < 2000; ++i) input += "frame " + std::to_string(i % 37) + " of the crashed thread\n";
    for (int level : {-1, 0, 9}) {
        SCOPED_TRACE(level);
        NSErrorPtr error;
        auto compressed = zud_gzippedWithCompressionLevel(input, level, &error);
        ASSERT_TRUE(compressed);
        EXPECT_FALSE(error);
        // A gzip stream has at least a 10-byte header and an 8-byte trailer (CRC-32 and length),
        // so 18 bytes is the smallest valid output.
        ASSERT_GE(compressed->size(), 18u);
        EXPECT_EQ((*compressed)[0], 0x1f);
        EXPECT_EQ((*compressed)[1], 0x8b);
        if (level == 0) {
            // Level 0 copies the input into stored blocks and adds headers and the trailer, so the
            // output must exceed the 2000-line input.
            EXPECT_GT(compressed->size(), input.size());
        }
        // The compressed bytes go to a file so the Python process can open them by path. Its
        // stdout must then equal the input exactly.
        std::string path = writeTemp("level" + std::to_string(level) + ".gz", text(*compressed));
        auto out = run("/usr/bin/python3 -c \"import gzip,sys; sys.stdout.buffer.write(gzip.open('" + path +
                       "').read())\"");
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, input);
        auto back = zud_gunzippedWithError(*compressed, &error);
        ASSERT_TRUE(back);
        EXPECT_EQ(text(*back), input);
    }
}

// Pseudo-random bytes give deflate nothing to remove, so the level 9 output can be larger than the
// 100000-byte input. Only the round trip is checked.
TEST(Gzip, IncompressibleInputStillFits) {
    std::string input;
    uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
        // A 32-bit linear congruential step. Only the top byte of the state is kept, because the
        // low bits of such a generator repeat with short periods.
        x = x * 1103515245u + 12345u;
        input += static_cast<char>(x >> 24);
    }
    NSErrorPtr error;
    auto compressed = zud_gzippedWithCompressionLevel(input, 9, &error);
    ASSERT_TRUE(compressed);
    auto back = zud_gunzippedWithError(*compressed, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(text(*back), input);
}

TEST(Gzip, EmptyInputGivesEmptyDataAndClearsTheError) {
    // The error starts non-null, so the test shows that success with empty input resets it rather
    // than leaving it alone.
    NSErrorPtr error = zud_errorWithDomain("x", 1, "stale");
    auto compressed = zud_gzippedWithCompressionLevel(ZUDBytes{}, -1, &error);
    ASSERT_TRUE(compressed);
    // Empty input gives empty output, not an 18-byte gzip stream of nothing.
    EXPECT_TRUE(compressed->empty());
    EXPECT_FALSE(error);
    error = zud_errorWithDomain("x", 1, "stale");
    auto inflated = zud_gunzippedWithError(ZUDBytes{}, &error);
    ASSERT_TRUE(inflated);
    EXPECT_TRUE(inflated->empty());
    EXPECT_FALSE(error);
}

TEST(Gzip, FailuresNameTheCompressorsStatus) {
    NSErrorPtr error;
    // Level 42 is outside zlib's -1..9 range, so deflateInit2 refuses it with Z_STREAM_ERROR. The
    // expected description joins the call name and that status's text.
    EXPECT_FALSE(zud_gzippedWithCompressionLevel(std::string_view("abc"), 42, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSData");
    EXPECT_EQ(error->localizedDescription(), "deflateInit2: Invalid stream state");

    auto good = *zud_gzippedWithCompressionLevel(std::string_view("some text to cut short"), -1, &error);
    // Keeps only the first half of a valid stream: a header and partial data, with no trailer.
    ZUDBytes cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    EXPECT_FALSE(zud_gunzippedWithError(cut, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "inflate: Invalid data");

    // These bytes lack the gzip magic. They are reported with the same inflate status text as the
    // truncated stream.
    ZUDBytes garbage = {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'};
    EXPECT_FALSE(zud_gunzippedWithError(garbage, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription(), "inflate: Invalid data");
}

TEST(Gzip, StatusTexts) {
    // Z_ERRNO's text includes strerror(errno). ENOENT is set here and again just before that case,
    // because gtest calls in earlier iterations may change errno.
    errno = ENOENT;
    const std::pair<int, std::string> cases[] = {
        {Z_VERSION_ERROR, "Incorrect zlib version"}, {Z_BUF_ERROR, "Output buffer too small"},
        {Z_MEM_ERROR, "Insufficient memory"},        {Z_DATA_ERROR, "Invalid data"},
        {Z_STREAM_ERROR, "Invalid stream state"},    {Z_ERRNO, "errno: No such file or directory"},
        {Z_OK, "OK"},                                {Z_STREAM_END, "End of stream"},
        {Z_NEED_DICT, "NEED_DICT"},                  {7, "Unknown error: 7"},
    };
    for (const auto& [status, expected] : cases) {
        SCOPED_TRACE(status);
        if (status == Z_ERRNO) errno = ENOENT;
        EXPECT_EQ(zud_zlibStatusText(status), expected);
    }
}

TEST(ByteBuffers, AppendStopsAtTheFirstNulAndFormats) {
    ZUDBytes data;
    // The view holds 5 bytes with a NUL at index 2. Appending stops there, so "cd" never reaches
    // the buffer.
    zud_appendUTF8String(data, std::string_view("ab\0cd", 5));
    // %@ formats an object argument, here a Value, next to a printf-style %d.
    zud_appendUTF8Format(data, "-%d-%@", 7, Value("x"));
    EXPECT_EQ(text(data), "ab-7-x");
    // Space and the two UTF-8 bytes of é are percent-encoded. '&', '=' and '/' pass through
    // unchanged.
    EXPECT_EQ(zud_URLEncoded("a b&c=d/é"), "a%20b&c=d/%C3%A9");
}

TEST(ByteBuffers, InvalidUTF8BytesBecomeReplacementCharacters) {
    const uint8_t bytes[] = {'o', 'k', 0xff, 0xc3, 0xa9, 0xe2, 0x82, '!', 0xed, 0xa0, 0x80};
    // Valid sequences pass through. Going by the expected text, each byte of an invalid, cut-off
    // or surrogate-encoding sequence becomes its own U+FFFD (EF BF BD).
    EXPECT_EQ(zud_stringFromUTF8Replacing(bytes, sizeof bytes),
              "ok\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD!\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(zud_isValidUTF8("\xC3\xA9t\xC3\xA9"));
    // A lead byte with no continuation byte after it is invalid.
    EXPECT_FALSE(zud_isValidUTF8("\xC3"));
}

TEST(Errors, ConstructorsFillAndClear) {
    // The description is built from a format that takes both an object (%@) and an int (%d).
    NSErrorPtr error = zud_errorWithDomain("Domain", 3, "%@ failed %d times", Value("upload"), 2);
    EXPECT_EQ(error->domain(), "Domain");
    EXPECT_EQ(error->code(), 3);
    EXPECT_EQ(error->localizedDescription(), "upload failed 2 times");
    NSErrorPtr out;
    // fillError and clearError both return false, whether they write the error or not, and both
    // accept a null out-pointer.
    EXPECT_FALSE(zud_fillError(&out, "D", 0, "x"));
    ASSERT_TRUE(out);
    EXPECT_FALSE(zud_clearError(&out));
    EXPECT_FALSE(out);
    EXPECT_FALSE(zud_fillError(nullptr, "D", 0, "x"));
    EXPECT_FALSE(zud_clearError(nullptr));
}

// --- deep key paths ---

Value sampleReport() {
    // Parsed with mutable containers so the set and remove tests can edit the result in place. The
    // "" key at the top level lets lookups of empty components be told apart from index 0.
    return NSJSONSerialization::JSONObjectWithData(
        std::string_view(R"({"crash":{"threads":[{"backtrace":{"contents":[1,2]}},{"index":1}]},
                            "list":[[10,11],[12]], "": {"empty": true}})"),
        NSJSONReadingMutableContainers);
}

TEST(DeepKeyPath, Lookups) {
    Value report = sampleReport();
    struct Case {
        const char* path;
        const char* expectedJSON;  // nullptr: Null
    };
    // Going by these cases: an empty component between slashes reads as index 0 of an array, and
    // leading slashes still reach "crash". A text that is no number, a negative or too-large
    // index, a missing key, going below a number, and a trailing slash after a number all give
    // Null.
    const Case cases[] = {
        {"//crash/threads/0/backtrace", R"({"contents":[1,2]})"},
        {"crash/threads/1/index", "1"},
        {"list/1/0", "12"},
        {"list/x1", nullptr},
        {"list//1", "11"},  // "" is index 0
        {"list/5", nullptr},
        {"list/-1", nullptr},
        {"crash/missing/0", nullptr},
        {"crash/threads/0/backtrace/contents/1/deeper", nullptr},
        {"list/1/0/", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Value found = zud_objectForKeyPath(report, c.path);
        if (!c.expectedJSON) {
            EXPECT_TRUE(found.isNull()) << found.description();
        } else {
            // FragmentsAllowed lets bare numbers such as "12" parse as expected values.
            EXPECT_EQ(found, NSJSONSerialization::JSONObjectWithData(std::string_view(c.expectedJSON),
                                                                     NSJSONReadingFragmentsAllowed));
        }
    }
    EXPECT_EQ(zud_objectForDeepKey(report, {Value("list"), Value(1), Value(0)}), Value(12));
    // A dictionary is neither an index nor a key for an array, so the lookup gives Null rather
    // than throwing.
    EXPECT_TRUE(zud_objectForDeepKey(report, {Value("list"), Value::dict({})}).isNull());
}

TEST(DeepKeyPath, SetAndRemove) {
    Value report = sampleReport();
    zud_setObjectForKeyPath(report, Value("new"), "crash/threads/1/name");
    EXPECT_EQ(zud_objectForKeyPath(report, "crash/threads/1/name"), Value("new"));
    // Replaces the existing element at index 1 of [10,11], giving [10,99]. No element is inserted.
    zud_setObjectForKeyPath(report, Value(99), "list/0/1");
    EXPECT_EQ(zud_objectForKeyPath(report, "list/0/1"), Value(99));
    zud_removeObjectForKeyPath(report, "list/0/0");
    // Removing index 0 of [10,99] shifts 99 down, leaving a one-element array.
    EXPECT_EQ(zud_objectForKeyPath(report, "list/0"), Value::array({Value(99)}));
    zud_removeObjectForKeyPath(report, "crash/threads/1/name");
    EXPECT_TRUE(zud_objectForKeyPath(report, "crash/threads/1/name").isNull());
    zud_setObjectForDeepKey(report, Value("top"), {Value("added")});
    // A text key on an array converts to an index as the containers read it.
    zud_setObjectForKeyPath(report, Value("first"), "list/1/k");
    EXPECT_EQ(zud_objectForKeyPath(report, "list/1/0"), Value("first"));
    EXPECT_EQ(report.objectForKey(Value("added")), Value("top"));
}

TEST(DeepKeyPath, EditExceptionsAndTheirReasons) {
    Value report = sampleReport();
    Value immutableText = Value::dict({{Value("s"), Value("text")}});
    // Only the outer dictionaries are made mutable. The text and inner dictionary under them stay
    // immutable, so each failure is raised at the parent of the last key.
    immutableText.setMutable(true);
    Value frozen = Value::dict({{Value("d"), Value::dict({{Value("x"), Value(1)}})}});
    frozen.setMutable(true);
    struct Case {
        const char* title;
        std::function<void()> edit;
        const char* name;
        std::string reason;
    };
    // The reasons spell out the parent's key path as an array description. They name only the
    // dictionary selector when the key cannot be an index, and both selectors when a text key
    // could also be read as one. list/1 is the one-element [12], hence the bounds [0 .. 0].
    const Case cases[] = {
        {"empty key list", [&] { zud_setObjectForDeepKey(report, Value(1), {}); }, NSInvalidArgumentException,
         "deepKey (\n) must contain at least one key"},
        {"parent missing", [&] { zud_setObjectForKeyPath(report, Value(1), "crash/nothing/x"); },
         NSInternalInconsistencyException, "Parent (\n    crash,\n    nothing\n) does not resolve to a valid object"},
        {"set into text, key that is no number",
         [&] { zud_setObjectForDeepKey(immutableText, Value(1), {Value("s"), Value::array({})}); },
         NSInternalInconsistencyException,
         "Parent (\n    s\n) of type NSString does not respond to \"setObject:forKey:\""},
        {"set into text, text key",
         [&] { zud_setObjectForKeyPath(immutableText, Value(1), "s/2"); }, NSInternalInconsistencyException,
         "Parent (\n    s\n) of type NSString does not respond to \"setObject:forKey:\" or "
         "\"replaceObjectAtIndex:withObject:\""},
        {"remove from text, key that is no number",
         [&] { zud_removeObjectForDeepKey(immutableText, {Value("s"), Value::array({})}); },
         NSInternalInconsistencyException,
         "Parent (\n    s\n) of type NSString does not respond to \"removeObjectForKey:\""},
        {"remove from text, text key", [&] { zud_removeObjectForKeyPath(immutableText, "s/k"); },
         NSInternalInconsistencyException,
         "Parent (\n    s\n) of type NSString does not respond to \"removeObjectForKey:\" or "
         "\"removeObjectAtIndex:\""},
        {"set into an immutable dictionary",
         [&] { zud_setObjectForKeyPath(frozen, Value(1), "d/x"); }, NSInternalInconsistencyException,
         "Parent (\n    d\n) of type NSDictionary does not respond to \"setObject:forKey:\" or "
         "\"replaceObjectAtIndex:withObject:\""},
        {"index out of range", [&] { zud_setObjectForKeyPath(report, Value(1), "list/1/5"); }, NSRangeException,
         "*** -[NSMutableArray replaceObjectAtIndex:withObject:]: index 5 beyond bounds [0 .. 0]"},
        {"remove out of range", [&] { zud_removeObjectForKeyPath(report, "list/1/3"); }, NSRangeException,
         "*** -[NSMutableArray removeObjectAtIndex:]: index 3 beyond bounds [0 .. 0]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        try {
            c.edit();
            // Reached only when the edit returned normally, which every case here counts as a
            // failure.
            ADD_FAILURE() << "no exception";
        } catch (const NSException& e) {
            EXPECT_EQ(e.name(), c.name);
            EXPECT_EQ(e.reason(), c.reason);
        }
    }
}

// --- C strings ---

TEST(CString, CopiesAndTerminates) {
    // Length 2: building from text stops at the embedded NUL, as the byte appends above do.
    auto fromText = ZPKCRCString::stringWithString(std::string_view("ab\0c", 4));
    EXPECT_EQ(fromText->length(), 2u);
    EXPECT_STREQ(fromText->bytes(), "ab");
    char buffer[] = "crash";
    auto fromC = ZPKCRCString::stringWithCString(buffer);
    // Changing the source after construction does not show in the result, so stringWithCString
    // keeps a copy.
    buffer[0] = 'X';
    EXPECT_STREQ(fromC->bytes(), "crash");
    EXPECT_EQ(fromC->length(), 5u);
    std::vector<uint8_t> bytes = {'a', 0, 'b'};
    auto fromData = ZPKCRCString::stringWithData(bytes);
    EXPECT_EQ(fromData->length(), 3u);
    // Data keeps the embedded NUL (length 3), and a terminating NUL follows the three bytes. The
    // comparison reads 4 bytes to check it.
    EXPECT_EQ(std::string(fromData->bytes(), 4), std::string("a\0b\0", 4));
    auto partial = ZPKCRCString::stringWithData(bytes.data(), 1);
    EXPECT_STREQ(partial->bytes(), "a");
    // A null C string gives an empty string, not a null result.
    EXPECT_EQ(ZPKCRCString::stringWithCString(nullptr)->length(), 0u);
}

// --- reachability ---

TEST(Reachability, FlagTable) {
    struct Case {
        SCNetworkReachabilityFlags flags;
        bool reachable;
    };
    // Going by these cases: a host counts as reachable only with Reachable set, and either without
    // ConnectionRequired, or with a connection made on demand or on traffic that needs no
    // intervention.
    const Case cases[] = {
        {0, false},
        {kSCNetworkReachabilityFlagsConnectionRequired, false},
        {kSCNetworkReachabilityFlagsReachable, true},
        {kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN, true},
        {kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired, false},
        {kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired |
             kSCNetworkReachabilityFlagsConnectionOnDemand,
         true},
        {kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired |
             kSCNetworkReachabilityFlagsConnectionOnTraffic,
         true},
        {kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired |
             kSCNetworkReachabilityFlagsConnectionOnTraffic | kSCNetworkReachabilityFlagsInterventionRequired,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(ZPKCRReachabilityCRCrash::isReachableWithFlags(c.flags), c.reachable);
    }
}

// A watcher whose platform object reports `flags` from the start.
std::shared_ptr<ZPKCRReachabilityCRCrash> watcherWithFlags(SCNetworkReachabilityFlags flags) {
    // The flags override is set on the platform object before the watcher wraps it, so the
    // watcher's first reading already sees them.
    auto ref = SCNetworkReachabilityCreateWithName("127.0.0.2");
    SCNetworkReachabilitySetFlagsOverride(ref, flags);
    auto watcher = ZPKCRReachabilityCRCrash::reachabilityWithReachabilityRef(ref, "127.0.0.2");
    return watcher;
}

constexpr SCNetworkReachabilityFlags kWWAN = kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN;
constexpr SCNetworkReachabilityFlags kDirect =
    kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsDirect;
// Nonzero but without Reachable, so it counts as unreachable.
constexpr SCNetworkReachabilityFlags kNone = kSCNetworkReachabilityFlagsTransientConnection;

TEST(Reachability, ChangesArriveOnTheMainQueueWithBlockAndNotification) {
    freshSandbox();
    auto watcher = watcherWithFlags(kNone);
    ASSERT_TRUE(watcher);
    int calls = 0;
    bool onMain = true;
    // onMain stays true only if every callback ran on the main thread. One call elsewhere makes it
    // false for good.
    watcher->setOnReachabilityChanged([&](const auto&) {
        ++calls;
        onMain = onMain && NSThread::isMainThread();
    });
    watcher->setNotificationName(std::string("CrashReachabilityTestNotification"));
    int posted = 0;
    // Each change posts a notification whose object is the watcher. The count is checked against
    // the block calls at 435.
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        "CrashReachabilityTestNotification", Value(), nullptr, [&](const NSNotification& n) {
            EXPECT_EQ(n.object().asObject().get(), watcher.get());
            ++posted;
        });
    // The first reading, taken on a background queue, arrives on the main queue.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return calls >= 1; }, 5));
    EXPECT_EQ(watcher->flags(), kNone);
    EXPECT_FALSE(watcher->reachable());

    SCNetworkReachabilitySetFlagsOverride(watcher->reachabilityRef(), kWWAN);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return calls >= 2; }, 5));
    EXPECT_TRUE(watcher->reachable());
    EXPECT_TRUE(watcher->WWANOnly());
    EXPECT_EQ(posted, 2);
    EXPECT_TRUE(onMain);

    // The same flags again change nothing.
    watcher->onReachabilityFlagsChanged(kWWAN);
    EXPECT_EQ(calls, 2);
    SCNetworkReachabilitySetFlagsOverride(watcher->reachabilityRef(), kNone);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return calls >= 3; }, 5));
    EXPECT_FALSE(watcher->reachable());
    EXPECT_FALSE(watcher->WWANOnly());
    // The default center outlives the test, and the block holds references to locals, so the
    // observer has to go before they do.
    NSNotificationCenter::defaultCenter()->removeObserver(token);
}

TEST(Reachability, HostsOfURLsAndAddresses) {
    freshSandbox();
    // Only the host of a URL is kept, so the scheme, port and path are gone from hostname().
    auto fromURL = ZPKCRReachabilityCRCrash::reachabilityToHost("http://127.0.0.2:8080/upload");
    ASSERT_TRUE(fromURL);
    EXPECT_EQ(fromURL->hostname(), "127.0.0.2");
    EXPECT_TRUE(ZPKCRReachabilityCRCrash::reachabilityToHost(""));
    EXPECT_TRUE(ZPKCRReachabilityCRCrash::reachabilityToLocalNetwork());
    // A null platform object gives no watcher.
    EXPECT_FALSE(ZPKCRReachabilityCRCrash::reachabilityWithReachabilityRef(nullptr));
}

TEST(Reachability, RunOnceOperationFiresOnceWhenReachableAndAllowed) {
    freshSandbox();
    for (bool allowWWAN : {false, true}) {
        SCOPED_TRACE(allowWWAN);
        int runs = 0;
        auto watcher = watcherWithFlags(kWWAN);
        // With allowWWAN false, a WWAN-only reading does not run the block. A direct reachable one
        // does. Either way it runs once, and then the operation lets go of its watcher (470), so
        // later changes run nothing.
        auto operation = ZPKCRReachableOperationCRCrash::operationWithReachability(watcher, allowWWAN, [&] { ++runs; });
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return watcher->flags() == kWWAN; }, 5));
        EXPECT_EQ(runs, allowWWAN ? 1 : 0);
        SCNetworkReachabilitySetFlagsOverride(watcher->reachabilityRef(), kDirect);
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return watcher->flags() == kDirect; }, 5));
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(operation->reachability());
        // Dropped: later changes run nothing.
        SCNetworkReachabilitySetFlagsOverride(watcher->reachabilityRef(), kNone);
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return watcher->flags() == kNone; }, 5));
        SCNetworkReachabilitySetFlagsOverride(watcher->reachabilityRef(), kDirect);
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return watcher->flags() == kDirect; }, 5));
        EXPECT_EQ(runs, 1);
    }
}

}  // namespace
