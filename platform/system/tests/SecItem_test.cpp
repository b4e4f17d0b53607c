// Keychain items in their file: what goes in comes back byte for byte, and a file that is
// there but cannot be read is never replaced by one holding only the latest change.

#include <platform_system/SecItem.h>

#include <platform_foundation/Sandbox.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "../../foundation/tests/TestTempFolder.h"
#include "../../foundation/tests/WithoutPermissionOverride.h"

namespace {

// Builds the generic-password dictionary that names one item by service and account. Tests use it
// both as the item to add (after setting kSecValueData) and as the match for find, update and
// delete.
Value query(const std::string& service, const std::string& account) {
    return Value::dict({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecAttrAccount, account}});
}

// Copies each char of `s` into the byte vector, so bytes("") is empty data and no terminating NUL
// is added.
Value::Data bytes(const std::string& s) { return Value::Data(s.begin(), s.end()); }

// Returns the data stored under service and account, or nullopt on any failed status or a non-data
// result. A missing item and an unreadable file therefore look the same here, so the
// unreadable-file test checks the statuses of its calls directly.
std::optional<Value::Data> stored(const std::string& service, const std::string& account) {
    Value q = query(service, account);
    // kSecReturnData true makes SecItemCopyMatching put the item's bytes in `result`.
    q.setObject(Value(true), kSecReturnData);
    Value result;
    if (SecItemCopyMatching(q, &result) != errSecSuccess || !result.isData()) return std::nullopt;
    return result.asData();
}

class SecItemTest : public ::testing::Test {
protected:
    // Each test has a device of its own, so no test sees another's items.
    void SetUp() override {
        // The temp folder holds both the sandbox and the device root. The device variable is saved
        // before it is overwritten so TearDown can put it back.
        folder_.emplace("system-keychain");
        NSSandbox::resetForTesting(folder_->path() + "/sandbox");
        if (const char* device = std::getenv(NSSandbox::kDeviceRootEnvironmentVariable)) savedDevice_ = device;
        ::setenv(NSSandbox::kDeviceRootEnvironmentVariable, (folder_->path() + "/device").c_str(), 1);
    }
    // Undoes SetUp in reverse order. The variable is restored, or unset if it was not set before.
    // The sandbox is reset before `folder_` is destroyed, which removes the folder.
    void TearDown() override {
        if (savedDevice_)
            ::setenv(NSSandbox::kDeviceRootEnvironmentVariable, savedDevice_->c_str(), 1);
        else
            ::unsetenv(NSSandbox::kDeviceRootEnvironmentVariable);
        NSSandbox::resetForTesting();
        folder_.reset();
    }
    // Kept in an optional so the folder is made in SetUp and destroyed at a chosen point in
    // TearDown, not with the fixture.
    std::optional<TestTempFolder> folder_;
    // Stays empty when the device variable was unset at SetUp, which tells TearDown to unset it.
    std::optional<std::string> savedDevice_;
};

TEST_F(SecItemTest, ItemsComeBackAsTheyWentIn) {
    const struct {
        const char* name;
        std::string service, account;
        Value::Data data;
    } cases[] = {
        {"text", "svc", "acct", bytes("secret")},
        {"embedded NULs and high bytes", "svc", "nul", Value::Data{0, 1, 0, 0xff, 0x80, 0}},
        {"empty data", "svc", "empty", {}},
        {"UTF-8 names", "d\xC3\xA9p\xC3\xB4t", "\xE2\x9C\x93", bytes("ok")},
        {"large data", "svc", "large", Value::Data(256 * 1024, 0x5a)},
    };
    // Every item is added before any is read back. A later add that disturbed an earlier item
    // would therefore show up as a mismatch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value item = query(c.service, c.account);
        item.setObject(Value(c.data), kSecValueData);
        // ASSERT ends the test at the first failed add, so the reads never run against a partial
        // set.
        ASSERT_EQ(SecItemAdd(item, nullptr), errSecSuccess);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stored(c.service, c.account), c.data);
    }
}

TEST_F(SecItemTest, AttributesOfTheWrongTypeAreRefusedAndChangeNothing) {
    Value item = query("svc", "acct");
    item.setObject(Value(bytes("secret")), kSecValueData);
    ASSERT_EQ(SecItemAdd(item, nullptr), errSecSuccess);
    // An item with empty service and account. The wrong-typed calls below, such as delete by an
    // empty data account, must not reach it.
    Value unnamed = query("", "");
    unnamed.setObject(Value(bytes("of no name")), kSecValueData);
    ASSERT_EQ(SecItemAdd(unnamed, nullptr), errSecSuccess);

    // Takes `base` by value and returns the changed copy, so `query(...)` and `generic` stay as
    // built.
    auto with = [](Value base, const char* key, Value value) {
        base.setObject(std::move(value), key);
        return base;
    };
    // Only the class is set. Each call adds the one wrong-typed attribute on top.
    const Value generic = Value::dict({{kSecClass, kSecClassGenericPassword}});
    const struct {
        const char* name;
        // A std::function because these lambdas capture by reference.
        std::function<OSStatus()> call;
    } calls[] = {
        {"add with text for data", [&] { return SecItemAdd(with(query("svc", "new"), kSecValueData, "secret"), nullptr); }},
        {"add with a number for the service",
         [&] { return SecItemAdd(with(with(generic, kSecAttrAccount, "new"), kSecAttrService, 7), nullptr); }},
        {"add with bytes for the accessibility",
         [&] { return SecItemAdd(with(query("svc", "new"), kSecAttrAccessible, Value(bytes("ak"))), nullptr); }},
        {"update to text data",
         [&] { return SecItemUpdate(query("svc", "acct"), Value::dict({{kSecValueData, "plain"}})); }},
        {"update to a number accessibility",
         [&] { return SecItemUpdate(query("svc", "acct"), Value::dict({{kSecAttrAccessible, 1}})); }},
        {"delete by a number service", [&] { return SecItemDelete(with(generic, kSecAttrService, 0)); }},
        {"delete by a data account", [&] { return SecItemDelete(with(generic, kSecAttrAccount, Value(bytes("")))); }},
        {"find by a number account", [&] {
             Value result;
             return SecItemCopyMatching(with(with(generic, kSecAttrAccount, 0), kSecReturnData, true), &result);
         }},
    };
    // After each refused call, both stored items still hold their bytes and "svc"/"new" (the
    // account every add here tries) was not created.
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), errSecParam);
        EXPECT_EQ(stored("svc", "acct"), bytes("secret"));
        EXPECT_EQ(stored("", ""), bytes("of no name"));
        EXPECT_EQ(stored("svc", "new"), std::nullopt);
    }
}

TEST_F(SecItemTest, AFileThatCannotBeReadIsLeftWhole) {
    for (const char* account : {"one", "two"}) {
        Value item = query("svc", account);
        item.setObject(Value(bytes(std::string("data of ") + account)), kSecValueData);
        ASSERT_EQ(SecItemAdd(item, nullptr), errSecSuccess);
    }
    // The one file that holds all the items. chmod 0 takes every permission bit off it.
    const std::string path = SecKeychainFilePathForTesting();
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);

    const struct {
        const char* name;
        // A plain function pointer is enough since these lambdas capture nothing.
        OSStatus (*call)();
    } calls[] = {
        {"add", [] {
             Value item = query("svc", "three");
             item.setObject(Value(bytes("new")), kSecValueData);
             return SecItemAdd(item, nullptr);
         }},
        {"update", [] { return SecItemUpdate(query("svc", "one"), Value::dict({{kSecValueData, Value(bytes("x"))}})); }},
        {"delete", [] { return SecItemDelete(query("svc", "two")); }},
        {"find", [] {
             Value q = query("svc", "one");
             q.setObject(Value(true), kSecReturnData);
             Value result;
             return SecItemCopyMatching(q, &result);
         }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.name);
        OSStatus status = errSecSuccess;
        // Only the call runs inside withoutPermissionOverride. The chmod calls and the reads after
        // the loop run outside it.
        withoutPermissionOverride([&] { status = c.call(); });
        // Any failure status is accepted, as long as it is not success.
        EXPECT_NE(status, errSecSuccess);
        EXPECT_NE(status, errSecItemNotFound);  // the items are there; they could not be read
    }

    // Permissions are given back before reading. "one" and "two" keep their first data and "three"
    // is absent, which shows that no call rewrote the file with only its own change.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(stored("svc", "one"), bytes("data of one"));
    EXPECT_EQ(stored("svc", "two"), bytes("data of two"));
    EXPECT_EQ(stored("svc", "three"), std::nullopt);
}

}  // namespace
