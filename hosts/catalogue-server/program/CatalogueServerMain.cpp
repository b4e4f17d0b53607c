// catalogue-server: serves the catalogue folder over TLS on 127.0.0.1 until
// SIGINT, SIGTERM or SIGHUP (its terminal went away). Prints one line, "https://127.0.0.1:PORT ca=PATH", once
// it accepts connections; PATH is the PEM of the CA clients must trust.

#include <catalogue_server/CatalogueServer.h>
#include <catalogue_server/CommandLineError.h>
#include <catalogue_server/ServerProgram.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The text --help prints; a bad command line gets only commandLineError's two lines on standard
// error.
const char* kUsage =
    "usage: catalogue-server [--root DIR] [--port N] [--run-dir DIR] [--threads N] [--check]\n"
    "  --root DIR     the catalogue folder (default: the bundled offline catalogue)\n"
    "  --port N       listen on 127.0.0.1:N (default: an ephemeral port)\n"
    "  --run-dir DIR  where ca.pem is written (default: a fresh folder, removed at exit)\n"
    "  --threads N    connections served at once, each on its own thread (default 256)\n"
    "  --check        read and check every document at start; refuse to start on a broken one\n"
    "                 (otherwise each is read when first asked for, and a broken one answers 500)\n";

// Answers 2, the usage-error exit status, after writing the reason and the line pointing to
// --help.
int usage(const std::string& reason) { return commandLineError("catalogue-server", reason); }

// Takes only whole decimal text within [low, high]: "443" gives 443, while "", "44x", "0" for a
// port, and text past long's range (strtol sets errno to ERANGE) answer false and leave *out
// untouched.
bool parseNumber(const std::string& text, int low, int high, int* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CatalogueServer::Options options;
    // Set before the arguments are read, so a later --root replaces it.
    options.root = CatalogueServer::defaultRoot();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--check") {
            options.checkAll = true;
            continue;
        }
        // A flag that takes a value uses the next argument whatever it looks like: "--root
        // --check" serves a folder named "--check".
        bool takesValue = arg == "--root" || arg == "--port" || arg == "--run-dir" || arg == "--threads";
        if (!takesValue) return usage("unknown argument: " + arg);
        if (i + 1 >= argc) return usage(arg + " needs a value");
        std::string value = argv[++i];
        if (arg == "--root") {
            options.root = value;
        } else if (arg == "--port") {
            if (!parseNumber(value, 1, 65535, &options.port)) return usage("not a port: " + value);
        } else if (arg == "--threads") {
            if (!parseNumber(value, 1, 4096, &options.maxConnections)) return usage("not a thread count: " + value);
        } else {
            options.runDirectory = value;
        }
    }
    // Kept apart because the lambda overwrites options.runDirectory with the folder
    // serveUntilStopped made or kept.
    const std::string given = options.runDirectory;
    // The lambda runs only after the stop signals are blocked, so the server's threads inherit
    // that mask.
    return serveUntilStopped("catalogue-server", given, [&options](const std::string& runFolder, std::string* error) {
        options.runDirectory = runFolder;
        return CatalogueServer::start(options, error);
    });
}
