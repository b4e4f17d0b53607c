#include <platform_foundation/Sandbox.h>

#include <platform_foundation/NSPathUtilities.h>
#include <platform_foundation/SandboxFile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

// The longest chain of symbolic links followed in one path, as the system's own resolution
// (its MAXSYMLINKS): a longer one is taken for a loop.
constexpr int kMostLinksFollowed = 40;

// The real form of `path` (a relative one taken from the working folder), resolved a folder at a
// time as the system resolves a path: each link followed where it stands, "." and repeated slashes
// dropped, ".." taken from the folder reached so far (after the link before it). A folder of the
// path that does not exist yet counts as the one made there later, so "missing/.." is where
// "missing" stands; a link must lead to what exists, as nothing is made through it. Nothing is
// made; the form may be longer than the system takes in one path (each folder is reached from the
// one before). 0, or why the path has no real form: a loop of links (ELOOP), a name longer than a
// folder entry (ENAMETOOLONG), something other than a folder on the way or at the end (ENOTDIR), a
// link to nothing (ENOENT), a folder that cannot be searched (EACCES), a working folder that has no
// path (getcwd's errno: removed, or out of this process's reach).
int realFormOf(const std::string& path, std::string& real) {
    if (path.empty() || path[0] != '/') {
        // The working folder's path as the system has it is its real form: resolving the rest
        // from there is resolving it from the working folder.
        const std::unique_ptr<char, decltype(&std::free)> working(::getcwd(nullptr, 0), &std::free);
        if (!working || working.get()[0] != '/') {
            real.clear();
            return working ? ENOENT : errno;
        }
        return realFormOf(std::string(working.get()) + "/" + path, real);
    }
    struct Part {
        std::string name;
        bool ofLink;  // from a link's target
    };
    std::vector<Part> parts;  // still to resolve, the next one last
    auto pushParts = [&parts](const std::string& text, bool ofLink) {
        std::vector<Part> ahead;
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t slash = std::min(text.find('/', start), text.size());
            if (slash > start) ahead.push_back({text.substr(start, slash - start), ofLink});
            start = slash + 1;
        }
        parts.insert(parts.end(), std::make_move_iterator(ahead.rbegin()), std::make_move_iterator(ahead.rend()));
    };
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);  // the deepest of `real` made
    if (folder < 0) return errno;
    auto moveTo = [&folder](int next) {
        ::close(folder);
        folder = next;
    };
    std::size_t missing = 0;  // trailing names of `real` not made yet
    int links = 0;
    int why = 0;
    real.clear();
    pushParts(path, false);
    while (why == 0 && !parts.empty()) {
        const Part part = std::move(parts.back());
        parts.pop_back();
        const std::string& name = part.name;
        if (name == ".") continue;
        if (name == "..") {
            if (real.empty()) continue;  // "/.." is "/"
            if (missing > 0) {
                --missing;
            } else {
                const int above = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (above < 0) {
                    why = errno;
                    break;
                }
                moveTo(above);
            }
            real.resize(real.rfind('/'));
            continue;
        }
        if (name.size() > NAME_MAX) {
            why = ENAMETOOLONG;
            break;
        }
        struct stat st {};
        if (missing > 0 || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (missing == 0 && errno != ENOENT) {
                why = errno;
                break;
            }
            if (part.ofLink) {
                why = ENOENT;
                break;
            }
            ++missing;
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(folder, name.c_str(), target, sizeof target);
            if (n < 0 || static_cast<std::size_t>(n) == sizeof target || ++links > kMostLinksFollowed) {
                why = n < 0 ? errno : links > kMostLinksFollowed ? ELOOP : ENAMETOOLONG;
                break;
            }
            if (target[0] == '/') {
                const int top = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (top < 0) {
                    why = errno;
                    break;
                }
                moveTo(top);
                real.clear();
            }
            pushParts(std::string(target, static_cast<std::size_t>(n)), true);
            continue;
        } else if (!S_ISDIR(st.st_mode)) {
            why = ENOTDIR;
            break;
        } else {
            const int next = ::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) {
                why = errno;
                break;
            }
            moveTo(next);
        }
        real += '/';
        real += name;
    }
    ::close(folder);
    if (real.empty()) real = "/";
    return why;
}

// The root in its real form: links on the way to it are the user's choice, taken once here, so
// that below it no link is ever followed (nor refused: a store's own opening refuses a link
// anywhere in the path it is given). Made first when missing (kFolderMode), as that real form
// (a missing folder followed by ".." is never made). Nothing, and nothing made, when it has no
// real form or one longer than the system takes in one path.
std::optional<std::string> realRoot(const std::string& root) {
    std::string real;
    if (realFormOf(root, real) != 0 || real.size() >= PATH_MAX) return std::nullopt;
    (void)SandboxFile::makeFolders(real.c_str());
    return real;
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

std::string home(const std::string& root) { return stringByAppendingPathComponent(root, "Home"); }

std::string preparedRoot() {
    SandboxState& state = sandboxState();
    std::lock_guard lock(state.mutex);
    const std::string configured = configuredRoot();
    if (configured != state.configuredRoot || state.preparedRoot.empty()) {
        // A root with no usable real form is answered as configured, and nothing is made in it:
        // making its folders would make those of the text as written ("made" in "made/../x").
        const std::optional<std::string> real = realRoot(configured);
        const std::string root = real.value_or(configured);
        SandboxFile::setRoot(root);
        if (real) {
            const std::string h = home(root);
            for (const char* sub : {"Documents", "Library/Caches", "Library/Preferences", "tmp"})
                makeDirectories(stringByAppendingPathComponent(h, sub));
            makeDirectories(stringByAppendingPathComponent(root, "AppGroups"));
            makeDirectories(stringByAppendingPathComponent(root, "System"));
            for (const char* own : {"Home", "AppGroups", "System"})
                makePrivate(stringByAppendingPathComponent(root, own));
        }
        state.configuredRoot = configured;
        state.preparedRoot = root;
    }
    return state.preparedRoot;
}

std::string inHome(const char* sub) { return stringByAppendingPathComponent(home(preparedRoot()), sub); }

}  // namespace

std::string NSSandbox::rootPath() { return preparedRoot(); }

std::string NSSandbox::rootPathToPrepare(int* unresolved) {
    if (unresolved) *unresolved = 0;
    SandboxState& state = sandboxState();
    std::lock_guard lock(state.mutex);
    const std::string configured = configuredRoot();
    if (configured == state.configuredRoot && !state.preparedRoot.empty()) return state.preparedRoot;
    std::string real;
    const int why = realFormOf(configured, real);
    if (why == 0) return real;
    if (unresolved) *unresolved = why;
    return configured;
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
