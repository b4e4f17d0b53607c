/*
 * Keeps the process's installed root certificates and a generation counter the trust code compares
 * to rebuild its cached stores. The PEM file named by an environment variable is read lazily, by
 * whichever entry point runs first. Every entry point takes the same mutex, so that first read
 * happens once. Each add that yields a certificate and each reset raises the generation, which
 * never goes back.
 */
#include <platform_net/SecTrustedRoots.h>

#include "security/InstalledRoots.h"
#include "security/OpenSSLHandles.h"

#include <platform_foundation/NSLog.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_net/SecBase.h>

#include <openssl/pem.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

struct Roots {
    std::mutex mutex;
    std::vector<X509Ptr> certificates;
    bool environmentRead = false;
    uint64_t generation = 1;
};

Roots& roots() {
    static Roots* r = new Roots;  // never destroyed: handshakes may run during exit
    return *r;
}

NSErrorPtr decodeError(const std::string& what) {
    return NSError::errorWithDomain(NSOSStatusErrorDomain, errSecDecode,
                                    {{NSLocalizedDescriptionKey, Value("No certificate could be read from " + what)}});
}

// Parses every certificate of the PEM text; caller holds the lock.
NSErrorPtr addLocked(Roots& r, const std::string& pem, const std::string& what) {
    // The BIO reads the PEM text in place, without copying it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::size_t added = 0;
    // Reads certificates until the first one that does not parse. Certificates read before it stay
    // installed, so two valid blocks followed by junk add two.
    while (bio) {
        X509Ptr x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!x) break;
        r.certificates.push_back(std::move(x));
        ++added;
    }
    // Nothing read means an error and no change to the generation, so cached stores stay valid.
    if (!added) return decodeError(what);
    // One increase per call, however many certificates it added.
    ++r.generation;
    return nullptr;
}

NSErrorPtr addFileLocked(Roots& r, const std::string& path) {
    NSErrorPtr error;
    const auto bytes = NSDataFile::dataWithContentsOfFile(path, &error);
    if (!bytes) return decodeError(path + " (unreadable: " + error->localizedDescription() + ")");
    return addLocked(r, std::string(bytes->begin(), bytes->end()), path);
}

void readEnvironmentLocked(Roots& r) {
    if (r.environmentRead) return;
    // Marked before reading, so a missing or bad file is tried and logged only once.
    r.environmentRead = true;
    const char* path = std::getenv(SecTrustedRoots::kEnvironmentVariable);
    // An unset or empty variable adds nothing.
    if (!path || !*path) return;
    if (auto error = addFileLocked(r, path))
        NSLog("Installed trusted roots: %s=%s adds nothing: %s", SecTrustedRoots::kEnvironmentVariable, path,
              error->localizedDescription().c_str());
}

}  // namespace

NSErrorPtr SecTrustedRoots::installPEM(const std::string& pem) {
    Roots& r = roots();
    std::lock_guard lock(r.mutex);
    // The environment file is read before the caller's roots are added.
    readEnvironmentLocked(r);
    return addLocked(r, pem, "the PEM text");
}

NSErrorPtr SecTrustedRoots::installPEMFile(const std::string& path) {
    Roots& r = roots();
    std::lock_guard lock(r.mutex);
    readEnvironmentLocked(r);
    return addFileLocked(r, path);
}

std::size_t SecTrustedRoots::count() {
    Roots& r = roots();
    std::lock_guard lock(r.mutex);
    readEnvironmentLocked(r);
    return r.certificates.size();
}

void SecTrustedRoots::resetForTesting() {
    Roots& r = roots();
    std::lock_guard lock(r.mutex);
    r.certificates.clear();
    // Clearing the flag makes the next call read the environment file again.
    r.environmentRead = false;
    // Raised even when the list was already empty, so every cached store is rebuilt.
    ++r.generation;
}

uint64_t installed_roots::generation() {
    Roots& r = roots();
    std::lock_guard lock(r.mutex);
    // Reading the environment here means the first store built already includes its roots.
    readEnvironmentLocked(r);
    return r.generation;
}

void installed_roots::addTo(X509_STORE* store) {
    Roots& r = roots();
    std::lock_guard lock(r.mutex);
    readEnvironmentLocked(r);
    for (const auto& x : r.certificates) X509_STORE_add_cert(store, x.get());
}
