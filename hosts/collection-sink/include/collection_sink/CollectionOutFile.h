#pragma once
// The collection sink's record file: one JSON line per upload, appended. Opened without
// following a link and refused unless it is a regular file, so a link planted at its path
// cannot send the lines (or the truncation of a file) elsewhere. Each line is written whole and
// flushed to the disk before append() returns, or not at all: a line that could not be written
// whole is taken back, so the file stays a file of whole lines.
//
// Any thread: append() takes the object's own lock. Lives as long as its owner.

#include <memory>
#include <mutex>
#include <string>

class CollectionOutFile {
public:
    // Creates the file (0600) or appends to the one there; nothing (and `*error`) when the path
    // is a link, not a regular file, or cannot be opened.
    static std::unique_ptr<CollectionOutFile> open(const std::string& path, std::string* error);
    ~CollectionOutFile();
    CollectionOutFile(const CollectionOutFile&) = delete;
    CollectionOutFile& operator=(const CollectionOutFile&) = delete;

    // Appends `line` and a line break; false (and `*error`, one line) when it is not in the
    // file, flushed, afterwards.
    [[nodiscard]] bool append(const std::string& line, std::string* error = nullptr);
    const std::string& path() const { return path_; }

private:
    CollectionOutFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    std::mutex mutex_;
    int fd_;
    std::string path_;
};
