// The log pipeline's two costs against anchors measured in the same run:
// - one `write` of a "netperf" record (the sampling and disk limits over a log directory of 200
//   files, serialisation on the file queue, the append), per record over 10,000 records, vs
//   RapidJSON's Writer on the same dictionaries plus one O_APPEND write(2) per line;
// - one uploader pass of 100 log files of 200 KB (gzip, signing, streamed multipart upload to
//   the loopback sink, deletion) vs zlib's gzip of the same files and libcurl's own curl_mime
//   upload of them to the same sink, one reused handle.
// Each is timed in CPU seconds of the whole process (the kit's work runs on its queues' and
// the session's threads; the machine is shared, so wall time says little). Both run in the
// sandbox the other benchmark file of this program chooses. The sink serves in this process
// too: its share is in both rows.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zlib.h>

#include <monitoring_services/ZPKAPIClient.h>
#include <monitoring_services/ZUDAsyncOperationQueueManager.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDFileUploaderManager.h>
#include <monitoring_services/ZUDLogJSONFile.h>
#include <monitoring_services/ZUDPathConfig.h>
#include <monitoring_services/ZUDSamplingLimitManager.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_runtime/NSDate.h>

#include "CrashUploadSink.h"

namespace {

constexpr int kRecords = 10000;
constexpr int kDirectoryFiles = 200;
constexpr int kPassFiles = 100;
constexpr std::size_t kPassFileBytes = 200 * 1024;

// CPU seconds of the whole process: the writer's work runs on the file queue's thread, which
// the benchmark thread's own clock does not see; the machine is shared, so wall time is not
// the measure either.
double processCPUSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void drainFileQueue() { dispatch_sync(ZUDAsyncOperationQueueManager::commonAsyncSerialOperationQueue(), [] {}); }

Value action(const char* type, const char* option, const Value& set) {
    Value entry = Value::mutableDictionary();
    if (type) entry.setObject(Value(type), Value("lt"));
    entry.setObject(Value(option), Value("opt"));
    entry.setObject(set, Value("set"));
    return entry;
}

// A configuration as the service sends one: sampling, disk and traffic budgets that let
// everything through, so every limit is asked and none refuses.
void configureGenerousLimits() {
    const Value appConfig = Value::dict(
        {{Value("actions"), Value::array({action("netperf", "data_sampling_rate", Value(100)),
                                          action(nullptr, "disk_bytes", Value(int64_t(1) << 40)),
                                          action(nullptr, "flow_day", Value(int64_t(1) << 50)),
                                          action("memperf", "disk_bytes", Value(int64_t(1) << 40))})},
         {Value("conditions"), Value::array({Value::dict({{Value("fld"), Value("ver")},
                                                          {Value("val"), Value("9.0")},
                                                          {Value("opc"), Value(">=")}})})}});
    ZUDConfigManager::sharedInstance()->updateConfig(
        Value::dict({{Value("stm"), Value(NSDate::date().timeIntervalSince1970())},
                     {Value("config"), Value::dict({{Value("app_configs"), Value::array({appConfig})}})}}),
        true);
    drainFileQueue();
}

std::string logDirectory() { return ZUDPathConfig::logFileDirectoryPath(); }

void resetLogDirectory(int fillerFiles) {
    std::filesystem::remove_all(logDirectory());
    std::filesystem::create_directories(logDirectory());
    for (int i = 0; i < fillerFiles; ++i)
        std::ofstream(logDirectory() + "/zud_readysent_json_" + std::to_string(170000000000 + i) + "_1.memperf")
            << std::string(2048, 'x');
}

// The fields a network record carries on top of the common information.
Value networkFields(int i) {
    return Value::dict({{Value("url"), Value("https://api.example.org/v4/device/iPhone" + std::to_string(i % 40))},
                        {Value("method"), Value("GET")},
                        {Value("status"), Value(200 + i % 5)},
                        {Value("dns"), Value(i % 17)},
                        {Value("tcp"), Value(i % 23)},
                        {Value("ssl"), Value(i % 31)},
                        {Value("req_t"), Value(i % 7)},
                        {Value("rsp_t"), Value(40 + i % 90)},
                        {Value("up_bytes"), Value(512 + i)},
                        {Value("down_bytes"), Value(8192 + 3 * i)},
                        {Value("start"), Value(1700000000000.0 + i)},
                        {Value("cellular"), Value(false)},
                        {Value("err_code"), Value(0)},
                        {Value("host_ip"), Value("203.0.113." + std::to_string(i % 250))}});
}

std::vector<ZUDLogJSONFile::Ptr> networkRecords() {
    std::vector<ZUDLogJSONFile::Ptr> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        auto log = ZUDLogJSONFile::generateJSONFileWithType("netperf");
        log->appendDict(networkFields(i));
        records.push_back(std::move(log));
    }
    return records;
}

void BM_LogRecordWrite(benchmark::State& state) {
    ZUDConfigManager::sharedInstance()->setAppId(std::string("bench-app"));
    configureGenerousLimits();
    for (auto _ : state) {
        resetLogDirectory(kDirectoryFiles);
        std::vector<ZUDLogJSONFile::Ptr> records = networkRecords();
        const double start = processCPUSeconds();
        for (const auto& record : records)
            if (record->write() != ZUDLogFile::kQueued) state.SkipWithError("a record was refused");
        drainFileQueue();
        state.SetIterationTime(processCPUSeconds() - start);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_LogRecordWrite)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same records as RapidJSON documents, each written with RapidJSON's Writer and appended
// with one write(2) to a file opened once with O_APPEND.
void BM_RapidJSONWriterAndAppendAnchor(benchmark::State& state) {
    ZUDConfigManager::sharedInstance()->setAppId(std::string("bench-app"));
    for (auto _ : state) {
        resetLogDirectory(0);
        std::vector<rapidjson::Document> documents(kRecords);
        {
            const std::vector<ZUDLogJSONFile::Ptr> records = networkRecords();
            for (int i = 0; i < kRecords; ++i) documents[i].Parse(records[i]->toString().value().c_str());
        }
        const int fd = ::open((logDirectory() + "/anchor.netperf").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                              0600);
        const double start = processCPUSeconds();
        rapidjson::StringBuffer buffer;
        for (const rapidjson::Document& document : documents) {
            buffer.Clear();
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            document.Accept(writer);
            buffer.Put('\n');
            if (::write(fd, buffer.GetString(), buffer.GetSize()) != static_cast<ssize_t>(buffer.GetSize()))
                state.SkipWithError("write failed");
        }
        state.SetIterationTime(processCPUSeconds() - start);
        ::close(fd);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RapidJSONWriterAndAppendAnchor)->Unit(benchmark::kMillisecond)->UseManualTime();

// 200 KB of network records as lines, different in every file.
std::string passFileContent(int file) {
    std::string text;
    for (int i = 0; text.size() < kPassFileBytes; ++i) {
        auto log = ZUDLogJSONFile::generateJSONFileWithType("netperf");
        log->appendDict(networkFields(file * 1000 + i));
        text += log->toString().value();
        text += '\n';
    }
    text.resize(kPassFileBytes - 1);
    text += '\n';
    return text;
}

const std::vector<std::string>& passFiles() {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> contents;
        for (int i = 0; i < kPassFiles; ++i) contents.push_back(passFileContent(i));
        return contents;
    }();
    return files;
}

void placePassFiles() {
    resetLogDirectory(0);
    const auto& files = passFiles();
    for (int i = 0; i < kPassFiles; ++i)
        std::ofstream(logDirectory() + "/zud_readysent_json_" + std::to_string(170000000000 + i) + "_" +
                      std::to_string(i) + ".netperf")
            << files[i];
}

crashsink::CrashUploadSink& sink() {
    static crashsink::CrashUploadSink plain;  // plain HTTP, TCP_NODELAY
    return plain;
}

void BM_UploaderPass(benchmark::State& state) {
    auto manager = ZUDConfigManager::sharedInstance();
    manager->setAppId(std::string("bench-app"));
    manager->setAppSecret(std::string("bench-secret"));
    manager->setZudBaseDomain(sink().hostAndPort());
    manager->setZudBaseDomainUseHttps(false);
    configureGenerousLimits();
    auto uploader = ZUDFileUploaderManager::sharedInstance();
    (void)passFiles();
    for (auto _ : state) {
        placePassFiles();
        uploader->setNetworkReachabilityStatus(2);
        const std::size_t before = sink().requestCount("/apm_logs");
        const double start = processCPUSeconds();
        uploader->scanAndUploadFiles();
        drainFileQueue();
        if (!spinMainRunLoopUntil(
                [&] { return uploader->uploaderStatus() != ZUDFileUploaderManager::kRunning; }, 120))
            state.SkipWithError("the pass did not end");
        state.SetIterationTime(processCPUSeconds() - start);
        if (sink().requestCount("/apm_logs") - before != kPassFiles) state.SkipWithError("not every file was sent");
    }
    state.SetItemsProcessed(state.iterations() * kPassFiles);
}
BENCHMARK(BM_UploaderPass)->Unit(benchmark::kMillisecond)->UseManualTime();

std::vector<uint8_t> gzipOf(const std::string& text) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<uint8_t> out(deflateBound(&stream, text.size()) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

size_t discardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

// The same files read, gzipped and uploaded one after the other as a form part "file" with
// libcurl's mime interface on one handle that keeps its connection.
void BM_ZlibAndCurlMimeUploadAnchor(benchmark::State& state) {
    (void)passFiles();
    CURL* curl = curl_easy_init();
    const std::string url = "http://" + sink().hostAndPort() + "/apm_logs";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardAnswer);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    for (auto _ : state) {
        placePassFiles();
        std::vector<std::string> paths;
        for (const auto& entry : std::filesystem::directory_iterator(logDirectory())) paths.push_back(entry.path());
        const double start = processCPUSeconds();
        for (const std::string& path : paths) {
            std::ifstream in(path, std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::vector<uint8_t> body = gzipOf(text);
            curl_mime* mime = curl_mime_init(curl);
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, "file");
            curl_mime_data(part, reinterpret_cast<const char*>(body.data()), body.size());
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
            if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("upload failed");
            curl_mime_free(mime);
            std::filesystem::remove(path);
        }
        state.SetIterationTime(processCPUSeconds() - start);
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations() * kPassFiles);
}
BENCHMARK(BM_ZlibAndCurlMimeUploadAnchor)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
