// The upload sink against the loopback collection sink: file names, the module filter, the
// answer outcomes, encryption, the multipart form and the international host switch. Bodies
// are read by an independent reader (Python's email and gzip, the openssl command).

#include <gtest/gtest.h>

#include <regex>

#include <crash_reporting/ZPKCRHTTPMultipartPostBody.h>
#include <crash_reporting/ZPKCRHTTPRequestSender.h>
#include <crash_reporting/ZUDCrashReportFilterAppleFmt.h>
#include <crash_reporting/ZUDCrashReportSinkUp4.h>
#include <crash_reporting/ZUDData.h>
#include <crash_reporting/ZUDDeepKeyPath.h>
#include <platform_dispatch/NSThread.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSDateFormatter.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_foundation/NSTimeZone.h>

#include "UploadTestSupport.h"

using namespace reporting_test;

namespace {

// The loopback collection sinks, the report store and the config come from UploadTest; this
// fixture adds the sink being tested and a way to push reports through its default chain.
class Sink : public UploadTest {
protected:
    // Runs the default chain (text, gzip, sink) over the reports; completes at once.
    void deliver(const Value& reports) {
        bool completed = false;
        // The callback records whether the chain reported completion; the check after the call
        // expects this to have happened synchronously, while deletion after an upload's answer
        // happens later on the main queue.
        sinkUnderTest->defaultCrashReportFilterSet()->filterReports(reports, [&](Value, bool c, NSErrorPtr) {
            completed = c;
        });
        EXPECT_TRUE(completed);
    }
    // The uploaded text, after gunzip and any decryption, is expected to equal the Apple-format
    // rendering of the same report.
    std::string appleText(const Value& report) { return ZUDCrashReportFilterAppleFmt(0).toAppleFormat(report); }

    void SetUp() override {
        UploadTest::SetUp();
        // The sink is created after the base setup, so it sees the sandbox and config prepared
        // there.
        sinkUnderTest = ZUDCrashReportSinkUp4::sink();
    }
    std::shared_ptr<ZUDCrashReportSinkUp4> sinkUnderTest;
};

// Upper-case hex in 8-4-4-4-12 groups; a file name is split around this match into a prefix and a
// suffix.
const std::regex kUUID("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

TEST_F(Sink, FileNames) {
    // The default time zone is set only while the sink is being created, and the expected names
    // still show Tokyo time after it is reset. Tracing the timestamp: 10:20:30 UTC plus nine hours
    // gives 192030 in the name.
    NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneWithName("Asia/Tokyo"));
    auto sink = ZUDCrashReportSinkUp4::sink();
    NSTimeZone::setDefaultTimeZone(nullptr);
    Value base = NSJSONSerialization::JSONObjectWithData(std::string_view(R"({
        "report": {"timestamp": "2024-03-05T10:20:30.123456Z"},
        "system": {"CFBundleShortVersionString": "9.9"},
        "crash": {"error": {"type": "nsexception"}},
        "user": {"ZUDConfig": {"appName": "Demo", "appVersion": "1.2", "buildDate": "20"}}})"),
                                                         NSJSONReadingMutableContainers);
    // Minute precision, in the same zone as the sink, for checking names built from the current
    // time.
    NSDateFormatter now;
    now.setDateFormat("yyyyMMddHHmm");
    now.setTimeZone(NSTimeZone::timeZoneWithName("Asia/Tokyo"));
    struct Case {
        const char* title;
        std::function<void(Value&)> edit;
        bool ext;
        std::string prefix;  // before the UUID
        std::string suffix;  // after it
    };
    // The suffix kind comes from the report: a user report named "block" gives .block, any other
    // user report gives .exception, and the extension flag gives .extcrash.
    const Case cases[] = {
        {"crash", nullptr, false, "Demo_1.2_20_", "_20240305192030_0_0.crash.gz"},
        {"block", [](Value& r) { r.setObject(Value::dict({{Value("error"), Value::dict({{Value("type"), Value("user")},
              {Value("user_reported"), Value::dict({{Value("name"), Value("block")}})}})}}), Value("crash")); },
         false, "Demo_1.2_20_", "_20240305192030_0_0.block.gz"},
        {"other user report", [](Value& r) { r.setObject(Value::dict({{Value("error"), Value::dict({{Value("type"), Value("user")},
              {Value("user_reported"), Value::dict({{Value("name"), Value("oops")}})}})}}), Value("crash")); },
         false, "Demo_1.2_20_", "_20240305192030_0_0.exception.gz"},
        {"extension", nullptr, true, "Demo_1.2_20_", "_20240305192030_0_0.extcrash.gz"},
        {"extension names", [](Value& r) {
             // For an extension report, top-level keys are expected to override the version and
             // build date from the user config.
             r.setObject(Value("2.0"), Value("main_app_version"));
             r.setObject(Value("77"), Value("_zud_build_date"));
         }, true, "Demo_2.0_77_", "_20240305192030_0_0.extcrash.gz"},
        {"bundle version and configured name", [](Value& r) { r.removeObjectForKey(Value("user")); }, false,
         "Demo_9.9__", "_20240305192030_0_0.crash.gz"},
        {"empty app version", [](Value& r) { zud_setObjectForKeyPath(r, Value(""), "user/ZUDConfig/appVersion"); },
         false, "Demo_9.9_20_", "_20240305192030_0_0.crash.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Value report = base.mutableCopy();
        // A round trip through JSON text gives fresh mutable containers at every level, so an edit
        // cannot reach the shared base.
        report = NSJSONSerialization::JSONObjectWithData(NSJSONSerialization::stringWithJSONObject(base, 0, nullptr),
                                                         NSJSONReadingMutableContainers);
        if (c.edit) c.edit(report);
        // The second argument is the extension flag from the case.
        std::string name = sink->getCrashFileName(report, c.ext);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(name, match, kUUID)) << name;
        EXPECT_EQ(match.prefix().str(), c.prefix);
        EXPECT_EQ(match.suffix().str(), c.suffix);
    }
    // A timestamp that is missing, not text or not in the pattern names the current time.
    for (Value timestamp : {Value(), Value(1796946897840665LL), Value("2024-03-05 10:20:30")}) {
        SCOPED_TRACE(timestamp.description());
        Value report = NSJSONSerialization::JSONObjectWithData(NSJSONSerialization::stringWithJSONObject(base, 0, nullptr),
                                                               NSJSONReadingMutableContainers);
        zud_setObjectForKeyPath(report, timestamp, "report/timestamp");
        // Reading the clock before and after the call lets the name match either minute if a
        // minute boundary falls in between.
        std::string before = now.stringFromDate(NSDate::date());
        std::string name = sink->getCrashFileName(report, false);
        std::string after = now.stringFromDate(NSDate::date());
        std::smatch match;
        ASSERT_TRUE(std::regex_search(name, match, kUUID));
        // Skips the underscore after the UUID and keeps the twelve digits yyyyMMddHHmm; the
        // seconds are not compared.
        std::string time = match.suffix().str().substr(1, 12);
        EXPECT_TRUE(time == before || time == after) << name;
    }
}

TEST_F(Sink, UploadsTheTextAndDeletesAfterSuccess) {
    Value report = storeFixture("mach");
    deliver(Value::array({report}));
    // The report leaves the store only once the upload's answer has come back, so waiting for its
    // removal also waits for the request.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
    ASSERT_EQ(sink.requestCount(), 1u);
    auto request = sink.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/upload");
    // The body is gzip-compressed, but the request is expected to carry no Content-Encoding
    // header.
    EXPECT_FALSE(request.header("Content-Encoding"));
    EXPECT_TRUE(request.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
    // An empty key makes the reader skip decryption.
    auto upload = crashsink::decodeUpload(request, "");
    ASSERT_TRUE(upload.ok()) << upload.problems[0];
    EXPECT_EQ(upload.partName, "file");
    EXPECT_EQ(upload.contentType, "application/file");
    EXPECT_TRUE(upload.filename.starts_with("Demo_1.2_20_")) << upload.filename;
    EXPECT_TRUE(upload.filename.ends_with("_0_0.crash.gz")) << upload.filename;
    EXPECT_EQ(upload.text, appleText(report));
    // With the international domain off, the second sink must not see the request.
    EXPECT_EQ(intlSink.requestCount(), 0u);
}

TEST_F(Sink, EncryptedUploadsAreReadWithTheServicesKey) {
    ZUDMobiConfig::sharedInstance()->setEncryptLog(true);
    Value report = storeFixture("nsexception");
    deliver(Value::array({report}));
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
    ASSERT_EQ(sink.requestCount(), 1u);
    // The key is derived from the prefix, the app name and the app version in the report, and is
    // 16 bytes.
    std::string key = crashsink::serviceCipherKey(kKeyPrefix, "Demo", "1.2");
    ASSERT_EQ(key.size(), 16u);
    auto upload = crashsink::decodeUpload(sink.requests()[0], key);
    ASSERT_TRUE(upload.ok()) << upload.problems[0];
    // Encryption adds .ec after the gzip extension.
    EXPECT_TRUE(upload.filename.ends_with(".crash.gz.ec")) << upload.filename;
    EXPECT_EQ(upload.text, appleText(report));
}

// Only answers in the 2xx range delete the report; any other status or a closed connection keeps
// it for a later pass.
TEST_F(Sink, Outcomes) {
    struct Case {
        const char* title;
        crashsink::Outcome outcome;
        bool deleted;
    };
    const Case cases[] = {
        {"200", crashsink::Outcome::answer(200), true},
        {"204", crashsink::Outcome::answer(204), true},
        {"404", crashsink::Outcome::answer(404), false},
        {"413 (too large to take)", crashsink::Outcome::answer(413), false},
        {"500", crashsink::Outcome::answer(500), false},
        {"503 (not stored)", crashsink::Outcome::answer(503), false},
        {"closed", crashsink::Outcome::closed(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The loopback sink is shared across cases, so counts are measured relative to the value
        // taken here.
        std::size_t before = sink.requestCount();
        Value report = storeFixture("cpp");
        // The queued outcome answers the next request only.
        sink.queueOutcome(c.outcome);
        // Watch the outcome reach the main queue through a request of our own after it.
        deliver(Value::array({report}));
        // The request must arrive before the kept or deleted state is checked; otherwise an unsent
        // report would look kept.
        ASSERT_TRUE(sink.waitForRequests(before + 1, 10));
        if (c.deleted) {
            EXPECT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
            continue;
        }
        // Kept: the next pass sends it again (the in-flight mark is gone once the failure
        // came back), and a 200 then deletes it.
        ASSERT_TRUE(spinMainRunLoopUntil([&] {
            // A new pass is started only while the retry has not yet arrived, so repeated spins
            // cannot send a third request.
            if (sink.requestCount() < before + 2) deliver(Value::array({report}));
            return sink.requestCount() >= before + 2;
        }, 10));
        EXPECT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
        // Exactly two requests: the failed one and the retry that deleted the report.
        EXPECT_EQ(sink.requestCount(), before + 2);
    }
}

TEST_F(Sink, APassWhileUploadsAreInFlightDoesNotSendThemAgain) {
    Value report = storeFixture("mach");
    deliver(Value::array({report}));
    // Both passes read the same report before either completion runs, so the second must see it
    // marked as in flight.
    deliver(Value::array({report}));  // the first upload's completion has not reached the main queue
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
    EXPECT_EQ(sink.requestCount(), 1u);
}

// A pass that read the store before another pass's upload deleted the report sends nothing.
TEST_F(Sink, APassHoldingAReportAnotherPassDeliveredDoesNotSendItAgain) {
    Value report = storeFixture("mach");
    // The array is built before the first pass, so it still holds the report after the store has
    // deleted it.
    const Value readEarlier = Value::array({report});
    deliver(readEarlier);
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
    deliver(readEarlier);
    // Waits half a second for a second request and expects none to arrive.
    EXPECT_FALSE(spinMainRunLoopUntil([&] { return sink.requestCount() > 1; }, 0.5));
    EXPECT_EQ(sink.requestCount(), 1u);
}

TEST_F(Sink, ModuleFilter) {
    auto framework = [](Value& r) {
        // Frame 1 of thread 0 is the place the filter is expected to look, as the thread-1 case
        // shows.
        zud_setObjectForKeyPath(r, Value("MyFramework"), "crash/threads/0/backtrace/contents/1/object_name");
    };
    struct Case {
        const char* title;
        const char* fixture;
        std::function<void(Value&)> edit;
        bool sent;
    };
    const Case cases[] = {
        {"frame of the module", "mach", framework, true},
        {"no frame of the module", "mach", nullptr, false},
        {"module in a thread that did not crash", "mach",
         [](Value& r) { zud_setObjectForKeyPath(r, Value("MyFramework"), "crash/threads/1/backtrace/contents/0/object_name"); },
         false},
        {"recrash judged by the embedded report", "recrash",
         [](Value& r) {
             // For a recrash, the module is looked up in the embedded report's threads instead of
             // the outer report's.
             zud_setObjectForKeyPath(r, Value("MyFramework"),
                                     "recrash_report/crash/threads/0/backtrace/contents/0/object_name");
         },
         true},
        {"recrash without the module", "recrash", nullptr, false},
    };
    // The filter is set once for all cases, so every report must contain a frame of MyFramework to
    // be sent.
    ZUDMobiConfig::sharedInstance()->setFilterModules({"MyFramework"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::size_t before = sink.requestCount();
        Value report = storeFixture(c.fixture, c.edit);
        deliver(Value::array({report}));
        // A report the filter holds back is still expected to be deleted from the store, without
        // any request.
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
        EXPECT_EQ(sink.requestCount(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            auto upload = crashsink::decodeUpload(sink.requests().back(), "");
            ASSERT_TRUE(upload.ok());
            EXPECT_EQ(upload.text, appleText(report));
        }
    }
}

// The file name is a quoted header value whose quotes are escaped with a backslash, so the
// collection service reads a backslash as an escape: one that belongs to the name (a version
// or build date taken from a report) must reach it as itself, also at the end of the name
// and before a quote.
TEST_F(Sink, BackslashesInTheFileNameReachTheServiceUnchanged) {
    struct Case {
        const char* title;
        const char* appVersion;
        const char* buildDate;
        std::string prefix;
    };
    const Case cases[] = {
        {"inside the version", "1.0\\2", "20", "Demo_1.0\\2_20_"},
        {"ending the build date", "1.2", "20\\", "Demo_1.2_20\\_"},
        {"before a quote", "1.\\\"2", "20", "Demo_1.\\\"2_20_"},
        {"two in a row", "1.2", "a\\\\b", "Demo_1.2_a\\\\b_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Value report = storeFixture("mach", [&](Value& r) {
            zud_setObjectForKeyPath(r, Value(c.appVersion), "user/ZUDConfig/appVersion");
            zud_setObjectForKeyPath(r, Value(c.buildDate), "user/ZUDConfig/buildDate");
        });
        std::size_t before = sink.requestCount();
        deliver(Value::array({report}));
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
        ASSERT_EQ(sink.requestCount(), before + 1);
        auto upload = crashsink::decodeUpload(sink.requests().back(), "");
        ASSERT_TRUE(upload.ok()) << upload.problems[0];
        // The name as decoded by the reader must keep each backslash exactly as the report held
        // it.
        EXPECT_TRUE(upload.filename.starts_with(c.prefix)) << upload.filename;
        EXPECT_TRUE(upload.filename.ends_with("_0_0.crash.gz")) << upload.filename;
        EXPECT_EQ(upload.text, appleText(report));
    }
}

TEST_F(Sink, MissingPayloadDeletesWithoutARequest) {
    Value report = storeFixture("mach");
    bool completed = false;
    // The item has only the report and no payload, so there is nothing to send.
    Value items = Value::array({Value::dict({{Value("report"), report}})});
    sinkUnderTest->filterReports(items, [&](Value out, bool c, NSErrorPtr error) {
        completed = c;
        // The items come back unchanged, with completion and no error, and the stored report is
        // removed.
        EXPECT_EQ(out, items);
        EXPECT_FALSE(error);
    });
    EXPECT_TRUE(completed);
    EXPECT_FALSE(stored(report));
    EXPECT_EQ(sink.requestCount(), 0u);
}

// An extension's report carries the id its own store gave it, which may be the id of one of
// this app's stored reports; an extension file without a payload must not delete that report.
TEST_F(Sink, AFileWithoutPayloadDeletesNoStoredReport) {
    Value report = storeFixture("mach");
    // The file holds an empty object and stands in for an extension report file on disk.
    std::string file = writeTemp("ext-report.json", "{}");
    Value extension = Value::dict({{Value("report_id"), report.objectForKey(Value("report_id"))}});
    // No payload is given, together with the file URL, so the stored report sharing this id must
    // stay in the store.
    sinkUnderTest->uploadToUp4(extension, std::nullopt, NSURL::fileURLWithPath(file, false), true);
    EXPECT_TRUE(stored(report));
    // The extension file itself is also expected to stay on disk.
    EXPECT_TRUE(std::filesystem::exists(file));
    // The stored report itself still goes out and is deleted after its answer.
    deliver(Value::array({report}));
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
    EXPECT_EQ(sink.requestCount(), 1u);
}

TEST_F(Sink, IntlNotificationSwitchesTheHost) {
    ZUDMobiConfig::sharedInstance()->setIntlDomain(true);
    // The sink picks up the domain change from this notification, not from reading the config on
    // each upload.
    NSNotificationCenter::defaultCenter()->postNotificationName(ZUDChangeIntlSetupNotification);
    EXPECT_EQ(sinkUnderTest->uploadURL()->absoluteString(), intlSink.baseURL() + "/upload");
    Value report = storeFixture("mach");
    deliver(Value::array({report}));
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return !stored(report); }, 10));
    EXPECT_EQ(intlSink.requestCount(), 1u);
    EXPECT_EQ(sink.requestCount(), 0u);
    // The config is a shared singleton, so the domain is switched back and the URL is checked to
    // follow it.
    ZUDMobiConfig::sharedInstance()->setIntlDomain(false);
    NSNotificationCenter::defaultCenter()->postNotificationName(ZUDChangeIntlSetupNotification);
    EXPECT_EQ(sinkUnderTest->uploadURL()->absoluteString(), sink.baseURL() + "/upload");
}

TEST(MultipartBody, SerialisesPartsWithEscapedNames) {
    ZPKCRHTTPMultipartPostBody body;
    // The boundary is 32 lower-case hex digits and differs between bodies.
    EXPECT_TRUE(std::regex_match(body.boundary(), std::regex("[0-9a-f]{32}")));
    ZPKCRHTTPMultipartPostBody empty;
    EXPECT_NE(empty.boundary(), body.boundary());
    auto emptyData = empty.data();
    // A body with no parts still ends with a CRLF, then the closing delimiter and a final CRLF.
    EXPECT_EQ(std::string(emptyData.begin(), emptyData.end()), "\r\n--" + empty.boundary() + "--\r\n");

    // The arguments are bytes, part name, content type and file name; quotes in the name and the
    // file name are escaped with a backslash.
    body.appendData({'x', 'y'}, "fi\"le", std::string("application/file"), std::string("a\"b.gz"));
    // The view includes a NUL, but the expected part text stops at "text"; with no content type
    // given, no Content-Type line is written.
    body.zud_appendUTF8String(std::string_view("text\0cut", 8), "plain", std::nullopt, std::nullopt);
    auto data = body.data();
    const std::string& b = body.boundary();
    EXPECT_EQ(std::string(data.begin(), data.end()),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"fi\\\"le\"; filename=\"a\\\"b.gz\"\r\n"
              "Content-Type: application/file\r\n\r\nxy\r\n--" + b +
              "\r\nContent-Disposition: form-data; name=\"plain\"\r\n\r\ntext\r\n--" + b + "--\r\n");
    EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=" + b);
    // Each quote gets its own backslash, including two quotes in a row.
    EXPECT_EQ(ZPKCRHTTPMultipartPostBody::toStringWithQuotesEscaped("\"a\"\""), "\\\"a\\\"\\\"");
}

// A line break in a name (an app version read from a report file, say) stays inside its
// quoted header value instead of starting a header line of its own.
TEST(MultipartBody, LineBreaksInNamesStayInTheirHeaderLine) {
    ZPKCRHTTPMultipartPostBody body;
    // CR and LF are expected as %0D and %0A, keeping the whole disposition on one header line.
    body.appendData({'x'}, "file\r\nX-Injected: 1", std::nullopt, std::string("1.0\nContent-Type: text/html"));
    auto data = body.data();
    const std::string& b = body.boundary();
    EXPECT_EQ(std::string(data.begin(), data.end()),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"file%0D%0AX-Injected: 1\"; "
              "filename=\"1.0%0AContent-Type: text/html\"\r\n\r\nx\r\n--" + b + "--\r\n");
}

// A NUL in a name (a JSON "\u0000" in an extension report's app version, say) must not cut
// the header line short: the part's bytes would then be read as headers.
TEST(MultipartBody, NulInNamesKeepsTheHeaderLineWhole) {
    ZPKCRHTTPMultipartPostBody body;
    // Explicit lengths are needed so the std::string constructors keep the bytes after the NUL.
    body.appendData({'x'}, std::string("fi\0le", 5), std::string("application/file"),
                    std::string("Demo_1.0\0evil_0_0.crash.gz", 26));
    auto data = body.data();
    const std::string& b = body.boundary();
    EXPECT_EQ(std::string(data.begin(), data.end()),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"fi%00le\"; "
              "filename=\"Demo_1.0%00evil_0_0.crash.gz\"\r\nContent-Type: application/file\r\n\r\nx\r\n--" + b +
              "--\r\n");
}

TEST(RequestSender, OutcomesArriveOnTheMainQueue) {
    // The sender needs the sandbox to exist before it is created.
    reporting_test::freshSandbox();
    auto sender = ZPKCRHTTPRequestSender::sender();
    struct Case {
        const char* title;
        NSURLResponsePtr response;
        NSErrorPtr error;
        std::string expected;
    };
    // No request is made to this address; handleResponse is given canned responses and errors
    // directly.
    auto url = NSURL::URLWithString("http://127.0.0.2/upload");
    // A missing response and a non-HTTP response become the sender's own errors, a transport error
    // passes through with its code, 2xx counts as success and 300 as failure.
    const Case cases[] = {
        {"nil response", nullptr, nullptr, "error: Response was nil"},
        {"not HTTP", std::make_shared<NSURLResponse>(url, "text/plain", 0, std::nullopt), nullptr,
         "error: Response was of type NSURLResponse. Expected NSHTTPURLResponse"},
        {"transport error", nullptr, NSError::errorWithDomain(NSURLErrorDomain, -1004), "error: -1004"},
        {"200", NSHTTPURLResponse::create(url, 200, std::nullopt, {}), nullptr, "success: 200 ok"},
        {"299", NSHTTPURLResponse::create(url, 299, std::nullopt, {}), nullptr, "success: 299 ok"},
        {"300", NSHTTPURLResponse::create(url, 300, std::nullopt, {}), nullptr, "failure: 300 ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string outcome;
        bool onMain = false;
        // Builds a handler for the success or failure path that records which path ran, the status
        // and the body bytes.
        auto response = [&](const char* kind) {
            return [&, kind](const NSHTTPURLResponsePtr& r, const std::vector<uint8_t>& d) {
                onMain = NSThread::isMainThread();
                outcome = std::string(kind) + ": " + std::to_string(r->statusCode()) + " " + std::string(d.begin(), d.end());
            };
        };
        // The call runs on a separate thread that is joined, so the handler can only have set the
        // outcome if it was dispatched to the main queue that is spun below.
        std::thread([&] {
            sender->handleResponse(c.response, std::vector<uint8_t>{'o', 'k'}, c.error, response("success"),
                                   response("failure"), [&](const NSErrorPtr& e) {
                                       onMain = NSThread::isMainThread();
                                       // Transport errors are shown by their code; the sender's
                                       // own errors are shown by their message and must use its
                                       // own domain.
                                       outcome = "error: " + (e->domain() == NSURLErrorDomain
                                                                  ? std::to_string(e->code())
                                                                  : e->localizedDescription());
                                       if (e->domain() != NSURLErrorDomain) {
                                           EXPECT_EQ(e->domain(), "ZPKCRHTTPRequestSender");
                                       }
                                   });
        }).join();
        ASSERT_TRUE(spinMainRunLoopUntil([&] { return !outcome.empty(); }, 5));
        EXPECT_EQ(outcome, c.expected);
        EXPECT_TRUE(onMain);
    }
    // Blocks that are not given are simply not called.
    sender->handleResponse(nullptr, std::nullopt, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
