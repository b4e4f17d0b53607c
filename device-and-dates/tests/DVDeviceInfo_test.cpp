/*
 * Tests for a device-information object built from injected fake sources: the machine identifier
 * is split into family, model number, display and device version, and the operating system text
 * into three numbers. Processor, memory and kernel values are read from raw sysctl-style bytes.
 * The tests also check the multi-line description and that reading the jailbreak property throws.
 * Each test sets the sources before constructing the object it checks, and TearDown resets them to
 * empty so one test's sources never reach the next.
 */
#include <device_and_dates/DVDeviceInfo.h>
#include <device_and_dates/DVDeviceModelTable.h>
#include <platform_runtime/NSException.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FakeDeviceSources.h"

namespace {

class DVDeviceInfoTest : public ::testing::Test {
protected:
    void TearDown() override { DVDeviceInfo_Common::setSources({}); }
};

// One row of the expected results for a machine identifier.
struct IdentifierCase {
    const char* machine;
    DVDeviceFamily family;
    int64_t model;
    const char* name;
    int64_t display;
    double ppi;
    uint64_t major, minor;
};

TEST_F(DVDeviceInfoTest, InstanceDescribesTheInjectedMachine) {
    // Leading zeros parse, so "iPhone07,02" reads as 7,2. Identifiers without a known family still
    // yield their numbers, and "x86_64" yields none.
    const IdentifierCase cases[] = {
        {"iPhone14,3", DVDeviceFamilyiPhone, 35, "iPhone 13 Pro Max", 9, 458.0, 14, 3},
        {"iPad8,12", DVDeviceFamilyiPad, 59, "iPad Pro 4rd Gen (12.9 inch, WiFi+Cellular)", 16, 264.0, 8, 12},
        {"iPad99,1", DVDeviceFamilyiPad, 0, "Unknown Device", 0, 0.0, 99, 1},
        {"iPhone07,02", DVDeviceFamilyiPhone, 13, "iPhone 6", 3, 326.0, 7, 2},
        {"x86_64", DVDeviceFamilyUnknown, 0, "Unknown Device", 0, 0.0, 0, 0},
        {"i386", DVDeviceFamilyUnknown, 0, "Unknown Device", 0, 0.0, 0, 0},
        {"Watch5,1", DVDeviceFamilyUnknown, 0, "Unknown Device", 0, 0.0, 5, 1},
        {",7", DVDeviceFamilyUnknown, 0, "Unknown Device", 0, 0.0, 0, 7},
        // 2^64 + 14 and 2^64 + 3: numbers too large stay large instead of wrapping to 14,3.
        {"iPhone18446744073709551630,18446744073709551619", DVDeviceFamilyiPhone, 0, "Unknown Device", 0, 0.0,
         INT64_MAX, INT64_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        DVDeviceInfo_Common::setSources(fakeDeviceSources(c.machine, "15.2"));
        auto info = std::make_shared<DVDeviceInfo>();
        EXPECT_EQ(info->rawSystemInfoString(), c.machine);
        EXPECT_EQ(info->family(), c.family);
        EXPECT_EQ(info->model(), c.model);
        EXPECT_EQ(info->modelString(), c.name);
        EXPECT_EQ(info->displayInfo().display, c.display);
        EXPECT_EQ(info->displayInfo().pixelsPerInch, c.ppi);
        EXPECT_EQ(info->deviceVersion().major, c.major);
        EXPECT_EQ(info->deviceVersion().minor, c.minor);
        // The table's answer for the identifier alone is the row the device info shows.
        auto row = DVDeviceModelTable::rowForIdentifier(c.machine);
        // An identifier missing from the table shows as "Unknown Device".
        EXPECT_EQ(row ? row->name : "Unknown Device", info->modelString());
    }
}

TEST_F(DVDeviceInfoTest, OSVersionTextSplitsIntoThreeNumbers) {
    struct {
        const char* text;
        uint64_t major, minor, patch;
    } cases[] = {{"15.2", 15, 2, 0}, {"9", 9, 0, 0}, {"13.4.1", 13, 4, 1}, {"", 0, 0, 0}, {"10.x.3", 10, 0, 3},
                   {"18446744073709551631.0", INT64_MAX, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = DVOSVersionFromString(c.text);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.patch, c.patch);
    }
}

TEST_F(DVDeviceInfoTest, ProcessorMemoryAndKernelVariables) {
    DVDeviceInfo_Common::setSources(fakeDeviceSources(
        "iPhone14,3", "15.2",
        {{"hw.cpufrequency", sysctlBytes<int64_t>(2400000000)},
         {"hw.ncpu", sysctlBytes<int32_t>(6)},
         {"hw.l2cachesize", sysctlBytes<int64_t>(4 << 20)},
         {"hw.byteorder", {'1', '2', '3', '4', 0}},
         {"hw.odd", {1, 2, 3}},
         {"kern.text", {'a', 'b', 0, 'c'}}},
        6ull << 30));
    auto info = std::make_shared<DVDeviceInfo>();
    // Hertz become gigahertz (2400000000 gives 2.4), cache bytes become kilobytes (4 << 20 gives
    // 4096), and memory bytes become gibibytes (6 << 30 gives 6.0).
    EXPECT_DOUBLE_EQ(info->cpuInfo().frequency, 2.4);
    EXPECT_EQ(info->cpuInfo().numberOfCores, 6u);
    EXPECT_DOUBLE_EQ(info->cpuInfo().l2CacheSize, 4096.0);
    EXPECT_DOUBLE_EQ(info->physicalMemory(), 6.0);
    EXPECT_EQ(DVDeviceInfo_Common::_systemByteOrder(), 0);
    EXPECT_EQ(DVDeviceInfo_Common::_sysctlCGFloatForKey("hw.unknown"), 0.0);
    // A three-byte value fits neither a 32-bit nor a 64-bit read, so it gives 0.0, the same as an
    // unknown key.
    EXPECT_EQ(DVDeviceInfo_Common::_sysctlCGFloatForKey("hw.odd"), 0.0);
    EXPECT_EQ(DVDeviceInfo_Common::_sysctlStringForKey("hw.unknown"), "");
    // String values stop at the first zero byte, so "ab\0c" reads as "ab".
    EXPECT_EQ(DVDeviceInfo_Common::_sysctlStringForKey("kern.text"), "ab");

    auto text = info->description();
    EXPECT_NE(text.find("<DVDeviceInfo: 0x"), std::string::npos);
    EXPECT_NE(text.find("\nppi: 458\n"), std::string::npos);
    EXPECT_NE(text.find("\npysicalMemory: 6.000"), std::string::npos);
    EXPECT_NE(text.find("\ncpuInfo.frequency: 2.400\n"), std::string::npos);
    // Every line after the object's own, in order (model, family and display differ here, so a
    // swapped argument shows).
    EXPECT_EQ(text.substr(text.find('\n')),
              "\nrawSystemInfoString: iPhone14,3\nmodel: 35\nfamily: 1\ndisplay: 9\nppi: 458\n"
              "deviceVersion.major: 14\ndeviceVersion.minor: 3\nosVersion.major: 15\nosVersion.minor: 2\n"
              "osVersion.patch: 0\ncpuInfo.frequency: 2.400\ncpuInfo.numberOfCores: 6\n"
              "cpuInfo.l2CacheSize: 4096.000\npysicalMemory: 6.000");
}

TEST_F(DVDeviceInfoTest, CoreCountFromEitherWidthAndNeverNegative) {
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        uint64_t cores;
    } cases[] = {
        {"32-bit", sysctlBytes<int32_t>(8), 8},
        {"64-bit", sysctlBytes<int64_t>(12), 12},
        {"zero", sysctlBytes<int32_t>(0), 0},
        {"negative 32-bit", sysctlBytes<int32_t>(-1), 0},
        {"negative 64-bit", sysctlBytes<int64_t>(-5), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DVDeviceInfo_Common::setSources(fakeDeviceSources("iPhone14,3", "15.2", {{"hw.ncpu", c.bytes}}));
        EXPECT_EQ(DVDeviceInfo_Common::_cpuInfo().numberOfCores, c.cores);
        auto text = std::make_shared<DVDeviceInfo>()->description();
        EXPECT_NE(text.find("\ncpuInfo.numberOfCores: " + std::to_string(c.cores) + "\n"), std::string::npos);
    }
}

TEST_F(DVDeviceInfoTest, DescriptionKeepsEveryLineForALongIdentifier) {
    const std::string machine = "Sim" + std::string(2000, 'x') + "9,1";
    DVDeviceInfo_Common::setSources(fakeDeviceSources(machine, "15.2"));
    auto text = std::make_shared<DVDeviceInfo>()->description();
    // A 2000-character identifier appears whole in the description. The version numbers still come
    // from its trailing "9,1", and without a memory argument the fake sources report 4.000.
    EXPECT_NE(text.find("\nrawSystemInfoString: " + machine + "\nmodel: 0\n"), std::string::npos);
    EXPECT_NE(text.find("\ndeviceVersion.major: 9\ndeviceVersion.minor: 1\n"), std::string::npos);
    EXPECT_NE(text.find("\npysicalMemory: 4.000"), std::string::npos);
}

TEST_F(DVDeviceInfoTest, JailbreakPropertyRaises) {
    DVDeviceInfo_Common::setSources(fakeDeviceSources("iPhone14,3", "15.2"));
    auto info = std::make_shared<DVDeviceInfo>();
    try {
        (void)info->isJailbroken();
        FAIL() << "expected an exception";
    } catch (const NSException& e) {
        EXPECT_EQ(e.name(), NSInternalInconsistencyException);
        EXPECT_EQ(e.reason(), "Jailbreak detection is not part of this build, so this property cannot be read.");
    }
}

}  // namespace
