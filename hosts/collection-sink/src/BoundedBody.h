#pragma once
// A request body read through the HTTP library's content reader and kept up to a bound, however
// the client framed it (a length, chunks, a content coding the library inflates). Past the
// bound the rest is read and dropped, so that the client finishes sending and gets its answer,
// up to kMaxDroppedBytes: a body that goes on beyond that is no longer read (the connection
// ends after the answer). Called from the request's handler.

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <cstddef>
#include <string>

struct BoundedBody {
    static constexpr std::size_t kMaxDroppedBytes = std::size_t{1} << 30;

    enum class Outcome {
        whole,     // `bytes` holds the body
        tooLarge,  // longer than the bound (nothing kept)
        broken,    // the body ended early or its framing is wrong
    };
    Outcome outcome = Outcome::broken;
    std::string bytes;
};

// `response`: the request's, where the library sets 413 for a declared length past the bound
// it was given (Server::set_payload_max_length), which it then skips unread.
BoundedBody readBoundedBody(const httplib::ContentReader& reader, const httplib::Response& response,
                            std::size_t limit);
