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

}  // namespace

bool cpu_has_carryless_multiply() {
    static const bool available = detect_carryless_multiply();
    return available;
}

bool cpu_has_bit_manipulation() {
    static const bool available = detect_bit_manipulation();
    return available;
}

#else

bool cpu_has_carryless_multiply() { return false; }
bool cpu_has_bit_manipulation() { return false; }

#endif
