// Type conversions, the numeric-string grammar and the texts of integers,
// reals and csets.
#include "convert.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "blocks.h"
#include "errors.h"
#include "frames.h"
#include "large.h"
#include "roots.h"
#include "routine.h"
#include "storage.h"

namespace tarn {

namespace {

// Conversion and cset buffers are slots of one pool in static data. A slot
// goes back when the frame that declared it ends; a co-expression dropped
// while suspended never ends its frames, so a slot is also reclaimed once the
// co-expression that took it has been freed.
constexpr uint32_t SLOT_BYTES = 264;
// Text buffers and cset buffers draw on the same pool, so a slot must be large enough for either.
static_assert(SLOT_BYTES >= CONVERSION_BUFFER_SIZE && SLOT_BYTES >= sizeof(CsetBlock));

// Bookkeeping for one buffer. The arena address stays the same for the slot's whole life; only the
// owner and the flag change.
struct Slot {
  addr_t addr;
  addr_t owner;  // the co-expression running when it was taken
  bool in_use;
};
// Entries are never removed, so a buffer can keep its index even when the vector grows and moves
// them.
std::vector<Slot> slots;
// Indices of the slots not in use, taken from the back, so the slot returned last is reused first.
std::vector<uint32_t> free_slots;

// Collects the addresses of all co-expressions still on the list, then frees each used slot whose
// owner is no longer among them. This walks everything, so take_slot does it only when the free
// list is empty.
void reclaim_abandoned_slots() {
  std::unordered_set<addr_t> live;
  for (addr_t c = coexpr_list; c; c = block<CoexprBlock>(c)->next_coexpr) live.insert(c);
  for (uint32_t i = 0; i < slots.size(); ++i) {
    Slot& s = slots[i];
    // &main (and the time before it exists) is never freed.
    if (s.in_use && s.owner && s.owner != main_coexpr && !live.count(s.owner)) {
      s.in_use = false;
      free_slots.push_back(i);
    }
  }
}

// Tries the free list, then reclaiming, and only then allocates more static data.
uint32_t take_slot() {
  if (free_slots.empty()) reclaim_abandoned_slots();
  if (free_slots.empty()) {
    // Grows by half but by at least 8, so the pool goes 8, 16, 24, 36.
    size_t grow = std::max<size_t>(8, slots.size() / 2);
    for (size_t k = 0; k < grow; ++k) {
      free_slots.push_back(uint32_t(slots.size()));
      slots.push_back({static_alloc(SLOT_BYTES), 0, false});
    }
  }
  uint32_t i = free_slots.back();
  free_slots.pop_back();
  slots[i].in_use = true;
  // Recorded at every taking, since a reused slot may pass to another co-expression. It is 0
  // before the first one exists.
  slots[i].owner = current_coexpr;
  return i;
}

void give_slot(uint32_t i) {
  if (!slots[i].in_use) return;  // reclaimed already
  slots[i].in_use = false;
  free_slots.push_back(i);
}

// Codes 9 to 13 are tab, line feed, vertical tab, form feed and carriage return.
bool is_blank(unsigned c) { return c == ' ' || (c >= 9 && c <= 13); }
bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

// Below this bound a double holds every integer exactly, so the parser stops collecting digits
// once the mantissa reaches it.
constexpr double TWO_TO_53 = 9007199254740992.0;
constexpr double MIN_INT_REAL = -2147483648.0;
constexpr double MAX_INT_REAL = 2147483647.0;
constexpr int64_t REAL_DIGIT_LIMIT = 309;
// Exponents are accumulated up to this much; anything larger is far past the
// real range either way.
constexpr int64_t EXPONENT_CAP = 1000000000;

// Ends the program with the error the allocator recorded.
[[noreturn]] void storage_exhausted() { run_error_fatal(0); }

// The outcome of digits_to_large, as a numeric value.
bool digits_outcome(DigitsOutcome outcome, const Descriptor& d, NumericValue* out) {
  // Running out of storage must not look like a string that is not numeric, so it ends the program
  // instead of returning false.
  if (outcome == DIGITS_NO_STORAGE) storage_exhausted();
  if (outcome == DIGITS_NOT_NUMERIC) return false;
  // digits_to_large can give a plain integer, and then the value is reported with the integer
  // type.
  if (is_int(d)) {
    out->type = TC_INTEGER;
    out->integer = int32_t(d.val);
  } else {
    out->type = TC_LARGE_INT;
    out->large = block_of(d);
  }
  return true;
}

// M × 10^S for the mantissa and decimal scale of a numeric string, with
// 5^|S| formed by binary powering and the power of two applied by scaling.
double scale_decimal(double m, int64_t s) {
  // For s = 3 the loop makes p = 5, then b = 25, then p = 125. The later scaling by 2^3 completes
  // the factor 1000.
  double p = 1.0, b = 5.0;
  for (uint64_t k = uint64_t(s < 0 ? -s : s); k != 0;) {
    if (k & 1) p *= b;
    k >>= 1;
    // Squared only while bits remain, which avoids a last squaring that nothing would use.
    if (k != 0) b *= b;
  }
  // A negative scale divides once by 5^|s| instead of multiplying by an inexact reciprocal.
  double v = s > 0 ? m * p : s < 0 ? m / p : m;
  if (v == 0.0) return v;
  // Decided on the binary exponent, so that no overflow or underflow is
  // ever raised: V × 2^S lies in [2^(e+S), 2^(e+S+1)).
  int64_t e = int64_t(std::ilogb(v)) + s;
  if (e > DBL_MAX_EXP - 1) return DBL_MAX;
  if (e < DBL_MIN_EXP - 1) return 0.0;
  return std::ldexp(v, int(s));
}

// The numeric value of a string, or of a cset taken as the string of its
// members; false for any other type.
bool numeric_of(const Descriptor& d, NumericValue* v) {
  if (is_qualifier(d)) return parse_numeric_string(d, v);
  if (d.tag != TAG_CSET) return false;
  // Holds the cset's members as text, and must live until the parse on the next line is done.
  ConversionBuffer buf;
  return parse_numeric_string(format_cset(block_of(d), buf), v);
}

// The test is made before truncation, so 2147483647.5 counts as outside. A NaN fails both
// comparisons.
bool real_in_int_range(double x) { return x >= MIN_INT_REAL && x <= MAX_INT_REAL; }

// Drops the fraction toward zero. Outside the 32-bit range the value becomes a large integer, and
// that routine's outcome is returned.
bool truncate_real(double x, Descriptor* out) {
  if (real_in_int_range(x)) {
    *out = make_int(int32_t(x));
    return true;
  }
  return real_to_large(x, out);
}

// Ends the program when storage runs out, because callers use its result without a check.
// produce_real raises the error and returns a status instead.
Descriptor new_real(double x) {
  addr_t blk = alloc_real(x);
  if (!blk) storage_exhausted();
  return make_block_value(TC_REAL, blk);
}

}  // namespace

// args[0] is written only after the block exists, so on failure it keeps its former content.
int produce_real(Descriptor* args, double x) {
  if (!std::isfinite(x)) {
    run_error(204);
    return STATUS_FAIL;
  }
  addr_t blk = alloc_real(x);
  if (!blk) return raise_pending_error();
  args[0] = make_block_value(TC_REAL, blk);
  return STATUS_SUCCEED;
}

namespace {

// Only adds members: it neither clears the set nor updates size, so the caller must supply an
// empty one. A repeated character just sets the same bit again.
void fill_cset(addr_t cset, const Descriptor& s) {
  CsetBlock* c = block<CsetBlock>(cset);
  const unsigned char* p = string_bytes(s);
  for (uint32_t i = 0, n = string_length(s); i < n; ++i) cset_add(c, p[i]);
}

}  // namespace

// addr_ is read through slot_, so slot_ has to be declared first in the class. The address is
// copied because slots may grow later.
ConversionBuffer::ConversionBuffer() : slot_(take_slot()), addr_(slots[slot_].addr) {}
ConversionBuffer::~ConversionBuffer() { give_slot(slot_); }

// A reused slot still holds old content, so the whole block is cleared before use. The size is set
// to -1 instead of a count, as members are added without counting.
CsetBuffer::CsetBuffer() : slot_(take_slot()), addr_(slots[slot_].addr) {
  CsetBlock* c = tarn::block<CsetBlock>(addr_);
  std::memset(c, 0, sizeof *c);
  c->kind = TC_CSET;
  c->size = -1;
}
CsetBuffer::~CsetBuffer() { give_slot(slot_); }

// Accepts blanks, a sign, digits, then either a radix part or an optional fraction and exponent,
// then blanks. "12.5" gives mantissa 125 and scale -1, which scale_decimal turns into 125 / 5 = 25
// and then 25 / 2 = 12.5. After false, out must not be read, as its type may already be set.
bool parse_numeric_string(const Descriptor& str, NumericValue* out) {
  const uint32_t n = string_length(str);
  const unsigned char* s = string_bytes(str);
  // Past the end of the string every character reads as a blank.
  auto at = [&](uint32_t i) -> unsigned { return i < n ? s[i] : ' '; };

  uint32_t i = 0;
  while (i < n && is_blank(s[i])) ++i;
  // An empty or all-blank string is not numeric.
  if (i == n) return false;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';

  // Kept so that digits_to_large can read the digits again when the mantissa cannot hold them all.
  const uint32_t first_digit = i;
  double mantissa = 0.0;  // M
  uint32_t low = 0;       // L, the 32-bit accumulator
  int64_t scale = 0;      // S, the decimal scale
  // Counts the digits from the first nonzero one on; with the scale it gives the decimal
  // magnitude.
  int64_t significant = 0;
  uint32_t seen = 0;
  for (; is_digit(at(i)); ++i) {
    unsigned d = at(i) - '0';
    ++seen;
    if (mantissa < TWO_TO_53) {
      mantissa = mantissa * 10 + d;
      low = low * 10 + d;
      if (mantissa > 0) ++significant;
    } else {
      // A digit past the exact range is dropped and counted as a factor of 10. Of
      // 123456789012345678901 the first 17 digits are kept and scale becomes 4.
      ++scale;
    }
  }

  if (at(i) == 'r' || at(i) == 'R') {
    // The digits before the r are the radix, as in 16rFF. Without any, the mantissa is 0 and the
    // string is refused here.
    if (mantissa < 2 || mantissa > 36) return false;
    Descriptor digits = make_string(n - (i + 1), string_chars(str) + i + 1);
    Descriptor result;
    return digits_outcome(digits_to_large(digits, int(mantissa), negative, &result), result, out);
  }

  bool real = false;
  if (at(i) == '.') {
    real = true;
    for (++i; is_digit(at(i)); ++i) {
      unsigned d = at(i) - '0';
      ++seen;
      // Further fraction digits are skipped without touching scale, since they no longer change
      // the magnitude.
      if (mantissa < TWO_TO_53) {
        mantissa = mantissa * 10 + d;
        low = low * 10 + d;
        --scale;
        if (mantissa > 0) ++significant;
      }
    }
  }
  // At least one digit is required before or after the point, so "5." and ".5" pass while "." and
  // a lone sign do not.
  if (seen == 0) return false;

  if (at(i) == 'e' || at(i) == 'E') {
    real = true;
    ++i;
    bool exp_negative = false;
    if (at(i) == '+' || at(i) == '-') exp_negative = at(i++) == '-';
    // An exponent mark must be followed by a digit, so "1e" is not numeric.
    if (!is_digit(at(i))) return false;
    int64_t e = 0;
    for (; is_digit(at(i)); ++i) e = std::min(e * 10 + (at(i) - '0'), EXPONENT_CAP);
    scale += exp_negative ? -e : e;
  }

  while (i < n && is_blank(s[i])) ++i;
  if (i < n) return false;

  if (!real) {
    // A nonzero scale means digits were dropped. Such strings, and values above 2147483647, are
    // read again as large integers.
    if (scale == 0 && mantissa <= MAX_INT_REAL) {
      out->type = TC_INTEGER;
      // The accumulator has not wrapped here, since the mantissa is within range. Negating it as
      // unsigned avoids signed arithmetic.
      out->integer = int32_t(negative ? 0u - low : low);
      return true;
    }
    Descriptor digits = make_string(n - first_digit, string_chars(str) + first_digit);
    Descriptor result;
    return digits_outcome(digits_to_large(digits, 10, negative, &result), result, out);
  }

  out->type = TC_REAL;
  // The sum is the number of digits before the decimal point. For 1e309 it is 310, and the string
  // is refused as not numeric.
  if (significant + scale > REAL_DIGIT_LIMIT) return false;
  // Too small for a real, so the result is zero, without the sign.
  if (significant + scale < -REAL_DIGIT_LIMIT) {
    out->real = 0.0;
    return true;
  }
  double v = scale_decimal(mantissa, scale);
  out->real = negative ? -v : v;
  return true;
}

bool to_real(const Descriptor& d, double* out) {
  if (is_int(d)) {
    *out = double(int32_t(d.val));
    return true;
  }
  if (d.tag == TAG_REAL) {
    *out = real_value(block_of(d));
    return true;
  }
  if (d.tag == TAG_LARGE_INT) {
    *out = large_to_real(d);
    return true;
  }
  NumericValue v;
  if (!numeric_of(d, &v)) return false;
  if (v.type == TC_INTEGER)
    *out = double(v.integer);
  else if (v.type == TC_LARGE_INT)
    *out = large_to_real(make_block_value(TC_LARGE_INT, v.large));
  else
    *out = v.real;
  return true;
}

// Reals and real-valued strings are truncated toward zero, so -3.9 gives -3. Large integers fail
// even when they come from a string.
bool to_integer(const Descriptor& d, int32_t* out) {
  if (is_int(d)) {
    *out = int32_t(d.val);
    return true;
  }
  double x;
  if (d.tag == TAG_REAL) {
    x = real_value(block_of(d));
  } else {
    NumericValue v;
    if (!numeric_of(d, &v) || v.type == TC_LARGE_INT) return false;
    if (v.type == TC_INTEGER) {
      *out = v.integer;
      return true;
    }
    x = v.real;
  }
  if (!real_in_int_range(x)) return false;
  *out = int32_t(x);
  return true;
}

// Unlike to_integer it refuses every real, even 3.0, so that arithmetic on such an operand stays
// real.
bool to_exact_integer(const Descriptor& d, int32_t* out) {
  if (is_int(d)) {
    *out = int32_t(d.val);
    return true;
  }
  NumericValue v;
  if (!numeric_of(d, &v) || v.type != TC_INTEGER) return false;
  *out = v.integer;
  return true;
}

// out may be the same descriptor as d, as in the arithmetic operators, because d is not read after
// out is written. On failure out is left alone.
bool to_any_integer(const Descriptor& d, Descriptor* out) {
  if (is_int(d) || d.tag == TAG_LARGE_INT) {
    *out = d;
    return true;
  }
  NumericValue v;
  if (!numeric_of(d, &v) || v.type == TC_REAL) return false;
  *out = v.type == TC_INTEGER ? make_int(v.integer) : make_block_value(TC_LARGE_INT, v.large);
  return true;
}

// Like to_any_integer, but a real or a real-valued string is truncated instead of refused.
bool to_truncated_integer(const Descriptor& d, Descriptor* out) {
  if (is_int(d) || d.tag == TAG_LARGE_INT) {
    *out = d;
    return true;
  }
  if (d.tag == TAG_REAL) return truncate_real(real_value(block_of(d)), out);
  NumericValue v;
  if (!numeric_of(d, &v)) return false;
  if (v.type == TC_REAL) return truncate_real(v.real, out);
  *out = v.type == TC_INTEGER ? make_int(v.integer) : make_block_value(TC_LARGE_INT, v.large);
  return true;
}

bool to_real_value(const Descriptor& d, Descriptor* out) {
  double x;
  if (!to_real(d, &x)) return false;
  *out = new_real(x);
  return true;
}

// Keeps the kind of number found. A real gets a new block even when d already is one.
bool to_numeric(const Descriptor& d, Descriptor* out) {
  if (is_int(d) || d.tag == TAG_LARGE_INT) {
    *out = d;
    return true;
  }
  if (d.tag == TAG_REAL) {
    *out = new_real(real_value(block_of(d)));
    return true;
  }
  NumericValue v;
  if (!numeric_of(d, &v)) return false;
  if (v.type == TC_INTEGER)
    *out = make_int(v.integer);
  else if (v.type == TC_LARGE_INT)
    *out = make_block_value(TC_LARGE_INT, v.large);
  else
    *out = new_real(v.real);
  return true;
}

bool to_string(const Descriptor& d, Descriptor* out) {
  if (is_qualifier(d)) {
    *out = d;
    return true;
  }
  if (d.tag == TAG_LARGE_INT) {
    if (!large_to_decimal(d, out)) storage_exhausted();
    return true;
  }
  // The text is formed here first and then copied to the string region, so the result outlives
  // this buffer.
  ConversionBuffer buf;
  Descriptor text;
  if (!to_string_in(d, &text, buf)) return false;
  addr_t chars = alloc_string(string_chars(text), string_length(text));
  if (!chars) storage_exhausted();
  *out = make_string(string_length(text), chars);
  return true;
}

// Integers, reals and csets are written into buf, and such a result is valid only as long as buf.
// Strings pass through unchanged, and a large integer goes to allocated storage because its digits
// have no fixed limit.
bool to_string_in(const Descriptor& d, Descriptor* out, ConversionBuffer& buf) {
  if (is_qualifier(d)) {
    *out = d;
    return true;
  }
  switch (d.tag) {
    case TAG_INTEGER: *out = format_integer(int32_t(d.val), buf); return true;
    case TAG_REAL: *out = format_real(real_value(block_of(d)), buf); return true;
    case TAG_CSET: *out = format_cset(block_of(d), buf); return true;
    case TAG_LARGE_INT:
      if (!large_to_decimal(d, out)) storage_exhausted();
      return true;
    default: return false;
  }
}

bool to_nul_string(const Descriptor& d, Descriptor* out) {
  // Rooted because the allocations below may collect and move the characters.
  Roots<1> roots;
  if (!to_string(d, &roots[0])) return false;
  const uint32_t n = string_length(roots[0]);
  // True when the string is the last thing in the current string region and a byte is left after
  // it, so the NUL can be added without a copy.
  auto ends_at_free = [&] {
    const Region* r = region(string_region);
    return string_chars(roots[0]) + n == r->free && r->free < r->end;
  };
  // The reservation keeps a collection from separating the NUL from the
  // characters it follows.
  if (ends_at_free() && reserve_string(1) && ends_at_free()) {
    host_ptr(alloc_string(0, 1))[0] = 0;
  } else {
    addr_t chars = alloc_string(0, n + 1);
    if (!chars) storage_exhausted();
    // The source is looked up after the allocation, through the root, so a move of the string does
    // no harm.
    std::memcpy(host_ptr(chars), string_bytes(roots[0]), n);
    host_ptr(chars)[n] = 0;
    roots[0] = make_string(n, chars);
  }
  *out = make_string(n + 1, string_chars(roots[0]));
  return true;
}

bool to_cset(const Descriptor& d, Descriptor* out) {
  if (d.tag == TAG_CSET) {
    *out = d;
    return true;
  }
  Roots<1> roots;  // the string, which the block allocation may move
  ConversionBuffer buf;
  if (!to_string_in(d, &roots[0], buf)) return false;
  addr_t cset = alloc_cset();
  if (!cset) storage_exhausted();
  // Done after the allocation, reading the characters through the rooted descriptor.
  fill_cset(cset, roots[0]);
  *out = make_block_value(TC_CSET, cset);
  return true;
}

bool to_cset_in(const Descriptor& d, Descriptor* out, CsetBuffer& cs) {
  if (d.tag == TAG_CSET) {
    *out = d;
    return true;
  }
  ConversionBuffer buf;
  Descriptor s;
  if (!to_string_in(d, &s, buf)) return false;
  CsetBlock* c = block<CsetBlock>(cs.block());
  // Cleared again because the same buffer may serve more than one conversion.
  std::memset(c->bits, 0, sizeof c->bits);
  c->size = -1;
  fill_cset(cs.block(), s);
  *out = make_block_value(TC_CSET, cs.block());
  return true;
}

bool to_position(int32_t p, int32_t length, int32_t* out) {
  // In 64 bits, so that n + 1 cannot overflow. For length 5, -5 becomes 1, 0 becomes 6, 6 stays 6,
  // and both -6 and 7 fail.
  int64_t n = length;
  if (p < -n || p > n + 1) return false;
  *out = p > 0 ? p : int32_t(n + 1 + p);
  return true;
}

// Only the null value selects the default; any other value that cannot be converted still fails.
bool default_integer(const Descriptor& d, int32_t dflt, int32_t* out) {
  if (is_null(d)) {
    *out = dflt;
    return true;
  }
  return to_integer(d, out);
}

bool default_string_in(const Descriptor& d, const Descriptor& dflt, Descriptor* out,
                       ConversionBuffer& buf) {
  if (is_null(d)) {
    *out = dflt;
    return true;
  }
  return to_string_in(d, out, buf);
}

bool default_cset_in(const Descriptor& d, addr_t dflt, Descriptor* out, CsetBuffer& cs) {
  if (is_null(d)) {
    *out = make_block_value(TC_CSET, dflt);
    return true;
  }
  return to_cset_in(d, out, cs);
}

// Digits are written backwards from offset 256. For -42 the characters land at 253 to 255, so the
// result has length 3 and starts at offset 253.
Descriptor format_integer(int32_t i, ConversionBuffer& buf) {
  char* b = buf.chars();
  b[256] = 0;
  char* p = b + 256;
  // This value has no positive counterpart in 32 bits, so the negation below would overflow.
  if (i == INT32_MIN) {
    static const char smallest[] = "-2147483648";
    p -= sizeof smallest - 1;
    std::memcpy(p, smallest, sizeof smallest - 1);
  } else {
    uint32_t m = uint32_t(i < 0 ? -i : i);
    do {
      *--p = char('0' + m % 10);
      m /= 10;
    } while (m != 0);
    if (i < 0) *--p = '-';
  }
  return make_string(uint32_t(b + 256 - p), buf.addr() + uint32_t(p - b));
}

Descriptor format_real(double x, ConversionBuffer& buf) {
  char* start = buf.chars() + 1;
  // Arithmetic traps infinities and NaNs, so only hand-written or damaged
  // icode holds such a real; write, image and string all show it as one of
  // these fixed texts.
  if (!std::isfinite(x)) {
    const char* fixed = std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf";
    const uint32_t len = uint32_t(std::strlen(fixed));
    std::memcpy(start, fixed, len + 1);
    return make_string(len, buf.addr() + 1);
  }
  // Eight significant digits, correctly rounded: d.ddddddde±x, so that
  // |x| = 0.d1..d8 × 10^E with E one more than the printed exponent.
  char sci[32];
  std::snprintf(sci, sizeof sci, "%.7e", std::fabs(x));
  char digits[8];
  digits[0] = sci[0];
  std::memcpy(digits + 1, sci + 2, 7);
  // The exponent's sign is at index 10, after one digit, the point, seven digits and the e. For
  // 12.5 it reads +01, so e is 2, matching 0.125 × 10^2.
  int e = std::atoi(sci + 10) + 1;
  int n = 8;
  while (n > 1 && digits[n - 1] == '0') --n;

  char* p = start;
  // signbit also catches negative zero, whose sign is taken off again at the end.
  if (std::signbit(x)) *p++ = '-';
  // Exponent form is for numbers that would need more than four padding zeros before the point, or
  // more than three after it. 1.5e10 has n = 2 and e = 11 and prints as 1.5e+10, while 0.0001 has
  // e = -3 and is written out.
  if ((e >= 0 && e - n > 4) || e < -3) {
    *p++ = digits[0];
    *p++ = '.';
    for (int k = 1; k < n; ++k) *p++ = digits[k];
    p += std::snprintf(p, 16, "e%c%d", e - 1 < 0 ? '-' : '+', std::abs(e - 1));
  } else if (e <= 0) {
    *p++ = '0';
    *p++ = '.';
    // For 0.00125 e is -2, so two zeros come between the point and the digits 125.
    for (int k = 0; k < -e; ++k) *p++ = '0';
    for (int k = 0; k < n; ++k) *p++ = digits[k];
  } else {
    for (int k = 0; k < n; ++k) {
      *p++ = digits[k];
      if (k + 1 == e) *p++ = '.';
    }
    // Pads a whole number up to its point: 100 has the one digit 1 and e = 3, so two zeros follow.
    for (int k = n; k < e; ++k) *p++ = '0';
    if (n < e) *p++ = '.';
  }
  // A point is never left last, so 100. becomes 100.0.
  if (p[-1] == '.') *p++ = '0';
  uint32_t len = uint32_t(p - start);
  // Skips the sign by moving start, which the address computed below takes into account.
  if (len == 4 && std::memcmp(start, "-0.0", 4) == 0) {
    ++start;
    len = 3;
  }
  *p = 0;
  return make_string(len, buf.addr() + uint32_t(start - buf.chars()));
}

// Members come out in ascending code order. A full cset fills 256 bytes and puts the NUL at offset
// 256, so the buffer needs at least 257.
Descriptor format_cset(addr_t cset, ConversionBuffer& buf) {
  const CsetBlock* c = block<CsetBlock>(cset);
  char* b = buf.chars();
  uint32_t n = 0;
  for (unsigned ch = 0; ch < 256; ++ch)
    if (cset_has(c, ch)) b[n++] = char(ch);
  b[n] = 0;
  return make_string(n, buf.addr());
}

}  // namespace tarn
