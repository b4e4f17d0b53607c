#pragma once
// What the collection sink answers, as the kits' collection services do:
//   /zcfg         an accepted Thrift response whose imprint grants the device its ZVID
//   /unify_logs   an accepted Thrift response ("application/thrift")
//   /apm_cc       the performance side's configuration: every monitor and log on, sampling
//                 at 100 %, the server clock
//   /apm_logs, /upload, /api/crashsdk/logcollect   {"code":0}
//   anything else 404
// Stateless; any thread.

#include <string>

struct CollectionAnswer {
    int status = 200;
    std::string contentType;
    std::string body;
};

// `zvid`: the identifier the imprint hands out.
CollectionAnswer collectionAnswer(const std::string& path, const std::string& zvid);
