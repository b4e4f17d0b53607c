// Server-trust decisions: no pinning, certificate pinning and public-key pinning against
// chains made at test time, the domain-name and invalid-certificate switches, derived keys,
// bundle certificates, copying, archiving and the refusal of pinning on plain HTTP.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <networking/NKSecurityPolicy.h>
#include <platform_foundation/NSKeyedArchiver.h>
#include <platform_foundation/NSKeyedUnarchiver.h>
#include <platform_runtime/NSException.h>

#include "../../platform/foundation/tests/TestTempFolder.h"
#include "../../platform/net/tests/TestCertificates.h"

namespace {

using testcerts::Certificate;

// Shared test certificates. leaf is issued by ca. renewed is issued by otherCA with leaf's key, so
// a public-key pin on leaf also matches renewed. otherCA and selfSigned belong to no chain built
// from ca.
struct Chains {
    Certificate ca = testcerts::makeCA("Pinned Root");
    Certificate otherCA = testcerts::makeCA("Other Root");
    Certificate leaf = testcerts::makeServer(ca);
    Certificate selfSigned = testcerts::makeSelfSigned();
    // A renewed leaf from another issuer that keeps the pinned leaf's key.
    Certificate renewed = testcerts::makeServer(otherCA, "127.0.0.1", "DNS:localhost,IP:127.0.0.1", leaf.key);
};

// A function-local static, so the certificates and their keys are made once, on first use, and
// every test compares against the same bytes through a const reference.
const Chains& chains() {
    static const Chains c;
    return c;
}

// The trust a client builds for 127.0.0.1; `anchor` stands in for a system root.
SecTrustRef trustFor(std::vector<const Certificate*> chain, const Certificate* anchor = nullptr,
                     const std::string& host = "127.0.0.1") {
    // The DER buffers keep the order given: the server certificate first and its issuers after, as
    // in {&c.leaf, &c.ca}.
    std::vector<std::vector<uint8_t>> der;
    for (auto* c : chain) der.push_back(c->der());
    auto trust = SecTrustCreateForServer(der, host);
    // Only with an anchor does the trust have a root to chain to. In the tests below, an
    // unanchored chain passes only in rows that also allow invalid certificates.
    if (anchor) SecTrustSetAnchorCertificates(trust, {SecCertificateCreateWithData(anchor->der())});
    return trust;
}

// Builds the pinned set from the certificates' DER, so the same certificate pinned twice is one
// member. It then sets both switches after construction. The list may be empty, which the
// empty-set refusal below uses.
NKSecurityPolicy::Ptr policy(uint64_t mode, std::vector<const Certificate*> pinned, bool allowInvalid,
                             bool validatesDomain) {
    std::set<NKCertificateData> set;
    for (auto* c : pinned) set.insert(c->der());
    auto p = NKSecurityPolicy::policyWithPinningMode(mode, set);
    p->setAllowInvalidCertificates(allowInvalid);
    p->setValidatesDomainName(validatesDomain);
    return p;
}

// A default policy pins nothing, checks the host name and refuses invalid certificates. Both
// pinned collections are absent, not empty.
TEST(NKSecurityPolicy, Defaults) {
    auto p = NKSecurityPolicy::defaultPolicy();
    EXPECT_EQ(p->SSLPinningMode(), NKSSLPinningModeNone);
    EXPECT_TRUE(p->validatesDomainName());
    EXPECT_FALSE(p->allowInvalidCertificates());
    EXPECT_FALSE(p->pinnedCertificates());
    EXPECT_FALSE(p->pinnedPublicKeys());
}

// With no pinning, invalid certificates allowed and no domain check, a self-signed certificate for
// a foreign host passes. Afterwards the trust carries a single basic X.509 policy and is still
// marked unevaluated, so the policy accepted it without having evaluated the trust.
TEST(NKSecurityPolicy, TheAppsConfigurationAcceptsAnyTrustAfterInstallingABasicPolicy) {
    const auto& c = chains();
    auto p = policy(NKSSLPinningModeNone, {}, true, false);
    auto trust = trustFor({&c.selfSigned}, nullptr, "elsewhere.test");
    EXPECT_TRUE(p->evaluateServerTrust(trust, "elsewhere.test"));
    auto policies = SecTrustCopyPolicies(trust);
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies[0]->kind(), SecPolicy::Kind::BasicX509);
    EXPECT_FALSE(trust->state.evaluated);
}

TEST(NKSecurityPolicy, SelfSignedDomainValidationWithoutPinsIsRefused) {
    const auto& c = chains();
    auto p = NKSecurityPolicy::defaultPolicy();
    p->setAllowInvalidCertificates(true);
    EXPECT_FALSE(p->evaluateServerTrust(trustFor({&c.selfSigned}), "127.0.0.1"));
    EXPECT_TRUE(p->evaluateServerTrust(trustFor({&c.selfSigned}), std::nullopt));
    // Pinning mode but an empty pinned set is refused the same way.
    auto empty = policy(NKSSLPinningModeCertificate, {}, true, true);
    EXPECT_FALSE(empty->evaluateServerTrust(trustFor({&c.selfSigned}), "127.0.0.1"));
}

// Each row sets the mode, pins, both switches, the presented chain, an optional anchor and the
// host, and states the verdict. A pinned root stands in for the system root only when invalid
// certificates are allowed: the two rows with ca pinned and no system root differ only in that
// switch. A wrong host fails despite a matching pin when the domain is checked. An unknown mode
// value refuses even a fully anchored chain.
TEST(NKSecurityPolicy, DecisionTable) {
    const auto& c = chains();
    struct Case {
        const char* name;
        uint64_t mode;
        std::vector<const Certificate*> pinned;
        bool allowInvalid;
        bool validatesDomain;
        std::vector<const Certificate*> chain;
        const Certificate* systemRoot;
        const char* host;
        bool accepted;
    };
    const Case cases[] = {
        {"none: trusted chain", NKSSLPinningModeNone, {}, false, true, {&c.leaf, &c.ca}, &c.ca, "127.0.0.1", true},
        {"none: unknown root", NKSSLPinningModeNone, {}, false, true, {&c.leaf, &c.ca}, nullptr, "127.0.0.1", false},
        {"none: self-signed", NKSSLPinningModeNone, {}, false, true, {&c.selfSigned}, nullptr, "127.0.0.1", false},
        {"none: wrong host", NKSSLPinningModeNone, {}, false, true, {&c.leaf, &c.ca}, &c.ca, "other.test", false},
        {"none: wrong host, no domain check", NKSSLPinningModeNone, {}, false, false, {&c.leaf, &c.ca}, &c.ca,
         "other.test", true},
        {"cert: root pinned", NKSSLPinningModeCertificate, {&c.ca}, false, true, {&c.leaf, &c.ca}, &c.ca, "127.0.0.1",
         true},
        {"cert: root pinned, no system root", NKSSLPinningModeCertificate, {&c.ca}, false, true, {&c.leaf, &c.ca},
         nullptr, "127.0.0.1", false},
        {"cert: root pinned, invalid allowed", NKSSLPinningModeCertificate, {&c.ca}, true, true, {&c.leaf, &c.ca},
         nullptr, "127.0.0.1", true},
        {"cert: leaf pinned", NKSSLPinningModeCertificate, {&c.leaf}, false, true, {&c.leaf, &c.ca}, &c.ca,
         "127.0.0.1", true},
        {"cert: nothing of the chain pinned", NKSSLPinningModeCertificate, {&c.otherCA}, false, true,
         {&c.leaf, &c.ca}, &c.ca, "127.0.0.1", false},
        {"cert: pinned self-signed, invalid allowed", NKSSLPinningModeCertificate, {&c.selfSigned}, true, false,
         {&c.selfSigned}, nullptr, "127.0.0.1", true},
        {"cert: pinned root, wrong host", NKSSLPinningModeCertificate, {&c.ca}, true, true, {&c.leaf, &c.ca}, nullptr,
         "other.test", false},
        {"key: leaf key pinned", NKSSLPinningModePublicKey, {&c.leaf}, false, true, {&c.leaf, &c.ca}, &c.ca,
         "127.0.0.1", true},
        {"key: renewed leaf keeps the key, invalid allowed", NKSSLPinningModePublicKey, {&c.leaf}, true, false,
         {&c.renewed, &c.otherCA}, nullptr, "127.0.0.1", true},
        {"key: untrusted chain, invalid not allowed", NKSSLPinningModePublicKey, {&c.leaf}, false, true,
         {&c.renewed, &c.otherCA}, nullptr, "127.0.0.1", false},
        {"key: root key pinned", NKSSLPinningModePublicKey, {&c.ca}, true, false, {&c.leaf, &c.ca}, nullptr,
         "127.0.0.1", true},
        {"key: no key of the chain", NKSSLPinningModePublicKey, {&c.otherCA}, true, false, {&c.leaf, &c.ca},
         nullptr, "127.0.0.1", false},
        {"unknown mode", 7, {&c.ca}, true, false, {&c.leaf, &c.ca}, &c.ca, "127.0.0.1", false},
    };
    // Each row gets a new policy and a new trust, and the row's host goes both to the trust and to
    // the evaluation.
    for (const auto& k : cases) {
        auto p = policy(k.mode, k.pinned, k.allowInvalid, k.validatesDomain);
        EXPECT_EQ(p->evaluateServerTrust(trustFor(k.chain, k.systemRoot, k.host), std::string(k.host)), k.accepted)
            << k.name;
    }
    // A null trust is refused by the default policy.
    EXPECT_FALSE(NKSecurityPolicy::defaultPolicy()->evaluateServerTrust(nullptr, "127.0.0.1"));
}

// The public keys are derived from the pinned certificates. No certificates gives no key list, and
// an empty set gives an empty list. The four buffers give two keys: the garbage buffer yields
// none, leaf and renewed share one, and selfSigned adds the other.
TEST(NKSecurityPolicy, PinnedPublicKeysFollowThePinnedCertificates) {
    const auto& c = chains();
    auto p = NKSecurityPolicy::defaultPolicy();
    p->setPinnedCertificates(std::nullopt);
    EXPECT_FALSE(p->pinnedPublicKeys());
    p->setPinnedCertificates(std::set<NKCertificateData>{});
    ASSERT_TRUE(p->pinnedPublicKeys());
    EXPECT_TRUE(p->pinnedPublicKeys()->empty());
    // Not a certificate: no key. Two certificates with one key: one key.
    p->setPinnedCertificates(std::set<NKCertificateData>{{1, 2, 3}, c.leaf.der(), c.renewed.der(), c.selfSigned.der()});
    ASSERT_TRUE(p->pinnedPublicKeys());
    EXPECT_EQ(p->pinnedPublicKeys()->size(), 2u);
    // Only garbage pinned: public-key pinning refuses every server.
    auto garbage = NKSecurityPolicy::policyWithPinningMode(NKSSLPinningModePublicKey,
                                                           std::set<NKCertificateData>{{0x30, 0x00}});
    // Invalid certificates are allowed and the domain is not checked, so only the pin can refuse
    // the chain.
    garbage->setAllowInvalidCertificates(true);
    garbage->setValidatesDomainName(false);
    EXPECT_FALSE(garbage->evaluateServerTrust(trustFor({&c.leaf, &c.ca}), "127.0.0.1"));
}

// A pinned buffer that is not a certificate is passed over in both pinning modes: it neither
// anchors nor matches anything, and the real certificates pinned beside it still decide.
TEST(NKSecurityPolicy, PinnedBuffersThatAreNotCertificatesArePassedOver) {
    const auto& c = chains();
    const NKCertificateData garbage{0x30, 0x03, 0x02, 0x01, 0x00};
    struct Case {
        const char* name;
        uint64_t mode;
        bool withRoot;  // the chain's root pinned beside the garbage
        bool accepted;
    };
    const Case cases[] = {
        {"certificate, garbage and root", NKSSLPinningModeCertificate, true, true},
        {"certificate, garbage only", NKSSLPinningModeCertificate, false, false},
        {"public key, garbage and root", NKSSLPinningModePublicKey, true, true},
        {"public key, garbage only", NKSSLPinningModePublicKey, false, false},
    };
    // Invalid certificates are allowed and no anchor is given, so the verdict rests on the chain's
    // root being in the pinned set. With the root added, the chain passes in either mode. With the
    // garbage buffer alone, it fails.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::set<NKCertificateData> pinned{garbage};
        if (k.withRoot) pinned.insert(c.ca.der());
        auto p = NKSecurityPolicy::policyWithPinningMode(k.mode, pinned);
        p->setAllowInvalidCertificates(true);
        EXPECT_EQ(p->evaluateServerTrust(trustFor({&c.leaf, &c.ca}), std::string("127.0.0.1")), k.accepted);
    }
}

// Counts change notifications for the pinnedPublicKeys key path only; any other key path reaching
// this observer is ignored.
class PinningObserver : public NSObject {
public:
    int changes = 0;
    void observeValueForKeyPath(const std::string& keyPath, NSObject*, const Value&, void*) override {
        if (keyPath == "pinnedPublicKeys") ++changes;
    }
};

// Setting the certificates notifies observers of the derived key path exactly once. The observer
// is removed before it goes out of scope.
TEST(NKSecurityPolicy, ObserversOfThePublicKeysHearOfNewCertificates) {
    auto p = NKSecurityPolicy::defaultPolicy();
    auto observer = std::make_shared<PinningObserver>();
    p->addObserver(*observer, "pinnedPublicKeys", NSKeyValueObservingOptionNew);
    p->setPinnedCertificates(std::set<NKCertificateData>{chains().ca.der()});
    EXPECT_EQ(observer->changes, 1);
    p->removeObserver(*observer, "pinnedPublicKeys");
}

// Only files ending in .cer at the bundle's top level count, and identical bytes collapse into one
// member. a.cer and b.cer hold the same CA and c.cer holds the leaf. d.der (other extension) and
// sub/e.cer (nested) are left out, giving two certificates.
TEST(NKSecurityPolicy, CertificatesInABundleAreTheCerFilesAtItsTop) {
    const TestTempFolder folder("nk-bundle");
    const std::filesystem::path dir = folder.path();
    std::filesystem::create_directories(dir / "sub");
    // The temporary stream is flushed and closed at the end of the statement, so each file is
    // complete before the bundle is read.
    auto write = [](const std::filesystem::path& path, const std::vector<uint8_t>& der) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(der.data()), der.size());
    };
    write(dir / "a.cer", chains().ca.der());
    write(dir / "b.cer", chains().ca.der());  // same bytes: one member
    write(dir / "c.cer", chains().leaf.der());
    write(dir / "d.der", chains().otherCA.der());
    write(dir / "sub" / "e.cer", chains().otherCA.der());
    auto bundle = NSBundle::bundleWithPath(dir.string());
    ASSERT_TRUE(bundle);
    auto set = NKSecurityPolicy::certificatesInBundle(*bundle);
    EXPECT_EQ(set, (std::set<NKCertificateData>{chains().ca.der(), chains().leaf.der()}));
}

// A copy and a keyed-archive round trip both keep the mode, the two switches and the pinned
// certificates. Both derive one public key again for the one pinned CA. The decoded key is
// compared with SecKeyEqual, by key rather than by object identity.
TEST(NKSecurityPolicy, CopiesAndArchivesDeriveTheKeysAgain) {
    auto p = policy(NKSSLPinningModePublicKey, {&chains().ca}, true, false);
    auto copy = p->copy();
    EXPECT_EQ(copy->SSLPinningMode(), NKSSLPinningModePublicKey);
    EXPECT_TRUE(copy->allowInvalidCertificates());
    EXPECT_FALSE(copy->validatesDomainName());
    EXPECT_EQ(copy->pinnedCertificates(), p->pinnedCertificates());
    ASSERT_TRUE(copy->pinnedPublicKeys());
    EXPECT_EQ(copy->pinnedPublicKeys()->size(), 1u);

    NSErrorPtr error;
    auto data = NSKeyedArchiver::archivedDataWithRootObject(Value(p), true, &error);
    // An empty buffer means archiving failed; the error's description, when there is one, is
    // printed with the failure.
    ASSERT_FALSE(data.empty()) << (error ? error->description() : "");
    auto decoded = NSKeyedUnarchiver::unarchivedObjectOfClass("NKSecurityPolicy", data, &error).objectAs<NKSecurityPolicy>();
    ASSERT_TRUE(decoded) << (error ? error->description() : "");
    EXPECT_EQ(decoded->SSLPinningMode(), NKSSLPinningModePublicKey);
    EXPECT_TRUE(decoded->allowInvalidCertificates());
    EXPECT_FALSE(decoded->validatesDomainName());
    EXPECT_EQ(decoded->pinnedCertificates(), p->pinnedCertificates());
    ASSERT_TRUE(decoded->pinnedPublicKeys());
    EXPECT_TRUE(SecKeyEqual(decoded->pinnedPublicKeys()->at(0), p->pinnedPublicKeys()->at(0)));
}

// Pinning with a plain-HTTP base URL, or with no base URL at all, throws an NSException whose
// reason names the pinning mode. An https URL passes, and a policy without pinning passes even
// with no URL.
TEST(NKSecurityPolicy, PinningNeedsASecureBaseURL) {
    auto pinning = policy(NKSSLPinningModeCertificate, {&chains().ca}, false, true);
    try {
        NKValidateSecurityPolicyForBaseURL(*pinning, NSURL::URLWithString("http://h/"));
        FAIL() << "no exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), "Invalid Security Policy");
        EXPECT_EQ(e.reason(),
                  "A security policy configured with `NKSSLPinningModeCertificate` can only be applied on a manager "
                  "with a secure base URL (i.e. https)");
    }
    EXPECT_THROW(NKValidateSecurityPolicyForBaseURL(*pinning, nullptr), NSException);
    EXPECT_NO_THROW(NKValidateSecurityPolicyForBaseURL(*pinning, NSURL::URLWithString("https://h/")));
    EXPECT_NO_THROW(NKValidateSecurityPolicyForBaseURL(*NKSecurityPolicy::defaultPolicy(), nullptr));
    // A mode value with no name maps to a fixed fallback string.
    EXPECT_EQ(NKSSLPinningModeName(9), "Unknown Pinning Mode");
}

}  // namespace
