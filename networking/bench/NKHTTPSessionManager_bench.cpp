// Fetching through the HTTP session manager against a loopback server, each case next to an
// anchor measured in the same process: libcurl called directly with the same header fields
// on keep-alive handles (plus RapidJSON where the manager decodes). A 1 MB JSON document
// fetched and decoded, the same fetch on a bare session, one small GET at a time, and 1,000
// small GETs with 8 in flight.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <rapidjson/document.h>

#include <curl/curl.h>

#include <networking/NKHTTPSessionManager.h>
#include <platform_dispatch/DispatchQueue.h>
#include <platform_dispatch/NSRunLoop.h>
#include <platform_dispatch/RunLoopSpin.h>

#include "../tests/NKSessionTestSupport.h"

namespace {

std::string makeDocument(std::size_t targetBytes) {
    std::string json = "{\"devices\":[";
    for (int i = 0; json.size() < targetBytes; ++i) {
        if (i) json += ',';
        json += "{\"identifier\":\"iPhone" + std::to_string(i) + ",1\",\"name\":\"Device number " + std::to_string(i) +
                "\",\"firmwares\":[{\"version\":\"15." + std::to_string(i % 10) +
                "\",\"buildid\":\"19A" + std::to_string(i) + "\",\"signed\":" + (i % 3 ? "false" : "true") +
                ",\"filesize\":" + std::to_string(5000000000LL + i) + "}]}";
    }
    return json + "]}";
}

// Opens the connections a manager's 8 requests in flight use, before anything is timed (as the
// libcurl anchor does): a burst of connects can lose one to the loopback server's short listen
// backlog, which the kernel retries only a second later. A manager's session keeps to its
// default of 6 connections to one host, so 2 of the 8 requests wait for a connection, where the
// anchor runs 8 handles; sessions allowed 8 connections measured no faster (more server threads
// to wake for the same loading thread).
void openConnections(const NKHTTPSessionManager::Ptr& manager) {
    constexpr int kInFlight = 8;
    auto done = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < kInFlight; ++i)
        manager->GET("small.json", Value(), {}, nullptr, [done](const NSURLSessionDataTaskPtr&, const Value&) { ++*done; },
                     [done](const NSURLSessionDataTaskPtr&, const NSErrorPtr&) { ++*done; });
    // Completions may run on the main queue: the main run loop turns while this waits.
    spinMainRunLoopUntil([&] { return done->load() == kInFlight; }, 30);
}

struct Fixture {
    nktest::Server server;
    std::string document = makeDocument(1 << 20);
    NKHTTPSessionManager::Ptr manager;
    Fixture() {
        server.routes().Get("/catalogue.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(document, "application/json");
        });
        server.routes().Get("/small.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"ok\":true}", "application/json");
        });
        // The server serves each connection on a thread of its own for as long as the
        // connection lives. Idle keep-alive connections of the sessions measured earlier must
        // not leave the 8 connections under test waiting for a thread, and keep-alive means
        // what it says for every client (the server's default closes after 5 requests).
        server.routes().new_task_queue = [] { return new httplib::ThreadPool(32); };
        server.routes().set_keep_alive_max_count(1000000);
        server.start();
        manager = NKHTTPSessionManager::managerWithBaseURL(NSURL::URLWithString(server.base()));
        // The loopback server compresses whatever a client accepts, and `curl -s` accepts no
        // encoding: ask for the same plain bytes so both sides measure the same transfer.
        manager->requestSerializer()->setValue(std::string("identity"), "Accept-Encoding");
        // Completions run off the main thread, so the benchmark thread can simply wait.
        manager->setCompletionQueue(dispatch_queue_create("com.netkit.bench.completion", DISPATCH_QUEUE_CONCURRENT));
        openConnections(manager);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // lives for the process: the session holds its manager
    return *f;
}

// A session without the manager and without a URL cache, as libcurl has none: the share of
// the loading layer itself. (The default configuration writes each cacheable response to the
// disk cache, which costs a small GET about as much as the rest of its load.)
NSURLSessionPtr bareSession() {
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    configuration->setURLCache(nullptr);
    return NSURLSession::sessionWithConfiguration(configuration);
}

// Counts completions and lets the caller wait for a number of them. A completion publishes
// its count and then wakes the caller without a lock: a woken caller never blocks again on a
// lock the completing thread still holds. The wake reaches the counter's address only, so the
// caller may already have returned and let the latch go by then.
struct Latch {
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    // Wakes the waiter only at this count (0: at every hit), for a waiter that waits for the
    // last completion alone and would otherwise wake at each one to find it is not yet there.
    int wakeAt = 0;
    void hit(bool ok) {
        if (!ok) failed.store(true, std::memory_order_relaxed);
        const int now = done.fetch_add(1, std::memory_order_release) + 1;
        if (wakeAt == 0 || now >= wakeAt) done.notify_all();
    }
    void waitUntil(long count) {
        for (int seen = done.load(std::memory_order_acquire); seen < count; seen = done.load(std::memory_order_acquire))
            done.wait(seen, std::memory_order_acquire);
    }
};

// The manager posts each completion notification on the main queue, after the completion
// handler ran. The benchmark thread is the main thread: it runs that work between requests,
// as an app's main run loop would, so the work is measured and nothing piles up.
void runMainQueueWork() {
    NSRunLoop::mainRunLoop()->runModeUntil(NSDefaultRunLoopMode, std::chrono::steady_clock::now());
}

void BM_ManagerFetchAndDecode1MBJSON(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Latch latch;
        std::size_t devices = 0;
        f.manager->GET("catalogue.json", Value(), {}, nullptr,
                       [&](const NSURLSessionDataTaskPtr&, const Value& object) {
                           devices = object.objectForKey("devices").count();
                           latch.hit(true);
                       },
                       [&](const NSURLSessionDataTaskPtr&, const NSErrorPtr&) { latch.hit(false); });
        latch.waitUntil(1);
        runMainQueueWork();
        if (latch.failed || devices == 0) state.SkipWithError("request failed");
        benchmark::DoNotOptimize(devices);
    }
    runMainQueueWork();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.document.size()));
}
BENCHMARK(BM_ManagerFetchAndDecode1MBJSON)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSessionFetch1MB(benchmark::State& state) {
    Fixture& f = fixture();
    static NSURLSessionPtr session = bareSession();
    auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(f.server.url("catalogue.json")));
    request->setValue(std::string("identity"), "Accept-Encoding");
    for (auto _ : state) {
        Latch latch;
        std::size_t length = 0;
        session->dataTaskWithRequest(request, [&](std::optional<std::vector<uint8_t>> data, NSURLResponsePtr, NSErrorPtr error) {
            length = data ? data->size() : 0;
            latch.hit(!error);
        })->resume();
        latch.waitUntil(1);
        if (latch.failed || length != f.document.size()) state.SkipWithError("request failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.document.size()));
}
BENCHMARK(BM_BareSessionFetch1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// libcurl on one easy handle kept across iterations (keep-alive), with the header fields
// the session sends by default, and the given ones besides.
struct CurlEasy {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    std::string body;
    explicit CurlEasy(const std::string& url, const std::map<std::string, std::string>& fields = {}) {
        headers = curl_slist_append(headers, "Accept-Encoding: identity");
        headers = curl_slist_append(headers, "Expect:");
        for (const auto& [name, value] : fields) {
            if (name == "Accept-Encoding") continue;
            headers = curl_slist_append(headers, (name + ": " + value).c_str());
        }
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlEasy::write);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    }
    ~CurlEasy() {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
    static size_t write(char* data, size_t size, size_t count, void* self) {
        static_cast<CurlEasy*>(self)->body.append(data, size * count);
        return size * count;
    }
    bool fetch() {
        body.clear();
        long status = 0;
        return curl_easy_perform(easy) == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
               status == 200;
    }
};

void BM_CurlFetchAndRapidJSON1MB(benchmark::State& state) {
    Fixture& f = fixture();
    CurlEasy curl(f.server.url("catalogue.json"));
    for (auto _ : state) {
        if (!curl.fetch()) state.SkipWithError("libcurl fetch failed");
        rapidjson::Document document;
        document.Parse(curl.body.data(), curl.body.size());
        if (document.HasParseError() || !document.HasMember("devices")) state.SkipWithError("libcurl fetch failed");
        benchmark::DoNotOptimize(document["devices"].Size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.document.size()));
}
BENCHMARK(BM_CurlFetchAndRapidJSON1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlFetch1MB(benchmark::State& state) {
    Fixture& f = fixture();
    CurlEasy curl(f.server.url("catalogue.json"));
    for (auto _ : state) {
        if (!curl.fetch() || curl.body.size() != f.document.size()) state.SkipWithError("libcurl fetch failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.document.size()));
}
BENCHMARK(BM_CurlFetch1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlSmallGETSequential(benchmark::State& state) {
    Fixture& f = fixture();
    CurlEasy curl(f.server.url("small.json"));
    for (auto _ : state) {
        if (!curl.fetch()) state.SkipWithError("libcurl fetch failed");
    }
}
BENCHMARK(BM_CurlSmallGETSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 small GETs through one libcurl multi handle, 8 easy handles in flight, each reused
// (keep-alive) as soon as its request ended. `fields`: header fields sent besides the
// session's defaults.
void runCurlMulti1000SmallGETs8InFlight(benchmark::State& state, const std::map<std::string, std::string>& fields) {
    Fixture& f = fixture();
    constexpr long kRequests = 1000, kInFlight = 8;
    std::vector<std::unique_ptr<CurlEasy>> handles;
    for (long i = 0; i < kInFlight; ++i) handles.push_back(std::make_unique<CurlEasy>(f.server.url("small.json"), fields));
    CURLM* multi = curl_multi_init();
    auto run = [&](long requests) {
        long issued = 0, done = 0;
        for (auto& h : handles) {
            if (issued == requests) break;
            curl_multi_add_handle(multi, h->easy);
            ++issued;
        }
        while (done < requests) {
            int running = 0;
            curl_multi_perform(multi, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                CURL* easy = msg->easy_handle;
                if (msg->data.result != CURLE_OK) state.SkipWithError("libcurl request failed");
                ++done;
                curl_multi_remove_handle(multi, easy);
                if (issued < requests) {
                    curl_multi_add_handle(multi, easy);
                    ++issued;
                }
            }
            // The same poll time-out as the session engine's, which bounds a missed wake-up.
            if (done < requests) curl_multi_poll(multi, nullptr, 0, 20, nullptr);
        }
    };
    // The 8 connections are opened before timing, as the sessions measured beside this keep
    // theirs open: a burst of 8 connects can lose one to the server's short listen backlog,
    // which the kernel retries a second later.
    run(kInFlight);
    for (auto _ : state) run(kRequests);
    curl_multi_cleanup(multi);
    state.SetItemsProcessed(int64_t(state.iterations()) * kRequests);
}

// Only the bare session's fields (as the rows measured before).
void BM_CurlMulti1000SmallGETs8InFlight(benchmark::State& state) { runCurlMulti1000SmallGETs8InFlight(state, {}); }
BENCHMARK(BM_CurlMulti1000SmallGETs8InFlight)->Unit(benchmark::kMillisecond)->UseRealTime();

// The header fields the manager sends as well (its language and user agent fields), so both
// sides put the same request on the wire.
void BM_CurlMulti1000SmallGETs8InFlightManagerFields(benchmark::State& state) {
    runCurlMulti1000SmallGETs8InFlight(state, fixture().manager->requestSerializer()->HTTPRequestHeaders());
}
BENCHMARK(BM_CurlMulti1000SmallGETs8InFlightManagerFields)->Unit(benchmark::kMillisecond)->UseRealTime();

// Kept for comparison with older figures: the curl command started as a process per
// iteration, so each iteration includes a process start.
void BM_CurlCommandAndRapidJSON1MB(benchmark::State& state) {
    Fixture& f = fixture();
    std::string command = "curl -s " + f.server.url("catalogue.json");
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("curl could not be started");
            break;
        }
        std::string body;
        char buffer[65536];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) body.append(buffer, n);
        pclose(pipe);
        rapidjson::Document document;
        document.Parse(body.data(), body.size());
        if (document.HasParseError() || !document.HasMember("devices")) state.SkipWithError("curl fetch failed");
        benchmark::DoNotOptimize(document["devices"].Size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.document.size()));
}
BENCHMARK(BM_CurlCommandAndRapidJSON1MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// One small GET at a time: the latency each request carries.
void BM_ManagerSmallGETSequential(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        Latch latch;
        f.manager->GET("small.json", Value(), {}, nullptr,
                       [&](const NSURLSessionDataTaskPtr&, const Value&) { latch.hit(true); },
                       [&](const NSURLSessionDataTaskPtr&, const NSErrorPtr&) { latch.hit(false); });
        latch.waitUntil(1);
        runMainQueueWork();
        if (latch.failed) state.SkipWithError("request failed");
    }
    runMainQueueWork();
}
BENCHMARK(BM_ManagerSmallGETSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSessionSmallGETSequential(benchmark::State& state) {
    Fixture& f = fixture();
    static NSURLSessionPtr session = bareSession();
    // The same plain bytes as the manager and libcurl ask for (the server would compress).
    auto request = NSMutableURLRequest::requestWithURL(NSURL::URLWithString(f.server.url("small.json")));
    request->setValue(std::string("identity"), "Accept-Encoding");
    for (auto _ : state) {
        Latch latch;
        session->dataTaskWithRequest(request, [&](std::optional<std::vector<uint8_t>> data, NSURLResponsePtr, NSErrorPtr error) {
                   latch.hit(!error && data);
               })->resume();
        latch.waitUntil(1);
        if (latch.failed) state.SkipWithError("request failed");
    }
}
BENCHMARK(BM_BareSessionSmallGETSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 small GETs through `manager`, kept 8 in flight; the completions count on a latch.
void thousandGETsEightInFlight(benchmark::State& state, const NKHTTPSessionManager::Ptr& manager) {
    constexpr long kRequests = 1000, kInFlight = 8;
    for (auto _ : state) {
        Latch latch;
        for (long issued = 0; issued < kRequests; ++issued) {
            latch.waitUntil(issued - kInFlight + 1);
            runMainQueueWork();
            manager->GET("small.json", Value(), {}, nullptr,
                         [&](const NSURLSessionDataTaskPtr&, const Value&) { latch.hit(true); },
                         [&](const NSURLSessionDataTaskPtr&, const NSErrorPtr&) { latch.hit(false); });
        }
        latch.waitUntil(kRequests);
        runMainQueueWork();
        if (latch.failed) state.SkipWithError("a request failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRequests);
}

// 1,000 small GETs through `manager`, 8 in flight, each next request issued by the completion
// handler of one that ended (as the libcurl anchor issues its next request from its completion
// loop): no hop back to the benchmark thread between two requests of a slot.
void thousandGETsEightInFlightFromCompletions(benchmark::State& state, const NKHTTPSessionManager::Ptr& manager) {
    constexpr long kRequests = 1000, kInFlight = 8;
    for (auto _ : state) {
        Latch latch;
        latch.wakeAt = kRequests;
        std::atomic<long> issued{0};
        std::function<void()> issue = [&] {
            if (issued.fetch_add(1, std::memory_order_relaxed) >= kRequests) return;
            manager->GET("small.json", Value(), {}, nullptr,
                         [&](const NSURLSessionDataTaskPtr&, const Value&) {
                             issue();
                             latch.hit(true);
                         },
                         [&](const NSURLSessionDataTaskPtr&, const NSErrorPtr&) {
                             issue();
                             latch.hit(false);
                         });
        };
        for (long i = 0; i < kInFlight; ++i) issue();
        latch.waitUntil(kRequests);
        runMainQueueWork();
        if (latch.failed) state.SkipWithError("a request failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRequests);
}

// A manager on the loopback server whose session has no URL cache, as libcurl has none (the
// default configuration writes each response to the disk cache on the serial delegate queue);
// its completions run on `completionQueue`, or on the main queue when that is null.
NKHTTPSessionManager::Ptr managerWithoutCache(Fixture& f, dispatch_queue_t completionQueue) {
    auto configuration = NSURLSessionConfiguration::defaultSessionConfiguration();
    configuration->setURLCache(nullptr);
    auto m = NKHTTPSessionManager::managerWithBaseURL(NSURL::URLWithString(f.server.base()), configuration);
    m->requestSerializer()->setValue(std::string("identity"), "Accept-Encoding");
    if (completionQueue) m->setCompletionQueue(completionQueue);
    openConnections(m);
    return m;
}

void BM_Manager1000SmallGETs8InFlight(benchmark::State& state) { thousandGETsEightInFlight(state, fixture().manager); }
BENCHMARK(BM_Manager1000SmallGETs8InFlight)->Unit(benchmark::kMillisecond)->UseRealTime();

// One manager without a URL cache, completions on a concurrent queue, for the rows that use it.
const NKHTTPSessionManager::Ptr& noCacheManager() {
    static NKHTTPSessionManager::Ptr manager =
        managerWithoutCache(fixture(), dispatch_queue_create("com.netkit.bench.completion", DISPATCH_QUEUE_CONCURRENT));
    return manager;
}

// The same through a manager whose session has no URL cache.
void BM_ManagerNoCache1000SmallGETs8InFlight(benchmark::State& state) {
    thousandGETsEightInFlight(state, noCacheManager());
}
BENCHMARK(BM_ManagerNoCache1000SmallGETs8InFlight)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, each next request issued from a completion handler.
void BM_Manager1000SmallGETs8InFlightIssuedFromCompletion(benchmark::State& state) {
    thousandGETsEightInFlightFromCompletions(state, fixture().manager);
}
BENCHMARK(BM_Manager1000SmallGETs8InFlightIssuedFromCompletion)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ManagerNoCache1000SmallGETs8InFlightIssuedFromCompletion(benchmark::State& state) {
    thousandGETsEightInFlightFromCompletions(state, noCacheManager());
}
BENCHMARK(BM_ManagerNoCache1000SmallGETs8InFlightIssuedFromCompletion)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the manager's own completion queue, the main queue: the benchmark thread is the
// main thread and runs its run loop while it waits, as an app does, so each completion runs
// there without a hand-over to another queue's thread.
void BM_ManagerNoCacheMainQueue1000SmallGETs8InFlight(benchmark::State& state) {
    static NKHTTPSessionManager::Ptr manager = managerWithoutCache(fixture(), nullptr);
    constexpr long kRequests = 1000, kInFlight = 8;
    auto mainRunLoop = NSRunLoop::mainRunLoop();
    for (auto _ : state) {
        long done = 0;
        bool failed = false;
        auto runUntilDone = [&](long count) {
            while (done < count) mainRunLoop->runModeUntil(NSDefaultRunLoopMode, std::chrono::steady_clock::now() + std::chrono::seconds(1));
        };
        for (long issued = 0; issued < kRequests; ++issued) {
            runUntilDone(issued - kInFlight + 1);
            manager->GET("small.json", Value(), {}, nullptr, [&](const NSURLSessionDataTaskPtr&, const Value&) { ++done; },
                         [&](const NSURLSessionDataTaskPtr&, const NSErrorPtr&) {
                             ++done;
                             failed = true;
                         });
        }
        runUntilDone(kRequests);
        runMainQueueWork();
        if (failed) state.SkipWithError("a request failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRequests);
}
BENCHMARK(BM_ManagerNoCacheMainQueue1000SmallGETs8InFlight)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
