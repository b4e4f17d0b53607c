#include <collection_sink/CollectionSinkServer.h>

#include <collection_sink/CollectionAnswers.h>
#include <collection_sink/CollectionOutFile.h>

#include <catalogue_server/CatalogueCertificates.h>
#include <catalogue_server/CatalogueListener.h>

#include "BoundedBody.h"
#include "CrashUploadSink.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <system_error>
#include <thread>

namespace {

// No more than an upload may inflate to (a body of gzip that long inflates to more anyway); a
// longer body is not kept, whatever its framing, and a declared longer one not even read.
constexpr std::size_t kMaxBodyBytes = crashsink::kMaxExpandedBytes;

constexpr const char* kRefusalType = "application/json";

// The sink could not take an upload for a reason of its own: 503, so the client keeps the
// upload and sends it again.
void answerOwnTrouble(const std::string& why, const std::string& path, httplib::Response& response) {
    std::fprintf(stderr, "collection-sink: %s; %s answered 503\n", why.c_str(), path.c_str());
    response.status = 503;
    response.set_content("{\"error\":\"the upload could not be stored\"}", kRefusalType);
}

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
                                                          state->certificates->leafKey.get(),
                                                          CollectionSinkServer::kMaxConnections);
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
        answerOwnTrouble(error, path, response);
        return false;
    };
    auto refuseAsTooLarge = [](httplib::Response& response) {
        response.status = 413;
        response.set_content("{\"error\":\"the upload is larger than the sink takes\"}", kRefusalType);
    };
    auto refuse = [s, stored, refuseAsTooLarge](const httplib::Request& request, httplib::Response& response) {
        const CollectionRecord record =
            refusedBodyRecord(crashsink::recordedRequest(request), ++s->sequence, kMaxBodyBytes);
        if (stored(record, request.path, response)) refuseAsTooLarge(response);
    };
    auto answer = [s, stored, refuseAsTooLarge](const crashsink::Request& upload, httplib::Response& response) {
        const CollectionRecord record = collectionRecord(upload, s->options.keys, ++s->sequence);
        if (!stored(record, upload.path, response)) return;
        if (record.tooLarge) return refuseAsTooLarge(response);
        const CollectionAnswer answer = collectionAnswer(upload.path, s->options.zvid);
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType.c_str());
    };
    // Whatever goes wrong that is not the upload's fault (memory, the readers' temporary space,
    // a decoder that could not run) is answered 503, never taken for a bad upload, never a crash.
    auto guarded = [](const httplib::Request& request, httplib::Response& response, const auto& work) {
        try {
            work();
        } catch (const std::bad_alloc&) {
            answerOwnTrouble("out of memory", request.path, response);
        } catch (const crashsink::ReaderTrouble& trouble) {
            answerOwnTrouble(trouble.what(), request.path, response);
        } catch (const std::system_error& trouble) {
            answerOwnTrouble(trouble.what(), request.path, response);
        }
    };
    auto handler = [guarded, answer](const httplib::Request& request, httplib::Response& response) {
        guarded(request, response, [&] { answer(crashsink::recordedRequest(request), response); });
    };
    // An upload's body is read here, within the bound, however it is framed.
    auto upload = [guarded, answer, refuse](const httplib::Request& request, httplib::Response& response,
                                            const httplib::ContentReader& reader) {
        guarded(request, response, [&] {
            BoundedBody body = readBoundedBody(reader, response, kMaxBodyBytes);
            if (body.outcome == BoundedBody::Outcome::tooLarge) return refuse(request, response);
            if (body.outcome == BoundedBody::Outcome::broken) {
                response.status = 400;
                return;
            }
            crashsink::Request recorded = crashsink::recordedRequest(request);
            recorded.body = std::move(body.bytes);
            answer(recorded, response);
        });
    };
    // No service takes a body by another method: it is read within the bound and dropped, and
    // the answer is the one of a path without a handler (a body past the bound is refused below).
    auto noService = [guarded](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
        guarded(request, response, [&] {
            const BoundedBody body = readBoundedBody(reader, response, kMaxBodyBytes);
            response.status = body.outcome == BoundedBody::Outcome::tooLarge ? 413
                              : body.outcome == BoundedBody::Outcome::broken ? 400
                                                                              : 404;
        });
    };
    // A 413 without a body of its own (the library's, for a declared length past kMaxBodyBytes,
    // or noService's) comes here: it is recorded too.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [guarded, refuse](const httplib::Request& request, httplib::Response& response) {
            if (response.status != 413 || !response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            guarded(request, response, [&] { refuse(request, response); });
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.Get(".*", handler);
    server.Post(".*", upload);
    server.Put(".*", noService);
    server.Patch(".*", noService);
    server.Delete(".*", noService);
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
