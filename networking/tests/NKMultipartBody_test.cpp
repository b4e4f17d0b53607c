// Multipart bodies: the exact bytes of delimiters, headers and bodies, reads of any size and
// throttled reads, copies, file parts and their errors, the parts the request serializer
// makes from parameters, and the body written to a file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <unistd.h>

#include <networking/NKHTTPRequestSerializer.h>
#include <networking/NKStreamingMultipartFormData.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_net/NSInputStream.h>

#include "NKMultipartTestSupport.h"

namespace {

using nkmultipart::readAll;
using nkmultipart::TempDir;

NSURLRequestPtr postRequest() {
    auto request = std::make_shared<NSMutableURLRequest>(NSURL::URLWithString("http://127.0.0.1/upload"));
    request->setHTTPMethod("POST");
    return request;
}

Value::Data bytes(const std::string& s) { return Value::Data(s.begin(), s.end()); }

// With no part appended, finalizing sets neither Content-Type nor Content-Length and attaches no
// multipart body stream, so the request keeps whatever body it had.
TEST(NKMultipartFormData, FinalizingWithoutPartsLeavesTheRequestAlone) {
    auto form = NKStreamingMultipartFormData::initWithURLRequest(postRequest(), NSUTF8StringEncoding);
    auto request = form->requestByFinalizingMultipartFormData();
    EXPECT_FALSE(request->valueForHTTPHeaderField("Content-Type"));
    EXPECT_FALSE(request->valueForHTTPHeaderField("Content-Length"));
    EXPECT_FALSE(nkmultipart::bodyStreamOf(*request));
}

// One field gives the whole wire format: an opening delimiter, a single Content-Disposition
// header, a blank line, the value, then the closing delimiter with its trailing "--".
// Content-Length must equal the byte count of exactly this string.
TEST(NKMultipartFormData, OneFormFieldGivesExactlyTheseBytes) {
    auto form = NKStreamingMultipartFormData::initWithURLRequest(postRequest(), NSUTF8StringEncoding);
    form->appendPartWithFormData(bytes("x"), "a");
    auto request = form->requestByFinalizingMultipartFormData();
    const std::string b = form->boundary();
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n--" + b + "--\r\n";
    auto stream = nkmultipart::bodyStreamOf(*request);
    ASSERT_TRUE(stream);
    EXPECT_EQ(readAll(*stream, 4096), expected);
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "multipart/form-data; boundary=" + b);
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
}

// Two forms made one after the other must not share a boundary. Its shape is "Boundary+" followed
// by 16 uppercase hex digits, so its length is 9 + 16 = 25.
TEST(NKMultipartFormData, BoundariesAreFreshAndWellFormed) {
    auto a = NKStreamingMultipartFormData::initWithURLRequest(postRequest(), NSUTF8StringEncoding);
    auto b = NKStreamingMultipartFormData::initWithURLRequest(postRequest(), NSUTF8StringEncoding);
    EXPECT_NE(a->boundary(), b->boundary());
    const std::regex shape("Boundary\\+[0-9A-F]{16}");
    EXPECT_TRUE(std::regex_match(a->boundary(), shape)) << a->boundary();
    EXPECT_EQ(b->boundary().size(), 25u);
}

class NKMultipartBodyTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string filePath;
    Value::Data fileBytes;

    void SetUp() override {
        // Fills 5000 bytes from the truncated value of (i * 131) ^ (i >> 3), so the file holds a
        // varied binary pattern and is not one repeated byte. The test then checks that it is
        // copied into the body unchanged.
        for (int i = 0; i < 5000; ++i) fileBytes.push_back(static_cast<uint8_t>((i * 131) ^ (i >> 3)));
        filePath = dir.write("photo.png", fileBytes);
    }

    // Raw bytes, a file, a field and a file without a MIME type.
    std::shared_ptr<NKStreamingMultipartFormData> mixedForm() {
        auto form = NKStreamingMultipartFormData::initWithURLRequest(postRequest(), NSUTF8StringEncoding);
        // The length argument of 15 is needed because the literal holds a NUL; without it the
        // string would stop after "with". The value also carries CR LF, which must pass through
        // without being escaped.
        form->appendPartWithFormData(bytes(std::string("value\r\nwith\0nul", 15)), "field");
        NSErrorPtr error;
        EXPECT_TRUE(form->appendPartWithFileURL(NSURL::fileURLWithPath(filePath), "file", &error));
        form->appendPartWithFileData(bytes("{}"), "doc", "doc.json", "application/json");
        form->appendPartWithFileData(bytes("??"), "blob", "blob.bin", "");
        return form;
    }
};

TEST_F(NKMultipartBodyTest, AnyReadSizeYieldsTheSameBytesAndTheDeclaredLength) {
    auto form = mixedForm();
    auto request = form->requestByFinalizingMultipartFormData();
    // This read uses up the request's own stream, so every later read below works on a fresh copy
    // of the form's stream.
    auto whole = readAll(*nkmultipart::bodyStreamOf(*request), 1 << 20);
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"), std::to_string(whole.size()));
    // Read sizes from 1 byte up to 1000 cut the body at different places inside delimiters,
    // headers and the file. Every size must give back the same bytes as the single large read.
    for (std::size_t size : {1u, 2u, 7u, 29u, 1000u}) {
        auto copy = form->bodyStream()->copy();
        EXPECT_EQ(readAll(*copy, size), whole) << size;
    }
    const std::string fileText(fileBytes.begin(), fileBytes.end());
    EXPECT_NE(whole.find("Content-Disposition: form-data; name=\"file\"; filename=\"photo.png\"\r\n"
                         "Content-Type: image/png\r\n\r\n" + fileText + "\r\n--"),
              std::string::npos);
    EXPECT_NE(whole.find("name=\"blob\"; filename=\"blob.bin\"\r\n\r\n??\r\n--" + form->boundary() + "--\r\n"),
              std::string::npos);
}

TEST_F(NKMultipartBodyTest, ThrottledReadsNeverExceedThePacketSize) {
    auto form = mixedForm();
    // Each read is capped at 16 bytes, with a delay of 0.0001 between packets, even though the
    // buffer below offers 4096.
    form->throttleBandwidthWithPacketSize(16, 0.0001);
    auto request = form->requestByFinalizingMultipartFormData();
    auto stream = nkmultipart::bodyStreamOf(*request);
    stream->open();
    std::string out;
    uint8_t buffer[4096];
    for (;;) {
        const int64_t n = stream->read(buffer, sizeof buffer);
        ASSERT_LE(n, 16);
        if (n <= 0) break;
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    }
    // Throttling may change only the size of each read, never the bytes: the result is compared
    // with an unthrottled copy.
    EXPECT_EQ(out, readAll(*form->bodyStream()->copy(), 4096));
}

TEST_F(NKMultipartBodyTest, EndAndClosedStates) {
    auto form = mixedForm();
    form->requestByFinalizingMultipartFormData();
    auto stream = form->bodyStream();
    readAll(*stream, 512);
    uint8_t buffer[8];
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0);  // after the last part
    // Once the last part is done, a read returns 0 while hasBytesAvailable still reports true.
    // Only close() clears it.
    EXPECT_TRUE(stream->hasBytesAvailable());
    stream->close();
    EXPECT_EQ(stream->streamStatus(), 6u);
    EXPECT_EQ(stream->read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(stream->hasBytesAvailable());
}

// A part that cannot be read leaves the body short of its declared length: the stream says
// so (-1, the error state) instead of going on with the parts after it, and never answers 0,
// which a reader would take for the end of a complete body.
TEST_F(NKMultipartBodyTest, AFileThatVanishesEndsTheReadWithAnError) {
    // A read size of 1 reaches the missing file byte by byte; 4096 reaches it partway through a
    // large read. Both must end in the same error.
    for (std::size_t size : {std::size_t(1), std::size_t(4096)}) {
        SCOPED_TRACE(size);
        auto form = mixedForm();
        form->requestByFinalizingMultipartFormData();
        // The file is removed after finalizing, so Content-Length was already computed with the
        // file present. The body stream therefore meets the missing file only when it is read.
        std::filesystem::remove(filePath);
        auto stream = form->bodyStream();
        stream->open();
        std::vector<uint8_t> buffer(size);
        std::string delivered;
        int64_t n;
        while ((n = stream->read(buffer.data(), buffer.size())) > 0) {
            delivered.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(n, -1);
        ASSERT_TRUE(stream->streamError());
        EXPECT_EQ(stream->streamError()->code(), ENOENT);
        EXPECT_EQ(stream->streamStatus(), NSStreamStatusError);
        EXPECT_FALSE(stream->hasBytesAvailable());
        EXPECT_EQ(stream->read(buffer.data(), buffer.size()), -1);
        EXPECT_NE(delivered.find("name=\"field\""), std::string::npos);
        EXPECT_EQ(delivered.find("name=\"doc\""), std::string::npos);  // nothing after the failed part
        // Restores the file for the next pass, since SetUp runs only once for all sizes and
        // mixedForm appends the file by its path.
        filePath = dir.write("photo.png", fileBytes);
    }
}

TEST_F(NKMultipartBodyTest, InputStreamPartsAreReadOnceAndDeclareTheirLength) {
    auto form = NKStreamingMultipartFormData::initWithURLRequest(postRequest(), NSUTF8StringEncoding);
    auto source = NSInputStream::inputStreamWithData(bytes("streamed bytes"));
    // The declared length of 14 is the length of "streamed bytes". The empty MIME type leaves no
    // Content-Type line in the expected bytes.
    form->appendPartWithInputStream(source, "s", "s.txt", 14, "");
    auto request = form->requestByFinalizingMultipartFormData();
    const std::string b = form->boundary();
    const std::string expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"s\"; filename=\"s.txt\"\r\n\r\nstreamed bytes\r\n--" + b +
        "--\r\n";
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(readAll(*nkmultipart::bodyStreamOf(*request), 3), expected);
    // Reading the part to its end leaves the caller's source stream closed.
    EXPECT_EQ(source->streamStatus(), NSStreamStatusClosed);
    // A copy shares the caller's stream, which has nothing left to give.
    auto again = readAll(*form->bodyStream()->copy(), 64);
    EXPECT_EQ(again.find("streamed bytes"), std::string::npos);
}

TEST_F(NKMultipartBodyTest, FileURLErrorsAppendNothing) {
    auto form = NKStreamingMultipartFormData::initWithURLRequest(postRequest(), NSUTF8StringEncoding);
    // The four cases are a non-file URL, a file that is missing, a directory and a null URL. Each
    // must fail with the same domain and code, and differ only in the failure reason.
    struct Case { NSURLPtr url; const char* reason; };
    const Case cases[] = {
        {NSURL::URLWithString("http://h/x.png"), "Expected URL to be a file URL"},
        {NSURL::fileURLWithPath(dir.path() + "/missing.png"), "File URL not reachable."},
        {NSURL::fileURLWithPath(dir.path()), "File URL not reachable."},
        {nullptr, "Expected URL to be a file URL"},
    };
    for (const auto& c : cases) {
        NSErrorPtr error;
        EXPECT_FALSE(form->appendPartWithFileURL(c.url, "f", &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "com.netkit.error.serialization.request");
        EXPECT_EQ(error->code(), -1000);
        EXPECT_EQ(error->localizedFailureReason(), c.reason);
    }
    // Failed appends add nothing, so the form's stream holds no part at all.
    EXPECT_TRUE(form->bodyStream()->isEmpty());
}

TEST_F(NKMultipartBodyTest, SerializerTurnsParametersIntoSortedParts) {
    auto serializer = NKHTTPRequestSerializer::serializer();
    // The raw bytes include NUL, 0xFF, CR LF and "--". The expected body below carries them
    // verbatim as the part body, with no encoding.
    const Value::Data raw = {0x00, 0xFF, 0x0D, 0x0A, 0x2D, 0x2D};
    NSErrorPtr error;
    auto request = serializer->multipartFormRequestWithMethod(
        "POST", "http://127.0.0.1/u", Value::dict({{"n", 5}, {"f", Value(raw)}, {"z", Value()}}),
        [&](NKMultipartFormData& form) { form.appendPartWithFormData(bytes("last"), "extra"); }, &error);
    ASSERT_TRUE(request) << (error ? error->description() : "");
    auto body = readAll(*nkmultipart::bodyStreamOf(*request), 64);
    const auto type = *request->valueForHTTPHeaderField("Content-Type");
    // The boundary is taken from the header by skipping the 9 characters of "boundary=".
    const std::string b = type.substr(type.find("boundary=") + 9);
    const std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n" +
                                 std::string(raw.begin(), raw.end()) + "\r\n--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"n\"\r\n\r\n5\r\n--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"z\"\r\n\r\n\r\n--" + b +
                                 "\r\nContent-Disposition: form-data; name=\"extra\"\r\n\r\nlast\r\n--" + b + "--\r\n";
    EXPECT_EQ(body, expected);
    // The empty form body of a POST without parameters is not sent beside the multipart body.
    EXPECT_FALSE(request->HTTPBody() && !request->HTTPBody()->empty());
}

// Parameter values become part bodies in the serializer's string encoding, and a value that
// encoding cannot carry is left out; delimiters and part headers are UTF-8 whatever it is.
TEST_F(NKMultipartBodyTest, ParameterValuesFollowTheSerializersEncodingHeadersStayUTF8) {
    struct Case {
        const char* name;
        NSStringEncoding encoding;
        // The expected body holds the bytes of the value "café" as each encoding writes it: two
        // bytes for é in UTF-8, the single byte 0xE9 in Latin-1.
        std::optional<std::string> body;  // of the field "n\u00e9"; none when it is left out
    };
    const Case cases[] = {
        {"UTF-8", NSUTF8StringEncoding, std::string("caf\xC3\xA9")},
        {"Latin-1", NSISOLatin1StringEncoding, std::string("caf\xE9")},
        {"ASCII cannot carry the value", NSASCIIStringEncoding, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto serializer = NKHTTPRequestSerializer::serializer();
        serializer->setStringEncoding(c.encoding);
        NSErrorPtr error;
        auto request = serializer->multipartFormRequestWithMethod(
            "POST", "http://127.0.0.1/u", Value::dict({{"n\xC3\xA9", "caf\xC3\xA9"}, {"z", "plain"}}), nullptr, &error);
        ASSERT_TRUE(request) << (error ? error->description() : "");
        const auto type = *request->valueForHTTPHeaderField("Content-Type");
        const std::string b = type.substr(type.find("boundary=") + 9);
        std::string expected = "--" + b + "\r\n";
        // When the encoding cannot carry the value, the whole part is missing, delimiter included,
        // and the body goes straight from the opening delimiter to the "z" part.
        if (c.body) {
            expected += "Content-Disposition: form-data; name=\"n\xC3\xA9\"\r\n\r\n" + *c.body + "\r\n--" + b + "\r\n";
        }
        // The plain ASCII field is the same under all three encodings, and Content-Length must
        // match the body actually produced in each case.
        expected += "Content-Disposition: form-data; name=\"z\"\r\n\r\nplain\r\n--" + b + "--\r\n";
        EXPECT_EQ(readAll(*nkmultipart::bodyStreamOf(*request), 64), expected);
        EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
    }
}

TEST_F(NKMultipartBodyTest, BodyWrittenToAFileMatchesTheStream) {
    auto serializer = NKHTTPRequestSerializer::serializer();
    auto form = mixedForm();
    auto request = form->requestByFinalizingMultipartFormData();
    const std::string expected = readAll(*form->bodyStream()->copy(), 4096);
    // A longer file already there is replaced, not written over in place with its tail left.
    const std::string target = dir.write("body.bin", std::string(expected.size() * 3, 'z'));
    bool done = false;
    // The result starts as a non-null sentinel error, so the EXPECT_FALSE below proves that the
    // completion handler ran and passed a null error.
    NSErrorPtr result = NSError::errorWithDomain("unset", 0);
    auto fileRequest = serializer->requestWithMultipartFormRequest(request, NSURL::fileURLWithPath(target),
                                                                   [&](NSErrorPtr error) {
                                                                       result = error;
                                                                       done = true;
                                                                   });
    ASSERT_TRUE(fileRequest);
    // The returned request has no multipart body stream of its own. It still declares the length
    // of the body being written to the file.
    EXPECT_FALSE(nkmultipart::bodyStreamOf(*fileRequest));
    EXPECT_EQ(fileRequest->valueForHTTPHeaderField("Content-Length"), std::to_string(expected.size()));
    // The file is written in the background and the handler is reached through the main run loop,
    // which is spun here until done is set or the limit of 10 is hit.
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done; }, 10));
    EXPECT_FALSE(result);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);

    done = false;
    // The parent directories do not exist, so opening the target fails and the handler receives an
    // error with code ENOENT.
    serializer->requestWithMultipartFormRequest(request, NSURL::fileURLWithPath(dir.path() + "/no/such/dir/x"),
                                                [&](NSErrorPtr error) {
                                                    result = error;
                                                    done = true;
                                                });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done; }, 10));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code(), ENOENT);
}

// A body stream that gives some bytes and then fails without saying why.
class SilentlyFailingStream : public NSInputStream {
public:
    // Always reports bytes available, so a reader cannot tell from this alone that the stream is
    // about to fail.
    bool hasBytesAvailable() const override { return true; }
    int64_t read(uint8_t* buffer, std::size_t maxLength) override {
        // Only the first read gives data, at most 10 'x' bytes. Every later read returns -1
        // without any stream error being set.
        if (reads_++ > 0) return -1;
        const std::size_t n = std::min<std::size_t>(maxLength, 10);
        std::fill(buffer, buffer + n, 'x');
        return static_cast<int64_t>(n);
    }

private:
    int reads_ = 0;
};

// Writing a body into a file that stopped short is a failure even when the stream names no
// error: the caller would otherwise upload a truncated file as if it were the body.
TEST_F(NKMultipartBodyTest, ABodyStreamThatFailsSilentlyStillFailsTheFileWrite) {
    // A plain POST request whose body stream is set directly, with no multipart form behind it and
    // no Content-Length header.
    auto request = postRequest()->mutableCopy();
    request->setHTTPBodyStream(std::make_shared<SilentlyFailingStream>());
    bool done = false;
    NSErrorPtr result;
    NKHTTPRequestSerializer::serializer()->requestWithMultipartFormRequest(
        request, NSURL::fileURLWithPath(dir.path() + "/body.bin"), [&](NSErrorPtr error) {
            result = error;
            done = true;
        });
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return done; }, 10));
    EXPECT_TRUE(result);
}

}  // namespace
