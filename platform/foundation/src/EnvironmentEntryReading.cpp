/*
 * Finds one named entry in the process environment, keeping the block read, the entry's index and
 * pointer, and a copy of its value.
 */
#include <platform_foundation/EnvironmentEntryReading.h>

#include <cstring>

extern char** environ;

bool EnvironmentEntryReading::matchesName(const char* entry) const {
    // The '=' check keeps the name PATH from matching an entry such as PATHX=1.
    return std::strncmp(entry, name_.data(), name_.size()) == 0 && entry[name_.size()] == '=';
}

bool EnvironmentEntryReading::sameText(const char* text) const { return std::strcmp(text, value_->c_str()) == 0; }

void EnvironmentEntryReading::read() {
    block_ = environ;
    valid_ = true;
    value_.reset();
    index_ = 0;
    entry_ = nullptr;
    if (!block_) return;
    std::size_t i = 0;
    for (; block_[i]; ++i) {
        if (!isEntry(block_[i])) continue;
        index_ = i;
        entry_ = block_[i];
        value_ = std::string(entry_ + name_.size() + 1);
        return;
    }
    // Not found: index_ is the number of entries, entry_ the last one, null for an empty block.
    index_ = i;
    entry_ = i ? block_[i - 1] : nullptr;
}
