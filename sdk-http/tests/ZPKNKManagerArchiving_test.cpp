// Archiving session managers, once for both stacks: what an archive carries comes back in a
// manager of the same class, and an archive without serializers leaves the defaults in
// place instead of a manager that cannot serialize its first request.

#include <gtest/gtest.h>

#include <networking/NKHTTPSessionManager.h>
#include <networking/NKJSONRequestSerializer.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <sdk_http/ZPKNKHTTPSessionManager.h>

#include "../../networking/tests/NKSessionTestSupport.h"

// Archives only the base URL, as an archive written without serializers would be.
class ZPKNKTestSparseManager : public ZPKNKHTTPSessionManager {
    // roundTrip unarchives by the class name string, so this name has to match the
    // "ZPKNKTestSparseManager" passed there.
    NS_CLASS(ZPKNKTestSparseManager, ZPKNKHTTPSessionManager)
public:
    using ZPKNKHTTPSessionManager::ZPKNKHTTPSessionManager;
    // Writes only the "baseURL" key, with no serializer, configuration or policy keys, so decoding
    // has to fill those in itself; the third test checks what it picks.
    void encodeWithCoder(NSCoder& coder) const override {
        coder.encodeObject(Value(baseURL()->absoluteString()), "baseURL");
    }
};

namespace {

// Archives a manager as the root object and unarchives it by class name, returning null when
// either step fails. It uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in
// functions returning void, so each caller checks the result with ASSERT_TRUE before using it.
template <class Manager>
std::shared_ptr<Manager> roundTrip(const std::shared_ptr<Manager>& manager, const char* className) {
    NSErrorPtr error;
    // The manager is widened to NSObject so it can be wrapped in a Value as the archive's root.
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(std::static_pointer_cast<NSObject>(manager)), true, &error);
    // The error description is only streamed when archiving produced no data.
    EXPECT_FALSE(data.empty()) << (error ? error->description() : "");
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass(className, data, &error).objectAs<Manager>();
    EXPECT_TRUE(decoded) << (error ? error->description() : "");
    return decoded;
}

// Sets every part the archive should carry to something other than the defaults: a background
// configuration identifier, a JSON serializer with writing options 1, a plain HTTP response
// serializer and a public-key pinning policy with an empty certificate set.
TEST(ManagerArchiving, KitManagerComesBackWithItsParts) {
    auto kit = ZPKNKHTTPSessionManager::managerWithBaseURL(
        NSURL::URLWithString("https://collect.example.test/api"),
        NSURLSessionConfiguration::backgroundSessionConfigurationWithIdentifier("com.kit.upload"));
    kit->setRequestSerializer(ZPKNKJSONRequestSerializer::serializerWithWritingOptions(1));
    kit->setResponseSerializer(ZPKNKHTTPResponseSerializer::serializer());
    auto policy = ZPKNKSecurityPolicy::policyWithPinningMode(NKSSLPinningModePublicKey, std::set<NKCertificateData>{});
    kit->setSecurityPolicy(policy);

    auto decoded = roundTrip(kit, "ZPKNKHTTPSessionManager");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->className(), "ZPKNKHTTPSessionManager");
    // The manager was given ".../api" with no trailing slash, but the decoded base URL ends in
    // "/api/".
    EXPECT_EQ(decoded->baseURL()->absoluteString(), "https://collect.example.test/api/");
    EXPECT_EQ(decoded->sessionConfiguration()->identifier(), "com.kit.upload");
    ASSERT_TRUE(decoded->requestSerializer());
    EXPECT_EQ(decoded->requestSerializer()->className(), "ZPKNKJSONRequestSerializer");
    // responseSerializer() is cast to NSObject to reach className().
    EXPECT_EQ(std::dynamic_pointer_cast<NSObject>(decoded->responseSerializer())->className(),
              "ZPKNKHTTPResponseSerializer");
    EXPECT_EQ(decoded->securityPolicy()->SSLPinningMode(), NKSSLPinningModePublicKey);
    // Waited for: an invalidation still on its way at exit leaves the manager and its session
    // holding each other.
    auto invalid = nktest::watchInvalidation(*kit);
    // Cancels the tasks and invalidates; the wait below has to finish before the test returns, as
    // the comment above explains.
    kit->invalidateSessionCancelingTasks(true);
    EXPECT_TRUE(nktest::waitFor([&] { return invalid->load(); }));
}

// The app stack's manager is given only a base URL and a JSON request serializer, so its
// configuration is the default one.
TEST(ManagerArchiving, AppManagerComesBackToo) {
    auto app = NKHTTPSessionManager::managerWithBaseURL(NSURL::URLWithString("http://catalogue.example.test/"));
    app->setRequestSerializer(NKJSONRequestSerializer::serializer());
    auto decoded = roundTrip(app, "NKHTTPSessionManager");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->baseURL()->absoluteString(), "http://catalogue.example.test/");
    EXPECT_EQ(decoded->requestSerializer()->className(), "NKJSONRequestSerializer");
    // No background configuration was given, so the decoded configuration has no identifier.
    EXPECT_FALSE(decoded->sessionConfiguration()->identifier());
    EXPECT_TRUE(nktest::invalidateAndWait(*app));
}

// The archive from ZPKNKTestSparseManager holds only the base URL, so everything else has to come
// from decoding's defaults.
TEST(ManagerArchiving, AbsentSerializersKeepTheDefaults) {
    auto sparse = std::make_shared<ZPKNKTestSparseManager>(NSURL::URLWithString("http://collect.example.test/"));
    auto decoded = roundTrip(sparse, "ZPKNKTestSparseManager");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->baseURL()->absoluteString(), "http://collect.example.test/");
    ASSERT_TRUE(decoded->requestSerializer());
    // Falls back to the plain HTTP request serializer and, below, to the JSON response serializer;
    // these match the defaults a new kit manager has in ClassesAndCopies.
    EXPECT_EQ(decoded->requestSerializer()->className(), "ZPKNKHTTPRequestSerializer");
    ASSERT_TRUE(decoded->responseSerializer());
    EXPECT_EQ(std::dynamic_pointer_cast<NSObject>(decoded->responseSerializer())->className(),
              "ZPKNKJSONResponseSerializer");
    NSErrorPtr error;
    // Building a GET shows the default request serializer can be used right away, not just that it
    // exists.
    EXPECT_TRUE(decoded->requestSerializer()->requestWithMethod("GET", "http://collect.example.test/x", Value(), &error));
}

}  // namespace
