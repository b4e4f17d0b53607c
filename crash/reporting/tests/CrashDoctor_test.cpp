/*
 * Builds crash reports in the dictionary layout the report writer produces and checks what
 * ZPKCRCrashDoctor makes of them. RulesInOrder gives one report per case to diagnoseCrash, both as
 * built and after an encode and decode through ZPKCRJSONCodec, and expects the same text both
 * times. Its cases come in pairs, so each pair shows which of two rules wins. The other tests
 * cover the CPU family read from cpu_arch, how lastFunctionCall reads argument registers, how a
 * function call is turned into text, and how an exception raised while diagnosing comes back as
 * the diagnosis text.
 */
#include <crash_reporting/ZPKCRCrashDoctor.h>
#include <crash_reporting/ZPKCRJSONCodec.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A report as the writer lays it out: the crashed thread's frames (object, symbol), its
// registers, notable addresses and stack, the error, the process name and architecture.
struct ReportSpec {
    // Unchanged, these defaults give a SIGSEGV at address 0 whose first app frame is doWork,
    // diagnosed as a null pointer dereference originating in doWork.
    std::string arch = "x86_64";
    // raise is the top frame; doWork, the first app frame, is the one the diagnoses name as the
    // origin.
    std::vector<std::pair<std::string, std::string>> frames = {{"libc.so.6", "raise"}, {"app", "doWork"}, {"app", "main"}};
    Value error = Value::dict({{"type", "signal"}, {"signal", Value::dict({{"name", "SIGSEGV"}})}, {"address", 0}});
    Value registers = Value::dict({});
    Value notable = Value::dict({});
    bool overflow = false;
    bool asCrashedThread = false;  // "crashed_thread" instead of the flag in "threads"
};

// Unless asCrashedThread is set, the crashed thread goes second in threads behind a non-crashed
// one, so the doctor must find it by its crashed flag, not by position.
Value makeReport(const ReportSpec& spec) {
    Value frames = Value::mutableArray();
    for (const auto& [object, symbol] : spec.frames)
        frames.addObject(Value::dict({{"object_name", object}, {"symbol_name", symbol}}));
    Value thread = Value::dict({{"crashed", true},
                                {"backtrace", Value::dict({{"contents", frames}})},
                                {"registers", Value::dict({{"basic", spec.registers}})},
                                {"notable_addresses", spec.notable},
                                {"stack", Value::dict({{"overflow", spec.overflow}})}});
    Value crash = Value::dict({{"error", spec.error}});
    if (spec.asCrashedThread) {
        crash.setObject(thread, "crashed_thread");
    } else {
        Value other = Value::dict({{"crashed", false}, {"backtrace", Value::dict({{"contents", Value::array({})}})}});
        crash.setObject(Value::array({other, thread}), "threads");
    }
    return Value::dict({{"report", Value::dict({{"process_name", "app"}})},
                        {"system", Value::dict({{"cpu_arch", spec.arch}})},
                        {"crash", crash}});
}

Value signalError(const char* name, uint64_t address) {
    return Value::dict({{"type", "signal"}, {"signal", Value::dict({{"name", name}})}, {"address", address}});
}

// A mach error still carries SIGSEGV, so the cases using it show the mach exception name deciding:
// EXC_CRASH gets no diagnosis despite the signal.
Value machError(const char* name, uint64_t address) {
    return Value::dict({{"type", "mach"},
                        {"mach", Value::dict({{"exception_name", name}})},
                        {"signal", Value::dict({{"name", "SIGSEGV"}})},
                        {"address", address}});
}

// rdi holds an object of class Fresh whose last deallocated class was Gone, rsi the selector
// string and rdx a string argument.
Value zombieNotable() {
    return Value::dict({{"rdi", Value::dict({{"type", "objc_object"}, {"class", "Fresh"}, {"last_deallocated_obj", "Gone"}})},
                        {"rsi", Value::dict({{"type", "string"}, {"value", "setTitle:forState:"}})},
                        {"rdx", Value::dict({{"type", "string"}, {"value", "hello"}})}});
}

TEST(CrashDoctor, RulesInOrder) {
    struct Case {
        const char* name;
        ReportSpec spec;
        std::optional<std::string> diagnosis;
    };
    std::vector<Case> cases;
    // Each case starts from the default spec and applies only its own edit.
    auto add = [&](const char* name, auto edit, std::optional<std::string> diagnosis) {
        ReportSpec spec;
        edit(spec);
        cases.push_back({name, spec, diagnosis});
    };
    add("deadlock with an in-app frame", [](ReportSpec& s) { s.error = Value::dict({{"type", "deadlock"}}); },
        "Main thread deadlocked in doWork");
    add("deadlock without an in-app frame",
        [](ReportSpec& s) {
            s.error = Value::dict({{"type", "deadlock"}});
            s.frames = {{"libc.so.6", "pthread_mutex_lock"}};
        },
        "Main thread deadlocked in (null)");
    // With an overflow and an exception together the overflow wins, and its text names the app
    // frame without an Originated line.
    add("stack overflow beats the exception rule",
        [](ReportSpec& s) {
            s.overflow = true;
            s.error = Value::dict({{"type", "nsexception"}});
        },
        "Stack overflow in doWork");
    // When main is the only app frame, the exception text gets no Originated line.
    add("exception thrown from main: no originating line",
        [](ReportSpec& s) {
            s.frames = {{"libc.so.6", "abort"}, {"app", "main"}};
            s.error = Value::dict({{"type", "nsexception"},
                                   {"nsexception", Value::dict({{"name", "NSRangeException"}, {"reason", "out"}})}});
        },
        "Application threw exception NSRangeException: out");
    // The reason is taken from the error itself when the nsexception dictionary has none.
    add("exception thrown elsewhere, reason from the error",
        [](ReportSpec& s) {
            s.error = Value::dict({{"type", "nsexception"},
                                   {"reason", "outer"},
                                   {"nsexception", Value::dict({{"name", "NSGenericException"}})}});
        },
        "Application threw exception NSGenericException: outer\nOriginated at or in a subcall of doWork");
    // SIGFPE alone would give the math text, so the corruption rule is tried first; the marker
    // matches as a substring under any notable key, here a stack slot.
    add("memory corruption string before the math rule",
        [](ReportSpec& s) {
            s.error = signalError("SIGFPE", 0);
            s.notable = Value::dict(
                {{"stack@0x10", Value::dict({{"type", "string"}, {"value", "x: incorrect checksum for freed object"}})}});
        },
        "Rogue memory write has corrupted memory.");
    add("memory corruption frame",
        [](ReportSpec& s) { s.frames = {{"libobjc.A.dylib", "lookUpMethod"}, {"app", "main"}}; },
        "Rogue memory write has corrupted memory.");
    add("math error from the signal",
        [](ReportSpec& s) { s.error = signalError("SIGFPE", 0x401000); },
        "Math error (usually caused from division by 0).\nOriginated at or in a subcall of doWork");
    add("math error from the exception, whatever the signal",
        [](ReportSpec& s) { s.error = machError("EXC_ARITHMETIC", 0); },
        "Math error (usually caused from division by 0).\nOriginated at or in a subcall of doWork");
    // The receiver prints as its previous class Gone, only the first selector part keeps its name,
    // rdx's string is quoted, and rcx, with no notable entry, prints as its register value.
    add("zombie message send",
        [](ReportSpec& s) {
            s.frames = {{"libobjc.A.dylib", "objc_msgSend"}, {"app", "doWork"}};
            s.error = machError("EXC_BAD_ACCESS", 0x18);
            s.registers = Value::dict({{"rdi", 0x1000}, {"rsi", 0x2000}, {"rdx", 0x3000}, {"rcx", 0x4000}});
            s.notable = zombieNotable();
        },
        "Possible zombie in call: -[Gone setTitle:\"hello\" :0x4000]\nOriginated at or in a subcall of doWork");
    // For objc_retain the parameter prints in the function form: class, (instance), then the class
    // it had before.
    add("zombie retain",
        [](ReportSpec& s) {
            s.frames = {{"libobjc.A.dylib", "objc_retain"}, {"app", "doWork"}};
            s.error = machError("EXC_BAD_ACCESS", 0x18);
            s.registers = Value::dict({{"rdi", 0x1000}});
            s.notable = zombieNotable();
        },
        "Possible zombie in call: Function: objc_retain\nParam 1:  Fresh (instance) (was Gone)\n"
        "Originated at or in a subcall of doWork");
    // An arm64 report looks up arm argument registers, so the rdi entries never match and the
    // nonzero address falls to the garbage pointer text.
    add("arm registers looked up on an x86_64 register set: no zombie",
        [](ReportSpec& s) {
            s.arch = "arm64";
            s.frames = {{"libobjc.A.dylib", "objc_msgSend"}, {"app", "doWork"}};
            s.error = machError("EXC_BAD_ACCESS", 0x18);
            s.notable = zombieNotable();
        },
        "Attempted to dereference garbage pointer 0x18.\nOriginated at or in a subcall of doWork");
    add("garbage pointer", [](ReportSpec& s) { s.error = machError("EXC_BAD_ACCESS", 0xdeadbeef); },
        "Attempted to dereference garbage pointer 0xdeadbeef.\nOriginated at or in a subcall of doWork");
    // The default error laid out under crashed_thread instead of threads still reaches the null
    // pointer rule.
    add("null pointer from a signal report without mach", [](ReportSpec& s) { s.asCrashedThread = true; },
        "Attempted to dereference null pointer.\nOriginated at or in a subcall of doWork");
    add("a corrupted autorelease pool page is memory corruption",
        [](ReportSpec& s) {
            s.error = signalError("SIGFPE", 0);
            s.notable = Value::dict({{"rbx", Value::dict({{"type", "string"},
                                                          {"value", "autorelease pool page 0x7f00 corrupted"}})}});
        },
        "Rogue memory write has corrupted memory.");
    // A pool page text counts as corruption only when it also says corrupted; otherwise SIGFPE
    // falls to the math rule.
    add("an autorelease pool page text without corruption is not",
        [](ReportSpec& s) {
            s.error = signalError("SIGFPE", 0);
            s.notable = Value::dict({{"rbx", Value::dict({{"type", "string"}, {"value", "autorelease pool page 0x7f00"}})}});
        },
        "Math error (usually caused from division by 0).\nOriginated at or in a subcall of doWork");
    // Only notable entries of type string are searched for corruption text.
    add("a corruption text in a value that is no string is not read",
        [](ReportSpec& s) {
            s.error = signalError("SIGFPE", 0);
            s.notable = Value::dict({{"rbx", Value::dict({{"type", "objc_object"},
                                                          {"value", "incorrect checksum for freed object"}})}});
        },
        "Math error (usually caused from division by 0).\nOriginated at or in a subcall of doWork");
    // Each of these three symbols in libsystem_malloc.dylib marks corruption on its own.
    for (const char* symbol : {"objc_autoreleasePoolPush", "free_list_checksum_botch", "szone_malloc_should_clear"})
        add(symbol, [symbol](ReportSpec& s) { s.frames = {{"libsystem_malloc.dylib", symbol}, {"app", "doWork"}}; },
            "Rogue memory write has corrupted memory.");
    // The same symbol from another object is not matched, so the frame rule checks the object as
    // well as the symbol.
    add("lookUpMethod outside the object runtime is no corruption",
        [](ReportSpec& s) { s.frames = {{"libother.dylib", "lookUpMethod"}, {"app", "doWork"}}; },
        "Attempted to dereference null pointer.\nOriginated at or in a subcall of doWork");
    // Without last_deallocated_obj there is no zombie, so the bad access falls to the garbage
    // pointer text.
    add("a message send to an object never deallocated is no zombie",
        [](ReportSpec& s) {
            s.frames = {{"libobjc.A.dylib", "objc_msgSend"}, {"app", "doWork"}};
            s.error = machError("EXC_BAD_ACCESS", 0x18);
            s.notable = Value::dict({{"rdi", Value::dict({{"type", "objc_object"}, {"class", "Alive"}})}});
        },
        "Attempted to dereference garbage pointer 0x18.\nOriginated at or in a subcall of doWork");
    // On i386 the first argument comes from edi, and an objc_class entry prints as (class).
    add("zombie retain on a 32-bit x86 report reads edi",
        [](ReportSpec& s) {
            s.arch = "i386";
            s.frames = {{"libobjc.A.dylib", "objc_retain"}, {"app", "doWork"}};
            s.error = machError("EXC_BAD_ACCESS", 0x18);
            s.registers = Value::dict({{"edi", 0x1000}});
            s.notable = Value::dict({{"edi", Value::dict({{"type", "objc_class"}, {"class", "Meta"},
                                                         {"last_deallocated_obj", "Gone"}})}});
        },
        "Possible zombie in call: Function: objc_retain\nParam 1:  Meta (class) (was Gone)\n"
        "Originated at or in a subcall of doWork");
    add("exception without any reason",
        [](ReportSpec& s) {
            s.error = Value::dict({{"type", "nsexception"}, {"nsexception", Value::dict({{"name", "E"}})}});
        },
        "Application threw exception E: (null)\nOriginated at or in a subcall of doWork");
    // Reports that match no rule give std::nullopt: a SIGABRT at address 0 is not taken for a null
    // dereference.
    add("no rule: an abort", [](ReportSpec& s) { s.error = signalError("SIGABRT", 0); }, std::nullopt);
    add("no rule: a mach exception other than bad access",
        [](ReportSpec& s) { s.error = machError("EXC_CRASH", 0); }, std::nullopt);

    auto doctor = ZPKCRCrashDoctor::doctor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value report = makeReport(c.spec);
        EXPECT_EQ(doctor->diagnoseCrash(report), c.diagnosis);
        // The same report after a trip through the codec, as the front loads it.
        auto json = ZPKCRJSONCodec::encode(report, 0);
        ASSERT_TRUE(json);
        EXPECT_EQ(doctor->diagnoseCrash(ZPKCRJSONCodec::decode(*json, 7)), c.diagnosis);
    }
}

// X86_64h shows that a capital X and a suffix still match x86_64, while ix, though it starts like
// i386, is unknown.
TEST(CrashDoctor, CPUFamilies) {
    struct Case {
        const char* arch;
        ZPKCRCPUFamily family;
    } cases[] = {{"armv7", ZPKCRCPUFamilyArm}, {"arm64", ZPKCRCPUFamilyArm}, {"i386", ZPKCRCPUFamilyX86},
                 {"i686", ZPKCRCPUFamilyX86},  {"x86_64", ZPKCRCPUFamilyX86_64}, {"X86_64h", ZPKCRCPUFamilyX86_64},
                 {"ix", ZPKCRCPUFamilyUnknown}, {"ppc", ZPKCRCPUFamilyUnknown}};
    auto doctor = ZPKCRCrashDoctor::doctor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arch);
        ReportSpec spec;
        spec.arch = c.arch;
        Value report = makeReport(spec);
        EXPECT_EQ(doctor->cpuFamily(report), c.family);
    }
    // On armv7 four arguments are read from r0 onward, so the rdi value 9 is ignored; an absent
    // register reads as 0, shown as 0x0, and the call is named after the top frame, raise.
    ReportSpec spec;
    spec.arch = "armv7";
    spec.registers = Value::dict({{"r0", 5}, {"rdi", 9}});
    auto call = doctor->lastFunctionCall(makeReport(spec));
    ASSERT_EQ(call->params.size(), 4u);
    EXPECT_EQ(call->params[0]->address, 5u);
    EXPECT_EQ(call->params[1]->value, "0x0");
    EXPECT_EQ(call->name, "raise");
}

TEST(CrashDoctor, FunctionCallDescriptions) {
    // Builds a parameter from its optional class, value, previous class and type, and whether it
    // is an instance.
    auto param = [](std::optional<std::string> cls, std::optional<std::string> value, std::optional<std::string> was,
                    bool instance = true, std::optional<std::string> type = std::nullopt) {
        auto p = std::make_shared<ZPKCRCrashDoctorParam>();
        p->className = cls;
        p->value = value;
        p->previousClassName = was;
        p->isInstance = instance;
        p->type = type;
        return p;
    };
    ZPKCRCrashDoctorFunctionCall call;
    call.name = "memcpy";
    call.params = {param("Buf", std::nullopt, "Old"), param(std::nullopt, "0x10", std::nullopt),
                   param("Meta", std::nullopt, std::nullopt, false)};
    // Each parameter is a numbered line: class with (instance) or (class) and any (was ...),
    // otherwise its value, with a trailing space when there is no was part; lines are joined by
    // newlines and the count limits how many print.
    EXPECT_EQ(call.descriptionWithParamCount(3),
              "Function: memcpy\nParam 1:  Buf (instance) (was Old)\nParam 2:  0x10 \nParam 3:  Meta (class) ");
    EXPECT_EQ(call.descriptionWithParamCount(1), "Function: memcpy\nParam 1:  Buf (instance) (was Old)");

    ZPKCRCrashDoctorFunctionCall send;
    send.name = "objc_msgSend";
    // With a string selector objc_msgSend prints in bracket form: a receiver without a class shows
    // as id, a parameter with only a previous class shows that class, and one with nothing shows
    // ?.
    send.params = {param(std::nullopt, "0x1", std::nullopt), param(std::nullopt, "a:b:c:", std::nullopt, true, "string"),
                   param("Arg", std::nullopt, std::nullopt, false), param(std::nullopt, std::nullopt, "Dead")};
    EXPECT_EQ(send.descriptionWithParamCount(4), "-[id a:Arg (class) :Dead :?]");
    send.params[1]->value = "count";
    // A selector without colons takes no arguments, so none print.
    EXPECT_EQ(send.descriptionWithParamCount(4), "-[id count]");
    send.params[1]->type = "objc_object";  // a selector that is not a string: the function form
    // With zero parameters the function form still ends in a newline after the name.
    EXPECT_EQ(send.descriptionWithParamCount(0), "Function: objc_msgSend\n");
}

// Malformed reports make diagnosing throw; the text returned starts with the exception name, keeps
// its unrecognized selector message and ends asking for a bug report.
TEST(CrashDoctor, AnExceptionWhileDiagnosingBecomesTheText) {
    auto doctor = ZPKCRCrashDoctor::doctor();
    struct Case {
        const char* name;
        Value report;
    } cases[] = {
        {"crash is an array", Value::dict({{"crash", Value::array({1})}})},
        {"threads is a dictionary", Value::dict({{"crash", Value::dict({{"threads", Value::dict({{"a", 1}})}})}})},
        {"symbol name is a number",
         makeReport([] {
             ReportSpec s;
             s.frames = {{"app", "x"}};
             return s;
         }())},
    };
    // The third report gets a number where the in-app symbol name belongs.
    Value& third = cases[2].report;
    Value crash = third.objectForKey("crash");
    Value threads = crash.objectForKey("threads");
    Value thread = threads[1];
    thread.setObject(Value::dict({{"contents", Value::array({Value::dict({{"object_name", "app"}, {"symbol_name", 7}})})}}),
                     "backtrace");
    threads.replaceObjectAtIndex(1, thread);
    crash.setObject(threads, "threads");
    third.setObject(crash, "crash");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = doctor->diagnoseCrash(c.report);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->rfind("No diagnosis due to exception NSInvalidArgumentException: -[", 0), 0u) << *text;
        EXPECT_NE(text->find("unrecognized selector sent to instance"), std::string::npos);
        // 26 is the length of the newline plus the closing sentence, so the whole tail is
        // compared.
        EXPECT_EQ(text->substr(text->size() - 26), "\nPlease file a bug report.");
    }
    // An empty report has no crash to read and gives no diagnosis, not the exception text.
    EXPECT_EQ(doctor->diagnoseCrash(Value::dict({})), std::nullopt);
}

}  // namespace
