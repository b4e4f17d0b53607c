// Setting the user information every report embeds, as the page trail does on each page shown:
// a platform dictionary of 24 texts, a configuration dictionary and a trail of the 20 newest
// pages, one page newer each time. Against RapidJSON writing the same tree (held as its own
// document) into a string and copying it, as the front hands the text to the core; same run.
//   BM_UserInfoPageTrail        the front's setUserInfo
//   BM_RapidJSONWriteUserInfo   the anchor

#include <crash_core_front/ZPKCRCrash.h>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

constexpr int kTrail = 20;
constexpr int kPlatformKeys = 24;

Value platformInfo() {
    Value info = Value::mutableDictionary();
    for (int i = 0; i < kPlatformKeys; ++i)
        info.setObject(Value("value of platform entry " + std::to_string(i)), Value("zv_platform_key_" + std::to_string(i)));
    return info;
}

Value configuration() {
    Value config = Value::mutableDictionary();
    for (int i = 0; i < 8; ++i) config.setObject(Value(int64_t(i * 1000)), Value("setting" + std::to_string(i)));
    return config;
}

Value page(int64_t n) {
    return Value::array({Value(int64_t(1765600000000) + n), Value("DeviceDetailViewController" + std::to_string(n % 7)),
                         Value("DidAppear"), Value(int64_t(0))});
}

// The user information after `n` pages.
Value userInfo(int64_t n) {
    static const Value platform = platformInfo();
    static const Value config = configuration();
    Value trail = Value::mutableArray();
    for (int64_t i = 0; i < kTrail; ++i) trail.addObject(page(n - i));
    Value custom = platform.mutableCopy();
    custom.setObject(trail, Value("zv_trackcrash_log"));
    return Value::dict({{"CustomUserInfo", custom}, {"ZUDConfig", config}});
}

void BM_UserInfoPageTrail(benchmark::State& state) {
    static const std::string base = "/tmp/crash-front-userinfo-bench-" + std::to_string(getpid());
    std::filesystem::remove_all(base);
    auto front = ZPKCRCrash::initWithBasePath(base);
    // The trail's entries are made before the timing, as the page trail makes one per page.
    std::vector<Value> infos;
    for (int64_t n = 0; n < 64; ++n) infos.push_back(userInfo(n));
    std::size_t i = 0;
    for (auto _ : state) front->setUserInfo(infos[i++ % infos.size()]);
    front->setUserInfo(Value());
    std::filesystem::remove_all(base);
}

void addRapid(rapidjson::Value& out, const Value& v, rapidjson::Document::AllocatorType& a) {
    switch (v.type()) {
        case Value::Type::String: out.SetString(v.asStdString().c_str(), a); break;
        case Value::Type::Int: out.SetInt64(v.asInt()); break;
        case Value::Type::Array:
            out.SetArray();
            for (const Value& e : v.asArray()) {
                rapidjson::Value child;
                addRapid(child, e, a);
                out.PushBack(child, a);
            }
            break;
        case Value::Type::Dictionary:
            out.SetObject();
            for (const auto& [key, e] : v.asDictionary()) {
                rapidjson::Value name(key.asStdString().c_str(), a);
                rapidjson::Value child;
                addRapid(child, e, a);
                out.AddMember(name, child, a);
            }
            break;
        default: out.SetNull();
    }
}

void BM_RapidJSONWriteUserInfo(benchmark::State& state) {
    std::vector<rapidjson::Document> documents(64);
    for (int64_t n = 0; n < 64; ++n) addRapid(documents[n], userInfo(n), documents[n].GetAllocator());
    std::size_t i = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        documents[i++ % documents.size()].Accept(writer);
        char* copy = strdup(buffer.GetString());
        benchmark::DoNotOptimize(copy);
        std::free(copy);
    }
}

}  // namespace

BENCHMARK(BM_UserInfoPageTrail)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidJSONWriteUserInfo)->Unit(benchmark::kMicrosecond);
