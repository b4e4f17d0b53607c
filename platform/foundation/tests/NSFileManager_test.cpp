/*
 * Checks NSFileManager against a per-test temporary directory. It covers existence and kind
 * queries, directory creation, listing and recursive enumeration, item and file-system attributes,
 * move, copy and remove, access checks, and the app group container. Failures come back through an
 * NSErrorPtr out-parameter: an NSCocoaErrorDomain code wrapping an underlying NSPOSIXErrorDomain
 * errno, and expectError checks both in one place. Several tests target hard cases: copies that
 * fail part way and must leave no destination, links with long or size-zero targets, trailing
 * slashes on links, and paths that contain a NUL.
 */
#include <platform_foundation/NSFileManager.h>

#include <platform_foundation/NSDataFile.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include "SandboxTempDir.h"
#include "WithoutPermissionOverride.h"

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::string>;

class NSFileManagerTest : public testing::Test {
protected:
    void write(const std::string& rel, const std::string& text) {
        // Parent folders are created first, so one call such as write("a/b/c", ...) lays out a
        // nested tree. The stream flushes when it closes at the end of the next statement.
        fs::create_directories(fs::path(dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << text;
    }
    std::string read(const std::string& rel) {
        std::ifstream in(dir / rel, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Checks the Cocoa code and the errno carried by the underlying error. An ASSERT failing here
    // returns only from this helper, so the calling test keeps running.
    static void expectError(const NSErrorPtr& error, int64_t code, int posix) {
        ASSERT_TRUE(error) << "expected error " << code;
        EXPECT_EQ(error->domain(), NSCocoaErrorDomain);
        EXPECT_EQ(error->code(), code);
        auto underlying = error->underlyingError();
        ASSERT_TRUE(underlying);
        EXPECT_EQ(underlying->domain(), NSPOSIXErrorDomain);
        EXPECT_EQ(underlying->code(), posix);
    }

    SandboxTempDir dir{false};
    std::shared_ptr<NSFileManager> fm = NSFileManager::defaultManager();
};

TEST_F(NSFileManagerTest, ExistenceAndKind) {
    write("file", "x");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "link");
    struct Case {
        const char* rel;
        bool exists, isDirectory;
    } cases[] = {{"file", true, false}, {"folder", true, true}, {"link", true, true}, {"missing", false, false},
                 {"file/below", false, false}};
    for (const auto& c : cases) {
        // isDir starts out as the opposite of the expected value, so a pass proves that
        // fileExistsAtPath wrote it, including false for missing paths.
        bool isDir = !c.isDirectory;
        // link points at folder and reports a directory, so existence follows the link. file/below
        // runs through a regular file and does not exist.
        EXPECT_EQ(fm->fileExistsAtPath(dir / c.rel, &isDir), c.exists) << c.rel;
        EXPECT_EQ(isDir, c.isDirectory) << c.rel;
    }
    EXPECT_FALSE(fm->fileExistsAtPath(""));
    EXPECT_EQ(NSFileManager::defaultManager(), fm);
}

TEST_F(NSFileManagerTest, CreateDirectoryWithAndWithoutIntermediates) {
    NSErrorPtr error;
    // Without intermediates, a missing parent fails with NSFileNoSuchFileError and ENOENT.
    EXPECT_FALSE(fm->createDirectoryAtPath(dir / "a/b/c", false, {}, &error));
    expectError(error, NSFileNoSuchFileError, ENOENT);

    EXPECT_TRUE(fm->createDirectoryAtPath(dir / "a/b/c", true, {}, &error));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(fm->createDirectoryAtPath(dir / "a/b/c", true, {}, nullptr)) << "existing is fine with intermediates";

    error.reset();
    // Without intermediates, an existing directory is an error with EEXIST, whereas with
    // intermediates it was accepted.
    EXPECT_FALSE(fm->createDirectoryAtPath(dir / "a/b/c", false, {}, &error));
    expectError(error, NSFileWriteFileExistsError, EEXIST);

    write("plain", "x");
    error.reset();
    // Intermediates accept only an existing directory. A plain file at the path still fails with
    // EEXIST.
    EXPECT_FALSE(fm->createDirectoryAtPath(dir / "plain", true, {}, &error));
    expectError(error, NSFileWriteFileExistsError, EEXIST);

    // The attributes map NSFilePosixPermissions to 0700, and the mode is read back through
    // attributesOfItemAtPath.
    EXPECT_TRUE(fm->createDirectoryAtPath(dir / "private", false, {{Value(NSFilePosixPermissions), Value(0700)}}));
    EXPECT_EQ(fm->attributesOfItemAtPath(dir / "private").objectForKey(NSFilePosixPermissions).asUInt(), 0700u);
}

TEST_F(NSFileManagerTest, CreateFileAndContents) {
    EXPECT_TRUE(fm->createFileAtPath(dir / "f", std::vector<uint8_t>{'h', 'i'}));
    EXPECT_EQ(fm->contentsAtPath(dir / "f"), (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_TRUE(fm->createFileAtPath(dir / "f", std::nullopt)) << "replaces, empty";
    EXPECT_EQ(fm->contentsAtPath(dir / "f"), std::vector<uint8_t>{});
    // Creation fails when the parent folder is missing, and contentsAtPath returns nothing for
    // that path.
    EXPECT_FALSE(fm->createFileAtPath(dir / "missing/f", std::nullopt));
    EXPECT_FALSE(fm->contentsAtPath(dir / "missing/f"));
}

TEST_F(NSFileManagerTest, ListingIncludesHiddenUnlessSkipped) {
    write("b.log", "");
    write("a.log", "");
    write(".hidden", "");
    fs::create_directory(dir / "sub");
    write("sub/inner", "");
    // The listing covers one level only, sorted, dot-files included: sub appears but sub/inner
    // does not.
    EXPECT_EQ(fm->contentsOfDirectoryAtPath(dir.path()), (Strings{".hidden", "a.log", "b.log", "sub"}));
    NSErrorPtr error;
    // Skipping hidden files drops .hidden and leaves error unset.
    EXPECT_EQ(fm->contentsOfDirectoryAtPath(dir.path(), NSDirectoryEnumerationSkipsHiddenFiles, &error),
              (Strings{"a.log", "b.log", "sub"}));
    EXPECT_FALSE(error);

    // A missing path gives an empty list and NSFileReadNoSuchFileError with ENOENT.
    EXPECT_TRUE(fm->contentsOfDirectoryAtPath(dir / "missing", &error).empty());
    expectError(error, NSFileReadNoSuchFileError, ENOENT);
    error.reset();
    // A regular file gives an empty list and NSFileReadUnknownError carrying ENOTDIR.
    EXPECT_TRUE(fm->contentsOfDirectoryAtPath(dir / "a.log", &error).empty());
    expectError(error, NSFileReadUnknownError, ENOTDIR);
}

TEST_F(NSFileManagerTest, RecursiveWalk) {
    write("a/x", "");
    write("a/.secret/y", "");
    write("b", "");
    write(".dot", "");
    fs::create_directory(dir / "empty");
    fs::create_directory_symlink(dir / "a", dir / "z-link");  // not followed

    // Subpaths are relative to the root and sorted. z-link is listed but not entered, so nothing
    // under it appears.
    EXPECT_EQ(fm->subpathsOfDirectoryAtPath(dir.path()),
              (Strings{".dot", "a", "a/.secret", "a/.secret/y", "a/x", "b", "empty", "z-link"}));

    auto hiddenSkipped = fm->enumeratorAtPath(dir.path(), NSDirectoryEnumerationSkipsHiddenFiles);
    ASSERT_TRUE(hiddenSkipped);
    // Skipping hidden entries also skips everything under them, so a/.secret/y goes along with
    // a/.secret.
    EXPECT_EQ(hiddenSkipped->allObjects(), (Strings{"a", "a/x", "b", "empty", "z-link"}));

    auto shallow = fm->enumeratorAtPath(dir.path(), NSDirectoryEnumerationSkipsSubdirectoryDescendants);
    EXPECT_EQ(shallow->allObjects(), (Strings{".dot", "a", "b", "empty", "z-link"}));

    auto e = fm->enumeratorAtPath(dir.path());
    Strings seen;
    // nextObject yields one entry at a time until it returns nothing. level counts depth from the
    // root, 1 for a top-level entry. Calling skipDescendants at a drops a/.secret, a/.secret/y and
    // a/x, but the entries that follow a are still listed.
    while (auto next = e->nextObject()) {
        seen.push_back(*next);
        if (*next == "a") {
            EXPECT_EQ(e->level(), 1u);
            e->skipDescendants();
        }
    }
    EXPECT_EQ(seen, (Strings{".dot", "a", "b", "empty", "z-link"}));

    // There is no enumerator for a missing path or for a regular file.
    EXPECT_FALSE(fm->enumeratorAtPath(dir / "missing"));
    EXPECT_FALSE(fm->enumeratorAtPath(dir / "b"));
    NSErrorPtr error;
    EXPECT_TRUE(fm->subpathsOfDirectoryAtPath(dir / "missing", &error).empty());
    expectError(error, NSFileReadNoSuchFileError, ENOENT);
}

TEST_F(NSFileManagerTest, ItemAttributes) {
    const double before = NSDate::date().timeIntervalSince1970();
    write("f", "12345");
    fs::create_directory(dir / "d");
    Value attrs = fm->attributesOfItemAtPath(dir / "f");
    ASSERT_TRUE(attrs.isDictionary());
    EXPECT_EQ(attrs.objectForKey(NSFileType).asString(), NSFileTypeRegular);
    // NSFileSize must be stored as UInt and not as some other numeric type.
    EXPECT_EQ(attrs.objectForKey(NSFileSize).type(), Value::Type::UInt);
    EXPECT_EQ(attrs.objectForKey(NSFileSize).asUInt(), 5u);
    ASSERT_TRUE(attrs.objectForKey(NSFileCreationDate).isDate());
    ASSERT_TRUE(attrs.objectForKey(NSFileModificationDate).isDate());
    // The modification date must lie within 60 seconds of the time read before the file was
    // written.
    EXPECT_NEAR(attrs.objectForKey(NSFileModificationDate).asDate().timeIntervalSince1970(), before, 60);
    EXPECT_LE(attrs.objectForKey(NSFileCreationDate).asDate(), attrs.objectForKey(NSFileModificationDate).asDate());
    EXPECT_EQ(fm->attributesOfItemAtPath(dir / "d").objectForKey(NSFileType).asString(), NSFileTypeDirectory);

    fs::create_symlink(dir / "f", dir / "l");
    // The attributes describe the link itself, not its target.
    EXPECT_EQ(fm->attributesOfItemAtPath(dir / "l").objectForKey(NSFileType).asString(), NSFileTypeSymbolicLink);

    NSErrorPtr error;
    EXPECT_TRUE(fm->attributesOfItemAtPath(dir / "missing", &error).isNull());
    expectError(error, NSFileReadNoSuchFileError, ENOENT);
}

TEST_F(NSFileManagerTest, FileSystemAttributes) {
    Value fsAttrs = fm->attributesOfFileSystemForPath(dir.path());
    ASSERT_TRUE(fsAttrs.isDictionary());
    uint64_t size = fsAttrs.objectForKey(NSFileSystemSize).asUInt();
    uint64_t free = fsAttrs.objectForKey(NSFileSystemFreeSize).asUInt();
    EXPECT_GT(size, 0u);
    // Free space can never exceed the total size.
    EXPECT_LE(free, size);
    NSErrorPtr error;
    EXPECT_TRUE(fm->attributesOfFileSystemForPath(dir / "missing", &error).isNull());
    expectError(error, NSFileReadNoSuchFileError, ENOENT);
}

TEST_F(NSFileManagerTest, MoveNeverReplaces) {
    write("src/inner", "payload");
    NSErrorPtr error;
    ASSERT_TRUE(fm->moveItemAtPath(dir / "src", dir / "dst", &error));
    EXPECT_FALSE(fs::exists(dir / "src"));
    EXPECT_EQ(read("dst/inner"), "payload");

    write("other", "keep me");
    // Moving onto an existing file fails with EEXIST and leaves both files as they were.
    EXPECT_FALSE(fm->moveItemAtPath(dir / "dst/inner", dir / "other", &error));
    expectError(error, NSFileWriteFileExistsError, EEXIST);
    EXPECT_EQ(read("other"), "keep me");
    EXPECT_EQ(read("dst/inner"), "payload");

    error.reset();
    EXPECT_FALSE(fm->moveItemAtPath(dir / "missing", dir / "x", &error));
    // A missing move source gives NSFileNoSuchFileError, whereas a missing copy source gives
    // NSFileReadNoSuchFileError.
    expectError(error, NSFileNoSuchFileError, ENOENT);
}

TEST_F(NSFileManagerTest, CopyIsRecursiveAndNeverReplaces) {
    write("tree/a", "A");
    write("tree/sub/b", "B");
    write("tree/.hidden", "H");
    // The link target is the relative text "a", and the copy must keep that text rather than
    // resolve it.
    fs::create_symlink("a", dir / "tree/link-to-a");
    chmod((dir / "tree/a").c_str(), 0640);
    NSErrorPtr error;
    ASSERT_TRUE(fm->copyItemAtPath(dir / "tree", dir / "copy", &error));
    EXPECT_EQ(read("copy/a"), "A");
    EXPECT_EQ(read("copy/sub/b"), "B");
    EXPECT_EQ(read("copy/.hidden"), "H");
    EXPECT_TRUE(fs::is_symlink(dir / "copy/link-to-a"));
    EXPECT_EQ(fs::read_symlink(dir / "copy/link-to-a"), "a");
    EXPECT_EQ(fm->attributesOfItemAtPath(dir / "copy/a").objectForKey(NSFilePosixPermissions).asUInt(), 0640u);
    EXPECT_EQ(read("tree/a"), "A") << "source untouched";

    EXPECT_FALSE(fm->copyItemAtPath(dir / "tree/a", dir / "copy/sub/b", &error));
    expectError(error, NSFileWriteFileExistsError, EEXIST);
    EXPECT_EQ(read("copy/sub/b"), "B");

    error.reset();
    EXPECT_FALSE(fm->copyItemAtPath(dir / "missing", dir / "x", &error));
    expectError(error, NSFileReadNoSuchFileError, ENOENT);

    // Copying a folder into itself must not walk into the copy it is creating. The test asks only
    // that the copy finishes and that sub/b arrives.
    ASSERT_TRUE(fm->copyItemAtPath(dir / "tree", dir / "tree/nested-copy", &error)) << "into itself terminates";
    EXPECT_EQ(read("tree/nested-copy/sub/b"), "B");
}

// A copy that fails part way (here at a pipe, which is not copied) left the part already copied
// at the destination, where it passed for a whole copy and stood in the way of the next attempt.
TEST_F(NSFileManagerTest, ACopyThatFailsLeavesNothingBehind) {
    write("tree/a", "A");
    write("tree/sub/b", "B");
    // Pipes are not copied, so the pipe inside tree/sub makes the copy fail after some entries may
    // already have been copied.
    ASSERT_EQ(mkfifo((dir / "tree/sub/pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "lone-pipe").c_str(), 0600), 0);
    struct Case {
        const char* src;
        const char* dst;
    } cases[] = {{"tree", "copy"}, {"tree/sub", "sub-copy"}, {"lone-pipe", "pipe-copy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        NSErrorPtr error;
        EXPECT_FALSE(fm->copyItemAtPath(dir / c.src, dir / c.dst, &error));
        EXPECT_TRUE(error);
        // symlink_status does not follow links, so any leftover item, even a dangling link, counts
        // as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / c.dst)));
    }
    EXPECT_EQ(read("tree/sub/b"), "B") << "source untouched";

    // With the pipe gone, the same destination must accept a full copy, which shows nothing was
    // left in its way.
    fs::remove(dir / "tree/sub/pipe");
    NSErrorPtr error;
    ASSERT_TRUE(fm->copyItemAtPath(dir / "tree", dir / "copy", &error));
    EXPECT_EQ(read("copy/sub/b"), "B");
}

// A read-only folder copied before the copy failed keeps its permissions in the copy: removing
// the half copy stopped at its entries, so it was left behind after all (for a user whom
// permissions stop, as the app is).
TEST_F(NSFileManagerTest, AFailedCopyOfReadOnlyFoldersLeavesNothingBehind) {
    write("tree/a-locked/file", "A");
    write("tree/a-locked/inner/file", "B");
    ASSERT_EQ(mkfifo((dir / "tree/z-pipe").c_str(), 0600), 0);
    ::chmod((dir / "tree/a-locked/inner").c_str(), 0500);
    ::chmod((dir / "tree/a-locked").c_str(), 0555);
    // The copy runs inside withoutPermissionOverride. The pipe makes it fail, and the partial copy
    // must then be removed completely even though it holds folders copied with the modes 0555 and
    // 0500.
    withoutPermissionOverride([&] {
        NSErrorPtr error;
        EXPECT_FALSE(fm->copyItemAtPath(dir / "tree", dir / "copy", &error));
        EXPECT_TRUE(error);
    });
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "copy")));
    EXPECT_EQ(read("tree/a-locked/inner/file"), "B") << "source untouched";
    ::chmod((dir / "tree/a-locked").c_str(), 0755);
    ::chmod((dir / "tree/a-locked/inner").c_str(), 0755);
}

// A link's size is what the file system says of it, 0 for those of /proc: the copy read the
// target only that far and made a link to "" (which failed), or cut a longer target short.
TEST_F(NSFileManagerTest, CopiedLinksKeepTheirWholeTarget) {
    // The target is 607 characters long: 7 for the prefix plus 600.
    const std::string longTarget = "target-" + std::string(600, 't');
    fs::create_symlink(longTarget, dir / "long-link");
    struct Case {
        const char* name;
        std::string link;
    } cases[] = {{"a link whose size is told", dir / "long-link"}, {"a link of size 0", "/proc/self/cwd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = dir / "copied-link";
        NSErrorPtr error;
        ASSERT_TRUE(fm->copyItemAtPath(c.link, copy, &error)) << (error ? error->description() : "");
        // The copy's target must equal the source link's whole target.
        EXPECT_EQ(fs::read_symlink(copy), fs::read_symlink(c.link));
        // Removing the copy lets the next case reuse the same name, because copying never
        // replaces.
        fs::remove(copy);
    }
}

TEST_F(NSFileManagerTest, RemoveIsRecursiveAndKeepsLinkTargets) {
    write("keep/target", "T");
    write("gone/a/b/c", "x");
    fs::create_symlink(dir / "keep", dir / "gone/link");
    NSErrorPtr error;
    // The link inside gone is removed as a link, and keep/target survives.
    ASSERT_TRUE(fm->removeItemAtPath(dir / "gone", &error));
    EXPECT_FALSE(fs::exists(dir / "gone"));
    EXPECT_EQ(read("keep/target"), "T");

    // A second removal finds nothing and reports NSFileNoSuchFileError with ENOENT.
    EXPECT_FALSE(fm->removeItemAtPath(dir / "gone", &error));
    expectError(error, NSFileNoSuchFileError, ENOENT);
}

// A final symbolic link named with a trailing slash resolves to the folder it points to: the
// removal emptied that folder, then failed on the link.
TEST_F(NSFileManagerTest, RemovingALinkSpelledWithATrailingSlashKeepsItsTarget) {
    // Each spelling rebuilds target/kept and the link, then removes the link through the spelled
    // path.
    for (const char* spelling : {"link/", "link//", "link///"}) {
        SCOPED_TRACE(spelling);
        write("target/kept", "T");
        fs::create_symlink(dir / "target", dir / "link");
        NSErrorPtr error;
        EXPECT_TRUE(fm->removeItemAtPath(dir.path() + "/" + spelling, &error));
        EXPECT_FALSE(error);
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
        EXPECT_EQ(read("target/kept"), "T");
        // fs::remove does nothing if the link is already gone; it only clears away a link that the
        // removal left behind.
        fs::remove(dir / "link");
    }
    write("folder/a", "x");
    NSErrorPtr error;
    // A real folder named with a trailing slash is still removed along with its contents.
    EXPECT_TRUE(fm->removeItemAtPath(dir.path() + "/folder/", &error));
    EXPECT_FALSE(fs::exists(dir / "folder"));
}

// The system reads a path only up to a NUL character: every operation on "folder\0/x" would
// act on "folder" itself (a removal would take the whole folder).
TEST_F(NSFileManagerTest, PathsHoldingANulNeverReachTheItemBeforeIt) {
    write("folder/file", "kept");
    const std::string folder = dir / "folder";
    // Building the string with an explicit length keeps the NUL, so nul holds the folder path, a
    // NUL, and then /x.
    const std::string nul = folder + std::string("\0/x", 3);
    const std::string elsewhere = dir / "elsewhere";
    struct Case {
        const char* name;
        std::function<bool(NSErrorPtr*)> run;
        int64_t code;
    } cases[] = {
        {"remove", [&](NSErrorPtr* e) { return fm->removeItemAtPath(nul, e); }, NSFileWriteInvalidFileNameError},
        {"move from", [&](NSErrorPtr* e) { return fm->moveItemAtPath(nul, elsewhere, e); },
         NSFileWriteInvalidFileNameError},
        {"move to", [&](NSErrorPtr* e) { return fm->moveItemAtPath(dir / "folder/file", nul, e); },
         NSFileWriteInvalidFileNameError},
        {"copy from", [&](NSErrorPtr* e) { return fm->copyItemAtPath(nul, elsewhere, e); },
         NSFileReadInvalidFileNameError},
        {"copy to", [&](NSErrorPtr* e) { return fm->copyItemAtPath(dir / "folder/file", nul, e); },
         NSFileWriteInvalidFileNameError},
        {"create directory", [&](NSErrorPtr* e) { return fm->createDirectoryAtPath(nul, true, {}, e); },
         NSFileWriteInvalidFileNameError},
        {"list", [&](NSErrorPtr* e) { return !fm->contentsOfDirectoryAtPath(nul, e).empty(); },
         NSFileReadInvalidFileNameError},
        {"attributes", [&](NSErrorPtr* e) { return !fm->attributesOfItemAtPath(nul, e).isNull(); },
         NSFileReadInvalidFileNameError},
        {"volume attributes", [&](NSErrorPtr* e) { return !fm->attributesOfFileSystemForPath(nul, e).isNull(); },
         NSFileReadInvalidFileNameError},
    };
    // Each operation must fail with an invalid-file-name code. After each one, folder/file and
    // elsewhere are checked, so a call that acted on the path cut at the NUL would show up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NSErrorPtr error;
        EXPECT_FALSE(c.run(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(read("folder/file"), "kept");
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));
    }
    // These calls have no error out-parameter, so each must simply report false or nothing.
    EXPECT_FALSE(fm->fileExistsAtPath(nul));
    EXPECT_FALSE(fm->isReadableFileAtPath(nul));
    EXPECT_FALSE(fm->isWritableFileAtPath(nul));
    EXPECT_FALSE(fm->isDeletableFileAtPath(nul));
    EXPECT_FALSE(fm->createFileAtPath(nul, std::vector<uint8_t>{'x'}, {}));
    EXPECT_FALSE(fm->contentsAtPath(nul));
    EXPECT_FALSE(fm->enumeratorAtPath(nul));
    EXPECT_EQ(read("folder/file"), "kept");
}

TEST_F(NSFileManagerTest, AccessChecks) {
    write("rw", "x");
    write("ro-dir/f", "x");
    EXPECT_TRUE(fm->isReadableFileAtPath(dir / "rw"));
    EXPECT_TRUE(fm->isWritableFileAtPath(dir / "rw"));
    EXPECT_TRUE(fm->isDeletableFileAtPath(dir / "rw"));
    EXPECT_FALSE(fm->isReadableFileAtPath(dir / "missing"));
    EXPECT_FALSE(fm->isDeletableFileAtPath(dir / "missing"));
    // Root bypasses permission bits, so the checks below would not hold for root.
    if (geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
    chmod((dir / "rw").c_str(), 0400);
    chmod((dir / "ro-dir").c_str(), 0500);
    EXPECT_TRUE(fm->isReadableFileAtPath(dir / "rw"));
    EXPECT_FALSE(fm->isWritableFileAtPath(dir / "rw"));
    EXPECT_TRUE(fm->isDeletableFileAtPath(dir / "rw")) << "deletability is the folder's business";
    // ro-dir at 0500 has no write permission, so its entries cannot be unlinked and f is not
    // deletable.
    EXPECT_FALSE(fm->isDeletableFileAtPath(dir / "ro-dir/f"));

    NSErrorPtr error;
    // Removing ro-dir fails at its entry with NSFileWriteNoPermissionError and EACCES.
    EXPECT_FALSE(fm->removeItemAtPath(dir / "ro-dir", &error));
    expectError(error, NSFileWriteNoPermissionError, EACCES);
    // Restores owner write on ro-dir so that ro-dir/f can be unlinked again.
    chmod((dir / "ro-dir").c_str(), 0700);
}

TEST_F(NSFileManagerTest, AppGroupContainerComesFromTheSandbox) {
    SandboxTempDir sandbox;
    auto path = fm->containerPathForSecurityApplicationGroupIdentifier("group.test");
    ASSERT_TRUE(path);
    // The manager's container path matches the path NSSandbox gives for the same group identifier
    // and exists as a directory. An empty identifier gives no path.
    EXPECT_EQ(*path, NSSandbox::containerPathForApplicationGroupIdentifier("group.test"));
    EXPECT_TRUE(fs::is_directory(*path));
    EXPECT_FALSE(fm->containerPathForSecurityApplicationGroupIdentifier(""));
}

}  // namespace
