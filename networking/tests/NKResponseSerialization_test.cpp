// Validation of status codes and content types with the errors it builds, JSON and
// property-list decoding, null removal, the compound serializer, copying and archiving.

#include <gtest/gtest.h>

#include <networking/NKCompoundResponseSerializer.h>
#include <networking/NKHTTPResponseSerializer.h>
#include <networking/NKJSONResponseSerializer.h>
#include <networking/NKPropertyListResponseSerializer.h>
#include <networking/NKXMLParserResponseSerializer.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSXMLParser.h>

namespace {

using Data = Value::Data;

// Copies a string's bytes into the Data type that the serializers read.
Data dataOf(const std::string& s) { return Data(s.begin(), s.end()); }

// Builds an HTTP/1.1 response, leaving out Content-Type when no type is given. withURL=false gives
// a response with no URL, which changes which checks run in the table below.
NSURLResponsePtr response(int64_t status, std::optional<std::string> contentType, bool withURL = true) {
    NSHTTPHeaderFields headers;
    if (contentType) headers["Content-Type"] = *contentType;
    return std::make_shared<NSHTTPURLResponse>(withURL ? NSURL::URLWithString("http://example.test/doc") : nullptr,
                                               status, "HTTP/1.1", headers);
}

struct DecodeOutcome {
    Value object;
    NSErrorPtr error;
};

// Runs a serializer with a real error slot and keeps both the returned object and whatever error
// was written.
DecodeOutcome decode(const NKURLResponseSerialization& s, const NSURLResponsePtr& r, const Data* data) {
    DecodeOutcome o;
    o.object = s.responseObjectForResponse(r, data, &o.error);
    return o;
}

// Returns 0 for a missing error, which lets the table rows write 0 for "no error".
int64_t codeOf(const NSErrorPtr& e) { return e ? e->code() : 0; }
// Returns 0 when there is no error or the error has no underlying error.
int64_t underlyingCodeOf(const NSErrorPtr& e) { return e && e->underlyingError() ? e->underlyingError()->code() : 0; }

TEST(NKJSONResponseSerializer, ValidationAndDecodingTable) {
    auto s = NKJSONResponseSerializer::serializer();
    const Data empty, space = dataOf(" "), twoSpaces = dataOf("  "), doc = dataOf(R"({"a":1})"), bad = dataOf("{oops"),
               truncated = dataOf(R"({"a":[1,2,{"b":"c)"),
                      html = dataOf("<html/>");
    struct Case {
        const char* name;
        int64_t status;
        std::optional<std::string> type;
        const Data* data;
        bool withURL;
        bool hasObject;
        int64_t code;
        int64_t underlying;
    };
    // An empty body, a missing buffer or a single space decodes to nothing without error, while
    // two spaces reach the parser and fail with 3840. The content type is only checked when there
    // are bytes. A status error (-1011) is chained over a content-type error, but a JSON parse
    // error is chained over the status error. A valid document is still returned beside a status
    // error. With no URL the 404 raises no error, yet the bad content type still does.
    const Case cases[] = {
        {"204 without dataOf", 204, "application/json", &empty, true, false, 0, 0},
        {"no byte buffer at all", 200, "application/json", nullptr, true, false, 0, 0},
        {"one space", 200, "application/json", &space, true, false, 0, 0},
        {"two spaces are parsed", 200, "application/json", &twoSpaces, true, false, 3840, 0},
        {"valid document", 200, "application/json; charset=utf-8", &doc, true, true, 0, 0},
        {"text/json", 200, "text/json", &doc, true, true, 0, 0},
        {"html with dataOf", 200, "text/html", &html, true, false, -1016, 0},
        {"html without dataOf", 200, "text/html", &empty, true, false, 0, 0},
        {"500 html without dataOf", 500, "text/html", &empty, true, false, -1011, 0},
        {"html without URL", 200, "text/html", &html, false, false, -1016, 0},
        {"500 with a document", 500, "application/json", &doc, true, true, -1011, 0},
        {"500 html", 500, "text/html", &html, true, false, -1011, -1016},
        {"no type, no dataOf", 200, std::nullopt, &empty, true, false, 0, 0},
        {"no type, dataOf", 200, std::nullopt, &doc, true, false, -1016, 0},
        {"404 without URL", 404, "application/json", &doc, false, true, 0, 0},
        {"404 invalid JSON", 404, "application/json", &bad, true, false, 3840, -1011},
        {"unknown status 799", 799, "application/json", &doc, true, true, -1011, 0},
        {"invalid JSON", 200, "application/json", &bad, true, false, 3840, 0},
        {"truncated document", 200, "text/javascript", &truncated, true, false, 3840, 0},
    };
    for (const auto& c : cases) {
        auto o = decode(*s, response(c.status, c.type, c.withURL), c.data);
        // Any non-null result counts as a decoded object, whatever its value.
        EXPECT_EQ(!o.object.isNull(), c.hasObject) << c.name;
        EXPECT_EQ(codeOf(o.error), c.code) << c.name;
        EXPECT_EQ(underlyingCodeOf(o.error), c.underlying) << c.name;
    }
}

TEST(NKJSONResponseSerializer, ContentTypeErrorCarriesResponseBytesAndURL) {
    auto s = NKJSONResponseSerializer::serializer();
    auto r = response(200, "text/html");
    const Data html = dataOf("<p>");
    auto o = decode(*s, r, &html);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->domain(), "com.netkit.error.serialization.response");
    // The description puts the rejected content type after a fixed prefix.
    EXPECT_EQ(o.error->localizedDescription(), "Request failed: unacceptable content-type: text/html");
    const auto& info = o.error->userInfo();
    // userInfo keeps the exact bytes and the very same response object, compared by pointer,
    // together with the failing URL.
    EXPECT_EQ(info.at(Value("com.netkit.serialization.response.error.data")), Value(html));
    EXPECT_EQ(info.at(Value("com.netkit.serialization.response.error.response")).asObject().get(), r.get());
    EXPECT_TRUE(info.count(Value(NSURLErrorFailingURLErrorKey)));
    // The chain check finds the -1016 code in the response error domain.
    EXPECT_TRUE(NKErrorChainHasCode(o.error));
}

TEST(NKJSONResponseSerializer, StatusErrorNamesTheStatus) {
    auto s = NKJSONResponseSerializer::serializer();
    const Data doc = dataOf("[1]");
    auto o = decode(*s, response(404, "application/json"), &doc);
    // A 404 with valid JSON still yields the decoded array alongside the error.
    EXPECT_EQ(o.object, Value::array({1}));
    ASSERT_TRUE(o.error);
    // The status text comes from the platform's localized name for 404, followed by the number in
    // parentheses.
    EXPECT_EQ(o.error->localizedDescription(),
              "Request failed: " + NSHTTPURLResponse::localizedStringForStatusCode(404) + " (404)");
    EXPECT_FALSE(NKErrorChainHasCode(o.error));
}

TEST(NKJSONResponseSerializer, WithoutASlotAnyInvalidResponseGivesNothing) {
    auto s = NKJSONResponseSerializer::serializer();
    const Data doc = dataOf("[1]");
    // With no slot, a failed validation gives null even though the document is valid; with a slot,
    // as in the table, the object is still returned.
    EXPECT_TRUE(s->responseObjectForResponse(response(500, "application/json"), &doc, nullptr).isNull());
    EXPECT_EQ(s->responseObjectForResponse(response(200, "application/json"), &doc, nullptr), Value::array({1}));
}

TEST(NKJSONResponseSerializer, NullRemoval) {
    auto s = NKJSONResponseSerializer::serializer();
    s->setRemovesKeysWithNullValues(true);
    const Data doc = dataOf(R"({"a": null, "b": [1, null, {"c": null}]})");
    auto o = decode(*s, response(200, "application/json"), &doc);
    // Removal recurses: the null key a goes, the null inside b's array goes, and the inner
    // dictionary loses c, which leaves it empty but kept.
    EXPECT_EQ(o.object, Value::dict({{"b", Value::array({1, Value::dict({})})}}));
    EXPECT_FALSE(o.object.isMutable());

    // Reading option 1 makes the cleaned result and its nested containers mutable.
    s->setReadingOptions(1);
    auto m = decode(*s, response(200, "application/json"), &doc);
    EXPECT_TRUE(m.object.isMutable());
    EXPECT_TRUE(m.object.objectForKey("b").isMutable());

    // Arrays keep their nulls when only dictionaries are cleaned.
    EXPECT_EQ(NKRemoveNullValues(Value::array({Value(), 1}), 0, false), Value::array({Value(), 1}));
    // A value that is not a container is returned unchanged.
    EXPECT_EQ(NKRemoveNullValues(Value("x"), 0), Value("x"));
}

TEST(NKResponseErrors, ChainingRules) {
    auto a = NSError::errorWithDomain("a", 1);
    auto b = NSError::errorWithDomain("b", 2);
    // A null on either side returns the other error as it is.
    EXPECT_EQ(NKChainUnderlyingError(nullptr, b), b);
    EXPECT_EQ(NKChainUnderlyingError(a, nullptr), a);
    auto chained = NKChainUnderlyingError(a, b);
    EXPECT_EQ(chained->underlyingError(), b);
    // An error that already has an underlying error is returned unchanged, so an existing chain is
    // never overwritten.
    EXPECT_EQ(NKChainUnderlyingError(chained, a), chained);  // already has one
    EXPECT_FALSE(NKErrorChainHasCode(nullptr));
    EXPECT_TRUE(NKErrorChainHasCode(NKChainUnderlyingError(
        a, NSError::errorWithDomain("com.netkit.error.serialization.response", -1016))));
    // The chain check needs both the response serialization domain and -1016; the code alone in
    // another domain does not count.
    EXPECT_FALSE(NKErrorChainHasCode(NSError::errorWithDomain("other", -1016)));
}

TEST(NKHTTPResponseSerializer, AnswersTheBytesWhateverTheOutcome) {
    auto s = NKHTTPResponseSerializer::serializer();
    const Data body = dataOf("raw");
    auto ok = decode(*s, response(200, "text/plain"), &body);
    EXPECT_EQ(ok.object, Value(body));
    EXPECT_FALSE(ok.error);
    // Status 418 fails validation, yet the raw bytes are still returned next to the -1011 error.
    auto failed = decode(*s, response(418, "text/plain"), &body);
    EXPECT_EQ(failed.object, Value(body));
    EXPECT_EQ(codeOf(failed.error), -1011);

    // A response that is not HTTP is not checked.
    auto plain = std::make_shared<NSURLResponse>(NSURL::URLWithString("file:///x"), "text/html", 3, std::nullopt);
    EXPECT_TRUE(s->validateResponse(plain, &body, nullptr));
    // With acceptable status codes cleared, status 999 with type x/y passes validation.
    s->setAcceptableStatusCodes(std::nullopt);
    EXPECT_TRUE(s->validateResponse(response(999, "x/y"), &body, nullptr));
}

TEST(NKPropertyListResponseSerializer, DecodesAndReportsParseErrors) {
    auto s = NKPropertyListResponseSerializer::serializer();
    // A binary property list, so decoding depends on the serializer reading that format too.
    const Data plist = NSPropertyListSerialization::dataWithPropertyList(Value::dict({{"k", "v"}}),
                                                                         NSPropertyListBinaryFormat_v1_0);
    auto ok = decode(*s, response(200, "application/x-plist"), &plist);
    EXPECT_EQ(ok.object, Value::dict({{"k", "v"}}));
    EXPECT_FALSE(ok.error);

    const Data garbage = dataOf("<plist><dict><key>");
    // The broken document fails to parse, giving a Cocoa-domain parse error with the 500 status
    // error chained beneath it.
    auto bad = decode(*s, response(500, "application/x-plist"), &garbage);
    EXPECT_TRUE(bad.object.isNull());
    EXPECT_EQ(bad.error->domain(), NSCocoaErrorDomain);
    EXPECT_EQ(underlyingCodeOf(bad.error), -1011);

    // A missing byte buffer gives no object.
    EXPECT_TRUE(decode(*s, response(200, "application/x-plist"), nullptr).object.isNull());
    EXPECT_EQ(codeOf(decode(*s, response(200, "application/json"), &plist).error), -1016);
}

// A parser delegate that counts start-element callbacks, so the test can check that the returned
// parser really reads the response bytes.
class ElementCounter : public NSXMLParserDelegate {
    NS_CLASS(ElementCounter, NSXMLParserDelegate)
    NS_SELECTORS("parser:didStartElement:namespaceURI:qualifiedName:attributes:")

public:
    int elements = 0;
    void didStartElement(NSXMLParser&, const std::string&, const std::optional<std::string>&,
                         const std::optional<std::string>&, const Attributes&) override {
        ++elements;
    }
};

TEST(NKXMLParserResponseSerializer, AnswersAnUnstartedParserOverTheBytes) {
    auto s = NKXMLParserResponseSerializer::serializer();
    const Data xml = dataOf("<a><b/><c>text</c></a>");
    // The result is a parser that has not parsed anything yet; parsing happens only when the
    // caller calls parse().
    auto o = decode(*s, response(200, "text/xml"), &xml);
    auto parser = o.object.objectAs<NSXMLParser>();
    ASSERT_TRUE(parser);
    EXPECT_FALSE(o.error);
    auto counter = std::make_shared<ElementCounter>();
    parser->setDelegate(counter);
    EXPECT_TRUE(parser->parse());
    // The elements a, b and c each start once, so the count is 3.
    EXPECT_EQ(counter->elements, 3);

    EXPECT_EQ(codeOf(decode(*s, response(200, "application/json"), &xml).error), -1016);
    auto failed = decode(*s, response(500, "application/xml"), &xml);
    // A 500 response still yields a parser, beside the -1011 status error.
    EXPECT_TRUE(failed.object.objectAs<NSXMLParser>());
    EXPECT_EQ(codeOf(failed.error), -1011);
}

TEST(NKCompoundResponseSerializer, FirstDecodedObjectWinsElseTheBytes) {
    auto plist = NKPropertyListResponseSerializer::serializer();
    auto json = NKJSONResponseSerializer::serializer();
    // JSON is tried before the property list. acceptableContentTypes is nullopt because validation
    // is left to the child serializers.
    auto compound = NKCompoundResponseSerializer::compoundSerializerWithResponseSerializers({json, plist});
    EXPECT_EQ(compound->acceptableContentTypes(), std::nullopt);

    const Data doc = dataOf("{\"x\":true}");
    auto o = decode(*compound, response(200, "application/json"), &doc);
    EXPECT_EQ(o.object, Value::dict({{"x", true}}));
    EXPECT_FALSE(o.error);

    const Data body = dataOf("hello");
    // When no child decodes the body, the compound returns the raw bytes, and without a status
    // error it writes no error.
    auto fallback = decode(*compound, response(200, "text/plain"), &body);
    EXPECT_EQ(fallback.object, Value(body));
    EXPECT_FALSE(fallback.error);
    auto failed = decode(*compound, response(503, "text/plain"), &body);
    EXPECT_EQ(codeOf(failed.error), -1011);

    // A decoded object with a status error: the object, and the error in the slot.
    auto partial = decode(*compound, response(500, "application/json"), &doc);
    EXPECT_EQ(partial.object, Value::dict({{"x", true}}));
    EXPECT_EQ(codeOf(partial.error), -1011);

    // An error already in the caller's slot stays: the winner's error is chained over it.
    const auto earlier = NSError::errorWithDomain("earlier", 9);
    NSErrorPtr slot = earlier;
    EXPECT_EQ(compound->responseObjectForResponse(response(200, "application/json"), &doc, &slot),
              Value::dict({{"x", true}}));
    // On success the caller's existing error is left untouched.
    EXPECT_EQ(slot, earlier);
    slot = earlier;
    compound->responseObjectForResponse(response(500, "application/json"), &doc, &slot);
    EXPECT_EQ(codeOf(slot), -1011);
    // On failure the new status error goes on top, with the caller's earlier error chained beneath
    // it.
    EXPECT_EQ(slot ? slot->underlyingError() : nullptr, earlier);
}

TEST(NKResponseSerializers, CopiesAndArchivesKeepTheConfiguration) {
    auto json = NKJSONResponseSerializer::serializerWithReadingOptions(1);
    json->setRemovesKeysWithNullValues(true);
    json->setAcceptableStatusCodes(std::set<int64_t>{200, 404});
    auto copy = std::dynamic_pointer_cast<NKJSONResponseSerializer>(json->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->readingOptions(), 1u);
    EXPECT_TRUE(copy->removesKeysWithNullValues());
    EXPECT_EQ(copy->acceptableStatusCodes(), (std::set<int64_t>{200, 404}));
    // The copy keeps the JSON content types, the reading option, null removal and the narrowed
    // status codes.
    EXPECT_EQ(copy->acceptableContentTypes(), json->acceptableContentTypes());

    auto compound = NKCompoundResponseSerializer::compoundSerializerWithResponseSerializers({json});
    NSErrorPtr error;
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(compound), true, &error);
    ASSERT_FALSE(data.empty()) << (error ? error->description() : "");
    // Both classes must be allowed, because the archive nests JSON serializers inside the
    // compound.
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClasses(
                       {"NKCompoundResponseSerializer", "NKJSONResponseSerializer"}, data, &error)
                       .objectAs<NKCompoundResponseSerializer>();
    ASSERT_TRUE(decoded) << (error ? error->description() : "");
    ASSERT_EQ(decoded->responseSerializers().size(), 1u);
    auto inner = std::dynamic_pointer_cast<NKJSONResponseSerializer>(decoded->responseSerializers()[0]);
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->removesKeysWithNullValues());
    EXPECT_EQ(inner->readingOptions(), 1u);
    EXPECT_EQ(inner->acceptableStatusCodes(), (std::set<int64_t>{200, 404}));
    // The decoded content types are the three JSON defaults: application/json, text/json and
    // text/javascript.
    EXPECT_EQ(inner->acceptableContentTypes(), (std::set<std::string>{"application/json", "text/json", "text/javascript"}));

    // Any content type accepted: the archive has no entry, and decoding leaves the JSON types out.
    auto anyType = NKJSONResponseSerializer::serializer();
    anyType->setAcceptableContentTypes(std::nullopt);
    auto anyData = NSKeyedArchiver::archivedDataWithRootObject(Value(anyType), true, &error);
    auto anyDecoded = NSKeyedUnarchiver::unarchivedObjectOfClass("NKJSONResponseSerializer", anyData, &error)
                          .objectAs<NKJSONResponseSerializer>();
    ASSERT_TRUE(anyDecoded) << (error ? error->description() : "");
    // A nullopt set means any content type is accepted. It round-trips as nullopt rather than
    // being refilled with the JSON defaults.
    EXPECT_EQ(anyDecoded->acceptableContentTypes(), std::nullopt);
}

}  // namespace
