// The record helpers: header and body size estimates, dates in milliseconds, and the
// own-host filter over the kit's four configuration hosts.

#include <gtest/gtest.h>

#include <monitoring_monitors/ZUDNetworkFilter.h>
#include <monitoring_monitors/ZUDNetworkSizes.h>
#include <monitoring_services/ZUDCollectionHosts.h>

namespace {

using namespace zud_network_sizes;

// Checks the request-record helpers against hand-worked numbers. Header sizes add each field's
// name and value in UTF-8 bytes plus four per field. A request body counts only when the method is
// not exactly "GET". Dates become whole milliseconds since 1970. The network filter turns down
// URLs aimed at one of the four configured collection hosts, which this test installs through
// setForTesting.
TEST(NetworkSizes, HeaderEstimatesCountNameValueAndFourBytesInUTF8) {
    auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString("http://127.0.0.1/x"));
    EXPECT_EQ(zudNetworkRequestHeaderSize(*request), 0);
    request->setValue(std::string("abc"), "X-A");       // 3 + 3 + 4
    request->setValue(std::string("\u00e9t\u00e9"), "X-B");  // 3 + 5 bytes + 4
    // Total 22: "X-A"/"abc" gives 10, and "X-B"/"été" gives 12, because each é takes two bytes in
    // UTF-8.
    EXPECT_EQ(zudNetworkRequestHeaderSize(*request), 10 + 12);

    auto empty = NSHTTPURLResponse::create(NSURL::URLWithString("http://h/"), 200, std::string("HTTP/1.1"), NSHTTPHeaderFields{});
    // A response without header fields measures 0 even with a status and protocol string, so
    // neither of those is counted.
    EXPECT_EQ(zudNetworkResponseHeaderSize(*empty), 0);
    auto response = NSHTTPURLResponse::create(NSURL::URLWithString("http://h/"), 200, std::string("HTTP/1.1"),
                                              NSHTTPHeaderFields{{"Content-Length", "5"}});
    EXPECT_EQ(zudNetworkResponseHeaderSize(*response), 14 + 1 + 4);
}

TEST(NetworkSizes, BodySizeIsZeroForAGetAndTheBodyLengthOtherwise) {
    struct Case {
        const char* method;
        std::optional<std::vector<uint8_t>> body;
        int64_t expected;
    };
    // Only the exact uppercase "GET" zeroes the size: "get" with the same ten bytes counts 10. A
    // missing body and an empty body both give 0.
    const Case cases[] = {
        {"GET", std::vector<uint8_t>(10, 'x'), 0},
        {"get", std::vector<uint8_t>(10, 'x'), 10},
        {"POST", std::vector<uint8_t>(10, 'x'), 10},
        {"POST", std::nullopt, 0},
        {"PUT", std::vector<uint8_t>{}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString("http://127.0.0.1/x"));
        request->setHTTPMethod(c.method);
        request->setHTTPBody(c.body);
        EXPECT_EQ(zudNetworkRequestBodySize(*request), c.expected);
    }
}

TEST(NetworkSizes, DatesBecomeWholeMillisecondsSince1970) {
    // 0.1239 s is 123.9 ms, and the expected 123 shows the fraction is cut down, not rounded.
    EXPECT_EQ(ZPKUTCIntervalMS(NSDate::dateWithTimeIntervalSince1970(1700000000.1239)), 1700000000123);
    EXPECT_EQ(ZPKUTCIntervalMS(NSDate::dateWithTimeIntervalSince1970(0)), 0);
}

// A configured host with a port matches only that port. A URL without a port is compared on its
// scheme's port, so https to apm.example (443) passes while 8443 does not. A host configured
// without a port matches any port. Anything that is not a non-empty string is invalid. A URL with
// no host, or one that fails to parse, is valid.
TEST(NetworkFilter, OnlyTheKitsFourHostsAndTheirPortsAreNotValid) {
    ZUDCollectionHosts hosts;
    hosts.configDomestic = "apm.example:8443";
    hosts.configInternational = "apm-intl.example";
    hosts.configPreReleaseDomestic = "pre.example";
    hosts.configPreReleaseInternational = "127.0.0.2:9000";
    hosts.statisticsDomestic = "stats.example";
    // The hosts are process-wide, so resetForTesting at the end puts the real ones back for later
    // tests.
    ZUDCollectionHosts::setForTesting(hosts);
    struct Case {
        const char* what;
        Value text;
        bool valid;
    };
    const Case cases[] = {
        {"not a string", Value(int64_t{5}), false},
        {"null", Value(), false},
        {"empty", Value(""), false},
        {"an app host", Value("http://127.0.0.1:8080/catalogue"), true},
        {"domestic on its port", Value("https://apm.example:8443/apm_logs"), false},
        {"domestic's name on another port: a service beside the kit's", Value("https://apm.example/apm_logs"), true},
        {"international", Value("https://apm-intl.example:1/x"), false},
        {"pre-release", Value("http://pre.example/"), false},
        {"pre-release international on 127.0.0.2", Value("http://127.0.0.2:9000/apm_cc"), false},
        {"an app server on the same address", Value("http://127.0.0.2:1234/catalogue"), true},
        {"the scheme's port is the one compared", Value("http://apm.example:8443/x"), false},
        {"case differs", Value("https://APM.example/x"), true},
        {"the statistics host is not one of the four", Value("https://stats.example/x"), true},
        {"no host", Value("file:///tmp/x"), true},
        {"not a URL", Value("http://[::1"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ZUDNetworkFilter::isValidForUrlStr(c.text), c.valid);
    }
    ZUDCollectionHosts::resetForTesting();
}

}  // namespace
