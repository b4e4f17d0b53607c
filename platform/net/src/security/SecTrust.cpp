/*
 * Evaluates a trust object's certificates with OpenSSL and keeps the verdict and the built chain
 * in its state. Every public entry point locks the trust's mutex, and each setter invalidates the
 * last verdict, so results always belong to an evaluation made after the latest change. An
 * evaluation builds a store, verifies the leaf with the other certificates as untrusted
 * intermediates, and applies the SSL purpose and host check. It then maps OpenSSL's error to a
 * status and a result. Unless custom anchors alone count, a failure against the indexed system
 * roots is verified again against the whole bundle.
 */
#include <platform_net/SecTrust.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <mutex>

#include <openssl/x509v3.h>

#include "security/InstalledRoots.h"
#include "security/OpenSSLHandles.h"

SecTrust::SecTrust(std::vector<SecCertificateRef> certificates, std::vector<SecPolicyRef> policies) {
    state.certificates = std::move(certificates);
    state.policies = std::move(policies);
}

namespace {

// Both families fit the 16-byte buffer; only whether a parse succeeds is used.
bool isIPLiteral(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// After this, visibleChain shows the caller's certificates again and GetTrustResult reports
// Invalid.
void invalidate(SecTrust::State& s) {
    s.evaluated = false;
    s.chain.clear();
    s.result = kSecTrustResultInvalid;
    s.failure = errSecSuccess;
    s.failureText.clear();
}

// Applies the policies to the verification: TLS purpose and the expected host name. False
// when a host name cannot be checked at all (OpenSSL refuses one holding a NUL, and would then
// check no name): no certificate holds such a name.
bool applyPolicies(X509_STORE_CTX* ctx, const std::vector<SecPolicyRef>& policies) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    bool checkable = true;
    for (const auto& policy : policies) {
        // Null and non-SSL policies are skipped. With several SSL policies, the last one's purpose
        // is the one set.
        if (!policy || policy->kind() != SecPolicy::Kind::SSL) continue;
        X509_STORE_CTX_set_purpose(ctx, policy->server() ? X509_PURPOSE_SSL_SERVER : X509_PURPOSE_SSL_CLIENT);
        if (!policy->hostname()) continue;
        std::string host = *policy->hostname();
        // A bracketed IPv6 literal such as "[::1]" is compared as "::1".
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (host.find('\0') != std::string::npos) {
            checkable = false;
        } else if (isIPLiteral(host)) {
            // An IP literal is matched against the certificate's IP address entries rather than
            // its DNS names.
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        } else {
            // With this flag "*.example.com" can match, but "w*.example.com" never matches.
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1) checkable = false;
        }
    }
    return checkable;
}

// Every failure is recoverable except a bad signature or a revoked certificate, which are fatal.
// E.g. an expired certificate gives errSecCertificateExpired with a recoverable result. Errors not
// listed become errSecNotTrusted.
void classifyFailure(SecTrust::State& s, int error) {
    s.failureText = X509_verify_cert_error_string(error);
    s.result = kSecTrustResultRecoverableTrustFailure;
    switch (error) {
        case X509_V_ERR_CERT_HAS_EXPIRED: s.failure = errSecCertificateExpired; break;
        case X509_V_ERR_CERT_NOT_YET_VALID: s.failure = errSecCertificateNotValidYet; break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: s.failure = errSecHostNameMismatch; break;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_CERT_REVOKED:
            s.failure = errSecNotTrusted;
            s.result = kSecTrustResultFatalTrustFailure;
            break;
        default: s.failure = errSecNotTrusted; break;
    }
}

// How much of the system's roots a store carries.
//  - Indexed: the roots folder looked up by subject hash, one certificate read when a chain
//    asks for its issuer. Building it reads nothing, so a process whose servers chain to an
//    installed root never reads the system bundle (reading and decoding it costs more than
//    a process start).
//  - Whole: the bundle file and the folder, as the TLS library's defaults name them (their
//    environment variables included). Used only when the indexed store does not verify, so
//    every verdict is the whole store's.
enum class SystemRoots { Indexed, Whole };

void addSystemRoots(X509_STORE* store, SystemRoots roots) {
    if (roots == SystemRoots::Whole) {
        X509_STORE_set_default_paths(store);
        return;
    }
    // The environment variable OpenSSL names overrides its compiled-in folder. Only the folder is
    // used, never the bundle file.
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    if (!dir) dir = X509_get_default_cert_dir();
    // The hash-directory lookup reads a certificate file only when verification asks for that
    // subject.
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
        X509_LOOKUP_add_dir(lookup, dir, X509_FILETYPE_PEM);
    }
}

// The system roots plus the installed ones, built again only when the installed roots
// change: building a store per handshake would cost more than the verification itself.
// A store may be shared by concurrent verifications; the caller gets a reference.
X509_STORE* defaultStore(SystemRoots roots) {
    struct Cached {
        X509_STORE* store = nullptr;
        uint64_t builtFor = 0;
    };
    static std::mutex m;
    // One cached store per kind: index 0 is Indexed, index 1 is Whole.
    static Cached cached[2];
    // Read before taking this lock, because generation() takes the installed roots' own mutex.
    const uint64_t generation = installed_roots::generation();
    std::lock_guard lock(m);
    Cached& c = cached[roots == SystemRoots::Whole ? 1 : 0];
    // E.g. after installPEM raises the generation from 1 to 2, the next call builds a fresh store.
    // Verifications still holding the old one keep it alive through their own references, because
    // X509_STORE_free only drops this cache's reference.
    if (!c.store || c.builtFor != generation) {
        X509_STORE* s = X509_STORE_new();
        // On allocation failure the previous cached store is left in place.
        if (!s) return nullptr;
        addSystemRoots(s, roots);
        installed_roots::addTo(s);
        if (c.store) X509_STORE_free(c.store);
        c.store = s;
        c.builtFor = generation;
    }
    // The caller owns one reference of its own, even after the cache later replaces this store.
    return X509_STORE_up_ref(c.store) ? c.store : nullptr;
}

X509StorePtr storeFor(const SecTrust::State& s, SystemRoots roots) {
    // Without custom anchors, every evaluation shares the cached store.
    if (!s.anchorsSet) return X509StorePtr(defaultStore(roots));
    // Custom anchors get a fresh store per evaluation, so they never touch the shared ones.
    X509StorePtr store(X509_STORE_new());
    if (!store) return store;
    if (!s.anchorsOnly) {
        addSystemRoots(store.get(), roots);
        installed_roots::addTo(store.get());
    }
    for (const auto& anchor : s.anchors) {
        X509Ptr x = parseDER(anchor->der());
        // Anchors whose DER does not parse are skipped.
        if (x) X509_STORE_add_cert(store.get(), x.get());
    }
    return store;
}

// One verification of the state's certificates against the store: the verdict, and the chain
// it built in s.chain.
OSStatus verify(SecTrust::State& s, X509_STORE* store, bool& ok, int& error) {
    // Cleared first, so a verification that stops early leaves no chain from an earlier run.
    s.chain.clear();
    X509StackPtr untrusted(sk_X509_new_null());
    X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !untrusted || !ctx) return errSecAllocate;
    // The caller guarantees at least one certificate; the first one is always the leaf.
    X509Ptr leaf = parseDER(s.certificates.front()->der());
    if (!leaf) return errSecInvalidCertificateRef;
    for (size_t i = 1; i < s.certificates.size(); ++i) {
        X509Ptr x = parseDER(s.certificates[i]->der());
        // Ownership moves to the stack only after a successful push. Unparseable intermediates are
        // left out of the chain building.
        if (x && sk_X509_push(untrusted.get(), x.get())) x.release();
    }
    if (X509_STORE_CTX_init(ctx.get(), store, leaf.get(), untrusted.get()) != 1) return errSecAllocate;
    // A custom anchor is trusted as it is, also when it is not a self-signed root.
    if (s.anchorsSet) X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN);
    // Must run before X509_verify_cert, which reads the purpose and host from the context's
    // parameters.
    const bool hostCheckable = applyPolicies(ctx.get(), s.policies);

    ok = X509_verify_cert(ctx.get()) == 1;
    error = X509_STORE_CTX_get_error(ctx.get());
    // A chain that verifies but whose host could not be checked is reported as a host mismatch,
    // never as a success.
    if (ok && !hostCheckable) {
        ok = false;
        error = X509_V_ERR_HOSTNAME_MISMATCH;
    }
    // Whatever chain the context built is copied, also after a failure, re-encoded as certificate
    // objects.
    X509StackPtr built(X509_STORE_CTX_get1_chain(ctx.get()));
    if (built) {
        for (int i = 0; i < sk_X509_num(built.get()); ++i) {
            auto der = encodeDER(sk_X509_value(built.get(), i));
            if (auto cert = SecCertificateCreateWithData(der)) s.chain.push_back(std::move(cert));
        }
    }
    // Success only says verification ran; its verdict is in ok and error.
    return errSecSuccess;
}

OSStatus evaluateLocked(SecTrust::State& s) {
    // Reset first, so an errSecParam return leaves the state unevaluated.
    invalidate(s);
    if (s.certificates.empty()) return errSecParam;
    s.evaluated = true;

    // True without anchors, or after SetAnchorCertificatesOnly(false). Only then is a retry with
    // the whole bundle allowed.
    const bool systemRootsCount = !s.anchorsSet || !s.anchorsOnly;
    bool ok = false;
    int error = X509_V_OK;
    X509StorePtr store = storeFor(s, SystemRoots::Indexed);
    OSStatus status = verify(s, store.get(), ok, error);
    // The second run's verdict and chain replace the first run's.
    if (status == errSecSuccess && !ok && systemRootsCount) {
        store = storeFor(s, SystemRoots::Whole);
        status = verify(s, store.get(), ok, error);
    }
    if (status != errSecSuccess) return status;
    // When no chain was built, the caller's certificates stand in for it.
    if (s.chain.empty()) s.chain = s.certificates;
    if (ok) {
        s.result = kSecTrustResultUnspecified;
    } else {
        classifyFailure(s, error);
    }
    return errSecSuccess;
}

const std::vector<SecCertificateRef>& visibleChain(const SecTrust::State& s) {
    return s.evaluated ? s.chain : s.certificates;
}

}  // namespace

OSStatus SecTrustCreateWithCertificates(const std::vector<SecCertificateRef>& certificates,
                                        const std::vector<SecPolicyRef>& policies, SecTrustRef* trust) {
    // An empty list or any null certificate is rejected before anything is built.
    if (!trust || certificates.empty()) return errSecParam;
    for (const auto& c : certificates) {
        if (!c) return errSecParam;
    }
    std::vector<SecPolicyRef> kept;
    for (const auto& p : policies) {
        if (p) kept.push_back(p);
    }
    // Null policies are dropped, and a list with none left falls back to basic X.509.
    if (kept.empty()) kept.push_back(SecPolicyCreateBasicX509());
    *trust = std::make_shared<SecTrust>(certificates, std::move(kept));
    return errSecSuccess;
}

OSStatus SecTrustCreateWithCertificates(const std::vector<SecCertificateRef>& certificates,
                                        const SecPolicyRef& policy, SecTrustRef* trust) {
    return SecTrustCreateWithCertificates(certificates, std::vector<SecPolicyRef>{policy}, trust);
}

SecTrustRef SecTrustCreateForServer(const std::vector<std::vector<uint8_t>>& derChain, const std::string& host) {
    std::vector<SecCertificateRef> certificates;
    for (const auto& der : derChain) {
        auto cert = SecCertificateCreateWithData(der);
        // One certificate that does not decode makes the whole result nullptr. An empty chain also
        // gives nullptr, through the errSecParam of creation.
        if (!cert) return nullptr;
        certificates.push_back(std::move(cert));
    }
    SecTrustRef trust;
    if (SecTrustCreateWithCertificates(certificates, SecPolicyCreateSSL(true, host), &trust) != errSecSuccess) {
        return nullptr;
    }
    return trust;
}

OSStatus SecTrustSetPolicies(const SecTrustRef& trust, const std::vector<SecPolicyRef>& policies) {
    if (!trust) return errSecParam;
    std::vector<SecPolicyRef> kept;
    for (const auto& p : policies) {
        if (p) kept.push_back(p);
    }
    // Unlike creation, there is no default here: a list of only nulls leaves the trust unchanged.
    if (kept.empty()) return errSecParam;
    std::lock_guard lock(trust->mutex);
    trust->state.policies = std::move(kept);
    invalidate(trust->state);
    return errSecSuccess;
}

OSStatus SecTrustSetPolicies(const SecTrustRef& trust, const SecPolicyRef& policy) {
    return SecTrustSetPolicies(trust, std::vector<SecPolicyRef>{policy});
}

std::vector<SecPolicyRef> SecTrustCopyPolicies(const SecTrustRef& trust) {
    if (!trust) return {};
    std::lock_guard lock(trust->mutex);
    return trust->state.policies;
}

OSStatus SecTrustSetAnchorCertificates(const SecTrustRef& trust, const std::vector<SecCertificateRef>& anchors) {
    if (!trust) return errSecParam;
    std::vector<SecCertificateRef> kept;
    for (const auto& a : anchors) {
        if (a) kept.push_back(a);
    }
    std::lock_guard lock(trust->mutex);
    trust->state.anchors = std::move(kept);
    // Setting anchors, even an empty list, also makes them the only anchors. Call
    // SetAnchorCertificatesOnly(false) afterwards, not before, to add the system roots back.
    trust->state.anchorsSet = true;
    trust->state.anchorsOnly = true;
    invalidate(trust->state);
    return errSecSuccess;
}

OSStatus SecTrustSetAnchorCertificatesOnly(const SecTrustRef& trust, bool anchorsOnly) {
    if (!trust) return errSecParam;
    std::lock_guard lock(trust->mutex);
    // Has no effect on the store until anchors are set, since storeFor ignores it without them.
    trust->state.anchorsOnly = anchorsOnly;
    invalidate(trust->state);
    return errSecSuccess;
}

OSStatus SecTrustEvaluate(const SecTrustRef& trust, SecTrustResultType* result) {
    if (!trust) return errSecParam;
    std::lock_guard lock(trust->mutex);
    // Each call verifies again; no earlier verdict is reused.
    OSStatus status = evaluateLocked(trust->state);
    if (result) *result = trust->state.result;
    return status;
}

bool SecTrustEvaluateWithError(const SecTrustRef& trust, NSErrorPtr* error) {
    OSStatus status = errSecParam;
    std::string text = "The trust could not be evaluated.";
    if (trust) {
        std::lock_guard lock(trust->mutex);
        status = evaluateLocked(trust->state);
        const auto& s = trust->state;
        if (status == errSecSuccess) {
            // Evaluation only ever produces Unspecified for success; Proceed is accepted too.
            if (s.result == kSecTrustResultUnspecified || s.result == kSecTrustResultProceed) return true;
            status = s.failure;
            // Names the subject of the caller's leaf, not of the built chain.
            std::string subject = s.certificates.empty() ? "" : SecCertificateCopySubjectSummary(s.certificates[0]);
            text = "“" + subject + "” certificate is not trusted: " + s.failureText;
        }
    }
    if (error) {
        *error = NSError::errorWithDomain(NSOSStatusErrorDomain, status, {{NSLocalizedDescriptionKey, Value(text)}});
    }
    return false;
}

OSStatus SecTrustGetTrustResult(const SecTrustRef& trust, SecTrustResultType* result) {
    if (!trust || !result) return errSecParam;
    std::lock_guard lock(trust->mutex);
    *result = trust->state.result;
    return errSecSuccess;
}

int64_t SecTrustGetCertificateCount(const SecTrustRef& trust) {
    if (!trust) return 0;
    std::lock_guard lock(trust->mutex);
    // Counts the built chain after an evaluation, and the caller's certificates before one.
    return static_cast<int64_t>(visibleChain(trust->state).size());
}

SecCertificateRef SecTrustGetCertificateAtIndex(const SecTrustRef& trust, int64_t index) {
    if (!trust || index < 0) return nullptr;
    std::lock_guard lock(trust->mutex);
    const auto& chain = visibleChain(trust->state);
    if (static_cast<size_t>(index) >= chain.size()) return nullptr;
    return chain[static_cast<size_t>(index)];
}

std::vector<SecCertificateRef> SecTrustCopyCertificateChain(const SecTrustRef& trust) {
    if (!trust) return {};
    std::lock_guard lock(trust->mutex);
    return visibleChain(trust->state);
}

SecKeyRef SecTrustCopyPublicKey(const SecTrustRef& trust) {
    if (!trust) return nullptr;
    SecCertificateRef leaf;
    {
        // Only the leaf is read under the lock; the key is copied after releasing it.
        std::lock_guard lock(trust->mutex);
        if (trust->state.certificates.empty()) return nullptr;
        leaf = trust->state.certificates.front();
    }
    return SecCertificateCopyKey(leaf);
}

SecKeyRef SecTrustCopyKey(const SecTrustRef& trust) { return SecTrustCopyPublicKey(trust); }
