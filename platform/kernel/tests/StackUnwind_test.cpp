// One unwind step over call-frame tables made here byte by byte: a search table, one CIE
// and one FDE in a buffer that stands for an image's mapped segment. The tables of a
// damaged or hostile file must give up the step, never crash, hang or read elsewhere.

#include "../src/StackUnwindInImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t kCieAt = 64, kFdeAt = 128, kTableSize = 512;
constexpr uint64_t kCodeOffset = 0x10000;  // where the described code starts, from the tables
constexpr uint64_t kCodeLength = 0x100;

void put32(Bytes& b, std::size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(Bytes& b, std::size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

Bytes uleb(uint64_t v) {
    Bytes out;
    do {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        out.push_back(byte | (v ? 0x80 : 0));
    } while (v);
    return out;
}

Bytes sleb(int64_t v) {
    Bytes out;
    for (;;) {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        const bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
        out.push_back(byte | (done ? 0 : 0x80));
        if (done) return out;
    }
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// CFA = rsp + 8, return address at CFA - 8: a function's first instruction.
const Bytes kEntryRules = Bytes{0x0c, 7, 8, 0x80 | 16, 1};

// The tables in an image of one readable segment; the FDE covers
// [base + kCodeOffset, + kCodeLength) and runs fdeInstructions after the CIE's kEntryRules.
struct FakeImage {
    alignas(16) uint8_t storage[kTableSize] = {};
    kernel::Image image;

    FakeImage(const Bytes& fdeInstructions, uint64_t searchEntries = 1) {
        Bytes b(kTableSize, 0);
        const auto base = reinterpret_cast<uintptr_t>(storage);
        // Search table: version 1, no .eh_frame pointer, an 8-byte count, entries of
        // (code start, FDE) as 32-bit offsets from the table's start.
        b[0] = 1;
        b[1] = 0xff;
        b[2] = 0x04;
        b[3] = 0x3b;
        put64(b, 4, searchEntries);
        put32(b, 12, static_cast<uint32_t>(kCodeOffset));
        put32(b, 16, static_cast<uint32_t>(kFdeAt));

        // CIE: version 1, "zR", code alignment 1, data alignment -8, return address in
        // register 16, absolute 8-byte addresses in its FDEs.
        Bytes cie = Bytes{0, 0, 0, 0, 1, 'z', 'R', 0} + uleb(1) + sleb(-8) + Bytes{16} + uleb(1) + Bytes{0x00} +
                    kEntryRules;
        while ((cie.size() + 4) % 8) cie.push_back(0);  // DW_CFA_nop
        put32(b, kCieAt, static_cast<uint32_t>(cie.size()));
        std::memcpy(b.data() + kCieAt + 4, cie.data(), cie.size());

        Bytes fde(4 + 16);
        put32(fde, 0, static_cast<uint32_t>(kFdeAt + 4 - kCieAt));
        put64(fde, 4, base + kCodeOffset);
        put64(fde, 12, kCodeLength);
        fde = fde + uleb(0) + fdeInstructions;
        while ((fde.size() + 4) % 8) fde.push_back(0);
        EXPECT_LE(kFdeAt + 4 + fde.size(), kTableSize);
        put32(b, kFdeAt, static_cast<uint32_t>(fde.size()));
        std::memcpy(b.data() + kFdeAt + 4, fde.data(), fde.size());

        std::memcpy(storage, b.data(), kTableSize);
        image.segmentCount = 1;
        image.segments[0] = {base, base + kTableSize, PF_R};
        image.ehFrameHeader = base;
    }

    uint64_t pc(uint64_t offset) const { return reinterpret_cast<uintptr_t>(storage) + kCodeOffset + offset; }
};

struct UnwindCase {
    const char* name;
    Bytes instructions;  // of the FDE, from the code's start
    uint64_t searchEntries = 1;
    std::optional<kernel::UnwindStep> expected;  // none: any answer, so long as one comes
};

TEST(StackUnwind, DamagedTablesGiveUpTheStep) {
    const uint64_t bigRegister = 0x80000010;  // 16 once cut to 32 bits, negative as an int
    const UnwindCase cases[] = {
        {"the entry rules", {}, 1, kernel::UnwindStep::Stepped},
        {"after push rbp", Bytes{0x41, 0x0e, 16, 0x86, 2}, 1, kernel::UnwindStep::Stepped},
        {"CFA from a register number past 32 bits", Bytes{0x0c} + uleb(bigRegister) + uleb(8), 1,
         kernel::UnwindStep::NoInformation},
        {"CFA register changed to a huge number", Bytes{0x0d} + uleb(bigRegister), 1,
         kernel::UnwindStep::NoInformation},
        {"signed CFA rule from a huge register", Bytes{0x12} + uleb(~uint64_t(0) >> 1) + sleb(-2), 1,
         kernel::UnwindStep::NoInformation},
        {"expression whose length wraps back onto itself", Bytes{0x10, 3} + uleb(~uint64_t(0) - 11), 1,
         kernel::UnwindStep::NoInformation},
        {"expression longer than the FDE", Bytes{0x10, 3} + uleb(4096), 1, kernel::UnwindStep::NoInformation},
        {"search table count whose size wraps", {}, (uint64_t(1) << 61) + 1, kernel::UnwindStep::NoInformation},
        {"CFA offset that overflows when scaled", Bytes{0x13} + sleb(INT64_MIN / 4), 1,
         std::nullopt},
    };
    alignas(8) uint64_t stack[8] = {0x1234, 0x9999, 0x5678, 0, 0, 0, 0, 0};
    for (const UnwindCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeImage fake(c.instructions, c.searchEntries);
        kernel::UnwindFrame frame;
        frame.set(kernel::kDwarfRip, fake.pc(8));
        frame.set(kernel::kDwarfRsp, reinterpret_cast<uintptr_t>(stack));
        frame.set(kernel::kDwarfRbp, 0xbbbb);
        const kernel::UnwindFrame before = frame;
        const kernel::UnwindStep step = kernel::unwindStepInImage(fake.image, frame, false);
        if (!c.expected) continue;
        EXPECT_EQ(step, *c.expected);
        if (step == kernel::UnwindStep::NoInformation) {
            EXPECT_EQ(std::memcmp(frame.regs, before.regs, sizeof frame.regs), 0);
            kernel::CallerRule rule;
            EXPECT_EQ(kernel::callerRuleInImage(fake.image, fake.pc(8), rule), kernel::CallerRuleLookup::NoInformation);
        }
    }
}

TEST(StackUnwind, StepsFollowTheRowInForceAtThePc) {
    // push rbp at +1 (CFA = rsp + 16, rbp at CFA - 16), then CFA = rbp + 16 from +4.
    FakeImage fake(Bytes{0x41, 0x0e, 16, 0x86, 2, 0x43, 0x0d, 6});
    alignas(8) uint64_t stack[4] = {0xaaaa, 0x1111, 0x2222, 0x3333};
    const auto sp = reinterpret_cast<uintptr_t>(stack);
    const struct {
        uint64_t offset;
        uint64_t rsp, rbp;
        uint64_t callerRip, callerRsp, callerRbp;
    } cases[] = {
        {0, sp, 0xbbbb, 0xaaaa, sp + 8, 0xbbbb},
        {1, sp, 0xbbbb, 0x1111, sp + 16, 0xaaaa},
        {4, 0x10, sp, 0x1111, sp + 16, 0xaaaa},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        kernel::UnwindFrame frame;
        frame.set(kernel::kDwarfRip, fake.pc(c.offset));
        frame.set(kernel::kDwarfRsp, c.rsp);
        frame.set(kernel::kDwarfRbp, c.rbp);
        ASSERT_EQ(kernel::unwindStepInImage(fake.image, frame, false), kernel::UnwindStep::Stepped);
        EXPECT_EQ(frame.regs[kernel::kDwarfRip], c.callerRip);
        EXPECT_EQ(frame.regs[kernel::kDwarfRsp], c.callerRsp);
        EXPECT_EQ(frame.regs[kernel::kDwarfRbp], c.callerRbp);
    }
}

}  // namespace
