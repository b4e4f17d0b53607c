// The platform-style crash text: a small report written out in full, the absent report,
// register and backtrace layouts, and real reports of the crash core (signal, Mach,
// exceptions, user reports, deadlock, zombie, recrash, extension) with their binary-image
// and backtrace lines recomputed by an independent script.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <crash_core/CRReportFixup.h>
#include <crash_core/CRReportStore.h>
#include <crash_reporting/ZPKCRJSONCodec.h>
#include <crash_reporting/ZUDCrashReportFilterAppleFmt.h>
#include <crash_reporting/ZUDMobiConfig.h>
#include <platform_foundation/NSJSONSerialization.h>
#include <platform_foundation/NSTimeZone.h>

#include "ReportingTestSupport.h"

using namespace reporting_test;

namespace {

// Every test gets a new fixture object from gtest, so each test has its own formatter; all of them
// are built with the same constructor argument.
class AppleFormat : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite formats anything. With a zero offset,
    // kCompact's timestamp "2024-03-05T10:20:30.123456Z" prints as "2024-03-05 10:20:30.123
    // +0000".
    static void SetUpTestSuite() {
        // Called only for its effect here; the path it returns is used only in SideFileIsAppended,
        // which calls it again for a directory of its own.
        freshSandbox();
        // The display formatter takes the device's zone once.
        NSTimeZone::setDefaultTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(0));
    }
    ZUDCrashReportFilterAppleFmt fmt{0};
};

// Mutable containers let a test change a parsed report afterwards, as SideFileIsAppended does when
// it adds "report_id" to kCompact.
Value json(std::string_view text) { return NSJSONSerialization::JSONObjectWithData(text, NSJSONReadingMutableContainers); }

// A stored report as the crash core wrote it, after the load-time fix-up.
Value fixture(const std::string& name) {
    // Fixtures are read from the source tree named by TEST_SOURCE_DIR, as "<name>.json" under
    // "fixtures".
    std::string raw = readFile(std::string(TEST_SOURCE_DIR) + "/fixtures/" + name + ".json");
    // The fix-up routine returns a heap buffer, or null on failure; the buffer is released with
    // std::free below.
    char* fixed = crcrashreport_fixupReport(raw.c_str());
    // A failed fix-up is reported with the fixture's name but does not stop the test, so the
    // remaining cases still run.
    EXPECT_TRUE(fixed) << name;
    // A null buffer is never handed to the parser; the empty literal takes its place.
    Value report = json(fixed ? fixed : "");
    // The buffer is freed only after parsing. std::free on null does nothing, so the failure path
    // needs no separate branch.
    std::free(fixed);
    return report;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Right-aligns a hex string in the 18-column address field of the Binary Images lines. For
// example, "0x1000" gets 12 leading spaces. The argument must be at most 18 characters long.
std::string hex18(const std::string& digits) { return std::string(18 - digits.size(), ' ') + digits; }

// The images are listed out of address order (0x2000, 0x1000, 0). The "/zero" image uses cpu type
// 12 and subtype 9, which the Helpers table names armv7. The register values 1 to 21 follow the
// order of the names array in SmallReportInFull.
const char* kCompact = R"({
 "report": {"version": "3.3.0", "id": "ID-1", "process_name": "Demo", "timestamp": "2024-03-05T10:20:30.123456Z"},
 "system": {"device_app_hash": "hash", "machine": "x86_64", "process_name": "Demo", "process_id": 42,
            "CFBundleExecutablePath": "/app/Demo", "CFBundleIdentifier": "com.example.demo",
            "CFBundleShortVersionString": "9.9", "CFBundleVersion": "20", "cpu_arch": "x86_64",
            "parent_process_id": 1, "system_name": "iOS", "system_version": "15.0", "os_version": "19A",
            "binary_cpu_type": 16777223, "binary_cpu_subtype": 3, "storage": 1000, "free_storage": 400,
            "memory": {"size": 10, "free": 4, "usable": 6}},
 "binary_images": [
   {"image_addr": 8192, "image_size": 4096, "name": "/lib/libfoo.dylib", "uuid": "AB-CD", "cpu_type": 16777223, "cpu_subtype": 3},
   {"image_addr": 4096, "image_size": 4096, "name": "/app/Demo", "uuid": "12-34", "cpu_type": 16777223, "cpu_subtype": 3},
   {"image_addr": 0, "image_size": 16, "name": "/zero", "uuid": "00", "cpu_type": 12, "cpu_subtype": 9}],
 "crash": {
   "error": {"mach": {"exception_name": "EXC_BAD_ACCESS", "code_name": "KERN_INVALID_ADDRESS"},
             "signal": {"signal": 11, "name": "SIGSEGV"}, "address": 16, "type": "mach"},
   "threads": [
     {"index": 0, "crashed": true, "name": "main",
      "backtrace": {"contents": [{"object_name": "/lib/libfoo.dylib", "object_addr": 2048, "instruction_addr": 4096,
                                  "symbol_name": "foo", "symbol_addr": 4000}]},
      "registers": {"basic": {"rax": 1, "rbx": 2, "rcx": 3, "rdx": 4, "rdi": 5, "rsi": 6, "rbp": 7, "rsp": 8,
                              "r8": 9, "r9": 10, "r10": 11, "r11": 12, "r12": 13, "r13": 14, "r14": 15,
                              "r15": 16, "rip": 17, "rflags": 18, "cs": 19, "fs": 20, "gs": 21}}},
     {"index": 1, "crashed": false, "dispatch_queue": "q", "backtrace": {"contents": []}}],
   "diagnosis": "Attempted to dereference garbage pointer 0x10."},
 "user": {"ZUDConfig": {"appVersion": "1.2", "k_crash_ver": "1.3.5", "deviceUDID": "U", "ZC_UserAction": "tap"},
          "CustomUserInfo": {"b": 1, "a": "x"}}
})";

// Compares the whole text of kCompact, character by character, against a hand-built expectation.
TEST_F(AppleFormat, SmallReportInFull) {
    Value report = json(kCompact);
    std::string registers;
    // The x86_64 register order in which the thread state is printed.
    const char* names[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp", "rsp", "r8", "r9", "r10",
                           "r11", "r12", "r13", "r14", "r15", "rip", "rflags", "cs", "fs", "gs"};
    // Each cell is the name right-aligned in 6 columns, then ": 0x", 16 hex digits and a space:
    // for i=0 this gives "   rax: 0x0000000000000001 ". There are 21 cells, so lines of 4, 4, 4,
    // 4, 4 and 1.
    for (int i = 0; i < 21; ++i) {
        char cell[64];
        std::snprintf(cell, sizeof cell, "%6s: 0x%016x ", names[i], i + 1);
        registers += cell;
        // A line ends after every fourth cell (i = 3, 7, 11, 15, 19) and after the last register
        // (i = 20).
        if (i % 4 == 3 || i == 20) registers += "\n";
    }
    // The frame offset is instruction 4096 minus object 2048, printed as "0x800 + 2048".
    // "libfoo.dylib" has 12 characters, so 23 spaces fill it to 35 before the separating space.
    // Version comes from ZUDConfig's appVersion "1.2", not "9.9". The images are printed sorted by
    // address, and only Demo carries the "+" mark. Thread 1 has no frames, so only its headings
    // are printed.
    std::string expected =
        "Incident Identifier: ID-1\n"
        "CrashReporter Key:   hash\n"
        "Hardware Model:      x86_64\n"
        "Process:         Demo [42]\n"
        "Path:            /app/Demo\n"
        "Identifier:      com.example.demo\n"
        "Version:         1.2\n"
        "BundleVersion:    20\n"
        "k_crash_ver:    1.3.5\n"
        "UDID:      U\n"
        "Code Type:       X86_64\n"
        "Parent Process:  ? [1]\n"
        "\n"
        "Date/Time:       2024-03-05 10:20:30.123 +0000\n"
        "OS Version:      iOS 15.0 (19A)\n"
        "Report Version:  104\n"
        "\n"
        "Exception Category: mach\n"
        "Exception Type:  EXC_BAD_ACCESS (SIGSEGV)\n"
        "Exception Codes: KERN_INVALID_ADDRESS at 0x0000000000000010\n"
        "Crashed Thread:  0\n"
        "\nThread 0 name:  main\nThread 0 Crashed:\n"
        "0   libfoo.dylib" + std::string(23, ' ') + " 0x0000000000001000 0x800 + 2048\n"
        "\nThread 1 name:  Dispatch queue: q\nThread 1:\n"
        "\nThread 0 crashed with X86_64 Thread State:\n" + registers +
        "\nBinary Images:\n" +
        hex18("0") + " - " + hex18("0xf") + "  zero armv7  <00> /zero\n" +
        hex18("0x1000") + " - " + hex18("0x1fff") + " +Demo x86_64  <1234> /app/Demo\n" +
        hex18("0x2000") + " - " + hex18("0x2fff") + "  libfoo.dylib x86_64  <abcd> /lib/libfoo.dylib\n" +
        "\nMemory Status(bytes):\nsize: 10\nfree: 4\nusable: 6\n"
        "\nStorage Status(bytes):\nsize: 1000\nfree: 400\n"
        "\nExtra Information:\n"
        "\nCrash Diagnosis: Attempted to dereference garbage pointer 0x10.\n"
        "\nUser Action:       \ntap\n"
        "\nUser Info:       \n" +
        ZUDCrashReportFilterAppleFmt::JSONForObject(json(R"({"a": "x", "b": 1})")) + "\n";
    // Any difference anywhere in the text fails this check, including spacing.
    EXPECT_EQ(fmt.toAppleFormat(report), expected);
    // Sorted keys, pretty printed.
    std::string info = ZUDCrashReportFilterAppleFmt::JSONForObject(json(R"({"b": 1, "a": "x"})"));
    EXPECT_LT(info.find("\"a\""), info.find("\"b\""));
    EXPECT_NE(info.find('\n'), std::string::npos);
}

// The kit's own header lines come in a fixed order, each only when its configuration key is
// there; the custom crash information follows the user information; a value the codec cannot
// write shows the encoding error in its place.
TEST_F(AppleFormat, KitHeaderLinesAndCustomSections) {
    // The configuration keys are listed in a different order than the header prints them.
    // appChannel is empty, and there is no CFBundleVersion.
    Value report = json(R"({"system": {"cpu_arch": "arm64"},
      "user": {"ZUDConfig": {"ZC_ExtraInfo": "ei", "ZC_Extra": "ex", "ZC_DownloadBg": "bg", "ZC_URL": "u://page",
                             "zdid": "Z", "deviceUDID": "U", "sn": "S", "appChannel": ""},
               "CustomCrashInfo": {"k": 1}}})");
    std::string header = fmt.headerStringForReport(report);
    // The first substr cuts the header before "Code Type:". The offset of "BundleVersion:" is
    // taken from the full header, and it still fits the shortened text because that line comes
    // earlier.
    EXPECT_EQ(header.substr(0, header.find("Code Type:")).substr(header.find("BundleVersion:")),
              "BundleVersion:    (null)\n"
              "SN:       S\n"
              "UDID:      U\n"
              "Zdid:     Z\n"
              "URL:       u://page\n"
              "DownloadBg:       bg\n"
              "Extra:       ex\n"
              "ExtraInfo:       ei\n");
    EXPECT_EQ(header.find("ExtraInfo:           "), std::string::npos);  // an empty channel has no line
    // The custom crash section is its heading, the pretty-printed JSON of CustomCrashInfo, and a
    // newline.
    EXPECT_EQ(fmt.customCrashInfoStringForReport(report),
              "\nCustom Crash Info:       \n" + ZUDCrashReportFilterAppleFmt::JSONForObject(json(R"({"k": 1})")) + "\n");
    // This report has no stack, memory or exception sections, so the custom crash info comes right
    // after the "Extra Information:" heading.
    std::string text = fmt.toAppleFormat(report);
    EXPECT_TRUE(contains(text, "\nExtra Information:\n\nCustom Crash Info:       \n")) << text;

    // A set has no JSON form, so encoding CustomUserInfo must fail.
    Value unwritable = Value::dict({{Value("user"), Value::dict({{Value("CustomUserInfo"),
                                                                   Value::dict({{Value("s"), Value::set({Value(1)})}})}})}});
    std::string info = fmt.customUserInfoStringForReport(unwritable);
    // rfind with position 0 tests whether the text starts with the prefix: the heading followed by
    // the encoder's error text.
    EXPECT_EQ(info.rfind("\nUser Info:       \nError encoding JSON: ", 0), 0u) << info;
    EXPECT_TRUE(contains(info, "Could not determine type of ")) << info;
}

// A null report still yields a full skeleton. Absent values print as "(null)", and the code type
// falls back to ARM-64, as CPUType does for an absent arch in Helpers. The storage section is
// printed, but there is no memory, thread or image section.
TEST_F(AppleFormat, AbsentReport) {
    std::string expected =
        "Incident Identifier: (null)\n"
        "CrashReporter Key:   (null)\n"
        "Hardware Model:      (null)\n"
        "Process:         (null) [(null)]\n"
        "Path:            (null)\n"
        "Identifier:      (null)\n"
        "Version:         (null)\n"
        "BundleVersion:    (null)\n"
        "Code Type:       ARM-64\n"
        "Parent Process:  ? [(null)]\n"
        "\n"
        "Date/Time:       (null)\n"
        "OS Version:      (null) (null) ((null))\n"
        "Report Version:  104\n"
        "\n"
        "Exception Type:  0 ((null))\n"
        "Exception Codes: 0x00000000 at 0x0000000000000000\n"
        "Crashed Thread:  0\n"
        "\nStorage Status(bytes):\nsize: (null)\nfree: (null)\n"
        "\nExtra Information:\n";
    EXPECT_EQ(fmt.toAppleFormat(Value()), expected);
}

// There are 35 registers in all: x0 to x29 plus fp, lr, sp, pc and cpsr. Each is set to 1 and
// inserted in numeric order.
TEST_F(AppleFormat, Arm64RegistersSortByName) {
    Value registers = Value::mutableDictionary();
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) names.push_back("x" + std::to_string(i));
    for (const char* n : {"fp", "lr", "sp", "pc", "cpsr"}) names.push_back(n);
    for (const auto& n : names) registers.setObject(Value(1), Value(n));
    // Thread index 3 is used so the heading must take the thread's own index, not its position in
    // the list.
    Value report = Value::dict({{Value("crash"),
                                 Value::dict({{Value("threads"),
                                               Value::array({Value::dict({{Value("index"), Value(3)},
                                                                          {Value("crashed"), Value(true)},
                                                                          {Value("registers"),
                                                                           Value::dict({{Value("basic"), registers}})}})})}})}});
    std::string text = fmt.crashedThreadCPUStateStringForReport(report, "arm64");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on newlines; any text after the last newline is not collected.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    // One empty line, one heading, and 35 cells at 4 per line (8 full lines plus one with 3) make
    // 11 lines.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Thread 3 crashed with ARM-64 Thread State:");
    // Names are sorted as strings, so cpsr, fp, lr, pc and sp come before the x registers. Each
    // cell is 27 characters: 6 + 2 + 18 + 1.
    EXPECT_EQ(lines[2], "  cpsr: 0x0000000000000001     fp: 0x0000000000000001     lr: 0x0000000000000001     pc: "
                        "0x0000000000000001 ");
    // 41 characters cover the 27-character sp cell plus the first 14 characters of the x0 cell.
    EXPECT_EQ(lines[3].substr(0, 41), "    sp: 0x0000000000000001     x0: 0x0000");
    // String order puts x1 and x10 directly after x0, on the same line.
    EXPECT_NE(lines[3].find("x1: "), std::string::npos);
    EXPECT_NE(lines[3].find("x10: "), std::string::npos);
    // The last line holds the three final cells, 3 × 27 = 81 characters.
    EXPECT_EQ(lines[10].size(), 3u * 27u);
    // A register the order table names but the thread lacks prints as 0.
    std::string x86 = fmt.crashedThreadCPUStateStringForReport(report, "x86_64");
    EXPECT_NE(x86.find("   rax: 0x0000000000000000 "), std::string::npos);
}

// Values above the signed 64-bit range (registers holding small negative numbers, high
// addresses) print with all their bits, whichever reader made the report: the platform's JSON
// reader keeps them unsigned (app-extension files), the object codec as wrapped signed numbers.
TEST_F(AppleFormat, HighValuesPrintAllSixtyFourBits) {
    // 18446744073709486080 is 2^64 − 65536, that is 0xffffffffffff0000. The instruction address
    // lies 16 above it, and rax is 2^64 − 4. All of these values exceed the signed 64-bit maximum.
    const char* text = R"({
     "system": {"CFBundleExecutablePath": "/app/Demo"},
     "binary_images": [{"image_addr": 18446744073709486080, "image_size": 4096, "name": "/high", "uuid": "U",
                        "cpu_type": 7, "cpu_subtype": 3}],
     "crash": {"error": {"mach": {"exception_name": "EXC_BAD_ACCESS", "code_name": "KERN_INVALID_ADDRESS"},
                         "address": 18446744073709551600},
       "threads": [{"index": 0, "crashed": true,
         "backtrace": {"contents": [{"object_name": "/high", "object_addr": 18446744073709486080,
                                     "instruction_addr": 18446744073709486096}]},
         "stack": {"dump_start": 18446744073709551360, "dump_end": 18446744073709551615, "contents": "s"},
         "registers": {"basic": {"rax": 18446744073709551612, "rip": 18446744073709486096}}}]}})";
    struct Case {
        const char* reader;
        Value report;
    };
    // The same text goes through both readers; 7 and nullptr are passed to the codec as given.
    const Case cases[] = {
        {"platform JSON reader", json(text)},
        {"object codec", ZPKCRJSONCodec::decode(std::string_view(text), 7, nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        ASSERT_TRUE(c.report.isDictionary());
        std::string out = fmt.crashReportString(c.report);
        // The frame offset 0xffffffffffff0010 − 0xffffffffffff0000 = 16 must come out right
        // whichever reader was used. cpu type 7 with subtype 3 prints as i386.
        for (const char* part :
             {"Exception Codes: KERN_INVALID_ADDRESS at 0xfffffffffffffff0\n",
              "0   high                                0xffffffffffff0010 0xffffffffffff0000 + 16\n",
              "   rax: 0xfffffffffffffffc ", "   rip: 0xffffffffffff0010 ",
              "0xffffffffffff0000 - 0xffffffffffff0fff  high i386  <u> /high\n",
              "\nStack Dump (0xffffffffffffff00-0xffffffffffffffff):\n"})
            EXPECT_TRUE(contains(out, part)) << part << "\n---\n" << out;
    }
}

TEST_F(AppleFormat, BacktraceStyles) {
    // There are four frames: the main executable with a symbol, a library whose symbol is
    // "<redacted>", a library without a symbol, and a frame that has only an instruction address.
    Value backtrace = json(R"({"contents": [
        {"object_name": "/app/Demo", "object_addr": 4096, "instruction_addr": 4196, "symbol_name": "main", "symbol_addr": 4100},
        {"object_name": "/lib/libz.so", "object_addr": 8192, "instruction_addr": 8200, "symbol_name": "<redacted>", "symbol_addr": 8192},
        {"object_name": "/lib/libq.so", "object_addr": 8192, "instruction_addr": 8200},
        {"instruction_addr": 16}]})");
    std::string pad = [] { return std::string(); }();
    // Builds one expected frame line: the number left-aligned in 4 columns, the image name padded
    // to 35, a space, the pc, a space and the tail. The padding counts bytes, so it fits only
    // ASCII names; the wide name is spelled out on its own below.
    auto line = [](int n, const std::string& image, const char* pc, const std::string& tail) {
        std::size_t units = image.size();
        return std::to_string(n) + std::string(4 - std::to_string(n).size(), ' ') + image +
               std::string(units < 35 ? 35 - units : 0, ' ') + " " + pc + " " + tail + "\n";
    };
    // The offset is instruction 4196 minus object 4096, which is 100.
    std::string plain0 = line(0, "Demo", "0x0000000000001064", "0x1000 + 100");
    std::string plain1 = line(1, "libz.so", "0x0000000000002008", "0x2000 + 8");
    std::string plain2 = line(2, "libq.so", "0x0000000000002008", "0x2000 + 8");
    // A frame without an object prints "(null)" and an object address of 0, so the offset equals
    // the instruction address, 16.
    std::string plain3 = line(3, "(null)", "0x0000000000000010", "0x0 + 16");
    struct Case {
        int style;
        std::string expected;
    };
    // Style 1 leaves both frames plain here: Demo is the main executable, and libz's symbol is
    // "<redacted>". Style 2 appends "(symbol + offset)": 4196 − 4100 = 96 and 8200 − 8192 = 8.
    // Style 3 replaces the tail only for main. Style 7 gives no text at all.
    const Case cases[] = {
        {0, plain0 + plain1 + plain2 + plain3},
        {1, plain0 + line(1, "libz.so", "0x0000000000002008", "0x2000 + 8") + plain2 + plain3},
        {2, line(0, "Demo", "0x0000000000001064", "0x1000 + 100 (main + 96)") +
                line(1, "libz.so", "0x0000000000002008", "0x2000 + 8 (<redacted> + 8)") + plain2 + plain3},
        {3, line(0, "Demo", "0x0000000000001064", "main + 96") + plain1 + plain2 + plain3},
        {7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        EXPECT_EQ(fmt.backtraceString(backtrace, c.style, Value("Demo")), c.expected);
    }
    // Style 1 symbolicates what is not the main executable.
    Value other = json(R"({"contents": [{"object_name": "/lib/libz.so", "object_addr": 8192, "instruction_addr": 8200,
                                         "symbol_name": "zfn", "symbol_addr": 8196}]})");
    // 8200 − 8196 = 4, so the libz frame reads "zfn + 4" in place of the address tail.
    EXPECT_EQ(fmt.backtraceString(other, 1, Value("Demo")), line(0, "libz.so", "0x0000000000002008", "zfn + 4"));
    // A name longer than the column is not cut; padding counts UTF-16 units.
    std::string longName(40, 'L');
    // A 40-character name exceeds the 35-column field, so no padding is added, but the single
    // separating space remains.
    Value longFrame = Value::dict({{Value("contents"), Value::array({Value::dict({{Value("object_name"), Value(longName)}})})}});
    EXPECT_EQ(fmt.backtraceString(longFrame, 0, Value()), "0   " + longName + " 0x0000000000000000 0x0 + 0\n");
    // Names and symbols longer than a line usually is.
    std::string veryLong(300, 'V');
    // Only the last path component of "/lib/..." is printed, and the 300-character symbol is not
    // shortened in style 3 or style 2.
    Value veryLongFrame = Value::dict({{Value("contents"), Value::array({Value::dict(
        {{Value("object_name"), Value("/lib/" + veryLong)}, {Value("symbol_name"), Value(veryLong + "s")},
         {Value("instruction_addr"), Value(16)}, {Value("symbol_addr"), Value(8)}})})}});
    EXPECT_EQ(fmt.backtraceString(veryLongFrame, 3, Value()),
              "0   " + veryLong + " 0x0000000000000010 " + veryLong + "s + 8\n");
    EXPECT_EQ(fmt.backtraceString(veryLongFrame, 2, Value()),
              "0   " + veryLong + " 0x0000000000000010 0x0 + 16 (" + veryLong + "s + 8)\n");
    // The expected 33 spaces mean these four bytes count as two units of the 35-unit column, not
    // as four.
    Value wide = Value::dict({{Value("contents"), Value::array({Value::dict({{Value("object_name"), Value("\xF0\x9F\x98\x80")}})})}});
    EXPECT_EQ(fmt.backtraceString(wide, 0, Value()),
              "0   \xF0\x9F\x98\x80" + std::string(33, ' ') + " 0x0000000000000000 0x0 + 0\n");
}

// CPUType turns "i386" into "Unknown", while CPUArchForMajor names the pair 7/3 "i386". An unknown
// pair prints as "unknown(type,subtype)". majorVersion reads a dotted string or a "major" key, and
// gives 0 when the version is absent.
TEST_F(AppleFormat, Helpers) {
    const std::pair<Value, const char*> types[] = {{Value("arm64e"), "ARM-64"}, {Value("armv7"), "ARM"},
                                                   {Value("x86"), "X86"},       {Value("x86_64"), "X86_64"},
                                                   {Value("i386"), "Unknown"},  {Value(), "ARM-64"}};
    for (const auto& [arch, name] : types) EXPECT_EQ(ZUDCrashReportFilterAppleFmt::CPUType(arch), name);
    struct Arch {
        int32_t type, subtype;
        const char* name;
    };
    const Arch archs[] = {{7, 3, "i386"},          {12, 6, "armv6"},         {12, 9, "armv7"},
                          {12, 10, "armv7f"},      {12, 11, "armv7s"},       {12, 12, "armv7k"},
                          {12, 1, "arm"},          {16777223, 3, "x86_64"},  {16777228, 2, "arm64e"},
                          {16777228, 0, "arm64"},  {99, -1, "unknown(99,-1)"}};
    for (const auto& a : archs) EXPECT_EQ(ZUDCrashReportFilterAppleFmt::CPUArchForMajor(a.type, a.subtype), a.name);
    EXPECT_EQ(ZUDCrashReportFilterAppleFmt::toCompactUUID(Value("3E30D372-4DE9-2FD7")), "3e30d3724de92fd7");
    EXPECT_EQ(ZUDCrashReportFilterAppleFmt::majorVersion(json(R"({"report": {"version": "3.3.0"}})")), 3);
    EXPECT_EQ(ZUDCrashReportFilterAppleFmt::majorVersion(json(R"({"report": {"version": {"major": 2}}})")), 2);
    EXPECT_EQ(ZUDCrashReportFilterAppleFmt::majorVersion(json(R"({"report": {}})")), 0);
    // Neither a timestamp without fractional seconds nor an integer yields a date.
    EXPECT_FALSE(ZUDCrashReportFilterAppleFmt::dateFromTimestamp(Value("2024-03-05T10:20:30Z")));
    EXPECT_FALSE(ZUDCrashReportFilterAppleFmt::dateFromTimestamp(Value(1796946897840665LL)));
}

TEST_F(AppleFormat, FilterKeepsVersionThreeOnly) {
    // The mach fixture, the version-2 fixture and a report without any version; only the first
    // must survive.
    Value reports = Value::array({fixture("mach"), fixture("version2"), json(R"({"report": {}})")});
    Value out;
    bool completed = false;
    // The results are read right after the call, so the test expects the completion to run before
    // filterReports returns.
    fmt.filterReports(reports, [&](Value r, bool c, NSErrorPtr) {
        out = r;
        completed = c;
    });
    EXPECT_TRUE(completed);
    ASSERT_EQ(out.count(), 1u);
    EXPECT_EQ(out[0].objectForKey(Value("report")), reports[0]);
    // Each kept entry pairs the original report under "report" with its formatted text under
    // "appleReport".
    EXPECT_EQ(out[0].objectForKey(Value("appleReport")), Value(fmt.toAppleFormat(reports[0])));
}

// Each fixture must contain every "present" fragment and none of the "absent" ones, which keeps
// the checks independent of machine-specific values such as addresses and dates.
TEST_F(AppleFormat, FixtureReports) {
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"signal",
         {"Exception Category: signal\nException Type:  0 (SIGSEGV)\nException Codes: 0x00000000 at 0x0000000000000000\n",
          "Version:         (null)\n", "Crashed Thread:  0\n", "Thread 0 Crashed:\n", "\nBinary Images:\n",
          "Thread 0 crashed with X86_64 Thread State:\n", "\nStack Dump (0x", "\nNotable Addresses:\n",
          "\nApplication Stats:\n", "\nUser Info:       \n"},
         {"ExtraInfo:", "Application Specific Information"}},
        {"mach",
         {"ExtraInfo:           {\"subVer\":\"beta\"}\nIncident Identifier: ", "Version:         1.2\n",
          "Exception Type:  EXC_BAD_ACCESS (SIGSEGV)\nException Codes: KERN_INVALID_ADDRESS at 0x0000000000000000\n",
          "UDID:      UDID-1\n", "Date/Time:       20"},
         {"Date/Time:       (null)", "k_ct:"}},
        {"nsexception",
         {"Exception Category: nsexception\n",
          "\nApplication Specific Information:\n*** Terminating app due to uncaught exception 'ScenarioException', "
          "reason: 'ns reason'\n"},
         {}},
        {"cpp",
         {"*** Terminating app due to uncaught exception 'std::runtime_error', reason: 'boom'\n"}, {}},
        {"user-exception",
         {"k_ct:    exception\nk_ac:    ScenarioException\n",
          "Exception Type:  ZCFakeCrash\nException Codes: ZC_CUSTOM at 0x0\n",
          "\nApplication Specific Information:\n*** uncaught exception 'ScenarioException', reason: 'scenario reason'\n"
          "\nCustom Backtrace:\nLine: ReportScenarios.cpp:1\nframe one\nframe two\n\n"},
         {"Binary Images:", "Terminating app"}},
        {"user-block",
         {"k_ct:    block\nk_ac:    block\n",
          "*** Terminating app due to uncaught exception 'block', reason: 'scenario reason'\n"},
         {"Custom Backtrace"}},
        {"deadlock",
         {"Thread 0 name:  Dispatch queue: com.apple.main-thread\nThread 0 Crashed:\n",
          "Crashed Thread:  0\n\nApplication main thread deadlocked\n",
          "\nCrash Diagnosis: Main thread deadlocked in (null)\n"},
         {}},
        {"zombie",
         {"\nApplication Specific Information:\n*** Terminating app due to uncaught exception 'ZombieException', "
          "reason: 'gone'\nNOTE: This exception has been deallocated! Stack trace is crash from attempting to access "
          "this zombie exception.\n",
          "\nLast deallocated NSException (0x", "): ZombieException: gone\nReferenced object:\n"},
         {}},
        {"extension",
         {"App Extension Version:         1.0\nApp Extension BundleVersion:    5\n",
          "\nThread 0 Crashed:\nWidget ran out of memory\n"},
         {"Thread 0 crashed with"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fixtures are passed through the same fix-up as in production use before they are
        // formatted.
        std::string text = fmt.toAppleFormat(fixture(c.name));
        for (const auto& part : c.present) EXPECT_TRUE(contains(text, part)) << part << "\n---\n" << text;
        for (const auto& part : c.absent) EXPECT_FALSE(contains(text, part)) << part;
    }
}

// For a recrash, the embedded report is formatted first, and the handler's own crash follows it.
TEST_F(AppleFormat, RecrashShowsTheEmbeddedReportThenTheHandlerCrash) {
    Value report = fixture("recrash");
    std::string text = fmt.toAppleFormat(report);
    std::string embedded = fmt.crashReportString(report.objectForKey(Value("recrash_report")));
    // The embedded part must be exactly what crashReportString gives for the "recrash_report"
    // value alone.
    ASSERT_EQ(text.substr(0, embedded.size()), embedded);
    std::string rest = text.substr(embedded.size());
    // 34 is the length of "\nHandler crashed while reporting:\n".
    EXPECT_EQ(rest.substr(0, 34), "\nHandler crashed while reporting:\n");
    EXPECT_TRUE(contains(rest, "Exception Type:  EXC_BAD_ACCESS (SIGSEGV)\n"
                               "Exception Codes: KERN_INVALID_ADDRESS at 0x0000000000000008\nCrashed Thread:  0\n"));
    EXPECT_TRUE(contains(rest, "Thread 0 Crashed:\n0   crash_child"));
    EXPECT_TRUE(contains(rest, "Thread 0 crashed with X86_64 Thread State:\n"));
    // The text ends with the diagnosis, without a trailing newline.
    EXPECT_TRUE(rest.ends_with("\nRecrash Diagnosis: Attempted to dereference garbage pointer 0x8."));
}

TEST_F(AppleFormat, SideFileIsAppended) {
    // A fresh directory keeps any side file from an earlier run out of this test.
    std::string reports = freshSandbox() + "/SideReports";
    std::filesystem::create_directories(reports);
    ASSERT_TRUE(crcrs_initialize("Demo", reports.c_str()));
    Value report = json(kCompact);
    // The report id 0x1234 is what crcrs_getReportExtFilePath is asked about below, so the
    // formatter finds the side file through the same id.
    report.setObject(Value(int64_t(0x1234)), Value("report_id"));
    std::string plain = fmt.toAppleFormat(report);
    // The returned path is a heap string released with std::free at the end of the test.
    char* path = crcrs_getReportExtFilePath(0x1234);
    ASSERT_TRUE(path);
    // While no side file exists, the text is unchanged.
    EXPECT_EQ(fmt.toAppleFormat(report), plain);
    FILE* f = std::fopen(path, "wb");
    std::fputs("abc", f);
    std::fclose(f);
    // The file is read at each call to toAppleFormat: once it is written, its bytes follow an "Ext
    // User Info:" heading.
    EXPECT_EQ(fmt.toAppleFormat(report), plain + "\nExt User Info:\nabc");
    std::free(path);
}

TEST_F(AppleFormat, ImageAndBacktraceLinesAgreeWithAnIndependentScript) {
    for (const char* name : {"mach", "nsexception", "cpp"}) {
        SCOPED_TRACE(name);
        Value report = fixture(name);
        // The fixed-up report is written back as JSON, so the script sees the same input as the
        // formatter.
        std::string path =
            writeTemp(std::string(name) + "-fixed.json",
                      NSJSONSerialization::stringWithJSONObject(report, 0, nullptr));
        // Runs the script with python3 from /usr/bin; a failed run fails the case.
        auto lines = run("/usr/bin/python3 " + std::string(TEST_SOURCE_DIR) + "/apple_lines.py " + path);
        ASSERT_TRUE(lines);
        std::string text = fmt.toAppleFormat(report);
        std::size_t count = 0, at = 0, start = 0;
        // Walks the script's output one line at a time; each line keeps its newline, so a match
        // must cover a whole line end.
        for (std::size_t nl; (nl = lines->find('\n', start)) != std::string::npos; start = nl + 1, ++count) {
            std::string line = lines->substr(start, nl - start + 1);
            // Lines with " - " whose first "0x" is not at index 18 must appear in order, each
            // searched from the previous match. With hex18 the "0x" of 0x1000 sits at index 12.
            if (line.find(" - ") != std::string::npos && line.find("0x") != 18) {
                // Image lines come sorted, one after another.
                std::size_t found = text.find(line, at);
                EXPECT_NE(found, std::string::npos) << line;
                if (found != std::string::npos) at = found;
            } else {
                EXPECT_TRUE(contains(text, line)) << line;
            }
        }
        // More than five lines must come out, so an empty or failed script output cannot pass.
        EXPECT_GT(count, 5u);
    }
}

}  // namespace

namespace {

// The error information after the crashed-thread line, for one error, process section and
// crashed-thread registers: which block follows is decided by the error's parts in a fixed
// order, and the zombie block needs all four of its conditions.
TEST_F(AppleFormat, ErrorInformationBlocks) {
    // Every zombie case below keeps three of these parts and changes one: the code, the exception,
    // the deallocated exception, or the register holding its address 4096.
    const std::string zombieError =
        R"({"mach": {"exception_name": "EXC_BAD_ACCESS", "code_name": "KERN_INVALID_ADDRESS"}, "type": "mach"})";
    const std::string lastException = R"({"last_dealloced_nsexception": {"address": 4096, "name": "Z", "reason": "gone"}})";
    const std::string zombieBlock =
        "\nApplication Specific Information:\n*** Terminating app due to uncaught exception 'Z', reason: 'gone'\n"
        "NOTE: This exception has been deallocated! Stack trace is crash from attempting to access this zombie "
        "exception.\n";
    struct Case {
        const char* name;
        std::string error;
        std::string process;
        std::string registers;
        std::string typeLines;  // the exception type and codes lines
        std::string tail;       // everything after the crashed-thread line
    };
    // A signal without a name prints its number, 6, in parentheses. An nsexception outranks
    // user_reported. The user report without a line prints "Terminating app", while the one with
    // only a line prints "*** uncaught exception" and a custom backtrace. rdi 4097 misses the
    // address by one.
    const Case cases[] = {
        {"signal without a name prints its number", R"({"mach": {"exception_name": "EXC_CRASH"}, "signal": {"signal": 6}})",
         "{}", "{}", "Exception Type:  EXC_CRASH (6)\nException Codes: 0x00000000 at 0x0000000000000000\n", ""},
        {"an exception comes before a user report",
         R"({"nsexception": {"name": "N"}, "user_reported": {"name": "U"}, "reason": "r"})", "{}", "{}", "",
         "\nApplication Specific Information:\n*** Terminating app due to uncaught exception 'N', reason: 'r'\n"},
        {"a user report without line or trace has no custom trace",
         R"({"user_reported": {"name": "U", "terminate_programe": true, "backtrace": []}, "reason": "r"})", "{}", "{}",
         "", "\nApplication Specific Information:\n*** Terminating app due to uncaught exception 'U', reason: 'r'\n"},
        {"a user report with a line only",
         R"({"user_reported": {"name": "U", "line_of_code": "f.cpp:3"}, "reason": "r"})", "{}", "{}", "",
         "\nApplication Specific Information:\n*** uncaught exception 'U', reason: 'r'\n"
         "\nCustom Backtrace:\nLine: f.cpp:3\n\n"},
        {"a C++ exception", R"({"type": "cpp_exception", "cpp_exception": {"name": "std::bad_alloc"}, "reason": "r"})",
         "{}", "{}", "",
         "\nApplication Specific Information:\n*** Terminating app due to uncaught exception 'std::bad_alloc', reason: "
         "'r'\n"},
        {"a deadlock", R"({"type": "deadlock"})", "{}", "{}", "", "\nApplication main thread deadlocked\n"},
        {"zombie exception", zombieError, lastException, R"({"rax": 1, "rdi": 4096})", "", zombieBlock},
        {"zombie: no register holds the exception", zombieError, lastException, R"({"rax": 1, "rdi": 4097})", "", ""},
        {"zombie: another code", R"({"mach": {"exception_name": "EXC_BAD_ACCESS", "code_name": "KERN_PROTECTION_FAILURE"}})",
         lastException, R"({"rdi": 4096})", "", ""},
        {"zombie: another exception", R"({"mach": {"exception_name": "EXC_BAD_INSTRUCTION", "code_name": "KERN_INVALID_ADDRESS"}})",
         lastException, R"({"rdi": 4096})", "", ""},
        {"zombie: no deallocated exception", zombieError, "{}", R"({"rdi": 4096})", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the error and registers into crashed thread 0, and the process section at the top
        // level beside "crash".
        Value report = json(R"({"crash": {"error": )" + c.error +
                            R"(, "threads": [{"index": 0, "crashed": true, "registers": {"basic": )" + c.registers +
                            "}}]}, \"process\": " + c.process + "}");
        ASSERT_TRUE(report.isDictionary());
        std::string text = fmt.errorInfoStringForReport(report);
        // 19 is the length of "Crashed Thread:  0\n", so the tail is everything after that line.
        std::size_t crashedLine = text.find("Crashed Thread:  0\n");
        ASSERT_NE(crashedLine, std::string::npos) << text;
        EXPECT_EQ(text.substr(crashedLine + 19), c.tail);
        // Only cases that name type lines check them; the others look at the tail alone.
        if (!c.typeLines.empty()) EXPECT_TRUE(contains(text, c.typeLines)) << text;
    }
}

// Thread headings and the sections that depend on the report's shape.
TEST_F(AppleFormat, ThreadHeadingsAndShapeDependentSections) {
    struct Case {
        const char* name;
        const char* report;
        // Captureless lambdas convert to this function pointer, so cases of different sections fit
        // in one table.
        std::string (*section)(const ZUDCrashReportFilterAppleFmt&, const Value&);
        std::string expected;
    };
    auto threads = [](const ZUDCrashReportFilterAppleFmt& f, const Value& r) {
        return f.threadListStringForReport(r, Value("Demo"));
    };
    auto memory = [](const ZUDCrashReportFilterAppleFmt& f, const Value& r) { return f.memoryStringForReport(r); };
    auto extra = [](const ZUDCrashReportFilterAppleFmt& f, const Value& r) {
        return f.extraInfoStringForReport(r, Value("Demo"));
    };
    auto state = [](const ZUDCrashReportFilterAppleFmt& f, const Value& r) {
        return f.crashedThreadCPUStateStringForReport(r, "arm64");
    };
    // Non-dictionary threads are skipped, and string stack bounds print as zero. The deallocated
    // exception's frame offset is 4100 − 4096 = 4, and address 255 prints as 0x00000000000000ff. A
    // "crashed_thread" entry with no registers yields only the heading.
    const Case cases[] = {
        {"a name wins over the queue",
         R"({"crash": {"threads": [{"index": 4, "name": "worker", "dispatch_queue": "q"}]}})", threads,
         "\nThread 4 name:  worker\nThread 4:\n"},
        {"a thread with neither", R"({"crash": {"threads": [{"index": 4}]}})", threads, "\nThread 4:\n"},
        {"entries that are no dictionary are passed over", R"({"crash": {"threads": [5, "x", {"index": 1}]}})", threads,
         "\nThread 1:\n"},
        {"empty memory has no section", R"({"system": {"memory": {}}})", memory, ""},
        {"stack bounds that are no numbers print as zero",
         R"({"crash": {"threads": [{"crashed": true, "stack": {"dump_start": "16", "contents": "c"}}]}})", extra,
         "\nExtra Information:\n\nStack Dump (0x0000000000000000-0x0000000000000000):\n\nc\n"},
        {"the deallocated exception's own backtrace",
         R"({"process": {"last_dealloced_nsexception": {"address": 255, "name": "Z", "reason": "gone",
              "backtrace": {"contents": [{"object_name": "/app/Demo", "object_addr": 4096, "instruction_addr": 4100}]}}}})",
         extra,
         "\nExtra Information:\n\nLast deallocated NSException (0x00000000000000ff): Z: gone\n"
         "0   Demo" + std::string(31, ' ') + " 0x0000000000001004 0x1000 + 4\n"},
        {"no crashed thread, no state", R"({"crash": {"threads": [{"index": 0, "crashed": false}]}})", state, ""},
        {"the recrash form of the crashed thread",
         R"({"crash": {"crashed_thread": {"index": 2, "registers": {"basic": {}}}}})", state,
         "\nThread 2 crashed with ARM-64 Thread State:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value report = json(c.report);
        ASSERT_TRUE(report.isDictionary());
        EXPECT_EQ(c.section(fmt, report), c.expected);
    }
}

// With the kit's debug log on, the whole text is printed between two marker lines.
TEST_F(AppleFormat, DebugLogPrintsTheTextBetweenMarkers) {
    auto config = ZUDMobiConfig::sharedInstance();
    // The shared configuration outlives this test, so its earlier setting is saved and restored
    // before the checks run; a failed check then cannot leave the flag changed for later tests.
    bool was = config->enableDebugLog();
    Value report = json(R"({"crash": {"error": {"type": "deadlock"}}})");
    config->setEnableDebugLog(true);
    ::testing::internal::CaptureStdout();
    std::string text = fmt.toAppleFormat(report);
    // The text printed while the flag is on is collected for the comparison below.
    std::string printed = ::testing::internal::GetCapturedStdout();
    config->setEnableDebugLog(false);
    ::testing::internal::CaptureStdout();
    // The flag changes only what is printed, never the returned text.
    EXPECT_EQ(fmt.toAppleFormat(report), text);
    std::string quiet = ::testing::internal::GetCapturedStdout();
    config->setEnableDebugLog(was);
    // The text is printed between a start marker and an end marker, each followed by a newline.
    EXPECT_EQ(printed, "[Reporter]-----------------last crash log start---------------------\n" + text +
                           "\n[Reporter]-----------------last crash log end---------------------\n");
    // With the flag off, nothing at all reaches stdout.
    EXPECT_EQ(quiet, "");
}

}  // namespace
