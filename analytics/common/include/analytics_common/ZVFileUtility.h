#pragma once
// Where the analytics layer keeps its files and how envelope files are named, listed, saved
// and deleted. Everything lives under one root, <Library>/.zavez, computed (and created)
// once per process; stale hidden temporaries of interrupted saves go at that moment. The
// files are the sandbox's own (SandboxFile.h): never reached through a link, never a FIFO,
// the user's alone. Class operations only; any thread.

#include <cstddef>
#include <optional>
#include <string>

#include <platform_runtime/Value.h>

struct ZVFileUtility {
    static constexpr const char* kEnvelopeSuffix = "_envelope.log";

    static bool isExistAtPath(const std::string& path);
    static bool makeAbsDir(const std::string& path);
    // A store's database file, made empty (0600: SQLite gives its journal files the file's
    // mode) when missing. A link, a FIFO or a device in place of the file, its journal files
    // or its folder is named in the console and removed (the name only) with the file and its
    // journals, so that a fresh store starts. So is a file or journal file with other names
    // (hard links), which SQLite would write in place, or one this user may not write (another
    // user's): a journal file alone gives way, the database file with its journals. A file that is there is only looked at, never opened:
    // closing a descriptor of it would drop the locks of the process's connections. SQLite's
    // own opens below the sandbox check again what they open (a name swapped in meanwhile).
    // False (errno set) when the path still holds no regular file of the store; ENAMETOOLONG,
    // with nothing made or removed, for a path longer than longestStorePath().
    static bool prepareStoreFile(const std::string& path);
    // The longest database path SQLite opens: its file layer's room for a path less the 8
    // bytes of the "-journal" it must be able to add (it refuses a longer one outright).
    static std::size_t longestStorePath();
    // Writes only when nothing exists at the path: a hidden temporary beside it is renamed
    // without replacing, so a racing writer or a kill never leaves a torn or replaced file.
    static bool saveData(const Value::Data* data, const std::string& path);
    static bool removeFile(const std::string& path);

    static std::string cacheParentDir();
    static std::string zavezDirectory();
    static std::string uaDBFilePath();
    static std::string ucDBFilePath();
    static std::string zavezStatelessDirectory();
    static std::string zvStatelessDirectory();
    static std::string statelessDirWithEncodeURL(const std::string& encodedURL);

    // Non-hidden entries as dir + "/" + name, in the directory's order; empty when unreadable.
    static Value itemsInAbsDir(const std::string& dir);
    static Value itemsInDir(const std::string& dir, const std::string& validSuffix);
    // Oldest first: by modification time at the file system's full precision, files stamped
    // alike by their envelopes' serial numbers (the order they were built), then by name.
    static void sortFileWithCreatedTime(Value& paths);

    static Value envelopeFiles();
    // Empty for anything but a non-empty string.
    static Value envelopeFilesWithSubFolder(const Value& subFolder);
    static std::string generateEnvelopeNamePrefix(const std::string& prefix, const std::string& ts);
    // Creates root/subFolder (with parents) when missing; nothing for an empty sub-folder.
    static std::optional<std::string> generateEnvelopeNamePrefixSubFolder(const std::string& prefix,
                                                                          const std::string& ts,
                                                                          const std::string& subFolder);
    // root/"zvstateless"/<Base64 of the path with "/" written "-">_<prefix>_<ts>_envelope.log
    static std::string generateEnvelopeNamePrefixPathURL(const std::string& prefix, const std::string& ts,
                                                         const std::string& pathURL);
    // The Base64 of a stateless target as it appears in file names, and back.
    static std::string statelessNameFromPath(const std::string& pathURL);
    static std::string pathFromStatelessName(const std::string& name);
    static Value statelessEnvelopeFile();
};
