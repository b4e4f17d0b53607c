#pragma once
// Reads the upload cache's rows straight from the pages of a damaged "uc.db" and its
// write-ahead log, without SQLite: every table-leaf page whose own structure still holds is
// read, whatever became of the pages that lead to it. The log's committed frames stand in for
// the pages they replace, as SQLite would read them; pages on a readable free list are left
// out (and the cache deletes with secure_delete, so freed content is zeroed anyway).
//
// A plain function of the two files: any thread; the caller keeps them from changing while it
// reads (the upload cache holds its cross-process lock).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One row of "__ct" as stored (cells still encrypted).
struct ZVUcDBSalvagedRow {
    int64_t id = 0;
    std::optional<std::string> content, header, type;  // __c, __h, __t
    std::optional<int64_t> stamp;                      // __s
    std::optional<std::string> path, version, extra;   // __x, __y, __z
};

struct ZVUcDBSalvage {
    // Ascending by id, each id once.
    std::vector<ZVUcDBSalvagedRow> rows;
    // Pages that are neither a b-tree page, nor on the free list, nor the overflow of a row
    // read here: overwritten or cut pages, and the overflow of rows lost with them.
    std::size_t unreadablePages = 0;

    // Nothing when the file cannot be opened as a regular file.
    static ZVUcDBSalvage read(const std::string& databasePath);
};
