// The bundled offline catalogue: every document maps into its model, the two versions of a
// device's document agree, a few known facts hold, and the generator's rerun gives the
// committed bytes.

#include <gtest/gtest.h>

#include <app/models/IpswModel.h>
#include <app/models/IpswV4Model.h>
#include <app/models/RHModel.h>
#include <platform_foundation/NSJSONSerialization.h>

#include "CatalogueTestServer.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// Reads the committed catalogue under the source tree's resources and checks it both structurally
// and against the app's model classes. documentsIn gathers a folder's JSON files in sorted path
// order. readJSON parses one file with the platform's JSON serializer and records a non-fatal
// failure on a parse error. buildsOf flattens a firmware array into version, build id and signed
// triples that the tests compare as whole vectors. versionParts turns a dotted version into
// integers, so comparing those vectors orders versions numerically. The generator test instead
// runs an external script into a temporary folder and compares its output byte for byte with the
// committed files.
const std::string kCatalogue = std::string(PROJECT_SOURCE_DIR) + "/resources/catalogue";

// A parse error only adds a test failure tagged with the path; the Value is still returned, so
// callers carry on with whatever the serializer produced.
Value readJSON(const fs::path& path) {
    NSErrorPtr error;
    Value v = NSJSONSerialization::JSONObjectWithData(apptest::readFile(path.string()), 0, &error);
    EXPECT_FALSE(error) << path;
    return v;
}

// Only the folder's direct entries are listed, not its subfolders. Sorting is needed because
// directory_iterator order is unspecified, and sorted paths keep the test order and the failure
// traces stable.
std::vector<fs::path> documentsIn(const std::string& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kCatalogue + "/" + folder))
        if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Splits at each dot and converts each piece with std::stoi, so "12.5.7" gives {12,5,7}. Comparing
// these vectors lexicographically ranks 12.10 above 12.9, which plain string comparison would not.
// The loop runs while at <= size so that the piece after the last dot is still read. An empty
// string makes stoi throw.
std::vector<int> versionParts(const std::string& version) {
    std::vector<int> parts;
    std::size_t at = 0;
    while (at <= version.size()) {
        std::size_t dot = version.find('.', at);
        if (dot == std::string::npos) dot = version.size();
        parts.push_back(std::stoi(version.substr(at, dot - at)));
        at = dot + 1;
    }
    return parts;
}

// The defaulted equality compares all three fields, so two firmware lists match only when their
// versions, build ids and signed flags agree in the same order.
struct Build {
    std::string version, buildid;
    bool isSigned;
    bool operator==(const Build&) const = default;
};

// Reads each entry's version, buildid and signed keys in array order. The order is kept because
// the tests check that builds are listed newest first.
std::vector<Build> buildsOf(const Value& firmwares) {
    std::vector<Build> out;
    for (const auto& f : firmwares.asArray())
        out.push_back({f.objectForKey(Value("version")).stringValue(), f.objectForKey(Value("buildid")).stringValue(),
                       f.objectForKey(Value("signed")).boolValue()});
    return out;
}

TEST(OfflineCatalogue, EveryDeviceDocumentMapsInBothVersions) {
    const auto v4 = documentsIn("api/ios/v4/device");
    const auto v3 = documentsIn("api/ios/v3/device");
    EXPECT_EQ(v4.size(), 127u);
    EXPECT_EQ(v3.size(), 127u);
    for (const auto& path : v4) {
        SCOPED_TRACE(path.string());
        NSErrorPtr error;
        // Besides mapping, the model's identifier must equal the file name without .json; for
        // example, iPhone10,3.json must give "iPhone10,3".
        auto device = MMModel::modelWithDictionary<IpswV4Model>(readJSON(path), &error);
        ASSERT_TRUE(device) << (error ? error->localizedDescription() : "");
        EXPECT_EQ(device->identifier(), path.stem().string());
        EXPECT_FALSE(device->firmwares().empty());
    }
    for (const auto& path : v3) {
        SCOPED_TRACE(path.string());
        const std::string identifier = path.stem().string();
        NSErrorPtr error;
        // A v3 document wraps the device under a key named by its identifier, so the model is
        // mapped from that inner object.
        auto device = MMModel::modelWithDictionary<IpswModel>(readJSON(path).objectForKey(Value(identifier)), &error);
        ASSERT_TRUE(device) << (error ? error->localizedDescription() : "");
    }
}

// Both versions of a device's document list the same builds, newest first, and mark the same
// ones signed: the newest, and at most the one before it.
TEST(OfflineCatalogue, BothVersionsAgreeAndListNewestFirst) {
    for (const auto& path : documentsIn("api/ios/v4/device")) {
        const std::string identifier = path.stem().string();
        SCOPED_TRACE(identifier);
        const Value v4 = readJSON(path);
        // The v3 file is looked up by the v4 identifier, so a device missing from v3 also fails
        // here. v3 spells the board key BoardConfig, where v4 uses boardconfig.
        const Value v3 = readJSON(kCatalogue + "/api/ios/v3/device/" + identifier + ".json").objectForKey(Value(identifier));
        const auto builds = buildsOf(v4.objectForKey(Value("firmwares")));
        EXPECT_EQ(builds, buildsOf(v3.objectForKey(Value("firmwares"))));
        EXPECT_EQ(v4.objectForKey(Value("name")), v3.objectForKey(Value("name")));
        EXPECT_EQ(v4.objectForKey(Value("boardconfig")), v3.objectForKey(Value("BoardConfig")));
        ASSERT_FALSE(builds.empty());
        EXPECT_TRUE(builds[0].isSigned);
        // Requiring strictly greater numeric versions also rules out duplicates. From index 2 on
        // nothing may be signed, so at most the first two builds are signed, and the first must
        // be.
        for (std::size_t i = 1; i < builds.size(); ++i) {
            EXPECT_GT(versionParts(builds[i - 1].version), versionParts(builds[i].version)) << builds[i].version;
            if (i >= 2) EXPECT_FALSE(builds[i].isSigned) << builds[i].version;
        }
    }
}

TEST(OfflineCatalogue, KnownFactsOfAFewDevices) {
    const struct {
        const char* identifier;
        const char* name;
        const char* board;
        const char* newest;
        const char* newestBuild;
        const char* oldest;
        const char* oldestBuild;
        std::size_t signedBuilds;
    } cases[] = {
        {"iPhone1,1", "iPhone 1", "M68AP", "3.1.3", "7E18", "1.0", "1A543a", 1},
        {"iPad1,1", "iPad 1", "K48AP", "5.1.1", "9B206", "3.2", "7B367", 1},
        {"iPhone6,1", "iPhone 5s", "N51AP", "12.5.7", "16H81", "7.0.2", "11A501", 1},
        {"iPhone10,3", "iPhone X", "D22AP", "16.7.2", "20H115", "11.0.1", "15A402", 1},
        {"iPhone12,1", "iPhone 11", "N104AP", "17.2", "21C62", "13.0", "17A577", 2},
        {"iPhone14,3", "iPhone 13 Pro Max", "D64AP", "17.2", "21C62", "15.0", "19A346", 2},
        {"AppleTV5,3", "Apple TV 4 (2015)", "J42dAP", "17.2", "21K365", "9.0", "13T396", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        const Value doc = readJSON(kCatalogue + "/api/ios/v4/device/" + c.identifier + ".json");
        EXPECT_EQ(doc.objectForKey(Value("name")).stringValue(), c.name);
        EXPECT_EQ(doc.objectForKey(Value("boardconfig")).stringValue(), c.board);
        const auto builds = buildsOf(doc.objectForKey(Value("firmwares")));
        ASSERT_FALSE(builds.empty());
        EXPECT_EQ(builds.front().version, c.newest);
        EXPECT_EQ(builds.front().buildid, c.newestBuild);
        EXPECT_EQ(builds.back().version, c.oldest);
        EXPECT_EQ(builds.back().buildid, c.oldestBuild);
        // count_if returns a signed difference type, so the expected count is cast to match it
        // before comparing.
        EXPECT_EQ(std::count_if(builds.begin(), builds.end(), [](const Build& b) { return b.isSigned; }),
                  static_cast<std::ptrdiff_t>(c.signedBuilds));
    }
    // A release goes only to the devices that can run it: the last release of a line kept for
    // older devices stays off the newer ones.
    const auto x = buildsOf(readJSON(kCatalogue + "/api/ios/v4/device/iPhone10,3.json").objectForKey(Value("firmwares")));
    EXPECT_TRUE(std::none_of(x.begin(), x.end(), [](const Build& b) { return b.version == "12.5.7"; }));
    EXPECT_TRUE(std::any_of(x.begin(), x.end(), [](const Build& b) { return b.version == "12.4.1"; }));
}

// Every version the catalogue lists, across all devices.
std::set<std::string> catalogueVersions() {
    // The set drops versions repeated across devices and serves the membership checks in the
    // release and jailbreak test.
    std::set<std::string> versions;
    for (const auto& path : documentsIn("api/ios/v4/device"))
        for (const auto& b : buildsOf(readJSON(path).objectForKey(Value("firmwares")))) versions.insert(b.version);
    return versions;
}

TEST(OfflineCatalogue, ReleaseHistoryAndJailbreaksFitTheReleases) {
    const auto versions = catalogueVersions();
    const Value history = readJSON(kCatalogue + "/api/ios/v4/releases.json");
    std::size_t releases = 0;
    std::set<std::string> systems;
    // "9999" sorts after any date string that starts with a four-digit year, so the first day
    // always passes the strictly-decreasing check. Fixed-width YYYY-MM-DD strings compare in date
    // order.
    std::string previousDate = "9999";
    for (const auto& day : history.asArray()) {
        const std::string date = day.objectForKey(Value("date")).stringValue();
        EXPECT_LT(date, previousDate);
        previousDate = date;
        for (const auto& r : day.objectForKey(Value("releases")).asArray()) {
            const std::string name = r.objectForKey(Value("name")).stringValue();
            SCOPED_TRACE(name);
            systems.insert(r.objectForKey(Value("type")).stringValue());
            // A release name's last space-separated word is taken as its version, e.g. "iOS 17.2"
            // gives "17.2". With no space, rfind returns npos and npos + 1 wraps to 0, so the
            // whole name is used.
            EXPECT_TRUE(versions.count(name.substr(name.rfind(' ') + 1)));
            // A release's own date may carry a time after the day; only its first ten characters
            // must equal the enclosing day's date.
            EXPECT_EQ(r.objectForKey(Value("date")).stringValue().substr(0, 10), date);
            ++releases;
        }
    }
    EXPECT_GE(releases, 40u);
    for (const char* system : {"iOS", "iPadOS", "tvOS"}) EXPECT_TRUE(systems.count(system)) << system;

    const Value jailbreaks = readJSON(kCatalogue + "/jailbreaks.json").objectForKey(Value("jailbreaks"));
    EXPECT_GE(jailbreaks.asArray().size(), 8u);
    for (const auto& tool : jailbreaks.asArray()) {
        SCOPED_TRACE(tool.objectForKey(Value("name")).stringValue());
        const std::string start = tool.objectForKey(Value("ios")).objectForKey(Value("start")).stringValue();
        const std::string end = tool.objectForKey(Value("ios")).objectForKey(Value("end")).stringValue();
        // Both ends of each tool's range must be versions the catalogue lists, and the start must
        // not be numerically later than the end.
        EXPECT_TRUE(versions.count(start)) << start;
        EXPECT_TRUE(versions.count(end)) << end;
        EXPECT_LE(versionParts(start), versionParts(end));
    }
}

TEST(OfflineCatalogue, ReleaseListsMapOnceWrapped) {
    for (const char* file : {"api/ios/v4/releases.json", "api/ios/v4/releases-80.json"}) {
        SCOPED_TRACE(file);
        Value list = readJSON(kCatalogue + "/" + file);
        ASSERT_TRUE(list.isArray());
        NSErrorPtr error;
        // The release files hold a bare array, while RHModel maps from a dictionary, so the array
        // is wrapped under "rhitems" first. Every array entry must survive as an item.
        auto history = MMModel::modelWithDictionary<RHModel>(Value(Value::Dictionary{{Value("rhitems"), list}}), &error);
        ASSERT_TRUE(history);
        EXPECT_EQ(history->rhitems().size(), list.asArray().size());
    }
    EXPECT_EQ(readJSON(kCatalogue + "/api/ios/v4/releases-80.json").asArray().size(), 80u);
}

TEST(OfflineCatalogue, TheGeneratorRewritesTheSameBytes) {
    apptest::TempFolder out("catalogue");
    const std::string command = "/usr/bin/python3 '" + std::string(PROJECT_SOURCE_DIR) +
                                "/tools/make_offline_catalogue.py' '" + out.path() + "' > /dev/null";
    // The script writes the catalogue into the temporary folder and its output is discarded. A
    // non-zero exit status stops the test before anything is compared.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::size_t compared = 0;
    // Each generated file is compared with the committed file at the same relative path.
    // Directories are skipped, and only regular files count toward the total checked below.
    for (const auto& e : fs::recursive_directory_iterator(out.path())) {
        if (!e.is_regular_file()) continue;
        const std::string relative = fs::relative(e.path(), out.path()).string();
        SCOPED_TRACE(relative);
        EXPECT_EQ(apptest::readFile(e.path().string()), apptest::readFile(kCatalogue + "/" + relative));
        ++compared;
    }
    // Every device in two versions, the two release lists and the jailbreak list.
    EXPECT_EQ(compared, 127u * 2 + 3);
}

}  // namespace
