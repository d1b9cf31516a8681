// Large integers: digit-array primitives, normalisation, and conversion from
// digit strings, to and from reals and to decimal text.
#include "large.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "errors.h"
#include "roots.h"
#include "storage.h"

namespace tarn {

namespace {

bool is_blank(unsigned c) { return c == ' ' || (c >= 9 && c <= 13); }

// Value of a digit or letter (a and A are 10, z and Z 35); -1 for any other
// character.
int digit_value(unsigned c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'z') return int(c - 'a') + 10;
  if (c >= 'A' && c <= 'Z') return int(c - 'A') + 10;
  return -1;
}

const double LOG_65536 = std::log(65536.0);

}  // namespace

uint32_t multiply_value_add(uint16_t* r, const uint16_t* a, uint32_t n, uint32_t m,
                            uint32_t carry) {
  for (uint32_t i = n; i-- > 0;) {
    uint32_t t = uint32_t(a[i]) * m + carry;
    r[i] = uint16_t(t);
    carry = t >> 16;
  }
  return carry;
}

uint32_t divide_value(uint16_t* q, const uint16_t* a, uint32_t n, uint32_t d) {
  uint32_t rem = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t t = (rem << 16) | a[i];
    q[i] = uint16_t(t / d);
    rem = t % d;
  }
  return rem;
}

void normalise_large(addr_t blk, Descriptor* result) {
  LargeIntBlock* b = block<LargeIntBlock>(blk);
  while (b->msd_index != b->lsd_index && b->digits[b->msd_index] == 0) ++b->msd_index;
  uint32_t n = b->lsd_index - b->msd_index + 1;
  const uint16_t* d = b->digits + b->msd_index;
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
  uint32_t n = uint32_t(k * std::log(double(radix)) / LOG_65536 + 1.01);
  Roots<1> roots;
  roots[0] = text;
  addr_t blk = alloc_large_int(n);
  if (!blk) return DIGITS_NO_STORAGE;
  const unsigned char* s = host_ptr(string_chars(roots[0]));
  LargeIntBlock* b = block<LargeIntBlock>(blk);
  std::memset(b->digits, 0, 2 * size_t(n));

  // Only the low `used` digits can be non-zero, so each step multiplies
  // those alone; the size estimate leaves room for every carry.
  uint32_t used = 0, i = 0;
  for (; i < k; ++i) {
    int v = digit_value(s[i]);
    if (v < 0) break;
    if (v >= radix) {
      free_newest_block(blk);
      return DIGITS_NOT_NUMERIC;
    }
    uint16_t* low = b->digits + (n - used);
    uint32_t carry = multiply_value_add(low, low, used, uint32_t(radix), uint32_t(v));
    if (carry) {
      low[-1] = uint16_t(carry);
      ++used;
    }
  }
  for (; i < k; ++i)
    if (!is_blank(s[i])) {
      free_newest_block(blk);
      return DIGITS_NOT_NUMERIC;
    }
  b->sign = negative ? 1 : 0;
  normalise_large(blk, result);
  return DIGITS_NUMERIC;
}

double large_to_real(const Descriptor& x) {
  addr_t blk = block_of(x);
  uint32_t n = large_digit_count(blk);
  const uint16_t* d = large_first_digit(blk);
  double r = 0.0;
  for (uint32_t i = 0; i < n; ++i) r = r * 65536.0 + d[i];
  if (std::isinf(r)) run_error_fatal(204);
  return block<LargeIntBlock>(blk)->sign ? -r : r;
}

bool real_to_large(double x, Descriptor* result) {
  double m = std::fabs(x);
  if (m < 1.0) {
    *result = make_int(0);
    return true;
  }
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
  uint32_t room = uint32_t(n * LOG_65536 / std::log(10.0) + 1.01) + (negative ? 1 : 0);
  addr_t text = alloc_string(0, room);
  if (!text) return false;
  addr_t blk = block_of(roots[0]);
  std::vector<uint16_t> work(large_first_digit(blk), large_first_digit(blk) + n);

  // Four decimal digits per division; the leading zero digits of the work
  // value are dropped as it shrinks.
  char* end = reinterpret_cast<char*>(host_ptr(text)) + room;
  char* p = end;
  uint32_t first = 0;
  while (first < n) {
    uint32_t rem = divide_value(&work[first], &work[first], n - first, 10000);
    while (first < n && work[first] == 0) ++first;
    for (int j = 0; j < 4 && (first < n || rem != 0); ++j) {
      *--p = char('0' + rem % 10);
      rem /= 10;
    }
  }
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
  std::memcpy(work, large_first_digit(blk), 2 * n);
  char text[24];
  char* p = text + sizeof text;
  uint32_t first = 0;
  while (first < n) {
    *--p = char('0' + divide_value(&work[first], &work[first], n - first, 10));
    while (first < n && work[first] == 0) ++first;
  }
  if (block<LargeIntBlock>(blk)->sign) std::fputc('-', f);
  std::fwrite(p, 1, size_t(text + sizeof text - p), f);
}

}  // namespace tarn
