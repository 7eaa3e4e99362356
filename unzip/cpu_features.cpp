#include "unzip/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>

namespace {

bool detect_carryless_multiply() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_PCLMUL) && (d & bit_SSE2);
}

bool detect_bit_manipulation() {
    unsigned a, b, c, d;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & bit_BMI) && (b & bit_BMI2);
}

// Asked before main, not on first use: a guarded local static alone would load the C++
// runtime library into every run of the stub.
const bool CARRYLESS_MULTIPLY = detect_carryless_multiply();
const bool BIT_MANIPULATION = detect_bit_manipulation();

}  // namespace

bool cpu_has_carryless_multiply() { return CARRYLESS_MULTIPLY; }

bool cpu_has_bit_manipulation() { return BIT_MANIPULATION; }

#else

bool cpu_has_carryless_multiply() { return false; }
bool cpu_has_bit_manipulation() { return false; }

#endif
