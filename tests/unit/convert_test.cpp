// Conversions between the types, the numeric-string grammar and the texts of
// numbers and csets.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "../../storage/storage_internal.h"
#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "keywords.h"
#include "large.h"
#include "roots.h"
#include "storage.h"

namespace tarn {
namespace {

using ConvertTest = RuntimeTest;

// Copies the characters by their length, so a NUL inside the string survives. The NulStrings test
// depends on this when it compares against four-byte strings.
std::string text(const Descriptor& s) {
  return std::string(string_text(s));
}

// Tests the codes in ascending order, so the result is sorted and free of repeats however the cset
// was filled: a cset made from "hello" reads "ehlo".
std::string members(addr_t cset) {
  std::string m;
  // The counter is wider than a byte; an unsigned char would wrap from 255 to 0 and the loop would
  // not end.
  for (unsigned ch = 0; ch < 256; ++ch)
    if (cset_has(block<CsetBlock>(cset), ch)) m += char(ch);
  return m;
}

// Builds the value through the parser under test, so radix literals work here too. The number must
// lie outside the 32-bit range: a smaller one parses as TC_INTEGER and the type check reports it.
Descriptor large(const char* decimal) {
  NumericValue v;
  EXPECT_TRUE(parse_numeric_string(str(decimal), &v));
  EXPECT_EQ(v.type, TC_LARGE_INT) << decimal;
  return make_block_value(TC_LARGE_INT, v.large);
}

// A value from a short spec: "s:text", "i:12", "r:3.5", "L:digits" (a large
// integer), "c:members", "n" (null), "list".
Descriptor value(const std::string& spec) {
  // The length test keeps "n" away from substr(2), which throws when the start is past the end.
  // "s:" and "c:" give an empty rest, meaning the empty string and the empty cset.
  std::string rest = spec.size() > 2 ? spec.substr(2) : "";
  // Only the first character decides, and case matters: 'L' is a large integer, while the
  // lower-case l of "list" falls to the default.
  switch (spec[0]) {
    case 's': return str(rest);
    case 'i': return make_int(int32_t(std::strtol(rest.c_str(), nullptr, 10)));
    // strtod also accepts "inf", "-inf" and "nan", which the numeric-string grammar refuses. That
    // is how the tables obtain reals that are not finite.
    case 'r': return make_block_value(TC_REAL, alloc_real(std::strtod(rest.c_str(), nullptr)));
    case 'L': return large(rest.c_str());
    case 'c': {
      addr_t c = alloc_cset();
      // Taking each member as unsigned char keeps codes above 127 from turning negative where char
      // is signed.
      for (unsigned char ch : rest) cset_add(block<CsetBlock>(c), ch);
      return make_block_value(TC_CSET, c);
    }
    case 'n': return NULL_DESC;
    default: {
      addr_t l = alloc_list(0);
      return make_block_value(TC_LIST, l);
    }
  }
}

// Seventeen significant digits identify a double exactly, so comparing these texts compares the
// values to the last bit. Negative zero prints as "real -0", so a row expecting real_text(0.0)
// also demands a positive zero. The longest finite text takes 29 characters, which fits the
// buffer.
std::string real_text(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "real %.17g", x);
  return b;
}

// A result as "int 3", "large 123...", "real 2.5", "string ab", "cset ab".
std::string describe(const Descriptor& d) {
  // Strings are recognised by is_qualifier before the tag is looked at. A kind without a case
  // below, such as null or a list, becomes "other", so an unexpected result type shows up as a
  // mismatch.
  if (is_qualifier(d)) return "string " + text(d);
  switch (d.tag) {
    case TAG_INTEGER: return "int " + std::to_string(int32_t(d.val));
    case TAG_REAL: return real_text(real_value(d.val));
    case TAG_CSET: return "cset " + members(d.val);
    case TAG_LARGE_INT: {
      Descriptor t;
      EXPECT_TRUE(large_to_decimal(d, &t));
      return "large " + text(t);
    }
    default: return "other";
  }
}

// Gives parser results the same wording as descriptors, so both kinds of table share one notation.
// Only integers and large integers are named; the remaining type is read as a real.
std::string describe(const NumericValue& v) {
  switch (v.type) {
    case TC_INTEGER: return "int " + std::to_string(v.integer);
    case TC_LARGE_INT: return describe(make_block_value(TC_LARGE_INT, v.large));
    default: return real_text(v.real);
  }
}

// ---- the grammar of numeric strings

struct ParseCase {
  // Held as std::string rather than a pointer because one row joins its text at run time.
  std::string input;
  std::string expected;  // as describe() gives it, or "not numeric"
};

TEST_F(ConvertTest, NumericStringGrammar) {
  const std::string ones64(64, '1');
  // Some rows need care. "\xa0" "12" is split in two because a hex escape would swallow the digits
  // after it. "-16r80000000" has the magnitude 2^31, which fits 32 bits only with its sign, so the
  // range must be judged on the signed value. Sixty-four binary ones make 2^64 - 1. With the 309
  // limit, "1e308" counts 1 + 308 = 309 and passes, while "10e308" counts 2 + 308 = 310 and does
  // not.
  const ParseCase cases[] = {
      // blanks, signs, digits
      {"", "not numeric"},
      {"   ", "not numeric"},
      {" 12 ", "int 12"},
      {"\t\n12\v\f\r", "int 12"},
      {"\xa0" "12", "not numeric"},  // code 160 is no blank
      {"1 2", "not numeric"},
      {"12x", "not numeric"},
      {"0x10", "not numeric"},
      {"1_000", "not numeric"},
      {"+5", "int 5"},
      {"-0", "int 0"},
      {"007", "int 7"},
      {"+", "not numeric"},
      {"-", "not numeric"},
      {"+-5", "not numeric"},
      // the integer range and large integers
      {"2147483647", "int 2147483647"},
      {"2147483648", "large 2147483648"},
      {"-2147483648", "int -2147483648"},
      {"-2147483649", "large -2147483649"},
      {"123456789012345678901234567890", "large 123456789012345678901234567890"},
      {"-123456789012345678901234567890", "large -123456789012345678901234567890"},
      {"000000000000000000000000000042", "int 42"},
      // radix literals
      {"16rff", "int 255"},
      {"16RFF", "int 255"},
      {" -16rFf ", "int -255"},
      {"2r101", "int 5"},
      {"36rz", "int 35"},
      {"16r", "int 0"},
      {"016r10", "int 16"},
      {"36rZZZZZZZZZZZZZZ", "large 6140942214464815497215"},
      {"2r" + ones64, "large 18446744073709551615"},
      {"-16r80000000", "int -2147483648"},
      {"r10", "not numeric"},
      {"1r1", "not numeric"},
      {"37r1", "not numeric"},
      {"10ra", "not numeric"},
      {"16rfg", "not numeric"},
      {"16r ff", "not numeric"},
      {"16r-1", "not numeric"},
      {"16r1.5", "not numeric"},
      // reals
      {"5.", real_text(5.0)},
      {".5", real_text(0.5)},
      {"+.5", real_text(0.5)},
      {"-.5", real_text(-0.5)},
      {"5e0", real_text(5.0)},
      {"1.5E3", real_text(1500.0)},
      {"-2.5e-3", real_text(-0.0025)},
      {"0.1", real_text(0.1)},
      {"3.14159265358979", real_text(3.14159265358979)},
      {".", "not numeric"},
      {"e5", "not numeric"},
      {"1e", "not numeric"},
      {"1e+", "not numeric"},
      {"1e5x", "not numeric"},
      {"1.2.3", "not numeric"},
      // digits past 2^53 only scale the mantissa
      {"12345678901234567890.5", real_text(1.2345678901234567e19)},
      // 5^|S| is formed in doubles, so large scales carry its rounding
      {"1e308", real_text(1.0000000000000006e308)},
      {"1e300", real_text(1.0000000000000006e300)},
      // the 309 limits count significant digits, not leading zeros
      {"1e309", "not numeric"},
      {"10e308", "not numeric"},
      {"0001e308", real_text(1.0000000000000006e308)},
      {"9e308", real_text(DBL_MAX)},
      // beyond the largest real the value saturates; no text is an infinity
      {"1.8e308", real_text(DBL_MAX)},
      {"-9e308", real_text(-DBL_MAX)},
      {"inf", "not numeric"},
      {"-infinity", "not numeric"},
      {"nan", "not numeric"},
      {"1e-400", real_text(0.0)},
      {"-1e-400", real_text(0.0)},
      // below the smallest normalised double
      {"1e-308", real_text(0.0)},
      {"3e-308", real_text(2.9999999999999982e-308)},
  };
  for (const ParseCase& c : cases) {
    NumericValue v;
    // The value is described only after a successful parse, since nothing has set it before the
    // call.
    std::string got = parse_numeric_string(str(c.input), &v) ? describe(v) : "not numeric";
    EXPECT_EQ(got, c.expected) << "input '" << c.input << "'";
  }
}

TEST_F(ConvertTest, LargeIntegersFromStringsAreNormalised) {
  // The size estimate leaves leading zero digits; 2^32 needs three digits.
  Descriptor x = large("0000000000000000000000000004294967296");
  // The raw pointers into the block are finished with before the next large() allocates, because a
  // collection may move blocks.
  const LargeIntBlock* b = block<LargeIntBlock>(x.val);
  ASSERT_EQ(large_digit_count(x.val), 3u);
  // The number starts at msd_index, not at the front of the array. In base 65536, 2^32 is 1, 0, 0.
  const uint16_t* d = b->digits + b->msd_index;
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 0);
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(b->sign, 0);

  Descriptor y = large("2147483648");
  ASSERT_EQ(large_digit_count(y.val), 2u);
  // 2^31 is 0x8000 * 65536 + 0, so the leading digit has its top bit set and is still stored as a
  // plain magnitude; the sign is kept apart.
  EXPECT_EQ(large_first_digit(y.val)[0], 0x8000);
  EXPECT_EQ(large_first_digit(y.val)[1], 0);
  EXPECT_EQ(block<LargeIntBlock>(large("-2147483649").val)->sign, 1);
}

// ---- the conversion routines

using Probe = std::string (*)(const Descriptor&);

// The probes bring routines with different output types to one signature, so that a table row can
// hold any of them. The output is read only on success; a refusal becomes "fail".
std::string probe_integer(const Descriptor& d) {
  int32_t i;
  return to_integer(d, &i) ? "int " + std::to_string(i) : "fail";
}
std::string probe_exact(const Descriptor& d) {
  int32_t i;
  return to_exact_integer(d, &i) ? "int " + std::to_string(i) : "fail";
}
std::string probe_real(const Descriptor& d) {
  double x;
  return to_real(d, &x) ? real_text(x) : "fail";
}
// Expects whole numbers of any size: 99999999999 comes back as a large integer, but 3.0 is
// refused.
std::string probe_any(const Descriptor& d) {
  Descriptor r;
  return to_any_integer(d, &r) ? describe(r) : "fail";
}
// Expects fractions to be dropped towards zero and large results to be widened: -7.9 gives -7 and
// 1e20 gives a large integer.
std::string probe_truncated(const Descriptor& d) {
  Descriptor r;
  return to_truncated_integer(d, &r) ? describe(r) : "fail";
}
std::string probe_numeric(const Descriptor& d) {
  Descriptor r;
  return to_numeric(d, &r) ? describe(r) : "fail";
}
std::string probe_real_value(const Descriptor& d) {
  Descriptor r;
  return to_real_value(d, &r) ? describe(r) : "fail";
}
std::string probe_string(const Descriptor& d) {
  Descriptor r;
  return to_string(d, &r) ? describe(r) : "fail";
}
std::string probe_cset(const Descriptor& d) {
  Descriptor r;
  return to_cset(d, &r) ? describe(r) : "fail";
}

// The routine name only labels a failure message; the probe decides what runs, so the two must be
// kept in agreement. The input is a spec for value(), the expected text is in the form of
// describe() or "fail".
struct ConversionCase {
  const char* routine;
  Probe probe;
  const char* input;
  const char* expected;
};

TEST_F(ConvertTest, ConversionRoutines) {
  // Several rows pass through an intermediate text. The cset of "21" becomes the string "12" in
  // code order and then the integer 12; the real 0.5 becomes "0.5" and then the cset ".05", as the
  // point sorts before the digits. For 2147483647.5 the two truncating routines differ: to_integer
  // fails, while to_truncated_integer gives 2147483647.
  const ConversionCase cases[] = {
      {"to_integer", probe_integer, "i:-7", "int -7"},
      {"to_integer", probe_integer, "r:3.99", "int 3"},
      {"to_integer", probe_integer, "r:-3.99", "int -3"},
      {"to_integer", probe_integer, "r:2147483647.0", "int 2147483647"},
      {"to_integer", probe_integer, "r:-2147483648.0", "int -2147483648"},
      {"to_integer", probe_integer, "r:2147483648.0", "fail"},
      {"to_integer", probe_integer, "r:2147483647.5", "fail"},
      {"to_integer", probe_integer, "s:3.7", "int 3"},
      {"to_integer", probe_integer, "s: 42 ", "int 42"},
      {"to_integer", probe_integer, "s:1e10", "fail"},
      {"to_integer", probe_integer, "s:99999999999", "fail"},
      {"to_integer", probe_integer, "L:99999999999", "fail"},
      {"to_integer", probe_integer, "c:21", "int 12"},
      {"to_integer", probe_integer, "s:abc", "fail"},
      {"to_integer", probe_integer, "n", "fail"},
      {"to_integer", probe_integer, "list", "fail"},

      {"to_exact_integer", probe_exact, "i:5", "int 5"},
      {"to_exact_integer", probe_exact, "s:16r10", "int 16"},
      {"to_exact_integer", probe_exact, "r:3.0", "fail"},
      {"to_exact_integer", probe_exact, "s:3.0", "fail"},
      {"to_exact_integer", probe_exact, "s:99999999999", "fail"},
      {"to_exact_integer", probe_exact, "L:99999999999", "fail"},

      {"to_any_integer", probe_any, "s:99999999999", "large 99999999999"},
      {"to_any_integer", probe_any, "L:-99999999999", "large -99999999999"},
      {"to_any_integer", probe_any, "c:7", "int 7"},
      {"to_any_integer", probe_any, "r:3.0", "fail"},
      {"to_any_integer", probe_any, "s:3.0", "fail"},

      {"to_truncated_integer", probe_truncated, "r:1e20", "large 100000000000000000000"},
      {"to_truncated_integer", probe_truncated, "r:-1e20", "large -100000000000000000000"},
      {"to_truncated_integer", probe_truncated, "r:-7.9", "int -7"},
      {"to_truncated_integer", probe_truncated, "r:2147483647.5", "int 2147483647"},
      {"to_truncated_integer", probe_truncated, "r:-2147483648.5", "int -2147483648"},
      {"to_truncated_integer", probe_truncated, "r:4294967296.75", "large 4294967296"},
      {"to_truncated_integer", probe_truncated, "s:1.5e10", "large 15000000000"},
      {"to_truncated_integer", probe_truncated, "s:x", "fail"},
      // a real that is not finite has no integer
      {"to_integer", probe_integer, "r:inf", "fail"},
      {"to_integer", probe_integer, "r:nan", "fail"},
      {"to_truncated_integer", probe_truncated, "r:inf", "fail"},
      {"to_truncated_integer", probe_truncated, "r:-inf", "fail"},
      {"to_truncated_integer", probe_truncated, "r:nan", "fail"},

      {"to_real", probe_real, "i:-3", "real -3"},
      {"to_real", probe_real, "L:18446744073709551616", "real 1.8446744073709552e+19"},
      {"to_real", probe_real, "s:99999999999", "real 99999999999"},
      {"to_real", probe_real, "c:5.", "real 0.5"},
      {"to_real", probe_real, "s:.", "fail"},
      {"to_real", probe_real, "n", "fail"},

      {"to_real_value", probe_real_value, "s:16rff", "real 255"},
      {"to_numeric", probe_numeric, "s:12", "int 12"},
      {"to_numeric", probe_numeric, "s:1.5", "real 1.5"},
      {"to_numeric", probe_numeric, "s:2147483648", "large 2147483648"},
      {"to_numeric", probe_numeric, "r:2.5", "real 2.5"},
      {"to_numeric", probe_numeric, "c:", "fail"},

      {"to_string", probe_string, "i:-2147483648", "string -2147483648"},
      {"to_string", probe_string, "r:100000.0", "string 1.e+5"},
      {"to_string", probe_string, "c:hello", "string ehlo"},
      {"to_string", probe_string, "c:", "string "},
      {"to_string", probe_string, "L:100000000000000000000", "string 100000000000000000000"},
      {"to_string", probe_string, "L:-18446744073709551616", "string -18446744073709551616"},
      {"to_string", probe_string, "r:-inf", "string -inf"},
      {"to_string", probe_string, "n", "fail"},
      {"to_string", probe_string, "list", "fail"},

      {"to_cset", probe_cset, "s:hello", "cset ehlo"},
      {"to_cset", probe_cset, "i:1231", "cset 123"},
      {"to_cset", probe_cset, "r:0.5", "cset .05"},
      {"to_cset", probe_cset, "s:", "cset "},
      {"to_cset", probe_cset, "n", "fail"},
  };
  // Each input is built just before its probe runs, so no descriptor has to outlast the
  // allocations of other rows.
  for (const ConversionCase& c : cases)
    EXPECT_EQ(c.probe(value(c.input)), c.expected) << c.routine << " of " << c.input;
}

TEST_F(ConvertTest, NewValuesAreMadeOnlyWhereNeeded) {
  // Strings and csets come back as they are; reals become new blocks.
  Descriptor s = str("abc"), out;
  ASSERT_TRUE(to_string(s, &out));
  // same_desc compares the descriptors themselves, so an equal copy at another address would not
  // pass.
  EXPECT_TRUE(same_desc(out, s));
  Descriptor c = value("c:xy");
  ASSERT_TRUE(to_cset(c, &out));
  EXPECT_TRUE(same_desc(out, c));
  Descriptor r = value("r:2.5");
  ASSERT_TRUE(to_numeric(r, &out));
  EXPECT_NE(out.val, r.val);
  ASSERT_TRUE(to_cset(str("ab"), &out));
  EXPECT_EQ(block<CsetBlock>(out.val)->size, -1);  // not counted yet

  // A result may be written over its argument.
  Descriptor d = value("c:ba");
  // With input and output in one variable, the routine must have finished reading the argument
  // before it stores the result.
  ASSERT_TRUE(to_string(d, &d));
  EXPECT_EQ(describe(d), "string ab");
}

TEST_F(ConvertTest, BufferedConversionsLeaveTheRegionsAlone) {
  // The total is compared again after the loop; equality shows that neither the conversions to
  // strings nor the texts needed on the way to csets used the string region.
  const uint32_t strings = storage_stats.string_total;
  for (const char* spec : {"i:-12", "r:0.25", "c:zyx"}) {
    Descriptor v = value(spec), out;
    // Taken after value() has run, because the real and the cset specs allocate a block of their
    // own.
    const uint32_t blocks_with_value = storage_stats.block_total;
    ConversionBuffer buf;
    ASSERT_TRUE(to_string_in(v, &out, buf));
    // Only the bounds are checked: the text may begin anywhere in the buffer, not necessarily at
    // its start.
    EXPECT_GE(string_chars(out), buf.addr()) << spec;
    EXPECT_LE(string_chars(out) + string_length(out), buf.addr() + CONVERSION_BUFFER_SIZE) << spec;
    CsetBuffer cs;
    ASSERT_TRUE(to_cset_in(v, &out, cs));
    EXPECT_EQ(storage_stats.block_total, blocks_with_value) << spec;
  }
  EXPECT_EQ(storage_stats.string_total, strings);

  // A large integer's text is always built in the string region.
  ConversionBuffer buf;
  Descriptor out;
  ASSERT_TRUE(to_string_in(large("12345678901234567890"), &out, buf));
  EXPECT_EQ(text(out), "12345678901234567890");
  EXPECT_GT(storage_stats.string_total, strings);
}

TEST_F(ConvertTest, CsetBufferIsRefilledFromScratch) {
  CsetBuffer cs;
  Descriptor out;
  ASSERT_TRUE(to_cset_in(str("abc"), &out, cs));
  // Plants a member count as if the first cset had been counted. The second conversion has to drop
  // both this 3 and the old members b and c, or the checks below would see them.
  block<CsetBlock>(cs.block())->size = 3;
  ASSERT_TRUE(to_cset_in(str("xa"), &out, cs));
  EXPECT_EQ(out.val, cs.block());
  EXPECT_EQ(members(out.val), "ax");
  EXPECT_EQ(block<CsetBlock>(out.val)->size, -1);
}

TEST_F(ConvertTest, DefaultingForms) {
  int32_t i;
  // Null alone selects the default. Any other value is converted, and one that cannot be converted
  // makes the call fail instead of falling back to 9.
  ASSERT_TRUE(default_integer(NULL_DESC, 9, &i));
  EXPECT_EQ(i, 9);
  ASSERT_TRUE(default_integer(str("4"), 9, &i));
  EXPECT_EQ(i, 4);
  EXPECT_FALSE(default_integer(str("four"), 9, &i));

  ConversionBuffer buf;
  Descriptor fill = str(" "), out;
  ASSERT_TRUE(default_string_in(NULL_DESC, fill, &out, buf));
  EXPECT_TRUE(same_desc(out, fill));
  ASSERT_TRUE(default_string_in(make_int(7), fill, &out, buf));
  EXPECT_EQ(text(out), "7");
  // The empty string is a value, not an omitted argument.
  ASSERT_TRUE(default_string_in(str(""), fill, &out, buf));
  EXPECT_EQ(string_length(out), 0u);

  CsetBuffer cs;
  // The default is given as a block address, not a descriptor, so the result is compared with a
  // descriptor made around that same block.
  ASSERT_TRUE(default_cset_in(NULL_DESC, cset_digits, &out, cs));
  EXPECT_TRUE(same_desc(out, make_block_value(TC_CSET, cset_digits)));
  ASSERT_TRUE(default_cset_in(str("q"), cset_digits, &out, cs));
  EXPECT_EQ(members(out.val), "q");
  EXPECT_FALSE(default_cset_in(value("list"), cset_digits, &out, cs));
}

TEST_F(ConvertTest, NulStrings) {
  // Characters that end at the region's free place get the NUL in place;
  // others are copied first. Either way the NUL is counted.
  Descriptor newest = str("abc");
  const uint32_t before = storage_stats.string_total;
  Descriptor out;
  ASSERT_TRUE(to_nul_string(newest, &out));
  EXPECT_EQ(string_chars(out), string_chars(newest));
  // Exactly one byte is added, the NUL, since the three characters stay where they are.
  EXPECT_EQ(storage_stats.string_total, before + 1);
  // The explicit length 4 takes in the literal's own terminator; a plain "abc" would have three
  // characters and compare unequal.
  EXPECT_EQ(text(out), std::string("abc", 4));

  Descriptor older = str("xyz");
  // Moves the free place past "xyz". A NUL written in place would now overwrite the first byte of
  // "later", so a copy is required.
  str("later");
  ASSERT_TRUE(to_nul_string(older, &out));
  EXPECT_NE(string_chars(out), string_chars(older));
  EXPECT_EQ(text(out), std::string("xyz", 4));

  ASSERT_TRUE(to_nul_string(make_int(15), &out));
  EXPECT_EQ(text(out), std::string("15", 3));
  EXPECT_FALSE(to_nul_string(NULL_DESC, &out));
}

struct PositionCase {
  int32_t position, length, expected;  // expected 0: the conversion fails
};

TEST_F(ConvertTest, Positions) {
  // Valid results run from 1 to length + 1, and a position of zero or less counts from the end as
  // position + length + 1: -5 in length 5 gives 1, 0 gives 6, and -6 gives 0, which is refused.
  // The INT32_MIN rows guard the arithmetic: with length INT32_MAX the sum is exactly 0, but
  // length + 1 alone does not fit 32 bits.
  const PositionCase cases[] = {
      {1, 5, 1},  {0, 5, 6},  {-5, 5, 1}, {-1, 5, 5}, {6, 5, 6},
      {-6, 5, 0}, {7, 5, 0},  {0, 0, 1},  {1, 0, 1},  {-1, 0, 0},
      {2, 0, 0},  {INT32_MIN, 5, 0},      {INT32_MIN, INT32_MAX, 0},
  };
  for (const PositionCase& c : cases) {
    int32_t p = 0;
    bool ok = to_position(c.position, c.length, &p);
    // Zero can stand for failure because no valid position is below 1.
    EXPECT_EQ(ok ? p : 0, c.expected) << c.position << " in length " << c.length;
  }
}

// ---- texts

struct RealTextCase {
  double x;
  const char* expected;
};

TEST_F(ConvertTest, RealTexts) {
  // The texts carry at most eight significant digits: 123456789 becomes 123456790.0. Rounding
  // comes before the choice of form, so 99999999.5 turns into 1.e+8 rather than a row of nines.
  // The exponent form keeps its point even with no digits after it, and negative zero loses its
  // sign.
  const RealTextCase cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {0.0, "0.0"},
      {-0.0, "0.0"},
      {-2.5, "-2.5"},
      {10000.0, "10000.0"},
      {100000.0, "1.e+5"},
      {150000.0, "150000.0"},
      {123456789.0, "123456790.0"},
      {12345678.9, "12345679.0"},
      {99999999.5, "1.e+8"},   // rounding carries into a new digit
      {9999999.99, "1.e+7"},
      {1234567890123.0, "1.2345679e+12"},
      {0.0001, "0.0001"},
      {0.001, "0.001"},
      {0.000015, "1.5e-5"},
      {-0.00001, "-1.e-5"},
      {1e10, "1.e+10"},
      {1.234e15, "1.234e+15"},
      {3.14159265358979, "3.1415927"},
      {1e300, "1.e+300"},
      {DBL_MAX, "1.7976931e+308"},
      {2.2250738585072014e-308, "2.2250739e-308"},
      // only damaged icode holds these; their texts are fixed
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {NAN, "nan"},
      {-NAN, "nan"},
  };
  for (const RealTextCase& c : cases) {
    ConversionBuffer buf;
    // The text is copied out while buf is still alive, since the returned string may lie inside
    // it.
    EXPECT_EQ(text(format_real(c.x, buf)), c.expected) << c.x;
  }
}

TEST_F(ConvertTest, IntegerTexts) {
  // INT32_MIN is the row to keep: its magnitude, 2147483648, has no int32_t, so negating first and
  // then producing digits would overflow.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0"}, {7, "7"}, {-1, "-1"}, {2147483647, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const auto& [i, expected] : cases) {
    ConversionBuffer buf;
    EXPECT_EQ(text(format_integer(i, buf)), expected);
  }
}

TEST_F(ConvertTest, RealsFromLargeIntegers) {
  double x;
  // The magnitude is 2^53 + 1, halfway between the doubles 2^53 and 2^53 + 2. The expected result
  // is the one with the even mantissa, 2^53.
  ASSERT_TRUE(to_real(large("-9007199254740993"), &x));
  EXPECT_EQ(x, -9007199254740992.0);
  // A large integer beyond the real range ends the program.
  Descriptor huge = large(("2r1" + std::string(1024, '0')).c_str());
  // The statement runs in a child process, so the exit ends only the child and the test carries
  // on.
  EXPECT_EXIT(to_real(huge, &x), ::testing::ExitedWithCode(1), "Run-time error 204");
}

TEST_F(ConvertTest, ExhaustedStorage) {
  // With both regions full of live data and no room for another region, a
  // conversion that must allocate ends the program with the allocator's
  // error, except to_truncated_integer, which fails.
  Roots<4> held;
  // The arguments are made before storage is filled, as nothing could be allocated for them
  // afterwards. Being rooted, they and the filler below survive any collection the allocator
  // tries.
  held[0] = value("r:1e30");
  held[1] = str("99999999999");
  const uint64_t saved_limit = heap_limit();
  heap_set_limit(heap_in_use());
  // Measured after the strings above exist, so that a single string of this length uses up exactly
  // what is left.
  const uint32_t room = region_room(string_region);
  held[2] = make_string(room, alloc_string_from(nullptr, room));
  // The loop below makes each new element hold the previous one as its key. The whole chain hangs
  // from this one root and stays live until alloc_set_elem returns 0.
  held[3] = NULL_DESC;
  while (addr_t e = alloc_set_elem(held[3], 0)) held[3] = make_block_value(TC_SET_ELEM, e);

  Descriptor out;
  EXPECT_EXIT(to_string(make_int(12), &out), ::testing::ExitedWithCode(1),
              "Run-time error 306");
  // Expects the block error and not the string error 306, although the string region is full too:
  // the integer's text on the way to the cset must not need that region.
  EXPECT_EXIT(to_cset(make_int(12), &out), ::testing::ExitedWithCode(1), "Run-time error 307");
  EXPECT_EXIT(to_any_integer(held[1], &out), ::testing::ExitedWithCode(1),
              "Run-time error 307");
  // Cleared so that the 307 checked below can only come from the call in between. The exits above
  // happened in child processes and left this state alone.
  error_state.pending_number = 0;
  // 1e30 is far outside the 32-bit range, so its integer needs a large-integer block, which cannot
  // be had.
  EXPECT_FALSE(to_truncated_integer(held[0], &out));
  EXPECT_EQ(error_state.pending_number, 307);
  // Puts the limit back for whatever runs next. The checks above are EXPECT forms, which do not
  // return early, so a failure there still reaches this line.
  heap_set_limit(saved_limit);
}

TEST_F(ConvertTest, BuffersAreDistinctAndOutliveDroppedCoexpressions) {
  ConversionBuffer a, b;
  EXPECT_NE(a.addr(), b.addr());
  Descriptor one = format_integer(1, a);
  format_integer(2, b);
  // The first text must still read "1" after the second buffer has been written, which shared
  // storage would break.
  EXPECT_EQ(text(one), "1");

  // Buffers taken by a co-expression that has since been freed (its frames
  // never end) are reused rather than lost.
  const addr_t saved = current_coexpr;
  current_coexpr = 0x00fe0000;  // on no list of live co-expressions
  std::set<addr_t> dropped;
  // Built in place and never destroyed, as on an abandoned native stack.
  alignas(ConversionBuffer) static unsigned char abandoned[20][sizeof(ConversionBuffer)];
  // Placement new without a destructor call leaves all twenty buffers taken, so the only way to
  // get their addresses back is to reclaim them from the vanished owner.
  for (auto& place : abandoned) dropped.insert((new (place) ConversionBuffer)->addr());
  // Restored before more buffers are requested, so that the new ones belong to the running
  // co-expression and not to the dropped one.
  current_coexpr = saved;
  std::vector<ConversionBuffer*> held;
  bool reused = false;
  // The bound makes the test fail in finite time if the abandoned buffers are never handed out
  // again.
  for (int i = 0; i < 10000 && !reused; ++i) {
    // Each buffer is kept until the end. If it were released at once, the same one could be handed
    // out on every turn and the loop might never reach a dropped address.
    held.push_back(new ConversionBuffer);
    reused = dropped.count(held.back()->addr()) != 0;
  }
  EXPECT_TRUE(reused);
  for (ConversionBuffer* h : held) delete h;
}

}  // namespace
}  // namespace tarn
