// The image table of this test program: every image's symbols in address order, equal addresses
// in table order, and the lookups by address and by name answering known functions.

#include <platform_kernel/ImageTable.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unordered_set>

extern "C" __attribute__((visibility("default"), noinline)) int imageTableTestMarker(int x) { return x * 3 + 1; }

namespace {

TEST(ImageTable, SymbolsAreInAddressOrderAndFindKnownFunctions) {
    kernel::refreshImageTable();
    const kernel::ImageList& list = kernel::currentImages();
    ASSERT_GT(list.count, 1);
    for (int i = 0; i < list.count; ++i) {
        const kernel::Image& image = *list.images[i];
        SCOPED_TRACE(image.path);
        for (std::size_t s = 1; s < image.symbolCount; ++s)
            ASSERT_LE(image.symbols[s - 1].address, image.symbols[s].address) << "at " << s;
    }

    // A function of this program, found from an address inside it, and by name among the
    // dynamic symbols (the program exports its symbols).
    const auto marker = reinterpret_cast<uintptr_t>(&imageTableTestMarker);
    const kernel::Image* own = kernel::imageContaining(marker);
    ASSERT_NE(own, nullptr);
    const kernel::ImageSymbol* nearest = kernel::nearestSymbol(*own, marker + 1);
    ASSERT_NE(nearest, nullptr);
    EXPECT_EQ(nearest->address, marker);
    const kernel::ImageSymbol* named = kernel::dynamicSymbolNamed(*own, "imageTableTestMarker");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->address, marker);

    // One of the C library's, against what the dynamic linker says of it.
    const auto mallocAddress = reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, "malloc"));
    const kernel::Image* libc = kernel::imageContaining(mallocAddress);
    ASSERT_NE(libc, nullptr);
    const kernel::ImageSymbol* found = kernel::nearestSymbol(*libc, mallocAddress);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->address, mallocAddress);
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(mallocAddress), &info), 0);
    EXPECT_EQ(kernel::dynamicSymbolNamed(*libc, info.dli_sname)->address, mallocAddress);
}

// Symbols at one address keep table order: those of .dynsym before those of .symtab (this
// program exports its functions, so most of its own appear in both).
TEST(ImageTable, EqualAddressesKeepTableOrder) {
    const kernel::ImageList& list = kernel::currentImages();
    std::size_t ties = 0;
    for (int i = 0; i < list.count; ++i) {
        const kernel::Image& image = *list.images[i];
        SCOPED_TRACE(image.path);
        std::unordered_set<const char*> dynamicNames;
        for (std::size_t d = 0; d < image.dynamicSymbolCount; ++d) dynamicNames.insert(image.dynamicSymbols[d].name);
        bool staticSeen = false;
        for (std::size_t s = 0; s < image.symbolCount; ++s) {
            if (s > 0 && image.symbols[s - 1].address != image.symbols[s].address) staticSeen = false;
            else if (s > 0) ++ties;
            const bool dynamic = dynamicNames.count(image.symbols[s].name) != 0;
            ASSERT_FALSE(dynamic && staticSeen) << image.symbols[s].name << " follows a static symbol at its address";
            staticSeen = staticSeen || !dynamic;
        }
    }
    EXPECT_GT(ties, 0u);
}

}  // namespace
