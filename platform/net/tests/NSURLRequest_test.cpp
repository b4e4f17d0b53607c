/*
 * Unit tests for the request, response, error and session-configuration types, each test building
 * its objects through public factories and checking only their observable results. Request tests
 * cover defaults, case-insensitive header fields, the exclusive body and body stream, and copy and
 * equality rules. Response tests cover what is read from header fields, the suggested file name
 * and status-code text. The last two tests check the user info of URL errors and how session
 * configurations differ by kind and copy independently.
 */
#include <gtest/gtest.h>

#include <functional>

#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSInputStream.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSURLRequest.h>
#include <platform_net/NSURLSessionConfiguration.h>

namespace {

// Shorthand for building a URL from text, shared by every test below.
NSURLPtr url(const char* text) { return NSURL::URLWithString(text); }

TEST(NSURLRequest, Defaults) {
    auto r = NSURLRequest::requestWithURL(url("http://example.com/a"));
    EXPECT_EQ(r->HTTPMethod(), "GET");
    // Together with the check against DefaultTimeoutInterval further down, this pins that constant
    // at 60 seconds.
    EXPECT_EQ(r->timeoutInterval(), 60.0);
    EXPECT_EQ(r->cachePolicy(), NSURLRequestUseProtocolCachePolicy);
    EXPECT_TRUE(r->HTTPShouldHandleCookies());
    EXPECT_TRUE(r->allowsCellularAccess());
    EXPECT_FALSE(r->HTTPShouldUsePipelining());
    EXPECT_EQ(r->networkServiceType(), NSURLNetworkServiceTypeDefault);
    EXPECT_TRUE(r->allHTTPHeaderFields().empty());
    // The body is optional, so an absent body reads as false here.
    EXPECT_FALSE(r->HTTPBody());
    EXPECT_EQ(r->HTTPBodyStream(), nullptr);
}

// Only the first spelling of a header name is kept, later ones only address it. addValue joins
// with a comma and space: "application/json" then "text/plain" gives "application/json,
// text/plain".
TEST(NSURLRequest, HeaderNamesIgnoreCaseSetReplacesAndAddAppends) {
    auto r = NSMutableURLRequest::requestWithURL(url("http://example.com/"));
    r->setValue("text/html", "Accept");
    r->setValue("application/json", "accept");  // replaces, keeps the first spelling
    EXPECT_EQ(r->valueForHTTPHeaderField("ACCEPT"), "application/json");
    ASSERT_EQ(r->allHTTPHeaderFields().size(), 1u);
    EXPECT_EQ(r->allHTTPHeaderFields().begin()->first, "Accept");
    r->addValue("text/plain", "ACCEPT");
    EXPECT_EQ(r->valueForHTTPHeaderField("accept"), "application/json, text/plain");
    r->addValue("gzip", "Accept-Encoding");  // add on an absent field sets it
    EXPECT_EQ(r->valueForHTTPHeaderField("accept-encoding"), "gzip");
    // Setting no value removes the field, so a lookup in any case finds nothing.
    r->setValue(std::nullopt, "accept");
    EXPECT_FALSE(r->valueForHTTPHeaderField("Accept"));
    EXPECT_FALSE(r->valueForHTTPHeaderField("Missing"));
}

// Setting either the body or the body stream clears the other, whichever was set first.
TEST(NSURLRequest, BodyAndBodyStreamExcludeEachOther) {
    auto r = NSMutableURLRequest::requestWithURL(url("http://example.com/"));
    r->setHTTPBody(std::vector<uint8_t>{1, 2, 3});
    r->setHTTPBodyStream(NSInputStream::inputStreamWithData({4, 5}));
    EXPECT_FALSE(r->HTTPBody());
    EXPECT_NE(r->HTTPBodyStream(), nullptr);
    r->setHTTPBody(std::vector<uint8_t>{6});
    EXPECT_EQ(r->HTTPBodyStream(), nullptr);
    EXPECT_EQ(*r->HTTPBody(), std::vector<uint8_t>{6});
    // An empty method is not stored as such: the request falls back to GET.
    r->setHTTPMethod("");
    EXPECT_EQ(r->HTTPMethod(), "GET");
}

// copy and mutableCopy both start equal to the source, and later changes to either side do not
// reach the other.
TEST(NSURLRequest, CopiesAreIndependentAndEqual) {
    auto r = NSMutableURLRequest::requestWithURL(url("http://example.com/"));
    r->setHTTPMethod("POST");
    r->setValue("1", "X-A");
    r->setTimeoutInterval(5);
    auto frozen = r->copy();
    auto again = r->mutableCopy();
    EXPECT_TRUE(frozen->isEqual(*r));
    EXPECT_TRUE(again->isEqual(*r));
    // Only the mutable copy changes, so the frozen copy still holds the header value and timeout
    // it was taken with.
    again->setValue("2", "X-A");
    EXPECT_FALSE(again->isEqual(*r));
    EXPECT_EQ(frozen->valueForHTTPHeaderField("x-a"), "1");
    EXPECT_EQ(frozen->timeoutInterval(), 5.0);
}

// Every field takes part in equality, and copies carry every field.
TEST(NSURLRequest, EachFieldTakesPartInEqualityAndCopies) {
    // One stream shared by reference, so the body-stream case gives the changed request a stream
    // that base lacks.
    auto stream = NSInputStream::inputStreamWithData({1, 2});
    struct Case {
        const char* field;
        std::function<void(NSMutableURLRequest&)> change;
    };
    // Each case changes exactly one field of base, so a failed equality check names the field that
    // was left out.
    const Case cases[] = {
        {"URL", [](NSMutableURLRequest& r) { r.setURL(url("http://example.com/b")); }},
        {"main document URL", [](NSMutableURLRequest& r) { r.setMainDocumentURL(url("http://example.com/")); }},
        {"method", [](NSMutableURLRequest& r) { r.setHTTPMethod("POST"); }},
        {"header value", [](NSMutableURLRequest& r) { r.setValue("2", "X-A"); }},
        {"another header", [](NSMutableURLRequest& r) { r.setValue("1", "X-B"); }},
        {"body", [](NSMutableURLRequest& r) { r.setHTTPBody(std::vector<uint8_t>{1}); }},
        {"body stream", [&](NSMutableURLRequest& r) { r.setHTTPBodyStream(stream); }},
        {"cache policy", [](NSMutableURLRequest& r) { r.setCachePolicy(NSURLRequestReturnCacheDataDontLoad); }},
        {"timeout", [](NSMutableURLRequest& r) { r.setTimeoutInterval(7); }},
        {"cookies", [](NSMutableURLRequest& r) { r.setHTTPShouldHandleCookies(false); }},
        {"pipelining", [](NSMutableURLRequest& r) { r.setHTTPShouldUsePipelining(true); }},
        {"cellular", [](NSMutableURLRequest& r) { r.setAllowsCellularAccess(false); }},
        {"service type", [](NSMutableURLRequest& r) { r.setNetworkServiceType(NSURLNetworkServiceTypeBackground); }},
    };
    auto base = NSMutableURLRequest::requestWithURL(url("http://example.com/a"));
    base->setValue("1", "X-A");
    EXPECT_EQ(base->timeoutInterval(), NSURLRequest::DefaultTimeoutInterval);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // A fresh copy per case keeps changes from piling up across cases; equality is checked
        // both ways, and copies of the changed request must match it, which shows both copy kinds
        // carry that field.
        auto changed = base->mutableCopy();
        c.change(*changed);
        EXPECT_FALSE(changed->isEqual(*base));
        EXPECT_FALSE(base->isEqual(*changed));
        EXPECT_TRUE(changed->copy()->isEqual(*changed));
        EXPECT_TRUE(changed->mutableCopy()->isEqual(*changed));
    }
    // Header names compare without case, URLs by value.
    auto spelled = NSMutableURLRequest::requestWithURL(url("http://example.com/a"));
    // Same value under a lower-case name: equal, since header names compare without case.
    spelled->setValue("1", "x-a");
    EXPECT_TRUE(spelled->isEqual(*base));
}

// The MIME type is lower-cased and cut at its parameters, and the charset is unquoted and
// lower-cased. The length is -1 when Content-Length is missing or not a number, or when a
// non-identity Content-Encoding such as gzip is present. An identity coding in any case and with
// spaces, " Identity ", keeps 7. Names that only start alike, such as Content-Lengthy or
// Content-Language, are not read.
TEST(NSHTTPURLResponse, ReadsTypeEncodingAndLengthFromItsHeaders) {
    struct Case {
        NSHTTPHeaderFields headers;
        std::optional<std::string> mime;
        std::optional<std::string> encoding;
        int64_t length;
    };
    const Case cases[] = {
        {{{"content-type", "Text/HTML; Charset=\"UTF-8\""}, {"Content-Length", "42"}}, "text/html", "utf-8", 42},
        {{{"Content-Type", "application/json"}}, "application/json", std::nullopt, -1},
        {{{"Content-Length", "12"}, {"Content-Encoding", "gzip"}}, std::nullopt, std::nullopt, -1},
        {{{"Content-Length", "abc"}}, std::nullopt, std::nullopt, -1},
        {{}, std::nullopt, std::nullopt, -1},
        // Names in any case, an identity coding, and fields whose names look alike (the same
        // length, the same start) that must not be taken for the ones read.
        {{{"CONTENT-ENCODING", " Identity "}, {"content-length", "7"}, {"Content-Language", "en"},
          {"X-Content-Type", "text/plain"}},
         std::nullopt, std::nullopt, 7},
        {{{"Content-Location", "/a"}, {"Content-Language", "de"}, {"content-TYPE", "text/plain"}, {"Content-Lengthy", "9"}},
         "text/plain", std::nullopt, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.headers));
        auto r = NSHTTPURLResponse::create(url("http://example.com/x"), 200, "HTTP/1.1", c.headers);
        EXPECT_EQ(r->MIMEType(), c.mime);
        EXPECT_EQ(r->textEncodingName(), c.encoding);
        EXPECT_EQ(r->expectedContentLength(), c.length);
    }
    auto r = NSHTTPURLResponse::create(url("http://example.com/x"), 404, std::nullopt, {{"X-Thing", "v"}});
    EXPECT_EQ(r->valueForHTTPHeaderField("x-thing"), "v");
    EXPECT_EQ(r->statusCode(), 404);
    // Without a URL no response is made at all.
    EXPECT_EQ(NSHTTPURLResponse::create(nullptr, 200, std::nullopt, {}), nullptr);
}

// The name comes from Content-Disposition when present, otherwise from the last path component. A
// missing extension is taken from the MIME type: report with application/json gives report.json.
// Only the last component of a given name is used, so ../../etc/passwd gives passwd. Empty, dot
// and dot-dot names, also percent-encoded, give "Unknown".
TEST(NSHTTPURLResponse, SuggestedFilenameStaysInsideItsFolder) {
    struct Case {
        const char* url;
        NSHTTPHeaderFields headers;
        const char* expected;
    };
    const Case cases[] = {
        {"http://h/files/report.pdf", {}, "report.pdf"},
        {"http://h/files/report", {{"Content-Type", "application/json"}}, "report.json"},
        {"http://h/", {}, "Unknown"},
        {"http://h/x", {{"Content-Disposition", "attachment; filename=\"data.csv\""}}, "data.csv"},
        {"http://h/x", {{"Content-Disposition", "attachment; filename=../../etc/passwd"}}, "passwd"},
        {"http://h/files/..", {}, "Unknown"},
        {"http://h/files/%2E%2E", {}, "Unknown"},
        {"http://h/files/.", {}, "Unknown"},
        {"http://h/files/..", {{"Content-Disposition", "attachment; filename=.."}}, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(NSHTTPURLResponse::create(url(c.url), 200, std::nullopt, c.headers)->suggestedFilename(), c.expected);
    }
}

// Codes without text of their own fall back to their hundred's class, as 299, 399, 499 and 599
// show.
TEST(NSHTTPURLResponse, LocalizedStringForStatusCode) {
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(200), "no error");
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(404), "not found");
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(500), "internal server error");
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(299), "success");
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(399), "redirected");
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(499), "client error");
    EXPECT_EQ(NSHTTPURLResponse::localizedStringForStatusCode(599), "server error");
}

// The timeout code is -1001 in the URL error domain. The failing URL is stored twice, as a string
// and as an object. Without a URL the object key is absent.
TEST(NSURLError, ErrorsCarryTheFailingURLAndDescription) {
    auto e = NSURLErrorWithCode(NSURLErrorTimedOut, url("http://example.com/slow"));
    EXPECT_EQ(e->domain(), NSURLErrorDomain);
    EXPECT_EQ(e->code(), -1001);
    EXPECT_EQ(e->localizedDescription(), "The request timed out.");
    EXPECT_EQ(e->userInfo().at(Value(NSURLErrorFailingURLStringErrorKey)).stringValue(), "http://example.com/slow");
    EXPECT_TRUE(e->userInfo().at(Value(NSURLErrorFailingURLErrorKey)).objectAs<NSURL>());
    EXPECT_FALSE(NSURLErrorWithCode(NSURLErrorCancelled, nullptr)->userInfo().count(Value(NSURLErrorFailingURLErrorKey)));
}

// The default kind uses the shared cache, a 60-second request timeout and a 7 × 24 × 3600 =
// 604800-second resource timeout. The ephemeral kind gets a cache of its own. A copy keeps the
// values it was taken with, since changes made to def after copying do not reach it.
TEST(NSURLSessionConfiguration, KindsAndCopies) {
    auto def = NSURLSessionConfiguration::defaultSessionConfiguration();
    EXPECT_EQ(def->URLCache(), NSURLCache::sharedURLCache());
    EXPECT_EQ(def->timeoutIntervalForRequest(), 60.0);
    EXPECT_EQ(def->timeoutIntervalForResource(), 7 * 24 * 3600.0);
    auto eph = NSURLSessionConfiguration::ephemeralSessionConfiguration();
    EXPECT_TRUE(eph->isEphemeral());
    EXPECT_NE(eph->URLCache(), NSURLCache::sharedURLCache());
    auto bg = NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("sync");
    EXPECT_EQ(bg->identifier(), "sync");
    def->setHTTPAdditionalHeaders({{"X-A", "1"}});
    auto copy = def->copy();
    def->setHTTPAdditionalHeaders({});
    def->setTimeoutIntervalForRequest(1);
    EXPECT_EQ(copy->HTTPAdditionalHeaders().size(), 1u);
    EXPECT_EQ(copy->timeoutIntervalForRequest(), 60.0);
}

}  // namespace
