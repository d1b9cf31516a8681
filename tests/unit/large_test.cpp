// Large-integer arithmetic, comparison, bit operations, shifts and
// conversions, on values around 2^31, 2^32, 2^63 and 2^64 of both signs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "../../storage/storage_internal.h"
#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "keywords.h"
#include "large.h"
#include "roots.h"
#include "storage.h"

namespace tarn {
namespace {

using LargeTest = RuntimeTest;

// An integer or large integer from its decimal text.
Descriptor num(const std::string& decimal) {
  addr_t a = alloc_string_from(decimal.data(), uint32_t(decimal.size()));
  NumericValue v;
  EXPECT_TRUE(parse_numeric_string(make_string(uint32_t(decimal.size()), a), &v)) << decimal;
  if (v.type == TC_INTEGER) return make_int(v.integer);
  EXPECT_EQ(v.type, TC_LARGE_INT) << decimal;
  return make_block_value(TC_LARGE_INT, v.large);
}

// The decimal text of an integer or large integer, checking that a large
// integer is in normal form.
std::string dec(const Descriptor& d) {
  if (is_int(d)) return std::to_string(int32_t(d.val));
  EXPECT_EQ(d.tag, TAG_LARGE_INT);
  const LargeIntBlock* b = block<LargeIntBlock>(block_of(d));
  EXPECT_NE(b->digits[b->msd_index], 0) << "leading zero digit";
  Descriptor text;
  EXPECT_TRUE(large_to_decimal(d, &text));
  std::string s(string_text(text));
  // A value that fits in 32 bits must never be a large integer.
  EXPECT_TRUE(s.size() > 10 || (s.size() == 10 && s > "2147483647") ||
              (s[0] == '-' && (s.size() > 11 || (s.size() == 11 && s > "-2147483648"))))
      << s << " is not normalised";
  return s;
}

using BinaryOp = bool (*)(const Descriptor&, const Descriptor&, Descriptor*);

struct BinaryCase {
  const char* x;
  const char* op;
  const char* y;
  const char* expected;
};

BinaryOp routine_for(const std::string& op) {
  if (op == "+") return large_add;
  if (op == "-") return large_subtract;
  if (op == "*") return large_multiply;
  if (op == "/") return large_divide;
  if (op == "%") return large_remainder;
  if (op == "and") return large_and;
  if (op == "or") return large_or;
  if (op == "xor") return large_xor;
  return large_power;
}

const BinaryCase binary_cases[] = {
    // Crossing 2^31 and back.
    {"2147483647", "+", "1", "2147483648"},
    {"2147483648", "+", "-1", "2147483647"},
    {"-2147483648", "-", "1", "-2147483649"},
    {"-2147483649", "+", "1", "-2147483648"},
    {"2147483648", "-", "4294967296", "-2147483648"},
    // Equal magnitudes of opposite signs give 0.
    {"18446744073709551616", "+", "-18446744073709551616", "0"},
    {"-4294967296", "-", "-4294967296", "0"},
    // Carries and borrows through whole digits, around 2^32 and 2^64.
    {"4294967295", "+", "1", "4294967296"},
    {"18446744073709551615", "+", "1", "18446744073709551616"},
    {"18446744073709551616", "-", "1", "18446744073709551615"},
    {"-18446744073709551616", "+", "1", "-18446744073709551615"},
    {"1", "-", "18446744073709551616", "-18446744073709551615"},
    {"9223372036854775807", "+", "9223372036854775807", "18446744073709551614"},
    {"-9223372036854775808", "-", "9223372036854775808", "-18446744073709551616"},
    // Products, with single-digit and expanded integer operands.
    {"65536", "*", "65536", "4294967296"},
    {"-65536", "*", "32768", "-2147483648"},
    {"4294967296", "*", "4294967296", "18446744073709551616"},
    {"-4294967297", "*", "4294967295", "-18446744073709551615"},
    {"18446744073709551615", "*", "-18446744073709551615", "-340282366920938463426481119284349108225"},
    {"123456789012345678901234567890", "*", "0", "0"},
    {"-123456789012345678901234567890", "*", "-2147483648", "265121435638598415563859841556120862720"},
    {"4294967296", "*", "65535", "281470681743360"},
    // Division truncates toward zero; the remainder has the dividend's sign.
    {"18446744073709551616", "/", "4294967297", "4294967295"},
    {"18446744073709551616", "%", "4294967297", "1"},
    {"-18446744073709551616", "/", "3", "-6148914691236517205"},
    {"-18446744073709551616", "%", "3", "-1"},
    {"18446744073709551616", "/", "-18446744073709551616", "-1"},
    {"18446744073709551616", "%", "-18446744073709551616", "0"},
    {"-2147483648", "/", "2147483648", "-1"},
    {"-2147483648", "%", "2147483648", "0"},
    {"2147483647", "/", "2147483648", "0"},
    {"-5", "%", "18446744073709551616", "-5"},
    {"-2147483648", "/", "-1", "2147483648"},
    {"340282366920938463463374607431768211455", "/", "18446744073709551615", "18446744073709551617"},
    {"340282366920938463463374607431768211455", "%", "-65535", "0"},
    {"100000000000000000000", "%", "-65537", "36700"},
    // Powers, including the bases whose value depends on parity alone.
    {"2", "^", "64", "18446744073709551616"},
    {"-2", "^", "63", "-9223372036854775808"},
    {"-4294967296", "^", "3", "-79228162514264337593543950336"},
    {"18446744073709551616", "^", "0", "1"},
    {"18446744073709551616", "^", "-2", "0"},
    {"-1", "^", "18446744073709551617", "-1"},
    {"1", "^", "18446744073709551616", "1"},
    {"0", "^", "18446744073709551616", "0"},
    // Bit operations on infinite two's complement values.
    {"-2147483648", "xor", "2147483648", "-4294967296"},
    {"-3221225472", "and", "-3758096384", "-4294967296"},
    {"-1", "and", "18446744073709551617", "18446744073709551617"},
    {"18446744073709551617", "or", "-1", "-1"},
    {"-1", "and", "4294967296", "4294967296"},
    {"18446744073709551615", "and", "-18446744073709551616", "0"},
    {"18446744073709551615", "xor", "-1", "-18446744073709551616"},
    {"-18446744073709551616", "or", "4294967295", "-18446744069414584321"},
};

TEST_F(LargeTest, BinaryOperations) {
  for (const BinaryCase& c : binary_cases) {
    Roots<2> roots;
    roots[0] = num(c.x);
    roots[1] = num(c.y);
    Descriptor r;
    ASSERT_TRUE(routine_for(c.op)(roots[0], roots[1], &r)) << c.x << " " << c.op << " " << c.y;
    EXPECT_EQ(dec(r), c.expected) << c.x << " " << c.op << " " << c.y;
  }
}

// The same operations while every allocation collects and moves the blocks:
// the operands must be rooted inside the routines.
TEST_F(LargeTest, BinaryOperationsSurviveCollections) {
  for (const BinaryCase& c : binary_cases) {
    Roots<3> roots;
    roots[0] = num(c.x);
    roots[1] = num(c.y);
    uint32_t before = storage_stats.collections;
    gc_stress = true;
    bool ok = routine_for(c.op)(roots[0], roots[1], &roots[2]);
    if (ok) {
      // A collection with the result rooted must keep it intact.
      alloc_real(0.0);
    }
    gc_stress = false;
    ASSERT_TRUE(ok);
    EXPECT_GT(storage_stats.collections, before) << "no collection was forced";
    EXPECT_EQ(dec(roots[2]), c.expected) << c.x << " " << c.op << " " << c.y;
  }
}

// The result of 2147483647 + 1 is the two digits 0x8000 0x0000 with sign 0.
TEST_F(LargeTest, NormalFormDigits) {
  Descriptor r;
  ASSERT_TRUE(large_add(make_int(2147483647), make_int(1), &r));
  ASSERT_EQ(r.tag, TAG_LARGE_INT);
  const LargeIntBlock* b = block<LargeIntBlock>(block_of(r));
  ASSERT_EQ(large_digit_count(block_of(r)), 2u);
  EXPECT_EQ(large_first_digit(block_of(r))[0], 0x8000);
  EXPECT_EQ(large_first_digit(block_of(r))[1], 0);
  EXPECT_EQ(b->sign, 0);

  // A block with leading zero digits normalises by moving msd_index.
  addr_t blk = alloc_large_int(5);
  uint16_t digits[5] = {0, 0, 1, 0, 0};
  std::memcpy(block<LargeIntBlock>(blk)->digits, digits, sizeof digits);
  normalise_large(blk, &r);
  EXPECT_EQ(r.val, blk);
  EXPECT_EQ(block<LargeIntBlock>(blk)->msd_index, 2u);
  EXPECT_EQ(dec(r), "4294967296");

  // 2147483648 with sign 1 and smaller magnitudes come back as integers.
  blk = alloc_large_int(3);
  uint16_t small[3] = {0, 0x8000, 0};
  std::memcpy(block<LargeIntBlock>(blk)->digits, small, sizeof small);
  block<LargeIntBlock>(blk)->sign = 1;
  normalise_large(blk, &r);
  EXPECT_TRUE(is_int(r));
  EXPECT_EQ(int32_t(r.val), INT32_MIN);
}

// Long division against 128-bit arithmetic, with digit patterns (0, 1,
// 0x7FFF, 0x8000, 0xFFFF) that make the quotient estimate too large and
// force the add-back step.
TEST_F(LargeTest, DivisionAgreesWithWideArithmetic) {
  const uint16_t patterns[] = {0, 1, 0x7FFF, 0x8000, 0xFFFE, 0xFFFF};
  std::mt19937 gen(12345);
  auto pick = [&](int digits) {
    unsigned __int128 v = 0;
    for (int i = 0; i < digits; ++i)
      v = (v << 16) | (gen() % 3 ? patterns[gen() % 6] : uint16_t(gen()));
    return v;
  };
  auto text = [](unsigned __int128 v, bool negative) {
    std::string s;
    do {
      s.insert(s.begin(), char('0' + int(v % 10)));
      v /= 10;
    } while (v);
    return negative && s != "0" ? "-" + s : s;
  };
  for (int round = 0; round < 3000; ++round) {
    int nu = 2 + int(gen() % 7), nv = 1 + int(gen() % nu);
    unsigned __int128 u = pick(nu), v = pick(nv);
    if (v == 0) v = 3;
    bool un = gen() & 1, vn = gen() & 1;
    Roots<2> roots;
    roots[0] = num(text(u, un));
    roots[1] = num(text(v, vn));
    Descriptor q, r;
    ASSERT_TRUE(large_divide(roots[0], roots[1], &q));
    ASSERT_TRUE(large_remainder(roots[0], roots[1], &r));
    std::string where = text(u, un) + " / " + text(v, vn);
    ASSERT_EQ(dec(q), text(u / v, un != vn)) << where;
    ASSERT_EQ(dec(r), text(u % v, un)) << where;
  }
}

TEST_F(LargeTest, DivisionByZeroIsAnArithmeticFault) {
  Descriptor x = num("18446744073709551616");
  Descriptor r;
  EXPECT_EXIT(large_divide(x, make_int(0), &r), ::testing::ExitedWithCode(1), "Run-time error 204");
  EXPECT_EXIT(large_remainder(x, make_int(0), &r), ::testing::ExitedWithCode(1),
              "Run-time error 204");
}

TEST_F(LargeTest, Comparison) {
  struct Case {
    const char* x;
    const char* y;
    int expected;
  } cases[] = {
      {"2147483648", "2147483647", 1},
      {"-2147483649", "-2147483648", -1},
      {"2147483648", "2147483648", 0},
      {"18446744073709551616", "4294967296", 1},
      {"-18446744073709551616", "-4294967296", -1},
      {"-18446744073709551616", "4294967296", -1},
      {"18446744073709551616", "18446744073709551617", -1},
      {"-18446744073709551616", "-18446744073709551617", 1},
      {"-4294967296", "0", -1},
      {"4294967296", "-65535", 1},
      {"-4294967296", "65535", -1},
  };
  for (const Case& c : cases) {
    Roots<2> roots;
    roots[0] = num(c.x);
    roots[1] = num(c.y);
    int got = large_compare(roots[0], roots[1]);
    EXPECT_EQ((got > 0) - (got < 0), c.expected) << c.x << " vs " << c.y;
    int back = large_compare(roots[1], roots[0]);
    EXPECT_EQ((back > 0) - (back < 0), -c.expected) << c.y << " vs " << c.x;
  }
}

TEST_F(LargeTest, Shifts) {
  struct Case {
    const char* x;
    int32_t j;
    const char* expected;
  } cases[] = {
      {"1", 40, "1099511627776"},
      {"-1099511627776", -1, "-549755813888"},
      {"-1099511627776", 0, "-1099511627776"},
      {"-1099511627776", -100, "-1"},
      {"1099511627776", -100, "0"},
      {"1", 31, "2147483648"},
      {"-1", 31, "-2147483648"},
      {"-1099511627777", -1, "-549755813889"},
      {"-1099511627775", -40, "-1"},
      {"18446744073709551615", -16, "281474976710655"},
      {"-18446744073709551615", -17, "-140737488355328"},
      {"-18446744073709551616", -64, "-1"},
      {"4294967297", 17, "562949953552384"},
  };
  for (const Case& c : cases) {
    Descriptor r;
    ASSERT_TRUE(large_shift(num(c.x), c.j, &r));
    EXPECT_EQ(dec(r), c.expected) << c.x << " shifted by " << c.j;
  }
}

TEST_F(LargeTest, NegationAndAbsoluteValue) {
  struct Case {
    const char* x;
    bool negative;
    const char* expected;
  } cases[] = {
      {"2147483648", true, "-2147483648"},  // comes back as an integer
      {"-2147483648", false, "2147483648"},
      {"-18446744073709551616", false, "18446744073709551616"},
      {"18446744073709551616", true, "-18446744073709551616"},
      {"0", true, "0"},
  };
  for (const Case& c : cases) {
    Roots<1> roots;
    roots[0] = num(c.x);
    Descriptor r;
    ASSERT_TRUE(copy_large(roots[0], c.negative, &r));
    EXPECT_EQ(dec(r), c.expected) << c.x;
    // The operand is never changed.
    EXPECT_EQ(dec(roots[0]), c.x);
  }
}

TEST_F(LargeTest, RealConversions) {
  struct Case {
    double real;
    const char* integer;
  } cases[] = {
      {1e20, "100000000000000000000"},
      {-1e20, "-100000000000000000000"},
      {2147483648.0, "2147483648"},
      {-2147483648.0, "-2147483648"},
      {18446744073709551616.0, "18446744073709551616"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {4294967296.75, "4294967296"},
      {0.5, "0"},
      // no integer, and nothing allocated
      {INFINITY, nullptr},
      {-INFINITY, nullptr},
      {NAN, nullptr},
  };
  for (const Case& c : cases) {
    Descriptor r;
    if (!c.integer) {
      const uint32_t blocks = storage_stats.block_total;
      EXPECT_FALSE(real_to_large(c.real, &r)) << c.real;
      EXPECT_EQ(storage_stats.block_total, blocks) << c.real;
      continue;
    }
    ASSERT_TRUE(real_to_large(c.real, &r));
    EXPECT_EQ(dec(r), c.integer) << c.real;
    if (std::string(c.integer).size() > 11) {
      EXPECT_EQ(large_to_real(r), std::trunc(c.real));
    }
  }
  EXPECT_EQ(large_to_real(num("-123456789012345678901234567890")), -1.2345678901234568e29);
}

TEST_F(LargeTest, DecimalAndImageTexts) {
  EXPECT_EQ(dec(num("123456789012345678901234567890")), "123456789012345678901234567890");
  EXPECT_EQ(dec(num("-123456789012345678901234567890")), "-123456789012345678901234567890");
  EXPECT_EQ(dec(num("10000000000000000000000")), "10000000000000000000000");

  struct Case {
    const char* x;
    const char* image;
  } cases[] = {
      {"9223372036854775808", "9223372036854775808"},  // 4 digits: e = 19
      {"-18446744073709551615", "-18446744073709551615"},
      {"18446744073709551616", "integer(~22)"},  // 5 digits: e = 24
      {"-340282366920938463463374607431768211456", "integer(~41)"},
  };
  for (const Case& c : cases) {
    char text[64] = {};
    std::FILE* f = fmemopen(text, sizeof text - 1, "w");
    write_large_image(f, num(c.x));
    std::fclose(f);
    EXPECT_STREQ(text, c.image) << c.x;
  }
}

TEST_F(LargeTest, RandomValuesLieInRange) {
  for (const char* bound : {"-1099511627776", "4294967296", "18446744073709551617"}) {
    Roots<2> roots;
    roots[0] = num(bound);
    std::string magnitude = bound[0] == '-' ? bound + 1 : bound;
    roots[1] = num(magnitude);
    bool above_2_32 = false;
    for (int i = 0; i < 200; ++i) {
      Descriptor r;
      int32_t before = int32_t(desc_at(kw_random).val);
      ASSERT_TRUE(large_random(roots[0], &r));
      EXPECT_NE(int32_t(desc_at(kw_random).val), before) << "&random must advance";
      EXPECT_GE(large_compare(r, make_int(1)), 0) << bound;
      EXPECT_LE(large_compare(r, roots[1]), 0) << bound;
      above_2_32 |= large_compare(r, num("4294967296")) > 0;
    }
    if (magnitude.size() > 15) {
      EXPECT_TRUE(above_2_32) << "values spread over " << bound;
    }
  }
}

TEST_F(LargeTest, ResultsTooLargeForABlockAreOutOfStorage) {
  Descriptor r = make_int(7);
  error_state.pending_number = 0;
  EXPECT_FALSE(large_power(make_int(3), num("4294967296"), &r));
  EXPECT_EQ(error_state.pending_number, 307);
  error_state.pending_number = 0;
  EXPECT_FALSE(large_power(make_int(2), make_int(16 * 40000), &r));
  EXPECT_EQ(error_state.pending_number, 307);
  error_state.pending_number = 0;
  EXPECT_FALSE(large_shift(make_int(1), 16 * 40000, &r));
  EXPECT_EQ(error_state.pending_number, 307);
  EXPECT_TRUE(is_int(r) && r.val == 7) << "the result is left unchanged";
}

TEST_F(LargeTest, DigitStrings) {
  struct Case {
    const char* text;
    int radix;
    const char* expected;  // null: not numeric
  } cases[] = {
      {"ZZZZZZZZZZZZZZ", 36, "6140942214464815497215"},
      {"1111111111111111111111111111111111111111111111111111111111111111", 2,
       "18446744073709551615"},
      {"ff  ", 16, "255"},
      {"", 16, "0"},
      {"fg", 16, nullptr},
      {"12 3", 10, nullptr},
      {"1", 37, nullptr},
  };
  for (const Case& c : cases) {
    size_t n = std::strlen(c.text);
    Descriptor s = make_string(uint32_t(n), alloc_string_from(c.text, uint32_t(n)));
    Descriptor r;
    DigitsOutcome outcome = digits_to_large(s, c.radix, false, &r);
    if (!c.expected) {
      EXPECT_EQ(outcome, DIGITS_NOT_NUMERIC) << c.text;
      continue;
    }
    ASSERT_EQ(outcome, DIGITS_NUMERIC) << c.text;
    EXPECT_EQ(dec(r), c.expected) << c.text;
  }
}

// ---- Large operands against a plain digit-by-digit reference ----------
//
// The routines work on 64-bit words and change method with size (a single
// multiplier digit, schoolbook, Karatsuba, splitting at powers of ten); the
// reference below takes one 16-bit digit at a time, the slow obvious way.
// Sizes sit on either side of each change.

using Digits = std::vector<uint16_t>;  // most significant first

Digits trimmed(Digits d) {
  size_t z = 0;
  while (z + 1 < d.size() && d[z] == 0) ++z;
  d.erase(d.begin(), d.begin() + long(z));
  return d;
}

Digits ref_multiply(const Digits& a, const Digits& b) {
  size_t m = a.size(), n = b.size();
  Digits r(m + n, 0);
  for (size_t j = n; j-- > 0;) {
    uint32_t carry = 0;
    for (size_t i = m; i-- > 0;) {
      uint32_t t = uint32_t(a[i]) * b[j] + r[i + j + 1] + carry;
      r[i + j + 1] = uint16_t(t);
      carry = t >> 16;
    }
    r[j] = uint16_t(carry);
  }
  return r;
}

// a + b, both trimmed; the longer first.
Digits ref_add(Digits a, const Digits& b) {
  if (a.size() < b.size()) return ref_add(b, a);
  uint32_t carry = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    size_t ai = a.size() - 1 - i;
    uint32_t t = a[ai] + carry + (i < b.size() ? b[b.size() - 1 - i] : 0);
    a[ai] = uint16_t(t);
    carry = t >> 16;
  }
  if (carry) a.insert(a.begin(), uint16_t(carry));
  return a;
}

// a - b for a >= b, both trimmed.
Digits ref_subtract(Digits a, const Digits& b) {
  int32_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    size_t ai = a.size() - 1 - i;
    int32_t t = int32_t(a[ai]) - borrow - (i < b.size() ? b[b.size() - 1 - i] : 0);
    borrow = t < 0;
    a[ai] = uint16_t(t);
  }
  return trimmed(a);
}

bool ref_less(const Digits& a, const Digits& b) {
  Digits x = trimmed(a), y = trimmed(b);
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

// Decimal text by repeated division by 10.
std::string ref_decimal(Digits a) {
  std::string s;
  a = trimmed(a);
  while (!(a.size() == 1 && a[0] == 0)) {
    uint32_t rem = 0;
    for (uint16_t& d : a) {
      uint32_t t = rem << 16 | d;
      d = uint16_t(t / 10);
      rem = t % 10;
    }
    s.insert(s.begin(), char('0' + rem));
    a = trimmed(a);
  }
  return s.empty() ? "0" : s;
}

// The value of a digit string, one character at a time.
Digits ref_from_text(const std::string& text, int radix) {
  Digits a{0};
  for (char c : text) {
    uint32_t carry = uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    for (size_t i = a.size(); i-- > 0;) {
      uint32_t t = a[i] * uint32_t(radix) + carry;
      a[i] = uint16_t(t);
      carry = t >> 16;
    }
    if (carry) a.insert(a.begin(), uint16_t(carry));
  }
  return trimmed(a);
}

// n digits with a non-zero leading digit: random, or runs that carry and
// borrow through whole words (all 0xFFFF, 0x8000 then zeros, runs of 0xFFFF
// and 0 of varying length).
Digits pattern(uint32_t n, int kind, std::mt19937& gen) {
  Digits d(n);
  for (uint32_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: d[i] = uint16_t(gen()); break;
      case 1: d[i] = 0xFFFF; break;
      case 2: d[i] = i == 0 ? 0x8000 : 0; break;
      default: d[i] = (i / (1 + gen() % 9)) % 2 ? 0xFFFF : 0; break;
    }
  }
  if (d[0] == 0) d[0] = 1;
  return d;
}
constexpr int PATTERNS = 4;

Descriptor from_digits(const Digits& d, bool negative) {
  addr_t blk = alloc_large_int(uint32_t(d.size()));
  EXPECT_NE(blk, 0u);
  std::memcpy(block<LargeIntBlock>(blk)->digits, d.data(), 2 * d.size());
  block<LargeIntBlock>(blk)->sign = negative ? 1 : 0;
  Descriptor r;
  normalise_large(blk, &r);
  return r;
}

TEST_F(LargeTest, SumsAndDifferencesAgreeWithTheReference) {
  // Four digits are added as one word; carries and borrows cross whole
  // words of 0xFFFF or of 0, and the shorter operand ends inside a word.
  struct Case {
    uint32_t m, n;
  } cases[] = {{3, 3}, {4, 4}, {5, 4}, {8, 8}, {9, 8}, {12, 5}, {13, 1}, {130, 130}, {131, 64}};
  std::mt19937 gen(11);
  for (const Case& c : cases)
    for (int ka = 0; ka < PATTERNS; ++ka)
      for (int kb = 0; kb < PATTERNS; ++kb)
        for (bool nb : {false, true}) {
          Digits a = pattern(c.m, ka, gen), b = pattern(c.n, kb, gen);
          Roots<2> roots;
          roots[0] = from_digits(a, false);
          roots[1] = from_digits(b, nb);
          // a + b and a - b, as a sum or a difference of the magnitudes.
          for (bool subtract : {false, true}) {
            Descriptor r;
            ASSERT_TRUE((subtract ? large_subtract : large_add)(roots[0], roots[1], &r));
            std::string expected;
            if (nb == subtract)
              expected = ref_decimal(ref_add(a, b));
            else if (ref_less(a, b))
              expected = "-" + ref_decimal(ref_subtract(b, a));
            else
              expected = ref_decimal(ref_subtract(a, b));
            ASSERT_EQ(dec(r), expected) << c.m << (subtract ? " - " : " + ") << (nb ? "-" : "") << c.n
                                        << " digits, patterns " << ka << " " << kb;
          }
        }
}

TEST_F(LargeTest, ProductsAgreeWithTheReference) {
  // Digit counts; a word holds four. Karatsuba starts at 32 words (128
  // digits), for squares at 40 (160), and works on halves, so twice and
  // four times those sizes recurse; unequal sizes multiply in pieces.
  struct Case {
    uint32_t m, n;
  } cases[] = {
      {1, 1},     {2, 1},     {2, 2},     {3, 1},     {3, 2},     {3, 3},     {4, 4},
      {5, 3},     {9, 7},     {700, 1},   {700, 2},   {700, 3},   {125, 124}, {127, 127},
      {128, 128}, {129, 129}, {132, 131}, {257, 256}, {520, 515}, {400, 129}, {700, 128},
      {1000, 260}, {1000, 127},
  };
  std::mt19937 gen(2024);
  for (const Case& c : cases)
    for (int kind = 0; kind < PATTERNS; ++kind) {
      Digits a = pattern(c.m, kind, gen), b = pattern(c.n, (kind + 1) % PATTERNS, gen);
      Digits r(c.m + c.n);
      multiply_arrays(r.data(), a.data(), c.m, b.data(), c.n);
      ASSERT_EQ(r, ref_multiply(a, b)) << c.m << " x " << c.n << " digits, pattern " << kind;
      multiply_arrays(r.data(), b.data(), c.n, a.data(), c.m);
      ASSERT_EQ(r, ref_multiply(a, b)) << c.n << " x " << c.m << " digits, pattern " << kind;
    }
  for (uint32_t n : {1u, 2u, 5u, 127u, 156u, 159u, 160u, 161u, 164u, 323u, 600u})
    for (int kind = 0; kind < PATTERNS; ++kind) {
      Digits a = pattern(n, kind, gen), r(2 * n);
      multiply_arrays(r.data(), a.data(), n, a.data(), n);
      ASSERT_EQ(r, ref_multiply(a, a)) << "square of " << n << " digits, pattern " << kind;
    }
}

TEST_F(LargeTest, QuotientsAndRemaindersCheckOut) {
  // u = q v + r with r < v, for divisors of one word (up to four digits)
  // and more, with digit patterns that make the quotient estimates miss.
  struct Case {
    uint32_t u, v;
  } cases[] = {
      {2, 2},   {3, 2},   {5, 2},   {5, 3},    {5, 4},    {6, 5},     {9, 5},    {8, 8},
      {12, 4},  {12, 9},  {40, 17}, {300, 150}, {600, 201}, {1200, 600}, {401, 400},
  };
  std::mt19937 gen(77);
  for (const Case& c : cases)
    for (int ku = 0; ku < PATTERNS; ++ku)
      for (int kv = 0; kv < PATTERNS; ++kv) {
        Digits u = pattern(c.u, ku, gen), v = pattern(c.v, kv, gen);
        uint32_t m = c.u - c.v;
        Digits q(m + 1), r(c.v);
        long_division(q.data(), r.data(), u.data(), m, v.data(), c.v);
        std::string where = std::to_string(c.u) + " / " + std::to_string(c.v) + " digits, patterns " +
                            std::to_string(ku) + " " + std::to_string(kv);
        ASSERT_TRUE(ref_less(r, v)) << where;
        ASSERT_EQ(trimmed(ref_add(trimmed(ref_multiply(q, v)), trimmed(r))), trimmed(u)) << where;
      }
}

TEST_F(LargeTest, DecimalTextsAgreeWithTheReference) {
  // Texts are made 19 decimal digits per division below 32 words (128
  // digits) and by splitting at powers 10^(19 2^k) above; the low part of
  // each split is filled with zeros to its full width.
  std::mt19937 gen(5);
  for (uint32_t n : {3u, 4u, 5u, 8u, 9u, 124u, 127u, 128u, 129u, 132u, 256u, 260u, 700u})
    for (int kind = 0; kind < PATTERNS; ++kind)
      for (bool negative : {false, true}) {
        Digits d = pattern(n, kind, gen);
        Roots<1> roots;
        roots[0] = from_digits(d, negative);
        std::string expected = (negative ? "-" : "") + ref_decimal(d);
        ASSERT_EQ(dec(roots[0]), expected) << n << " digits, pattern " << kind;
      }
}

TEST_F(LargeTest, DecimalTextsRoundTripAroundPowersOfTen) {
  // 10^N - 1, 10^N and 10^N + 1 (and a random tail), where the powers that
  // split a text end in long runs of zeros, read in by splitting the text
  // at the same powers. Reading splits above 64 words' worth, 1216
  // characters.
  std::mt19937 gen(9);
  for (size_t n : {19u, 20u, 38u, 39u, 608u, 1215u, 1216u, 1217u, 2432u, 2433u, 4864u, 4865u}) {
    std::string random(n, '0');
    for (char& c : random) c = char('0' + gen() % 10);
    random[0] = '7';
    std::string zeros_inside = "3" + std::string(n - 1, '0');
    zeros_inside[n / 2] = '1';
    for (const std::string& text :
         {std::string(n, '9'), "1" + std::string(n, '0'), "1" + std::string(n - 1, '0') + "1", random,
          zeros_inside}) {
      Roots<1> roots;
      roots[0] = num(text);
      ASSERT_EQ(roots[0].tag, TAG_LARGE_INT) << text;
      Digits d(large_first_digit(block_of(roots[0])),
               large_first_digit(block_of(roots[0])) + large_digit_count(block_of(roots[0])));
      ASSERT_EQ(d, ref_from_text(text, 10)) << n << " characters: " << text.substr(0, 40);
      ASSERT_EQ(dec(roots[0]), text) << n << " characters";
      roots[0] = num("-" + text);
      ASSERT_EQ(dec(roots[0]), "-" + text) << n << " characters";
    }
  }
}

TEST_F(LargeTest, LongDigitStringsInAnyRadix) {
  // A word holds 63 binary digits, 22 in radix 7, 15 hexadecimal and 12 in
  // radix 36; reading splits above 64 words' worth.
  struct Case {
    int radix;
    size_t length;
  } cases[] = {{2, 64}, {2, 4032}, {2, 4100}, {7, 1409}, {16, 959}, {16, 961}, {36, 769}, {36, 2000}};
  std::mt19937 gen(31);
  const char* letters = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (const Case& c : cases)
    for (const char* lead : {"", "0000000"}) {
      std::string text(c.length, '0');
      for (char& ch : text) ch = letters[gen() % unsigned(c.radix)];
      text[0] = letters[c.radix - 1];
      std::string full = lead + text + "  ";
      Descriptor s = make_string(uint32_t(full.size()), alloc_string_from(full.data(), uint32_t(full.size())));
      Roots<1> roots;
      ASSERT_EQ(digits_to_large(s, c.radix, true, &roots[0]), DIGITS_NUMERIC) << c.radix;
      ASSERT_EQ(roots[0].tag, TAG_LARGE_INT);
      EXPECT_EQ(block<LargeIntBlock>(block_of(roots[0]))->sign, 1);
      Digits d(large_first_digit(block_of(roots[0])),
               large_first_digit(block_of(roots[0])) + large_digit_count(block_of(roots[0])));
      ASSERT_EQ(d, ref_from_text(text, c.radix)) << "radix " << c.radix << ", " << c.length << " digits";
    }
}

TEST_F(LargeTest, SignedOperationsOnLargeOperands) {
  // The value routines around the words: signs, operand order, a divisor
  // of one digit and zero results.
  std::mt19937 gen(3);
  for (uint32_t n : {3u, 130u, 300u}) {
    Digits a = pattern(2 * n, 0, gen), b = pattern(n, 3, gen);
    std::string ta = ref_decimal(a), tb = ref_decimal(b);
    for (bool na : {false, true})
      for (bool nb : {false, true}) {
        Roots<3> roots;
        roots[0] = from_digits(a, na);
        roots[1] = from_digits(b, nb);
        Descriptor r;
        ASSERT_TRUE(large_multiply(roots[1], roots[0], &r));
        EXPECT_EQ(dec(r), (na != nb ? "-" : "") + ref_decimal(ref_multiply(a, b)));
        ASSERT_TRUE(large_divide(roots[0], roots[1], &roots[2]));
        ASSERT_TRUE(large_remainder(roots[0], roots[1], &r));
        // (a / b) * b + a % b == a, the remainder with a's sign and below |b|.
        Descriptor back;
        ASSERT_TRUE(large_multiply(roots[2], roots[1], &back));
        ASSERT_TRUE(large_add(back, r, &back));
        EXPECT_EQ(dec(back), (na ? "-" : "") + ta);
        std::string rt = dec(r);
        if (rt != "0") {
          EXPECT_EQ(rt[0] == '-', na) << rt;
        }
        Descriptor magnitude;
        ASSERT_TRUE(copy_large(r, false, &magnitude));
        EXPECT_LT(large_compare(magnitude, roots[1] = from_digits(b, false)), 0);
      }
    Roots<1> roots;
    roots[0] = from_digits(a, true);
    Descriptor r;
    ASSERT_TRUE(large_multiply(roots[0], make_int(0), &r));
    EXPECT_EQ(dec(r), "0");
    ASSERT_TRUE(large_remainder(roots[0], make_int(-65535), &r));
    ASSERT_TRUE(is_int(r));
    EXPECT_LE(int32_t(r.val), 0);
    ASSERT_TRUE(large_remainder(roots[0], roots[0], &r));
    EXPECT_EQ(dec(r), "0");
    ASSERT_TRUE(large_divide(roots[0], roots[0], &r));
    EXPECT_EQ(dec(r), "1");
  }
}

}  // namespace
}  // namespace tarn
