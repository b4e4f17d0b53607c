#include <platform_uikit/UIPasteboard.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform_foundation/FileLock.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/PercentEncoding.h>
#include <platform_foundation/Sandbox.h>

namespace {

std::mutex mutex;

std::string directory() {
    const std::string dir = NSSandbox::deviceRootPath() + "/Pasteboards";
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// A file name for any pasteboard name: only letters, digits, '.', '-' and '_' stay.
std::string fileFor(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        // ASCII letters and digits only: under a single-byte locale isalnum would keep bytes
        // above 127 as they are, and the same name would name another file there.
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (letterOrDigit || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return directory() + "/" + out + ".pasteboard";
}

// Serialises read-modify-write cycles of every pasteboard across processes.
std::string lockPath() { return directory() + "/.lock"; }

// The record of a pasteboard: {"persistent": bool, "items": {type: data}}; null when the file
// is missing, empty when it is damaged. Nothing when the file is there but cannot be read now
// (no permission, no descriptor left, an I/O error): a change written back then would replace
// every type the pasteboard holds with the one change.
std::optional<Value> load(const std::string& path) {
    auto bytes = NSDataFile::dataWithContentsOfFile(path, NSDataFile::ReadOptions{.noFollow = true});
    if (!bytes) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return Value();
        return std::nullopt;
    }
    Value v = NSPropertyListSerialization::propertyListWithData(*bytes);
    if (!v.isDictionary()) return Value::mutableDictionary();
    return v.mutableCopy();
}

bool save(const std::string& path, Value record) {
    if (!record.objectForKey("items").isDictionary()) record.setObject(Value::mutableDictionary(), "items");
    const Value::Data bytes = NSPropertyListSerialization::dataWithPropertyList(record, NSPropertyListBinaryFormat_v1_0);
    // Replaced whole, as every write of the platform's files is; on disk within a second.
    return !bytes.empty() &&
           NSDataFile::writeToFile(bytes, path, NSDataWritingAtomic | NSDataWritingWithoutWaitingForDisk, nullptr);
}

}  // namespace

std::shared_ptr<UIPasteboard> UIPasteboard::pasteboardWithName(const std::string& name, bool create) {
    if (name.empty()) return nullptr;
    std::lock_guard lock(mutex);
    const std::string path = fileFor(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        if (!create) return nullptr;
        FileLock fileLock(lockPath());
        if (::stat(path.c_str(), &st) != 0 &&
            !save(path, Value::dict({{"persistent", false}, {"items", Value::mutableDictionary()}})))
            return nullptr;
    }
    return std::make_shared<UIPasteboard>(name);
}

void UIPasteboard::removePasteboardWithName(const std::string& name) {
    if (name.empty()) return;
    std::lock_guard lock(mutex);
    ::unlink(fileFor(name).c_str());
}

bool UIPasteboard::isPersistent() const {
    std::lock_guard lock(mutex);
    const auto record = load(fileFor(name_));
    return record && record->objectForKey("persistent").boolValue();
}

void UIPasteboard::setPersistent(bool persistent) {
    std::lock_guard lock(mutex);
    const std::string path = fileFor(name_);
    FileLock fileLock(lockPath());
    auto loaded = load(path);
    if (!loaded) return;
    Value record = loaded->isNull() ? Value::mutableDictionary() : std::move(*loaded);
    record.setObject(Value(persistent), "persistent");
    save(path, record);
}

std::optional<Value::Data> UIPasteboard::dataForPasteboardType(const std::string& type) const {
    std::lock_guard lock(mutex);
    const auto record = load(fileFor(name_));
    if (!record) return std::nullopt;
    const Value& data = record->objectForKey("items").objectForKey(type);
    if (!data.isData()) return std::nullopt;
    return data.asData();
}

void UIPasteboard::setData(const Value::Data& data, const std::string& type) {
    std::lock_guard lock(mutex);
    const std::string path = fileFor(name_);
    FileLock fileLock(lockPath());
    auto loaded = load(path);
    if (!loaded) return;
    Value record = loaded->isNull() ? Value::mutableDictionary() : std::move(*loaded);
    Value items = record.objectForKey("items").isDictionary() ? record.objectForKey("items").mutableCopy()
                                                               : Value::mutableDictionary();
    items.setObject(Value(data), type);
    record.setObject(items, "items");
    save(path, record);
}
