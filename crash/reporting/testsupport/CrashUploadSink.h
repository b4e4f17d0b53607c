#pragma once
// Test support: the collection sink of the monitoring kit on loopback 127.0.0.2 (cpp-httplib)
// and a collection service's own reading of what it receives. The sink serves plain HTTP or,
// when asked, TLS with a certificate for 127.0.0.2 issued by a test root (trustSinkRoot). It
// takes the crash uploads (POST /upload), the configuration request (GET /apm_cc), log
// uploads (POST /apm_logs) and statistics (POST /api/crashsdk/logcollect), keeps every
// request's raw target, headers and body, and answers each with a scripted outcome: a status
// and body, the connection closed without an answer, an answer cut off mid-body, or no
// answer at all until the sink stops. The crash-upload reader parses the multipart body with
// Python's `email` package, decrypts a ".ec" file with the `openssl enc` command and gunzips
// with Python's `gzip` module (decode_upload.py); CollectionDecoding.h reads the rest. None of
// it uses the kit's own code.
//
// Threads: the sink serves on its own threads from construction until destruction; every
// member may be called from any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ThrowingJSONAllocator.h"

namespace httplib {
class Server;
struct Request;
}

namespace crashsink {

struct Request {
    std::string method, path;
    std::string target;  // the path with its query, as sent
    std::multimap<std::string, std::string> query;  // the query's fields, decoded
    std::multimap<std::string, std::string> headers;
    std::string body;
    // The first value of a header (case-insensitive name), nullopt when absent.
    std::optional<std::string> header(const std::string& name) const;
};

// What the sink does with one request: answer `status` with `body` ({"code":0} when none;
// no body for 204), or drop the connection without an answer (close), or send the headers of
// `body` and half of it and then drop the connection (cutMidBody), or answer nothing until the
// sink stops (silent).
struct Outcome {
    int status = 200;
    bool close = false;
    std::optional<std::string> body;
    bool cutMidBody = false;
    bool silent = false;
    static Outcome answer(int status) { return {status, false, std::nullopt, false, false}; }
    static Outcome closed() { return {0, true, std::nullopt, false, false}; }
    static Outcome json(std::string body, int status = 200) { return {status, false, std::move(body), false, false}; }
    static Outcome cut(std::string body) { return {200, false, std::move(body), true, false}; }
    static Outcome never() { return {0, false, std::nullopt, false, true}; }
};

struct SinkOptions {
    bool tls = false;
};

// Makes `server` hand bodies over whole: it would parse a multipart body into parts and keep
// no raw bytes, so before a body is read its content type is set aside; recordedRequest gives
// it back. A PRI request, which no route can take but whose body the library would read whole
// first, however long, is answered 400 at once and its connection closed. Call before the
// server starts.
void keepBodiesWhole(httplib::Server& server);
// The request as a sink records it: target, query, headers (its own content type) and body.
Request recordedRequest(const httplib::Request& request);

// Points the process's trusted roots (APP_TRUSTED_ROOTS) at the sinks' test root, written
// once per process; answers the file. Call it before the process's first TLS request.
const std::string& trustSinkRoot();

class CrashUploadSink {
public:
    explicit CrashUploadSink(SinkOptions options = {});
    ~CrashUploadSink();
    CrashUploadSink(const CrashUploadSink&) = delete;
    CrashUploadSink& operator=(const CrashUploadSink&) = delete;

    // "http://127.0.0.2:<port>" (or "https://..."), the base URL the kit's Info key takes.
    std::string baseURL() const;
    // "127.0.0.2:<port>", what the kit's host settings take.
    std::string hostAndPort() const;
    int port() const;

    // Outcomes used once each, in order: those queued for the request's path first, then
    // those queued for any path; then the path's default, else the default (200).
    void queueOutcome(Outcome outcome);
    void queueOutcome(const std::string& path, Outcome outcome);
    void setDefaultOutcome(Outcome outcome);
    void setDefaultOutcome(const std::string& path, Outcome outcome);

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& path) const;
    std::size_t requestCount() const;
    std::size_t requestCount(const std::string& path) const;
    // Waits until at least `count` requests (of the path) arrived; false after `seconds`.
    bool waitForRequests(std::size_t count, double seconds) const;
    bool waitForRequests(const std::string& path, std::size_t count, double seconds) const;

private:
    Outcome nextOutcome(const std::string& path);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::vector<Request> requests_;
    std::deque<Outcome> queued_;
    std::map<std::string, std::deque<Outcome>> queuedByPath_;
    std::map<std::string, Outcome> defaultByPath_;
    Outcome default_;
};

// --- what a collection service makes of an upload ---

// A reading that could not be done for a reason of the reader's own (its temporary space, a
// command it could not start or that ended abnormally): not the upload's fault, which a
// collection service answers as its own error so that the client keeps the upload. The
// readers below throw it (and std::bad_alloc); what is wrong with the upload itself they
// answer as its problems.
class ReaderTrouble : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs one of the readers' Python scripts (CRASH_SINK_DIR/`script`) with `arguments` and reads
// its one JSON object into `json`. False, and `*problem`, when an argument cannot be handed to
// a command (it holds a NUL byte). Throws ReaderTrouble when the script could not run, ended
// abnormally or answered something other than a JSON object.
[[nodiscard]] bool runReaderScript(const std::string& script, const std::vector<std::string>& arguments,
                                   JSONDocument& json, std::string* problem);

// The most a collection service inflates one file, part or body to (decode_collection.py holds
// the same bound): a few hundred bytes of gzip can name gigabytes.
inline constexpr std::size_t kMaxExpandedBytes = 16u << 20;

struct DecodedUpload {
    std::string partName;     // the form-data name of the part
    std::string filename;     // its file name
    std::string contentType;  // its content type
    std::string text;         // decrypted (".ec") and gunzipped
    std::vector<std::string> problems;  // empty when every step worked
    bool tooLarge = false;              // the file inflates to more than kMaxExpandedBytes
    bool ok() const { return problems.empty(); }
};

// Decodes the one file part of a crash upload; `keyText` is the 16-character cipher key
// (used only for ".ec" files). Throws ReaderTrouble (see above).
DecodedUpload decodeUpload(const Request& request, const std::string& keyText);

// The cipher key a collection service derives: the first 16 lowercase hex digits of
// MD5(prefix + app name + app version), computed with the `openssl dgst` command. Throws
// ReaderTrouble when the command fails.
std::string serviceCipherKey(const std::string& prefix, const std::string& appName, const std::string& appVersion);

// Runs a shell command; its standard output, or nullopt when it failed.
std::optional<std::string> runCommand(const std::string& command);
// Runs a shell command; its standard output whatever its exit status (in `*status` when
// given; -1 when it could not be started).
std::string commandOutput(const std::string& command, int* status = nullptr);
std::string hex(const std::string& bytes);
// `text` as one argument of the shell, whatever it holds.
std::string shellQuoted(const std::string& text);
// A temporary file holding `bytes`, removed with the object. Throws ReaderTrouble when the file
// cannot be made or written whole (the temporary folder is missing or full).
class TempFile {
public:
    explicit TempFile(const std::string& bytes);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace crashsink
