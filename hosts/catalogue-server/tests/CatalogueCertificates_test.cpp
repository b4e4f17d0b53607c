// Where a loopback server's ca.pem goes: the folders it makes and those it only uses, and its
// temporary file, which no link planted beside ca.pem can redirect.

#include <catalogue_server/CatalogueCertificates.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../../../platform/foundation/tests/TestTempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string kPEM = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t modeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(CatalogueCertificatesFile, OnlyAFolderItMakesIsMadePrivate) {
    TestTempFolder folder("ca-file");
    const std::string existing = folder.path() + "/existing";
    ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(existing.c_str(), 0755), 0);
    const struct {
        const char* what;
        std::string dir;
        std::vector<std::pair<std::string, mode_t>> modes;
    } cases[] = {
        {"a folder that is there", existing, {{existing, 0755}}},
        {"folders it makes", folder.path() + "/made/run",
         {{folder.path() + "/made", 0700}, {folder.path() + "/made/run", 0700}}},
        {"a folder made in one that is there", existing + "/run", {{existing, 0755}, {existing + "/run", 0700}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path, error;
        ASSERT_TRUE(CatalogueCertificates::writeCAFile(c.dir, kPEM, &path, &error)) << error;
        EXPECT_EQ(path, c.dir + "/ca.pem");
        EXPECT_EQ(readFile(path), kPEM);
        for (const auto& [dir, mode] : c.modes) EXPECT_EQ(modeOf(dir), mode) << dir;
    }
}

// A link at the temporary file's name (the process id is easy to guess) is left alone: the
// file it names is neither written nor made, and ca.pem is written all the same.
TEST(CatalogueCertificatesFile, ALinkAtTheTemporaryNameIsNotFollowed) {
    TestTempFolder folder("ca-file");
    const std::string outside = folder.path() + "/outside";
    std::ofstream(outside) << "kept\n";
    const struct {
        const char* what;
        std::string target;
    } cases[] = {
        {"a link to a file", outside},
        {"a dangling link", folder.path() + "/made-through-the-link"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = folder.path() + "/run" + std::to_string(n++);
        fs::create_directory(dir);
        const std::string planted = dir + "/ca.pem.tmp" + std::to_string(::getpid());
        fs::create_symlink(c.target, planted);
        std::string path, error;
        ASSERT_TRUE(CatalogueCertificates::writeCAFile(dir, kPEM, &path, &error)) << error;
        EXPECT_EQ(readFile(path), kPEM);
        EXPECT_TRUE(fs::is_symlink(planted));
    }
    EXPECT_EQ(readFile(outside), "kept\n");
    EXPECT_FALSE(fs::exists(folder.path() + "/made-through-the-link"));
}

}  // namespace
