#include <platform_uikit/UIImageTextForm.h>

#include <platform_foundation/NSJSONSerialization.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>

namespace {

// The glyph table is small: a name-to-glyph object.
constexpr std::uintmax_t kMaxTextFormsFileSize = 64 * 1024;

std::mutex gMutex;
std::unordered_map<std::string, std::string> gGlyphs;

}  // namespace

std::string UIImageTextForm(const std::string& imageName) {
    std::lock_guard lock(gMutex);
    auto found = gGlyphs.find(imageName);
    return found == gGlyphs.end() ? std::string() : found->second;
}

namespace {

// The table of a folder's ImageText.json (empty for none or a file that cannot be read).
Value::Dictionary readTable(const std::string& folder) {
    // Read as a regular file of bounded size: it is bundle data, not trusted to be small.
    const auto path = std::filesystem::path(folder) / "ImageText.json";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || ec) return {};
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxTextFormsFileSize) return {};
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > kMaxTextFormsFileSize) return {};
    NSErrorPtr error;
    Value table = NSJSONSerialization::JSONObjectWithData(std::string_view(text), 0, &error);
    if (error || !table.isDictionary()) return {};
    return table.asDictionary();
}

// Each folder's table, read once: bundles do not change while the app runs.
std::unordered_map<std::string, Value::Dictionary> gTables;

}  // namespace

void UIImageNoteTextFormInFolder(const std::string& folder, const std::string& imageName) {
    std::unique_lock lock(gMutex);
    auto table = gTables.find(folder);
    if (table == gTables.end()) {
        lock.unlock();
        Value::Dictionary read = readTable(folder);
        lock.lock();
        table = gTables.emplace(folder, std::move(read)).first;
    }
    auto glyph = table->second.find(Value(imageName));
    if (glyph == table->second.end() || !glyph->second.isString() || glyph->second.stringValue().empty()) return;
    gGlyphs[imageName] = glyph->second.stringValue();
}
