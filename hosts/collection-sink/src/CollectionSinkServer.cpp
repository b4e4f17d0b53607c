#include <collection_sink/CollectionSinkServer.h>

#include <collection_sink/CollectionAnswers.h>
#include <collection_sink/CollectionOutFile.h>

#include <catalogue_server/CatalogueCertificates.h>
#include <catalogue_server/CatalogueListener.h>

#include "CrashUploadSink.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// No more than any part of a body may inflate to (a body of gzip that long inflates to more
// anyway); a longer body is refused before it is read.
constexpr std::size_t kMaxBodyBytes = crashsink::kMaxExpandedBytes;
constexpr int kMaxConnections = 64;

constexpr const char* kRefusalType = "application/json";

}  // namespace

struct CollectionSinkServer::State {
    std::unique_ptr<CollectionOutFile> out;
    std::unique_ptr<CatalogueCertificates> certificates;
    std::unique_ptr<CatalogueListener> listener;
    std::thread thread;
    int port = 0;
    std::string caPath;
    Options options;
    std::atomic<uint64_t> sequence{0};
};

CollectionSinkServer::CollectionSinkServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

CollectionSinkServer::~CollectionSinkServer() { stop(); }

std::unique_ptr<CollectionSinkServer> CollectionSinkServer::start(const Options& options, std::string* error) {
    std::string scratch;
    std::string& message = error ? *error : scratch;
    auto state = std::make_unique<State>();
    state->options = options;
    state->out = CollectionOutFile::open(options.outPath, &message);
    if (!state->out) return nullptr;
    state->certificates = CatalogueCertificates::make(&message);
    if (!state->certificates) return nullptr;
    if (!CatalogueCertificates::writeCAFile(options.runDirectory, state->certificates->caPEM, &state->caPath,
                                            &message))
        return nullptr;
    state->listener = std::make_unique<CatalogueListener>(state->certificates->leaf.get(),
                                                          state->certificates->leafKey.get(), kMaxConnections);
    auto& server = *state->listener;
    if (!server.is_valid()) {
        message = "cannot set up TLS for the collection sink";
        return nullptr;
    }
    server.set_payload_max_length(kMaxBodyBytes);
    crashsink::keepBodiesWhole(server);
    State* s = state.get();
    // Writes the record; false, with the answer set to 503, when it is not stored: the client
    // must keep its upload and send it again.
    auto stored = [s](const CollectionRecord& record, const std::string& path, httplib::Response& response) {
        std::string error;
        if (s->out->append(record.line, &error)) return true;
        std::fprintf(stderr, "collection-sink: %s; %s answered 503\n", error.c_str(), path.c_str());
        response.status = 503;
        response.set_content("{\"error\":\"the upload could not be stored\"}", kRefusalType);
        return false;
    };
    auto refuseAsTooLarge = [](httplib::Response& response) {
        response.status = 413;
        response.set_content("{\"error\":\"the upload is larger than the sink takes\"}", kRefusalType);
    };
    auto handler = [s, stored, refuseAsTooLarge](const httplib::Request& request, httplib::Response& response) {
        const CollectionRecord record =
            collectionRecord(crashsink::recordedRequest(request), s->options.keys, ++s->sequence);
        if (!stored(record, request.path, response)) return;
        if (record.tooLarge) return refuseAsTooLarge(response);
        const CollectionAnswer answer = collectionAnswer(request.path, s->options.zvid);
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType.c_str());
    };
    // The HTTP library's own 413 for a body past kMaxBodyBytes comes here, without a body of the
    // handler's: it is recorded too.
    server.set_error_handler(httplib::Server::HandlerWithResponse([s, stored, refuseAsTooLarge](
                                 const httplib::Request& request, httplib::Response& response) {
        if (response.status != 413 || !response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const CollectionRecord record =
            refusedBodyRecord(crashsink::recordedRequest(request), ++s->sequence, kMaxBodyBytes);
        if (stored(record, request.path, response)) refuseAsTooLarge(response);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.Get(".*", handler);
    server.Post(".*", handler);
    state->port = server.bind(options.port, &message);
    if (state->port == 0) return nullptr;
    state->thread = std::thread([&server] { server.serve(); });
    return std::unique_ptr<CollectionSinkServer>(new CollectionSinkServer(std::move(state)));
}

void CollectionSinkServer::stop() {
    if (!state_ || !state_->listener) return;
    state_->listener->stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int CollectionSinkServer::port() const { return state_->port; }

std::string CollectionSinkServer::url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }

const std::string& CollectionSinkServer::caPath() const { return state_->caPath; }

const std::string& CollectionSinkServer::caPEM() const { return state_->certificates->caPEM; }
