// libcrypto frees its global tables from an exit handler, while worker threads (analytics
// envelopes, keychain items, TLS) may still be hashing or encrypting: they would then read
// freed memory and corrupt the heap as the process ends. Initialising the library without
// that handler, before anything else does, keeps its state for the whole life of the process;
// the system reclaims it.
// This holds only in a program whose libraries did not initialise libcrypto first: a program
// linked with the TLS library (the app, for its catalogue server) gets the handler from that
// library's own initialiser, which runs before this one. There, a thread that used libcrypto
// releases its share (OPENSSL_thread_stop) before the exit may go on, as the URL loading
// thread does.
#include <openssl/crypto.h>

namespace {

__attribute__((constructor)) void keepCryptoStateForTheProcessLifetime() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace
