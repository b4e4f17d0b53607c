// A delivery pass over 50 stored reports of a process of 50 threads about 20 frames deep
// (load, platform-style text, gzip, multipart upload to a loopback sink, deletion after each
// 2xx), against in-process libcurl posting the same 50 gzip payloads as multipart to the same
// sink with 8 transfers in parallel, same run. The sink sets TCP_NODELAY.

#include <benchmark/benchmark.h>

#include <curl/curl.h>
#include <unistd.h>

#include <crash_bench/ParkedThreads.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <crash_core/CRCrashC.h>
#include <crash_core/CRReportStore.h>
#include <crash_core_front/ZPKCRCrash.h>
#include <crash_installation/ZUDCrashInstallation.h>
#include <crash_installation/ZUDSetup.h>
#include <crash_reporting/ZUDCrashReportFilterAppleFmt.h>
#include <crash_reporting/ZUDCrashReportFilterGZipCompress.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSBundle.h>

#include "CrashUploadSink.h"

namespace {

// One delivery pass uploads this many stored reports; the thread count and depth set the size of
// each report.
constexpr int kReports = 50;
constexpr int kThreads = 50;
constexpr int kDepth = 20;
// Passed to curl_multi_setopt, which reads a long, as the cap on total connections.
constexpr long kParallel = 8;

// Built once, it holds the upload sink, the text of one captured report, and the gzip payloads the
// kit's own filters make from stored copies of it.
struct Process {
    crashsink::CrashUploadSink sink;
    std::string report;                      // one stored report's bytes
    std::vector<std::vector<uint8_t>> gzip;  // the payloads the kit uploads for them

    // The sandbox root is keyed by process id and wiped first, so an earlier run leaves nothing
    // behind. The bundle path is set before the kit starts, so version 2.4 and the sink's base URL
    // are in place when the settings are read.
    Process() {
        const std::string root = "/tmp/delivery-bench-" + std::to_string(getpid());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/bundle");
        setenv("APP_SANDBOX_ROOT", root.c_str(), 1);
        std::ofstream(root + "/bundle/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleShortVersionString</key><string>2.4</string>"
               "<key>ZUDCrashUploadBaseURL</key><string>"
            << sink.baseURL() << "</string></dict></plist>";
        NSBundle::setMainBundlePathForTesting(root + "/bundle");
        ZUDSetup::startWithAppName("bench");
        // Parked threads give the captured report 50 threads of about 20 frames each.
        crash_bench::parkThreads(kThreads, kDepth);
        // One user-exception report is recorded, its text read back by id, and the store emptied.
        // Only that text is kept, and a null read becomes empty.
        crcrash_reportUserException("BenchException", "bench reason", nullptr, nullptr, nullptr, true, false);
        int64_t id = 0;
        crcrash_getReportIDs(&id, 1);
        char* text = crcrs_readReport(id);
        report = text ? text : "";
        std::free(text);
        crcrash_deleteAllReports();

        // The same platform-text and gzip filters the kit uses (default level -1) turn 50 stored
        // copies into the payloads the curl anchor sends. The store is emptied again afterwards.
        store();
        Value items = ZPKCRCrash::sharedInstance()->allReports();
        auto appleText = ZUDCrashReportFilterAppleFmt::filterWithReportStyle(0);
        auto compress = ZUDCrashReportFilterGZipCompress::filterWithCompressionLevel(-1);
        appleText->filterReports(items, [&](Value appleItems, bool, NSErrorPtr) {
            compress->filterReports(appleItems, [&](Value compressed, bool, NSErrorPtr) {
                for (const Value& item : compressed.asArray())
                    gzip.push_back(item.objectForKey(Value("reportData")).asData());
            });
        });
        crcrash_deleteAllReports();
    }

    // 50 stored reports, as 50 crashes would leave them.
    void store() const {
        for (int i = 0; i < kReports; ++i) {
            char path[CRCRS_MAX_PATH_LENGTH];
            int64_t id = 0;
            // Each copy goes into a fresh report file from the store. The write result is
            // discarded, so a short write would go unnoticed.
            const int fd = crcrs_createNextReportFile(path, &id);
            (void)!write(fd, report.data(), report.size());
            close(fd);
        }
    }
};

// Allocated once and never freed, so both benchmarks share one setup and nothing is torn down at
// exit.
Process& process() {
    static auto* p = new Process;
    return *p;
}

void BM_DeliveryPass50Reports(benchmark::State& state) {
    Process& p = process();
    for (auto _ : state) {
        // Refilling the store is left out of the timing, so only the delivery itself is measured.
        state.PauseTiming();
        p.store();
        state.ResumeTiming();
        // A pass ends when the report count reaches zero; reports are deleted after each 2xx
        // reply. The main run loop is spun for up to 120 seconds.
        ZUDCrashInstallation::sharedInstance()->asyncSendAllReports();
        if (!spinMainRunLoopUntil([] { return crcrash_getReportCount() == 0; }, 120))
            state.SkipWithError("reports left after two minutes");
    }
    // The size of the first payload, or 0 when none was made.
    state.counters["payload_bytes"] = double(p.gzip.empty() ? 0 : p.gzip[0].size());
}
BENCHMARK(BM_DeliveryPass50Reports)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: libcurl's multi interface, 8 transfers at a time, the same payloads.
void BM_CurlMultiPost50Payloads(benchmark::State& state) {
    Process& p = process();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string url = p.sink.baseURL() + "/upload";
    for (auto _ : state) {
        // A fresh multi handle each iteration means its connections are opened anew on each pass.
        CURLM* multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, kParallel);
        std::vector<CURL*> easies;
        std::vector<curl_mime*> forms;
        for (std::size_t i = 0; i < p.gzip.size(); ++i) {
            CURL* easy = curl_easy_init();
            curl_mime* form = curl_mime_init(easy);
            curl_mimepart* part = curl_mime_addpart(form);
            curl_mime_name(part, "file");
            curl_mime_type(part, "application/file");
            // The part is named with the app name and the 2.4 version from the Info.plist, plus
            // the payload's index.
            curl_mime_filename(part, ("bench_2.4__" + std::to_string(i) + "_0_0.crash.gz").c_str());
            curl_mime_data(part, reinterpret_cast<const char*>(p.gzip[i].data()), p.gzip[i].size());
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_MIMEPOST, form);
            // The callback reports every byte as consumed, so reply bodies are dropped. The unary
            // plus turns the lambda into a plain function pointer for the variadic setopt.
            curl_easy_setopt(
                easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
            curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
            curl_multi_add_handle(multi, easy);
            easies.push_back(easy);
            forms.push_back(form);
        }
        // Starting at 1 enters the loop. Each perform advances the transfers, and poll waits up to
        // 1000 ms for activity while any are still running.
        int running = 1;
        while (running) {
            curl_multi_perform(multi, &running);
            if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // Each easy handle is removed from the multi handle before it is cleaned up, and its form
        // is freed only after the handle that posted it is gone.
        for (std::size_t i = 0; i < easies.size(); ++i) {
            curl_multi_remove_handle(multi, easies[i]);
            curl_easy_cleanup(easies[i]);
            curl_mime_free(forms[i]);
        }
        curl_multi_cleanup(multi);
    }
}
BENCHMARK(BM_CurlMultiPost50Payloads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
