#include <collection_sink/CollectionSinkServer.h>

#include <collection_sink/CollectionAnswers.h>
#include <collection_sink/CollectionOutFile.h>

#include <catalogue_server/CatalogueCertificates.h>
#include <catalogue_server/CatalogueListener.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

// Far above the largest upload of the kits (a crash report of a few hundred kilobytes, a log
// file of the uploader's size limit); a longer body is refused before it is read.
constexpr std::size_t kMaxBodyBytes = 64u << 20;
constexpr int kMaxConnections = 64;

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
    auto handler = [s](const httplib::Request& request, httplib::Response& response) {
        const crashsink::Request recorded = crashsink::recordedRequest(request);
        const uint64_t sequence = ++s->sequence;
        const CollectionRecord record = collectionRecord(recorded, s->options.keys, sequence);
        std::string error;
        if (!s->out->append(record.line, &error)) {
            // Not stored: the client must keep its upload and send it again.
            std::fprintf(stderr, "collection-sink: %s; %s answered 503\n", error.c_str(), request.path.c_str());
            response.status = 503;
            response.set_content("{\"error\":\"the upload could not be stored\"}", "application/json");
            return;
        }
        if (record.tooLarge) {
            response.status = 413;
            response.set_content("{\"error\":\"the upload expands beyond the sink's bound\"}", "application/json");
            return;
        }
        const CollectionAnswer answer = collectionAnswer(request.path, s->options.zvid);
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType.c_str());
    };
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
