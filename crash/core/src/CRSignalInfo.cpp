/*
 * Turns the fatal signals and their si_code values into printable names, using static tables that
 * are searched in a straight line. find picks a signal's entry, and crsignal_signalCodeName then
 * scans that entry's code list.
 */
#include <crash_core/CRSignalInfo.h>

#include <csignal>

namespace {

struct CodeName {
    int code;
    const char* name;
};

// codes points at codeCount names; signals without names for their codes have nullptr and 0.
struct SignalInfo {
    int signal;
    const char* name;
    const CodeName* codes;
    int codeCount;
};

// Pairs a code constant with its own spelling, so the name matches the header's value.
#define CR_CODE(c) {c, #c}

// Code values are the kernel's (siginfo's si_code), so each name follows the value the
// kernel gives that meaning. Code 0 stands for a signal sent by a process (kill, abort),
// written as code 0.
const CodeName kBusCodes[] = {{0, "BUS_NOOP"}, CR_CODE(BUS_ADRALN), CR_CODE(BUS_ADRERR), CR_CODE(BUS_OBJERR)};
const CodeName kFpeCodes[] = {{0, "FPE_NOOP"},       CR_CODE(FPE_FLTDIV), CR_CODE(FPE_FLTOVF),
                              CR_CODE(FPE_FLTUND),   CR_CODE(FPE_FLTRES), CR_CODE(FPE_FLTINV),
                              CR_CODE(FPE_FLTSUB),   CR_CODE(FPE_INTDIV), CR_CODE(FPE_INTOVF)};
const CodeName kIllCodes[] = {{0, "ILL_NOOP"},     CR_CODE(ILL_ILLOPC), CR_CODE(ILL_ILLTRP),
                              CR_CODE(ILL_PRVOPC), CR_CODE(ILL_ILLOPN), CR_CODE(ILL_ILLADR),
                              CR_CODE(ILL_PRVREG), CR_CODE(ILL_COPROC), CR_CODE(ILL_BADSTK)};
const CodeName kSegvCodes[] = {{0, "SEGV_NOOP"}, CR_CODE(SEGV_MAPERR), CR_CODE(SEGV_ACCERR)};
const CodeName kTrapCodes[] = {{0, "0"}, CR_CODE(TRAP_BRKPT), CR_CODE(TRAP_TRACE)};

#undef CR_CODE

// find returns the first entry whose signal matches.
const SignalInfo kSignals[] = {
    {SIGABRT, "SIGABRT", nullptr, 0},
    {SIGBUS, "SIGBUS", kBusCodes, int(sizeof kBusCodes / sizeof(CodeName))},
    {SIGFPE, "SIGFPE", kFpeCodes, int(sizeof kFpeCodes / sizeof(CodeName))},
    {SIGILL, "SIGILL", kIllCodes, int(sizeof kIllCodes / sizeof(CodeName))},
    {SIGPIPE, "SIGPIPE", nullptr, 0},
    {SIGSEGV, "SIGSEGV", kSegvCodes, int(sizeof kSegvCodes / sizeof(CodeName))},
    {SIGSYS, "SIGSYS", nullptr, 0},
    {SIGTRAP, "SIGTRAP", kTrapCodes, int(sizeof kTrapCodes / sizeof(CodeName))},
};

// Lists the same signals as kSignals, as a plain int array that callers can iterate.
const int kFatalSignals[] = {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGPIPE, SIGSEGV, SIGSYS, SIGTRAP};

const SignalInfo* find(int signal) {
    for (const auto& info : kSignals)
        if (info.signal == signal) return &info;
    return nullptr;
}

}  // namespace

extern "C" {

const int* crsignal_fatalSignals(void) { return kFatalSignals; }
// The count comes from the array size, here 8.
int crsignal_numFatalSignals(void) { return int(sizeof kFatalSignals / sizeof kFatalSignals[0]); }

const char* crsignal_signalName(int signal) {
    const SignalInfo* info = find(signal);
    // A signal missing from kSignals gives nullptr.
    return info ? info->name : nullptr;
}

const char* crsignal_signalCodeName(int signal, int code) {
    const SignalInfo* info = find(signal);
    // Signals with no code list, such as SIGABRT, give nullptr for every code, including 0.
    if (!info) return nullptr;
    for (int i = 0; i < info->codeCount; ++i)
        if (info->codes[i].code == code) return info->codes[i].name;
    return nullptr;
}

}  // extern "C"
