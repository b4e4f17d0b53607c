/*
 * Turns one received request into one JSON line for the out file. record() writes the sequence
 * number, the receive time in milliseconds, the method, the path and a kind picked from the exact
 * path; a per-kind writer then adds the decoded contents, and ok and the problem list close the
 * object. The per-kind writers decode through the crashsink and zvsink helpers and feed one shared
 * Problems. JSON that the client sent is read again with readBoundedJSON, so it goes in as a value
 * when it parses and as text when it does not. refusedBodyRecord uses the same frame for a body
 * that was never kept.
 */
#include <collection_sink/CollectionRecord.h>

#include <platform_runtime/UTF16.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include "BoundedJSON.h"
#include "CollectionDecoding.h"
#include "CollectionSink.h"
#include "ThrowingJSONAllocator.h"

namespace {

using Writer = crashsink::JSONWriter;

void text(Writer& w, const std::string& s) { w.String(s.data(), static_cast<rapidjson::SizeType>(s.size())); }

void field(Writer& w, const char* name, const std::string& value) {
    w.Key(name);
    text(w, value);
}

// The order must match the names array in record(), which is indexed by this enum.
enum class Kind { envelope, crash, logs, config, stats, other };

// The record's ok field is true only when `list` is empty. add ignores empty strings, so a
// decoder's empty problem field adds nothing.
struct Problems {
    std::vector<std::string> list;
    // An inflation was cut at its bound: the upload is refused as too large.
    bool tooLarge = false;
    void add(const std::string& problem) {
        if (!problem.empty()) list.push_back(problem);
    }
};

// Built once, for example "nested deeper than 128 levels, kept as text".
const std::string& tooDeepText() {
    static const std::string text = "nested deeper than " + std::to_string(kMaxJSONDepth) + " levels, kept as text";
    return text;
}

// The bound in whole MiB, with the shift dropping any remainder.
const std::string& tooLargeText() {
    static const std::string text = "expands beyond " + std::to_string(crashsink::kMaxExpandedBytes >> 20) + " MiB";
    return text;
}

// The compact copy goes in unchanged as a value of the type the reader found, so it is not parsed
// a second time.
void value(Writer& w, const BoundedJSON& json) {
    w.RawValue(json.compact.data(), json.compact.size(), json.type);
}

// `json` as a JSON value when it reads as one, else as text under `fallbackKey`.
void jsonOrText(Writer& w, const char* key, const char* fallbackKey, const std::string& json, Problems& problems) {
    // Text that is not JSON is kept under `fallbackKey` without a problem; only text nested too
    // deeply is reported.
    const BoundedJSON read = readBoundedJSON(json);
    if (read.outcome == BoundedJSON::Outcome::ok) {
        w.Key(key);
        value(w, read);
        return;
    }
    if (read.outcome == BoundedJSON::Outcome::tooDeep) problems.add(std::string("\"") + key + "\" is " + tooDeepText());
    field(w, fallbackKey, json);
}

// Each line of `lines` as a JSON value where it reads as an object, else as text.
void lineRecords(Writer& w, const std::string& lines, Problems& problems) {
    // Line numbers count empty lines too, so they match the lines the client sent. A line that is
    // valid JSON but not an object, such as 42, stays text.
    w.Key("records");
    w.StartArray();
    std::istringstream in(lines);
    std::size_t number = 0, tooDeep = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (line.empty()) continue;
        const BoundedJSON read = readBoundedJSON(line);
        if (read.outcome == BoundedJSON::Outcome::ok && read.type == rapidjson::kObjectType) {
            value(w, read);
        } else {
            text(w, line);
        }
        // The post-increment makes this true only for the first line that is too deep, so each
        // upload reports at most one such line.
        if (read.outcome == BoundedJSON::Outcome::tooDeep && tooDeep++ == 0)
            problems.add("line " + std::to_string(number) + " is " + tooDeepText());
    }
    w.EndArray();
}

void fields(Writer& w, const char* key, const crashsink::Fields& list) {
    w.Key(key);
    w.StartObject();
    for (const auto& [name, value] : list) field(w, name.c_str(), value);
    w.EndObject();
}

void envelope(Writer& w, const crashsink::Request& request, Problems& problems) {
    field(w, "msgType", request.header("Msg-Type").value_or(""));
    // The device's identity is not known here: the guid is checked on the entity's half.
    const zvsink::ReceivedEnvelope received = zvsink::decodeEnvelope(request.body, "");
    for (const auto& p : received.problems) problems.add(p);
    // The flag is OR-ed so that a bound hit by any decoder refuses the whole upload.
    problems.tooLarge = problems.tooLarge || received.tooLarge;
    w.Key("serial");
    w.Int(received.envelope.serial_num);
    w.Key("ts");
    w.Int(received.envelope.ts_secs);
    w.Key("codex");
    w.Int(received.envelope.codex);
    if (!received.json.empty()) jsonOrText(w, "report", "reportText", received.json, problems);
}

// The upload's file name: "name_version_builddate_uuid_time_0_0.type.gz" (".ec" added when
// encrypted); its application name and version make the key.
void crashUpload(Writer& w, const crashsink::Request& request, const CollectionKeys& keys, Problems& problems) {
    // For "app_3.1_b7_u1_99_0_0.crash.gz.ec", the parts start with "app" and "3.1", the name ends
    // in ".ec" so the upload counts as encrypted, and the text between the last dot before ".gz"
    // and ".gz" gives the type "crash".
    const std::string file = multipartFileName(request.body);
    field(w, "file", file);
    std::vector<std::string> parts;
    std::istringstream in(file);
    for (std::string part; std::getline(in, part, '_');) parts.push_back(part);
    const bool encrypted = file.size() > 3 && file.compare(file.size() - 3, 3, ".ec") == 0;
    std::string type;
    if (const auto gz = file.rfind(".gz"); gz != std::string::npos) {
        const auto dot = file.rfind('.', gz - 1);
        if (dot != std::string::npos) type = file.substr(dot + 1, gz - dot - 1);
    }
    field(w, "type", type);
    w.Key("encrypted");
    w.Bool(encrypted);
    std::string key;
    if (encrypted) {
        // Without a name and a version no key can be made, so the upload is not decoded and the
        // record has no "text" field.
        if (parts.size() < 2) {
            problems.add("no application name and version in the file name");
            return;
        }
        key = crashsink::serviceCipherKey(keys.uploadKeyPrefix, parts[0], parts[1]);
    }
    // An unencrypted upload is decoded with an empty key.
    const crashsink::DecodedUpload decoded = crashsink::decodeUpload(request, key);
    for (const auto& p : decoded.problems) problems.add(p);
    problems.tooLarge = problems.tooLarge || decoded.tooLarge;
    // The part must be named "file"; the problem is added only when decoding succeeded, so a
    // failed decode is not reported twice.
    if (decoded.ok() && decoded.partName != "file") problems.add("the part is named \"" + decoded.partName + "\"");
    field(w, "text", decoded.text);
}

void logUpload(Writer& w, const crashsink::Request& request, const CollectionKeys& keys, Problems& problems) {
    const crashsink::ZudHeader header = crashsink::decodeZudHeader(request, keys.apmSecret);
    problems.add(header.problem);
    fields(w, "header", header.fields);
    const crashsink::FormParts form = crashsink::decodeFormParts(request);
    problems.add(form.problem);
    problems.tooLarge = problems.tooLarge || form.tooLarge;
    // One bound holds for the parts together: the first part past it is named.
    const auto beyond = std::find_if(form.parts.begin(), form.parts.end(), [](const auto& p) { return p.tooLarge; });
    // Only the first part over the bound is named, because the bound applies to all the parts
    // together.
    if (beyond != form.parts.end())
        problems.add("part \"" + beyond->name + "\" " + tooLargeText() + " with the parts before it");
    w.Key("files");
    w.StartArray();
    for (const auto& part : form.parts) {
        w.StartObject();
        field(w, "name", part.name);
        field(w, "filename", part.filename);
        // The files of a refused upload are named, not kept.
        if (!problems.tooLarge) {
            if (part.gunzipped)
                lineRecords(w, *part.gunzipped, problems);
            else
                problems.add("part \"" + part.name + "\" is not gzip");
        }
        w.EndObject();
    }
    w.EndArray();
}

void configRequest(Writer& w, const crashsink::Request& request, const CollectionKeys& keys, Problems& problems) {
    const crashsink::ZudHeader header = crashsink::decodeZudHeader(request, keys.apmSecret);
    problems.add(header.problem);
    fields(w, "header", header.fields);
    // signOk is written and checked only when a secret was given. A bad signature counts as a
    // problem only when the header decoded without its own problem.
    if (!keys.apmSecret.empty()) {
        w.Key("signOk");
        w.Bool(header.signOk);
        if (header.problem.empty() && !header.signOk) problems.add("Zud-header signature");
    }
}

void statistics(Writer& w, const crashsink::Request& request, const CollectionKeys& keys, Problems& problems) {
    const crashsink::StatisticsQuery query = crashsink::decodeStatisticsQuery(request);
    problems.add(query.problem);
    fields(w, "query", query.fields);
    w.Key("chkOk");
    w.Bool(query.chkOk);
    // As with the signature, a failed chk is reported only when the query itself decoded cleanly.
    if (query.problem.empty() && !query.chkOk) problems.add("chk");
    const crashsink::StatisticsBody body = crashsink::decodeStatisticsBody(request, keys.statisticsKeyHex);
    problems.add(body.problem);
    problems.tooLarge = problems.tooLarge || body.tooLarge;
    lineRecords(w, body.text, problems);
}

}  // namespace

// Takes the first filename="…" in the body, up to the next quote. The result is empty when there
// is no closing quote or when it lies past the end of that line, so `filename="a.gz"` gives
// "a.gz".
std::string multipartFileName(const std::string& body) {
    static const std::string marker = "filename=\"";
    const auto start = body.find(marker);
    if (start == std::string::npos) return {};
    const auto end = body.find('"', start + marker.size());
    const auto lineEnd = body.find('\n', start);
    if (end == std::string::npos || (lineEnd != std::string::npos && end > lineEnd)) return {};
    return body.substr(start + marker.size(), end - start - marker.size());
}

namespace {

// One record: the common fields around what `contents` writes for the upload's kind.
template <class Contents>
CollectionRecord record(const crashsink::Request& request, uint64_t sequence, Contents contents) {
    crashsink::JSONStringBuffer buffer;
    Writer w(buffer);
    Problems problems;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    w.StartObject();
    w.Key("seq");
    w.Uint64(sequence);
    w.Key("received");
    w.Int64(now);
    field(w, "method", request.method);
    field(w, "path", request.path);
    const std::string& path = request.path;
    // The kind comes from an exact match on the path; any other path is "other".
    const Kind kind = path == "/unify_logs" || path == "/zcfg"    ? Kind::envelope
                      : path == "/upload"                         ? Kind::crash
                      : path == "/apm_logs"                       ? Kind::logs
                      : path == "/apm_cc"                         ? Kind::config
                      : path == "/api/crashsdk/logcollect"        ? Kind::stats
                                                                  : Kind::other;
    static const char* const names[] = {"envelope", "crash", "logs", "config", "stats", "other"};
    field(w, "kind", names[static_cast<int>(kind)]);
    // ok and the problem list are written after the contents, so they cover every problem the
    // per-kind writer added.
    contents(w, kind, problems);
    w.Key("ok");
    w.Bool(problems.list.empty());
    w.Key("problems");
    w.StartArray();
    for (const auto& p : problems.list) text(w, p);
    w.EndArray();
    w.EndObject();
    // What the client sent (its path, its headers, its texts) goes into the line as it came:
    // bytes that are not UTF-8 are replaced, so that a strict reader takes every line. Outside
    // strings the line is ASCII, so a replacement keeps it JSON.
    return {sanitizeUtf8(std::string_view(buffer.GetString(), buffer.GetSize())), problems.tooLarge};
}

}  // namespace

CollectionRecord collectionRecord(const crashsink::Request& request, const CollectionKeys& keys, uint64_t sequence) {
    return record(request, sequence, [&](Writer& w, Kind kind, Problems& problems) {
        switch (kind) {
            case Kind::envelope: return envelope(w, request, problems);
            case Kind::crash: return crashUpload(w, request, keys, problems);
            case Kind::logs: return logUpload(w, request, keys, problems);
            case Kind::config: return configRequest(w, request, keys, problems);
            case Kind::stats: return statistics(w, request, keys, problems);
            // An unknown path's body is not decoded; only its size is recorded.
            case Kind::other:
                w.Key("bytes");
                w.Uint64(request.body.size());
                return;
        }
    });
}

// The body was never kept, so only the frame and one problem are written; tooLarge tells the
// caller to answer 413 once the line is stored. With a limit of 64 MiB, limit >> 20 prints 64.
CollectionRecord refusedBodyRecord(const crashsink::Request& request, uint64_t sequence, std::size_t limit) {
    return record(request, sequence, [limit](Writer&, Kind, Problems& problems) {
        problems.add("the body is larger than " + std::to_string(limit >> 20) + " MiB, not kept");
        problems.tooLarge = true;
    });
}
