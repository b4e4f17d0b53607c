// The collection-sink program: its command line, the out file it will and will not write, and
// what it makes of each kind of upload and of uploads a collection service must not trust.

#include "SinkUploads.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace sinktest;
namespace fs = std::filesystem;

namespace {

class CollectionSinkProgram : public SinkProgramTest {};

TEST_F(CollectionSinkProgram, ACrashUploadIsStoredGunzippedAndAnswered) {
    const std::string report = "Incident Identifier: 1\nThread 0 Crashed:\n0 main\n";
    const auto answer = post("/upload",
                             multipart("b0undary", "file", "FirmwareBrowser_1.0_20261213_U1_20261213080000_0_0.crash.gz",
                                       gzip(report)),
                             "multipart/form-data; boundary=b0undary");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "{\"code\":0}");
    const auto r = record(1);
    EXPECT_EQ(member(*r, "kind"), "crash");
    EXPECT_EQ(member(*r, "type"), "crash");
    EXPECT_EQ(member(*r, "text"), report);
    EXPECT_TRUE((*r)["ok"].GetBool()) << (*r)["problems"].Size();
    EXPECT_EQ((*r)["seq"].GetUint64(), 1u);
}

TEST_F(CollectionSinkProgram, ALogUploadKeepsEachLineAsARecord) {
    const std::string lines = "{\"type\":\"startperf\",\"n\":1}\n{\"type\":\"memperf\",\"n\":2}\n";
    ASSERT_TRUE(post("/apm_logs", multipart("zz", "file", "zud_readysent_startperf_1.json", gzip(lines)),
                     "multipart/form-data; boundary=zz"));
    const auto r = record(1);
    EXPECT_EQ(member(*r, "kind"), "logs");
    ASSERT_TRUE((*r)["files"].IsArray());
    ASSERT_EQ((*r)["files"].Size(), 1u);
    const auto& records = (*r)["files"][0]["records"];
    ASSERT_EQ(records.Size(), 2u);
    EXPECT_EQ(member(records[1], "type"), "memperf");
}

// The analytics answers are Thrift responses a kit can read: the configuration exchange
// grants the device its ZVID; the configuration of the performance side switches its
// monitors on.
TEST_F(CollectionSinkProgram, EachServiceAnswersAsItsKitExpects) {
    const auto zcfg = post("/zcfg", "", "envelope/json");
    ASSERT_TRUE(zcfg);
    EXPECT_EQ(zcfg->get_header_value("Content-Type"), "application/thrift");
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    buffer->write(reinterpret_cast<const uint8_t*>(zcfg->body.data()), static_cast<uint32_t>(zcfg->body.size()));
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    zvpeer::Response response;
    response.read(&protocol);
    EXPECT_EQ(response.resp_code, 1);
    EXPECT_EQ(response.imprint.property["zvid"].value, "zvid-collection-sink");

    const auto client = sinktest::client(sink_);
    const auto config = client->Get("/apm_cc");
    ASSERT_TRUE(config);
    rapidjson::Document json;
    json.Parse(config->body.c_str());
    ASSERT_TRUE(json.IsObject()) << config->body;
    EXPECT_EQ(json["code"].GetInt(), 0);
    bool netOn = false;
    for (const auto& action : json["config"]["app_configs"][0]["actions"].GetArray())
        netOn = netOn || (member(action, "opt") == "apm_net_state" && action["set"].GetInt() == 1);
    EXPECT_TRUE(netOn);
    EXPECT_EQ(client->Get("/elsewhere")->status, 404);
    EXPECT_TRUE(sink_.waitFor([](const SinkRecords& r) { return r.size() == 3; }, 30));
}

// What a collection service must not trust: a garbled envelope (its declared lengths far
// beyond the bytes that came) and a content type written to break out of a shell command. Each
// is answered, recorded as a problem, and costs neither memory nor a command.
TEST_F(CollectionSinkProgram, HostileUploadsAreRecordedAsProblems) {
    const std::string bytes = envelopeOf("not deflate", 0x7ffffff0);
    // An unknown string field (id 99) whose length claims 550 MB, then five bytes.
    const std::string garbled = std::string("\x0b\x00\x63\x20\xc8\x55\x80", 7) + "short";

    const fs::path marker = fs::temp_directory_path() / ("sink-marker-" + std::to_string(::getpid()));
    const struct {
        const char* what;
        std::string path, body, type;
        int status;
    } cases[] = {
        {"an inflated length beyond the bound", "/unify_logs", bytes, "envelope/json", 413},
        {"a field length beyond the bytes", "/unify_logs", garbled, "envelope/json", 200},
        {"a quote in the content type", "/upload", multipart("x", "file", "a_1_2_3_4_0_0.crash.gz", gzip("t")),
         "multipart/form-data; boundary=x'; touch " + marker.string() + "; echo '", 200},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = post(c.path, c.body, c.type);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        const auto r = record(++n);
        EXPECT_FALSE((*r)["ok"].GetBool());
        EXPECT_GT((*r)["problems"].Size(), 0u);
    }
    EXPECT_FALSE(fs::exists(marker)) << "the content type ran as a command";
    fs::remove(marker);
    // Peak resident memory of the sink: far below what the garbled lengths named.
    EXPECT_LT(peakResidentKiB(sink_.process().pid()), 200L * 1024);
}

// Bytes that are not UTF-8, wherever a client puts them (its path, a header, a file name, the
// strings of a report): every line of the file is still UTF-8, and JSON to a strict reader.
TEST_F(CollectionSinkProgram, EveryLineIsUTF8WhateverAnUploadHolds) {
    const std::string notUTF8 = "\xff\xfe";
    const std::string report = "{\"event\":\"" + notUTF8 + "\",\"surrogate\":\"\xed\xa0\x80\"}";
    const struct {
        const char* what;
        std::string path, body, type;
        httplib::Headers headers;
    } cases[] = {
        {"the path", "/%ff%fe", "x", "text/plain", {}},
        {"a header", "/unify_logs", envelopeOf("{}", 2), "envelope/json", {{"Msg-Type", notUTF8}}},
        {"a file name", "/upload", multipart("zz", "file", notUTF8 + "_1_2_3_4_0_0.crash.gz", gzip("t")),
         "multipart/form-data; boundary=zz", {}},
        {"a report's strings", "/unify_logs", envelopeOf(report, static_cast<int32_t>(report.size())),
         "envelope/json", {}},
        {"a log line", "/apm_logs", multipart("zz", "file", "zud_readysent_startperf_1.json", gzip(report + "\n")),
         "multipart/form-data; boundary=zz", {}},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(post(c.path, c.body, c.type, c.headers));
        record(++n);
    }
    EXPECT_EQ(strictReadingProblem(sink_.outPath()), "");
    EXPECT_EQ(member(*record(1), "path"), "/\uFFFD\uFFFD");
    EXPECT_EQ(member(*record(2), "msgType"), "\uFFFD\uFFFD");
}

struct OutCase {
    const char* what;
    std::function<void(const std::string& path, const std::string& folder)> make;
    const char* error;
};

// The out file is opened without following a link and must be a regular file: a link planted at
// its path would send the lines elsewhere (or into a file that is not the user's to write).
TEST(CollectionSinkOut, OnlyARegularFileIsWritten) {
    TestTempFolder folder("collection-sink-out");
    const std::string target = folder.path() + "/target";
    std::ofstream(target) << "kept\n";
    const OutCase cases[] = {
        {"a symbolic link", [&](const std::string& p, const std::string&) { fs::create_symlink(target, p); },
         "is a symbolic link"},
        {"a folder", [](const std::string& p, const std::string&) { fs::create_directory(p); }, "--out"},
        {"a named pipe", [](const std::string& p, const std::string&) { ::mkfifo(p.c_str(), 0600); },
         "is not a regular file"},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder.path() + "/out" + std::to_string(i++);
        c.make(path, folder.path());
        ChildProcess p({COLLECTION_SINK_PROGRAM, "--out", path});
        EXPECT_EQ(p.wait(30), 1);
        EXPECT_NE(p.err.find(c.error), std::string::npos) << p.err;
    }
    EXPECT_EQ(readWhole(target), "kept\n");
}

// On a full disk, with room for the start of a record but not for all of it, an upload is
// answered 503 (its client keeps it to send again), and the file keeps no half line.
TEST(CollectionSinkOut, AnUploadThatCannotBeStoredIsAnswered503) {
    SinkProgram sink({.extra = {}, .roomOnDisk = 10});
    ASSERT_TRUE(sink.started()) << sink.process().err;
    const std::string before = readWhole(sink.outPath());
    const auto answer = post(sink, "/upload", multipart("b", "file", "a_1_2_3_4_0_0.crash.gz", gzip("report")),
                             "multipart/form-data; boundary=b");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    const std::string after = readWhole(sink.outPath());
    EXPECT_EQ(after.size(), before.size()) << "left behind: " << after.substr(std::min(before.size(), after.size()));
    EXPECT_TRUE(sink.process().waitForErrorText("/upload answered 503")) << sink.process().err;
}

// An upload the sink cannot read for a trouble of its own (here its temporary space is full) is
// answered 503, so its client keeps it, and is not recorded as a bad upload.
TEST(CollectionSinkOut, AnUploadTheSinkCannotReadForItsOwnTroubleIsAnswered503) {
    // Room for a record, none for the upload's body in the readers' temporary files.
    SinkProgram sink({.extra = {}, .roomOnDisk = 64u << 10});
    ASSERT_TRUE(sink.started()) << sink.process().err;
    const std::string large = incompressible(256u << 10);
    const struct {
        const char* what;
        std::string path, body, type;
    } cases[] = {
        {"a crash report", "/upload", multipart("b", "file", "a_1_2_3_4_0_0.crash.gz", large),
         "multipart/form-data; boundary=b"},
        {"a performance log", "/apm_logs", multipart("b", "file", "zud_readysent_startperf_1.json", large),
         "multipart/form-data; boundary=b"},
        {"a statistics body", "/api/crashsdk/logcollect", large, "application/octet-stream"},
        {"an encrypted analytics report", "/unify_logs", envelopeCarrying(large, 1000, 1), "envelope/json"},
    };
    const std::string before = readWhole(sink.outPath());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = post(sink, c.path, c.body, c.type);
        ASSERT_TRUE(answer) << sink.process().err;
        EXPECT_EQ(answer->status, 503);
        EXPECT_TRUE(sink.process().waitForErrorText(c.path + " answered 503")) << sink.process().err;
    }
    EXPECT_EQ(readWhole(sink.outPath()), before);
}

// A bad command line gives the error and the way to the usage, two lines that stay in view on a
// small terminal, and nothing on standard output; --help gives the usage.
TEST(CollectionSinkOut, UsageErrorsExitTwoAndHelpNamesTheCollectorFlag) {
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{}, "--out FILE is required"},
        {{"--out"}, "--out needs a value"},
        {{"--out", "x", "--port", "0"}, "not a port: 0"},
        {{"--out", "x", "--statistics-key", "zz"}, "--statistics-key takes 32 hex digits"},
        {{"--bogus"}, "unknown argument: --bogus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> argv{COLLECTION_SINK_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess p(argv);
        EXPECT_EQ(p.wait(30), 2) << p.err;
        EXPECT_EQ(p.err, "collection-sink: " + c.says + "\ncollection-sink --help lists the options\n");
        EXPECT_EQ(p.out, "");
    }
    ChildProcess help({COLLECTION_SINK_PROGRAM, "--help"});
    EXPECT_EQ(help.wait(30), 0);
    EXPECT_NE(help.out.find("--collect-to"), std::string::npos);
}

// The shipped bundle sends nothing anywhere: every collection host it names is reserved
// (".invalid"), so a run without --collect-to fails those uploads at once, without a lookup.
TEST(ShippedBundle, NamesOnlyInvalidCollectionHosts) {
    const std::string info = readWhole(PROJECT_SOURCE_DIR "/resources/Info.plist");
    std::size_t at = 0, urls = 0;
    while ((at = info.find("<string>https://", at)) != std::string::npos) {
        const auto end = info.find("</string>", at);
        const std::string url = info.substr(at + 8, end - at - 8);
        ++urls;
        EXPECT_TRUE(url.size() > 8 && url.compare(url.size() - 8, 8, ".invalid") == 0) << url;
        at = end;
    }
    EXPECT_EQ(urls, 2u);
}

}  // namespace
