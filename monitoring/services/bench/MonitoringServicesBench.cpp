// The performance side's two hot paths against anchors measured in the same run:
// - the statistics body of a 1 MB file (gzip, then the length header and AES-128-CBC) vs zlib's
//   deflate with the same parameters into one buffer plus OpenSSL's EVP AES-128-CBC over it;
// - one record's common information (device facts included) vs one raw read of
//   /proc/self/status.
// The process works in a sandbox of its own, removed at exit.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <monitoring_services/ZPKWALogManager.h>
#include <monitoring_services/ZUDConfigManager.h>
#include <monitoring_services/ZUDEncodeUtil.h>
#include <monitoring_services/ZUDUtils.h>

#include "../../../platform/foundation/tests/TestTempFolder.h"

namespace {

const bool sandboxChosen = [] {
    static const TestTempFolder folder("monitoring-bench");
    ::setenv("APP_SANDBOX_ROOT", (folder.path() + "/sandbox").c_str(), 1);
    ::setenv("APP_DEVICE_ROOT", (folder.path() + "/device").c_str(), 1);
    return true;
}();

// 1 MB of statistics lines as the log writes them, with varying counts, codes and paths.
const std::vector<uint8_t>& statisticsFile() {
    static const std::vector<uint8_t> file = [] {
        std::string text;
        uint32_t seed = 12345;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        while (text.size() < (1u << 20)) {
            const uint32_t r = next();
            switch (r % 3) {
                case 0:
                    text += "lt=event`ev_ac=req_succ_rate`cver=" + std::to_string(r % 40) +
                            "`rep_code=200`px_code=0`cnt=1`path=https://apm.example/apm_logs`log_type=netperf`\n";
                    break;
                case 1:
                    text += "lt=event`ev_ac=log_state`cver=" + std::to_string(r % 40) +
                            "`create_cnt=" + std::to_string(next() % 500) + "`req_cnt=" + std::to_string(next() % 500) +
                            "`cache_cnt=" + std::to_string(next() % 500) + "`\n";
                    break;
                default:
                    text += "lt=event`ev_ac=flow_limit`cver=" + std::to_string(r % 40) + "`flow_limit=" +
                            std::to_string(next()) + "`cnt=1`log_type=memperf`\n";
            }
        }
        text.resize(1u << 20);
        return std::vector<uint8_t>(text.begin(), text.end());
    }();
    return file;
}

void BM_StatisticsBody(benchmark::State& state) {
    const auto& file = statisticsFile();
    std::size_t bodyBytes = 0;
    for (auto _ : state) {
        auto body = ZPKWALogManager::waDataToEncryptAndGzipData(file);
        bodyBytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["body_bytes"] = static_cast<double>(bodyBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_StatisticsBody)->Unit(benchmark::kMillisecond);

// The anchor at its best: buffers made once, the compressor writing behind the header's
// place, one cipher pass over header and data.
void BM_ZlibDeflateAndEvpAesAnchor(benchmark::State& state) {
    const auto& file = statisticsFile();
    const ZUDEncodeUtil::Key& key = ZUDEncodeUtil::waKey();
    const unsigned char iv[16] = {};
    std::vector<unsigned char> plain(16 + compressBound(static_cast<uLong>(file.size())) + 64);
    std::vector<unsigned char> cipher(plain.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::size_t bodyBytes = 0;
    for (auto _ : state) {
        z_stream stream{};
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        stream.next_in = const_cast<Bytef*>(file.data());
        stream.avail_in = static_cast<uInt>(file.size());
        stream.next_out = plain.data() + 16;
        stream.avail_out = static_cast<uInt>(plain.size() - 16);
        deflate(&stream, Z_FINISH);
        const auto compressed = static_cast<uint32_t>(stream.total_out);
        deflateEnd(&stream);
        for (int i = 0; i < 16; ++i) plain[i] = i < 4 ? static_cast<unsigned char>(compressed >> (8 * i)) : 0;
        int n = 0, last = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv);
        EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(16 + compressed));
        EVP_EncryptFinal_ex(ctx, cipher.data() + n, &last);
        bodyBytes = static_cast<std::size_t>(n + last);
        benchmark::DoNotOptimize(cipher.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.counters["body_bytes"] = static_cast<double>(bodyBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_ZlibDeflateAndEvpAesAnchor)->Unit(benchmark::kMillisecond);

void BM_CommonInformation(benchmark::State& state) {
    auto manager = ZUDConfigManager::sharedInstance();
    manager->setAppId(std::string("bench-app"));
    manager->setExternalUdid(std::string("bench-device"));
    (void)ZUDUtils::commonInfo();  // shared objects made before timing
    for (auto _ : state) benchmark::DoNotOptimize(ZUDUtils::commonInfo());
}
BENCHMARK(BM_CommonInformation)->Unit(benchmark::kMicrosecond);

void BM_ProcSelfStatusReadAnchor(benchmark::State& state) {
    char buffer[4096];
    for (auto _ : state) {
        const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ProcSelfStatusReadAnchor)->Unit(benchmark::kMicrosecond);

}  // namespace
