// Numbers set and read by key on properties of every arithmetic width: a value beyond the
// property's range stops at its end instead of wrapping (1e300 into an int stored -1).
#include <gtest/gtest.h>

#include <platform_runtime/KeyValueCoding.h>
#include <platform_runtime/NSDecimal.h>
#include <platform_runtime/ObjCDeclare.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

// One property per arithmetic width, each set and read by key through setValue and valueForKey.
class NumberWidths : public NSObject {
    NS_CLASS(NumberWidths, NSObject)
    NS_PROPERTY(int8_t, i8, setI8, "N")
    NS_PROPERTY(uint8_t, u8, setU8, "N")
    NS_PROPERTY(int16_t, i16, setI16, "N")
    NS_PROPERTY(uint16_t, u16, setU16, "N")
    NS_PROPERTY(int32_t, i32, setI32, "N")
    NS_PROPERTY(uint32_t, u32, setU32, "N")
    NS_PROPERTY(int64_t, i64, setI64, "N")
    NS_PROPERTY(uint64_t, u64, setU64, "N")
    NS_PROPERTY(float, f, setF, "N")

public:
    // Declared narrower than the stored count: reads stop at the declared type's ends.
    int64_t wideCount() const { return wideCount_; }
    void setWideCount(int64_t count) { wideCount_ = count; }
    // count and port both read and write wideCount_, narrowed to int32_t and uint16_t
    // respectively.
    NS_PROPERTY_ACCESSORS(int32_t, count, "N", wideCount, setWideCount)
    double wideLevel() const { return wideLevel_; }
    void setWideLevel(double level) { wideLevel_ = level; }
    // Reads the double wideLevel_ through a float property.
    NS_PROPERTY_ACCESSORS(float, level, "N", wideLevel, setWideLevel)
    NS_PROPERTY_ACCESSORS(uint16_t, port, "N", wideCount, setWideCount)

private:
    int64_t wideCount_ = 0;
    double wideLevel_ = 0;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// What each integer property holds after the value is set by key.
struct IntegerCase {
    // Signed expectations are held as int64_t and unsigned ones as uint64_t, so one field type
    // holds the ends of every width.
    const char* what;
    Value value;
    int64_t i8, i16, i32, i64;
    uint64_t u8, u16, u32, u64;
};

}  // namespace

TEST(KeyValueCodingNumbers, IntegersSaturateAtThePropertysRange) {
    // Worked cases: 5e9 is above INT32_MAX (2147483647) and UINT32_MAX (4294967295), so the 32-bit
    // properties stop at their maxima while the 64-bit ones hold 5000000000; "-300" is below
    // INT8_MIN, so i8 stops at -128 while i16 keeps -300; any negative gives 0 in every unsigned
    // property; NaN gives 0 everywhere.
    const IntegerCase cases[] = {
        {"huge double", Value(1e300), INT8_MAX, INT16_MAX, INT32_MAX, INT64_MAX, UINT8_MAX, UINT16_MAX, UINT32_MAX,
         UINT64_MAX},
        {"huge negative double", Value(-1e300), INT8_MIN, INT16_MIN, INT32_MIN, INT64_MIN, 0, 0, 0, 0},
        {"infinity", Value(kInf), INT8_MAX, INT16_MAX, INT32_MAX, INT64_MAX, UINT8_MAX, UINT16_MAX, UINT32_MAX,
         UINT64_MAX},
        {"negative infinity", Value(-kInf), INT8_MIN, INT16_MIN, INT32_MIN, INT64_MIN, 0, 0, 0, 0},
        {"NaN", Value(kNaN), 0, 0, 0, 0, 0, 0, 0, 0},
        {"double just past 32 bits", Value(5e9), INT8_MAX, INT16_MAX, INT32_MAX, 5000000000, UINT8_MAX, UINT16_MAX,
         UINT32_MAX, 5000000000},
        {"fraction truncates", Value(-3.99), -3, -3, -3, -3, 0, 0, 0, 0},
        {"int past 16 bits", Value(70000), INT8_MAX, INT16_MAX, 70000, 70000, UINT8_MAX, UINT16_MAX, 70000, 70000},
        {"int past 32 bits", Value(int64_t{5000000000}), INT8_MAX, INT16_MAX, INT32_MAX, 5000000000, UINT8_MAX,
         UINT16_MAX, UINT32_MAX, 5000000000},
        {"minus one", Value(-1), -1, -1, -1, -1, 0, 0, 0, 0},
        {"largest unsigned", Value(UINT64_MAX), INT8_MAX, INT16_MAX, INT32_MAX, INT64_MAX, UINT8_MAX, UINT16_MAX,
         UINT32_MAX, UINT64_MAX},
        {"in range", Value(100), 100, 100, 100, 100, 100, 100, 100, 100},
        {"true", Value(true), 1, 1, 1, 1, 1, 1, 1, 1},
        {"text past 32 bits", Value("99999999999"), INT8_MAX, INT16_MAX, INT32_MAX, 99999999999, UINT8_MAX,
         UINT16_MAX, UINT32_MAX, 99999999999},
        {"negative text", Value("-300"), INT8_MIN, -300, -300, -300, 0, 0, 0, 0},
        {"text of the largest unsigned", Value("18446744073709551615"), INT8_MAX, INT16_MAX, INT32_MAX, INT64_MAX,
         UINT8_MAX, UINT16_MAX, UINT32_MAX, UINT64_MAX},
        {"huge decimal", Value(NSDecimal::fromString("1e40")), INT8_MAX, INT16_MAX, INT32_MAX, INT64_MAX, UINT8_MAX,
         UINT16_MAX, UINT32_MAX, UINT64_MAX},
        {"negative decimal", Value(NSDecimal::fromString("-12.75")), -12, -12, -12, -12, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh object for each case, so nothing carries over between cases.
        auto n = std::make_shared<NumberWidths>();
        // The same value goes into all eight integer properties before any of them is read.
        for (const char* key : {"i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64"}) n->setValue(c.value, key);
        EXPECT_EQ(n->i8(), c.i8);
        EXPECT_EQ(n->i16(), c.i16);
        EXPECT_EQ(n->i32(), c.i32);
        EXPECT_EQ(n->i64(), c.i64);
        EXPECT_EQ(n->u8(), c.u8);
        EXPECT_EQ(n->u16(), c.u16);
        EXPECT_EQ(n->u32(), c.u32);
        EXPECT_EQ(n->u64(), c.u64);
    }
}

// Past FLT_MAX (about 3.4e38), a float property holds infinity of the same sign instead of
// stopping at the largest float.
TEST(KeyValueCodingNumbers, FloatsBeyondTheirRangeAreInfinite) {
    const struct {
        const char* what;
        Value value;
        float expected;
    } cases[] = {
        {"huge", Value(1e300), std::numeric_limits<float>::infinity()},
        {"huge negative", Value(-1e300), -std::numeric_limits<float>::infinity()},
        {"huge text", Value("1e300"), std::numeric_limits<float>::infinity()},
        {"in range", Value(0.5), 0.5f},
        {"largest float", Value(static_cast<double>(std::numeric_limits<float>::max())),
         std::numeric_limits<float>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto n = std::make_shared<NumberWidths>();
        n->setValue(c.value, "f");
        EXPECT_EQ(n->f(), c.expected);
        // The Value's own float reading must agree with what the property stored.
        EXPECT_EQ(c.value.floatValue(), c.expected);
    }
    auto n = std::make_shared<NumberWidths>();
    // NaN is checked apart from the table because NaN never compares equal, so EXPECT_EQ would
    // fail.
    n->setValue(Value(kNaN), "f");
    EXPECT_TRUE(std::isnan(n->f()));
}

// A property declared narrower than what its getter returns reads within its own range.
TEST(KeyValueCodingNumbers, ReadsOfAWiderGetterSaturate) {
    // One object serves every case; each case overwrites wideCount_ before reading.
    auto n = std::make_shared<NumberWidths>();
    const struct {
        const char* what;
        int64_t stored;
        int64_t count;
        int64_t port;
    } cases[] = {
        {"past 32 bits", int64_t{1} << 40, INT32_MAX, UINT16_MAX},
        {"far negative", -(int64_t{1} << 40), INT32_MIN, 0},
        {"in range", 8080, 8080, 8080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        n->setWideCount(c.stored);
        EXPECT_EQ(n->valueForKey("count").integerValue(), c.count);
        EXPECT_EQ(n->valueForKey("port").integerValue(), c.port);
    }
    n->setWideLevel(1e300);
    // 1e300 is past the float range, so the float property reads as infinity even when read back
    // as a double.
    EXPECT_EQ(n->valueForKey("level").doubleValue(), std::numeric_limits<double>::infinity());
    n->setWideLevel(kNaN);
    // A NaN level reads as 0 when taken as an integer.
    EXPECT_EQ(n->valueForKey("level").integerValue(), 0);
}

// The number readings of a value: a double beyond 32 bits stops at the top of the unsigned 32-bit
// reading (it kept the low bits of the 64-bit one); integers keep the C conversion's low bits.
TEST(KeyValueCodingNumbers, UnsignedIntReadingOfDoublesSaturates) {
    const struct {
        const char* what;
        Value value;
        uint32_t expected;
    } cases[] = {
        {"double past 32 bits", Value(5e9), UINT32_MAX},
        {"huge double", Value(1e300), UINT32_MAX},
        {"NaN", Value(kNaN), 0},
        {"double in range", Value(4e9), 4000000000u},
        {"negative double wraps as an integer does", Value(-3.5), static_cast<uint32_t>(-3)},
        {"integer past 32 bits keeps its low bits", Value(int64_t{5000000000}), static_cast<uint32_t>(5000000000)},
        {"minus one", Value(-1), UINT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.unsignedIntValue(), c.expected);
    }
}
