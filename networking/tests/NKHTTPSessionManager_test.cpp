/*
 * Drives an NKHTTPSessionManager against a local HTTP server whose routes SetUp registers, and
 * checks what each request ends with: the decoded object or error, the thread and dispatch queue
 * its callback ran on, and whether the completion group was still entered at that moment.
 * recordSuccess and recordFailure hand out callbacks that fill an Outcome and set its done flag
 * last, and wait polls that flag, so the checks after it read fields the callback has already
 * written. Completion and download-move notifications go through the process-wide default center,
 * so every observer here filters by its own task. The tests in the second namespace use no server:
 * they archive, restore and copy managers and compare base URL, serializers, security policy and
 * session identifier.
 */
#include <networking/NKHTTPSessionManager.h>
#include <networking/NKImageResponseSerializer.h>
#include <networking/NKJSONRequestSerializer.h>
#include <networking/NKJSONResponseSerializer.h>
#include <networking/NKMultipartFormData.h>
#include <networking/NKNetworkingNotifications.h>
#include <networking/NKPropertyListResponseSerializer.h>
#include <networking/NKXMLParserResponseSerializer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>
#include <string>
#include <mutex>

#include <platform_dispatch/NSThread.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_foundation/NSNotificationCenter.h>
#include <platform_net/NSInputStream.h>
#include <platform_net/NSURLError.h>
#include <platform_net/NSXMLParser.h>
#include <platform_net/UIImage.h>
#include <platform_runtime/NSException.h>

#include "NKSessionTestSupport.h"

namespace {

// What one request ended with, and where its callback ran.
struct Outcome {
    // Written on whatever queue the callback runs on and polled from the test thread; it is stored
    // after the other fields, so once it reads true those fields are visible.
    std::atomic<bool> done{false};
    // The task the callback was handed, compared with the one the request call returned.
    NSURLSessionDataTaskPtr task;
    // Decoded response; stays null when the failure callback ran.
    Value object;
    NSErrorPtr error;
    // onMain, queueLabel and inGroup are all filled by note() at the moment the callback starts.
    bool onMain = false;
    std::string queueLabel;
    // True when the completion group still had an unmatched enter while the callback ran, i.e. the
    // callback ran inside the group.
    bool inGroup = false;
};

// Each test gets a fresh server and manager; relative paths such as "echo" resolve against the
// server's base URL given to the manager in SetUp.
class HTTPSessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Answers JSON describing the request: method, body length, "yes" when the target carried
        // a query string, and the X-Test header. A GET to /echo?... with X-Test: GET answers
        // {"method":"GET","bodyLength":0,"query":"yes","header":"GET"}.
        auto echo = [](const httplib::Request& req, httplib::Response& res) {
            std::string header = req.has_header("X-Test") ? req.get_header_value("X-Test") : "";
            std::string json = "{\"method\":\"" + req.method + "\",\"bodyLength\":" + std::to_string(req.body.size()) +
                               ",\"query\":\"" + (req.target.find('?') != std::string::npos ? "yes" : "") +
                               "\",\"header\":\"" + header + "\"}";
            res.set_content(json, "application/json");
        };
        // All routes are registered before server.start() below, so no request can reach the
        // server before its route exists.
        auto& r = server.routes();
        r.Get("/echo", echo);
        r.Post("/echo", echo);
        r.Put("/echo", echo);
        r.Patch("/echo", echo);
        r.Delete("/echo", echo);
        r.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html></html>", "text/html");
        });
        // 307 and 308 are the redirect codes that keep the POST method and body, so the client has
        // to send the whole multipart body a second time to /upload.
        r.Post("/moved307", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/upload", 307); });
        r.Post("/moved308", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/upload", 308); });
        // Lists each multipart part as name=content;. req.files is a multimap keyed by part name,
        // so the parts come out sorted by name: "file" before "model".
        r.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
            std::string fields;
            for (const auto& [name, file] : req.files) fields += name + "=" + file.content + ";";
            res.set_content("{\"multipart\":" + std::string(req.is_multipart_form_data() ? "true" : "false") +
                                ",\"fields\":\"" + fields + "\"}",
                            "application/json");
        });
        // /api/items and /items answer differently, so a test can tell whether a relative path
        // resolved below the base path or replaced its last segment.
        r.Get("/api/items", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"where\":\"api\"}", "application/json");
        });
        r.Get("/items", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"where\":\"root\"}", "application/json");
        });
        // A property list holding one dictionary with a string and an integer, labelled with the
        // type the plist serializer is given here.
        r.Get("/plist", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>name</key>"
                            "<string>iPhone</string><key>count</key><integer>3</integer></dict></plist>",
                            "application/x-plist");
        });
        r.Get("/xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<root><item>1</item></root>", "application/xml");
        });
        // Reads the fixture's png at request time through this, so png only has to be filled
        // before the first request, not before this registration.
        r.Get("/png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(png.begin(), png.end()), "image/png");
        });
        // 256 KiB body, large enough for several progress callbacks and for the decode to take the
        // large-body path.
        r.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(256 * 1024, 'x'), "application/octet-stream");
        });
        // Redirects to an absolute path, so the target does not depend on how the base URL ends.
        r.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/api/items", 302); });
        // The body is valid JSON; only the 404 status makes this request fail.
        r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("{\"error\":\"none\"}", "application/json");
        });
        // The badjson, truncated and hang paths requested in BadResponsesEndInTheirErrors are not
        // among the routes above; this call is the only other registration before start.
        nktest::addBadAnswerRoutes(server);
        png = pngOf2x3();
        server.start();
        // The manager's base URL is the server's, so every relative path in the tests goes to this
        // server.
        manager = NKHTTPSessionManager::managerWithBaseURL(NSURL::URLWithString(server.base()));
    }

    // Invalidates the fixture manager's session; managers that a test builds itself are
    // invalidated by that test.
    void TearDown() override { manager->invalidateSessionCancelingTasks(true, false); }

    static std::vector<uint8_t> pngOf2x3();

    // The callback captures out by reference, so out must outlive the request; every test waits on
    // out before it leaves scope.
    NKHTTPSessionManager::Success recordSuccess(Outcome& out) {
        return [&out, this](const NSURLSessionDataTaskPtr& task, const Value& object) {
            note(out);
            out.task = task;
            out.object = object;
            out.done = true;
        };
    }
    NKHTTPSessionManager::Failure recordFailure(Outcome& out) {
        return [&out, this](const NSURLSessionDataTaskPtr& task, const NSErrorPtr& error) {
            note(out);
            out.task = task;
            out.error = error;
            out.done = true;
        };
    }
    // Uses the manager's own completion group when one is set and the shared group otherwise, the
    // same choice the manager makes for the group it enters around completions.
    void note(Outcome& out) {
        out.onMain = NSThread::isMainThread();
        const char* label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        out.queueLabel = label ? label : "";
        dispatch_group_t group = manager->completionGroup() ? manager->completionGroup()
                                                            : NKURLSessionManagerTaskDelegate::sharedCompletionGroup();
        // A zero timeout makes dispatch_group_wait return at once: nonzero means it timed out,
        // i.e. the group still had work in it while this callback ran.
        out.inGroup = dispatch_group_wait(group, DISPATCH_TIME_NOW) != 0;
    }
    // A failed ASSERT here ends only wait itself; the caller goes on, and its own checks then fail
    // on the unset fields.
    void wait(Outcome& out) { ASSERT_TRUE(nktest::waitFor([&] { return out.done.load(); })); }

    // What a download ended with: its completion's object and error, and the user info of its
    // completion notification.
    struct DownloadEnd {
        Value object;
        NSErrorPtr error;
        Value userInfo;
        // True when the key is present in the notification's user info with a non-null value.
        bool noted(const char* key) const { return !userInfo.objectForKey(Value(key)).isNull(); }
    };
    // Downloads api/items to `destination` (none: the manager's own) and waits for the
    // completion and its notification.
    void downloadItems(const NKURLSessionManagerCore::DestinationBlock& destination, DownloadEnd& end);

    nktest::Server server;
    // Filled by pngOf2x3 in SetUp before the server starts; the /png route serves it.
    std::vector<uint8_t> png;
    NKHTTPSessionManager::Ptr manager;
};

// A 2 x 3 RGBA PNG written by hand (stored deflate block), so the server's bytes do not
// depend on the encoder under the image serializer.
std::vector<uint8_t> HTTPSessionManagerTest::pngOf2x3() {
    // Bitwise CRC-32 with the reflected polynomial, as the PNG standard requires for chunk
    // checksums. 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is XORed in only for a set bit.
    auto crc32 = [](const uint8_t* p, size_t n) {
        uint32_t c = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    // Appends v big-endian, high byte first, as PNG lengths and checksums are stored.
    auto be32 = [](std::vector<uint8_t>& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
    };
    // A PNG chunk is its body length, the four type letters, the body, and a CRC over type and
    // body only, not over the length.
    auto chunk = [&](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
        be32(out, static_cast<uint32_t>(body.size()));
        std::vector<uint8_t> typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        out.insert(out.end(), typed.begin(), typed.end());
        be32(out, crc32(typed.data(), typed.size()));
    };
    // Three scanlines, each a filter byte followed by two pixels of four bytes: 3 × (1 + 8) = 27
    // bytes.
    std::vector<uint8_t> raw;
    for (int row = 0; row < 3; ++row) {
        raw.push_back(0);  // no filter
        for (int px = 0; px < 2; ++px) raw.insert(raw.end(), {0xFF, 0x00, 0x00, 0xFF});
    }
    // Adler-32 of the uncompressed scanlines, the checksum a zlib stream ends with; both sums
    // start at 1 and 0 and are kept modulo 65521.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    // Two zlib header bytes, then a single stored deflate block: an opening byte, its length as
    // two little-endian bytes, then that length's one's complement. With 27 bytes of raw this is
    // 27, 0 and then (uint8_t)~27 = 228, 0xFF; the high bytes are fixed, so raw has to stay under
    // 256 bytes.
    std::vector<uint8_t> zlib{0x78, 0x01, 0x01, static_cast<uint8_t>(raw.size()), 0x00,
                              static_cast<uint8_t>(~raw.size()), 0xFF};
    zlib.insert(zlib.end(), raw.begin(), raw.end());
    // The Adler-32 trailer is stored big-endian with b in the high half.
    be32(zlib, (b << 16) | a);
    // IHDR: width 2, height 3, then bit depth 8 and colour type 6 (RGBA in the PNG standard,
    // matching the four bytes per pixel above), followed by compression, filter and interlace, all
    // 0.
    std::vector<uint8_t> ihdr;
    be32(ihdr, 2);
    be32(ihdr, 3);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    // The fixed eight-byte PNG signature; the chunks follow in the required order IHDR, IDAT,
    // IEND.
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", zlib);
    chunk(png, "IEND", {});
    return png;
}

TEST_F(HTTPSessionManagerTest, EveryVerbReachesTheServerAndDecodesOnTheMainQueue) {
    struct Case {
        const char* method;
    } cases[] = {{"GET"}, {"POST"}, {"PUT"}, {"PATCH"}, {"DELETE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Outcome out;
        Value parameters = Value::dict({{"q", "v w"}});
        NKHTTPSessionManager::Headers headers{{"X-Test", c.method}};
        NSURLSessionDataTaskPtr task;
        std::string method = c.method;
        // GET and POST take a progress callback (none here) where PUT, PATCH and DELETE do not,
        // hence the different argument lists.
        if (method == "GET") task = manager->GET("echo", parameters, headers, nullptr, recordSuccess(out), recordFailure(out));
        if (method == "POST") task = manager->POST("echo", parameters, headers, nullptr, recordSuccess(out), recordFailure(out));
        if (method == "PUT") task = manager->PUT("echo", parameters, headers, recordSuccess(out), recordFailure(out));
        if (method == "PATCH") task = manager->PATCH("echo", parameters, headers, recordSuccess(out), recordFailure(out));
        if (method == "DELETE") task = manager->DELETE("echo", parameters, headers, recordSuccess(out), recordFailure(out));
        // A null task would mean the request could not be built; the callbacks then run with no
        // task.
        ASSERT_TRUE(task);
        wait(out);
        ASSERT_FALSE(out.error) << out.error->description();
        EXPECT_EQ(out.task, task);
        // No completion queue or group is set on the fixture manager, so the callback runs on the
        // main queue inside the shared completion group.
        EXPECT_TRUE(out.onMain);
        EXPECT_TRUE(out.inGroup);
        EXPECT_EQ(out.object.objectForKey("method").stringValue(), method);
        EXPECT_EQ(out.object.objectForKey("header").stringValue(), method);
        // GET, HEAD and DELETE carry the parameters in the query, the others in the body.
        bool inQuery = method == "GET" || method == "DELETE";
        // With parameters q = "v w": GET and DELETE answer query "yes" and bodyLength 0, while
        // POST, PUT and PATCH answer query "" and a positive bodyLength.
        EXPECT_EQ(out.object.objectForKey("query").stringValue(), inQuery ? "yes" : "");
        EXPECT_EQ(out.object.objectForKey("bodyLength").integerValue() > 0, !inQuery);
    }
}

// Passing a form-building block to POST makes the request a multipart upload, and the returned
// task is an upload task.
TEST_F(HTTPSessionManagerTest, MultipartPostStreamsItsParts) {
    Outcome out;
    std::atomic<int64_t> sent{0};
    std::string blob(64 * 1024, 'z');
    auto task = manager->POST(
        "upload", Value::dict({{"model", "iPhone10,3"}}), {},
        [&](NKMultipartFormData& form) {
            form.appendPartWithFileData(Value::Data(blob.begin(), blob.end()), "file", "blob.bin",
                                        "application/octet-stream");
        },
        [&](const NSProgressPtr& progress) { sent = progress->completedUnitCount(); }, recordSuccess(out),
        recordFailure(out));
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->isKindOfClass(&NSURLSessionUploadTask::classObject()));
    wait(out);
    ASSERT_FALSE(out.error) << out.error->description();
    EXPECT_EQ(out.task, task);
    EXPECT_TRUE(out.object.objectForKey("multipart").boolValue());
    // The server lists parts sorted by name, so "file" comes first even though the parameters
    // field is part of the same form.
    EXPECT_EQ(out.object.objectForKey("fields").stringValue(), "file=" + blob + ";model=iPhone10,3;");
    // The task counts the whole streamed body, including boundaries, part headers and the model
    // field, so the count exceeds the 64 KiB of file data.
    EXPECT_GT(sent.load(), int64_t(blob.size()));  // the streamed body's bytes, as the task counts them
}

// 307 and 308 keep the method and the body. The stream the first exchange read is spent, so the
// body goes again from a fresh copy: bytes and files are read again whole. A part read from the
// caller's own stream cannot be: the upload fails at once instead of sending a short body.
TEST_F(HTTPSessionManagerTest, ARedirectedMultipartUploadSendsItsWholeBodyAgain) {
    enum class Body { Bytes, File, Stream };
    const struct {
        const char* name;
        const char* path;
        Body body;
        bool sentAgain;
    } cases[] = {
        {"307, bytes", "moved307", Body::Bytes, true},
        {"308, bytes", "moved308", Body::Bytes, true},
        {"307, file", "moved307", Body::File, true},
        {"307, caller's stream", "moved307", Body::Stream, false},
    };
    std::string blob;
    // 20000 letters that vary from byte to byte, each in a..z by the modulo 26; a resent body with
    // shifted or missing bytes would then not match.
    for (uint32_t i = 0; i < 20000; ++i) blob += static_cast<char>('a' + (i * 2654435761u >> 24) % 26);
    nktest::TempDir dir;
    const std::string file = dir.path() + "/blob.bin";
    // The temporary ofstream is flushed and closed at the end of this statement, so the file is
    // complete before the first case reads it.
    std::ofstream(file, std::ios::binary) << blob;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out;
        // Posting to moved307 or moved308 makes the server redirect the upload to /upload.
        auto task = manager->POST(
            c.path, Value::dict({{"model", "iPhone10,3"}}), {},
            [&](NKMultipartFormData& form) {
                const Value::Data bytes(blob.begin(), blob.end());
                NSErrorPtr error;
                switch (c.body) {
                    case Body::Bytes: form.appendPartWithFileData(bytes, "file", "blob.bin", "text/plain"); break;
                    case Body::File: EXPECT_TRUE(form.appendPartWithFileURL(NSURL::fileURLWithPath(file), "file", &error)); break;
                    case Body::Stream:
                        // A caller's stream built from the same bytes, with its length given
                        // explicitly; this is the part the client cannot read a second time.
                        form.appendPartWithInputStream(NSInputStream::inputStreamWithData(bytes), "file", "blob.bin",
                                                       bytes.size(), "text/plain");
                        break;
                }
            },
            nullptr, recordSuccess(out), recordFailure(out));
        ASSERT_TRUE(task);
        wait(out);
        // Only the resent cases get as far as /upload; the stream case must fail with
        // NSURLErrorRequestBodyStreamExhausted instead of sending a short body.
        if (c.sentAgain) {
            ASSERT_FALSE(out.error) << out.error->description();
            EXPECT_EQ(out.object.objectForKey("fields").stringValue(), "file=" + blob + ";model=iPhone10,3;");
        } else {
            ASSERT_TRUE(out.error);
            EXPECT_EQ(out.error->domain(), NSURLErrorDomain);
            EXPECT_EQ(out.error->code(), NSURLErrorRequestBodyStreamExhausted) << out.error->description();
        }
    }
}

// A part that cannot be read (its file went after it was appended) fails the upload on the
// client: the server is never handed a body shorter than its Content-Length to wait on and
// reject.
TEST_F(HTTPSessionManagerTest, AnUnreadablePartFailsTheUploadItself) {
    nktest::TempDir dir;
    const std::string path = dir.path() + "/photo.bin";
    // 5000 bytes on disk, so appending the part by file URL succeeds.
    std::ofstream(path, std::ios::binary) << std::string(5000, 'q');
    Outcome out;
    auto task = manager->POST(
        "upload", Value::dict({{"model", "iPhone10,3"}}), {},
        [&](NKMultipartFormData& form) {
            NSErrorPtr error;
            EXPECT_TRUE(form.appendPartWithFileURL(NSURL::fileURLWithPath(path), "file", &error));
            // The file is removed after the part was appended but before the upload reads it, so
            // the part's read fails once the body is streamed.
            std::filesystem::remove(path);
            form.appendPartWithFileData(Value::Data{'{', '}'}, "meta", "meta.json", "application/json");
        },
        nullptr, recordSuccess(out), recordFailure(out));
    ASSERT_TRUE(task);
    wait(out);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.task, task);
    // The part's own error (not the server's answer, nor a cancel nobody asked for).
    EXPECT_EQ(out.error->domain(), NSPOSIXErrorDomain) << out.error->description();
    // ENOENT is the read error of the removed file, passed on unchanged in the POSIX domain.
    EXPECT_EQ(out.error->code(), ENOENT);
}

// A throttled upload pauses after each read of its body. The pause is the upload's own: the
// session's other transfers go on meanwhile, and the body still arrives whole.
TEST_F(HTTPSessionManagerTest, AThrottledUploadPausesWithoutHoldingUpOtherRequests) {
    constexpr double kPause = 1.0;
    Outcome upload, other;
    std::atomic<int64_t> sent{0};
    // 1000 bytes of file data plus the part's head and boundaries come to more than the 700-byte
    // packet, so the body goes out in two reads with a pause after each.
    std::string blob(1000, 'z');  // with its part's head and boundaries, two packets
    auto task = manager->POST(
        "upload", Value(), {},
        [&](NKMultipartFormData& form) {
            form.appendPartWithFileData(Value::Data(blob.begin(), blob.end()), "file", "blob.bin",
                                        "application/octet-stream");
            // Every read of up to 700 bytes is followed by a pause of kPause seconds.
            form.throttleBandwidthWithPacketSize(700, kPause);
        },
        [&](const NSProgressPtr& progress) { sent = progress->completedUnitCount(); }, recordSuccess(upload),
        recordFailure(upload));
    ASSERT_TRUE(task);
    // The first bytes went out: from now on the upload spends its time in pauses.
    ASSERT_TRUE(nktest::waitFor([&] { return sent.load() > 0; }));
    const auto start = std::chrono::steady_clock::now();
    manager->GET("echo", Value(), {}, nullptr, recordSuccess(other), recordFailure(other));
    wait(other);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_FALSE(other.error) << other.error->description();
    // A pause that blocked the loading thread would hold the request for at least one pause.
    EXPECT_LT(took, kPause / 2);
    // The second packet waits behind a full pause, so the upload cannot be finished yet.
    EXPECT_FALSE(upload.done.load());
    wait(upload);
    ASSERT_FALSE(upload.error) << upload.error->description();
    EXPECT_EQ(upload.object.objectForKey("fields").stringValue(), "file=" + blob + ";");
}

// A HEAD has no body to decode: it succeeds also when the server labels its answer with a type
// the JSON serializer does not accept.
TEST_F(HTTPSessionManagerTest, HeadSucceedsWithTheTaskOnly) {
    // "echo" answers JSON and "page" answers text/html, a type the JSON response serializer does
    // not accept; both must succeed.
    for (const char* path : {"echo", "page"}) {
        SCOPED_TRACE(path);
        std::atomic<bool> done{false};
        NSURLSessionDataTaskPtr seen;
        // HEAD's success callback receives only the task, because no body is decoded.
        auto task = manager->HEAD(path, Value(), {}, [&](const NSURLSessionDataTaskPtr& t) {
            seen = t;
            done = true;
        }, [&](const NSURLSessionDataTaskPtr&, const NSErrorPtr& error) {
            // A failure is recorded as a test failure but still sets done, so waitFor does not run
            // into its timeout.
            ADD_FAILURE() << error->description();
            done = true;
        });
        ASSERT_TRUE(nktest::waitFor([&] { return done.load(); }));
        EXPECT_EQ(seen, task);
    }
}

TEST_F(HTTPSessionManagerTest, BaseURLGainsATrailingSlash) {
    struct Case {
        std::string base, stored;
    } cases[] = {
        {"https://example.com/api", "https://example.com/api/"},
        {"https://example.com/api/", "https://example.com/api/"},
        {"https://example.com", "https://example.com"},
    };
    for (const Case& c : cases) {
        // Built on the stack and never sent a request, so it needs no invalidation.
        NKHTTPSessionManager m(NSURL::URLWithString(c.base));
        EXPECT_EQ(m.baseURL()->absoluteString(), c.stored);
    }
    // A relative string resolves below the base path.
    auto api = NKHTTPSessionManager::managerWithBaseURL(NSURL::URLWithString(server.url("api")));
    Outcome out;
    api->GET("items", Value(), {}, nullptr, recordSuccess(out), recordFailure(out));
    wait(out);
    EXPECT_EQ(out.object.objectForKey("where").stringValue(), "api");
    // TearDown invalidates only the fixture's manager, so this one is invalidated here.
    api->invalidateSessionCancelingTasks(true, false);
}

TEST_F(HTTPSessionManagerTest, ResponsesDecodeByTheirSerializer) {
    {
        // The serializer in place when a request is made is the one that decodes it; each block
        // waits for its request before the next swap.
        manager->setResponseSerializer(NKPropertyListResponseSerializer::serializer());
        Outcome out;
        manager->GET("plist", Value(), {}, nullptr, recordSuccess(out), recordFailure(out));
        wait(out);
        ASSERT_FALSE(out.error) << out.error->description();
        EXPECT_EQ(out.object.objectForKey("name").stringValue(), "iPhone");
        EXPECT_EQ(out.object.objectForKey("count").integerValue(), 3);
    }
    {
        manager->setResponseSerializer(NKXMLParserResponseSerializer::serializer());
        Outcome out;
        manager->GET("xml", Value(), {}, nullptr, recordSuccess(out), recordFailure(out));
        wait(out);
        ASSERT_FALSE(out.error) << out.error->description();
        // The XML serializer answers with the parser object itself, not with parsed content.
        EXPECT_TRUE(out.object.objectAs<NSXMLParser>());
    }
    {
        manager->setResponseSerializer(NKImageResponseSerializer::serializer());
        Outcome out;
        manager->GET("png", Value(), {}, nullptr, recordSuccess(out), recordFailure(out));
        wait(out);
        ASSERT_FALSE(out.error) << out.error->description();
        auto image = out.object.objectAs<UIImage>();
        ASSERT_TRUE(image);
        // The served PNG is 2 × 3, so a decoded image has a positive width.
        EXPECT_GT(image->size().width, 0);
        EXPECT_TRUE(out.onMain);
    }
}

TEST_F(HTTPSessionManagerTest, CompletionQueueAndGroupAreHonoured) {
    // A serial queue with a label, so note() can tell that the callback ran on it.
    dispatch_queue_t queue = dispatch_queue_create("com.netkit.test.completion", DISPATCH_QUEUE_SERIAL);
    dispatch_group_t group = dispatch_group_create();
    manager->setCompletionQueue(queue);
    manager->setCompletionGroup(group);
    Outcome out;
    std::atomic<bool> notified{false}, notifiedOnMain{false};
    auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
        NKNetworkingTaskDidCompleteNotification, Value(), nullptr, [&](const NSNotification&) {
            notifiedOnMain = NSThread::isMainThread();
            // The flag only becomes true if the handler had already set done when the notification
            // ran; otherwise waitFor below times out.
            notified = out.done.load();  // the handler always ran first
        });
    manager->GET("echo", Value(), {}, nullptr, recordSuccess(out), recordFailure(out));
    wait(out);
    ASSERT_TRUE(nktest::waitFor([&] { return notified.load(); }));
    NSNotificationCenter::defaultCenter()->removeObserver(token);
    EXPECT_FALSE(out.onMain);
    EXPECT_EQ(out.queueLabel, "com.netkit.test.completion");
    EXPECT_TRUE(out.inGroup);
    // The completion notification is posted on the main queue even though the handler ran on the
    // custom queue.
    EXPECT_TRUE(notifiedOnMain);
    // 5'000'000'000 nanoseconds is five seconds; the group must empty once the callback has left
    // it.
    EXPECT_EQ(dispatch_group_wait(group, dispatch_time(DISPATCH_TIME_NOW, 5'000'000'000)), 0);
}

// Records the queue it decodes on and answers the body's length.
class QueueRecordingSerializer : public NKURLResponseSerialization {
public:
    // May be called on a worker thread, so the label list is guarded by m. Answers the body's
    // length as an integer, or 0 when there is no data.
    Value responseObjectForResponse(const NSURLResponsePtr&, const Value::Data* data, NSErrorPtr*) const override {
        const char* label = dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
        std::lock_guard lock(m);
        labels.push_back(label ? label : "");
        return Value(static_cast<int64_t>(data ? data->size() : 0));
    }
    // mutable because the serializer's override is const.
    mutable std::mutex m;
    mutable std::vector<std::string> labels;
};

// Small bodies are decoded without a hand-off to another thread, large ones on a worker: both
// on the processing queue. The completion handler runs on the completion queue, and the
// notification follows it on the main queue; when the completion queue is the main queue the
// notification comes in the handler's own turn, before work the handler queued there.
TEST_F(HTTPSessionManagerTest, BodiesOfEverySizeDecodeOnTheProcessingQueueBeforeHandlerAndNotification) {
    auto serializer = std::make_shared<QueueRecordingSerializer>();
    manager->setResponseSerializer(serializer);
    struct Case {
        const char* path;
        int64_t length;
        bool mainCompletionQueue;
    } cases[] = {{"echo", -1, true}, {"big", 256 * 1024, true}, {"echo", -1, false}, {"big", 256 * 1024, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.mainCompletionQueue ? " main" : " own queue"));
        // A null completion queue falls back to the main queue, as the expected "handler" event
        // order below shows.
        manager->setCompletionQueue(c.mainCompletionQueue
                                        ? nullptr
                                        : dispatch_queue_create("com.netkit.test.completion", DISPATCH_QUEUE_CONCURRENT));
        NSURLSessionDataTaskPtr task;
        // Only touched on the main thread: by the notification observer and, in the main-queue
        // cases, by the handler and the block it queues. In the own-queue cases the handler
        // returns before touching it.
        std::vector<std::string> events;  // main thread only
        std::atomic<bool> notified{false};
        auto token = NSNotificationCenter::defaultCenter()->addObserverForName(
            NKNetworkingTaskDidCompleteNotification, Value(), nullptr, [&](const NSNotification& n) {
                // Notifications of other tasks are ignored, since the center is shared.
                if (n.object().objectAs<NSURLSessionTask>() != task) return;
                events.push_back(NSThread::isMainThread() ? "notification" : "notification off main");
                notified = true;
            });
        Outcome out;
        task = manager->GET(c.path, Value(), {}, nullptr,
                            [&](const NSURLSessionDataTaskPtr& t, const Value& object) {
                                recordSuccess(out)(t, object);
                                if (!c.mainCompletionQueue) return;
                                events.push_back("handler");
                                // Queued from inside the handler's main-queue turn; it must run
                                // after the notification, which is what shows that the
                                // notification is posted in that same turn.
                                dispatch_async(dispatch_get_main_queue(), [&] { events.push_back("queued by handler"); });
                            },
                            recordFailure(out));
        ASSERT_TRUE(nktest::waitFor([&] { return notified.load() && out.done.load(); }));
        // In the main-queue cases the block queued by the handler has to run too before events can
        // be compared.
        ASSERT_TRUE(nktest::waitFor([&] { return !c.mainCompletionQueue || events.size() == 3; }));
        NSNotificationCenter::defaultCenter()->removeObserver(token);
        ASSERT_FALSE(out.error) << out.error->description();
        if (c.length >= 0) {
            EXPECT_EQ(out.object.integerValue(), c.length);
        }
        {
            std::lock_guard lock(serializer->m);
            // Exactly one decode per request, always on the manager's processing queue whatever
            // the body's size; cleared for the next case.
            ASSERT_EQ(serializer->labels.size(), 1u);
            EXPECT_EQ(serializer->labels[0], "com.netkit.networking.session.manager.processing");
            serializer->labels.clear();
        }
        EXPECT_TRUE(out.inGroup);
        if (c.mainCompletionQueue) {
            EXPECT_EQ(events, (std::vector<std::string>{"handler", "notification", "queued by handler"}));
        } else {
            EXPECT_EQ(out.queueLabel, "com.netkit.test.completion");
            EXPECT_EQ(events, std::vector<std::string>{"notification"});
        }
    }
}

// The completion notification of one task.
struct CompletionNote {
    std::atomic<bool> seen{false};
    Value userInfo;
    std::shared_ptr<NSObject> token;
    explicit CompletionNote(std::function<NSURLSessionTaskPtr()> task) {
        token = NSNotificationCenter::defaultCenter()->addObserverForName(
            NKNetworkingTaskDidCompleteNotification, Value(), nullptr, [this, task](const NSNotification& n) {
                if (n.object().objectAs<NSURLSessionTask>() != task()) return;
                // Written on the posting thread; read only after seen is true.
                userInfo = n.userInfo();
                seen = true;
            });
    }
    // Removes the observer, so a CompletionNote must outlive the task it watches.
    ~CompletionNote() { NSNotificationCenter::defaultCenter()->removeObserver(token); }
    bool has(const char* key) const { return !userInfo.objectForKey(Value(key)).isNull(); }
};

// Fatal failures inside end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void HTTPSessionManagerTest::downloadItems(const NKURLSessionManagerCore::DestinationBlock& destination, DownloadEnd& end) {
    std::atomic<bool> done{false};
    NSURLSessionDownloadTaskPtr task;
    // Created before the task so its completion notification cannot be missed.
    CompletionNote note([&] { return task; });
    task = manager->downloadTaskWithRequest(
        NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("api/items"))), nullptr, destination,
        [&](const NSURLResponsePtr&, const Value& o, const NSErrorPtr& e) {
            end.object = o;
            end.error = e;
            done = true;
        });
    // Tasks from downloadTaskWithRequest have to be resumed by the caller, unlike the GET and POST
    // calls above, which are never resumed here and still complete.
    task->resume();
    // Waits for both the completion and the notification, since their order is not relied on.
    ASSERT_TRUE(nktest::waitFor([&] { return done.load() && note.seen.load(); }));
    end.userInfo = note.userInfo;
}

TEST_F(HTTPSessionManagerTest, CompletionNotificationCarriesWhatIsKnown) {
    NSURLSessionDataTaskPtr task;
    CompletionNote note([&] { return task; });
    Outcome out;
    task = manager->GET("echo", Value(), {}, nullptr, recordSuccess(out), recordFailure(out));
    ASSERT_TRUE(nktest::waitFor([&] { return note.seen.load(); }));
    EXPECT_TRUE(note.has(NKNetworkingTaskDidCompleteResponseSerializerKey));
    EXPECT_TRUE(note.has(NKNetworkingTaskDidCompleteResponseDataKey));
    EXPECT_TRUE(note.has(NKNetworkingTaskDidCompleteSessionTaskMetrics));
    // The notification carries the very object the success handler got.
    EXPECT_EQ(note.userInfo.objectForKey(Value(NKNetworkingTaskDidCompleteSerializedResponseKey)), out.object);
    EXPECT_FALSE(note.has(NKNetworkingTaskDidCompleteErrorKey));
    EXPECT_FALSE(note.has(NKNetworkingTaskDidCompleteAssetPathKey));
}

TEST_F(HTTPSessionManagerTest, BadResponsesEndInTheirErrors) {
    // A half-second timeout lets the hang case fail well inside the five-second limit checked
    // below.
    manager->requestSerializer()->setTimeoutInterval(0.5);
    struct Case {
        const char* path;
        const char* domain;
        int64_t code;  // 0: any code of the domain
    } cases[] = {
        {"missing", NKURLResponseSerializationErrorDomain, NSURLErrorBadServerResponse},
        {"badjson", nullptr, 0},
        {"truncated", NSURLErrorDomain, NSURLErrorNetworkConnectionLost},
        {"hang", NSURLErrorDomain, NSURLErrorTimedOut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        NSURLSessionDataTaskPtr task;
        CompletionNote note([&] { return task; });
        Outcome out;
        auto started = std::chrono::steady_clock::now();
        task = manager->GET(c.path, Value(), {}, nullptr, recordSuccess(out), recordFailure(out));
        wait(out);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.task, task);
        if (c.domain) {
            EXPECT_EQ(out.error->domain(), c.domain) << out.error->description();
        }
        if (c.code) {
            EXPECT_EQ(out.error->code(), c.code) << out.error->description();
        }
        // Every failure, timeout included, must arrive within five seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        ASSERT_TRUE(nktest::waitFor([&] { return note.seen.load(); }));
        // Failed requests carry their error in the completion notification.
        EXPECT_TRUE(note.has(NKNetworkingTaskDidCompleteErrorKey));
    }
}

TEST_F(HTTPSessionManagerTest, RequestSerializationErrorFailsWithoutATask) {
    manager->setRequestSerializer(NKJSONRequestSerializer::serializer());
    Outcome out;
    // An NSURL value cannot be encoded as JSON, so the JSON request serializer fails to build the
    // request.
    Value unencodable = Value::dict({{"url", Value(NSURL::URLWithString("https://example.com"))}});
    auto task = manager->POST("echo", unencodable, {}, nullptr, recordSuccess(out), recordFailure(out));
    EXPECT_FALSE(task);
    // No task is returned, and the failure has not been reported yet when the call returns.
    EXPECT_FALSE(out.done);  // reported later, not from inside the call
    wait(out);
    // The failure callback gets no task because none was ever created.
    EXPECT_FALSE(out.task);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->domain(), NKURLRequestSerializationErrorDomain);
    EXPECT_TRUE(out.onMain);
}

// A URL string that is no URL fails like any request that cannot be built, and the error
// names the string the caller gave.
TEST_F(HTTPSessionManagerTest, AURLStringThatIsNoURLFailsNamingIt) {
    // One string with an unclosed bracket, one with a space in its host; neither parses as a URL.
    for (const std::string bad : {"http://[bad", "http://exa mple.com/items"}) {
        SCOPED_TRACE(bad);
        Outcome out;
        auto task = manager->GET(bad, Value(), {}, nullptr, recordSuccess(out), recordFailure(out));
        EXPECT_FALSE(task);
        wait(out);
        EXPECT_FALSE(out.task);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->domain(), NSURLErrorDomain);
        EXPECT_EQ(out.error->code(), NSURLErrorBadURL);
        // The error's failing URL string is exactly the string the caller passed, not a resolved
        // or altered form of it.
        EXPECT_EQ(Value(out.error->userInfo()).objectForKey(Value(NSURLErrorFailingURLStringErrorKey)), Value(bad));
        EXPECT_TRUE(out.onMain);
    }
}

TEST_F(HTTPSessionManagerTest, ProgressOfResponseAndOfRequestBody) {
    // The plain HTTP serializer answers with the body's raw bytes, so their count can be checked.
    manager->setResponseSerializer(NKHTTPResponseSerializer::serializer());
    std::atomic<double> downloaded{0};
    std::atomic<bool> downloadOffMain{false};
    Outcome out;
    manager->GET("big", Value(), {}, [&](const NSProgressPtr& progress) {
        downloaded = progress->fractionCompleted();
        // Download progress is reported off the main thread; one such report is enough to set the
        // flag.
        if (!NSThread::isMainThread()) downloadOffMain = true;
    }, recordSuccess(out), recordFailure(out));
    wait(out);
    EXPECT_EQ(out.object.asData().size(), 256u * 1024);
    // The last progress report reaches a fraction of exactly 1.0.
    EXPECT_DOUBLE_EQ(downloaded.load(), 1.0);
    EXPECT_TRUE(downloadOffMain);

    manager->setResponseSerializer(NKJSONResponseSerializer::serializer());
    manager->setRequestSerializer(NKJSONRequestSerializer::serializer());  // a large body the server accepts
    std::atomic<double> uploaded{0};
    Outcome posted;
    // A 200 KiB string inside a JSON body, large enough for upload progress to be reported.
    manager->POST("echo", Value::dict({{"blob", std::string(200 * 1024, 'y')}}), {},
                  [&](const NSProgressPtr& progress) { uploaded = progress->fractionCompleted(); }, recordSuccess(posted),
                  recordFailure(posted));
    wait(posted);
    ASSERT_FALSE(posted.error) << posted.error->description();
    EXPECT_DOUBLE_EQ(uploaded.load(), 1.0);
}

TEST_F(HTTPSessionManagerTest, RedirectsAreFollowedUnlessTheCallbackStops) {
    Outcome out;
    manager->GET("redirect", Value(), {}, nullptr, recordSuccess(out), recordFailure(out));
    wait(out);
    ASSERT_FALSE(out.error) << out.error->description();
    // Without a redirection block the 302 is followed to /api/items.
    EXPECT_EQ(out.object.objectForKey("where").stringValue(), "api");

    std::atomic<int> asked{0};
    manager->setTaskWillPerformHTTPRedirectionBlock(
        [&](const NSURLSessionPtr&, const NSURLSessionTaskPtr&, const NSHTTPURLResponsePtr& response,
            const NSURLRequestPtr&) -> NSURLRequestPtr {
            // Only the 302 itself is counted, so asked shows the block ran once for the redirect.
            if (response && response->statusCode() == 302) ++asked;
            // Returning null stops the redirect, and the 302 response becomes the final answer.
            return nullptr;
        });
    Outcome stopped;
    manager->GET("redirect", Value(), {}, nullptr, recordSuccess(stopped), recordFailure(stopped));
    wait(stopped);
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(stopped.error);  // the 302 itself is not an acceptable status
    // NSURLErrorBadServerResponse is the code the status check gives a 302.
    EXPECT_EQ(stopped.error->code(), NSURLErrorBadServerResponse);
}

TEST_F(HTTPSessionManagerTest, DownloadMovesTheFileToItsDestination) {
    nktest::TempDir dir;
    NSURLPtr destination = NSURL::fileURLWithPath(dir.path() + "/items.json");
    DownloadEnd end;
    // The task's destination block always answers the same file inside the temporary directory.
    ASSERT_NO_FATAL_FAILURE(downloadItems([&](const NSURLPtr&, const NSURLResponsePtr&) { return destination; }, end));
    EXPECT_FALSE(end.error);
    ASSERT_TRUE(end.object.objectAs<NSURL>());
    EXPECT_EQ(end.object.objectAs<NSURL>()->path(), destination->path());
    // The file exists where the completion says it went.
    EXPECT_TRUE(std::filesystem::exists(destination->path()));
    EXPECT_TRUE(end.noted(NKNetworkingTaskDidCompleteAssetPathKey));
    // A download's notification names the moved file, not response data.
    EXPECT_FALSE(end.noted(NKNetworkingTaskDidCompleteResponseDataKey));
}

// A download that cannot be moved where it was to go is gone (the session removes its
// temporary file): the completion reports the move's error, not a success naming a file that
// does not exist. Either destination, the task's own or the manager's, is held to that. A
// destination that is not a file URL names no place on this device: the download is not
// written to the local path that its path part happens to spell.
TEST_F(HTTPSessionManagerTest, ADownloadThatCannotReachItsDestinationFails) {
    nktest::TempDir dir;
    const struct {
        const char* name;
        NSURLPtr destination;
    } cases[] = {
        {"a folder that does not exist", NSURL::fileURLWithPath(dir.path() + "/missing/items.json")},
        {"a web URL whose path is a writable file path", NSURL::URLWithString("http://127.0.0.1" + dir.path() + "/web.json")},
    };
    for (const auto& c : cases) {
        NSURLPtr destination = c.destination;
        ASSERT_TRUE(destination);
        auto to = [destination](const NSURLPtr&, const NSURLResponsePtr&) { return destination; };
        // Each destination is tried first as the task's own and then as the manager's; the
        // manager's case passes an empty task destination.
        for (bool managerLevel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (managerLevel ? ", the manager's destination" : ", the task's destination"));
            if (managerLevel) {
                manager->setDownloadTaskDidFinishDownloadingBlock(
                    [destination](const NSURLSessionPtr&, const NSURLSessionDownloadTaskPtr&, const NSURLPtr&) {
                        return destination;
                    });
            } else {
                // Clears any manager-level block left from an earlier iteration.
                manager->setDownloadTaskDidFinishDownloadingBlock(nullptr);
            }
            DownloadEnd end;
            ASSERT_NO_FATAL_FAILURE(downloadItems(managerLevel ? NKURLSessionManagerCore::DestinationBlock() : to, end));
            ASSERT_TRUE(end.error);
            EXPECT_EQ(end.error->domain(), NSCocoaErrorDomain) << end.error->description();
            // No object is reported, so no caller is handed the path of a file that does not
            // exist.
            EXPECT_TRUE(end.object.isNull());
            // For the web URL this checks the local path its path part spells; nothing may be
            // written there.
            EXPECT_FALSE(std::filesystem::exists(destination->path()));
            // The notification carries the same error object the completion reported.
            EXPECT_EQ(end.userInfo.objectForKey(Value(NKNetworkingTaskDidCompleteErrorKey)).objectAs<NSError>(), end.error);
            // A failed move reports no serialized response.
            EXPECT_FALSE(end.noted(NKNetworkingTaskDidCompleteSerializedResponseKey));
        }
    }
}

// Where a finished download goes is announced on the delegate queue, with the download task as
// the object: a moved file by the success notification (no user info), a failed move by the
// error notification with the move error's user info. A manager-level destination of none
// leaves the file to the task's own destination.
TEST_F(HTTPSessionManagerTest, DownloadMovesAreAnnouncedOnTheDelegateQueue) {
    nktest::TempDir dir;
    NSURLPtr reachable = NSURL::fileURLWithPath(dir.path() + "/items.json");
    NSURLPtr unreachable = NSURL::fileURLWithPath(dir.path() + "/missing/items.json");
    const struct {
        const char* name;
        NSURLPtr taskDestination;     // none: the task has no destination of its own
        bool managerCallback;         // the manager's download callback is set
        NSURLPtr managerDestination;  // what that callback answers
        const char* announced;        // nullptr: no file-manager notification
        NSURLPtr movedTo;
    } cases[] = {
        {"the task's destination", reachable, false, nullptr, NKURLSessionDownloadTaskDidMoveFileSuccessfullyNotification,
         reachable},
        {"the manager's destination", nullptr, true, reachable, NKURLSessionDownloadTaskDidMoveFileSuccessfullyNotification,
         reachable},
        {"the manager answers none, the task's destination takes it", reachable, true, nullptr,
         NKURLSessionDownloadTaskDidMoveFileSuccessfullyNotification, reachable},
        {"a move that fails", unreachable, false, nullptr, NKURLSessionDownloadTaskDidFailToMoveFileNotification, nullptr},
        {"no destination at all", nullptr, false, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so a file left by an earlier case cannot pass a check.
        std::filesystem::remove(reachable->path());
        struct Heard {
            std::string name;
            NSURLSessionTaskPtr object;
            Value userInfo;
            bool onDelegateQueue = false;
        };
        // Shared pointers captured by value keep the list and its mutex alive for observers
        // running on the manager's operation queue.
        auto heard = std::make_shared<std::vector<Heard>>();
        auto mutex = std::make_shared<std::mutex>();
        auto center = NSNotificationCenter::defaultCenter();
        auto queue = manager->operationQueue();
        std::vector<std::shared_ptr<NSObject>> tokens;
        for (const char* name : {NKURLSessionDownloadTaskDidMoveFileSuccessfullyNotification,
                                 NKURLSessionDownloadTaskDidFailToMoveFileNotification}) {
            tokens.push_back(center->addObserverForName(name, Value(), nullptr, [=](const NSNotification& n) {
                std::lock_guard lock(*mutex);
                heard->push_back({n.name(), n.object().objectAs<NSURLSessionTask>(), n.userInfo(),
                                  NSOperationQueue::currentQueue() == queue});
            }));
        }
        // A plain int: it is written inside the download's callback and read here only after done
        // is true.
        int managerAsked = 0;
        if (c.managerCallback) {
            NSURLPtr answer = c.managerDestination;
            manager->setDownloadTaskDidFinishDownloadingBlock(
                [answer, &managerAsked](const NSURLSessionPtr&, const NSURLSessionDownloadTaskPtr&, const NSURLPtr&) {
                    ++managerAsked;
                    return answer;
                });
        } else {
            manager->setDownloadTaskDidFinishDownloadingBlock(nullptr);
        }
        NSURLPtr taskDestination = c.taskDestination;
        std::atomic<bool> done{false};
        Value object;
        NSErrorPtr error;
        NSURLSessionDownloadTaskPtr task = manager->downloadTaskWithRequest(
            NSURLRequest::requestWithURL(NSURL::URLWithString(server.url("api/items"))), nullptr,
            taskDestination ? NKURLSessionManagerCore::DestinationBlock(
                                  [taskDestination](const NSURLPtr&, const NSURLResponsePtr&) { return taskDestination; })
                            : NKURLSessionManagerCore::DestinationBlock(),
            [&](const NSURLResponsePtr&, const Value& o, const NSErrorPtr& e) {
                object = o;
                error = e;
                done = true;
            });
        task->resume();
        ASSERT_TRUE(nktest::waitFor([&] { return done.load(); }));
        // Removed before the checks, so later downloads add nothing to heard.
        for (const auto& token : tokens) center->removeObserver(token);

        // When set, the manager's block is asked exactly once, even when it answers none.
        EXPECT_EQ(managerAsked, c.managerCallback ? 1 : 0);
        std::lock_guard lock(*mutex);
        std::vector<Heard> forTask;  // other tests' downloads are none of this one's business
        for (const Heard& h : *heard) {
            if (h.object == task) forTask.push_back(h);
        }
        // With no destination at all nothing is moved, so neither notification may name this task.
        if (!c.announced) {
            EXPECT_TRUE(forTask.empty());
            continue;
        }
        ASSERT_EQ(forTask.size(), 1u);
        const Heard& h = forTask.front();
        EXPECT_EQ(h.name, c.announced);
        EXPECT_TRUE(h.onDelegateQueue);
        if (c.movedTo) {
            EXPECT_FALSE(error);
            // The success notification carries no user info; an empty dictionary is accepted too.
            EXPECT_TRUE(h.userInfo.isNull() || h.userInfo.count() == 0) << h.userInfo.description();
            ASSERT_TRUE(object.objectAs<NSURL>());
            EXPECT_EQ(object.objectAs<NSURL>()->path(), c.movedTo->path());
            EXPECT_TRUE(std::filesystem::exists(c.movedTo->path()));
        } else {
            ASSERT_TRUE(error);
            // The failure notification's user info is the move error's own.
            EXPECT_EQ(h.userInfo, Value(error->userInfo()));
        }
    }
}

TEST_F(HTTPSessionManagerTest, PinningPolicyNeedsASecureBaseURL) {
    // A pinning policy, the kind the exception below refuses for the fixture's server base URL.
    auto policy = NKSecurityPolicy::policyWithPinningMode(1, NKPinnedCertificates(std::set<NKCertificateData>{}));
    try {
        manager->setSecurityPolicy(policy);
        FAIL() << "expected an exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "Invalid Security Policy");
        // The exception's reason names the pinning mode that needs a secure base URL.
        EXPECT_NE(e.reason().find("NKSSLPinningModePublicKey"), std::string::npos);
    }
    // A refused policy leaves the one held before.
    EXPECT_NE(manager->securityPolicy(), policy);
    // Mode 0 is accepted on the same base URL.
    manager->setSecurityPolicy(NKSecurityPolicy::policyWithPinningMode(0));
}

TEST_F(HTTPSessionManagerTest, HeaderArgumentOverridesTheSerializersHeader) {
    // The serializer's header applies to every request; the per-call header below replaces it for
    // one request.
    manager->requestSerializer()->setValue("from serializer", "X-Test");
    Outcome out;
    manager->GET("echo", Value(), {{"X-Test", "from call"}}, nullptr, recordSuccess(out), recordFailure(out));
    wait(out);
    EXPECT_EQ(out.object.objectForKey("header").stringValue(), "from call");
}

}  // namespace

namespace {

// A manager restored from its archive (in a later run of the app) talks to the same base URL
// with the same serializers and policy as the one that was archived.
TEST(HTTPSessionManagerArchive, ARestoredManagerKeepsItsBaseURLSerializersAndPolicy) {
    // Built without a trailing slash; the restored base URL below has one.
    auto original = std::make_shared<NKHTTPSessionManager>(NSURL::URLWithString("https://example.test/api"));
    auto requestSerializer = NKJSONRequestSerializer::serializer();
    requestSerializer->setValue("kept", "X-Archived");
    original->setRequestSerializer(requestSerializer);
    // Reading options 1 and removesKeysWithNullValues are set so both can be compared after the
    // restore.
    auto responseSerializer = NKJSONResponseSerializer::serializerWithReadingOptions(1);
    responseSerializer->setRemovesKeysWithNullValues(true);
    original->setResponseSerializer(responseSerializer);
    // Pinning mode 2 is accepted here because the base URL is https.
    auto policy = NKSecurityPolicy::policyWithPinningMode(2, NKPinnedCertificates(std::set<NKCertificateData>{}));
    policy->setAllowInvalidCertificates(true);
    original->setSecurityPolicy(policy);

    NSErrorPtr error;
    // The second argument asks for secure coding, as in the Foundation call of the same name.
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(original), true, &error);
    ASSERT_FALSE(data.empty()) << (error ? error->description() : "");
    auto restored = NSKeyedUnarchiver::unarchivedObjectOfClass("NKHTTPSessionManager", data, &error)
                        .objectAs<NKHTTPSessionManager>();
    // The original is invalidated before the restored manager is checked; the restored one has a
    // session of its own.
    EXPECT_TRUE(nktest::invalidateAndWait(*original));
    ASSERT_TRUE(restored) << (error ? error->description() : "");
    ASSERT_TRUE(restored->baseURL());
    EXPECT_EQ(restored->baseURL()->absoluteString(), "https://example.test/api/");
    auto restoredRequest = std::dynamic_pointer_cast<NKJSONRequestSerializer>(restored->requestSerializer());
    ASSERT_TRUE(restoredRequest);
    EXPECT_EQ(restoredRequest->valueForHTTPHeaderField("X-Archived"), "kept");
    auto restoredResponse = std::dynamic_pointer_cast<NKJSONResponseSerializer>(restored->responseSerializer());
    ASSERT_TRUE(restoredResponse);
    EXPECT_EQ(restoredResponse->readingOptions(), 1u);
    EXPECT_TRUE(restoredResponse->removesKeysWithNullValues());
    ASSERT_TRUE(restored->securityPolicy());
    EXPECT_EQ(restored->securityPolicy()->SSLPinningMode(), 2u);
    EXPECT_TRUE(restored->securityPolicy()->allowInvalidCertificates());
    // The original had a default configuration, so the restored session has no identifier either.
    EXPECT_FALSE(restored->session()->configuration()->identifier());
    EXPECT_TRUE(nktest::invalidateAndWait(*restored));
}

// A copy talks to the same base URL with its own copies of the serializers and the policy:
// changing the original's afterwards leaves the copy as it was.
TEST(HTTPSessionManagerArchive, ACopyOwnsCopiesOfSerializersAndPolicy) {
    auto original = std::make_shared<NKHTTPSessionManager>(NSURL::URLWithString("https://example.test/api"));
    original->setRequestSerializer(NKJSONRequestSerializer::serializer());
    original->requestSerializer()->setValue("before", "X-Copied");
    auto responseSerializer = NKJSONResponseSerializer::serializer();
    responseSerializer->setRemovesKeysWithNullValues(true);
    original->setResponseSerializer(responseSerializer);
    original->setSecurityPolicy(
        NKSecurityPolicy::policyWithPinningMode(2, NKPinnedCertificates(std::set<NKCertificateData>{})));

    // copy() answers the base type, hence the cast.
    auto copy = std::dynamic_pointer_cast<NKHTTPSessionManager>(original->copy());
    ASSERT_TRUE(copy);
    // The original's request serializer, response serializer and policy are changed after the
    // copy; the copy must show the values from before.
    original->requestSerializer()->setValue("after", "X-Copied");
    // responseSerializer is the same object the original holds, so this changes the original's
    // serializer.
    responseSerializer->setRemovesKeysWithNullValues(false);
    original->securityPolicy()->setAllowInvalidCertificates(true);

    ASSERT_TRUE(copy->baseURL());
    EXPECT_EQ(copy->baseURL()->absoluteString(), "https://example.test/api/");
    ASSERT_TRUE(std::dynamic_pointer_cast<NKJSONRequestSerializer>(copy->requestSerializer()));
    EXPECT_EQ(copy->requestSerializer()->valueForHTTPHeaderField("X-Copied"), "before");
    auto copiedResponse = std::dynamic_pointer_cast<NKJSONResponseSerializer>(copy->responseSerializer());
    ASSERT_TRUE(copiedResponse);
    EXPECT_TRUE(copiedResponse->removesKeysWithNullValues());
    ASSERT_TRUE(copy->securityPolicy());
    EXPECT_EQ(copy->securityPolicy()->SSLPinningMode(), 2u);
    // The policy change on the original reached only the original.
    EXPECT_FALSE(copy->securityPolicy()->allowInvalidCertificates());
    EXPECT_TRUE(nktest::invalidateAndWait(*original));
    EXPECT_TRUE(nktest::invalidateAndWait(*copy));
}

// A background session's identifier survives the archive; without one the restored manager
// gets a default configuration.
TEST(HTTPSessionManagerArchive, ARestoredManagerKeepsItsBackgroundIdentifier) {
    // No base URL, and a background configuration whose identifier the archive must keep.
    auto original = std::make_shared<NKHTTPSessionManager>(
        nullptr, NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("archive.test.background"));
    NSErrorPtr error;
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(original), true, &error);
    EXPECT_TRUE(nktest::invalidateAndWait(*original));
    ASSERT_FALSE(data.empty()) << (error ? error->description() : "");
    auto restored = NSKeyedUnarchiver::unarchivedObjectOfClass("NKHTTPSessionManager", data, &error)
                        .objectAs<NKHTTPSessionManager>();
    ASSERT_TRUE(restored) << (error ? error->description() : "");
    // Restored without a base URL, as it was archived.
    EXPECT_FALSE(restored->baseURL());
    EXPECT_EQ(restored->session()->configuration()->identifier(), std::optional<std::string>("archive.test.background"));
    EXPECT_TRUE(nktest::invalidateAndWait(*restored));
}

}  // namespace
