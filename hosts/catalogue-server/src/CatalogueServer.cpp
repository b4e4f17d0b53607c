/*
 * Serves a folder of JSON catalogue documents over HTTPS on the loopback address. start checks the
 * port, makes the TLS identity on a second thread while the index loads, can write the CA to a run
 * folder, routes GET to index lookups and other methods to 405, binds, then runs the listener's
 * serve loop on a background thread. State owns all of these; handlers keep a raw pointer into it,
 * so stop, which the destructor calls, joins that thread before State is freed.
 */
#include <catalogue_server/CatalogueServer.h>

#include <catalogue_server/CatalogueIndex.h>

#include <catalogue_server/CatalogueCertificates.h>
#include <catalogue_server/CatalogueListener.h>

#include <platform_foundation/NSBundle.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kJSONType = "application/json; charset=utf-8";
constexpr const char* kAllowed = "GET, HEAD";

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

struct CatalogueServer::State {
    std::unique_ptr<CatalogueIndex> index;
    std::unique_ptr<CatalogueCertificates> certificates;
    std::unique_ptr<CatalogueListener> listener;
    std::thread thread;
    int port = 0;
    std::string caPath;
};

std::string CatalogueServer::defaultRoot() {
    std::string bundled = NSBundle::mainBundle()->resourcePath() + "/catalogue";
    std::error_code ec;
    if (fs::is_directory(bundled, ec)) return bundled;
    return CATALOGUE_DEFAULT_ROOT;
}

namespace {

// The answer for a document that cannot be served: its file named, and the fault said once in
// the server's log (standard error) when it is first found.
void answerBroken(const CatalogueIndex::Document& document, httplib::Response& response) {
    // The fault reaches standard error only when takeFirstReport allows it, so repeated requests
    // for one broken document log a single line while each still gets the 500.
    if (document.takeFirstReport()) std::fprintf(stderr, "catalogue-server: %s\n", document.fault().c_str());
    response.status = 500;
    response.set_content("{\"error\":\"broken document\",\"file\":" + jsonString(document.file()) +
                             ",\"reason\":" + jsonString(document.fault()) + "}\n",
                         kJSONType);
}

}  // namespace

std::unique_ptr<CatalogueServer> CatalogueServer::start(const Options& options, std::string* error) {
    std::string scratch;
    std::string& message = error ? *error : scratch;
    if (options.port < 0 || options.port > 65535) {
        message = "port out of range: " + std::to_string(options.port);
        return nullptr;
    }
    auto state = std::make_unique<State>();
    // The TLS identity (two key pairs and two signatures) is made while the catalogue is indexed.
    std::string certificateError;
    {
        // The jthread joins at the end of this block, before certificates is read below and also
        // when load throws, so the lambda's references to state and certificateError never outlive
        // them.
        std::jthread certificateMaker(
            [&] { state->certificates = CatalogueCertificates::make(&certificateError); });
        state->index = CatalogueIndex::load(options.root, &message, options.checkAll);
    }  // joined here, also when the load throws
    if (!state->index) return nullptr;
    if (!state->certificates) {
        message = certificateError;
        return nullptr;
    }
    // Without a run directory no CA file is written and caPath stays empty; the CA is then only
    // available through caPEM.
    if (!options.runDirectory.empty() &&
        !CatalogueCertificates::writeCAFile(options.runDirectory, state->certificates->caPEM, &state->caPath, &message))
        return nullptr;

    state->listener = std::make_unique<CatalogueListener>(
        state->certificates->leaf.get(), state->certificates->leafKey.get(),
        options.maxConnections > 0 ? static_cast<std::size_t>(options.maxConnections) : 1);
    auto& server = *state->listener;
    if (!server.is_valid()) {
        message = "cannot set up TLS for the catalogue server";
        return nullptr;
    }
    server.set_keep_alive_max_count(CatalogueListener::kMaxRequestsPerConnection);

    // Handlers run on the serve thread and keep this raw pointer; it stays valid because stop
    // joins that thread before State is destroyed.
    const CatalogueIndex* index = state->index.get();
    // Every path reaches this handler and the raw target goes to the index; the tests show HEAD is
    // answered through it too, and anything the index lacks gets a JSON 404.
    server.Get(".*", [index](const httplib::Request& request, httplib::Response& response) {
        if (const CatalogueIndex::Document* document = index->documentForTarget(request.target)) {
            if (const std::string* body = document->body()) {
                response.status = 200;
                response.set_content(*body, kJSONType);
            } else {
                answerBroken(*document, response);
            }
            return;
        }
        response.status = 404;
        response.set_content("{\"error\":\"not found\",\"path\":" + jsonString(request.path) + "}\n", kJSONType);
    });
    auto notAllowed = [](const httplib::Request& request, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", kAllowed);
        response.set_content("{\"error\":\"method not allowed\",\"method\":" + jsonString(request.method) + "}\n",
                             kJSONType);
    };
    server.Post(".*", notAllowed);
    server.Put(".*", notAllowed);
    server.Patch(".*", notAllowed);
    server.Delete(".*", notAllowed);
    server.Options(".*", notAllowed);
    // Methods the HTTP library does not route (unknown ones, a POST without a
    // length) reach here as its bare 400: they are not allowed either.
    server.set_error_handler([notAllowed](const httplib::Request& request, httplib::Response& response) {
        // Only a 400 for a non-empty method other than GET or HEAD becomes 405; a malformed GET or
        // HEAD, or a request whose method never parsed, keeps the library's answer.
        if (response.status == 400 && !request.method.empty() && request.method != "GET" && request.method != "HEAD")
            notAllowed(request, response);
    });

    // bind returns the port actually bound, or 0 with message set.
    state->port = server.bind(options.port, &message);
    if (state->port == 0) return nullptr;
    CatalogueListener* listener = state->listener.get();
    state->thread = std::thread([listener] { listener->serve(); });
    return std::unique_ptr<CatalogueServer>(new CatalogueServer(std::move(state)));
}

CatalogueServer::CatalogueServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

CatalogueServer::~CatalogueServer() { stop(); }

void CatalogueServer::stop() {
    // After the first join the thread is no longer joinable, so later calls return at once.
    if (!state_->thread.joinable()) return;
    // The listener is stopped first so serve returns and the join can finish.
    state_->listener->stop();
    state_->thread.join();
}

int CatalogueServer::port() const { return state_->port; }
std::string CatalogueServer::url() const { return "https://127.0.0.1:" + std::to_string(state_->port); }
const std::string& CatalogueServer::caPEM() const { return state_->certificates->caPEM; }
const std::string& CatalogueServer::caPath() const { return state_->caPath; }
const CatalogueIndex& CatalogueServer::index() const { return *state_->index; }
