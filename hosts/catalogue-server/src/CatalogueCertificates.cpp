#include <catalogue_server/CatalogueCertificates.h>

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <platform_foundation/DescriptorWrite.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr long kNotBefore = -3600;   // an hour ago: clocks that differ a little still agree
constexpr long kNotAfter = 86400;    // a day: a server runs for a session, not for months
// Names beside ca.pem tried for its temporary file: a file of someone else's (or a link) at
// the first is left alone and the next is tried, up to this many.
constexpr int kTemporaryNameAttempts = 100;

using X509Ptr = std::unique_ptr<X509, CatalogueCertificates::X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, CatalogueCertificates::KeyFree>;

// The context carries issuer and subject because the "hash" subject key identifier and the
// "keyid:always" authority key identifier read them. X509_add_ext stores its own copy, so ours is
// freed whether or not the add succeeded.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// With no issuer the certificate is self-signed: its issuer name is its own subject and it is
// signed with `key`. With an issuer, `issuerKey` must be that issuer's key. Null at the first step
// that fails.
X509Ptr makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool isCA) {
    X509Ptr cert(X509_new());
    X509* x = cert.get();
    // Version value 2 means X.509 v3, the version that may carry extensions.
    if (!x || X509_set_version(x, 2) != 1) return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    // Clearing the top bit keeps the random 128-bit serial positive once it is encoded as an
    // integer.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    bool serialSet = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    if (!serialSet) return nullptr;
    if (!X509_gmtime_adj(X509_getm_notBefore(x), kNotBefore) || !X509_gmtime_adj(X509_getm_notAfter(x), kNotAfter))
        return nullptr;
    if (X509_set_pubkey(x, key) != 1) return nullptr;
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Firmware Browser loopback catalogue"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName), -1,
                               -1, 0);
    X509* signer = issuer ? issuer : x;
    if (X509_set_issuer_name(x, X509_get_subject_name(signer)) != 1) return nullptr;
    bool ok = true;
    if (isCA) {
        ok = addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
             addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = addExtension(x, signer, NID_basic_constraints, "critical,CA:FALSE") &&
             addExtension(x, signer, NID_key_usage, "critical,digitalSignature") &&
             addExtension(x, signer, NID_ext_key_usage, "serverAuth") &&
             addExtension(x, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    }
    // The subject key identifier hashes the public key, so it must follow X509_set_pubkey. The
    // leaf's authority key identifier copies the CA's, which is why the CA is finished before the
    // leaf is made.
    ok = ok && addExtension(x, signer, NID_subject_key_identifier, "hash");
    if (issuer) ok = ok && addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
    if (!ok) return nullptr;
    if (X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return nullptr;
    return cert;
}

// Empty on any failure; make treats an empty PEM as an error.
std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    std::string out;
    if (PEM_write_bio_X509(bio, cert) == 1) {
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        // The pointer is into the BIO's own buffer, so the bytes are copied before BIO_free.
        out.assign(data, static_cast<std::size_t>(n));
    }
    BIO_free(bio);
    return out;
}

// Makes `dir` and the folders above it that are missing, each made here 0700; a folder that
// was there keeps its mode (it is the user's). False (and `*error`) when one cannot be made.
bool makeRunFolder(const std::string& dir, std::string* error) {
    // For "/a/b" the parts are "/", "a" and "b": the root is skipped, then "/a" and "/a/b" are
    // created in turn, and EEXIST lets folders that are already there pass.
    fs::path prefix;
    for (const fs::path& part : fs::path(dir)) {
        prefix /= part;
        if (part.empty() || part == "/") continue;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot create the run folder " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    // EEXIST also comes from a file of that name, so the last part is checked to be a folder.
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = "cannot create the run folder " + dir + ": not a folder";
        return false;
    }
    return true;
}

// Creates a new file beside `final` for writing, never through a link nor into a file that
// was there; its descriptor and its name in `*temp`, or -1 (errno set).
int createTemporary(const std::string& final, std::string* temp) {
    // With pid 42 the names tried are ".../ca.pem.tmp42", then ".../ca.pem.tmp42-1", up to "-99".
    const std::string stem = final + ".tmp" + std::to_string(::getpid());
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        *temp = attempt == 0 ? stem : stem + "-" + std::to_string(attempt);
        // O_EXCL with O_NOFOLLOW gives EEXIST for an existing file or a link. The umask narrows
        // 0666.
        const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Any error other than EEXIST ends the search at once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::unique_ptr<CatalogueCertificates> CatalogueCertificates::make(std::string* error) {
    // `error` may be null here, unlike in writeCAFile.
    auto fail = [&](const char* what) {
        if (error) *error = std::string("cannot make the server's certificate: ") + what;
        return nullptr;
    };
    KeyPtr caKey(EVP_EC_gen("P-256"));
    KeyPtr leafKey(EVP_EC_gen("P-256"));
    if (!caKey || !leafKey) return fail("key generation failed");
    X509Ptr ca = makeCertificate(caKey.get(), "Firmware Browser loopback CA", nullptr, nullptr, true);
    if (!ca) return fail("CA certificate");
    X509Ptr leaf = makeCertificate(leafKey.get(), "localhost", ca.get(), caKey.get(), false);
    if (!leaf) return fail("server certificate");
    auto out = std::make_unique<CatalogueCertificates>();
    out->caPEM = pemOf(ca.get());
    if (out->caPEM.empty()) return fail("PEM encoding");
    out->leaf = std::move(leaf);
    out->leafKey = std::move(leafKey);
    return out;
}

bool CatalogueCertificates::writeCAFile(const std::string& dir, const std::string& pem, std::string* path, std::string* error) {
    if (!makeRunFolder(dir, error)) return false;
    const std::string final = dir + "/ca.pem";
    std::string temp;
    const int fd = createTemporary(final, &temp);
    if (fd < 0) {
        *error = "cannot create a temporary file beside " + final + ": " + std::strerror(errno);
        return false;
    }
    const bool written = writeAllToDescriptor(fd, reinterpret_cast<const uint8_t*>(pem.data()), pem.size());
    // close may overwrite errno: a failed write reports its own cause, and otherwise close's error
    // is reported.
    const int cause = errno;
    if (::close(fd) != 0 || !written) {
        *error = "cannot write " + temp + ": " + std::strerror(written ? errno : cause);
        ::unlink(temp.c_str());
        return false;
    }
    // rename replaces an existing ca.pem in one step; on failure the temporary file is removed.
    if (::rename(temp.c_str(), final.c_str()) != 0) {
        *error = "cannot write " + final + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    *path = final;
    return true;
}
