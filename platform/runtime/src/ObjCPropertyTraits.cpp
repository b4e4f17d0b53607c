#include <platform_runtime/ObjCPropertyTraits.h>

#include <platform_runtime/NSException.h>

#include <algorithm>
#include <cmath>

namespace objc_detail {

void raiseWrongValueKind(const char* expected, const Value& got) {
    NSException::raise(NSInvalidArgumentException,
                       std::string("a value of kind ") + got.typeName() + " cannot be stored as " + expected);
}

int64_t signedNumberIn(const Value& v, int64_t lo, int64_t hi) {
    // integerValue saturates at the 64-bit ends and reads NaN as 0.
    return std::clamp(v.integerValue(), lo, hi);
}

uint64_t unsignedNumberIn(const Value& v, uint64_t hi) {
    if (v.type() == Value::Type::Double) {
        const double d = v.asDouble();
        if (std::isnan(d) || d <= 0) return 0;
        // hi as a double may round up (2^64 for the 64-bit end): a value reaching it is beyond.
        if (d >= static_cast<double>(hi)) return hi;
        return std::min(static_cast<uint64_t>(d), hi);
    }
    if (v.type() == Value::Type::UInt) return std::min(v.asUInt(), hi);
    // Integers, booleans, decimals and texts: the sign from the signed reading (which saturates),
    // the magnitude from the unsigned one (which reaches the top of the 64-bit range).
    if (v.integerValue() < 0) return 0;
    return std::min(v.unsignedLongLongValue(), hi);
}

}  // namespace objc_detail
