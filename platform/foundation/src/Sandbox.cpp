#include <platform_foundation/Sandbox.h>

#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/SandboxFile.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct SandboxState {
    std::mutex mutex;
    std::string override;        // set by resetForTesting
    std::string configuredRoot;  // the root as configured when it was last prepared
    std::string preparedRoot;    // that root's real form, whose standard folders exist
};

// Lives for the process: the kits' threads may still ask for their folders while it exits.
SandboxState& sandboxState() {
    static auto* state = new SandboxState();
    return *state;
}

std::string processShortName() {
    std::string exe;
    // A full buffer may hold a path cut short, whose last component is no name of the program.
    char buf[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n > 0 && std::size_t(n) < sizeof buf) exe.assign(buf, static_cast<std::size_t>(n));
    std::string name = lastPathComponent(exe);
    return name.empty() ? std::string("app") : name;
}

std::string userDataDirectory() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    } else {
        home = "/tmp";
    }
    return stringByAppendingPathComponent(home, ".local/share");
}

// mkdir -p (the user's alone, and never through a link below the root); failures surface
// later when the folder is used.
void makeDirectories(const std::string& path) { (void)SandboxFile::makeFolders(path.c_str()); }

// The sandbox's own top folders are the user's alone, also where an earlier version made them
// readable by others: what is below them is then out of others' reach too. The root is left as
// it is (the user may have named a folder of theirs). Looked at and changed through one
// descriptor of the folder itself: a link in its place is not opened.
void makePrivate(const std::string& folder) {
    const int fd = SandboxFile::openFolder(folder.c_str(), O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, SandboxFile::kFolderMode);
    ::close(fd);
}

// The root in its real form: links on the way to it are the user's choice, taken once here, so
// that below it no link is ever followed (nor refused: a store's own opening refuses a link
// anywhere in the path it is given). Made first when missing (kFolderMode); the text as given
// when it cannot be resolved.
std::string realRoot(const std::string& root) {
    (void)SandboxFile::makeFolders(root.c_str());
    char resolved[PATH_MAX];
    if (!::realpath(root.c_str(), resolved)) return root;
    return resolved;
}

std::string configuredRoot() {
    const std::string& override = sandboxState().override;
    if (!override.empty()) return override;
    if (const char* env = std::getenv(NSSandbox::kRootEnvironmentVariable); env && *env) {
        if (*env == '/') return stringByAppendingPathComponent(env, "");
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) return stringByAppendingPathComponent(cwd, env);
        return stringByAppendingPathComponent(env, "");
    }
    return stringByAppendingPathComponent(userDataDirectory(), processShortName());
}

// The path in its real form as far as it exists (links on the way to its deepest existing
// folder resolved), the rest as written; nothing is made. The path as written when even its
// existing folders cannot be resolved (too long for the system, say).
std::string realFormSoFar(const std::string& path) {
    std::string existing = path;
    std::string rest;
    for (;;) {
        char resolved[PATH_MAX];
        if (::realpath(existing.c_str(), resolved)) return stringByAppendingPathComponent(resolved, rest);
        if (errno != ENOENT) return path;
        const std::size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return path;
        rest = stringByAppendingPathComponent(existing.substr(slash + 1), rest);
        existing.resize(slash);
    }
}

std::string home(const std::string& root) { return stringByAppendingPathComponent(root, "Home"); }

std::string preparedRoot() {
    SandboxState& state = sandboxState();
    std::lock_guard lock(state.mutex);
    const std::string configured = configuredRoot();
    if (configured != state.configuredRoot || state.preparedRoot.empty()) {
        const std::string root = realRoot(configured);
        SandboxFile::setRoot(root);
        const std::string h = home(root);
        for (const char* sub : {"Documents", "Library/Caches", "Library/Preferences", "tmp"})
            makeDirectories(stringByAppendingPathComponent(h, sub));
        makeDirectories(stringByAppendingPathComponent(root, "AppGroups"));
        makeDirectories(stringByAppendingPathComponent(root, "System"));
        for (const char* own : {"Home", "AppGroups", "System"}) makePrivate(stringByAppendingPathComponent(root, own));
        state.configuredRoot = configured;
        state.preparedRoot = root;
    }
    return state.preparedRoot;
}

std::string inHome(const char* sub) { return stringByAppendingPathComponent(home(preparedRoot()), sub); }

}  // namespace

std::string NSSandbox::rootPath() { return preparedRoot(); }

std::string NSSandbox::rootPathToPrepare() {
    SandboxState& state = sandboxState();
    std::lock_guard lock(state.mutex);
    const std::string configured = configuredRoot();
    if (configured == state.configuredRoot && !state.preparedRoot.empty()) return state.preparedRoot;
    return realFormSoFar(configured);
}

std::string NSSandbox::deviceRootPath() {
    std::string root;
    if (const char* env = std::getenv(kDeviceRootEnvironmentVariable); env && *env) {
        root = stringByAppendingPathComponent(env, "");
    } else {
        root = stringByAppendingPathComponent(userDataDirectory(), ".device");
    }
    struct stat st;
    if (stat(root.c_str(), &st) != 0) {
        makeDirectories(stringByDeletingLastPathComponent(root));
        mkdir(root.c_str(), 0700);
    }
    return root;
}
std::string NSSandbox::homeDirectory() { return home(preparedRoot()); }
std::string NSSandbox::documentsDirectory() { return inHome("Documents"); }
std::string NSSandbox::libraryDirectory() { return inHome("Library"); }
std::string NSSandbox::cachesDirectory() { return inHome("Library/Caches"); }
std::string NSSandbox::preferencesDirectory() { return inHome("Library/Preferences"); }
std::string NSSandbox::applicationSupportDirectory() { return inHome("Library/Application Support"); }
std::string NSSandbox::temporaryDirectory() { return inHome("tmp") + "/"; }
std::string NSSandbox::systemDirectory() { return stringByAppendingPathComponent(preparedRoot(), "System"); }

std::optional<std::string> NSSandbox::containerPathForApplicationGroupIdentifier(const std::string& groupIdentifier) {
    if (groupIdentifier.empty() || groupIdentifier == "." || groupIdentifier == ".." ||
        groupIdentifier.find('/') != std::string::npos || groupIdentifier.find('\0') != std::string::npos)
        return std::nullopt;
    std::string path = stringByAppendingPathComponent(
        stringByAppendingPathComponent(preparedRoot(), "AppGroups"), groupIdentifier);
    makeDirectories(path);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return path;
}

void NSSandbox::resetForTesting(const std::string& root) {
    SandboxState& state = sandboxState();
    std::lock_guard lock(state.mutex);
    state.override = root.empty() ? std::string() : stringByAppendingPathComponent(root, "");
    state.configuredRoot.clear();
    state.preparedRoot.clear();
}

std::string NSHomeDirectory() { return NSSandbox::homeDirectory(); }
std::string NSTemporaryDirectory() { return NSSandbox::temporaryDirectory(); }

std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             uint64_t domainMask, bool expandTilde) {
    if (!(domainMask & NSUserDomainMask)) return {};
    const char* sub = nullptr;
    switch (directory) {
        case NSLibraryDirectory: sub = "Library"; break;
        case NSDocumentDirectory: sub = "Documents"; break;
        case NSCachesDirectory: sub = "Library/Caches"; break;
        case NSApplicationSupportDirectory: sub = "Library/Application Support"; break;
        default: return {};
    }
    if (!expandTilde) return {stringByAppendingPathComponent("~", sub)};
    return {inHome(sub)};
}
