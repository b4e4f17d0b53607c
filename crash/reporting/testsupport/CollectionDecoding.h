#pragma once
// Test support: a collection service's reading of the monitoring kit's requests to the sink
// (CrashUploadSink.h), done by decode_collection.py with Python's urllib, hashlib, email and
// gzip modules and the `openssl enc` command, never with the kit's code. Each reader answers
// what it found, or its problem; it throws ReaderTrouble (CrashUploadSink.h) or std::bad_alloc
// when it could not read for a reason of its own. Stateless; any thread.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CrashUploadSink.h"

namespace crashsink {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The first value of a field; nullopt when absent.
std::optional<std::string> field(const Fields& fields, const std::string& name);

// The "Zud-header": URL-decoded, split into its fields (without "sign"), whether they came in
// key order, whether "sign" is MD5(the sorted "key=value" joined + secret), and whether the
// header arrived escaped (no raw "&" or "=").
struct ZudHeader {
    Fields fields;
    bool sorted = false;
    bool signOk = false;
    bool escaped = false;
    std::string problem;
};
ZudHeader decodeZudHeader(const Request& request, const std::string& secret);

// Every part of a multipart body; "gunzipped" when the part is a gzip stream. The parts
// together inflate to at most kMaxExpandedBytes: when they would inflate to more, the form is
// "tooLarge", so is the first part past the bound (and every one after it), and no part is
// "gunzipped". A form of more than kMaxFormParts parts (nested ones counted) or kMaxFormLines
// lines is not read: a problem, and "tooLarge". A line ends where the form reader ends it: at
// CR LF, a bare CR or a bare LF.
inline constexpr std::size_t kMaxFormParts = 256;
inline constexpr std::size_t kMaxFormLines = std::size_t{1} << 20;
struct FormPart {
    std::string name, filename, contentType;
    std::string bytes;
    std::optional<std::string> gunzipped;
    bool tooLarge = false;
};
struct FormParts {
    std::vector<FormPart> parts;
    std::string problem;
    bool tooLarge = false;
};
FormParts decodeFormParts(const Request& request);

// A statistics body: AES-128-CBC with the key (zero IV), its 16-byte length header checked
// and taken off, the rest gunzipped (a problem, and "tooLarge", past kMaxExpandedBytes).
struct StatisticsBody {
    std::size_t cipherLength = 0;
    std::size_t compressedLength = 0;
    std::string text;
    std::string problem;
    bool tooLarge = false;
};
StatisticsBody decodeStatisticsBody(const Request& request, const std::string& keyHex);

// A statistics request's query: its fields as sent, whether they came in key order, and
// whether "chk" is characters 24..31 of MD5(app + uuid + vno + salt).
struct StatisticsQuery {
    Fields fields;
    bool inKeyOrder = false;
    bool chkOk = false;
    std::string problem;
};
StatisticsQuery decodeStatisticsQuery(const Request& request);

}  // namespace crashsink
