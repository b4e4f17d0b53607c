// The collection sink's bounds on one upload, whatever its shape: what all its parts inflate to
// together, how many parts it has, and how its body is framed on the wire.

#include "SinkUploads.h"

#include "CollectionDecoding.h"

#include <filesystem>

using namespace sinktest;
namespace fs = std::filesystem;

namespace {

class UploadBounds : public SinkProgramTest {};

// A form of parts that each inflate to less than the bound, but together to more: the upload
// is refused with its problem, and costs the sink no more than the bound.
TEST_F(UploadBounds, ThePartsOfOneUploadInflateWithinOneBound) {
    expectEachRecordedWithProblem(
        {{"two parts of 9 MiB", "/apm_logs", gzipForm("zz", 2, 9u << 20), "multipart/form-data; boundary=zz"}}, 413,
        "16 MiB");
    EXPECT_LT(fs::file_size(sink_.outPath()), 1u << 20);
    EXPECT_LT(peakResidentKiB(sink_.process().pid()), 200L * 1024);
}

// A form that would take long to read (parts are read slowly, one by one, and so are lines): of
// thousands of empty parts, of parts nested in parts, of millions of lines. A few megabytes make
// any of them, and each is refused before it is read.
TEST_F(UploadBounds, AFormThatWouldTakeLongToReadIsRefusedUnread) {
    const std::string emptyPart = "--zz\r\nContent-Disposition: form-data; name=\"p\"\r\n\r\n\r\n";
    std::string manyParts;
    for (int i = 0; i < 10000; ++i) manyParts += emptyPart;
    manyParts += "--zz--\r\n";
    std::string inner;
    for (int i = 0; i < 100; ++i) inner += "--in\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\n\r\n";
    std::string nested;
    for (int i = 0; i < 100; ++i)
        nested += "--zz\r\nContent-Type: multipart/mixed; boundary=in\r\n\r\n" + inner + "--in--\r\n";
    nested += "--zz--\r\n";
    const std::string lines =
        multipart("zz", "file", "a_1_2_3_4_0_0.crash.gz", std::string(crashsink::kMaxFormLines + 1, '\n'));
    // The reader also ends a line at a bare CR: framed so, the same forms are refused as well.
    std::string crParts;
    for (int i = 0; i < 10000; ++i) crParts += "--zz\rContent-Disposition: form-data; name=\"p\"\r\r\r";
    crParts += "--zz--\r";
    const std::string crLines =
        multipart("zz", "file", "a_1_2_3_4_0_0.crash.gz", std::string(crashsink::kMaxFormLines + 1, '\r'));
    std::string mixed;
    for (std::size_t i = 0; i <= crashsink::kMaxFormLines / 3; ++i) mixed += "x\r\nx\rx\n";
    const std::string mixedLines = multipart("zz", "file", "a_1_2_3_4_0_0.crash.gz", mixed);
    const std::string parts = "more than " + std::to_string(crashsink::kMaxFormParts) + " parts";
    const std::string form = "multipart/form-data; boundary=zz";
    expectEachRecordedWithProblem({{"empty parts, to a log upload", "/apm_logs", manyParts, form},
                                   {"empty parts, to a crash upload", "/upload", manyParts, form},
                                   {"nested parts", "/apm_logs", nested, form},
                                   {"empty parts framed with bare CRs, to a log upload", "/apm_logs", crParts, form},
                                   {"empty parts framed with bare CRs, to a crash upload", "/upload", crParts, form}},
                                  413, parts);
    expectEachRecordedWithProblem({{"lines", "/upload", lines, form},
                                   {"lines ending in bare CRs", "/upload", crLines, form},
                                   {"lines ending in CR LF, CR and LF in turn", "/apm_logs", mixedLines, form}},
                                  413, "more than " + std::to_string(crashsink::kMaxFormLines) + " lines");
}

// The bounds count lines and parts as the reader splits the form, whatever ends its lines: a
// form just at them is read (a CR LF is one line end, not two), one line or one part more is
// refused.
TEST_F(UploadBounds, LinesAndPartsAreCountedAsTheReaderEndsLines) {
    const std::string form = "multipart/form-data; boundary=zz";
    // A form of `count` empty parts whose lines end in `end`.
    const auto emptyParts = [](std::size_t count, const std::string& end) {
        std::string body;
        for (std::size_t i = 0; i < count; ++i)
            body += "--zz" + end + "Content-Disposition: form-data; name=\"p" + std::to_string(i) + "\"" + end + end + end;
        return body + "--zz--" + end;
    };
    // A crash upload of `count` lines in all, ending in CR LF, CR and LF in turn (its
    // delimiters and headers end six of them).
    const auto lineEnds = [](std::size_t count) {
        static const char* const ends[] = {"\r\n", "\r", "\n"};
        std::string text;
        for (std::size_t i = 0; i + 6 < count; ++i) text += std::string("x") + ends[i % 3];
        return multipart("zz", "file", "a_1_2_3_4_0_0.crash.gz", text);
    };
    const std::string tooManyParts = "more than " + std::to_string(crashsink::kMaxFormParts) + " parts";
    const std::string tooManyLines = "more than " + std::to_string(crashsink::kMaxFormLines) + " lines";
    const struct {
        const char* what;
        std::string path, body;
        bool refused;
        std::string problem;  // of a refused form
    } cases[] = {
        {"all the parts, lines ending in CR LF", "/apm_logs", emptyParts(crashsink::kMaxFormParts, "\r\n"), false, ""},
        {"all the parts, lines ending in CR", "/apm_logs", emptyParts(crashsink::kMaxFormParts, "\r"), false, ""},
        {"all the parts, lines ending in LF", "/apm_logs", emptyParts(crashsink::kMaxFormParts, "\n"), false, ""},
        {"a part more, lines ending in CR", "/apm_logs", emptyParts(crashsink::kMaxFormParts + 1, "\r"), true,
         tooManyParts},
        {"all the lines", "/upload", lineEnds(crashsink::kMaxFormLines), false, ""},
        {"a line more", "/upload", lineEnds(crashsink::kMaxFormLines + 1), true, tooManyLines},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = post(c.path, c.body, form);
        ASSERT_TRUE(answer) << sink_.process().err;
        EXPECT_EQ(answer->status, c.refused ? 413 : 200);
        const auto r = record(++n);
        if (c.refused) {
            EXPECT_TRUE(hasProblemWith(*r, c.problem));
        } else {
            EXPECT_FALSE(hasProblemWith(*r, "more than"));
        }
        if (c.path == "/apm_logs" && !c.refused) {
            ASSERT_TRUE((*r)["files"].IsArray());
            EXPECT_EQ((*r)["files"].Size(), crashsink::kMaxFormParts);
        }
    }
}

// The bound holds for the body however it comes: in chunks, or in a content coding that
// inflates it past the bound. A chunked body within the bound is read as any other.
TEST_F(UploadBounds, ABodyPastTheBoundIsRefusedHoweverItIsFramed) {
    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
    };
    const Case cases[] = {
        {"17 MiB in chunks", [&] { return postChunked(sink_, "/apm_logs", 17u << 20, "application/octet-stream"); }},
        {"20 MiB in gzip content coding",
         [&] {
             return post("/apm_logs", gzip(std::string(20u << 20, 'a')), "application/octet-stream",
                         {{"Content-Encoding", "gzip"}});
         }},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = c.send();
        ASSERT_TRUE(answer) << httplib::to_string(answer.error()) << sink_.process().err;
        EXPECT_EQ(answer->status, 413);
        const auto r = record(++n);
        EXPECT_FALSE((*r)["ok"].GetBool());
        EXPECT_TRUE(hasProblemWith(*r, "16 MiB"));
    }
    EXPECT_LT(fs::file_size(sink_.outPath()), 1u << 20);

    const std::string report = "Incident Identifier: 2\n";
    const auto chunked = client(sink_)->Post(
        "/upload",
        [body = multipart("zz", "file", "a_1_2_3_4_0_0.crash.gz", gzip(report))](std::size_t offset,
                                                                                httplib::DataSink& out) {
            if (offset == body.size()) {
                out.done();
                return true;
            }
            return out.write(body.data() + offset, std::min<std::size_t>(body.size() - offset, 100));
        },
        "multipart/form-data; boundary=zz");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 200);
    EXPECT_EQ(member(*record(++n), "text"), report);
}

}  // namespace
