// Symbol tables read from ELF bytes made here: a sound file and damaged copies of it. A
// damaged file loses the tables it cannot vouch for; nothing is read outside the bytes.

#include "../src/ElfFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <functional>
#include <string>
#include <vector>

namespace {

// Header, then three sections (none, .symtab, .strtab), two symbols and their names.
struct Layout {
    // With Ehdr 64, Shdr 64 and Sym 24 bytes, the sections start at 64, the symbols at 64+192=256,
    // the strings at 256+72=328, and the size is 328+14=342.
    static constexpr std::size_t kSections = sizeof(Elf64_Ehdr);
    static constexpr std::size_t kSymbols = kSections + 3 * sizeof(Elf64_Shdr);
    static constexpr std::size_t kStrings = kSymbols + 3 * sizeof(Elf64_Sym);
    // "first" starts at offset 1 and "second" at offset 7, the st_name values of symbols 1 and 2.
    static constexpr char kNames[] = "\0first\0second";  // with the literal's NUL: 14 bytes
    static constexpr std::size_t kSize = kStrings + sizeof kNames;
};

struct Image {
    // The vector is 64 bytes longer than size, so a damaged offset just past the end still lies in
    // the allocation; ElfFile is given only size.
    alignas(16) std::vector<uint8_t> bytes = std::vector<uint8_t>(Layout::kSize + 64, 0);
    std::size_t size = Layout::kSize;

    Elf64_Ehdr& header() { return *reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
    Elf64_Shdr& section(int i) { return reinterpret_cast<Elf64_Shdr*>(bytes.data() + Layout::kSections)[i]; }

    // Section 0 and symbol 0 stay all zero, as ELF's null entries; symtab's sh_link of 2 names the
    // string table.
    Image() {
        Elf64_Ehdr& h = header();
        std::memcpy(h.e_ident, ELFMAG, SELFMAG);
        h.e_ident[EI_CLASS] = ELFCLASS64;
        h.e_ident[EI_DATA] = ELFDATA2LSB;
        h.e_ident[EI_VERSION] = EV_CURRENT;
        h.e_type = ET_DYN;
        h.e_machine = EM_X86_64;
        h.e_ehsize = sizeof(Elf64_Ehdr);
        h.e_shentsize = sizeof(Elf64_Shdr);
        h.e_shoff = Layout::kSections;
        h.e_shnum = 3;
        Elf64_Shdr& symtab = section(1);
        symtab.sh_type = SHT_SYMTAB;
        symtab.sh_offset = Layout::kSymbols;
        symtab.sh_size = 3 * sizeof(Elf64_Sym);
        symtab.sh_entsize = sizeof(Elf64_Sym);
        symtab.sh_link = 2;
        Elf64_Shdr& strtab = section(2);
        strtab.sh_type = SHT_STRTAB;
        strtab.sh_offset = Layout::kStrings;
        strtab.sh_size = sizeof Layout::kNames;
        auto* symbols = reinterpret_cast<Elf64_Sym*>(bytes.data() + Layout::kSymbols);
        symbols[1] = {1, ELF64_ST_INFO(STB_GLOBAL, STT_FUNC), 0, 1, 0x1000, 16};
        symbols[2] = {7, ELF64_ST_INFO(STB_GLOBAL, STT_OBJECT), 0, 1, 0x2000, 8};
        std::memcpy(bytes.data() + Layout::kStrings, Layout::kNames, sizeof Layout::kNames);
    }
};

// opens is what useMemory must return; symbols is the static table's count afterwards.
struct Case {
    const char* name;
    std::function<void(Image&)> damage;
    bool opens;
    std::size_t symbols;  // entries of the static table kept
};

TEST(ElfFile, DamagedFilesKeepOnlyWhatLiesWithinThem) {
    // Header damage stops the open, while damage to a section opens the file but drops the static
    // table to 0. For example, e_shnum 0xffff needs 0xffff*64 bytes, size 192 holds two of the
    // three headers, offset 260 breaks 8-byte alignment, a 13-byte string table ends in 'd' rather
    // than NUL, and 4096 string bytes run past the 14 left after offset 328.
    const Case cases[] = {
        {"sound", [](Image&) {}, true, 3},
        {"shorter than a header", [](Image& i) { i.size = sizeof(Elf64_Ehdr) - 1; }, false, 0},
        {"not ELF", [](Image& i) { i.bytes[0] = 0; }, false, 0},
        {"32-bit class", [](Image& i) { i.header().e_ident[EI_CLASS] = ELFCLASS32; }, false, 0},
        {"section headers past the end", [](Image& i) { i.header().e_shoff = i.size + 64; }, false, 0},
        {"section count past the end", [](Image& i) { i.header().e_shnum = 0xffff; }, false, 0},
        {"section headers cut by the end", [](Image& i) { i.size = Layout::kSections + 2 * sizeof(Elf64_Shdr); },
         false, 0},
        {"section headers off their alignment", [](Image& i) { i.header().e_shoff += 1; }, true, 0},
        {"symbols past the end", [](Image& i) { i.section(1).sh_offset = i.size; }, true, 0},
        {"symbol size wrapping", [](Image& i) { i.section(1).sh_size = ~uint64_t(0) - 8; }, true, 0},
        {"symbols off their alignment", [](Image& i) { i.section(1).sh_offset += 4; }, true, 0},
        {"symbol entry size wrong", [](Image& i) { i.section(1).sh_entsize = 16; }, true, 0},
        {"string table link out of range", [](Image& i) { i.section(1).sh_link = 3; }, true, 0},
        {"link to a section that holds no strings", [](Image& i) { i.section(1).sh_link = 1; }, true, 0},
        {"strings without their last NUL", [](Image& i) { i.section(2).sh_size -= 1; }, true, 0},
        {"strings past the end", [](Image& i) { i.section(2).sh_size = 4096; }, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        c.damage(image);
        kernel::ElfFile file;
        // An ASSERT failure here ends the whole test, not only this case.
        ASSERT_EQ(file.useMemory(image.bytes.data(), image.size), c.opens);
        const auto& table = file.staticSymbols();
        EXPECT_EQ(table.count, c.symbols);
        EXPECT_EQ(file.dynamicSymbols().count, 0u);
        if (table.count == 0) continue;
        // Every name lies in the file and is terminated there.
        const auto* begin = reinterpret_cast<const char*>(image.bytes.data());
        ASSERT_GE(table.strings, begin);
        ASSERT_LE(table.strings + table.stringSize, begin + image.size);
        // A final NUL in the table means any st_name inside it reads as a terminated string.
        EXPECT_EQ(table.strings[table.stringSize - 1], '\0');
        EXPECT_STREQ(table.strings + table.symbols[1].st_name, "first");
        EXPECT_STREQ(table.strings + table.symbols[2].st_name, "second");
    }
}

TEST(ElfFile, AFileThatIsNotThereOrNotRegularDoesNotOpen) {
    // A missing path, a directory and a character device all fail; /proc/self/exe is the test
    // binary itself, which has symbols.
    for (const char* path : {"/no/such/file", "/proc/self", "/dev/null"}) {
        SCOPED_TRACE(path);
        kernel::ElfFile file;
        EXPECT_FALSE(file.open(path));
    }
    kernel::ElfFile self;
    EXPECT_TRUE(self.open("/proc/self/exe"));
    EXPECT_GT(self.dynamicSymbols().count + self.staticSymbols().count, 0u);
}

}  // namespace
