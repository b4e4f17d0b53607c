#include <platform_foundation/EnvironmentEntryReading.h>

#include <cstring>

extern char** environ;

bool EnvironmentEntryReading::isEntry(const char* entry) const {
    // Most entries differ at their first letter: answered without the library call.
    if (!name_.empty() && entry[0] != name_.front()) return false;
    return std::strncmp(entry, name_.data(), name_.size()) == 0 && entry[name_.size()] == '=';
}

bool EnvironmentEntryReading::stillHolds() const {
    char** block = environ;
    if (!valid_ || block != block_ || !block) return false;
    if (value_)
        return block[index_] == entry_ && isEntry(entry_) && std::strcmp(entry_ + name_.size() + 1, value_->c_str()) == 0;
    if (block[index_] != nullptr) return false;
    return index_ == 0 || (block[index_ - 1] == entry_ && !isEntry(entry_));
}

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
    index_ = i;
    entry_ = i ? block_[i - 1] : nullptr;
}

bool EnvironmentEntryReading::refresh() {
    if (stillHolds()) return false;
    read();
    return true;
}
