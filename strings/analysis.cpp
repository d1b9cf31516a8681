// The string analysis functions any, many, match, find, upto and bal: they
// examine a range of a string (by default &subject from &pos) and produce
// or generate positions in it.
#include <cstring>

#include "blocks.h"
#include "convert.h"
#include "errors.h"
#include "frames.h"
#include "functions.h"
#include "keywords.h"
#include "roots.h"
#include "routine.h"
#include "string_routines.h"

namespace tarn {

namespace {

// A cset's members, copied out of its block: the block may move while a
// generator is suspended, the copy does not.
struct Members {
  uint16_t bits[16];
  bool has(unsigned char ch) const { return (bits[ch >> 4] >> (ch & 15)) & 1; }
};

Members members_of(const Descriptor& cset) {
  Members m;
  std::memcpy(m.bits, block<CsetBlock>(cset.val)->bits, sizeof m.bits);
  return m;
}

Members single_member(unsigned char ch) {
  Members m{};
  m.bits[ch >> 4] = uint16_t(1u << (ch & 15));
  return m;
}

// The string and the range [i, j) of an analysis function whose string,
// first and last position are args[s], args[s + 1], args[s + 2]. The string
// is kept in a root of its own, so a suspended generator finds it relocated.
struct Range {
  Roots<1> root;
  int32_t i, j;
  const Descriptor& str() { return root[0]; }
  const unsigned char* chars() { return string_bytes(root[0]); }
};

// False when the function is to fail: an error was converted, or a
// position lies outside the string.
bool take_range(Descriptor* args, int s, Range& r) {
  int32_t i, j;
  if (is_null(args[s])) {
    // A suspended generator keeps this subject even if &subject changes.
    args[s] = desc_at(kw_subject);
    r.root[0] = args[s];
    i = int32_t(desc_at(kw_pos).val);
  } else {
    if (!arg_string(args, s, &r.root[0])) return false;
    i = 1;
  }
  const int32_t n = int32_t(string_length(r.root[0]));
  if (!is_null(args[s + 1]) && (!arg_integer(args, s + 1, &i) || !to_position(i, n, &i))) return false;
  j = n + 1;
  if (!is_null(args[s + 2]) && (!arg_integer(args, s + 2, &j) || !to_position(j, n, &j))) return false;
  if (j < i) std::swap(i, j);
  r.i = i;
  r.j = j;
  return true;
}

bool take_cset(Descriptor* args, int i, Members& m) {
  if (args[i].tag == TAG_CSET) {  // the common case needs no conversion buffer
    m = members_of(args[i]);
    return true;
  }
  CsetBuffer buffer;
  Descriptor c;
  if (!arg_cset(args, i, &c, buffer)) return false;
  m = members_of(c);
  return true;
}

// Suspends the position k; STATUS_FAIL when resumed.
inline int suspend_position(Descriptor* args, int32_t k) {
  args[0] = make_int(k);
  return suspend(args);
}

}  // namespace

int fn_any(int, Descriptor* args) {
  Range r;
  Members cs;
  if (!take_range(args, 2, r) || !take_cset(args, 1, cs)) return STATUS_FAIL;
  if (r.i == r.j || !cs.has(r.chars()[r.i - 1])) return STATUS_FAIL;
  args[0] = make_int(r.i + 1);
  return STATUS_SUCCEED;
}

int fn_many(int, Descriptor* args) {
  Range r;
  Members cs;
  if (!take_range(args, 2, r) || !take_cset(args, 1, cs)) return STATUS_FAIL;
  const unsigned char* s = r.chars();
  int32_t k = r.i;
  while (k < r.j && cs.has(s[k - 1])) ++k;
  if (k == r.i) return STATUS_FAIL;
  args[0] = make_int(k);
  return STATUS_SUCCEED;
}

int fn_match(int, Descriptor* args) {
  Range r;
  if (!take_range(args, 2, r)) return STATUS_FAIL;
  ConversionBuffer buffer;
  Descriptor s1;
  if (!arg_string(args, 1, &s1, buffer)) return STATUS_FAIL;
  // A large integer's text is made in the string region, which may have
  // moved the string under examination: r.chars() is read afterwards.
  const uint32_t n = string_length(s1);
  if (int64_t(n) > int64_t(r.j) - r.i ||
      std::memcmp(string_bytes(s1), r.chars() + r.i - 1, n) != 0)
    return STATUS_FAIL;
  args[0] = make_int(r.i + int32_t(n));
  return STATUS_SUCCEED;
}

int fn_find(int, Descriptor* args) {
  Range r;
  if (!take_range(args, 2, r)) return STATUS_FAIL;
  Roots<1> pattern;
  if (!arg_string(args, 1, &pattern[0])) return STATUS_FAIL;
  const int32_t n = int32_t(string_length(pattern[0]));
  for (int32_t k = r.i; k <= r.j - n; ++k) {
    // Both strings are read afresh: a collection during a suspension may
    // have moved them.
    const unsigned char* s = r.chars();
    const unsigned char* p = string_bytes(pattern[0]);
    if (n > 0) {
      // Skip to the next occurrence of the pattern's first character.
      const void* hit = std::memchr(s + k - 1, p[0], size_t(r.j - n - k + 1));
      if (!hit) break;
      k = int32_t(static_cast<const unsigned char*>(hit) - s) + 1;
      if (std::memcmp(s + k - 1, p, size_t(n)) != 0) continue;
    }
    if (int status = suspend_position(args, k); status != STATUS_FAIL) return status;
  }
  return STATUS_FAIL;
}

int fn_upto(int, Descriptor* args) {
  Range r;
  Members cs;
  if (!take_range(args, 2, r) || !take_cset(args, 1, cs)) return STATUS_FAIL;
  for (int32_t k = r.i; k < r.j; ++k) {
    if (!cs.has(r.chars()[k - 1])) continue;
    if (int status = suspend_position(args, k); status != STATUS_FAIL) return status;
  }
  return STATUS_FAIL;
}

int fn_bal(int, Descriptor* args) {
  Range r;
  if (!take_range(args, 4, r)) return STATUS_FAIL;
  Members c1, c2, c3;
  // Null c1, c2, c3: every character, "(" and ")".
  if (is_null(args[1]))
    std::memset(c1.bits, 0xFF, sizeof c1.bits);
  else if (!take_cset(args, 1, c1))
    return STATUS_FAIL;
  if (is_null(args[2]))
    c2 = single_member('(');
  else if (!take_cset(args, 2, c2))
    return STATUS_FAIL;
  if (is_null(args[3]))
    c3 = single_member(')');
  else if (!take_cset(args, 3, c3))
    return STATUS_FAIL;
  int32_t depth = 0;
  for (int32_t k = r.i; k < r.j; ++k) {
    const unsigned char ch = r.chars()[k - 1];
    if (depth == 0 && c1.has(ch))
      if (int status = suspend_position(args, k); status != STATUS_FAIL) return status;
    if (c2.has(ch))
      ++depth;
    else if (c3.has(ch) && --depth < 0)
      return STATUS_FAIL;
  }
  return STATUS_FAIL;
}

}  // namespace tarn
