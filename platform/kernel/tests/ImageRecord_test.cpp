// Symbol lookups of an image record answer the same before its index is built (the file mapped
// by the lookup and its tables read in place, as a crash soon after the start does) and after.

#include "../src/ImageRecord.h"

#include <platform_kernel/ImageTable.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// This test program's own file: thousands of symbols, many sharing an address.
struct OwnProgram : ::testing::Test {
    kernel::ImageRecord record;
    const kernel::ElfFile* file = nullptr;
    void SetUp() override {
        record.bias = 0x10000;
        record.path = "/proc/self/exe";
        // What the lookups map when they first need it, mapped here first.
        file = record.mappedFile();
        ASSERT_NE(file, nullptr);
        ASSERT_GT(file->staticSymbols().count + file->dynamicSymbols().count, 100u);
    }

    // Every symbol's address, one byte before and after it, and the first address of all.
    std::vector<uintptr_t> probes() const {
        std::vector<uintptr_t> at{0, record.bias};
        for (const auto* table : {&file->dynamicSymbols(), &file->staticSymbols()})
            for (std::size_t i = 0; i < table->count; ++i) {
                const uintptr_t a = record.bias + table->symbols[i].st_value;
                at.insert(at.end(), {a - 1, a, a + 1});
            }
        return at;
    }
};

TEST_F(OwnProgram, NearestSymbolIsTheSameBeforeAndAfterIndexing) {
    const std::vector<uintptr_t> at = probes();
    std::vector<std::optional<kernel::ImageSymbol>> unindexed;
    for (uintptr_t a : at) unindexed.push_back(record.nearest(a));
    ASSERT_FALSE(record.indexed());
    record.buildIndex();
    ASSERT_TRUE(record.indexed());
    std::size_t found = 0;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const auto indexed = record.nearest(at[i]);
        ASSERT_EQ(indexed.has_value(), unindexed[i].has_value()) << std::hex << at[i];
        if (!indexed) continue;
        ++found;
        EXPECT_EQ(indexed->address, unindexed[i]->address) << std::hex << at[i];
        // Same entry of the same table (ties resolve alike), not merely an equal name.
        EXPECT_EQ(indexed->name, unindexed[i]->name) << std::hex << at[i];
        EXPECT_LE(indexed->address, at[i]);
    }
    EXPECT_GT(found, at.size() / 2);
    EXPECT_FALSE(record.nearest(0).has_value());
}

TEST_F(OwnProgram, DynamicSymbolByNameWithOrWithoutIndex) {
    const kernel::ElfFile::SymbolTable& dynamic = file->dynamicSymbols();
    ASSERT_GT(dynamic.count, 1u);
    std::string name;
    uintptr_t value = 0;
    for (std::size_t i = 0; i < dynamic.count && name.empty(); ++i)
        if (dynamic.symbols[i].st_shndx != SHN_UNDEF && dynamic.symbols[i].st_value && dynamic.symbols[i].st_name &&
            ELF64_ST_TYPE(dynamic.symbols[i].st_info) == STT_FUNC) {
            name = dynamic.strings + dynamic.symbols[i].st_name;
            value = dynamic.symbols[i].st_value;
        }
    ASSERT_FALSE(name.empty()) << "the program exports no function";
    for (bool index : {false, true}) {
        SCOPED_TRACE(index ? "indexed" : "not indexed");
        if (index) record.buildIndex();
        const auto found = record.dynamicNamed(name.c_str());
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->address, record.bias + value);
        EXPECT_EQ(name, found->name);
        EXPECT_FALSE(record.dynamicNamed("no such symbol here").has_value());
    }
}

// A record nobody has mapped yet is mapped by its first lookup, once; one whose file cannot be
// read has no symbols, and one without a file reads the tables in the image's own mapping.
TEST(ImageRecordFile, MappedByTheFirstLookupOrReadFromMemory) {
    kernel::ImageRecord fromFile;
    fromFile.path = "/proc/self/exe";
    const auto address = reinterpret_cast<uintptr_t>(&kernel::refreshImageTable);
    ASSERT_TRUE(fromFile.dynamicNamed("main").has_value() || fromFile.nearest(UINTPTR_MAX).has_value());
    EXPECT_EQ(fromFile.mappedFile(), fromFile.mappedFile());

    kernel::ImageRecord unreadable;
    unreadable.path = "/nonexistent/library.so";
    EXPECT_FALSE(unreadable.nearest(address).has_value());
    EXPECT_FALSE(unreadable.dynamicNamed("main").has_value());

    // A copy of this program's file in memory stands for an image mapped whole.
    kernel::ImageRecord inMemory;
    inMemory.path = "/nonexistent/library.so";
    std::ifstream in("/proc/self/exe", std::ios::binary);
    static const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    inMemory.memory = reinterpret_cast<const uint8_t*>(bytes.data());
    inMemory.memorySize = bytes.size();
    const auto fromMemory = inMemory.nearest(UINTPTR_MAX);
    const auto fromTheFile = fromFile.nearest(UINTPTR_MAX);
    ASSERT_TRUE(fromMemory.has_value());
    ASSERT_TRUE(fromTheFile.has_value());
    EXPECT_EQ(fromMemory->address, fromTheFile->address);
    EXPECT_STREQ(fromMemory->name, fromTheFile->name);
}

// A lookup that finds the file's mapping left half-way (its thread stopped by a crash, or
// starved at the indexing thread's low priority) maps a copy of its own after a short wait and
// answers as usual; later lookups use that copy.
TEST(ImageRecordFile, AMappingLeftHalfWayIsNotWaitedForLong) {
    kernel::ImageRecord normal;
    normal.path = "/proc/self/exe";
    kernel::ImageRecord held;
    held.path = "/proc/self/exe";
    held.holdMappingForTesting();
    const auto address = reinterpret_cast<uintptr_t>(&kernel::refreshImageTable);
    const auto expected = normal.nearest(address);
    ASSERT_TRUE(expected.has_value());

    const auto start = std::chrono::steady_clock::now();
    const auto found = held.nearest(address);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kernel::ImageRecord::kLookupPatienceMs));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->address, expected->address);
    EXPECT_STREQ(found->name, expected->name);
    const auto named = held.dynamicNamed(expected->name);
    const auto namedNormally = normal.dynamicNamed(expected->name);
    EXPECT_EQ(named.has_value(), namedNormally.has_value());
    EXPECT_EQ(held.mappedFile(), held.mappedFile());  // the same copy each time
}

// Through the table: a function of this program by its address, whether or not the indexing
// thread has come to it, and after it has caught up.
TEST(ImageTableSymbols, ProgramFunctionFoundBeforeAndAfterTheIndexesAreBuilt) {
    Dl_info expected{};
    const auto address = reinterpret_cast<uintptr_t>(&kernel::refreshImageTable);
    ASSERT_NE(dladdr(reinterpret_cast<void*>(address), &expected), 0);
    ASSERT_NE(expected.dli_sname, nullptr);
    for (bool waited : {false, true}) {
        SCOPED_TRACE(waited ? "after the indexes" : "right after the build");
        if (waited) kernel::waitForSymbolIndexes();
        const kernel::Image* image = kernel::imageContaining(address);
        ASSERT_NE(image, nullptr);
        const auto symbol = kernel::nearestSymbol(*image, address);
        ASSERT_TRUE(symbol.has_value());
        EXPECT_EQ(symbol->address, address);
        EXPECT_STREQ(symbol->name, expected.dli_sname);
    }
}

}  // namespace
