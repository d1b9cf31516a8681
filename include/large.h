// Large integers: a sign and a magnitude of base-65536 digits, most
// significant first. Every value a program can see is normalised: its leading
// digit is non-zero and it lies outside the 32-bit range, so smaller values
// are always plain integers.
//
// The value routines accept integers and large integers in any mixture and
// write a normalised result (an integer or a large-integer descriptor) into
// the caller's descriptor. They return false when the block region cannot
// supply a block: the allocator has then set the pending error (307) and the
// result is left unchanged. Operands are rooted inside the routines, so the
// caller need not root them; the result may be written over an operand.
#pragma once
#include <cstdint>
#include <cstdio>

#include "blocks.h"
#include "storage.h"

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

// The most digits a large integer can have: its block must fit in 65,535
// bytes, or in the largest region of the large storage mode.
constexpr uint32_t LARGE_MAX_DIGITS = 32757;
inline uint64_t large_max_digits() {
  return large_storage ? (LARGE_MAX_REGION_SIZE - 21) / 2 : LARGE_MAX_DIGITS;
}

// Digit-array primitives, on arrays of n digits, most significant first.
// The result array may be an operand itself.

// r = a + b; returns the carry (0 or 1).
uint32_t add_arrays(uint16_t* r, const uint16_t* a, const uint16_t* b, uint32_t n);
// r = a - b; returns the borrow (0 or 1).
uint32_t subtract_arrays(uint16_t* r, const uint16_t* a, const uint16_t* b, uint32_t n);
// r = a + v for v below 65536 (or a carry); returns the carry.
uint32_t add_value(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t v);
// r = a - v for v below 65536; returns the borrow.
uint32_t subtract_value(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t v);
// r = a * m + carry for m below 65536 (or a radix); returns the carry digit
// out of the most significant position.
uint32_t multiply_value_add(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t m,
                            uint32_t carry);
// q = a / d for 0 < d < 65536; returns the remainder.
uint32_t divide_value(uint16_t* q, const uint16_t* a, uint32_t n, uint32_t d);
// -1, 0 or 1 as a < b, a = b, a > b, both of n digits.
int compare_arrays(const uint16_t* a, const uint16_t* b, uint32_t n);
// -1, 0 or 1 comparing the value of a with v (below 65536).
int compare_value(const uint16_t* a, uint32_t n, uint32_t v);
// r = a * 2^s for 0 <= s <= 15, the low s bits filled from the high bits of
// carry_in (a 16-bit digit); returns the s bits shifted out at the top.
uint32_t shift_left(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t s, uint32_t carry_in);
// r = 0 - a (two's complement over n digits).
void negate_array(uint16_t* r, const uint16_t* a, uint32_t n);
void clear_array(uint16_t* r, uint32_t n);
void copy_array(uint16_t* r, const uint16_t* a, uint32_t n);
// r (m + n digits) = a (m digits) * b (n digits); r must not overlap them.
// Computed on 64-bit words (numeric/large_words.h): schoolbook, Karatsuba
// above a size, one pass for a factor of at most two digits.
void multiply_arrays(uint16_t* r, const uint16_t* a, uint32_t m, const uint16_t* b,
                     uint32_t n);
// Long division of u (m + n digits) by v (n >= 2 digits, leading digit
// non-zero): q receives m + 1 digits, r (if not null) n digits.
void long_division(uint16_t* q, uint16_t* r, const uint16_t* u, uint32_t m, const uint16_t* v,
                   uint32_t n);

// The normal form of the value in blk: skips leading zero digits and yields
// an integer descriptor when the value fits in 32 bits, else blk itself.
void normalise_large(addr_t blk, Descriptor* result);

// A copy of x with the sign negative or not, normalised (negation and
// absolute value).
bool copy_large(const Descriptor& x, bool negative, Descriptor* result);

bool large_add(const Descriptor& x, const Descriptor& y, Descriptor* result);
bool large_subtract(const Descriptor& x, const Descriptor& y, Descriptor* result);
bool large_multiply(const Descriptor& x, const Descriptor& y, Descriptor* result);
// x / y truncated toward zero; x - y * (x / y), with the sign of x. A zero
// divisor is an arithmetic fault (error 204, fatal).
bool large_divide(const Descriptor& x, const Descriptor& y, Descriptor* result);
bool large_remainder(const Descriptor& x, const Descriptor& y, Descriptor* result);
// x ^ n for n >= 0 by binary powering (negative n: the caller's rules); a
// result too large for any block is out of storage.
bool large_power(const Descriptor& x, const Descriptor& n, Descriptor* result);

// Bitwise operations on infinite two's complement values.
bool large_and(const Descriptor& x, const Descriptor& y, Descriptor* result);
bool large_or(const Descriptor& x, const Descriptor& y, Descriptor* result);
bool large_xor(const Descriptor& x, const Descriptor& y, Descriptor* result);
// x * 2^j for j >= 0, x / 2^-j rounded toward minus infinity for j < 0.
bool large_shift(const Descriptor& x, int32_t j, Descriptor* result);

// Negative, zero or positive as x < y, x = y, x > y.
int large_compare(const Descriptor& x, const Descriptor& y);

// Single-value forms: one operand a 32-bit integer. A value below 65536 in
// magnitude is applied as one digit; any other is expanded.
bool large_add_value(const Descriptor& x, int32_t v, Descriptor* result);
bool large_subtract_value(const Descriptor& x, int32_t v, Descriptor* result);
bool large_multiply_value(const Descriptor& x, int32_t v, Descriptor* result);
bool large_divide_value(const Descriptor& x, int32_t v, Descriptor* result);
bool large_remainder_value(const Descriptor& x, int32_t v, Descriptor* result);
int large_compare_value(const Descriptor& x, int32_t v);

// A random integer in 1 .. |x| for a large integer x, advancing &random.
bool large_random(const Descriptor& x, Descriptor* result);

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
// reals outside the 32-bit range. False for a real that is not finite, which
// has no integer, and when the block cannot be allocated (the pending error
// is set).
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
