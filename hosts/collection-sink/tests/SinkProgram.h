#pragma once
// Test helpers: the collection-sink program as a child process on an ephemeral port, its first
// line read for the URL and CA, and its out file read back as JSON records.

#include "../../../platform/foundation/tests/TestTempFolder.h"
#include "../../catalogue-server/tests/ChildProcess.h"

#include <rapidjson/document.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sinktest {

struct SinkRecords {
    std::vector<std::shared_ptr<rapidjson::Document>> records;
    std::vector<std::string> unreadable;  // lines that are not JSON objects
    std::size_t size() const { return records.size(); }
};

inline std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline SinkRecords readRecords(const std::string& path) {
    SinkRecords out;
    std::istringstream lines(readWhole(path));
    for (std::string line; std::getline(lines, line);) {
        auto document = std::make_shared<rapidjson::Document>();
        document->Parse(line.data(), line.size());
        if (document->HasParseError() || !document->IsObject())
            out.unreadable.push_back(line);
        else
            out.records.push_back(std::move(document));
    }
    // In the order the uploads arrived: a record is written once its upload is decoded, and a
    // quick one may overtake a slow one.
    std::stable_sort(out.records.begin(), out.records.end(), [](const auto& a, const auto& b) {
        return (*a)["seq"].GetUint64() < (*b)["seq"].GetUint64();
    });
    return out;
}

inline std::string member(const rapidjson::Value& object, const char* name) {
    if (!object.IsObject()) return {};
    const auto found = object.FindMember(name);
    if (found == object.MemberEnd() || !found->value.IsString()) return {};
    return std::string(found->value.GetString(), found->value.GetStringLength());
}

struct SinkProgramOptions {
    std::vector<std::string> extra;  // more arguments
    // When set: the sink runs as on a full disk with this many bytes of room left. Its out file
    // starts with a line of filler and the process may not make a file larger than that and
    // the room (a write past it fails, as on a full file system).
    std::optional<std::size_t> roomOnDisk;
    // When set: the process (and what it starts) may map no more than this many bytes, as on a
    // machine that runs out of memory.
    std::optional<std::size_t> addressSpace;
};

// The sink program, serving until the object ends.
class SinkProgram {
public:
    explicit SinkProgram(const SinkProgramOptions& options = {}) {
        out_ = folder_.path() + "/collected.jsonl";
        std::vector<std::string> argv{COLLECTION_SINK_PROGRAM, "--out", out_};
        argv.insert(argv.end(), options.extra.begin(), options.extra.end());
        std::string limits;
        if (options.roomOnDisk) {
            // Larger than the run folder's ca.pem, which must still be written.
            constexpr std::size_t kFiller = 4096;
            std::ofstream(out_, std::ios::binary) << std::string(kFiller - 1, '#') << '\n';
            limits += " --fsize=" + std::to_string(kFiller + *options.roomOnDisk);
        }
        if (options.addressSpace) limits += " --as=" + std::to_string(*options.addressSpace);
        if (!limits.empty()) {
            // SIGXFSZ ignored: a write past the file size limit fails with EFBIG instead of
            // ending the process.
            argv.insert(argv.begin(), {"/bin/sh", "-c", "trap '' XFSZ; exec prlimit $0 -- \"$@\"", limits});
        }
        process_ = std::make_unique<ChildProcess>(argv);
        const auto line = process_->readLine(30);
        if (!line) return;
        const auto space = line->find(" ca=");
        if (space == std::string::npos) return;
        url_ = line->substr(0, space);
        ca_ = line->substr(space + 4);
    }
    ~SinkProgram() {
        process_->signal(SIGTERM);
        process_->wait(20);
    }
    bool started() const { return !url_.empty(); }
    const std::string& url() const { return url_; }
    const std::string& ca() const { return ca_; }
    const std::string& outPath() const { return out_; }
    // "127.0.0.1:PORT"
    std::string hostAndPort() const { return url_.substr(std::string("https://").size()); }
    int port() const { return std::stoi(url_.substr(url_.rfind(':') + 1)); }
    ChildProcess& process() { return *process_; }
    SinkRecords records() const { return readRecords(out_); }

    // Reads the records until `done` holds for them, again at each change of the file; false
    // after `seconds`.
    bool waitFor(const std::function<bool(const SinkRecords&)>& done, double seconds = 60) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch >= 0) inotify_add_watch(watch, out_.c_str(), IN_MODIFY);
        bool held = false;
        for (;;) {
            if (done(records())) {
                held = true;
                break;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0 || watch < 0) break;
            pollfd changed{watch, POLLIN, 0};
            if (poll(&changed, 1, static_cast<int>(left.count())) > 0) {
                char events[4096];
                while (read(watch, events, sizeof events) > 0) {
                }
            }
        }
        if (watch >= 0) close(watch);
        return held;
    }

private:
    TestTempFolder folder_{"collection-sink-test"};
    std::string out_, url_, ca_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace sinktest
