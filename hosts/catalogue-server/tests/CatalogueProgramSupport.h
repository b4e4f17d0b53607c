#pragma once
// Test helpers for the catalogue-server program: finding a system program and starting the
// server as a child process that reports its URL and CA on its first line.

#include "BundledCatalogue.h"
#include "ChildProcess.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace catalogueprogram {

inline const std::string& kBundled = bundledcatalogue::kRoot;
using bundledcatalogue::readFile;

inline std::string findProgram(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

struct Served {
    std::unique_ptr<ChildProcess> process;
    std::string url, ca;
};

inline Served startServer(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{CATALOGUE_SERVER_PROGRAM};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Served s;
    s.process = std::make_unique<ChildProcess>(argv);
    auto line = s.process->readLine(20);
    if (!line) return s;
    auto space = line->find(" ca=");
    if (space == std::string::npos) return s;
    s.url = line->substr(0, space);
    s.ca = line->substr(space + 4);
    return s;
}

}  // namespace catalogueprogram
