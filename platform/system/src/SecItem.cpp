/*
 * Stores the calling app's generic-password items in one encrypted file and runs each add, find,
 * update or delete as a load, change and save cycle. withItems takes the process mutex, gets or
 * creates the device key, takes a lock file beside the items file, then decrypts and parses the
 * items. It runs the operation's body on the vector and writes it back only when the body
 * succeeded and set its changed flag. seal and open frame the property list as magic, nonce, tag
 * and ciphertext under AES-256-GCM; matches selects items by whatever service and account a query
 * gives.
 */
#include <platform_system/SecItem.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform_foundation/DescriptorWrite.h>
#include <platform_foundation/FileLock.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSDataFile.h>
#include <platform_foundation/NSProcessInfo.h>
#include <platform_foundation/NSPropertyListSerialization.h>
#include <platform_foundation/Sandbox.h>

namespace {

constexpr char kMagic[4] = {'K', 'C', 'G', '1'};
// Sizes in bytes of the GCM nonce, the GCM tag and the AES-256 key.
constexpr std::size_t kNonce = 12, kTag = 16, kKey = 32;

// Serialises keychain calls within this process.
std::mutex gMutex;

struct Item {
    std::string service, account, accessible;
    Value::Data data;
};

std::string keychainDirectory() {
    const std::string dir = NSSandbox::deviceRootPath() + "/Keychain";
    // Runs on every use and its result is ignored, so a directory that already exists is not an
    // error.
    mkdir(dir.c_str(), 0700);
    return dir;
}

// The bundle identifier, else the process name, with each slash turned into an underscore so the
// name stays one path component; "app" when both are empty.
std::string appName() {
    std::string name;
    if (auto bundle = NSBundle::mainBundle())
        if (auto id = bundle->bundleIdentifier()) name = *id;
    if (name.empty()) name = NSProcessInfo::processInfo()->processName();
    for (char& c : name)
        if (c == '/') c = '_';
    return name.empty() ? std::string("app") : name;
}

std::string itemsPath() { return keychainDirectory() + "/" + appName() + ".keychain"; }

// The device key: made once per device root; the first writer wins a race (link does not
// replace), every other process reads the winner's key.
std::optional<std::array<uint8_t, kKey>> deviceKey() {
    const std::string dir = keychainDirectory();
    const std::string path = dir + "/device.key";
    // Three rounds: a round that loses the link race goes back and reads the key the winner
    // linked.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto bytes = NSDataFile::dataWithContentsOfFile(path, NSDataFile::ReadOptions{.noFollow = true})) {
            if (bytes->size() == kKey) {
                std::array<uint8_t, kKey> key;
                std::memcpy(key.data(), bytes->data(), kKey);
                return key;
            }
            // A damaged key cannot open anything: set it aside with what it locked.
            ::rename(path.c_str(), (path + ".damaged").c_str());
        }
        std::array<uint8_t, kKey> key;
        if (RAND_bytes(key.data(), kKey) != 1) return std::nullopt;
        // A temporary name by process id keeps concurrent processes from writing into each other's
        // file.
        std::string temp = dir + "/.device.key." + std::to_string(getpid());
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return std::nullopt;
        // The key reaches the disk before it is linked, so the final name never points at a short
        // or empty key.
        const bool ok = writeAllToDescriptor(fd, key.data(), kKey) && ::fsync(fd) == 0;
        ::close(fd);
        // link fails when device.key already exists, so a key another process linked first is kept
        // and this round's key is thrown away.
        const bool linked = ok && ::link(temp.c_str(), path.c_str()) == 0;
        ::unlink(temp.c_str());
        if (linked) return key;
    }
    return std::nullopt;
}

std::optional<Value::Data> seal(const Value::Data& plain, const std::array<uint8_t, kKey>& key) {
    // Layout: 4 magic bytes, a 12-byte nonce, a 16-byte tag, then ciphertext as long as the
    // plaintext under GCM; a 100-byte property list seals to 132 bytes.
    Value::Data out(sizeof kMagic + kNonce + kTag + plain.size());
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    uint8_t* nonce = out.data() + sizeof kMagic;
    uint8_t* tag = nonce + kNonce;
    uint8_t* body = tag + kTag;
    // A fresh random nonce on every write, since the same device key seals every save.
    if (RAND_bytes(nonce, kNonce) != 1) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, fin = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag) != 1)
        return std::nullopt;
    return out;
}

std::optional<Value::Data> open(const Value::Data& sealed, const std::array<uint8_t, kKey>& key) {
    // Anything shorter than the 32-byte header, or without the magic, is refused before
    // decryption.
    if (sealed.size() < sizeof kMagic + kNonce + kTag || std::memcmp(sealed.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const uint8_t* nonce = sealed.data() + sizeof kMagic;
    const uint8_t* tag = nonce + kNonce;
    const uint8_t* body = tag + kTag;
    const std::size_t length = sealed.size() - (body - sealed.data());
    Value::Data plain(length);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, fin = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body, static_cast<int>(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, const_cast<uint8_t*>(tag)) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &fin) != 1)
        return std::nullopt;
    return plain;
}

// The items of the file; none when it does not exist. Nothing when it exists but cannot be
// read now (no permission, no descriptor left, an I/O error): writing the items back then
// would replace all of them with the one change.
std::optional<std::vector<Item>> load(const std::string& path, const std::array<uint8_t, kKey>& key) {
    std::vector<Item> items;
    auto sealed = NSDataFile::dataWithContentsOfFile(path, NSDataFile::ReadOptions{.noFollow = true});
    if (!sealed) {
        struct stat st {};
        // stat separates absent (ENOENT, an empty list) from present but unreadable (nothing).
        if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return items;
        return std::nullopt;
    }
    Value list;
    if (auto plain = open(*sealed, key)) list = NSPropertyListSerialization::propertyListWithData(*plain);
    if (!list.isArray()) {
        // Unreadable: keep it for inspection, answer as if empty.
        const std::string aside = path + ".unreadable-" + std::to_string(std::time(nullptr));
        ::rename(path.c_str(), aside.c_str());
        return items;
    }
    for (const Value& entry : list.asArray()) {
        // Entries that are not dictionaries are skipped rather than failing the whole file.
        if (!entry.isDictionary()) continue;
        items.push_back(Item{std::string(entry.objectForKey(kSecAttrService).asString()),
                             std::string(entry.objectForKey(kSecAttrAccount).asString()),
                             std::string(entry.objectForKey(kSecAttrAccessible).asString()),
                             entry.objectForKey(kSecValueData).asData()});
    }
    return items;
}

bool save(const std::string& path, const std::array<uint8_t, kKey>& key, const std::vector<Item>& items) {
    Value::Array list;
    for (const Item& item : items)
        list.push_back(Value::dict({{kSecAttrService, item.service},
                                    {kSecAttrAccount, item.account},
                                    {kSecAttrAccessible, item.accessible},
                                    {kSecValueData, Value(item.data)}}));
    const Value::Data plain =
        NSPropertyListSerialization::dataWithPropertyList(Value(std::move(list)), NSPropertyListBinaryFormat_v1_0);
    auto sealed = seal(plain, key);
    // A failed seal or write makes the operation answer errSecParam, although its change was
    // already made to the vector.
    if (!sealed || !NSDataFile::writeToFile(*sealed, path, true)) return false;
    ::chmod(path.c_str(), 0600);
    return true;
}

// A generic-password dictionary whose item attributes, where given, have their types: text
// for service, account and accessibility, bytes for the data. A value of another type would
// otherwise read as empty text or no bytes: an item stored without its secret, or a query
// that matches the wrong items.
bool isGenericPassword(const Value& query) {
    if (!query.isDictionary() || !(query.objectForKey(kSecClass) == Value(kSecClassGenericPassword))) return false;
    for (const char* key : {kSecAttrService, kSecAttrAccount, kSecAttrAccessible}) {
        const Value& v = query.objectForKey(key);
        if (!v.isNull() && !v.isString()) return false;
    }
    const Value& data = query.objectForKey(kSecValueData);
    return data.isNull() || data.isData();
}

// A query without service or account matches on the other alone, and one with neither matches
// every item, so SecItemDelete given only the class removes all of the app's items.
bool matches(const Item& item, const Value& query) {
    const Value& service = query.objectForKey(kSecAttrService);
    const Value& account = query.objectForKey(kSecAttrAccount);
    if (!service.isNull() && service.asString() != item.service) return false;
    if (!account.isNull() && account.asString() != item.account) return false;
    return true;
}

// The class is added so that a returned dictionary carries the same class key a query does.
Value describe(const Item& item, bool withData) {
    Value d = Value::dict({{kSecClass, kSecClassGenericPassword},
                           {kSecAttrService, item.service},
                           {kSecAttrAccount, item.account},
                           {kSecAttrAccessible, item.accessible}});
    if (withData) d.setObject(Value(item.data), kSecValueData);
    return d;
}

// Runs one keychain operation on the current items under both locks.
template <class Body>
OSStatus withItems(Body&& body) {
    // Order: process mutex, device key, lock file, load, body, save; a missing key or an
    // unreadable file ends the call with errSecParam before the body runs.
    std::lock_guard lock(gMutex);
    auto key = deviceKey();
    if (!key) return errSecParam;
    const std::string path = itemsPath();
    FileLock fileLock(path + ".lock");
    std::optional<std::vector<Item>> items = load(path, *key);
    if (!items) return errSecParam;
    bool changed = false;
    OSStatus status = body(*items, changed);
    // The file is rewritten only when the body succeeded and reported a change; a failing body
    // returns its status and writes nothing.
    if (status == errSecSuccess && changed && !save(path, *key, *items)) return errSecParam;
    return status;
}

}  // namespace

OSStatus SecItemAdd(const Value& attributes, Value* result) {
    if (!isGenericPassword(attributes)) return errSecParam;
    const Value& service = attributes.objectForKey(kSecAttrService);
    const Value& account = attributes.objectForKey(kSecAttrAccount);
    // errSecParam only when neither service nor account is text.
    if (!service.isString() && !account.isString()) return errSecParam;
    return withItems([&](std::vector<Item>& items, bool& changed) {
        // Accessibility defaults to kSecAttrAccessibleWhenUnlocked when not given.
        Item item{std::string(service.asString()), std::string(account.asString()),
                  attributes.objectForKey(kSecAttrAccessible).isString()
                      ? std::string(attributes.objectForKey(kSecAttrAccessible).asString())
                      : std::string(kSecAttrAccessibleWhenUnlocked),
                  attributes.objectForKey(kSecValueData).asData()};
        // Duplicates are judged by the service and account pair only, whatever the data or
        // accessibility.
        for (const Item& existing : items)
            if (existing.service == item.service && existing.account == item.account) return errSecDuplicateItem;
        // Only the data is returned, and only when kSecReturnData is true; attributes are never
        // returned from an add.
        if (result && attributes.objectForKey(kSecReturnData).boolValue()) *result = Value(item.data);
        items.push_back(std::move(item));
        changed = true;
        return errSecSuccess;
    });
}

OSStatus SecItemCopyMatching(const Value& query, Value* result) {
    if (!isGenericPassword(query)) return errSecParam;
    return withItems([&](std::vector<Item>& items, bool&) {
        const bool returnData = query.objectForKey(kSecReturnData).boolValue();
        const bool returnAttributes = query.objectForKey(kSecReturnAttributes).boolValue();
        // Any match limit other than kSecMatchLimitAll, including none, acts as match limit one:
        // the loop stops at the first match in file order.
        const bool all = query.objectForKey(kSecMatchLimit) == Value(kSecMatchLimitAll);
        Value::Array found;
        for (const Item& item : items) {
            if (!matches(item, query)) continue;
            found.push_back(returnAttributes ? describe(item, returnData) : Value(item.data));
            if (!all) break;
        }
        if (found.empty()) return errSecItemNotFound;
        // With neither return key the call only reports whether anything matches and leaves
        // *result untouched.
        if (result && (returnData || returnAttributes)) *result = all ? Value(std::move(found)) : found.front();
        return errSecSuccess;
    });
}

OSStatus SecItemUpdate(const Value& query, const Value& attributesToUpdate) {
    if (!isGenericPassword(query) || !attributesToUpdate.isDictionary()) return errSecParam;
    const Value& newData = attributesToUpdate.objectForKey(kSecValueData);
    const Value& newAccessible = attributesToUpdate.objectForKey(kSecAttrAccessible);
    // Checked before any lock is taken, so a badly typed update touches nothing.
    if ((!newData.isNull() && !newData.isData()) || (!newAccessible.isNull() && !newAccessible.isString()))
        return errSecParam;
    return withItems([&](std::vector<Item>& items, bool& changed) {
        bool any = false;
        // Every matching item is updated, not only the first; service and account are never
        // changed here.
        for (Item& item : items) {
            if (!matches(item, query)) continue;
            any = true;
            const Value& data = attributesToUpdate.objectForKey(kSecValueData);
            if (data.isData()) item.data = data.asData();
            const Value& accessible = attributesToUpdate.objectForKey(kSecAttrAccessible);
            if (accessible.isString()) item.accessible = std::string(accessible.asString());
        }
        // A match counts as a change even when the update dictionary has nothing to apply, so the
        // file is rewritten.
        changed = any;
        return any ? errSecSuccess : errSecItemNotFound;
    });
}

OSStatus SecItemDelete(const Value& query) {
    if (!isGenericPassword(query)) return errSecParam;
    return withItems([&](std::vector<Item>& items, bool& changed) {
        const std::size_t before = items.size();
        // Removes every match, so a query that names only the service deletes all accounts under
        // it.
        std::erase_if(items, [&](const Item& item) { return matches(item, query); });
        changed = items.size() != before;
        return changed ? errSecSuccess : errSecItemNotFound;
    });
}

std::string SecKeychainFilePathForTesting() {
    // Taken under the same mutex as the operations; building the path also creates the keychain
    // directory.
    std::lock_guard lock(gMutex);
    return itemsPath();
}
