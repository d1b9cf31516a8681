// Large integers: digit-array primitives, normalisation, and conversion from
// digit strings, to and from reals and to decimal text.
#include "large.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "arith.h"
#include "errors.h"
#include "keywords.h"
#include "large_words.h"
#include "roots.h"
#include "storage.h"

namespace tarn {

namespace {

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
bool is_blank(unsigned c) { return c == ' ' || (c >= 9 && c <= 13); }

// A natural logarithm divided by this gives a length in base-65536 digits, which is how the block
// sizes below are estimated.
const double LOG_65536 = std::log(65536.0);


// An operand's sign and magnitude, from an integer descriptor (digits in
// room of its own) or from a large integer's block. Loaded again after any
// allocation, since the block may have moved; never copied, since d may
// point into room.
struct Operand {
  uint16_t room[2];
  const uint16_t* d;
  uint32_t n;
  bool negative;
  Operand() = default;
  Operand(const Operand&) = delete;
  Operand& operator=(const Operand&) = delete;
  explicit Operand(const Descriptor& x) { load(x); }
  void load(const Descriptor& x) {
    if (x.tag == TAG_LARGE_INT) {
      // Here d points straight into the block, so it goes stale as soon as an allocation moves
      // blocks.
      addr_t blk = block_of(x);
      d = large_first_digit(blk);
      n = large_digit_count(blk);
      negative = block<LargeIntBlock>(blk)->sign != 0;
      return;
    }
    int32_t v = int32_t(x.val);
    // Negated as unsigned, because -2147483648 has no positive int32_t counterpart; it yields the
    // magnitude 0x80000000.
    uint32_t m = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
    negative = v < 0;
    if (m >= 65536) {
      room[0] = uint16_t(m >> 16);
      room[1] = uint16_t(m);
      n = 2;
    } else {
      // Zero lands here as one digit of value 0, the form that is_zero tests for.
      room[0] = uint16_t(m);
      n = 1;
    }
    d = room;
  }
  bool is_zero() const { return n == 1 && d[0] == 0; }
};

// Compares magnitudes; both have a non-zero leading digit or are zero.
int compare_magnitudes(const Operand& a, const Operand& b) {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  return compare_arrays(a.d, b.d, a.n);
}

// The value of n digits (most significant first) in host memory or on the
// machine stack, never in a block, since allocating may move blocks.
bool result_from(const uint16_t* d, uint32_t n, bool negative, Descriptor* result) {
  // One digit is kept even if it is 0, so zero reaches the test below as n == 1 and becomes a
  // plain integer.
  while (n > 1 && d[0] == 0) {
    ++d;
    --n;
  }
  // Two digits may still fit an integer descriptor. The magnitude 0x80000000 does so as a negative
  // value, while +2147483648 needs a block.
  if (n <= 2) {
    uint32_t m = n == 2 ? (uint32_t(d[0]) << 16 | d[1]) : d[0];
    if (m < 0x80000000u || (m == 0x80000000u && negative)) {
      *result = make_int(negative ? int32_t(0u - m) : int32_t(m));
      return true;
    }
  }
  addr_t blk = alloc_large_int(n);
  if (!blk) return false;
  LargeIntBlock* b = block<LargeIntBlock>(blk);
  copy_array(b->digits, d, n);
  b->sign = negative ? 1 : 0;
  normalise_large(blk, result);
  return true;
}

// Takes 64 bits so that a caller can pass a digit count too large for 32 bits without it wrapping.
// On true the error is already pending and the caller just returns false.
bool too_many_digits(uint64_t n) {
  if (n <= large_max_digits()) return false;
  set_pending_error(307);
  return true;
}

// x + y, or x - y when flip is set.
bool add_signed(const Descriptor& x, const Descriptor& y, bool flip, Descriptor* result) {
  // The roots keep x and y reachable and up to date while the result block is allocated; a and b
  // are first loaded to learn the sizes, then loaded again from the roots.
  Roots<2> roots;
  roots[0] = x;
  roots[1] = y;
  Operand a(x), b(y);
  // One digit more than the longer operand takes the final carry: 65535 + 1 needs the two digits
  // 1, 0.
  uint32_t n = std::max(a.n, b.n) + 1;
  if (too_many_digits(n)) return false;
  addr_t blk = alloc_large_int(n);
  if (!blk) return false;
  a.load(roots[0]);
  b.load(roots[1]);
  // Subtraction is addition with y's sign turned over, so the rest handles just two cases, equal
  // and unequal signs.
  bool b_negative = b.negative != flip;
  LargeIntBlock* rb = block<LargeIntBlock>(blk);
  uint16_t* r = rb->digits;
  // The low digits from both operands, then the longer one's high digits
  // with the carry or borrow, then the top digit.
  if (a.negative == b_negative) {
    // With lengths 3 and 1, n is 4 and high is 2: the low digits are added into r[3], the longer
    // operand's top two go to r[1] and r[2] with the carry, and what still carries out becomes
    // r[0]. With equal lengths high is 0 and add_value hands the carry straight back.
    const Operand& longer = a.n >= b.n ? a : b;
    const Operand& shorter = a.n >= b.n ? b : a;
    uint32_t high = longer.n - shorter.n;
    uint32_t carry = add_arrays(r + n - shorter.n, longer.d + high, shorter.d, shorter.n);
    r[0] = uint16_t(add_value(r + 1, longer.d, high, carry));
    rb->sign = a.negative;
  } else {
    // Subtracting the smaller magnitude from the larger leaves no borrow at the top, and the
    // result takes the larger one's sign. Equal magnitudes give all zero digits, which
    // normalise_large turns into the integer 0 whatever the sign.
    bool a_larger = compare_magnitudes(a, b) >= 0;
    const Operand& big = a_larger ? a : b;
    const Operand& small = a_larger ? b : a;
    uint32_t high = big.n - small.n;
    uint32_t borrow = subtract_arrays(r + n - small.n, big.d + high, small.d, small.n);
    subtract_value(r + 1, big.d, high, borrow);
    r[0] = 0;
    rb->sign = a_larger ? a.negative : b_negative;
  }
  normalise_large(blk, result);
  return true;
}

// x / y and x % y (truncated toward zero; the remainder has x's sign); either
// output may be null.
bool divide(const Descriptor& x, const Descriptor& y, Descriptor* quotient,
            Descriptor* remainder) {
  Operand a(x), b(y);
  if (b.is_zero()) arithmetic_fault();
  bool q_negative = a.negative != b.negative;
  // With |x| < |y| the quotient is 0 and x itself is the remainder. This also guarantees a.n >=
  // b.n below, so the unsigned subtraction for m cannot wrap.
  if (compare_magnitudes(a, b) < 0) {
    if (quotient) *quotient = make_int(0);
    if (remainder) *remainder = x;
    return true;
  }
  // The digits are worked on in host memory; the result blocks are made at
  // the end, so nothing moves underneath.
  uint32_t m = a.n - b.n;
  // Dividing a.n digits by b.n digits gives at most a.n - b.n + 1 quotient digits, and a remainder
  // no longer than the divisor.
  std::vector<uint16_t> q(m + 1), r(b.n);
  Words u = digits_to_words(a.d, a.n), v = digits_to_words(b.d, b.n);
  Words qw(u.size() - v.size() + 1), rw(v.size());
  divide_words(qw.data(), remainder ? rw.data() : nullptr, u.data(), u.size(), v.data(), v.size());
  unpack_digits(qw.data(), qw.size(), q.data(), m + 1);
  if (remainder) {
    unpack_digits(rw.data(), rw.size(), r.data(), b.n);
    // Root the remainder while the quotient is allocated.
    Roots<1> roots;
    // The remainder takes x's sign, so -7 divided by 2 gives -3 and -1. It is handed to the caller
    // last, once both results exist.
    if (!result_from(r.data(), b.n, a.negative, &roots[0])) return false;
    if (quotient && !result_from(q.data(), m + 1, q_negative, quotient)) return false;
    *remainder = roots[0];
    return true;
  }
  return result_from(q.data(), m + 1, q_negative, quotient);
}

// Two's complement of an operand right-aligned in w digits.
void twos_complement(const Operand& a, std::vector<uint16_t>& out, uint32_t w) {
  // The caller must pass w greater than a.n, so that the top digit serves as the sign: 0 for a
  // positive value, 0xFFFF for a negative one. With w = 2, -1 becomes FFFF FFFF.
  out.assign(w, 0);
  copy_array(out.data() + w - a.n, a.d, a.n);
  if (a.negative) negate_array(out.data(), out.data(), w);
}

// Applies op digit by digit as if both operands were two's complement numbers of unlimited width,
// then turns the result back into sign and magnitude. For -4 | 1 the digits are FFFF FFFC and 0000
// 0001, giving FFFF FFFD; the sign is 1 | 0, so negating yields magnitude 3 and the result is -3.
template <typename Op>
bool bitwise(const Descriptor& x, const Descriptor& y, Op op, Descriptor* result) {
  Operand a(x), b(y);
  uint32_t w = std::max(a.n, b.n) + 1;
  std::vector<uint16_t> p, q;
  twos_complement(a, p, w);
  twos_complement(b, q, w);
  for (uint32_t i = 0; i < w; ++i) p[i] = uint16_t(op(p[i], q[i]));
  // The result's sign is op applied to the two sign bits, which agrees with the top digit because
  // w leaves a digit for the sign.
  bool negative = op(a.negative ? 1u : 0u, b.negative ? 1u : 0u) != 0;
  if (negative) negate_array(p.data(), p.data(), w);
  return result_from(p.data(), w, negative, result);
}

// The product of two integers or large integers, in 32 bits while it fits.
bool multiply_any(const Descriptor& x, const Descriptor& y, Descriptor* result) {
  int32_t r;
  // On overflow r is dropped and large_multiply starts again from x and y, which it accepts as
  // integers too.
  if (is_int(x) && is_int(y) && !__builtin_mul_overflow(int32_t(x.val), int32_t(y.val), &r)) {
    *result = make_int(r);
    return true;
  }
  return large_multiply(x, y, result);
}

}  // namespace

// ---- Digit-array primitives ----------------------------------------------

// Sums and differences take four digits at a time as one word, from the
// least significant end; the digits left over at the top go one by one.

uint32_t add_arrays(uint16_t* r, const uint16_t* a, const uint16_t* b, uint32_t n) {
  Word carry = 0;
  uint32_t i = n;
  for (; i >= WORD_DIGITS; i -= WORD_DIGITS) {
    Word x = load_digit_word(a + i - WORD_DIGITS) + carry;
    // The first addition wraps only when the word is all ones and carry is 1. Then x is 0 and the
    // second addition cannot wrap, so carry stays 0 or 1.
    carry = x < carry;
    Word t = x + load_digit_word(b + i - WORD_DIGITS);
    carry += t < x;
    store_digit_word(r + i - WORD_DIGITS, t);
  }
  for (; i-- > 0;) {
    uint32_t t = uint32_t(a[i]) + b[i] + uint32_t(carry);
    r[i] = uint16_t(t);
    carry = t >> 16;
  }
  return uint32_t(carry);
}

// Computes a - b over equal lengths and returns the final borrow, which is 1 when b is the
// greater; the digits are then the difference modulo 65536^n.
uint32_t subtract_arrays(uint16_t* r, const uint16_t* a, const uint16_t* b, uint32_t n) {
  Word borrow = 0;
  uint32_t i = n;
  for (; i >= WORD_DIGITS; i -= WORD_DIGITS) {
    Word x = load_digit_word(a + i - WORD_DIGITS), y = load_digit_word(b + i - WORD_DIGITS);
    Word t = x - y;
    // The two tests cannot both hold: t < borrow needs t == 0, which means x == y. The borrow
    // therefore stays 0 or 1.
    Word next = (x < y) + (t < borrow);
    store_digit_word(r + i - WORD_DIGITS, t - borrow);
    borrow = next;
  }
  for (; i-- > 0;) {
    int32_t t = int32_t(a[i]) - b[i] - int32_t(borrow);
    borrow = t < 0;
    r[i] = uint16_t(t);
  }
  return uint32_t(borrow);
}

// The carry or borrow stops early as a rule; the digits above it are copied
// unchanged.
uint32_t add_value(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t v) {
  // v plays the part of a carry into the lowest digit. With n == 0 it is returned as it came,
  // which add_signed relies on when both operands have the same length.
  uint32_t carry = v, i = n;
  while (i > 0 && carry) {
    --i;
    uint32_t t = uint32_t(a[i]) + carry;
    r[i] = uint16_t(t);
    carry = t >> 16;
  }
  copy_array(r, a, i);
  return carry;
}

// Subtracts v from the lowest digit and passes the borrow upwards. For v up to 65535 a digit
// borrows at most 1 from the next, which is why the borrow shrinks to 0 or 1 after the first step.
uint32_t subtract_value(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t v) {
  int32_t borrow = int32_t(v);
  uint32_t i = n;
  while (i > 0 && borrow) {
    --i;
    int32_t t = int32_t(a[i]) - borrow;
    borrow = t < 0;
    r[i] = uint16_t(t);
  }
  copy_array(r, a, i);
  return uint32_t(borrow);
}

// Computes a * m + carry into n digits and returns the digit that no longer fits. With m and carry
// at most 65535, the largest t is 65535 * 65535 + 65535, which is still below 2^32.
uint32_t multiply_value_add(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t m,
                            uint32_t carry) {
  for (uint32_t i = n; i-- > 0;) {
    uint32_t t = uint32_t(a[i]) * m + carry;
    r[i] = uint16_t(t);
    carry = t >> 16;
  }
  return carry;
}

// Schoolbook division from the top digit down, returning the remainder; d must be from 1 to 65536.
// Since rem < d, each t / d is below 65536 and fits a digit. For the digits 1, 0 and d = 10 the
// quotient digits are 0 and 6553 and the remainder is 6. Each digit is read before it is written,
// so q may be the same array as a.
uint32_t divide_value(uint16_t* q, const uint16_t* a, uint32_t n, uint32_t d) {
  uint32_t rem = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t t = (rem << 16) | a[i];
    q[i] = uint16_t(t / d);
    rem = t % d;
  }
  return rem;
}

// Both arrays have n digits, so the first difference from the most significant end decides.
int compare_arrays(const uint16_t* a, const uint16_t* b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// A non-zero digit above the last makes the array at least 65536 and so greater than v, which must
// itself be a single digit's value. An empty array counts as 0.
int compare_value(const uint16_t* a, uint32_t n, uint32_t v) {
  for (uint32_t i = 0; i + 1 < n; ++i)
    if (a[i]) return 1;
  uint32_t last = n ? a[n - 1] : 0;
  return last < v ? -1 : last > v ? 1 : 0;
}

// Shifts left by s bits, 0 to 15, and returns the bits pushed out at the top. The top s bits of
// carry_in's low digit enter at the bottom, so a longer number can be shifted in pieces. With the
// digit 8001 (hex), s = 4 and carry_in F000, the result is 001F and the return value 8.
uint32_t shift_left(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t s, uint32_t carry_in) {
  if (s == 0) {
    copy_array(r, a, n);
    return 0;
  }
  uint32_t carry = (carry_in & 0xFFFF) >> (16 - s);
  for (uint32_t i = n; i-- > 0;) {
    uint32_t t = (uint32_t(a[i]) << s) | carry;
    r[i] = uint16_t(t);
    carry = t >> 16;
  }
  return carry;
}

// Two's complement negation, 0 - a from the low end; the final borrow is dropped. It is its own
// inverse, so bitwise uses it both to encode and to decode. Reading each digit before writing it
// lets r be a.
void negate_array(uint16_t* r, const uint16_t* a, uint32_t n) {
  int32_t borrow = 0;
  for (uint32_t i = n; i-- > 0;) {
    int32_t t = 0 - int32_t(a[i]) - borrow;
    borrow = t < 0;
    r[i] = uint16_t(t);
  }
}

void clear_array(uint16_t* r, uint32_t n) {
  if (n) std::memset(r, 0, 2 * size_t(n));
}

// The ranges may overlap, hence memmove, and a copy onto itself is skipped, so in-place calls of
// add_value cost nothing for the untouched digits.
void copy_array(uint16_t* r, const uint16_t* a, uint32_t n) {
  if (n && r != a) std::memmove(r, a, 2 * size_t(n));
}

// Writes all m + n digits of the product, leading zeros included. The short path stores into r
// while still reading a and b, so r must not overlap them.
void multiply_arrays(uint16_t* r, const uint16_t* a, uint32_t m, const uint16_t* b,
                     uint32_t n) {
  if (m <= 2 || n <= 2) {
    // A multiplier below 2^32 (a factorial's, say) in one pass over the
    // other operand's digits, four at a time.
    if (m <= 2) {
      std::swap(a, b);
      std::swap(m, n);
    }
    // After the swap b is the operand of one or two digits, so f is below 2^32. The carry out of
    // each step then also stays below 2^32, and a[i] * f + carry fits easily in 64 bits.
    Word f = n == 2 ? Word(b[0]) << 16 | b[1] : b[0];
    Word carry = 0;
    uint32_t i = m;
    for (; i >= WORD_DIGITS; i -= WORD_DIGITS) {
      WideWord t = WideWord(load_digit_word(a + i - WORD_DIGITS)) * f + carry;
      store_digit_word(r + n + i - WORD_DIGITS, Word(t));
      carry = Word(t >> 64);
    }
    for (; i-- > 0;) {
      Word t = a[i] * f + carry;
      r[n + i] = uint16_t(t);
      carry = t >> 16;
    }
    // The carry left over fills the top n digits. It fits: with one digit in b it is below 2^16,
    // with two below 2^32.
    for (uint32_t j = n; j-- > 0;) {
      r[j] = uint16_t(carry);
      carry >>= 16;
    }
    return;
  }
  // A square packs its operand once, so that the words see it as one.
  bool square = a == b && m == n;
  Words x = digits_to_words(a, m), y = square ? Words() : digits_to_words(b, n);
  const Words& z = square ? x : y;
  if (x.empty() || z.empty()) {
    clear_array(r, m + n);
    return;
  }
  Words p(x.size() + z.size());
  multiply_words(p.data(), x.data(), x.size(), z.data(), z.size());
  unpack_digits(p.data(), p.size(), r, m + n);
}

// Divides the m + n digits of u by the n digits of v, giving m + 1 quotient digits and, unless r
// is null, n remainder digits.
void long_division(uint16_t* q, uint16_t* r, const uint16_t* u, uint32_t m, const uint16_t* v,
                   uint32_t n) {
  Words uw = digits_to_words(u, m + n), vw = digits_to_words(v, n);
  if (uw.size() < vw.size()) {
    // u < v: the quotient is 0 and u, below 65536^n, is the remainder.
    clear_array(q, m + 1);
    if (r) unpack_digits(uw.data(), uw.size(), r, n);
    return;
  }
  // The sizes are unsigned, so the shorter dividend had to be dealt with above before this
  // subtraction.
  Words qw(uw.size() - vw.size() + 1), rw(vw.size());
  divide_words(qw.data(), r ? rw.data() : nullptr, uw.data(), uw.size(), vw.data(), vw.size());
  unpack_digits(qw.data(), qw.size(), q, m + 1);
  if (r) unpack_digits(rw.data(), rw.size(), r, n);
}

// Last step for each block built here: skips leading zeros by moving msd_index, stopping at the
// last digit, and gives back either the block or, if the value fits 32 bits, a plain integer.
// Results thus have one form per value, which lets a comparison of magnitudes start with the digit
// counts.
void normalise_large(addr_t blk, Descriptor* result) {
  LargeIntBlock* b = block<LargeIntBlock>(blk);
  while (b->msd_index != b->lsd_index && b->digits[b->msd_index] == 0) ++b->msd_index;
  uint32_t n = b->lsd_index - b->msd_index + 1;
  const uint16_t* d = b->digits + b->msd_index;
  // Two digits fit when the top one is below 0x8000, so the value is below 2^31, or when the value
  // is exactly -2147483648.
  bool fits = n < 2 || (n == 2 && (d[0] < 0x8000 || (d[0] == 0x8000 && d[1] == 0 && b->sign)));
  if (!fits) {
    *result = make_block_value(TC_LARGE_INT, blk);
    return;
  }
  // Accumulated as a negative number, so that -2147483648 never overflows.
  int64_t v = -int64_t(d[0]);
  for (uint32_t i = 1; i < n; ++i) v = v * 65536 - d[i];
  *result = make_int(int32_t(b->sign ? v : -v));
}

DigitsOutcome digits_to_large(const Descriptor& text, int radix, bool negative,
                              Descriptor* result) {
  if (radix < 2 || radix > 36) return DIGITS_NOT_NUMERIC;
  uint32_t k = string_length(text);
  // Ten decimal digits give 10 * 2.3026 / 11.0904 + 1.01, about 3.09, hence 3 digits; 9999999999
  // needs 34 bits and fits.
  uint32_t n = uint32_t(k * std::log(double(radix)) / LOG_65536 + 1.01);
  Roots<1> roots;
  // The text is rooted because the allocation may move it, and its bytes are looked up only
  // afterwards.
  roots[0] = text;
  addr_t blk = alloc_large_int(n);
  if (!blk) return DIGITS_NO_STORAGE;
  const unsigned char* s = string_bytes(roots[0]);
  uint32_t i = 0;
  for (; i < k; ++i) {
    int v = digit_value(s[i]);
    // A character that is no digit at all ends the number and must begin trailing blanks. A digit
    // too large for the radix, such as 9 in radix 8, refuses the text at once.
    if (v < 0) break;
    if (v >= radix) {
      // Nothing has been allocated since blk, so it is still the newest block and can be given
      // back.
      free_newest_block(blk);
      return DIGITS_NOT_NUMERIC;
    }
  }
  for (uint32_t j = i; j < k; ++j)
    if (!is_blank(s[j])) {
      free_newest_block(blk);
      return DIGITS_NOT_NUMERIC;
    }
  // The size estimate leaves room for the value's every word.
  Words value = text_to_words(s, i, radix);
  LargeIntBlock* b = block<LargeIntBlock>(blk);
  unpack_digits(value.data(), value.size(), b->digits, n);
  b->sign = negative ? 1 : 0;
  normalise_large(blk, result);
  return DIGITS_NUMERIC;
}

double large_to_real(const Descriptor& x) {
  addr_t blk = block_of(x);
  uint32_t n = large_digit_count(blk);
  const uint16_t* d = large_first_digit(blk);
  double r = 0.0;
  // Horner's scheme from the top digit. Infinity stays infinity through the remaining steps, so
  // one test after the loop catches overflow.
  for (uint32_t i = 0; i < n; ++i) r = r * 65536.0 + d[i];
  if (std::isinf(r)) arithmetic_fault();
  return block<LargeIntBlock>(blk)->sign ? -r : r;
}

// Scales |x| down to a fraction below 1 and then peels off one base-65536 digit at a time; what
// remains after k digits is x's fractional part and is dropped, so -2.5 gives -2. False means
// either a NaN or infinity or a failed allocation.
bool real_to_large(double x, Descriptor* result) {
  if (!std::isfinite(x)) return false;
  double m = std::fabs(x);
  if (m < 1.0) {
    *result = make_int(0);
    return true;
  }
  // The estimate may be one too low, which the test below repairs. For 65536 it is 1.99, cut to 1;
  // m is then exactly 1.0, so one more division makes k 2 and the digits come out as 1, 0.
  uint32_t k = uint32_t(std::log(m) / LOG_65536 + 0.99);
  for (uint32_t i = 0; i < k; ++i) m /= 65536.0;
  if (m >= 1.0) {
    m /= 65536.0;
    ++k;
  }
  addr_t blk = alloc_large_int(k);
  if (!blk) return false;
  LargeIntBlock* b = block<LargeIntBlock>(blk);
  for (uint32_t i = 0; i < k; ++i) {
    // Scaling by 65536 and removing the whole part are exact in binary floating point, so no digit
    // picks up a rounding error.
    m *= 65536.0;
    double digit = std::trunc(m);
    b->digits[i] = uint16_t(digit);
    m -= digit;
  }
  b->sign = x < 0 ? 1 : 0;
  normalise_large(blk, result);
  return true;
}

bool large_to_decimal(const Descriptor& x, Descriptor* result) {
  Roots<1> roots;
  roots[0] = x;
  uint32_t n = large_digit_count(block_of(x));
  bool negative = block<LargeIntBlock>(block_of(x))->sign != 0;
  // Two digits give 2 * 11.0904 / 2.3026 + 1.01, about 10.64, hence 10 characters, just enough for
  // 4294967295. A minus sign gets one more.
  uint32_t room = uint32_t(n * LOG_65536 / std::log(10.0) + 1.01) + (negative ? 1 : 0);
  addr_t text = alloc_string(0, room);
  if (!text) return false;
  // The digits are fetched through the root after alloc_string, which may have moved x's block.
  Words work = digits_to_words(large_first_digit(block_of(roots[0])), n);
  char* end = reinterpret_cast<char*>(host_ptr(text)) + room;
  // The text is written backwards from the end of the room. The result string starts at p, so
  // characters left unused by the estimate stay outside it.
  char* p = words_to_decimal(work.data(), work.size(), end);
  if (negative) *--p = '-';
  *result = make_string(uint32_t(end - p), addr_of(p));
  return true;
}

void write_large_image(std::FILE* f, const Descriptor& x) {
  addr_t blk = block_of(x);
  uint32_t n = large_digit_count(blk);
  uint32_t e = large_image_estimate(n);
  if (e > LARGE_IMAGE_DIGITS) {
    std::fprintf(f, "integer(~%ld)", long(e) - 2);
    return;
  }
  // At most 20 estimated digits means at most four base-65536 digits.
  uint16_t work[4];
  // A copy is divided, because divide_value works in place here and would destroy the number
  // itself.
  std::memcpy(work, large_first_digit(blk), 2 * n);
  char text[24];
  char* p = text + sizeof text;
  uint32_t first = 0;
  // Each round divides by 10 and puts the remainder in front of the text, while first steps over
  // digits that have become 0. For 65536 the remainders come as 6, 3, 5, 5, 6.
  while (first < n) {
    *--p = char('0' + divide_value(&work[first], &work[first], n - first, 10));
    while (first < n && work[first] == 0) ++first;
  }
  if (block<LargeIntBlock>(blk)->sign) std::fputc('-', f);
  std::fwrite(p, 1, size_t(text + sizeof text - p), f);
}

// ---- Operations on values ------------------------------------------------

bool copy_large(const Descriptor& x, bool negative, Descriptor* result) {
  // The sign comes from the argument and not from x. An integer can outgrow its form this way:
  // -2147483648 copied as positive becomes a block, which result_from takes care of.
  if (x.tag != TAG_LARGE_INT) {
    Operand a(x);
    return result_from(a.d, a.n, negative && !a.is_zero(), result);
  }
  Roots<1> roots;
  roots[0] = x;
  uint32_t n = large_digit_count(block_of(x));
  addr_t blk = alloc_large_int(n);
  if (!blk) return false;
  LargeIntBlock* b = block<LargeIntBlock>(blk);
  // The source is looked up through the root after the allocation. The copy may also shrink: a
  // block holding 2147483648 copied as negative comes back as a plain integer.
  copy_array(b->digits, large_first_digit(block_of(roots[0])), n);
  b->sign = negative ? 1 : 0;
  normalise_large(blk, result);
  return true;
}

bool large_add(const Descriptor& x, const Descriptor& y, Descriptor* result) {
  return add_signed(x, y, false, result);
}

bool large_subtract(const Descriptor& x, const Descriptor& y, Descriptor* result) {
  return add_signed(x, y, true, result);
}

bool large_multiply(const Descriptor& x, const Descriptor& y, Descriptor* result) {
  Roots<2> roots;
  roots[0] = x;
  roots[1] = y;
  Operand a(x), b(y);
  if (a.is_zero() || b.is_zero()) {
    *result = make_int(0);
    return true;
  }
  // The product of numbers with p and q digits has p + q or p + q - 1 digits; normalise_large
  // drops the spare one.
  uint32_t n = a.n + b.n;
  if (too_many_digits(n)) return false;
  addr_t blk = alloc_large_int(n);
  if (!blk) return false;
  a.load(roots[0]);
  b.load(roots[1]);
  LargeIntBlock* rb = block<LargeIntBlock>(blk);
  multiply_arrays(rb->digits, a.d, a.n, b.d, b.n);
  rb->sign = a.negative != b.negative;
  normalise_large(blk, result);
  return true;
}

bool large_divide(const Descriptor& x, const Descriptor& y, Descriptor* result) {
  return divide(x, y, result, nullptr);
}

bool large_remainder(const Descriptor& x, const Descriptor& y, Descriptor* result) {
  return divide(x, y, nullptr, result);
}

bool large_power(const Descriptor& x, const Descriptor& n, Descriptor* result) {
  Operand e(n);
  if (e.negative) {
    *result = make_int(0);
    return true;
  }
  if (e.is_zero()) {
    *result = make_int(1);
    return true;
  }
  Operand base(x);
  // These bases are settled before the exponent's size is checked, so even an enormous exponent is
  // allowed for them.
  if (base.n == 1 && base.d[0] <= 1) {
    // 0, 1 and -1: the value depends only on the exponent's parity.
    bool odd = e.d[e.n - 1] & 1;
    *result = make_int(base.d[0] == 0 ? 0 : base.negative && odd ? -1 : 1);
    return true;
  }
  // Refuse a result that no block could hold before computing towards it:
  // |x| >= 2^(bits - 1), so |x|^k has at least (bits - 1) * k + 1 bits.
  if (e.n > 2) {
    set_pending_error(307);
    return false;
  }
  uint32_t k = e.n == 2 ? (uint32_t(e.d[0]) << 16 | e.d[1]) : e.d[0];
  // The leading digit is widened to 32 bits for the count, hence the 16 taken off. For base 10 the
  // count is 28, so bits is 16 - 12 = 4.
  uint32_t bits = 16 * base.n - (uint32_t(__builtin_clz(uint32_t(base.d[0]))) - 16);
  if (too_many_digits(((uint64_t(bits) - 1) * k + 1 + 15) / 16)) return false;
  Roots<2> roots;
  // From here on x is read through the roots; base and e may point into blocks that the
  // multiplications move.
  roots[0] = x;
  roots[1] = x;  // the power so far
  // Binary powering from the bit below the top one: square each time, and multiply by x where the
  // bit is set. For k = 13, binary 1101, the power goes from x to x^3, x^6 and x^13.
  for (uint32_t bit = 31 - uint32_t(__builtin_clz(k)); bit-- > 0;) {
    if (!multiply_any(roots[1], roots[1], &roots[1])) return false;
    if ((k >> bit) & 1)
      if (!multiply_any(roots[1], roots[0], &roots[1])) return false;
  }
  *result = roots[1];
  return true;
}

bool large_and(const Descriptor& x, const Descriptor& y, Descriptor* result) {
  return bitwise(x, y, [](uint32_t a, uint32_t b) { return a & b; }, result);
}
bool large_or(const Descriptor& x, const Descriptor& y, Descriptor* result) {
  return bitwise(x, y, [](uint32_t a, uint32_t b) { return a | b; }, result);
}
bool large_xor(const Descriptor& x, const Descriptor& y, Descriptor* result) {
  return bitwise(x, y, [](uint32_t a, uint32_t b) { return a ^ b; }, result);
}

// A positive j shifts left and a negative one right, with the result rounded toward minus
// infinity. The work is done in host memory, so a's digits stay put until result_from has its own
// copy.
bool large_shift(const Descriptor& x, int32_t j, Descriptor* result) {
  Operand a(x);
  if (j >= 0) {
    uint32_t d = uint32_t(j) / 16, b = uint32_t(j) % 16;
    if (a.is_zero()) {
      *result = make_int(0);
      return true;
    }
    if (too_many_digits(uint64_t(a.n) + d + 1)) return false;
    std::vector<uint16_t> r(a.n + d + 1);
    // The lowest d digits keep the zeros they were created with. For 1 shifted by 20, d is 1 and b
    // is 4, so r is 0, 16, 0, which is 1048576.
    r[0] = uint16_t(shift_left(r.data() + 1, a.d, a.n, b, 0));
    return result_from(r.data(), uint32_t(r.size()), a.negative, result);
  }
  // Right shift of the magnitude; a negative value that loses set bits
  // rounds away from zero, i.e. toward minus infinity.
  uint64_t k = uint64_t(-int64_t(j));
  uint64_t drop = k / 16;
  uint32_t b = uint32_t(k % 16);
  if (drop >= a.n) {
    *result = make_int(a.negative && !a.is_zero() ? -1 : 0);
    return true;
  }
  uint32_t len = a.n - uint32_t(drop);
  // Looks for set bits first in the part of the last kept digit that is shifted out, then in the
  // digits dropped whole.
  bool lost = (a.d[len - 1] & ((1u << b) - 1)) != 0;
  for (uint32_t i = len; i < a.n && !lost; ++i) lost = a.d[i] != 0;
  // The spare top digit takes a carry from the rounding: magnitude FFFF 0001 shifted by 16 loses a
  // bit and goes from FFFF to 1 0000.
  std::vector<uint16_t> r(len + 1);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t high = i ? a.d[i - 1] : 0;
    r[i + 1] = uint16_t(((high << 16) | a.d[i]) >> b);
  }
  // For -5 shifted right by 1 the magnitude 5 becomes 2 and a set bit is lost, so it is raised to
  // 3 and the result is -3.
  if (a.negative && lost) add_value(r.data(), r.data(), len + 1, 1);
  return result_from(r.data(), len + 1, a.negative, result);
}

int large_compare(const Descriptor& x, const Descriptor& y) {
  Operand a(x), b(y);
  bool a_neg = a.negative && !a.is_zero(), b_neg = b.negative && !b.is_zero();
  if (a_neg != b_neg) return a_neg ? -1 : 1;
  int c = compare_magnitudes(a, b);
  // Between two negative values the greater magnitude is the smaller number, so the order is
  // reversed.
  return a_neg ? -c : c;
}

// The forms taking an int32_t wrap v in a descriptor and go through the general operation, so its
// rules on errors, zero divisors and rounding hold for them too.
bool large_add_value(const Descriptor& x, int32_t v, Descriptor* result) {
  return large_add(x, make_int(v), result);
}
bool large_subtract_value(const Descriptor& x, int32_t v, Descriptor* result) {
  return large_subtract(x, make_int(v), result);
}
bool large_multiply_value(const Descriptor& x, int32_t v, Descriptor* result) {
  return large_multiply(x, make_int(v), result);
}
bool large_divide_value(const Descriptor& x, int32_t v, Descriptor* result) {
  return large_divide(x, make_int(v), result);
}
bool large_remainder_value(const Descriptor& x, int32_t v, Descriptor* result) {
  return large_remainder(x, make_int(v), result);
}
int large_compare_value(const Descriptor& x, int32_t v) { return large_compare(x, make_int(v)); }

// Draws n + 1 random digits, reduces them modulo |x| and adds 1, so the result runs from 1 to |x|.
// The extra digit makes the dividend's range much wider than |x|, which keeps the unevenness of
// the remainders small.
bool large_random(const Descriptor& x, Descriptor* result) {
  Operand a(x);
  uint32_t n = a.n;
  std::vector<uint16_t> u(n + 1), q(2), r(n);
  Descriptor& state = desc_at(kw_random);
  // The generator's state is the keyword's own value, so setting it repeats a sequence; a state
  // that is not a plain integer counts as 0.
  uint32_t s = is_int(state) ? uint32_t(state.val) : 0;
  for (uint32_t i = n + 1; i-- > 0;) {
    s = (1103515245u * s + 453816694u) & 0x7FFFFFFFu;
    // s is below 2^31 and the factor is slightly under 1/2^31, so the product stays below 65536
    // and fits a digit.
    u[i] = uint16_t(double(s) * 4.65661286e-10 * 65536.0);
  }
  // Stored before the result is made, since result_from may allocate. The sequence moves on even
  // if that fails.
  state = make_int(int32_t(s));
  // A divisor of one digit takes the simple division in place; otherwise the n + 1 digits of u
  // make m equal to 1, which is why q has two digits.
  if (n == 1)
    r[0] = uint16_t(divide_value(u.data(), u.data(), n + 1, a.d[0]));
  else
    long_division(q.data(), r.data(), u.data(), 1, a.d, n);
  add_value(r.data(), r.data(), n, 1);  // r < |x|, so no carry
  return result_from(r.data(), n, false, result);
}

}  // namespace tarn
