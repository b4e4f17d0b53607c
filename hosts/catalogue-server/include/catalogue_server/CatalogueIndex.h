#pragma once
// The catalogue documents a server answers with: each file of the catalogue
// folder that stands for a service path, kept as its exact bytes under that
// path.
//
//   jailbreaks.json                 -> /jailbreaks.json
//   api/ios/v4/releases.json        -> /api/ios/v4/releases
//   api/ios/v4/device/<id>.json     -> /api/ios/v4/device/<id>
//   api/ios/v3/device/<id>.json     -> /api/ios/v3/device/<id>
//
// Other files are not served. The folder is indexed at load (which file
// stands for which path, nothing read); a document is read and checked as JSON when it is
// first asked for, and kept. The index is immutable after load and any thread
// may look up; a document's first read happens once, on the first thread that
// asks, while others asking for it wait.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CatalogueIndex {
public:
    // One document: its file, read at the first call of body().
    class Document {
    public:
        explicit Document(std::string file) : file_(std::move(file)) {}
        Document(const Document&) = delete;
        Document& operator=(const Document&) = delete;

        const std::string& file() const { return file_; }
        // The exact bytes; nullptr when the file cannot be read or is not a JSON
        // document (fault() says which and why).
        const std::string* body() const;
        // "<file>: <why>" for a broken document; empty otherwise. Reads it first, as body().
        const std::string& fault() const;
        // True once only, for a broken document: whoever reports the fault.
        bool takeFirstReport() const { return !fault().empty() && !reported_.exchange(true); }

    private:
        void readAndCheck() const;

        const std::string file_;
        mutable std::once_flag read_;
        mutable std::string body_, fault_;
        mutable std::atomic<bool> reported_{false};
    };

    // The largest document served: every catalogue document is far smaller.
    static constexpr std::uintmax_t kMaximumDocumentBytes = std::uintmax_t{64} << 20;

    // Indexes the documents under `root`. Nothing (and `*error` naming the
    // folder) when it cannot be read or holds no document at all. With
    // `checkAll`, reads and checks every document now (sharing the work out
    // over a few threads) and fails naming the first broken file.
    static std::unique_ptr<CatalogueIndex> load(const std::string& root, std::string* error, bool checkAll = false);

    // The document served for a request target as it came on the wire
    // (percent-encoded, maybe with a query, which is ignored); nullptr when
    // none. An encoded "/" or "\" never names a document.
    const Document* documentForTarget(const std::string& target) const;
    // The document for a decoded service path ("/api/ios/v4/releases").
    const Document* documentForPath(const std::string& path) const;

    std::size_t size() const { return documents_.size(); }

private:
    std::map<std::string, std::unique_ptr<Document>> documents_;
};
