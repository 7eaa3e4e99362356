#include "inflate/cpu_features.h"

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
bool carryless_multiply = detect_carryless_multiply();
bool bit_manipulation = detect_bit_manipulation();

}  // namespace

bool cpu_has_carryless_multiply() { return carryless_multiply; }

bool cpu_has_bit_manipulation() { return bit_manipulation; }

void cpu_features_use(bool detected) {
    carryless_multiply = detected && detect_carryless_multiply();
    bit_manipulation = detected && detect_bit_manipulation();
}

#else

bool cpu_has_carryless_multiply() { return false; }
bool cpu_has_bit_manipulation() { return false; }
void cpu_features_use(bool) {}

#endif
