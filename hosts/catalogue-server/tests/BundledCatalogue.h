#pragma once
// Test helper: the catalogue bundled in the source tree, the URL path of each of its
// documents, and reading a file whole. Any thread; reads the tree each call.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bundledcatalogue {

inline const std::string kRoot = PROJECT_SOURCE_DIR "/resources/catalogue";

// Lines of `text` holding `needle`.
inline std::size_t countLines(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
    return n;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// (URL path, file relative to kRoot) for every document the server answers with.
inline std::vector<std::pair<std::string, std::string>> paths() {
    namespace fs = std::filesystem;
    std::vector<std::pair<std::string, std::string>> out;
    out.push_back({"/jailbreaks.json", "jailbreaks.json"});
    out.push_back({"/api/ios/v4/releases", "api/ios/v4/releases.json"});
    for (const char* version : {"v3", "v4"}) {
        fs::path dir = fs::path(kRoot) / "api/ios" / version / "device";
        for (const auto& entry : fs::directory_iterator(dir)) {
            std::string id = entry.path().stem().string();
            out.push_back({std::string("/api/ios/") + version + "/device/" + id,
                           std::string("api/ios/") + version + "/device/" + entry.path().filename().string()});
        }
    }
    return out;
}

}  // namespace bundledcatalogue
