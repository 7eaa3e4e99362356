// What the processor offers beyond the baseline the engine is built for, asked once
// (CPUID on x86); false on other processors.
#pragma once

// PCLMULQDQ with SSE2: the folding CRC-32.
bool cpu_has_carryless_multiply();

// BMI1 and BMI2: shifts and masks by a register count in one step, for the inflate loop.
bool cpu_has_bit_manipulation();

// Tests: false turns both off, so the plain builds of the paths run on a processor
// that has them; true gives back what the processor has.
void cpu_features_use(bool detected);
