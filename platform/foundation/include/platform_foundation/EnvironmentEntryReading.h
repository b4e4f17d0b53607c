#pragma once
// Follows one environment variable without getenv's scan of the whole block at every reading:
// a reading remembers the block, where the entry sat (or, when absent, how many entries there
// were and the last one) and the text it held, and checking it again is a few compares.
// setenv (new pointer), unsetenv (entries shift), putenv's buffer edited in place (text
// compare) and variables added or removed (block end) all make it read again.
//
// One reading per thread (keep it thread_local): it is not shared. It holds no pointer it
// dereferences after the block changed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>  // environ

class EnvironmentEntryReading {
public:
    // `name` must outlive the reading (a literal).
    explicit EnvironmentEntryReading(std::string_view name) : name_(name) {}

    // Reads the variable again when the environment no longer holds what the last reading found;
    // true when it did (the first call always does). Inline: asked at every version check.
    bool refresh() {
        if (stillHolds()) [[likely]]
            return false;
        read();
        return true;
    }
    // The variable's text at the last refresh; nullopt when it was absent.
    const std::optional<std::string>& value() const { return value_; }

private:
    bool isEntry(const char* entry) const {
        // Most entries differ at their first letter: answered without the library call.
        if (!name_.empty() && entry[0] != name_.front()) return false;
        return matchesName(entry);
    }
    bool matchesName(const char* entry) const;
    bool stillHolds() const {
        char** block = environ;
        if (!valid_ || block != block_ || !block) return false;
        if (value_) return block[index_] == entry_ && isEntry(entry_) && sameText(entry_ + name_.size() + 1);
        if (block[index_] != nullptr) return false;
        return index_ == 0 || (block[index_ - 1] == entry_ && !isEntry(entry_));
    }
    bool sameText(const char* text) const;
    void read();

    std::string_view name_;
    char** block_ = nullptr;
    std::size_t index_ = 0;          // the entry's index; when absent, the number of entries
    const char* entry_ = nullptr;    // the entry; when absent, the last entry (nullptr if none)
    bool valid_ = false;
    std::optional<std::string> value_;
};
