#pragma once
// Test helpers: uploads as the kits make them (gzip, multipart bodies, analytics envelopes,
// statistics bodies), posted to a sink program, and a fixture that reads back their records.

#include "SinkProgram.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CrashUploadSink.h"
#include "analytics_wire_types.h"

namespace sinktest {

inline std::string gzip(const std::string& text) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string multipart(const std::string& boundary, const std::string& name, const std::string& filename,
                             const std::string& bytes) {
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: application/file\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
}

// The header of a multipart upload of `length` bytes whose form's boundary is "zz", sent on a
// connection that closes after it.
inline std::string formPostHeader(const std::string& path, std::size_t length) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
           "Content-Type: multipart/form-data; boundary=zz\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

// A form of `parts` performance logs, each a gzip stream that inflates to `inflated` bytes.
inline std::string gzipForm(const std::string& boundary, int parts, std::size_t inflated) {
    const std::string bomb = gzip(std::string(inflated, 'a'));
    std::string body;
    for (int i = 0; i < parts; ++i)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file" + std::to_string(i) +
                "\"; filename=\"zud_readysent_startperf_" + std::to_string(i) +
                ".json\"\r\nContent-Type: application/file\r\n\r\n" + bomb + "\r\n";
    return body + "--" + boundary + "--\r\n";
}

// An analytics envelope carrying `entity` as it is (codex 1: to be decrypted first); its
// checksum and guid are not the kit's, which the sink records as problems of their own.
inline std::string envelopeCarrying(const std::string& entity, int32_t declaredLength, int32_t codex = 0) {
    zvpeer::ZVEnvelope envelope;
    envelope.__set_length(declaredLength);
    envelope.__set_signature(std::string(64, 'a'));
    envelope.__set_entity(entity);
    if (codex != 0) envelope.__set_codex(codex);
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    envelope.write(&protocol);
    return buffer->getBufferAsString();
}

// An analytics envelope whose entity is `report` deflated.
inline std::string envelopeOf(const std::string& report, int32_t declaredLength) {
    uLongf size = compressBound(report.size());
    std::string entity(size, '\0');
    compress(reinterpret_cast<Bytef*>(entity.data()), &size, reinterpret_cast<const Bytef*>(report.data()),
             report.size());
    entity.resize(size);
    return envelopeCarrying(entity, declaredLength);
}

// A statistics body as the kit sends it: a 16-byte length header and the gzip bytes, encrypted
// with the sink's default statistics key.
inline std::string statisticsBodyOf(const std::string& text) {
    const std::string compressed = gzip(text);
    std::string plain(16, '\0');
    for (int i = 0; i < 4; ++i) plain[i] = static_cast<char>((compressed.size() >> (8 * i)) & 0xff);
    crashsink::TempFile input(plain + compressed);
    return crashsink::commandOutput("openssl enc -aes-128-cbc -K 5c2e81d0a7439bf6e0147a2dc9865b31 -iv " +
                                    std::string(32, '0') + " -in " + input.path());
}

// A client of the sink that checks its certificate. A sink that ends a connection while the
// client still sends makes the write fail (EPIPE), not the test.
inline std::unique_ptr<httplib::SSLClient> client(const SinkProgram& sink) {
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", std::stoi(sink.url().substr(sink.url().rfind(':') + 1)));
    c->set_ca_cert_path(sink.ca().c_str());
    c->enable_server_certificate_verification(true);
    c->set_read_timeout(60, 0);
    return c;
}

inline httplib::Result post(const SinkProgram& sink, const std::string& path, const std::string& body,
                            const std::string& type, const httplib::Headers& headers = {}) {
    return client(sink)->Post(path.c_str(), headers, body, type.c_str());
}

// Posts (or puts) `bytes` bytes of "a" in chunks (Transfer-Encoding: chunked), made as they are
// sent.
inline httplib::Result postChunked(const SinkProgram& sink, const std::string& path, std::size_t bytes,
                                   const std::string& type, bool put = false) {
    const auto chunks = [bytes](std::size_t offset, httplib::DataSink& out) {
        static const std::string block(64u << 10, 'a');
        if (offset >= bytes) {
            out.done();
            return true;
        }
        return out.write(block.data(), std::min(block.size(), bytes - offset));
    };
    const auto c = client(sink);
    return put ? c->Put(path.c_str(), chunks, type.c_str()) : c->Post(path.c_str(), chunks, type.c_str());
}

// `bytes` bytes that gzip cannot shrink.
inline std::string incompressible(std::size_t bytes) {
    std::string out(bytes, '\0');
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (char& c : out) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state);
    }
    return out;
}

inline long peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// What a strict reader finds wrong with the out file: "" when every line is UTF-8 and one JSON
// object.
inline std::string strictReadingProblem(const std::string& path) {
    int status = -1;
    const std::string out = crashsink::commandOutput(
        "/usr/bin/python3 -c 'import json, sys\n"
        "for line in open(sys.argv[1], \"rb\").read().decode(\"utf-8\").splitlines():\n"
        "    assert isinstance(json.loads(line), dict), line' " +
            crashsink::shellQuoted(path) + " 2>&1",
        &status);
    return status == 0 ? std::string() : out;
}

inline bool hasProblemWith(const rapidjson::Value& record, const std::string& words) {
    for (const auto& problem : record["problems"].GetArray())
        if (std::string(problem.GetString()).find(words) != std::string::npos) return true;
    return false;
}

// A sink program of the test's own, and the reading of its records.
class SinkProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sink_.started()) << sink_.process().err; }

    httplib::Result post(const std::string& path, const std::string& body, const std::string& type,
                         const httplib::Headers& headers = {}) {
        return sinktest::post(sink_, path, body, type, headers);
    }

    // The record of the n-th upload (1-based), once it is there.
    std::shared_ptr<rapidjson::Document> record(std::size_t n) {
        EXPECT_TRUE(sink_.waitFor([n](const SinkRecords& r) { return r.size() >= n; }, 30));
        auto records = sink_.records();
        EXPECT_TRUE(records.unreadable.empty()) << records.unreadable.front();
        return records.size() >= n ? records.records[n - 1] : std::make_shared<rapidjson::Document>();
    }

    struct Upload {
        const char* what;
        std::string path, body, type;
    };
    // Posts each upload in turn: each is answered `status` and recorded as not ok, with a
    // problem that says `words`.
    void expectEachRecordedWithProblem(const std::vector<Upload>& uploads, int status, const std::string& words) {
        for (const auto& upload : uploads) {
            SCOPED_TRACE(upload.what);
            const std::size_t before = sink_.records().size();
            const auto answer = post(upload.path, upload.body, upload.type);
            ASSERT_TRUE(answer) << sink_.process().err;
            EXPECT_EQ(answer->status, status);
            const auto r = record(before + 1);
            EXPECT_FALSE((*r)["ok"].GetBool());
            EXPECT_TRUE(hasProblemWith(*r, words)) << (*r)["problems"].Size();
        }
    }

    SinkProgram sink_;
};

}  // namespace sinktest
