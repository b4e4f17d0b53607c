// The load-time pass: dates, demangled names, everything else unchanged.

#include "ReportTestSupport.h"

#include <crash_core/CRReportFixup.h>

#include <gtest/gtest.h>

#include <cstdint>

#include <fstream>
#include <random>

using namespace reporttest;

namespace {

// Runs the fixup on the text and returns its result as a std::string, releasing the returned
// buffer with std::free; a null result becomes the marker "<NULL>", so a refusal can be compared
// with EXPECT_EQ like any other text.
std::string fixup(const std::string& text) {
    char* fixed = crcrashreport_fixupReport(text.c_str());
    // The copy is taken before the free, so the returned string never refers to the released
    // buffer.
    std::string out = fixed ? fixed : "<NULL>";
    std::free(fixed);
    return out;
}

// Builds a minimal report text: a "report" section with the given version, timestamp and type
// "standard", then a "crash" member whose value is the given JSON, then rest pasted in as is, so
// rest must start with a comma. For example reportWith("3.2.0", 5, "{}") gives
// {"report":{"version":"3.2.0","timestamp":5,"type":"standard"},"crash":{}}.
std::string reportWith(const std::string& version, int64_t timestamp, const std::string& crash,
                       const std::string& rest = "") {
    return "{\"report\":{\"version\":\"" + version + "\",\"timestamp\":" + std::to_string(timestamp) +
           ",\"type\":\"standard\"},\"crash\":" + crash + rest + "}";
}

// One thread with one backtrace frame; the symbol is pasted in without escaping, so it must not
// hold a quote or a backslash.
std::string threadWithSymbol(const std::string& symbol) {
    return "{\"threads\":[{\"backtrace\":{\"contents\":[{\"symbol_name\":\"" + symbol + "\",\"symbol_addr\":1}]}}]}";
}

// A reader that takes every element.
const CRJSONDecodeCallbacks kAcceptingReader = {
    [](const char*, bool, void*) { return CRJSON_OK; },
    [](const char*, double, void*) { return CRJSON_OK; },
    [](const char*, int64_t, void*) { return CRJSON_OK; },
    [](const char*, void*) { return CRJSON_OK; },
    [](const char*, const char*, void*) { return CRJSON_OK; },
    [](const char*, void*) { return CRJSON_OK; },
    [](const char*, void*) { return CRJSON_OK; },
    [](void*) { return CRJSON_OK; },
    [](void*) { return CRJSON_OK; },
    [](const char*, uint64_t, void*) { return CRJSON_OK; },
};

}  // namespace

TEST(ReportFixup, DatesAndNames) {
    // 2026-12-10T20:42:11Z
    const int64_t seconds = 1796935331;
    // One check: the input report, the slash-separated path to a string in the fixed-up result,
    // and the text expected there.
    struct Case {
        const char* what;
        std::string input;
        const char* path;  // of the value checked: "a/b/0/c"
        std::string expected;
    } cases[] = {
        {"3.3.0: microseconds", reportWith("3.3.0", seconds * 1000000 + 123456, "{}"), "report/timestamp",
         "2026-12-10T20:42:11.123456Z"},
        {"3.2.0: seconds", reportWith("3.2.0", seconds, "{}"), "report/timestamp", "2026-12-10T20:42:11Z"},
        {"a C++ symbol", reportWith("3.3.0", 0, threadWithSymbol("_ZN3foo3barEv")),
         "crash/threads/0/backtrace/contents/0/symbol_name", "foo::bar()"},
        {"a C function stays as it is", reportWith("3.3.0", 0, threadWithSymbol("f")),
         "crash/threads/0/backtrace/contents/0/symbol_name", "f"},
        {"a Swift symbol", reportWith("3.3.0", 0, threadWithSymbol("_TF1M3fooFSiSi")),
         "crash/threads/0/backtrace/contents/0/symbol_name", "foo(Int) -> Int"},
        {"an unknown name", reportWith("3.3.0", 0, threadWithSymbol("_Znot a name")),
         "crash/threads/0/backtrace/contents/0/symbol_name", "_Znot a name"},
        {"an exception type name", reportWith("3.3.0", 0, "{\"error\":{\"cpp_exception\":{\"name\":\"St13runtime_error\"}}}"),
         "crash/error/cpp_exception/name", "std::runtime_error"},
        {"a Swift name where a type name stands",
         reportWith("3.3.0", 0, "{\"error\":{\"cpp_exception\":{\"name\":\"_TF1M3fooFSiSi\"}}}"),
         "crash/error/cpp_exception/name", "foo(Int) -> Int"},
        {"a type name neither demangler reads stays as it is",
         reportWith("3.3.0", 0, "{\"error\":{\"cpp_exception\":{\"name\":\"not a type\"}}}"),
         "crash/error/cpp_exception/name", "not a type"},
        {"the embedded report keeps its own version",
         "{\"recrash_report\":{\"report\":{\"version\":\"3.2.0\",\"timestamp\":" + std::to_string(seconds) +
             "}},\"report\":{\"version\":\"3.3.0\",\"timestamp\":0}}",
         "recrash_report/report/timestamp", "2026-12-10T20:42:11Z"},
    };
    // SCOPED_TRACE labels any failure with the case name, and the ASSERTs below end the whole test
    // at the first case whose result is not an object or has no string at its path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rapidjson::Document doc;
        ASSERT_TRUE(parse(fixup(c.input), doc));
        // The walk starts at the document root and steps into one member or element per part of
        // the path.
        const rapidjson::Value* v = &doc;
        std::string path = c.path;
        size_t start = 0;
        // Splits the path at each '/'. With "crash/threads/0/symbol_name" the parts are "crash",
        // "threads", "0" and "symbol_name"; the last part has no '/' after it, so find gives npos,
        // that part runs to the end and the break ends the loop.
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Whether a part is an index depends on the value reached so far, not on how the part
            // looks: "0" is read with std::stoi only when the current value is an array.
            if (v->IsArray())
                v = &(*v)[rapidjson::SizeType(std::stoi(part))];
            else
                v = &(*v)[part.c_str()];
            if (end == std::string::npos) break;
            start = end + 1;
        }
        // GetString is only valid on a string value, so the type is checked first.
        ASSERT_TRUE(v->IsString());
        EXPECT_EQ(v->GetString(), c.expected);
    }
}

TEST(ReportFixup, OtherValuesPassUnchanged) {
    // The rest argument starts with a comma, so "user" becomes a third top-level member after
    // "crash".
    std::string input = reportWith("3.3.0", 5, "{\"error\":{\"address\":18446744073709551615}}",
                                   ",\"user\":{\"timestamp\":42,\"b\":true,\"n\":null,\"f\":1.5,\"s\":\"\\u00e9\"}");
    rapidjson::Document doc;
    ASSERT_TRUE(parse(fixup(input), doc));
    EXPECT_EQ(doc["user"]["timestamp"].GetInt64(), 42);
    EXPECT_TRUE(doc["user"]["b"].GetBool());
    EXPECT_TRUE(doc["user"]["n"].IsNull());
    EXPECT_EQ(doc["user"]["f"].GetDouble(), 1.5);
    EXPECT_STREQ(doc["user"]["s"].GetString(), "\xc3\xa9");
    ASSERT_TRUE(doc["crash"]["error"]["address"].IsUint64());
    // A value that stayed unsigned is not also readable as int64, so a 2^64 - 1 that had wrapped
    // to -1 would fail here.
    EXPECT_FALSE(doc["crash"]["error"]["address"].IsInt64());
    EXPECT_EQ(doc["crash"]["error"]["address"].GetUint64(), 18446744073709551615ull);
    // keysOf lists members in stored order, so this checks that the fixup keeps the top-level
    // order.
    EXPECT_EQ(keysOf(doc), (std::vector<std::string>{"report", "crash", "user"}));
}

// Whole numbers above INT64_MAX (an address or a register of all ones) stay unsigned, in the
// text and for a reader, with and without the reader's own unsigned callback.
TEST(ReportFixup, NumbersAboveTheSignedRangeStayUnsigned) {
    // r8 is 2^64 - 1, r9 is 2^63 (one more than INT64_MAX, the smallest value outside the signed
    // range), and r10 is an ordinary small number for comparison.
    const std::string input =
        reportWith("3.3.0", 5, "{\"registers\":{\"r8\":18446744073709551615,\"r9\":9223372036854775808,\"r10\":7}}");
    // The written text puts ": " between a name and its value, as the searched strings show.
    const std::string text = fixup(input);
    EXPECT_NE(text.find("\"r8\": 18446744073709551615"), std::string::npos) << text;
    EXPECT_NE(text.find("\"r9\": 9223372036854775808"), std::string::npos) << text;
    EXPECT_NE(text.find("\"r10\": 7"), std::string::npos) << text;

    // The reader's user pointer points at this, and the callbacks append one line per number, in
    // the order the reader sees them.
    struct Seen {
        std::vector<std::string> numbers;
    };
    // Starts from the reader that accepts everything and replaces only the three numeric
    // callbacks.
    CRJSONDecodeCallbacks reader = kAcceptingReader;
    reader.onFloatingPointElement = [](const char* name, double v, void* u) {
        static_cast<Seen*>(u)->numbers.push_back(std::string(name ? name : "-") + " float " + std::to_string(v));
        return CRJSON_OK;
    };
    reader.onIntegerElement = [](const char* name, int64_t v, void* u) {
        // Only names starting with 'r' are recorded, so the report's other integers do not land in
        // the list.
        if (name && name[0] == 'r') static_cast<Seen*>(u)->numbers.push_back(std::string(name) + " int " + std::to_string(v));
        return CRJSON_OK;
    };
    reader.onUnsignedIntegerElement = [](const char* name, uint64_t v, void* u) {
        static_cast<Seen*>(u)->numbers.push_back(std::string(name ? name : "-") + " uint " + std::to_string(v));
        return CRJSON_OK;
    };
    Seen seen;
    // With an unsigned callback, r8 and r9 reach it with their full values and r10 still reaches
    // the signed integer callback, in document order.
    ASSERT_EQ(crcrashreport_fixupReportTo(input.c_str(), &reader, &seen), CRJSON_OK);
    EXPECT_EQ(seen.numbers, (std::vector<std::string>{"r8 uint 18446744073709551615", "r9 uint 9223372036854775808",
                                                      "r10 int 7"}));
    // Without the unsigned callback, the two large values go to the floating-point callback. A
    // double keeps about 16 significant digits and std::to_string prints six decimals (2^64 - 1
    // prints as 18446744073709551616.000000), so only a prefix is compared.
    reader.onUnsignedIntegerElement = nullptr;
    seen.numbers.clear();
    ASSERT_EQ(crcrashreport_fixupReportTo(input.c_str(), &reader, &seen), CRJSON_OK);
    // Three lines again: r10 still arrives as an integer.
    ASSERT_EQ(seen.numbers.size(), 3u);
    EXPECT_EQ(seen.numbers[0].rfind("r8 float 1844674407370955", 0), 0u) << seen.numbers[0];
    EXPECT_EQ(seen.numbers[1].rfind("r9 float 922337203685477", 0), 0u) << seen.numbers[1];
}

// Null input, a cut-off text, text that is not JSON, and an object nested 101 levels deep all give
// a null result.
TEST(ReportFixup, RefusesWhatIsNotAReport) {
    EXPECT_EQ(crcrashreport_fixupReport(nullptr), nullptr);
    EXPECT_EQ(fixup("{\"report\":"), "<NULL>");
    EXPECT_EQ(fixup("not json"), "<NULL>");
    std::string deep;
    // Builds {"a":{"a":...1...}} with 101 openings and 101 matching closings. The text is
    // balanced, so its depth is what sets it apart from valid JSON.
    for (int i = 0; i < 101; ++i) deep += "{\"a\":";
    deep += "1";
    for (int i = 0; i < 101; ++i) deep += "}";
    EXPECT_EQ(fixup(deep), "<NULL>");
}

// Long names and texts and large reports load: the buffers follow the input.
TEST(ReportFixup, LongStringsAndLargeReportsLoad) {
    // A 20000-byte reason has to come back whole, not cut to some fixed size.
    std::string reason(20000, 'r');
    std::string longName = "_ZN" + std::string("3foo") + "3barEv";
    rapidjson::Document doc;
    ASSERT_TRUE(parse(fixup(reportWith("3.3.0", 0, "{\"error\":{\"reason\":\"" + reason + "\"}}")), doc));
    EXPECT_EQ(std::string(doc["crash"]["error"]["reason"].GetString()), reason);

    // fixedUpReport opens the store as app "crash_child" under <base>/Reports, so the file is
    // given that app's report name with id 1.
    std::string base = freshBase("fixup-large");
    std::string dir = base + "/Reports";
    std::filesystem::create_directories(dir);
    std::string frames;
    // Each frame is about 55 bytes, so 45000 frames make more than 2 MB, which the ASSERT_GT below
    // confirms.
    for (int i = 0; i < 45000; ++i) {
        if (i) frames += ",";
        frames += "{\"symbol_name\":\"_ZN3foo3barEv\",\"instruction_addr\":" + std::to_string(i) + "}";
    }
    std::string big = reportWith("3.3.0", 0, "{\"threads\":[{\"backtrace\":{\"contents\":[" + frames + "]}}]}");
    ASSERT_GT(big.size(), 2'000'000u);
    std::ofstream(dir + "/crash_child-report-0000000000000001.json") << big;
    // The last frame is demangled too, so the whole text was processed rather than just its start.
    std::string fixed = fixedUpReport(base);
    ASSERT_TRUE(parse(fixed, doc));
    EXPECT_EQ(doc["crash"]["threads"][0]["backtrace"]["contents"].Size(), 45000u);
    EXPECT_STREQ(doc["crash"]["threads"][0]["backtrace"]["contents"][44999]["symbol_name"].GetString(), "foo::bar()");
    // Id 0 never names a report (the store does not list it), so reading it gives null.
    EXPECT_EQ(crcrash_readReport(0), nullptr);
}

// Each call writes a NUL-terminated text into the 32-byte buffer.
TEST(ReportFixup, DateTexts) {
    char text[32];
    crdate_utcStringFromTimestamp(0, text);
    EXPECT_STREQ(text, "1970-01-01T00:00:00Z");
    // 951782400 is exactly 11016 days of 86400 seconds.
    crdate_utcStringFromTimestamp(951782400, text);  // a leap day
    EXPECT_STREQ(text, "2000-02-29T00:00:00Z");
    // 1000001 microseconds is one second and one microsecond.
    crdate_utcStringFromMicroseconds(1000001, text);
    EXPECT_STREQ(text, "1970-01-01T00:00:01.000001Z");

    // Before 1970 and at the ends of the stored range (a damaged report may hold any
    // integer); the 21-byte text of a year with many digits is cut at its end.
    struct Case {
        int64_t value;
        const char* seconds;
        const char* microseconds;
    } cases[] = {
        {-1, "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999Z"},
        {-86400, "1969-12-31T00:00:00Z", "1969-12-31T23:59:59.913600Z"},
        {-86401, "1969-12-30T23:59:59Z", "1969-12-31T23:59:59.913599Z"},
        {-1000001, "1969-12-20T10:13:19Z", "1969-12-31T23:59:58.999999Z"},
        {INT64_MIN, "-292277022657-01-27T", "-290308-12-21T19:59:05.2241"},
        {INT64_MAX, "292277026596-12-04T1", "294247-01-10T04:00:54.77580"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The seconds function takes a time_t, so the value is cast to it.
        crdate_utcStringFromTimestamp(time_t(c.value), text);
        EXPECT_STREQ(text, c.seconds);
        crdate_utcStringFromMicroseconds(c.value, text);
        EXPECT_STREQ(text, c.microseconds);
    }
}

// Damaged reports (cut, bytes changed, members moved) come back as valid JSON or not at
// all; the paths and buffers never read or write beyond what the report holds.
TEST(ReportFixup, DamagedReportsGiveJSONOrNothing) {
    // The seed holds every kind of value the fixup changes: an embedded 3.2.0 report in seconds,
    // C++ and Swift names, an exception type name, a 3.3.0 microsecond timestamp, and a "user"
    // timestamp that must stay as it is.
    const std::string seed =
        "{\"recrash_report\":{\"report\":{\"version\":\"3.2.0\",\"timestamp\":1796935331},"
        "\"crash\":{\"error\":{\"cpp_exception\":{\"name\":\"St13runtime_error\"}},\"threads\":[{\"backtrace\":"
        "{\"contents\":[{\"symbol_name\":\"_ZN3foo3barEv\"},{\"symbol_name\":\"_TF1M3fooFSiSi\"}]}}]}},"
        "\"report\":{\"version\":\"3.3.0\",\"timestamp\":1796935331123456},\"crash\":{\"threads\":[{\"backtrace\":"
        "{\"contents\":[{\"symbol_name\":\"_ZN3foo3barEv\",\"symbol_addr\":1}]}}]},\"user\":{\"timestamp\":4}}";
    // A fixed seed makes the 5000 damaged texts the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(2026);
    // JSON punctuation, escapes, digits, letters from member names and mangled prefixes,
    // whitespace, and a 0xff byte that is not valid UTF-8.
    const char alphabet[] = "{}[]\",:\\u0123456789._ZNTSFreportvesiontamp \n\xff";
    int fixedCount = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string s = seed;
        // One to four edits per text.
        int edits = 1 + int(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            // The position can equal the size, so an insert can append at the end, while erase and
            // replace need a position inside the text.
            size_t at = rng() % (s.size() + 1);
            switch (rng() % 3) {
                // Removes 1 to 8 bytes; std::string::erase stops at the end of the text.
                case 0: if (at < s.size()) s.erase(at, 1 + rng() % 8); break;
                // sizeof alphabet - 1 leaves out the terminating NUL, so no NUL is inserted that
                // would cut the text passed through c_str().
                case 1: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
                default: if (at < s.size()) s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            }
        }
        char* fixed = crcrashreport_fixupReport(s.c_str());
        // Handed to a reader, the same report is taken exactly when the text is made.
        EXPECT_EQ(crcrashreport_fixupReportTo(s.c_str(), &kAcceptingReader, nullptr) == CRJSON_OK, fixed != nullptr)
            << s;
        // A refused text is only checked for agreement with the reader form.
        if (!fixed) continue;
        ++fixedCount;
        rapidjson::Document doc;
        doc.Parse(fixed);  // a damaged start may leave a bare value: still JSON
        EXPECT_FALSE(doc.HasParseError()) << s << "\n" << fixed;
        std::free(fixed);
    }
    // At least one damaged text has to be accepted, so the JSON check above really runs.
    EXPECT_GT(fixedCount, 0);
}
