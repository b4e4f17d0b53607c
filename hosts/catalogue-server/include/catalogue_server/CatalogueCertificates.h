#pragma once
// A loopback server's TLS identity (the catalogue server's, the collection sink's), made in
// memory at each start: a P-256 CA and a leaf for "localhost" and 127.0.0.1 that it signed,
// both valid from an hour ago for a day. Clients trust the server by installing the CA's PEM.
//
// Made once on the starting thread; read-only afterwards.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

struct CatalogueCertificates {
    struct X509Free {
        void operator()(X509* x) const { X509_free(x); }
    };
    struct KeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };

    std::unique_ptr<X509, X509Free> leaf;
    std::unique_ptr<EVP_PKEY, KeyFree> leafKey;
    std::string caPEM;

    // Nothing (and `*error`) when OpenSSL refuses a step.
    static std::unique_ptr<CatalogueCertificates> make(std::string* error);
    // Writes `pem` as <dir>/ca.pem through a temporary file, so a reader sees the old file or
    // the whole new one; its path in `*path`. A folder of `dir` that is missing is made 0700;
    // one that is there keeps its mode. The temporary file is a new file, never opened through
    // a link. False (and `*error`) when a step fails.
    static bool writeCAFile(const std::string& dir, const std::string& pem, std::string* path, std::string* error);
};
