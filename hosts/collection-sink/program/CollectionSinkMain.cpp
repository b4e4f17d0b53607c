// collection-sink: every collection service of the app's kits in one TLS server on 127.0.0.1,
// until SIGINT, SIGTERM or SIGHUP. Prints one line, "https://127.0.0.1:PORT ca=PATH", once it
// accepts connections; point the app at it with --collect-to and APP_TRUSTED_ROOTS=PATH.

#include <catalogue_server/CommandLineError.h>
#include <catalogue_server/ServerProgram.h>
#include <collection_sink/CollectionSinkServer.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

const char* kUsage =
    "usage: collection-sink --out FILE [--port N] [--run-dir DIR] [--key-prefix TEXT]\n"
    "                       [--statistics-key HEX] [--apm-secret TEXT] [--zvid ID]\n"
    "  --out FILE            each upload, decoded, as one JSON line appended to FILE (a regular\n"
    "                        file; a symbolic link is refused)\n"
    "  --port N              listen on 127.0.0.1:N (default: an ephemeral port)\n"
    "  --run-dir DIR         where ca.pem is written (default: a fresh folder, removed at exit)\n"
    "  --key-prefix TEXT     the crash uploads' key prefix (default: the app bundle's)\n"
    "  --statistics-key HEX  the statistics bodies' key, 32 hex digits (default: the kit's)\n"
    "  --apm-secret TEXT     check the performance side's signed headers with this secret\n"
    "  --zvid ID             the device identifier the analytics imprint hands out\n"
    "paths: /zcfg /unify_logs (analytics), /upload (crash and out-of-memory reports),\n"
    "       /apm_cc /apm_logs (performance configuration and logs), /api/crashsdk/logcollect\n"
    "run the app against it: firmware-browser --collect-to https://127.0.0.1:PORT with\n"
    "APP_TRUSTED_ROOTS=PATH (the ca= of the printed line)\n";

// The statistics bodies' key as the statistics service holds it (the kit's built-in key).
constexpr const char* kStatisticsKeyHex = "5c2e81d0a7439bf6e0147a2dc9865b31";

// Hands the reason to commandLineError under the program's name; main returns its result as the
// exit status.
int usage(const std::string& reason) { return commandLineError("collection-sink", reason); }

// Accepts only a whole decimal number from 1 to 65535: "0", "80x" and "99999" are refused, so the
// ephemeral port comes only from leaving --port out. errno is cleared first so that a stale value
// cannot refuse a good number.
bool parsePort(const std::string& text, int* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < 1 || v > 65535) return false;
    *out = static_cast<int>(v);
    return true;
}

// Exactly 32 characters, each a hex digit in either case; the cast to unsigned char keeps a
// negative char out of isxdigit.
bool isHexKey(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CollectionSinkServer::Options options;
    // The defaults are set before parsing, so each flag overrides them; when a flag is repeated,
    // its last value wins.
    options.keys.uploadKeyPrefix = COLLECTION_SINK_KEY_PREFIX;
    options.keys.statisticsKeyHex = kStatisticsKeyHex;
    options.zvid = "zvid-collection-sink";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Every known flag takes a separate value, so any other argument, including a joined
        // "--out=FILE", is refused as unknown.
        const bool takesValue = arg == "--out" || arg == "--port" || arg == "--run-dir" || arg == "--key-prefix" ||
                                arg == "--statistics-key" || arg == "--apm-secret" || arg == "--zvid";
        if (!takesValue) return usage("unknown argument: " + arg);
        // A missing or empty next argument is refused, but a following flag is taken as the value:
        // "--out --port" sets the out path to "--port".
        if (i + 1 >= argc || !*argv[i + 1]) return usage(arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--out") {
            options.outPath = value;
        } else if (arg == "--port") {
            if (!parsePort(value, &options.port)) return usage("not a port: " + value);
        } else if (arg == "--run-dir") {
            options.runDirectory = value;
        } else if (arg == "--key-prefix") {
            options.keys.uploadKeyPrefix = value;
        } else if (arg == "--statistics-key") {
            if (!isHexKey(value)) return usage("--statistics-key takes 32 hex digits");
            options.keys.statisticsKeyHex = value;
        } else if (arg == "--apm-secret") {
            options.keys.apmSecret = value;
        } else {
            // Only --zvid reaches this branch, because takesValue has already limited arg to the
            // seven known flags.
            options.zvid = value;
        }
    }
    if (options.outPath.empty()) return usage("--out FILE is required");
    // `given` keeps the directory the user named. serveUntilStopped hands the callback the run
    // folder to use, and the callback writes it into `options`, which lives in main, before
    // starting the server.
    const std::string given = options.runDirectory;
    return serveUntilStopped("collection-sink", given, [&options](const std::string& runFolder, std::string* error) {
        options.runDirectory = runFolder;
        return CollectionSinkServer::start(options, error);
    });
}
