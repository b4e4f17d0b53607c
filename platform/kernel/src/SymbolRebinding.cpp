/*
 * Rewrites the slots the dynamic loader filled for a named symbol, so that calls and loads through
 * them reach a replacement. dl_iterate_phdr walks the loaded images, and visitImage reads each
 * one's dynamic section with readDynamic and takes the lowest loaded address as the image's base.
 * rebindTable then scans the jump-slot and RELA tables for JUMP_SLOT and GLOB_DAT entries whose
 * symbol has the wanted name. It shows each slot's old value to an optional visitor, then writes
 * the replacement through writeSlot, which lifts write protection on the slot's page only while it
 * stores. Request carries one search and its count across images; Holds serves addressIsInImage.
 */
#include <platform_kernel/SymbolRebinding.h>

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kernel {

namespace {

// Addresses found in one image's dynamic section, with the relocation table sizes in bytes as the
// tags give them. A pointer left null means its tag was absent, which rebindTable treats as an
// empty table.
struct DynamicInfo {
    const ElfW(Sym)* symbols = nullptr;
    const char* strings = nullptr;
    const ElfW(Rela)* jumpRelocations = nullptr;
    size_t jumpRelocationsSize = 0;
    const ElfW(Rela)* relocations = nullptr;
    size_t relocationsSize = 0;
};

// The loader relocates most pointers of a dynamic section in place; the vDSO's stay
// relative.
uintptr_t pointer(uintptr_t bias, ElfW(Addr) value) { return value < bias ? bias + value : value; }

// If several PT_DYNAMIC headers exist, the last one wins. Entries are read up to DT_NULL, and the
// image counts only when both the symbol and string tables were found; the relocation tables may
// stay null.
bool readDynamic(uintptr_t bias, const ElfW(Phdr)* headers, int count, DynamicInfo* info) {
    const ElfW(Dyn)* dynamic = nullptr;
    for (int i = 0; i < count; ++i)
        if (headers[i].p_type == PT_DYNAMIC) dynamic = reinterpret_cast<const ElfW(Dyn)*>(bias + headers[i].p_vaddr);
    if (!dynamic) return false;
    for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: info->symbols = reinterpret_cast<const ElfW(Sym)*>(pointer(bias, d->d_un.d_ptr)); break;
        case DT_STRTAB: info->strings = reinterpret_cast<const char*>(pointer(bias, d->d_un.d_ptr)); break;
        case DT_JMPREL: info->jumpRelocations = reinterpret_cast<const ElfW(Rela)*>(pointer(bias, d->d_un.d_ptr)); break;
        case DT_PLTRELSZ: info->jumpRelocationsSize = d->d_un.d_val; break;
        case DT_RELA: info->relocations = reinterpret_cast<const ElfW(Rela)*>(pointer(bias, d->d_un.d_ptr)); break;
        case DT_RELASZ: info->relocationsSize = d->d_un.d_val; break;
        default: break;
        }
    }
    return info->symbols && info->strings;
}

// The protection of the mapping holding the address, from /proc/self/maps.
int protectionOf(uintptr_t address) {
    // When the maps file cannot be opened, or no mapping covers the address, the answer is
    // read-only, so writeSlot adds write for its store and then puts read-only back.
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return PROT_READ;
    char line[512];
    int protection = PROT_READ;
    // A line longer than the buffer (a long path) arrives in pieces; only a line's first piece
    // is read as a mapping, never the rest of a path that happens to look like one.
    bool lineStart = true;
    while (std::fgets(line, sizeof line, maps)) {
        const bool atStart = lineStart;
        lineStart = std::strchr(line, '\n') != nullptr;
        if (!atStart) continue;
        unsigned long start = 0, end = 0;
        char perms[5] = {};
        // %4s takes the permission field, e.g. "r-xp"; a line that does not start with a range and
        // its permissions is passed over.
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
        if (address < start || address >= end) continue;
        // Example: "r--p" gives PROT_READ and "rw-p" gives PROT_READ|PROT_WRITE; the fourth
        // character (shared or private) is ignored.
        protection = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                     (perms[2] == 'x' ? PROT_EXEC : 0);
        break;
    }
    std::fclose(maps);
    return protection;
}

// The slot is rounded down to its page: with 4096-byte pages, slot 0x5018 gives page 0x5000. Write
// access is added only when the mapping lacked it, and the earlier protection is restored
// afterwards. The result is false only when adding write fails, and the slot is then left
// untouched.
bool writeSlot(uintptr_t slot, uintptr_t value) {
    int protection = protectionOf(slot);
    long pageSize = sysconf(_SC_PAGESIZE);
    void* page = reinterpret_cast<void*>(slot & ~uintptr_t(pageSize - 1));
    if (!(protection & PROT_WRITE) && mprotect(page, size_t(pageSize), protection | PROT_WRITE) != 0) return false;
    *reinterpret_cast<uintptr_t*>(slot) = value;
    if (!(protection & PROT_WRITE)) mprotect(page, size_t(pageSize), protection);
    return true;
}

// onlyOne with onlyBias limits the walk to the image loaded at that bias; rewritten counts the
// slots written successfully across every image visited.
struct Request {
    const char* symbol;
    void* replacement;
    RebindVisitor visit;
    void* context;
    uintptr_t onlyBias;
    bool onlyOne;
    int rewritten;
};

// The smallest bias+p_vaddr over the PT_LOAD headers, e.g. bias 0x7f0000 with segments at 0 and
// 0x3000 gives 0x7f0000; an image without PT_LOAD falls back to its bias.
uintptr_t lowestLoad(uintptr_t bias, const ElfW(Phdr)* headers, int count) {
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < count; ++i)
        if (headers[i].p_type == PT_LOAD && bias + headers[i].p_vaddr < lowest) lowest = bias + headers[i].p_vaddr;
    return lowest == UINTPTR_MAX ? bias : lowest;
}

// The size is in bytes, so the entry count is size / sizeof(Rela). A slot that already holds the
// replacement is skipped, so repeating a rebind neither calls the visitor nor counts again. The
// visitor sees the value from before the write, even when the write then fails.
void rebindTable(const DynamicInfo& info, const ElfW(Rela)* table, size_t size, uintptr_t bias, uintptr_t base,
                 Request* r) {
    if (!table) return;
    for (size_t i = 0; i < size / sizeof(ElfW(Rela)); ++i) {
        const ElfW(Rela)& rel = table[i];
        auto type = ELF64_R_TYPE(rel.r_info);
        if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
        const ElfW(Sym)& sym = info.symbols[ELF64_R_SYM(rel.r_info)];
        if (std::strcmp(info.strings + sym.st_name, r->symbol) != 0) continue;
        uintptr_t slot = bias + rel.r_offset;
        uintptr_t current = *reinterpret_cast<const uintptr_t*>(slot);
        if (current == reinterpret_cast<uintptr_t>(r->replacement)) continue;
        if (r->visit) r->visit(base, slot, current, r->context);
        if (writeSlot(slot, reinterpret_cast<uintptr_t>(r->replacement))) r->rewritten++;
    }
}

// Always returns 0, so dl_iterate_phdr goes on through every image, including after the one image
// onlyOne was looking for. Images without a usable dynamic section are skipped.
int visitImage(dl_phdr_info* image, size_t, void* context) {
    auto* r = static_cast<Request*>(context);
    uintptr_t bias = image->dlpi_addr;
    if (r->onlyOne && bias != r->onlyBias) return 0;
    DynamicInfo info;
    if (!readDynamic(bias, image->dlpi_phdr, image->dlpi_phnum, &info)) return 0;
    uintptr_t base = lowestLoad(bias, image->dlpi_phdr, image->dlpi_phnum);
    // Both tables are searched: jump slots sit in the PLT relocation table, and GLOB_DAT entries
    // sit in the general RELA table.
    rebindTable(info, info.jumpRelocations, info.jumpRelocationsSize, bias, base, r);
    rebindTable(info, info.relocations, info.relocationsSize, bias, base, r);
    return 0;
}

// The search state of addressIsInImage; holds stays false when no image has the bias.
struct Holds {
    uintptr_t bias;
    uintptr_t address;
    bool holds;
};

}  // namespace

// A null or empty symbol returns 0 without walking the images.
int rebindSymbolInLoadedImages(const char* symbol, void* replacement, RebindVisitor visit, void* context) {
    if (!symbol || !*symbol) return 0;
    Request r{symbol, replacement, visit, context, 0, false, 0};
    dl_iterate_phdr(visitImage, &r);
    return r.rewritten;
}

// The same search as above, restricted to the image whose load bias is the given bias.
int rebindSymbolInImage(uintptr_t bias, const char* symbol, void* replacement, RebindVisitor visit, void* context) {
    if (!symbol || !*symbol) return 0;
    Request r{symbol, replacement, visit, context, bias, true, 0};
    dl_iterate_phdr(visitImage, &r);
    return r.rewritten;
}

// The image is matched by load bias, and the address counts when it lies in [bias+p_vaddr,
// bias+p_vaddr+p_memsz) of any of its PT_LOAD segments.
bool addressIsInImage(uintptr_t bias, uintptr_t address) {
    Holds h{bias, address, false};
    dl_iterate_phdr(
        [](dl_phdr_info* image, size_t, void* context) {
            auto* h = static_cast<Holds*>(context);
            if (image->dlpi_addr != h->bias) return 0;
            for (int i = 0; i < image->dlpi_phnum; ++i) {
                const auto& ph = image->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD && h->address >= h->bias + ph.p_vaddr &&
                    h->address < h->bias + ph.p_vaddr + ph.p_memsz)
                    h->holds = true;
            }
            // Returning 1 ends the walk after the first image with that bias, so only that image
            // is checked.
            return 1;
        },
        &h);
    return h.holds;
}

}  // namespace kernel
