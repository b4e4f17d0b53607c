/*
 * Maps a libcurl result code to an NSURLError code. The OS errno matters only to tell a missing
 * network from a host that cannot be connected to. Success maps to 0, and any code not listed maps
 * to NSURLErrorUnknown.
 */
#include "session/CurlErrorMapping.h"

#include <platform_net/NSURLError.h>

#include <cerrno>

int64_t URLErrorCodeForCurlResult(CURLcode result, long osErrno) {
    switch (result) {
        case CURLE_OK: return 0;
        case CURLE_UNSUPPORTED_PROTOCOL: return NSURLErrorUnsupportedURL;
        case CURLE_URL_MALFORMAT: return NSURLErrorBadURL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return NSURLErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT:
            // ENETUNREACH or ENETDOWN means no network at all, while e.g. ECONNREFUSED means the
            // host could not be reached.
            if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return NSURLErrorNotConnectedToInternet;
            return NSURLErrorCannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT: return NSURLErrorTimedOut;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        // Failures after the transfer began are reported as a lost connection.
        case CURLE_HTTP3: return NSURLErrorNetworkConnectionLost;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING: return NSURLErrorBadServerResponse;
        case CURLE_TOO_MANY_REDIRECTS: return NSURLErrorHTTPTooManyRedirects;
        case CURLE_PEER_FAILED_VERIFICATION: return NSURLErrorServerCertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CERTPROBLEM: return NSURLErrorSecureConnectionFailed;
        // An unreadable CA bundle means no known root could vouch for the server.
        case CURLE_SSL_CACERT_BADFILE: return NSURLErrorServerCertificateHasUnknownRoot;
        case CURLE_READ_ERROR:
        // A failing body read or a body that cannot be rewound for a resend both exhaust the
        // request body stream.
        case CURLE_SEND_FAIL_REWIND: return NSURLErrorRequestBodyStreamExhausted;
        case CURLE_WRITE_ERROR: return NSURLErrorCannotWriteToFile;
        case CURLE_FILESIZE_EXCEEDED: return NSURLErrorDataLengthExceedsMaximum;
        // A transfer stopped from a callback is reported as a cancellation.
        case CURLE_ABORTED_BY_CALLBACK: return NSURLErrorCancelled;
        default: return NSURLErrorUnknown;
    }
}
