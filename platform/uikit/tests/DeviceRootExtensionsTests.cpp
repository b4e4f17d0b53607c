// What the device root keeps for the apps of one machine: vendor identifiers and named
// pasteboards; and background tasks.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <platform_dispatch/RunLoopSpin.h>
#include <platform_foundation/NSBundle.h>
#include <platform_foundation/NSUUID.h>
#include <platform_foundation/Sandbox.h>
#include <platform_uikit/UIApplication.h>
#include <platform_uikit/UIDevice.h>
#include <platform_uikit/UIPasteboard.h>

#include <sys/stat.h>
#include <unistd.h>

#include "../../foundation/tests/TestTempFolder.h"
#include "../../foundation/tests/WithoutPermissionOverride.h"
#include "ForeignLocale.h"

namespace {

// The process's folder (its device root and app bundles), removed at its normal exit.
std::string tempRoot() {
    static const std::string root = [] {
        static const TestTempFolder folder("uikit-device");
        const std::string& d = folder.path();
        ::setenv(NSSandbox::kDeviceRootEnvironmentVariable, (d + "/device").c_str(), 1);
        return d;
    }();
    return root;
}

// An app bundle folder with an identifier.
void useBundle(const std::string& identifier) {
    const std::string dir = tempRoot() + "/" + identifier + ".app";
    ::mkdir(dir.c_str(), 0755);
    std::ofstream(dir + "/Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>"
                                       << identifier << "</string></dict></plist>\n";
    NSBundle::setMainBundlePathForTesting(dir);
}

}  // namespace

TEST(DeviceRootExtensions, VendorIdentifierPerVendorAcrossApps) {
    tempRoot();
    auto device = UIDevice::currentDevice();
    useBundle("com.example.first");
    auto first = device->identifierForVendor();
    ASSERT_TRUE(first);
    useBundle("com.example.second");
    auto second = device->identifierForVendor();
    ASSERT_TRUE(second);
    EXPECT_EQ(first->UUIDString(), second->UUIDString());  // same vendor
    useBundle("org.other.app");
    auto other = device->identifierForVendor();
    ASSERT_TRUE(other);
    EXPECT_NE(other->UUIDString(), first->UUIDString());
    useBundle("com.example.first");  // a reinstall reads the kept one
    EXPECT_EQ(device->identifierForVendor()->UUIDString(), first->UUIDString());
    NSBundle::setMainBundlePathForTesting(std::nullopt);
    EXPECT_FALSE(device->name().empty());
}

TEST(DeviceRootExtensions, ADamagedVendorFileIsSetAsideAndReplaced) {
    // Whatever the kept file holds instead of an identifier (text or not), a new identifier takes
    // its place and is kept from then on; the damaged file stays beside it.
    tempRoot();
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"text", "not an identifier"},
        {"bytes that are not text", std::string("\xff\xfe\x00\x80garbage", 11)},
        {"empty", ""},
    };
    auto device = UIDevice::currentDevice();
    const std::string path = tempRoot() + "/device/Vendors/net.damaged.uuid";
    std::filesystem::create_directories(tempRoot() + "/device/Vendors");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useBundle("net.damaged.app");
        ::unlink((path + ".damaged").c_str());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
        auto fresh = device->identifierForVendor();
        ASSERT_TRUE(fresh);
        auto again = device->identifierForVendor();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->UUIDString(), fresh->UUIDString());
        std::ifstream aside(path + ".damaged", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), c.content);
    }
    NSBundle::setMainBundlePathForTesting(std::nullopt);
}

TEST(DeviceRootExtensions, NamedPasteboards) {
    tempRoot();
    EXPECT_FALSE(UIPasteboard::pasteboardWithName("board", false));
    EXPECT_FALSE(UIPasteboard::pasteboardWithName("", true));
    auto board = UIPasteboard::pasteboardWithName("board", true);
    ASSERT_TRUE(board);
    EXPECT_FALSE(board->isPersistent());
    EXPECT_FALSE(board->dataForPasteboardType("t"));
    board->setData(Value::Data{1, 2}, "t");
    board->setPersistent(true);
    // Another handle (another app) sees the same record.
    auto again = UIPasteboard::pasteboardWithName("board", false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isPersistent());
    EXPECT_EQ(again->dataForPasteboardType("t"), std::optional<Value::Data>(Value::Data{1, 2}));
    // Names of any text are kept apart.
    auto slashed = UIPasteboard::pasteboardWithName("a/b c", true);
    slashed->setData(Value::Data{9}, "t");
    EXPECT_EQ(board->dataForPasteboardType("t"), std::optional<Value::Data>(Value::Data{1, 2}));
    // Damaged record: read as empty, writable again.
    std::ofstream(tempRoot() + "/device/Pasteboards/board.pasteboard") << "garbage";
    EXPECT_FALSE(again->dataForPasteboardType("t"));
    again->setData(Value::Data{3}, "t");
    EXPECT_EQ(again->dataForPasteboardType("t"), std::optional<Value::Data>(Value::Data{3}));
    UIPasteboard::removePasteboardWithName("board");
    EXPECT_FALSE(UIPasteboard::pasteboardWithName("board", false));
}

TEST(DeviceRootExtensions, APasteboardNameNamesOneFileUnderEveryLocale) {
    // An app under a single-byte locale reaches the pasteboard another app made under the usual
    // one: the name's bytes above 127 are escaped alike.
    tempRoot();
    const std::string name = "caf\xC3\xA9 board";
    auto made = UIPasteboard::pasteboardWithName(name, true);
    ASSERT_TRUE(made);
    made->setData(Value::Data{7}, "t");
    const ForeignLocale locale(ForeignLocale::kSingleByte);
    if (!locale.name()) {
        UIPasteboard::removePasteboardWithName(name);
        GTEST_SKIP() << "no single-byte locale is installed";
    }
    auto found = UIPasteboard::pasteboardWithName(name, false);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dataForPasteboardType("t"), std::optional<Value::Data>(Value::Data{7}));
    UIPasteboard::removePasteboardWithName(name);
}

TEST(DeviceRootExtensions, APasteboardThatCannotBeReadIsLeftWhole) {
    // A record that is there but cannot be read now (here: no permission) is not rewritten with
    // the one change, which would drop every other type it holds.
    tempRoot();
    auto board = UIPasteboard::pasteboardWithName("unreadable", true);
    ASSERT_TRUE(board);
    board->setData(Value::Data{1}, "one");
    board->setData(Value::Data{2}, "two");
    board->setPersistent(true);
    const std::string path = tempRoot() + "/device/Pasteboards/unreadable.pasteboard";
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const struct {
        const char* name;
        void (*change)(UIPasteboard&);
    } changes[] = {
        {"set data", [](UIPasteboard& b) { b.setData(Value::Data{3}, "three"); }},
        {"replace data", [](UIPasteboard& b) { b.setData(Value::Data{9}, "one"); }},
        {"set persistent", [](UIPasteboard& b) { b.setPersistent(false); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        withoutPermissionOverride([&] {
            c.change(*board);
            EXPECT_FALSE(board->dataForPasteboardType("one"));
        });
    }
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(board->dataForPasteboardType("one"), std::optional<Value::Data>(Value::Data{1}));
    EXPECT_EQ(board->dataForPasteboardType("two"), std::optional<Value::Data>(Value::Data{2}));
    EXPECT_FALSE(board->dataForPasteboardType("three"));
    EXPECT_TRUE(board->isPersistent());
    UIPasteboard::removePasteboardWithName("unreadable");
}

TEST(DeviceRootExtensions, BackgroundTasks) {
    auto app = UIApplication::sharedApplication();
    bool expired = false;
    const uint64_t a = app->beginBackgroundTaskWithExpirationHandler([&expired] { expired = true; });
    const uint64_t b = app->beginBackgroundTaskWithExpirationHandler(nullptr);
    EXPECT_NE(a, UIBackgroundTaskInvalid);
    EXPECT_NE(a, b);
    EXPECT_EQ(app->openBackgroundTaskCount(), 2u);
    app->endBackgroundTask(b);
    app->endBackgroundTask(UIBackgroundTaskInvalid);
    EXPECT_EQ(app->openBackgroundTaskCount(), 1u);
    app->expireBackgroundTasksForTesting();
    ASSERT_TRUE(spinMainRunLoopUntil([&] { return expired; }, 30));
    app->endBackgroundTask(a);
    EXPECT_EQ(app->openBackgroundTaskCount(), 0u);
}
