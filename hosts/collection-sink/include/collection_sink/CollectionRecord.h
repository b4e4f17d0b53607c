#pragma once
// What the collection sink makes of one upload: a JSON object on one line, decoded as the
// collection services read them (through the test sinks' independent readers, never the kits'
// own code):
//
//   common   "seq", "received" (ms since 1970), "method", "path", "kind", "ok", "problems"
//   envelope /unify_logs, /zcfg: "msgType", "serial", "ts", "codex", "report" (the inflated
//            JSON body; "reportText" when it is not JSON)
//   crash    /upload: "file", "type" (crash, block, mem, ...), "encrypted", "text"
//   logs     /apm_logs: "header" (the Zud-header's fields), "files" [{"name", "records"}]
//   config   /apm_cc: "header", "signOk" (only when the secret is known)
//   stats    /api/crashsdk/logcollect: "query", "chkOk", "records" (the body's lines)
//   other    anything else: "bytes"
//
// "ok" is false with the reasons in "problems" when a step of the reading failed. A value
// nested deeper than the sink follows is kept as text, with its problem; a file, body or the
// parts of a form that would inflate beyond 16 MiB together are not inflated, nor is a form of
// more than 256 parts or 2^20 lines read, and the record says so. The line is UTF-8 whatever the upload held
// (bytes that are not are replaced by U+FFFD).
//
// An upload the readers could not read for a reason of their own (their temporary space, a
// decoder that could not run) throws crashsink::ReaderTrouble, and memory that runs out
// std::bad_alloc: the upload is not at fault, and no record is made. Stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string>

#include "CrashUploadSink.h"

struct CollectionKeys {
    // The crash uploads' key prefix (Info key "ZUDUploadKeyPrefix").
    std::string uploadKeyPrefix;
    // The statistics bodies' AES-128 key, 32 hex digits.
    std::string statisticsKeyHex;
    // The performance side's app secret; empty: the Zud-header's signature is not checked.
    std::string apmSecret;
};

struct CollectionRecord {
    std::string line;       // the JSON object, one line
    bool tooLarge = false;  // the upload is, or inflates to, more than the sink takes: refuse it
};

CollectionRecord collectionRecord(const crashsink::Request& request, const CollectionKeys& keys, uint64_t sequence);

// The record of an upload whose body was refused unread, being longer than `limit` bytes: its
// common fields and the problem.
CollectionRecord refusedBodyRecord(const crashsink::Request& request, uint64_t sequence, std::size_t limit);

// The file name of a multipart body's first file part ("" when none), read from its header.
std::string multipartFileName(const std::string& body);
