#include <monitoring_services/ZUDPathConfig.h>

#include <map>
#include <mutex>

#include <platform_foundation/NSFileManager.h>
#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/Sandbox.h>
#include <platform_foundation/SandboxFile.h>

namespace {

struct PathCache {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> paths;  // "" is the main folder
};

PathCache& pathCache() {
    static PathCache* cache = new PathCache();  // never destroyed: the kit's queues write logs until exit
    return *cache;
}

std::string cachedPath(const std::string& sub) {
    PathCache& cache = pathCache();
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.paths.find(sub); it != cache.paths.end()) return it->second;
    const std::string main = stringByAppendingPathComponent(NSSandbox::cachesDirectory(), "ZUDCaches");
    std::string path = sub.empty() ? main : stringByAppendingPathComponent(main, sub);
    if (!sub.empty()) {
        // A link, a FIFO or a device in the folder's place holds none of the kit's files: it
        // gives way to a fresh folder (what a link points at is never reached).
        SandboxFile::removeStrayItem(path);
        auto files = NSFileManager::defaultManager();
        if (!files->fileExistsAtPath(path)) (void)files->createDirectoryAtPath(path, true);
    }
    cache.paths.emplace(sub, path);
    return path;
}

}  // namespace

std::string ZUDPathConfig::mainDirectoryPath() { return cachedPath(""); }
std::string ZUDPathConfig::crashFileDirectoryPath() { return cachedPath("crash"); }
std::string ZUDPathConfig::stuckFileDirectoryPath() { return cachedPath("stuck"); }
std::string ZUDPathConfig::waFileDirectoryPath() { return cachedPath("wa"); }
std::string ZUDPathConfig::logFileDirectoryPath() { return cachedPath("json"); }
std::string ZUDPathConfig::configFileDirectoryPath() { return cachedPath("config"); }
std::string ZUDPathConfig::launchTempFileDirectoryPath() { return cachedPath("launchTemp"); }
std::string ZUDPathConfig::memoryTempFileDirectoryPath() { return cachedPath("memoryTemp"); }
std::string ZUDPathConfig::networkTempFileDirectoryPath() { return cachedPath("networkTemp"); }

void ZUDPathConfig::resetForTesting() {
    PathCache& cache = pathCache();
    std::lock_guard lock(cache.mutex);
    cache.paths.clear();
}
