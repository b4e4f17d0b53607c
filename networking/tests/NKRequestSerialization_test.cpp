// Query escaping and flattening, the placement of parameters, default headers, the request
// properties, the JSON / property-list bodies and their errors, copying and archiving.

#include <gtest/gtest.h>

#include <networking/NKHTTPRequestSerializer.h>
#include <networking/NKJSONRequestSerializer.h>
#include <networking/NKPropertyListRequestSerializer.h>
#include <networking/NKQueryString.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_foundation/NSLocale.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/PercentEncoding.h>
#include <platform_net/NSURLError.h>

#include <cmath>

namespace {

std::string bodyText(const NSMutableURLRequestPtr& request) {
    const auto& body = request->HTTPBody();
    return body ? std::string(body->begin(), body->end()) : std::string("<none>");
}

TEST(NKQueryEscaping, EscapesEverythingOutsideTheQueryComponentSet) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"a b&c=d", "a%20b%26c%3Dd"},
        {"/?", "/?"},
        {"-._~AZaz09", "-._~AZaz09"},
        {":#[]@!$&'()*+,;=", "%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"", ""},
    };
    // Each input is streamed with its failure so a broken row names itself. The cases show that
    // "/" and "?" pass through unchanged, that every delimiter such as "&", "=", "#" or "+" is
    // percent-escaped, and that multi-byte UTF-8 is escaped byte by byte.
    for (const auto& c : cases) EXPECT_EQ(NKEscapeQueryComponent(c.in), c.out) << c.in;
}

// Batches of 50 UTF-16 units would cut surrogate pairs and joined emoji sequences if they
// were not widened; a cut shows as an escaped replacement character.
TEST(NKQueryEscaping, LongRunsOfComposedCharactersEscapeAsTheirPartsDo) {
    const std::string sequences[] = {
        "\xF0\x9F\x98\x80",                                                  // one surrogate pair
        "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // family, joined
        "e\xCC\x81\xCC\xA3",                                                 // base with two marks
    };
    for (const auto& unit : sequences) {
        std::string text, expected;
        // 120 copies make each text run over many batches, so batch boundaries must fall inside
        // some sequences unless the batches are widened.
        for (int i = 0; i < 120; ++i) {
            text += unit;
            // The expected text escapes each sequence on its own, so any difference in the long
            // run can only come from a batch boundary changing the output.
            expected += NKEscapeQueryComponent(unit);
        }
        EXPECT_EQ(NKEscapeQueryComponent(text), expected);
        // Decoding the escaped run must give back the exact input, which shows no bytes were
        // replaced or lost at a boundary.
        EXPECT_EQ(NSString::stringByRemovingPercentEncoding(NKEscapeQueryComponent(text)), text);
    }
}

TEST(NKQueryFlattening, NestedParametersBecomeSortedBracketedPairs) {
    struct Case { Value parameters; const char* query; };
    // Keys come out sorted and arrays add "[]". Nested dictionaries add "[key]", so c.d=2 becomes
    // c%5Bd%5D=2. A null value gives a bare field with no "=". Sets are sorted too. true and false
    // become 1 and 0.
    const Case cases[] = {
        {Value::dict({{"b", 1}, {"a", Value::array({"x", "y"})}, {"c", Value::dict({{"e", Value()}, {"d", 2}})}}),
         "a%5B%5D=x&a%5B%5D=y&b=1&c%5Bd%5D=2&c%5Be%5D"},
        {Value::dict({{"s", Value::set({"b", "a", "c"})}}), "s=a&s=b&s=c"},
        {Value::dict({{"t", true}, {"f", false}, {"d", 1.5}}), "d=1.5&f=0&t=1"},
        {Value::dict({{"u", Value::array({Value::dict({{"n", "v w"}})})}}), "u%5B%5D%5Bn%5D=v%20w"},
        {Value::dict({{"B", 1}, {"a", 2}}), "B=1&a=2"},  // case-sensitive order
        {Value::dict({}), ""},
    };
    // An empty dictionary must flatten to the empty string rather than a lone separator.
    for (const auto& c : cases) EXPECT_EQ(NKQueryStringFromDictionary(c.parameters), c.query);
}

TEST(NKQueryFlattening, PairsKeepFieldsUnescaped) {
    // The null first argument is the top level. The nested path user → tags → array gives a single
    // pair whose field keeps its brackets unescaped; escaping is applied only when pairs are
    // joined into a query.
    auto pairs = NKFlattenQueryPairs(Value(), Value::dict({{"user", Value::dict({{"tags", Value::array({"a"})}})}}));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].field(), Value("user[tags][]"));
    EXPECT_EQ(pairs[0].value(), Value("a"));
}

class NKRequestSerializerTest : public ::testing::Test {
protected:
    // Fixing the preferred languages makes the Accept-Language default predictable. TearDown
    // clears the override so later tests see the platform's own list again.
    void SetUp() override { NSLocale::setPreferredLanguages(std::vector<std::string>{"en-US", "ru"}); }
    void TearDown() override { NSLocale::setPreferredLanguages(std::nullopt); }

    // Passes a local error slot when the caller gives none, so the serializer always has a slot to
    // write into.
    NSMutableURLRequestPtr build(const NKHTTPRequestSerializer& s, const std::string& method, const std::string& url,
                                 const Value& parameters, NSErrorPtr* error = nullptr) {
        NSErrorPtr local;
        auto request = s.requestWithMethod(method, url, parameters, error ? error : &local);
        return request;
    }
};

TEST_F(NKRequestSerializerTest, ParametersGoIntoTheURLForURIMethodsAndIntoTheBodyOtherwise) {
    auto s = NKHTTPRequestSerializer::serializer();
    struct Case { const char* method; const char* url; Value parameters; const char* expectedURL; const char* body; };
    // GET, DELETE and HEAD put parameters in the URL, and the method is matched case-insensitively
    // ("get"). PUT and POST put them in a form body. A POST with null parameters still gets an
    // empty body ("") rather than none.
    const Case cases[] = {
        {"GET", "http://h/p", Value::dict({{"a", 1}}), "http://h/p?a=1", "<none>"},
        {"GET", "http://h/p?x=1", Value::dict({{"a", 1}}), "http://h/p?x=1&a=1", "<none>"},
        // The query goes before a fragment: after the "#" it would never be sent.
        {"GET", "http://h/p#top", Value::dict({{"a", 1}}), "http://h/p?a=1#top", "<none>"},
        {"GET", "http://h/p?x=1#top", Value::dict({{"a", 1}}), "http://h/p?x=1&a=1#top", "<none>"},
        {"GET", "http://h/p?x=1#", Value::dict({{"a", 1}}), "http://h/p?x=1&a=1#", "<none>"},
        {"GET", "http://h/p", Value::dict({}), "http://h/p", "<none>"},
        {"get", "http://h/p", Value::dict({{"a", 1}}), "http://h/p?a=1", "<none>"},
        {"DELETE", "http://h/p", Value::dict({{"a", 1}}), "http://h/p?a=1", "<none>"},
        {"HEAD", "http://h/p", Value(), "http://h/p", "<none>"},
        {"PUT", "http://h/p", Value::dict({{"a", 1}}), "http://h/p", "a=1"},
        {"POST", "http://h/p", Value(), "http://h/p", ""},
    };
    for (const auto& c : cases) {
        auto request = build(*s, c.method, c.url, c.parameters);
        ASSERT_TRUE(request) << c.method;
        EXPECT_EQ(request->URL()->absoluteString(), c.expectedURL) << c.method << " " << c.url;
        EXPECT_EQ(bodyText(request), c.body) << c.method;
        // Every case with a body, even an empty one, must carry the form Content-Type, and a case
        // with no body must carry no Content-Type.
        if (std::string(c.body) != "<none>") {
            EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
        } else {
            EXPECT_FALSE(request->valueForHTTPHeaderField("Content-Type"));
        }
    }
}

TEST_F(NKRequestSerializerTest, RequestHeadersWinOverDefaultsInAnyLetterCase) {
    auto s = NKHTTPRequestSerializer::serializer();
    s->setValue(std::string("yes"), "X-Default");
    auto request = std::make_shared<NSMutableURLRequest>(NSURL::URLWithString("http://h/"));
    request->setHTTPMethod("POST");
    // Lowercase names check that matching against the serializer's defaults ignores letter case.
    request->setValue(std::string("mine"), "user-agent");
    request->setValue(std::string("text/plain"), "content-type");
    NSErrorPtr error;
    auto out = s->requestBySerializingRequest(request, Value::dict({{"a", 1}}), &error);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->valueForHTTPHeaderField("User-Agent"), "mine");
    EXPECT_EQ(out->valueForHTTPHeaderField("Content-Type"), "text/plain");
    EXPECT_EQ(out->valueForHTTPHeaderField("X-Default"), "yes");
    // Comes from the languages set in SetUp, with q starting at 1 and falling by 0.1 for each
    // later language.
    EXPECT_EQ(out->valueForHTTPHeaderField("Accept-Language"), "en-US;q=1, ru;q=0.9");
    std::size_t agents = 0;
    // Counts both spellings so that a default added next to the request's own lowercase header
    // would show up as a second entry.
    for (const auto& [name, value] : out->allHTTPHeaderFields()) agents += (name == "User-Agent" || name == "user-agent");
    EXPECT_EQ(agents, 1u);
}

TEST_F(NKRequestSerializerTest, AcceptLanguageListsAtMostSixLanguages) {
    EXPECT_EQ(NKAcceptLanguageHeader({}), "");
    // Only the first six languages are kept. q drops by 0.1 per place, so the sixth, f, gets 0.5
    // and g through i are dropped.
    EXPECT_EQ(NKAcceptLanguageHeader({"a", "b", "c", "d", "e", "f", "g", "h", "i"}),
              "a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5");
    // A serializer made after the list is emptied gets an empty Accept-Language, so the header is
    // computed when the serializer is created.
    NSLocale::setPreferredLanguages(std::vector<std::string>{});
    EXPECT_EQ(NKHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("Accept-Language"), "");
}

TEST_F(NKRequestSerializerTest, UserAgentIsASCII) {
    auto agent = NKHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("User-Agent");
    ASSERT_TRUE(agent);
    EXPECT_NE(agent->find("; iOS "), std::string::npos);
    EXPECT_NE(agent->find("Scale/"), std::string::npos);
    // The expected result shows every non-ASCII character converted or stripped to ASCII. The last
    // character is dropped entirely, which leaves the space before it at the end.
    auto ascii = NKTransliterateToASCII("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 caf\xC3\xA9 \xE2\x98\x83");
    ASSERT_TRUE(ascii);
    EXPECT_EQ(*ascii, "Privet cafe ");
}

TEST_F(NKRequestSerializerTest, RequestPropertiesApplyOnlyOnceSet) {
    auto s = NKHTTPRequestSerializer::serializer();
    auto untouched = build(*s, "GET", "http://h/", Value());
    // An untouched serializer leaves the request's own defaults in place.
    EXPECT_EQ(untouched->timeoutInterval(), NSURLRequest::DefaultTimeoutInterval);
    EXPECT_TRUE(untouched->HTTPShouldHandleCookies());

    s->setTimeoutInterval(s->timeoutInterval());  // the value it already had still counts
    s->setHTTPShouldHandleCookies(false);
    s->setCachePolicy(NSURLRequestReturnCacheDataElseLoad);
    auto request = build(*s, "GET", "http://h/", Value());
    // The serializer reports 0 before anything is set, so re-setting that same value sends a 0
    // timeout, whereas the untouched serializer above left the request's default. Being set, not
    // the value, is what makes a property apply.
    EXPECT_EQ(request->timeoutInterval(), 0);
    EXPECT_FALSE(request->HTTPShouldHandleCookies());
    EXPECT_EQ(request->cachePolicy(), NSURLRequestReturnCacheDataElseLoad);
    EXPECT_TRUE(request->allowsCellularAccess());  // never set: the request's default
    // Only the three setters called above are recorded, which is why allowsCellularAccess kept the
    // request's default.
    EXPECT_EQ(s->mutableObservedChangedKeyPaths(),
              (std::set<std::string>{"timeoutInterval", "HTTPShouldHandleCookies", "cachePolicy"}));
}

TEST_F(NKRequestSerializerTest, QueryStyleAndBlock) {
    auto s = NKHTTPRequestSerializer::serializer();
    // The callback replaces the whole query; here it receives the two parameters and reports their
    // count.
    s->setQueryStringSerializationWithBlock([](const NSURLRequestPtr&, const Value& p, NSErrorPtr*) {
        return "n=" + std::to_string(p.count());
    });
    EXPECT_EQ(build(*s, "GET", "http://h/", Value::dict({{"a", 1}, {"b", 2}}))->URL()->absoluteString(),
              "http://h/?n=2");

    // An error written by the callback fails the request, and its code 7 reaches the caller
    // unchanged.
    s->setQueryStringSerializationWithBlock([](const NSURLRequestPtr&, const Value&, NSErrorPtr* error) {
        *error = NSError::errorWithDomain("test", 7);
        return std::string();
    });
    NSErrorPtr error;
    EXPECT_FALSE(s->requestWithMethod("POST", "http://h/", Value::dict({{"a", 1}}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 7);

    // A callback's text that no URL can carry fails the request instead of sending it without
    // its parameters; in a body it is sent as given.
    s->setQueryStringSerializationWithBlock([](const NSURLRequestPtr&, const Value&, NSErrorPtr*) {
        return std::string("a b|c");
    });
    error = nullptr;
    EXPECT_FALSE(s->requestWithMethod("GET", "http://h/", Value::dict({{"a", 1}}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSURLErrorDomain);
    EXPECT_EQ(error->code(), NSURLErrorBadURL);
    // The failing URL string is the base URL joined to the callback's text with "?", exactly as
    // the callback returned it.
    EXPECT_EQ(Value(error->userInfo()).objectForKey(Value(NSURLErrorFailingURLStringErrorKey)), Value("http://h/?a b|c"));
    EXPECT_EQ(bodyText(build(*s, "POST", "http://h/", Value::dict({{"a", 1}}))), "a b|c");

    // Nor does a body go out empty when the string encoding cannot carry the callback's text.
    s->setStringEncoding(NSASCIIStringEncoding);
    s->setQueryStringSerializationWithBlock([](const NSURLRequestPtr&, const Value&, NSErrorPtr*) {
        return std::string("n=caf\xC3\xA9");
    });
    error = nullptr;
    EXPECT_FALSE(s->requestWithMethod("POST", "http://h/", Value::dict({{"a", 1}}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error->code(), 517);
    s->setStringEncoding(NSUTF8StringEncoding);
    EXPECT_EQ(bodyText(build(*s, "POST", "http://h/", Value::dict({{"a", 1}}))), "n=caf\xC3\xA9");
    // Without parameters there is nothing to lose: an encoding the platform does not know still
    // gives the empty form body, and multipart requests (which start from it) still build.
    s->setStringEncoding(0xDEAD);
    auto empty = build(*s, "POST", "http://h/", Value());
    ASSERT_TRUE(empty);
    EXPECT_EQ(bodyText(empty), "");
    error = nullptr;
    // A null form-data block argument with null parameters must still produce a request and leave
    // the error slot empty.
    EXPECT_TRUE(s->multipartFormRequestWithMethod("POST", "http://h/", Value(), nullptr, &error));
    EXPECT_FALSE(error);
    s->setStringEncoding(NSUTF8StringEncoding);

    // Style 1 drops the callback, and with it parameters produce neither a query nor body text:
    // the URL stays bare and the POST body is empty.
    s->setQueryStringSerializationWithStyle(1);  // clears the block; no query at all
    EXPECT_EQ(build(*s, "GET", "http://h/", Value::dict({{"a", 1}}))->URL()->absoluteString(), "http://h/");
    EXPECT_EQ(bodyText(build(*s, "POST", "http://h/", Value::dict({{"a", 1}}))), "");
}

TEST_F(NKRequestSerializerTest, BadURLStringIsAnErrorNotAnEmptyRequest) {
    NSErrorPtr error;
    // An unparseable URL string gives a null request with code -1000 rather than a request with no
    // URL.
    EXPECT_FALSE(NKHTTPRequestSerializer::serializer()->requestWithMethod("GET", "not a url", Value(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1000);
}

TEST_F(NKRequestSerializerTest, HeadersAndAuthorization) {
    auto s = NKHTTPRequestSerializer::serializer();
    // The password's colon is kept inside the single Basic credential shown in the expected value.
    s->setAuthorizationHeaderFieldWithUsername("user", "pa:ss");
    EXPECT_EQ(s->valueForHTTPHeaderField("Authorization"), "Basic dXNlcjpwYTpzcw==");
    // Lookups on the serializer's own header map match names exactly, unlike lookups on a request.
    EXPECT_FALSE(s->valueForHTTPHeaderField("authorization"));  // exact names on the serializer
    s->clearAuthorizationHeader();
    EXPECT_FALSE(s->valueForHTTPHeaderField("Authorization"));
    s->setValue(std::string("1"), "X-A");
    // Setting nullopt removes the entry altogether instead of storing an empty value, so the count
    // is 0.
    s->setValue(std::nullopt, "X-A");
    EXPECT_EQ(s->HTTPRequestHeaders().count("X-A"), 0u);
}

TEST_F(NKRequestSerializerTest, JSONBodiesAndTheirErrors) {
    auto s = NKJSONRequestSerializer::serializer();
    // GET still uses the URL query; only body methods get JSON.
    auto get = build(*s, "GET", "http://h/", Value::dict({{"a", 1}}));
    EXPECT_EQ(get->URL()->absoluteString(), "http://h/?a=1");
    EXPECT_FALSE(get->HTTPBody());

    // The null inside the array must survive into the JSON body and come back as null when the
    // body is parsed.
    auto post = build(*s, "POST", "http://h/", Value::dict({{"a", Value::array({1, Value(), "x"})}}));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->valueForHTTPHeaderField("Content-Type"), "application/json");
    EXPECT_EQ(NSJSONSerialization::JSONObjectWithData(*post->HTTPBody()),
              Value::dict({{"a", Value::array({1, Value(), "x"})}}));

    // Unlike the form serializer, a JSON POST with null parameters gets no body and no
    // Content-Type at all.
    auto bare = build(*s, "POST", "http://h/", Value());
    EXPECT_FALSE(bare->HTTPBody());
    EXPECT_FALSE(bare->valueForHTTPHeaderField("Content-Type"));

    // These are a NaN number, a bare top-level string, a data value and a non-string key. Each
    // must be rejected before any request is built.
    const Value invalid[] = {Value::dict({{"n", std::nan("")}}), Value("fragment"),
                             Value::dict({{"d", Value::data("x", 1)}}), Value::dict({{1, 2}})};
    for (const auto& parameters : invalid) {
        NSErrorPtr error;
        EXPECT_FALSE(s->requestWithMethod("POST", "http://h/", parameters, &error)) << parameters.description();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "com.netkit.error.serialization.request");
        EXPECT_EQ(error->code(), -1016);
        EXPECT_EQ(error->localizedFailureReason(), "The `parameters` argument is not valid JSON.");
        // The same parameters must also fail, without a crash, when the caller gives no error
        // slot.
        EXPECT_FALSE(s->requestWithMethod("POST", "http://h/", parameters, nullptr));
    }
}

TEST_F(NKRequestSerializerTest, PropertyListBodiesAndWriterErrors) {
    auto s = NKPropertyListRequestSerializer::serializer();
    // The tests expect a new property-list serializer to report format 100.
    EXPECT_EQ(s->format(), 100u);
    auto post = build(*s, "PUT", "http://h/", Value::dict({{"a", Value::array({1, "x"})}}));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->valueForHTTPHeaderField("Content-Type"), "application/x-plist");
    const std::string text = bodyText(post);
    // The default format yields a body that contains a "<plist" tag and parses back to the same
    // dictionary.
    EXPECT_NE(text.find("<plist"), std::string::npos);
    EXPECT_EQ(NSPropertyListSerialization::propertyListWithData(*post->HTTPBody()),
              Value::dict({{"a", Value::array({1, "x"})}}));

    NSErrorPtr error;
    // A null value has no property-list form, so the writer's error, in the Cocoa domain, fails
    // the request.
    EXPECT_FALSE(s->requestWithMethod("POST", "http://h/", Value::dict({{"null", Value()}}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
}

TEST_F(NKRequestSerializerTest, CopiesCarryHeadersStyleAndSubclassFieldsOnly) {
    auto s = NKJSONRequestSerializer::serializerWithWritingOptions(1);
    s->setValue(std::string("v"), "X-Copied");
    s->setStringEncoding(NSASCIIStringEncoding);
    s->setHTTPMethodsEncodingParametersInURI({"GET"});
    s->setQueryStringSerializationWithStyle(3);
    // The cast checks that copy() kept the JSON subclass, which the subclass field writingOptions
    // depends on.
    auto copy = std::dynamic_pointer_cast<NKJSONRequestSerializer>(s->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->valueForHTTPHeaderField("X-Copied"), "v");
    EXPECT_EQ(copy->writingOptions(), 1u);
    EXPECT_EQ(copy->queryStringSerializationStyle(), 3u);
    // The ASCII encoding and the narrowed method set are not carried, so the copy falls back to
    // UTF-8 and to GET, HEAD and DELETE.
    EXPECT_EQ(copy->stringEncoding(), NSUTF8StringEncoding);
    EXPECT_EQ(copy->HTTPMethodsEncodingParametersInURI(), (std::set<std::string>{"GET", "HEAD", "DELETE"}));
    // The header maps are separate: changing the copy's header leaves the original's value as it
    // was.
    copy->setValue(std::string("w"), "X-Copied");
    EXPECT_EQ(s->valueForHTTPHeaderField("X-Copied"), "v");

    // The query callback travels with a copy; the request properties set on the original do not.
    auto base = NKHTTPRequestSerializer::serializer();
    base->setQueryStringSerializationWithBlock(
        [](const NSURLRequestPtr&, const Value&, NSErrorPtr*) { return std::string("q=1"); });
    base->setTimeoutInterval(5);
    auto baseCopy = base->copy();
    // The copy starts with no observed key paths, so the timeout of 5 set on base is not applied
    // through it.
    EXPECT_TRUE(baseCopy->mutableObservedChangedKeyPaths().empty());
    auto request = build(*baseCopy, "GET", "http://h/", Value::dict({{"a", 1}}));
    ASSERT_TRUE(request);
    // The copied callback, not the default flattening, produced the query.
    EXPECT_EQ(request->URL()->absoluteString(), "http://h/?q=1");
    EXPECT_EQ(request->timeoutInterval(), NSURLRequest::DefaultTimeoutInterval);
}

TEST_F(NKRequestSerializerTest, ArchivesRoundTripUnderSecureCoding) {
    auto s = NKPropertyListRequestSerializer::serializerWithFormat(200, 0);
    s->setValue(std::string("v"), "X-Archived");
    s->setValue(std::nullopt, "User-Agent");  // the archived map replaces the decoder's fresh defaults
    s->setQueryStringSerializationWithStyle(2);
    NSErrorPtr error;
    // true archives under secure coding, and an empty result means archiving failed, with the
    // reason in error.
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(s), true, &error);
    ASSERT_FALSE(data.empty()) << (error ? error->description() : "");
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("NKPropertyListRequestSerializer", data, &error)
                       .objectAs<NKPropertyListRequestSerializer>();
    ASSERT_TRUE(decoded) << (error ? error->description() : "");
    EXPECT_EQ(decoded->valueForHTTPHeaderField("X-Archived"), "v");
    // Comparing the whole map shows that the removed User-Agent stayed removed after decoding.
    EXPECT_EQ(decoded->HTTPRequestHeaders(), s->HTTPRequestHeaders());
    // The format and style given before archiving both come back unchanged.
    EXPECT_EQ(decoded->format(), 200u);
    EXPECT_EQ(decoded->queryStringSerializationStyle(), 2u);
}

}  // namespace
