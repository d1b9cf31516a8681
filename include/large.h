// Large integers: a sign and a magnitude of base-65536 digits, most
// significant first. Every value a program can see is normalised: its leading
// digit is non-zero and it lies outside the 32-bit range, so smaller values
// are always plain integers.
#pragma once
#include <cstdint>
#include <cstdio>

#include "blocks.h"

namespace tarn {

// Digits from msd_index to lsd_index belong to the value.
inline uint32_t large_digit_count(addr_t blk) {
  const LargeIntBlock* b = block<LargeIntBlock>(blk);
  return b->lsd_index - b->msd_index + 1;
}
inline uint16_t* large_first_digit(addr_t blk) {
  LargeIntBlock* b = block<LargeIntBlock>(blk);
  return b->digits + b->msd_index;
}

// Digit-array primitives, on arrays of n digits, most significant first.
// The result array may be the operand itself.

// r = a * m + carry for m below 65536 (or a radix); returns the carry digit
// out of the most significant position.
uint32_t multiply_value_add(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t m,
                            uint32_t carry);
// q = a / d for 0 < d < 65536; returns the remainder.
uint32_t divide_value(uint16_t* q, const uint16_t* a, uint32_t n, uint32_t d);

// The normal form of the value in blk: skips leading zero digits and yields
// an integer descriptor when the value fits in 32 bits, else blk itself.
void normalise_large(addr_t blk, Descriptor* result);

enum DigitsOutcome { DIGITS_NUMERIC, DIGITS_NOT_NUMERIC, DIGITS_NO_STORAGE };

// The value of the digits and letters at the start of text in the radix
// (2..36), negated when `negative`; only blanks may follow the digits. An
// empty run of digits is 0. The result is normalised. DIGITS_NO_STORAGE
// leaves the allocator's pending error.
DigitsOutcome digits_to_large(const Descriptor& text, int radix, bool negative,
                              Descriptor* result);

// The nearest double to a large integer, accumulated digit by digit from the
// most significant. A magnitude beyond the largest double ends the program
// with error 204.
double large_to_real(const Descriptor& x);

// The integer or large integer equal to x truncated toward zero; meant for
// reals outside the 32-bit range. False when the block cannot be allocated
// (the pending error is set).
bool real_to_large(double x, Descriptor* result);

// The decimal text of a large integer, as a new string in the string region.
// False when the string cannot be allocated (the pending error is set).
bool large_to_decimal(const Descriptor& x, Descriptor* result);

// Estimated decimal digits of a large integer of n digits; images show
// values estimated above 20 digits as "integer(~e-2)".
inline uint32_t large_image_estimate(uint32_t n) { return uint32_t(16 * n * 0.3010299956639812); }
constexpr uint32_t LARGE_IMAGE_DIGITS = 20;

// Writes the image of a large integer to f: its decimal digits, or
// "integer(~N)" for a value estimated above 20 digits. Allocates nothing.
void write_large_image(std::FILE* f, const Descriptor& x);

}  // namespace tarn
