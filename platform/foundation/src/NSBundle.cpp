/*
 * Finds and caches bundles, which are folders holding an Info.plist and per-language .lproj
 * subfolders, and answers resource, localization and string lookups in them. A process-wide
 * registry, guarded by one mutex, holds the main bundle, bundles keyed by canonical path and
 * bundles registered per class name. mainBundle resolves its path from a testing override, then an
 * environment variable, then the running program's location. Each bundle reads its Info.plist, its
 * localization list and any .strings table it is asked for only when first needed, and caches them
 * under its own mutex. Lookups that depend on language go through preferredLocalizations, which
 * matches the folder's localizations against the user's preferred languages.
 */
#include <platform_foundation/NSBundle.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <platform_foundation/NSLocale.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/NSStringCase.h>


namespace fs = std::filesystem;

namespace {

// Shared state behind every lookup by path, class or identifier; every field is read and written
// only while mutex is held. byPath is keyed by canonical path, so two spellings of one folder
// share a single bundle.
struct Registry {
    std::mutex mutex;
    // When set, used instead of the computed main bundle path until setMainBundlePathForTesting
    // clears it.
    std::optional<std::string> testingPath;
    std::shared_ptr<NSBundle> main;
    std::map<std::string, std::shared_ptr<NSBundle>> byPath;
    std::map<std::string, std::shared_ptr<NSBundle>> byClass;
};

// Never destroyed: threads still running while the process exits ask for the main bundle.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// The error_code overload turns a failed check, such as a broken link or a denied folder, into
// false instead of an exception.
bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool pathExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Builds the key that bundles are cached under: absolute, with dot and dot-dot resolved and links
// followed as far as the path exists, or the input as given on error. Trailing slashes are then
// trimmed but a lone "/" stays, so "/opt/app/resources/" and "/opt/app/resources" give one key.
std::string canonical(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    std::string s = ec ? path : p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

fs::path executablePath() {
    std::error_code ec;
    // Linux exposes the running program's path as this link; without it the result is empty.
    return fs::read_symlink("/proc/self/exe", ec);
}

std::string defaultMainBundlePath() {
    if (const char* env = std::getenv(NSBundle::kPathEnvironmentVariable); env && *env) return env;
    fs::path exe = executablePath();
    std::error_code ec;
    // Appending an empty part adds a trailing separator, so the parent_path taken later is the
    // working folder itself: "/home/u/proj" becomes "/home/u/proj/", whose parent is
    // "/home/u/proj".
    if (exe.empty()) exe = fs::current_path(ec) / "";  // the rules from the working folder
    return NSBundle::mainBundlePathForProgram(exe.string());
}

// Lets language tags compare regardless of case and separator: "en_US" and "EN-us" both become
// "en-us".
std::string normalizeLanguage(std::string s) {
    for (char& c : s) c = c == '_' ? '-' : NSString::lowercaseASCII(c);
    return s;
}

std::optional<Value::Data> readFile(const fs::path& path) { return NSDataFile::dataWithContentsOfFile(path.string()); }

}  // namespace

// Builds the main bundle once and returns that same object until setMainBundlePathForTesting
// resets it. The path is read under the lock, but the bundle is built outside it because
// bundleWithPath takes the same non-recursive mutex. If two threads race, the first to store wins
// and both return that one.
std::shared_ptr<NSBundle> NSBundle::mainBundle() {
    Registry& r = registry();
    std::string path;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.main) return r.main;
        path = r.testingPath ? *r.testingPath : defaultMainBundlePath();
    }
    auto bundle = bundleWithPath(path);
    if (!bundle) bundle = std::make_shared<NSBundle>(canonical(path));  // a folder that is not there yet
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.main) r.main = bundle;
    return r.main;
}

// Tries, in order: a resources folder beside the program, the installed layout, then the nearest
// ancestor whose resources folder has an Info.plist, and finally the program's own folder. For
// /opt/app/build/bin/tool with none of the first two, the walk checks
// /opt/app/build/bin/resources/Info.plist, then /opt/app/build/resources/Info.plist, and returns
// /opt/app/build/resources if that one exists.
std::string NSBundle::mainBundlePathForProgram(const std::string& program) {
    fs::path dir = fs::path(program).parent_path();
    if (isDirectory(dir / "resources")) return (dir / "resources").string();
    // An installed program: <prefix>/bin/<name> with its bundle in <prefix>/share/<name>.
    if (dir.filename() == "bin") {
        fs::path installed = dir.parent_path() / "share" / fs::path(program).filename();
        if (pathExists(installed / "Info.plist")) return installed.string();
    }
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        if (pathExists(p / "resources" / "Info.plist")) return (p / "resources").string();
        // The root is its own parent, so without this check the walk would never end; a relative
        // path instead stops when its parent becomes empty.
        if (p == p.parent_path()) break;
    }
    return dir.string();
}

// Sets the main bundle path, or clears it with nullopt, and drops every cached bundle and class
// registration so the next lookup builds fresh ones. Bundles already handed out keep working but
// are no longer the registered ones.
void NSBundle::setMainBundlePathForTesting(std::optional<std::string> path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.testingPath = std::move(path);
    r.main.reset();
    r.byPath.clear();
    r.byClass.clear();
}

// Returns null for an empty path or one that is not an existing folder. Otherwise it returns the
// one bundle cached under the canonical path, created on first request and evicted only by
// setMainBundlePathForTesting.
std::shared_ptr<NSBundle> NSBundle::bundleWithPath(const std::string& path) {
    if (path.empty() || !isDirectory(path)) return nullptr;
    std::string key = canonical(path);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& slot = r.byPath[key];
    if (!slot) slot = std::make_shared<NSBundle>(key);
    return slot;
}

std::shared_ptr<NSBundle> NSBundle::bundleWithIdentifier(const std::string& identifier) {
    // Makes sure the main bundle exists, so it can be found by identifier even if nobody asked for
    // it yet.
    mainBundle();
    std::vector<std::shared_ptr<NSBundle>> bundles;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Candidates are copied out under the registry lock and matched afterwards, since
        // bundleIdentifier reads Info.plist under each bundle's own mutex. The main bundle is
        // tried first, the others in canonical-path order, so that order decides between bundles
        // sharing an identifier.
        if (r.main) bundles.push_back(r.main);
        for (auto& [path, bundle] : r.byPath) bundles.push_back(bundle);
    }
    for (auto& b : bundles)
        if (b->bundleIdentifier() == identifier) return b;
    return nullptr;
}

// Returns the bundle registered for the class name, otherwise the main bundle; mainBundle never
// returns null, so neither does this.
std::shared_ptr<NSBundle> NSBundle::bundleForClass(const std::string& className) {
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.byClass.find(className);
        if (it != r.byClass.end()) return it->second;
    }
    return mainBundle();
}

// A null bundle removes the registration, so bundleForClass falls back to the main bundle again.
void NSBundle::registerBundleForClass(const std::string& className, std::shared_ptr<NSBundle> bundle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (bundle) r.byClass[className] = std::move(bundle);
    else r.byClass.erase(className);
}

// Returns one entry of available, spelled as given there, or nothing when available is empty.
// Preferences are tried in order, each trimmed one subtag at a time from the right, and the first
// with any match wins. Example: available {"en", "pt-BR"}, preferences {"pt-PT", "en"}: "pt-pt"
// matches nothing, then "pt" matches nothing exactly and the prefix test is off, so "en" is
// returned.
std::vector<std::string> NSBundle::preferredLocalizationsFromArray(const std::vector<std::string>& available,
                                                                   const std::vector<std::string>& preferences,
                                                                   const std::string& developmentLocalization) {
    if (available.empty()) return {};
    for (const std::string& preference : preferences) {
        std::string wanted = normalizeLanguage(preference);
        bool fullPreference = true;
        while (!wanted.empty()) {
            for (const std::string& a : available)
                if (normalizeLanguage(a) == wanted) return {a};
            // "ru" may be served by "ru-RU"; only for the preference as given, so that a
            // dropped script never picks another script ("zh-Hant-HK" never gets "zh-Hans").
            if (fullPreference) {
                for (const std::string& a : available)
                    if (normalizeLanguage(a).rfind(wanted + "-", 0) == 0) return {a};
            }
            // Drops the last subtag: "zh-hant-hk" becomes "zh-hant", then "zh", and a tag with no
            // dash ends this preference.
            std::size_t dash = wanted.rfind('-');
            if (dash == std::string::npos) break;
            wanted.resize(dash);
            fullPreference = false;
        }
    }
    // No preference matched: the development localization if it is available, else the first entry
    // of available, which need not be sorted.
    for (const std::string& a : available)
        if (normalizeLanguage(a) == normalizeLanguage(developmentLocalization)) return {a};
    return {available.front()};
}

NSBundle::NSBundle(std::string path) : path_(std::move(path)) {}

std::string NSBundle::description() const { return "NSBundle <" + path_ + ">"; }

// The program named by CFBundleExecutable inside the bundle folder, or nullopt when the key is
// missing, empty or not a string; the file is not checked to exist.
std::optional<std::string> NSBundle::executablePath() const {
    const Value& name = infoDictionary().objectForKey("CFBundleExecutable");
    if (!name.isString() || name.asString().empty()) return std::nullopt;
    return (fs::path(path_) / name.asString()).string();
}

// Reads Info.plist once per bundle. A missing, unreadable or non-dictionary file becomes an empty
// dictionary, so callers always get a dictionary and later edits to the file are not seen. The
// returned reference stays valid because info_ is set only this once.
const Value& NSBundle::infoDictionary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!info_) {
        Value plist;
        if (auto bytes = readFile(fs::path(path_) / "Info.plist"))
            plist = NSPropertyListSerialization::propertyListWithData(*bytes);
        info_ = plist.isDictionary() ? plist : Value(Value::Dictionary{});
    }
    return *info_;
}

// A key found in the InfoPlist.strings of a preferred localization wins over Info.plist; the
// localizations are tried in the order preferredLocalizations gives.
Value NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
    for (const std::string& loc : preferredLocalizations()) {
        if (const auto* table = stringsTable((fs::path(path_) / (loc + ".lproj") / "InfoPlist.strings").string())) {
            auto it = table->find(key);
            if (it != table->end()) return Value(it->second);
        }
    }
    return infoDictionary().objectForKey(key);
}

std::optional<std::string> NSBundle::bundleIdentifier() const {
    const Value& id = infoDictionary().objectForKey("CFBundleIdentifier");
    if (!id.isString()) return std::nullopt;
    return id.asStdString();
}

std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& type) const {
    return pathForResource(name, type, std::string());
}

std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& type,
                                                     const std::string& directory) const {
    return pathForResource(name, type, directory, std::string());
}

// Type is accepted with or without its dot. The unlocalized file is tried first, then each
// localization folder: the explicit localization alone, or the preferred ones followed by the
// development localization. Example: name "icon", type ".png", directory "images" checks
// images/icon.png, then images/<loc>.lproj/icon.png.
std::optional<std::string> NSBundle::pathForResource(const std::string& name, const std::string& type,
                                                     const std::string& directory,
                                                     const std::string& localization) const {
    if (name.empty()) return std::nullopt;
    std::string ext = !type.empty() && type.front() == '.' ? type.substr(1) : type;
    std::string file = ext.empty() ? name : name + "." + ext;
    fs::path base = directory.empty() || directory == "." ? fs::path(path_) : fs::path(path_) / directory;
    // With an explicit localization the file outside any .lproj is never returned.
    if (localization.empty() && pathExists(base / file)) return (base / file).string();
    std::vector<std::string> locs;
    if (!localization.empty()) {
        locs.push_back(localization);
    } else {
        locs = preferredLocalizations();
        locs.push_back(developmentLocalization());
    }
    for (const std::string& loc : locs) {
        fs::path candidate = base / (loc + ".lproj") / file;
        if (pathExists(candidate)) return candidate.string();
    }
    return std::nullopt;
}

// Lists direct children only; an empty type accepts every entry, folders included. A missing
// folder or an error partway ends the listing, keeping what was found, and the sort gives a stable
// order because directory iteration order is unspecified.
std::vector<std::string> NSBundle::pathsForResourcesOfType(const std::string& type, const std::string& directory) const {
    std::string ext = !type.empty() && type.front() == '.' ? type.substr(1) : type;
    fs::path base = directory.empty() || directory == "." ? fs::path(path_) : fs::path(path_) / directory;
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path p = it->path();
        if (ext.empty() || p.extension() == "." + ext) paths.push_back(p.string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Names of the .lproj folders other than Base, sorted. The list is cached against a stamp of the
// bundle folder and reused while the stamp is unchanged. It is stored only when the stamp reports
// itself settled at the moment listing began, so a change landing during the listing is not frozen
// into the cache.
std::vector<std::string> NSBundle::localizations() const {
    const std::optional<FolderStamp> stamp = FolderStamp::of(path_, true);
    if (stamp) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (localizationsStamp_ == stamp) return localizations_;
    }
    // Taken before the listing starts, so the settled check covers the whole listing.
    const struct timespec listedAt = FolderStamp::now();
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path p = it->path();
        if (p.extension() == ".lproj" && isDirectory(p) && p.stem() != "Base") names.push_back(p.stem().string());
    }
    std::sort(names.begin(), names.end());
    std::lock_guard<std::mutex> lock(mutex_);
    if (stamp && stamp->isSettledAt(listedAt)) {
        localizationsStamp_ = stamp;
        localizations_ = names;
    } else {
        // A stamp that cannot be trusted empties the cache, so the next call lists the folder
        // again.
        localizationsStamp_.reset();
    }
    return names;
}

// Info.plist's CFBundleDevelopmentRegion, or "en" when it is missing, empty or not a string.
std::string NSBundle::developmentLocalization() const {
    const Value& region = infoDictionary().objectForKey("CFBundleDevelopmentRegion");
    return region.isString() && !region.asString().empty() ? region.asStdString() : "en";
}

// Recomputed on every call and asks NSLocale afresh each time, so a change of preferred languages
// shows on the next lookup.
std::vector<std::string> NSBundle::preferredLocalizations() const {
    return preferredLocalizationsFromArray(localizations(), NSLocale::preferredLanguages(), developmentLocalization());
}

// Searches the table in each preferred localization's folder, then the development localization's
// folder, then the bundle folder itself, and the first table holding the key wins. With no match
// it returns value, or key itself when value is empty: key "OK" found nowhere with value ""
// returns "OK".
std::string NSBundle::localizedStringForKey(const std::string& key, const std::string& value,
                                            const std::string& table) const {
    const std::string file = (table.empty() ? std::string("Localizable") : table) + ".strings";
    std::vector<fs::path> candidates;
    for (const std::string& loc : preferredLocalizations()) candidates.push_back(fs::path(path_) / (loc + ".lproj") / file);
    candidates.push_back(fs::path(path_) / (developmentLocalization() + ".lproj") / file);
    candidates.push_back(fs::path(path_) / file);
    for (const fs::path& candidate : candidates) {
        if (const auto* strings = stringsTable(candidate.string())) {
            auto it = strings->find(key);
            if (it != strings->end()) return it->second;
        }
    }
    return value.empty() ? key : value;
}

// Parses each path at most once per bundle and caches missing files too, as nullopt, so they are
// not checked again. The lock is released while parsing; if two threads parse one path, emplace
// keeps whichever was stored first. Returned pointers stay valid because entries are never erased
// here and container elements keep their address as others are added.
const StringsFile::Table* NSBundle::stringsTable(const std::string& path) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = tables_.find(path);
        if (it != tables_.end()) return it->second ? &*it->second : nullptr;
    }
    std::optional<StringsFile::Table> table;
    if (pathExists(path)) table = StringsFile::tableWithContentsOfFile(path);
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, inserted] = tables_.emplace(path, std::move(table));
    return it->second ? &*it->second : nullptr;
}
