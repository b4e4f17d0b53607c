// The kit's request serializers beside the app's: the same requests from the same input,
// the kit's own classes for serializers, builders and body streams, and a multipart body
// that an independent MIME parser reads back part for part.

#include <gtest/gtest.h>

#include <networking/NKHTTPRequestSerializer.h>
#include <networking/NKJSONRequestSerializer.h>
#include <networking/NKPropertyListRequestSerializer.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <sdk_http/ZPKNKMultipartFormData.h>
#include <sdk_http/ZPKNKURLRequestSerialization.h>

#include "../../networking/tests/NKMultipartTestSupport.h"

namespace {

// Returns an empty string when the request has no HTTP body, so two bodyless requests compare
// equal.
std::string bodyText(const NSURLRequestPtr& request) {
    const auto& body = request->HTTPBody();
    return body ? std::string(body->begin(), body->end()) : std::string();
}

// Keys come out sorted (a, b, c). An array gives repeated "a[]" pairs, a nested dictionary gives
// "c[d]", and the brackets, space and "&" are percent-escaped.
TEST(ZPKNKQueryString, SortedEscapedPairs) {
    const Value parameters = Value::dict({{"b", "x y&z"}, {"a", Value::array({1, 2})}, {"c", Value::dict({{"d", "\xC3\xA9"}})}});
    // The two UTF-8 bytes in the nested value are escaped one byte at a time, as %C3%A9.
    EXPECT_EQ(ZPKNKQueryStringFromDictionary(parameters), "a%5B%5D=1&a%5B%5D=2&b=x%20y%26z&c%5Bd%5D=%C3%A9");
    EXPECT_EQ(ZPKNKQueryStringFromDictionary(parameters), NKQueryStringFromDictionary(parameters));
    // Flattening with a null key gives four pairs in the same sorted order: a[]=1, a[]=2, b, c[d];
    // so the nested one is pairs[3].
    auto pairs = ZPKNKFlattenQueryPairs(Value(), parameters);
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[3].URLEncodedStringValue(), "c%5Bd%5D=%C3%A9");
    // "/" and "?" are left unescaped in a component, while the space becomes %20.
    EXPECT_EQ(ZPKNKEscapeQueryComponent("a b/?"), "a%20b/?");
    EXPECT_EQ(ZPKNKObservedRequestKeyPaths().front(), "allowsCellularAccess");
}

// For each serializer kind and method, the kit and app serializers get the same parameters and
// must give the same URL, body and headers.
TEST(ZPKNKRequestSerializers, BuildTheSameRequestsAsTheApps) {
    struct Case {
        const char* name;
        std::shared_ptr<NKHTTPRequestSerializerCore> kit, app;
        const char* method;
    };
    // GET puts the form parameters into the URL query, while the other methods put them in the
    // body; the bodyText and URL checks cover both cases.
    const Case cases[] = {
        {"form, GET", ZPKNKHTTPRequestSerializer::serializer(), NKHTTPRequestSerializer::serializer(), "GET"},
        {"form, POST", ZPKNKHTTPRequestSerializer::serializer(), NKHTTPRequestSerializer::serializer(), "POST"},
        {"JSON, PUT", ZPKNKJSONRequestSerializer::serializer(), NKJSONRequestSerializer::serializer(), "PUT"},
        {"property list, PATCH", ZPKNKPropertyListRequestSerializer::serializer(),
         NKPropertyListRequestSerializer::serializer(), "PATCH"},
    };
    const Value parameters = Value::dict({{"q", "a b"}, {"n", 3}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides get the same timeout, so the header comparison is not thrown off by it, and
        // the kit's request must carry it as 7.
        c.kit->setTimeoutInterval(7);
        c.app->setTimeoutInterval(7);
        NSErrorPtr kitError, appError;
        auto kit = c.kit->requestWithMethod(c.method, "http://example.test/p", parameters, &kitError);
        auto app = c.app->requestWithMethod(c.method, "http://example.test/p", parameters, &appError);
        ASSERT_TRUE(kit && app);
        EXPECT_EQ(kit->URL()->absoluteString(), app->URL()->absoluteString());
        EXPECT_EQ(bodyText(kit), bodyText(app));
        EXPECT_EQ(kit->allHTTPHeaderFields(), app->allHTTPHeaderFields());
        EXPECT_EQ(kit->timeoutInterval(), 7);
    }
    NSErrorPtr error;
    // An empty URL string gives no request and sets the error.
    EXPECT_FALSE(ZPKNKHTTPRequestSerializer::serializer()->requestWithMethod("GET", "", Value(), &error));
    EXPECT_TRUE(error);
}

// The JSON serializer's class, writing options and custom header must survive both copy() and a
// keyed archive round trip.
TEST(ZPKNKRequestSerializers, OwnClassesInCopiesAndArchives) {
    auto json = ZPKNKJSONRequestSerializer::serializerWithWritingOptions(1);
    json->setValue("v", "X-Kit");
    // Its superclass is the kit's HTTP serializer, and it is not a kind of the app's HTTP
    // serializer class.
    EXPECT_EQ(json->objcClass().superclass()->name(), "ZPKNKHTTPRequestSerializer");
    EXPECT_FALSE(json->isKindOfClass(&NKHTTPRequestSerializer::classObject()));
    auto copy = std::dynamic_pointer_cast<ZPKNKJSONRequestSerializer>(json->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->writingOptions(), 1u);
    EXPECT_EQ(copy->valueForHTTPHeaderField("X-Kit"), "v");

    NSErrorPtr error;
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(json), true, &error);
    ASSERT_FALSE(data.empty()) << (error ? error->description() : "");
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("ZPKNKJSONRequestSerializer", data, &error)
                       .objectAs<ZPKNKJSONRequestSerializer>();
    ASSERT_TRUE(decoded) << (error ? error->description() : "");
    EXPECT_EQ(decoded->writingOptions(), 1u);
    EXPECT_EQ(decoded->valueForHTTPHeaderField("X-Kit"), "v");
}

// With no parameters and a null construction block, the request gets no body stream, no
// Content-Length, and a Content-Type that is either absent or not multipart.
TEST(ZPKNKMultipart, WithoutPartsTheRequestKeepsNoBody) {
    NSErrorPtr error;
    auto request = ZPKNKHTTPRequestSerializer::serializer()->multipartFormRequestWithMethod(
        "POST", "http://example.test/upload", Value(), nullptr, &error);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->HTTPBodyStream());
    EXPECT_FALSE(request->valueForHTTPHeaderField("Content-Length"));
    auto type = request->valueForHTTPHeaderField("Content-Type");
    EXPECT_TRUE(!type || type->find("multipart") == std::string::npos);
}

TEST(ZPKNKMultipart, FormValuesTheEncodingCannotHoldAreLeftOut) {
    // Values are encoded with the serializer's encoding; one that encoding cannot hold is
    // skipped, the others still go out (the part headers are always UTF-8).
    struct Case {
        const char* name;
        NSStringEncoding encoding;
        // keepsAccented says whether the "city" part, with its name header and its value, should
        // appear at all.
        bool keepsAccented;
    };
    const Case cases[] = {
        {"UTF-8", NSUTF8StringEncoding, true},
        {"ASCII", NSASCIIStringEncoding, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto serializer = ZPKNKHTTPRequestSerializer::serializer();
        serializer->setStringEncoding(c.encoding);
        NSErrorPtr error;
        // "city" holds non-ASCII UTF-8 and "n" a number, so the ASCII case drops only "city" while
        // "n" still goes out.
        auto request = serializer->multipartFormRequestWithMethod(
            "POST", "http://example.test/upload", Value::dict({{"city", "Z\xc3\xbcrich"}, {"n", 7}}), nullptr, &error);
        ASSERT_TRUE(request) << (error ? error->description() : "");
        // The body stream has to be the kit's multipart stream class for bodyStreamOf to return
        // it.
        auto stream = nkmultipart::bodyStreamOf<ZPKNKMultipartBodyStream>(*request);
        ASSERT_TRUE(stream);
        // Reads the whole stream in 64-byte chunks; Content-Length must equal the number of bytes
        // read.
        const std::string body = nkmultipart::readAll(*stream, 64);
        EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));
        EXPECT_EQ(body.find("name=\"city\"") != std::string::npos, c.keepsAccented);
        EXPECT_EQ(body.find("Z\xc3\xbcrich") != std::string::npos, c.keepsAccented);
        // The number 7 is written as the text "7", between the blank line that ends the part
        // headers and the CRLF that ends the part.
        EXPECT_NE(body.find("name=\"n\"\r\n\r\n7\r\n"), std::string::npos);
    }
}

TEST(ZPKNKMultipart, KitBodyStreamParsesIndependently) {
    // The explicit length keeps the NUL byte, which a plain C-string constructor would stop at. It
    // also takes 20 of the literal's 21 characters, so the data ends in text shaped like a
    // boundary line, plus a CRLF, inside the part content.
    const std::string log("\x1f\x8b\x08\x00gzip\r\n--Boundary+", 20);
    NSErrorPtr error;
    auto request = ZPKNKHTTPRequestSerializer::serializer()->multipartFormRequestWithMethod(
        "POST", "http://example.test/upload", Value::dict({{"app", "kit"}}),
        [&](ZPKNKMultipartFormData& form) {
            // A form-data part with no content type; the parser must report its type as null.
            form.appendPartWithFormData(Value::Data(log.begin(), log.end()), "file");
            form.appendPartWithFileData(Value::Data{'{', '}'}, "meta", "meta.json", "application/json");
        },
        &error);
    ASSERT_TRUE(request) << (error ? error->description() : "");
    auto stream = nkmultipart::bodyStreamOf<ZPKNKMultipartBodyStream>(*request);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->className(), "ZPKNKMultipartBodyStream");
    // The copy is taken before any read, and read separately below with one large chunk, so it has
    // to give the same bytes the original gives in 7-byte chunks.
    auto again = stream->copy();
    EXPECT_EQ(again->className(), "ZPKNKMultipartBodyStream");
    const std::string body = nkmultipart::readAll(*stream, 7);
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(nkmultipart::readAll(*again, 1 << 16), body);

    // The independent check needs python3; without it the test stops here, after the in-process
    // checks have passed.
    if (!nkmultipart::pythonAvailable()) GTEST_SKIP() << "python3 is not available";
    nkmultipart::TempDir dir;
    // The parser gets the body written to a file together with the request's Content-Type, which
    // carries the boundary it splits on.
    const std::string output = nkmultipart::runPython(nkmultipart::kMIMEParser, dir.write("body.bin", body),
                                                      *request->valueForHTTPHeaderField("Content-Type"));
    NSErrorPtr parseError;
    Value report = NSJSONSerialization::JSONObjectWithData(output, 0, &parseError);
    ASSERT_FALSE(parseError) << output;
    EXPECT_EQ(report.objectForKey("defects"), Value(0));
    const Value& parts = report.objectForKey("parts");
    // Three parts: the "app" parameter comes first, then the two parts appended in the block, in
    // the order they were appended.
    ASSERT_EQ(parts.count(), 3u) << output;
    EXPECT_EQ(parts[0].objectForKey("name"), Value("app"));
    EXPECT_EQ(parts[0].objectForKey("hex"), Value(nkmultipart::hex("kit")));
    EXPECT_EQ(parts[1].objectForKey("name"), Value("file"));
    EXPECT_EQ(parts[1].objectForKey("type"), Value());
    EXPECT_EQ(parts[1].objectForKey("hex"), Value(nkmultipart::hex(log)));
    EXPECT_EQ(parts[2].objectForKey("filename"), Value("meta.json"));
    EXPECT_EQ(parts[2].objectForKey("type"), Value("application/json"));
}

}  // namespace
