/*
 * Unwinds x86-64 call frames from DWARF call frame information. findFde finds a pc's FDE through
 * the image's .eh_frame_hdr search table, parseCie reads that FDE's CIE, and run executes the
 * CIE's initial instructions and then the FDE's instructions up to the pc. This yields a RowState
 * holding the CFA rule and one rule per register. stepIn applies that row to an UnwindFrame to
 * recover the caller's registers, while callerRuleIn reduces the row to a compact CallerRule.
 * Every table byte goes through Reader, which confines reads to the image's loaded segments and
 * latches failure in ok.
 */
#include <platform_kernel/StackUnwind.h>

#include "StackUnwindInImage.h"

#include <platform_kernel/ImageTable.h>
#include <platform_kernel/SafeMemory.h>

#include <cstring>
#include <type_traits>

namespace kernel {

namespace {

// DW_EH_PE pointer encodings.
constexpr uint8_t kOmit = 0xff;
// A pc-relative value is added to the address of its own field; a data-relative value is added to
// a base the caller passes in.
constexpr uint8_t kPcRel = 0x10, kDataRel = 0x30;

// A factored offset (operand times the CIE's alignment factor), wrapping as the address
// arithmetic it feeds does; the tables' operands are not to be trusted to stay in range.
int64_t scaled(int64_t operand, int64_t factor) {
    // Multiplying as unsigned wraps modulo 2^64 instead of overflowing a signed type. For example,
    // operand 2 and factor -8 give -16.
    return static_cast<int64_t>(static_cast<uint64_t>(operand) * static_cast<uint64_t>(factor));
}

// The end of a block of length bytes at start, or 0 when it would run past limit.
uintptr_t blockEnd(uintptr_t start, uint64_t length, uintptr_t limit) {
    // Comparing length with limit - start keeps the check itself from overflowing. For example,
    // start 0x1000, length 0x20 and limit 0x1010 give 0.
    if (start > limit || length > limit - start) return 0;
    return start + length;
}

// Bounded reads of an image's mapped tables: every byte must lie in a PT_LOAD range.
struct Reader {
    // The image whose segments bound every read.
    const Image& image;
    // The current read position, advanced past each value read.
    uintptr_t p;
    // Once false it stays false, and later reads return zero values without touching memory.
    // Callers can therefore check it once after a sequence of reads.
    bool ok = true;
    uintptr_t lo = 0, hi = 0;  // the segment of the last read

    // The fast path reuses the cached segment, and p + n >= p rejects a wrapping range. Otherwise
    // the segments are searched for one holding all n bytes, so a read that straddles two segments
    // fails.
    bool holds(std::size_t n) {
        if (p >= lo && p + n <= hi && p + n >= p) return true;
        for (int i = 0; i < image.segmentCount; ++i) {
            const ImageSegment& s = image.segments[i];
            if (p >= s.start && p < s.end && n <= s.end - p) {
                lo = s.start;
                hi = s.end;
                return true;
            }
        }
        return false;
    }

    template <class T>
    T read() {
        T v{};
        if (!ok || !holds(sizeof(T))) {
            ok = false;
            return v;
        }
        // memcpy is used because table fields need not be aligned.
        std::memcpy(&v, reinterpret_cast<const void*>(p), sizeof(T));
        p += sizeof(T);
        return v;
    }
    // Unsigned LEB128 takes seven bits per byte, low group first, up to a byte without the high
    // bit. A value still unfinished after ten bytes sets ok to false and returns 0.
    uint64_t uleb() {
        uint64_t v = 0;
        for (int shift = 0; ok && shift < 64; shift += 7) {
            uint8_t b = read<uint8_t>();
            v |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return 0;
    }
    // Signed LEB128 reads like uleb and then sign-extends from bit 6 of the last byte. For
    // example, the single byte 0x78 gives 120 - 128 = -8.
    int64_t sleb() {
        int64_t v = 0;
        int shift = 0;
        uint8_t b = 0;
        do {
            if (shift >= 64) {
                ok = false;
                return 0;
            }
            b = read<uint8_t>();
            v |= static_cast<int64_t>(uint64_t(b & 0x7f) << shift);
            shift += 7;
        } while (ok && (b & 0x80));
        if (shift < 64 && (b & 0x40)) v |= static_cast<int64_t>(~uint64_t(0) << shift);
        return v;
    }
    // An encoded pointer; dataBase is the .eh_frame_hdr start for datarel.
    uint64_t pointer(uint8_t enc, uintptr_t dataBase = 0) {
        // An omitted value consumes no bytes.
        if (enc == kOmit) return 0;
        // The field's own address is captured before reading, because pc-relative values are
        // relative to it.
        uintptr_t at = p;
        uint64_t v = 0;
        switch (enc & 0x0f) {
            case 0x00: v = read<uint64_t>(); break;
            case 0x01: v = uleb(); break;
            case 0x02: v = read<uint16_t>(); break;
            case 0x03: v = read<uint32_t>(); break;
            case 0x04: v = read<uint64_t>(); break;
            case 0x09: v = static_cast<uint64_t>(sleb()); break;
            case 0x0a: v = static_cast<uint64_t>(int64_t(read<int16_t>())); break;
            case 0x0b: v = static_cast<uint64_t>(int64_t(read<int32_t>())); break;
            case 0x0c: v = static_cast<uint64_t>(read<int64_t>()); break;
            // An unknown format or base fails the whole read instead of guessing a size.
            default: ok = false; return 0;
        }
        switch (enc & 0x70) {
            case 0x00: break;
            case kPcRel: v += at; break;
            case kDataRel: v += dataBase; break;
            default: ok = false; return 0;
        }
        return v;  // indirect pointers (0x80) do not occur in these tables
    }
};

// Describes how one caller register is recovered. Same keeps the current value, Undefined has
// none, Offset loads from CFA + value, ValOffset is CFA + value itself, and Register copies
// register number value.
struct Rule {
    enum Kind : uint8_t { Same, Undefined, Offset, ValOffset, Register } kind = Same;
    int64_t value = 0;
};

// The defaults give CFA = rsp + 8 with every register Same, which is the state at a function's
// first instruction after the call pushed the return address.
struct RowState {
    int cfaRegister = kDwarfRsp;
    int64_t cfaOffset = 8;
    Rule rules[kDwarfRegisters];
};

// codeAlign and dataAlign scale advance and offset operands. instructions and end bound the CIE's
// initial instructions.
struct Cie {
    uint64_t codeAlign = 1;
    int64_t dataAlign = -8;
    uint64_t returnRegister = kDwarfRip;
    uint8_t fdeEncoding = 0;
    bool hasAugmentationData = false;
    uintptr_t instructions = 0, end = 0;
};

bool parseCie(const Image& image, uintptr_t at, Cie& cie) {
    Reader r{image, at};
    uint64_t length = r.read<uint32_t>();
    if (length == 0xffffffff) length = r.read<uint64_t>();
    uintptr_t start = r.p;
    if (!r.ok || length == 0) return false;
    // The length counts from just after the length field, so end is the first byte past this CIE.
    cie.end = blockEnd(start, length, UINTPTR_MAX);
    if (!cie.end) return false;
    // A CIE id of 0 identifies a CIE in .eh_frame; anything else here is not a CIE.
    if (r.read<uint32_t>() != 0) return false;  // CIE id
    uint8_t version = r.read<uint8_t>();
    char augmentation[8];
    int n = 0;
    // Augmentation strings longer than seven characters are refused so that augmentation[] always
    // has room for its terminator.
    for (char c; r.ok && (c = static_cast<char>(r.read<uint8_t>())) != 0;) {
        if (n >= 7) return false;
        augmentation[n++] = c;
    }
    augmentation[n] = 0;
    cie.codeAlign = r.uleb();
    cie.dataAlign = r.sleb();
    // Version 1 stores the return register in one byte; later versions use uleb.
    cie.returnRegister = version == 1 ? r.read<uint8_t>() : r.uleb();
    if (augmentation[0] == 'z') {
        cie.hasAugmentationData = true;
        uint64_t size = r.uleb();
        uintptr_t dataEnd = blockEnd(r.p, size, cie.end);
        if (!dataEnd) return false;
        // 'R' gives the FDE pointer encoding, while 'P' and 'L' are read only to step over them.
        // An unknown letter stops the loop, which is harmless because the read position then jumps
        // to dataEnd.
        for (int i = 1; i < n && r.ok; ++i) {
            switch (augmentation[i]) {
                case 'R': cie.fdeEncoding = r.read<uint8_t>(); break;
                // Masking with 0x7f drops the indirect bit so pointer() accepts the encoding.
                case 'P': r.pointer(r.read<uint8_t>() & 0x7f); break;
                case 'L': r.read<uint8_t>(); break;
                case 'S': break;  // signal frame: its rules are expressions we do not run
                default: i = n; break;
            }
        }
        r.p = dataEnd;
    } else if (n != 0) {
        return false;
    }
    cie.instructions = r.p;
    // The return register indexes RowState::rules, so it must lie below kDwarfRegisters.
    return r.ok && cie.returnRegister < kDwarfRegisters;
}

// Runs CFA instructions up to (not past) pc. False on anything not understood.
bool run(const Image& image, uintptr_t from, uintptr_t to, const Cie& cie, uint64_t loc, uint64_t pc,
         RowState& row, const RowState* initial) {
    // remember_state nested deeper than eight fails the run instead of overflowing saved.
    constexpr int kStackDepth = 8;
    // Raw bytes, filled only by remember_state: constructing eight rows here would cost
    // every step more than the rest of the run.
    static_assert(std::is_trivially_copyable_v<RowState>);
    alignas(RowState) unsigned char saved[kStackDepth][sizeof(RowState)];
    int depth = 0;
    Reader r{image, from};
    // Rules for registers beyond the table are parsed and then dropped, which keeps the byte
    // stream in step.
    auto rule = [&](uint64_t reg) -> Rule* { return reg < kDwarfRegisters ? &row.rules[reg] : nullptr; };
    // A CFA computed from a register the frame does not hold is not understood.
    auto cfaRegister = [&](uint64_t reg) {
        if (reg >= kDwarfRegisters) r.ok = false;
        return static_cast<int>(reg);
    };
    // to bounds the instructions; reading past it would run into the next CIE or FDE.
    while (r.ok && r.p < to) {
        uint8_t op = r.read<uint8_t>();
        uint8_t low = op & 0x3f;
        // The top two bits select the compact forms, with their operand in the low six bits: 0x40
        // is advance_loc, 0x80 is offset and 0xc0 is restore.
        switch (op & 0xc0) {
            case 0x40:
                // loc is where the next row begins; once it passes pc, the row built so far is the
                // one in force. With begin 0x1000, codeAlign 1 and pc 0x1004, advancing by 1 gives
                // 0x1001 and continues. Advancing by 4 then gives 0x1005, which stops the run.
                loc += low * cie.codeAlign;
                if (loc > pc) return true;
                continue;
            case 0x80: {
                int64_t off = scaled(static_cast<int64_t>(r.uleb()), cie.dataAlign);
                if (Rule* x = rule(low)) *x = {Rule::Offset, off};
                continue;
            }
            case 0xc0:
                // restore returns a register to its rule after the CIE's instructions. While the
                // CIE itself runs, initial is null, so the register falls back to Same.
                if (Rule* x = rule(low)) *x = initial ? initial->rules[low] : Rule{};
                continue;
            default: break;
        }
        switch (op) {
            case 0x00: break;  // nop
            // set_loc replaces loc with an absolute address in the FDE's encoding.
            case 0x01: loc = r.pointer(cie.fdeEncoding); if (loc > pc) return true; break;
            case 0x02: loc += r.read<uint8_t>() * cie.codeAlign; if (loc > pc) return true; break;
            case 0x03: loc += r.read<uint16_t>() * cie.codeAlign; if (loc > pc) return true; break;
            case 0x04: loc += r.read<uint32_t>() * cie.codeAlign; if (loc > pc) return true; break;
            case 0x05: {  // offset_extended
                uint64_t reg = r.uleb();
                int64_t off = scaled(static_cast<int64_t>(r.uleb()), cie.dataAlign);
                if (Rule* x = rule(reg)) *x = {Rule::Offset, off};
                break;
            }
            case 0x06: {  // restore_extended
                uint64_t reg = r.uleb();
                if (Rule* x = rule(reg)) *x = initial ? initial->rules[reg] : Rule{};
                break;
            }
            case 0x07: if (Rule* x = rule(r.uleb())) *x = {Rule::Undefined, 0}; break;
            case 0x08: if (Rule* x = rule(r.uleb())) *x = {Rule::Same, 0}; break;
            case 0x09: {
                uint64_t reg = r.uleb(), other = r.uleb();
                if (Rule* x = rule(reg)) *x = {Rule::Register, static_cast<int64_t>(other)};
                break;
            }
            // remember_state pushes a copy of the current row.
            case 0x0a:
                if (depth >= kStackDepth) return false;
                std::memcpy(saved[depth++], &row, sizeof row);
                break;
            case 0x0b:
                if (depth == 0) return false;
                std::memcpy(&row, saved[--depth], sizeof row);  // the whole row, CFA rule included
                break;
            // The operands of def_cfa and def_cfa_offset are unfactored; only the _sf forms at
            // 0x12 and 0x13 are scaled by dataAlign.
            case 0x0c: row.cfaRegister = cfaRegister(r.uleb()); row.cfaOffset = static_cast<int64_t>(r.uleb()); break;
            case 0x0d: row.cfaRegister = cfaRegister(r.uleb()); break;
            case 0x0e: row.cfaOffset = static_cast<int64_t>(r.uleb()); break;
            case 0x11: {
                uint64_t reg = r.uleb();
                int64_t off = scaled(r.sleb(), cie.dataAlign);
                if (Rule* x = rule(reg)) *x = {Rule::Offset, off};
                break;
            }
            case 0x12: row.cfaRegister = cfaRegister(r.uleb()); row.cfaOffset = scaled(r.sleb(), cie.dataAlign); break;
            case 0x13: row.cfaOffset = scaled(r.sleb(), cie.dataAlign); break;
            case 0x14: {
                uint64_t reg = r.uleb();
                int64_t off = scaled(static_cast<int64_t>(r.uleb()), cie.dataAlign);
                if (Rule* x = rule(reg)) *x = {Rule::ValOffset, off};
                break;
            }
            case 0x15: {
                uint64_t reg = r.uleb();
                int64_t off = scaled(r.sleb(), cie.dataAlign);
                if (Rule* x = rule(reg)) *x = {Rule::ValOffset, off};
                break;
            }
            case 0x10:    // expression
            case 0x16: {  // val_expression: fine for registers we never restore
                uint64_t reg = r.uleb();
                // The expression's bytes are skipped; a length past the instructions' end
                // (or one that wraps back over them) is corrupt.
                uintptr_t after = blockEnd(r.p, r.uleb(), to);
                if (!r.ok || !after) return false;
                r.p = after;
                // The rsp, rbp and return-address rules feed the step itself, so an expression for
                // any of them makes the row unusable. Other registers simply become Undefined.
                if (reg == kDwarfRbp || reg == kDwarfRsp || reg == cie.returnRegister) return false;
                if (Rule* x = rule(reg)) *x = {Rule::Undefined, 0};
                break;
            }
            case 0x2e: r.uleb(); break;  // GNU_args_size
            case 0x2f: {                 // GNU_negative_offset_extended
                uint64_t reg = r.uleb();
                // The operand is negated before scaling; with dataAlign -8, operand 2 gives +16.
                int64_t off = scaled(-static_cast<int64_t>(r.uleb()), cie.dataAlign);
                if (Rule* x = rule(reg)) *x = {Rule::Offset, off};
                break;
            }
            default: return false;  // def_cfa_expression and anything unknown
        }
    }
    return r.ok;
}

// The FDE covering pc through the binary-search table; false when there is none.
bool findFde(const Image& image, uint64_t pc, uintptr_t& fde) {
    // Without an .eh_frame_hdr there is no search table, and no other lookup is tried.
    if (!image.ehFrameHeader) return false;
    uintptr_t hdr = image.ehFrameHeader;
    Reader r{image, hdr};
    uint8_t version = r.read<uint8_t>();
    uint8_t framePtrEnc = r.read<uint8_t>();
    uint8_t countEnc = r.read<uint8_t>();
    uint8_t tableEnc = r.read<uint8_t>();
    // Only the table encoding datarel sdata4 (0x3b) is accepted. Each entry is then a pair of
    // 32-bit offsets from the header start, 8 bytes in all.
    if (!r.ok || version != 1 || tableEnc != (kDataRel | 0x0b)) return false;
    // eh_frame_ptr is read only to advance to the count.
    r.pointer(framePtrEnc, hdr);
    uint64_t count = r.pointer(countEnc, hdr);
    if (!r.ok || count == 0) return false;
    uintptr_t table = r.p;
    // Checking count first keeps count * 8 from overflowing before imageHolds checks the whole
    // table.
    if (count > UINTPTR_MAX / 8 || !imageHolds(image, table, count * 8)) return false;
    auto entry = [&](uint64_t i, int32_t& loc, int32_t& addr) {
        std::memcpy(&loc, reinterpret_cast<const void*>(table + i * 8), 4);
        std::memcpy(&addr, reinterpret_cast<const void*>(table + i * 8 + 4), 4);
    };
    // The search keeps lo at the last entry whose start is at or below pc, relying on the table
    // being sorted by start. For starts 0x100, 0x200 and 0x300 and pc 0x250, lo ends at 1.
    uint64_t lo = 0, hi = count;
    while (hi - lo > 1) {
        uint64_t mid = (lo + hi) / 2;
        int32_t loc, addr;
        entry(mid, loc, addr);
        if (hdr + loc <= pc)
            lo = mid;
        else
            hi = mid;
    }
    int32_t loc, addr;
    entry(lo, loc, addr);
    // A pc below the first entry's start has no FDE.
    if (hdr + loc > pc) return false;
    // The entry only starts at or below pc; rowAt still checks that the FDE's range covers pc.
    fde = hdr + addr;
    return true;
}

}  // namespace

// Small reads are served from a cached copy of stack memory, and a read outside it refills the
// cache starting at the requested address. Reads larger than the buffer bypass the cache, and a
// refill shorter than n fails.
bool StackWindow::read(uintptr_t address, void* out, std::size_t n) {
    if (n > sizeof bytes) return safeRead(reinterpret_cast<const void*>(address), out, n);
    if (address < start || address + n > start + size || address + n < address) {
        // The window restarts at the missed address, so later reads at nearby higher addresses can
        // hit it.
        start = address;
        size = static_cast<uint32_t>(safeReadPrefix(reinterpret_cast<const void*>(address), bytes, sizeof bytes));
        if (size < n) return false;
    }
    std::memcpy(out, bytes + (address - start), n);
    return true;
}

// The CFI row in force at pc and its CIE's return-address register; false when the
// image's FDE or its rules are not understood. row comes in freshly made (the state
// before any instruction).
static bool rowAt(const Image& image, uint64_t pc, RowState& row, uint64_t& returnRegister) {
    uintptr_t fde = 0;
    if (!findFde(image, pc, fde)) return false;

    Reader r{image, fde};
    uint64_t length = r.read<uint32_t>();
    if (length == 0xffffffff) length = r.read<uint64_t>();
    // The CIE pointer is the distance back from its own field to the CIE, and the FDE's length
    // also counts from this field.
    uintptr_t idAt = r.p;
    uint32_t cieOffset = r.read<uint32_t>();
    if (!r.ok || length == 0 || cieOffset == 0) return false;
    uintptr_t fdeEnd = blockEnd(idAt, length, UINTPTR_MAX);
    Cie cie;
    if (!fdeEnd || !parseCie(image, idAt - cieOffset, cie)) return false;
    // pc_begin uses the full encoding. pc_range uses only the format bits, because it is a length
    // and not an address.
    uint64_t begin = r.pointer(cie.fdeEncoding);
    uint64_t range = r.pointer(cie.fdeEncoding & 0x0f);
    if (!r.ok || pc < begin || pc >= begin + range) return false;
    // The FDE's augmentation data is skipped by its length so that the read position lands on the
    // instructions.
    if (cie.hasAugmentationData) {
        uintptr_t instructions = blockEnd(r.p, r.uleb(), fdeEnd);
        if (!r.ok || !instructions) return false;
        r.p = instructions;
    }

    // The CIE's instructions run to their end, since pc UINT64_MAX never stops them, to build the
    // initial row. That snapshot is what the FDE's restore operations return to.
    if (!run(image, cie.instructions, cie.end, cie, begin, UINT64_MAX, row, nullptr)) return false;
    const RowState initial = row;
    if (!run(image, r.p, fdeEnd, cie, begin, pc, row, &initial)) return false;
    returnRegister = cie.returnRegister;
    return true;
}

// The bodies of the entry points below, inlined into both the lookup by pc and the one in a
// given image: a walk pays no extra call per step.
static inline __attribute__((always_inline)) CallerRuleLookup callerRuleIn(const Image& image, uint64_t pc,
                                                                           CallerRule& rule) {
    RowState row;
    uint64_t returnRegister = kDwarfRip;
    // Only a row whose CFA is based on rsp or rbp and whose return address sits at a CFA offset
    // reduces to a CallerRule. An undefined return address marks the outermost frame.
    if (!rowAt(image, pc, row, returnRegister)) return CallerRuleLookup::NoInformation;
    const Rule& ra = row.rules[returnRegister];
    if (ra.kind == Rule::Undefined) return CallerRuleLookup::Outermost;
    if (row.cfaRegister != kDwarfRsp && row.cfaRegister != kDwarfRbp) return CallerRuleLookup::NoInformation;
    if (ra.kind != Rule::Offset) return CallerRuleLookup::NoInformation;
    rule.cfaFromRbp = row.cfaRegister == kDwarfRbp;
    rule.cfaOffset = row.cfaOffset;
    rule.returnAddressOffset = ra.value;
    const Rule& rbp = row.rules[kDwarfRbp];
    // The caller's rbp is either unchanged, saved at CFA + rbpOffset, or unknown for any other
    // rule.
    switch (rbp.kind) {
        case Rule::Same: rule.rbp = CallerRule::RbpSame; break;
        case Rule::Offset: rule.rbp = CallerRule::RbpSaved; rule.rbpOffset = rbp.value; break;
        default: rule.rbp = CallerRule::RbpUnknown; break;
    }
    return CallerRuleLookup::Found;
}

static inline __attribute__((always_inline)) UnwindStep stepIn(const Image& image, UnwindFrame& frame, uint64_t pc,
                                                               StackWindow* window) {
    RowState row;
    uint64_t returnRegister = kDwarfRip;
    if (!rowAt(image, pc, row, returnRegister)) return UnwindStep::NoInformation;

    if (row.cfaRegister >= kDwarfRegisters || !frame.has(row.cfaRegister)) return UnwindStep::NoInformation;
    // The CFA is the named register's current value plus the offset. For example, rsp 0x7ff0 with
    // offset 16 gives 0x8000, and an Offset rule of -8 then loads from 0x7ff8.
    uint64_t cfa = frame.regs[row.cfaRegister] + static_cast<uint64_t>(row.cfaOffset);
    const Rule& ra = row.rules[returnRegister];
    if (ra.kind == Rule::Undefined) return UnwindStep::End;

    UnwindFrame next;
    for (int reg = 0; reg < kDwarfRegisters; ++reg) {
        const Rule& rule = row.rules[reg];
        switch (rule.kind) {
            case Rule::Same:
                // A Same rule keeps a register only if this frame holds it; otherwise the register
                // stays unknown in the caller.
                if (frame.has(reg)) next.set(reg, frame.regs[reg]);
                break;
            case Rule::Undefined: break;
            case Rule::Offset: {
                uint64_t v;
                uintptr_t at = cfa + static_cast<uint64_t>(rule.value);
                bool ok = window ? window->read(at, &v, sizeof v)
                                 : safeRead(reinterpret_cast<const void*>(at), &v, sizeof v);
                // A saved value that cannot be read fails the step rather than leaving a wrong
                // register value.
                if (!ok) return UnwindStep::NoInformation;
                next.set(reg, v);
                break;
            }
            case Rule::ValOffset: next.set(reg, cfa + static_cast<uint64_t>(rule.value)); break;
            case Rule::Register:
                if (rule.value >= 0 && rule.value < kDwarfRegisters && frame.has(static_cast<int>(rule.value)))
                    next.set(reg, frame.regs[rule.value]);
                break;
        }
    }
    // The caller's stack pointer is the CFA by definition, which overrides any rule for rsp.
    next.set(kDwarfRsp, cfa);
    // When the CIE names another return register, its recovered value becomes the caller's rip.
    if (returnRegister != kDwarfRip) {
        if (!next.has(static_cast<int>(returnRegister))) return UnwindStep::NoInformation;
        next.set(kDwarfRip, next.regs[returnRegister]);
    }
    if (!next.has(kDwarfRip)) return UnwindStep::NoInformation;
    // A zero return address ends the walk.
    if (next.regs[kDwarfRip] == 0) return UnwindStep::End;
    // frame is overwritten only on success, so every failure leaves the caller's frame intact.
    frame = next;
    return UnwindStep::Stepped;
}

CallerRuleLookup callerRuleAt(uint64_t pc, CallerRule& rule) {
    const Image* image = imageContaining(pc);
    return image ? callerRuleIn(*image, pc, rule) : CallerRuleLookup::NoInformation;
}

CallerRuleLookup callerRuleInImage(const Image& image, uint64_t pc, CallerRule& rule) {
    return callerRuleIn(image, pc, rule);
}

UnwindStep unwindStep(UnwindFrame& frame, bool isReturnAddress, StackWindow* window) {
    if (!frame.has(kDwarfRip) || !frame.has(kDwarfRsp)) return UnwindStep::NoInformation;
    // A return address points past the call, so subtracting one looks up the row of the call
    // itself. This matters when the call is the last instruction of its function.
    const uint64_t pc = frame.regs[kDwarfRip] - (isReturnAddress ? 1 : 0);
    const Image* image = imageContaining(pc);
    return image ? stepIn(*image, frame, pc, window) : UnwindStep::NoInformation;
}

UnwindStep unwindStepInImage(const Image& image, UnwindFrame& frame, bool isReturnAddress, StackWindow* window) {
    if (!frame.has(kDwarfRip) || !frame.has(kDwarfRsp)) return UnwindStep::NoInformation;
    // Same step as unwindStep, but in an image the caller has already chosen, skipping the lookup
    // by pc.
    return stepIn(image, frame, frame.regs[kDwarfRip] - (isReturnAddress ? 1 : 0), window);
}

}  // namespace kernel
