#include <gtest/gtest.h>

#include <platform_net/NSHTTPURLResponse.h>
#include <platform_net/NSURLCache.h>
#include <platform_foundation/Sandbox.h>

#include "../../foundation/tests/TestTempFolder.h"
#include "../../foundation/tests/FileSizeLimit.h"
#include "cache/URLCacheEntryHead.h"

#include <algorithm>
#include <filesystem>
#include <thread>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed with the object.
struct CacheTempDir {
    TestTempFolder folder{"urlcache"};
    const std::string path = folder.path();
};

std::string urlCacheFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

NSURLRequestPtr request(const std::string& u) { return NSURLRequest::requestWithURL(NSURL::URLWithString(u)); }

NSCachedURLResponsePtr entry(const std::string& u, size_t size, NSURLCacheStoragePolicy policy = NSURLCacheStorageAllowed,
                             uint8_t fill = 'a') {
    auto response = NSHTTPURLResponse::create(NSURL::URLWithString(u), 200, "HTTP/1.1",
                                              {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "max-age=5"}});
    return std::make_shared<NSCachedURLResponse>(response, std::vector<uint8_t>(size, fill), Value::Dictionary{}, policy);
}

TEST(NSURLCache, StoresAndFindsByURLWithoutFragment) {
    auto cache = NSURLCache::create(100000, 0, std::nullopt);
    cache->storeCachedResponse(entry("http://h/a", 10), *request("http://h/a"));
    auto found = cache->cachedResponseForRequest(*request("http://h/a#part"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->data().size(), 10u);
    EXPECT_EQ(cache->cachedResponseForRequest(*request("http://h/b")), nullptr);
    cache->removeCachedResponseForRequest(*request("http://h/a"));
    EXPECT_EQ(cache->cachedResponseForRequest(*request("http://h/a")), nullptr);
}

TEST(NSURLCache, KeepsWithinCapacityAndSkipsOversizedEntries) {
    auto cache = NSURLCache::create(20000, 0, std::nullopt);
    cache->storeCachedResponse(entry("http://h/big", 1500), *request("http://h/big"));  // over a twentieth
    EXPECT_EQ(cache->cachedResponseForRequest(*request("http://h/big")), nullptr);
    for (int i = 0; i < 40; ++i) {
        std::string u = "http://h/" + std::to_string(i);
        cache->storeCachedResponse(entry(u, 400), *request(u));
    }
    EXPECT_LE(cache->currentMemoryUsage(), 20000u);
    EXPECT_NE(cache->cachedResponseForRequest(*request("http://h/39")), nullptr);
    EXPECT_EQ(cache->cachedResponseForRequest(*request("http://h/0")), nullptr);  // the oldest went first
    cache->setMemoryCapacity(0);
    EXPECT_EQ(cache->currentMemoryUsage(), 0u);
}

// Memory entries go least recently used first: a lookup or a second store makes an entry the
// newest, a removal takes it out of the order as well.
TEST(NSURLCache, MemoryEvictsTheLeastRecentlyUsedEntry) {
    auto cache = NSURLCache::create(20000, 0, std::nullopt);  // 21 entries of 400 bytes fit
    auto u = [](int i) { return "http://h/" + std::to_string(i); };
    auto store = [&](int i) { cache->storeCachedResponse(entry(u(i), 400), *request(u(i))); };
    auto has = [&](int i) { return cache->cachedResponseForRequest(*request(u(i))) != nullptr; };
    for (int i = 0; i <= 20; ++i) store(i);
    const uint64_t full = cache->currentMemoryUsage();
    struct Step {
        const char* what;
        std::function<void()> act;
        int kept;     // still there afterwards
        int evicted;  // gone afterwards
    };
    const Step steps[] = {
        {"a looked-up entry outlives the one stored after it", [&] { ASSERT_TRUE(has(0)); store(21); }, 0, 1},
        {"so does an entry stored again", [&] { store(2); store(22); }, 2, 3},
        {"a removed entry leaves room and no place in the order",
         [&] {
             cache->removeCachedResponseForRequest(*request(u(4)));
             store(23);
         },
         5, 4},
        // (Each step's own lookups made its kept entry the newest: 5 was looked up last step.)
        {"the oldest left goes next", [&] { store(24); }, 7, 6},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_TRUE(has(step.kept));
        EXPECT_FALSE(has(step.evicted));
        EXPECT_EQ(cache->currentMemoryUsage(), full);
    }
    cache->removeAllCachedResponses();
    EXPECT_EQ(cache->currentMemoryUsage(), 0u);
    store(1);
    EXPECT_TRUE(has(1));
}

TEST(NSURLCache, DiskEntriesOutliveTheCacheObjectUnlessMemoryOnly) {
    CacheTempDir dir;
    {
        auto cache = NSURLCache::create(0, 1 << 20, dir.path);
        cache->storeCachedResponse(entry("http://h/kept", 100), *request("http://h/kept"));
        cache->storeCachedResponse(entry("http://h/mem", 100, NSURLCacheStorageAllowedInMemoryOnly), *request("http://h/mem"));
        cache->storeCachedResponse(entry("http://h/none", 100, NSURLCacheStorageNotAllowed), *request("http://h/none"));
        EXPECT_GT(cache->currentDiskUsage(), 100u);
    }
    auto reopened = NSURLCache::create(0, 1 << 20, dir.path);
    auto kept = reopened->cachedResponseForRequest(*request("http://h/kept"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->data(), std::vector<uint8_t>(100, 'a'));
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(kept->response());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->statusCode(), 200);
    EXPECT_EQ(http->valueForHTTPHeaderField("cache-control"), "max-age=5");
    EXPECT_EQ(http->textEncodingName(), "utf-8");
    EXPECT_EQ(reopened->cachedResponseForRequest(*request("http://h/mem")), nullptr);
    EXPECT_EQ(reopened->cachedResponseForRequest(*request("http://h/none")), nullptr);
    reopened->removeAllCachedResponses();
    EXPECT_EQ(reopened->currentDiskUsage(), 0u);
    EXPECT_EQ(NSURLCache::create(0, 1 << 20, dir.path)->cachedResponseForRequest(*request("http://h/kept")), nullptr);
}

// Below the sandbox root the cache deletes its files from their folder's own descriptor: with
// the folder's name leading elsewhere (swapped for a link), nothing there is deleted.
TEST(NSURLCache, AFolderSwappedForALinkLeadsNoDeletionElsewhere) {
    const std::string folder = NSSandbox::cachesDirectory() + "/URLCacheSwapped";
    TestTempFolder elsewhere("urlcache-elsewhere");
    {
        auto cache = NSURLCache::create(0, 1 << 20, folder);
        for (const char* u : {"http://h/a", "http://h/b"}) cache->storeCachedResponse(entry(u, 100), *request(u));
    }
    auto cache = NSURLCache::create(0, 1 << 20, folder);
    std::map<std::string, std::string> before;
    for (const auto& item : fs::directory_iterator(folder)) {
        const std::string copy = elsewhere / item.path().filename().string();
        fs::copy_file(item.path(), copy);
        before[copy] = urlCacheFileText(copy);
    }
    ASSERT_EQ(before.size(), 2u);
    fs::rename(folder, folder + "-own");
    fs::create_directory_symlink(elsewhere.path(), folder);

    cache->removeCachedResponseForRequest(*request("http://h/a"));
    cache->removeAllCachedResponses();

    std::map<std::string, std::string> after;
    for (const auto& item : fs::directory_iterator(elsewhere.path())) after[item.path().string()] = urlCacheFileText(item.path());
    EXPECT_EQ(after, before);
    fs::remove(folder);
    fs::remove_all(folder + "-own");
}

// A write cut off by a crash leaves its temporary file; the next cache on the folder removes it
// once its process is gone, and leaves the temporary files of live writers alone.
TEST(NSURLCache, OpeningAFolderRemovesWritesOfProcessesThatAreGone) {
    CacheTempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);  // reaped: no process has that id now
    const std::string stem = dir.path + "/0123456789abcdef.cache.";
    struct Case {
        std::string name;
        bool kept;
    };
    const Case cases[] = {
        {stem + std::to_string(child) + "-7.tmp", false},
        {stem + std::to_string(::getpid()) + "-7.tmp", true},  // another cache object of this process
        {stem + "1-7.tmp", true},                               // a live process
        {stem + "x-7.tmp", true},                               // not a name the writer makes
        {dir.path + "/notes.tmp", true},
    };
    for (const auto& c : cases) std::ofstream(c.name) << "half an entry";
    auto cache = NSURLCache::create(0, 1 << 20, dir.path);
    EXPECT_EQ(cache->currentDiskUsage(), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(c.name), c.kept);
    }
}

// A newer answer that is not kept on disk (memory only, or too large for the disk's share) takes
// the older disk entry of its URL with it: the cache never answers with the older one again.
TEST(NSURLCache, AnAnswerNotKeptOnDiskDropsTheOlderDiskEntry) {
    struct Case {
        const char* what;
        NSCachedURLResponsePtr newer;
        std::size_t foundNow;  // body size answered afterwards; 0 for none
    };
    const Case cases[] = {
        {"memory only", entry("http://h/a", 200, NSURLCacheStorageAllowedInMemoryOnly), 200},
        {"over the disk's share and the memory's", entry("http://h/a", 60000), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CacheTempDir dir;
        {
            auto cache = NSURLCache::create(1 << 20, 1 << 20, dir.path);
            cache->storeCachedResponse(entry("http://h/a", 100), *request("http://h/a"));
            cache->setMemoryCapacity(c.newer->data().size() > 50000 ? 20000 : 1 << 20);
            cache->storeCachedResponse(c.newer, *request("http://h/a"));
            auto found = cache->cachedResponseForRequest(*request("http://h/a"));
            EXPECT_EQ(found ? found->data().size() : 0u, c.foundNow);
            EXPECT_EQ(cache->currentDiskUsage(), 0u);
        }
        EXPECT_EQ(NSURLCache::create(0, 1 << 20, dir.path)->cachedResponseForRequest(*request("http://h/a")), nullptr);
    }
}

// Disk files are written behind the caller: whatever order stores and removals come in, the
// cache answers at once what it was last told, and a reopened cache finds the same.
TEST(NSURLCache, DiskWritesBehindTheCallerKeepTheLastWord) {
    struct Case {
        const char* what;
        int stores;       // of the same URL, body sizes 1..stores
        bool removeAfter;  // then removed
        bool removeAll;    // then everything removed
    } cases[] = {
        {"stored once", 1, false, false},
        {"stored again and again before a write: the newest is kept", 60, false, false},
        {"removed right after being stored: never comes back", 1, true, false},
        {"stored often, then removed", 60, true, false},
        {"everything removed right after", 60, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CacheTempDir dir;
        const std::string u = "http://h/polled";
        {
            auto cache = NSURLCache::create(0, 1 << 20, dir.path);  // nothing in memory: disk only
            for (int i = 1; i <= c.stores; ++i) {
                cache->storeCachedResponse(entry(u, static_cast<size_t>(i)), *request(u));
                auto found = cache->cachedResponseForRequest(*request(u));
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->data().size(), static_cast<size_t>(i));
            }
            if (c.removeAfter) cache->removeCachedResponseForRequest(*request(u));
            if (c.removeAll) cache->removeAllCachedResponses();
        }
        const bool gone = c.removeAfter || c.removeAll;
        auto found = NSURLCache::create(0, 1 << 20, dir.path)->cachedResponseForRequest(*request(u));
        if (gone) {
            EXPECT_EQ(found, nullptr);
            std::size_t files = 0;
            for (auto& item : fs::directory_iterator(dir.path)) files += item.is_regular_file();
            EXPECT_EQ(files, 0u);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->data(), std::vector<uint8_t>(static_cast<size_t>(c.stores), 'a'));
        }
    }
}

// A disk entry that could not be written whole is not kept: a cache opened on the folder later
// answers neither a cut-off body nor the older entry the new one replaced.
TEST(NSURLCache, AnEntryTheDiskCannotHoldWholeIsNotAnswered) {
    struct Case {
        const char* what;
        std::size_t body;
    } cases[] = {
        {"the write fails as the file closes (the bytes were still buffered)", 800},
        {"the write itself fails", 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CacheTempDir dir;
        const std::string u = "http://h/grown";
        {
            auto cache = NSURLCache::create(0, 1 << 20, dir.path);
            cache->storeCachedResponse(entry(u, 100), *request(u));
        }
        {
            FileSizeLimit full(500);
            auto cache = NSURLCache::create(0, 1 << 20, dir.path);
            ASSERT_NE(cache->cachedResponseForRequest(*request(u)), nullptr);  // the older entry is on disk
            cache->storeCachedResponse(entry(u, c.body), *request(u));
        }  // the pending write runs, and fails, here at the latest
        auto found = NSURLCache::create(0, 1 << 20, dir.path)->cachedResponseForRequest(*request(u));
        EXPECT_EQ(found, nullptr) << "answered a body of " << found->data().size() << " bytes";
        std::size_t files = 0;
        for (auto& item : fs::directory_iterator(dir.path)) files += item.is_regular_file();
        EXPECT_EQ(files, 0u);
    }
}

// Two cache objects on one folder (each downloader that makes its own) may write the same
// URL's file at the same moment: the file left is one of the two entries, whole.
TEST(NSURLCache, TwoCachesOnOneFolderLeaveOneWholeEntry) {
    CacheTempDir dir;
    const std::string u = "http://h/shared-image";
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::size_t sizeA = 3000000 + static_cast<std::size_t>(round), sizeB = 2000000;
        {
            auto a = NSURLCache::create(0, 200 << 20, dir.path);
            auto b = NSURLCache::create(0, 200 << 20, dir.path);
            a->storeCachedResponse(entry(u, sizeA), *request(u));
            b->storeCachedResponse(entry(u, sizeB, NSURLCacheStorageAllowed, 'b'), *request(u));
            // Each cache writes what is pending as it goes: here both at once.
            std::atomic<int> ready{0};
            std::thread other([&] {
                ++ready;
                while (ready.load() < 2) {
                }
                a.reset();
            });
            ++ready;
            while (ready.load() < 2) {
            }
            b.reset();
            other.join();
        }
        auto found = NSURLCache::create(0, 200 << 20, dir.path)->cachedResponseForRequest(*request(u));
        ASSERT_NE(found, nullptr);
        const auto& body = found->data();
        const bool wholeA = body == std::vector<uint8_t>(sizeA, 'a');
        const bool wholeB = body == std::vector<uint8_t>(sizeB, 'b');
        EXPECT_TRUE(wholeA || wholeB) << "a body of " << body.size() << " bytes, "
                                      << std::count(body.begin(), body.end(), 'a') << " of them 'a'";
    }
    std::size_t leftovers = 0;
    for (auto& item : fs::directory_iterator(dir.path)) leftovers += item.path().extension() == ".tmp";
    EXPECT_EQ(leftovers, 0u);
}

// A disk file's first line is written directly, not through a dictionary and the JSON
// serializer; both must give the same line, so files read the same whichever way they were
// written. Text outside ASCII goes through the serializer.
TEST(NSURLCache, EntryHeadIsTheLineTheDictionaryWouldGive) {
    const NSURLPtr url = NSURL::URLWithString("http://h/a/b?q=1");
    struct Case {
        const char* what;
        NSURLResponsePtr response;
        double stored;
    } cases[] = {
        {"HTTP, names in mixed case sort by their bytes",
         NSHTTPURLResponse::create(url, 200, "HTTP/1.1",
                                   {{"content-length", "12"}, {"Content-Type", "application/json; charset=utf-8"},
                                    {"X-b", "2"}, {"x-a", "1"}, {"ETag", "\"v1\""}}),
         786000000.123456789},
        {"escapes: quote, backslash, slash, control characters",
         NSHTTPURLResponse::create(url, 203, "HTTP/2",
                                   {{"X-Odd", "a\"b\\c/d\be\ff\ng\rh\ti\x01j\x1f"}, {"Link", "</next>; rel=next"}}),
         -0.0},
        {"no header fields", NSHTTPURLResponse::create(url, 200, "HTTP/1.0", {}), 0},
        {"plain response with type and coding",
         std::make_shared<NSURLResponse>(url, std::string("text/plain"), 42, std::string("utf-8")), 1.5},
        {"plain response without type, coding or length", std::make_shared<NSURLResponse>(url, std::nullopt, -1, std::nullopt),
         -12345.0},
        {"plain response without URL", std::make_shared<NSURLResponse>(nullptr, std::nullopt, 0, std::nullopt), 7},
        {"no response", nullptr, 3},
        {"UTF-8 text", NSHTTPURLResponse::create(url, 200, "HTTP/1.1", {{"X-Name", "caf\xc3\xa9"}}), 4},
        {"bytes that are not UTF-8", NSHTTPURLResponse::create(url, 200, "HTTP/1.1", {{"X-Name", "caf\xe9"}}), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NSCachedURLResponse entry(c.response, {'x'});
        entry.setStoredDate(NSDate(c.stored));
        for (const std::string key : {"http://h/a/b?q=1", "http://h/\"odd\"\\key"}) {
            EXPECT_EQ(urlCacheEntryHead(key, entry), urlCacheEntryHeadFromDictionary(key, entry));
        }
    }
}

// What a response's header fields hold comes back from the disk as it was stored.
TEST(NSURLCache, DiskEntryKeepsHeaderTextThatNeedsEscapes) {
    CacheTempDir dir;
    const std::string u = "http://h/escaped";
    const NSHTTPHeaderFields fields{{"X-Odd", "a\"b\\c/d\te\x01"}, {"Content-Type", "text/plain"}, {"X-Name", "caf\xc3\xa9"}};
    {
        auto cache = NSURLCache::create(0, 1 << 20, dir.path);
        auto response = NSHTTPURLResponse::create(NSURL::URLWithString(u), 200, "HTTP/1.1", fields);
        cache->storeCachedResponse(std::make_shared<NSCachedURLResponse>(response, std::vector<uint8_t>{'z'}), *request(u));
    }
    auto found = NSURLCache::create(0, 1 << 20, dir.path)->cachedResponseForRequest(*request(u));
    ASSERT_NE(found, nullptr);
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(found->response());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->allHeaderFields(), fields);
    EXPECT_EQ(found->data(), std::vector<uint8_t>{'z'});
}

}  // namespace
